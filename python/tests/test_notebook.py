"""A notebook that shows charts, executed and exported to HTML by nbconvert as a person does it,
then measured in headless Chromium: the charts export, and none shows taller than a screen.

Run by ctest where nbconvert and ipykernel are installed, with PYTHONPATH naming the built
package, which the notebook's kernel inherits.
"""

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import histogram

pytest.importorskip("nbconvert")
pytest.importorskip("ipykernel")

CELLS = [
    "import numpy as np, histogram\nnumbers = np.random.default_rng(1).normal(50, 15, 10000)",
    "histogram.chart(numbers, 1000)",
    "histogram.chart(numbers, 7)",
]

# Written into the exported page: the height at which each chart's box shows, and the height
# of the image inside it, once the page has been laid out.
MEASURE = """<script>
window.addEventListener("load", () => {
  const sizes = [...document.querySelectorAll("svg")].map(svg => {
    const box = svg.parentElement.getBoundingClientRect();
    return [Math.round(box.height), Math.round(svg.getBoundingClientRect().height)];
  });
  const out = document.createElement("pre");
  out.id = "sizes";
  out.textContent = JSON.stringify(sizes);
  document.body.appendChild(out);
});
</script>"""


def notebook():
    return {
        "nbformat": 4, "nbformat_minor": 5,
        "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3",
                                    "language": "python"}},
        "cells": [{"cell_type": "code", "id": f"cell{i}", "metadata": {}, "execution_count": None,
                   "outputs": [], "source": source} for i, source in enumerate(CELLS)],
    }


def chromium():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")


def test_a_notebook_of_charts_exports_and_shows_them_no_taller_than_a_screen(tmp_path):
    path = tmp_path / "charts.ipynb"
    path.write_text(json.dumps(notebook()))
    # The kernel imports the package that this test imports.
    package = os.path.dirname(os.path.dirname(os.path.abspath(histogram.__file__)))
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    run = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "html", "--execute",
                          "--ExecutePreprocessor.timeout=120", str(path)],
                         capture_output=True, text=True, timeout=300, env=environment)
    assert run.returncode == 0, run.stderr
    page = (tmp_path / "charts.html").read_text()
    # Each chart is in the page once, as the notebook shows it, without its XML declaration.
    numbers = __import__("numpy").random.default_rng(1).normal(50, 15, 10000)
    for bins in (1000, 7):
        shown = histogram.chart(numbers, bins)._repr_html_()
        assert shown in page, bins
    assert "<?xml" not in page
    browser = chromium()
    if browser is None:
        if os.environ.get("CI"):
            pytest.fail("chromium is missing")
        pytest.skip("chromium is missing")
    measured = tmp_path / "measured.html"
    measured.write_text(page.replace("</body>", MEASURE + "</body>"))
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={tmp_path / 'profile'}", "--window-size=1200,900",
               "--virtual-time-budget=5000", "--dump-dom", measured.as_uri()]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium will not start as root without it
    dom = subprocess.run(command, capture_output=True, text=True, timeout=120, check=True).stdout
    sizes = json.loads(re.search(r'<pre id="sizes">(.*?)</pre>', dom, re.S)[1])
    assert len(sizes) == 2, sizes
    (tall_box, tall_image), (short_box, short_image) = sizes
    # The chart of 1000 bins is 30000 units tall: shown at its size, in a box of one screen that
    # scrolls; the chart of 7 bins, 300 tall, at its size in a box that holds it.
    assert tall_image == 30000 and tall_box <= 600, sizes
    assert short_image == 300 and short_box >= 300 and short_box <= 310, sizes
