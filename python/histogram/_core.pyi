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
def minmax(numbers: npt.NDArray[Any], threads: int) -> Tuple[float, float]: ...
def chunk_range(numbers: npt.NDArray[Any]) -> Tuple[bool, float, float, int]: ...
def bin_edges(minimum: float, maximum: float, bin_count: int) -> npt.NDArray[np.float64]: ...
def svg(counts: npt.NDArray[np.uint64]) -> str: ...
def text(counts: npt.NDArray[np.uint64], rows: int) -> str: ...
