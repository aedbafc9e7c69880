# The extension module that the package histogram calls, with the arguments it has checked.
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str
largest_count: int

def bin_counts(
    numbers: npt.NDArray[Any],
    bin_count: int,
    minmax: Optional[Tuple[float, float]],
    outside: str,
    threads: int,
) -> npt.NDArray[np.int64]: ...
def group_counts(
    arrays: List[npt.NDArray[Any]],
    bin_count: int,
    minmax: Tuple[float, float],
    outside: str,
) -> Tuple[Optional[npt.NDArray[np.int64]], npt.NDArray[np.int64]]: ...
# Exact sums between processes: (base, cells, the bins of the rows or None, digits, specials).
SumsState = Tuple[int, int, Optional[npt.NDArray[np.int64]], npt.NDArray[np.int64],
                  npt.NDArray[np.uint8]]

def bin_sums(
    numbers: npt.NDArray[Any],
    weights: npt.NDArray[Any],
    bin_count: int,
    minmax: Optional[Tuple[float, float]],
    outside: str,
    threads: int,
) -> npt.NDArray[np.float64]: ...
def group_sums(
    numbers: List[npt.NDArray[Any]],
    weights: List[npt.NDArray[Any]],
    bin_count: int,
    minmax: Tuple[float, float],
    outside: str,
) -> SumsState: ...
def add_sums(states: List[SumsState], bin_count: int) -> SumsState: ...
def state_sums(state: SumsState, bin_count: int) -> npt.NDArray[np.float64]: ...
def minmax(numbers: npt.NDArray[Any], threads: int) -> Tuple[float, float]: ...
def chunk_range(numbers: npt.NDArray[Any]) -> Tuple[bool, float, float, int]: ...
def bin_edges(minimum: float, maximum: float, bin_count: int) -> npt.NDArray[np.float64]: ...
def svg(counts: npt.NDArray[np.uint64]) -> str: ...
def text(counts: npt.NDArray[np.uint64], rows: int) -> str: ...
