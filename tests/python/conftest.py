import pytest

import _core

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
