import pytest

import _core

# The window tests' helper (Xvfb, xdotool, screenshots), shared with the toolkit's own window tests in tests/support
# (on the import path through pyproject.toml's pytest settings).
import xwin

# Every name the module publishes, in registration order.
PUBLISHED_ORDER = [
    "launch_viewer", "read_gds_file", "write_gds_file",
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle",
    "LayerStyle", "Technology", "Library", "Cell", "Rectangle", "Polygon",
    "Path", "Shape", "Instance", "Design",
]


@pytest.fixture
def core():
    return _core


@pytest.fixture(scope="module")
def display():
    """A private X server for the tests of one module."""
    try:
        with xwin.start_xvfb() as d:
            yield d
    except xwin.XvfbError as error:
        pytest.skip(f"no X server could be started: {error}")
