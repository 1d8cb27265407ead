"""The main job: build a small hierarchical design through the _core module,
write it as GDSII, read it back, and show what was read in the viewer window
(close the window to end). Without a display the window is skipped with one
line saying why."""
import os
import platform
import sys
import tempfile

import _core
from _core import (Cell, Design, FillStyle, Instance, LayerId, LayerStyle, Library, Orientation, Shape,
                   Technology, Vertex, launch_viewer, read_gds_file, write_gds_file)

print(f"_core on {platform.python_implementation()} {platform.python_version()}")

tech = Technology()
tech.add_layer_def(LayerId(1), "metal1", LayerStyle(40, 90, 200, True, FillStyle.Diagonal, "m1"))
tech.add_layer_def(LayerId(2), "via1", LayerStyle(220, 60, 40, True, FillStyle.Solid, "v1"))

lib = Library("demo")
via = Cell("via")
via.add_shape(LayerId(2), Shape.rectangle(Vertex(0, 0), Vertex(200, 200)))
via_id = lib.add_cell(via)

top = Cell("top")
top.add_shape(LayerId(1), Shape.polygon([Vertex(0, 0), Vertex(2000, 0), Vertex(2000, 500),
                                         Vertex(500, 500), Vertex(500, 2000), Vertex(0, 2000)]))
for k, orientation in enumerate([Orientation.R0, Orientation.R90, Orientation.MX, Orientation.MX270]):
    top.add_instance(Instance(f"v{k}", via_id, 100 + 400 * k, 150, orientation), lib)
lib.add_cell(top)
design = Design(tech, lib)

for layer in sorted(top.get_layers(), key=lambda l: l.id):
    for shape in top.get_shapes_on_layer(layer):
        outline = shape.get_polygon().vertices
        print(f"top, layer {layer.id}: polygon of {len(outline)} vertices:",
              " ".join(f"({v.x}, {v.y})" for v in outline))
print("cells:", [name for name in ("via", "top") if lib.get_id_by_name(name) is not None])
print("module:", ", ".join(_core.__all__))

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "demo.gds")
write_gds_file(design, out)
print(f"wrote {out} ({os.path.getsize(out)} bytes)")
back, dbu_uu = read_gds_file(out)
print(f"read it back: library with cells {[n for n in ('via', 'top') if back.get_id_by_name(n) is not None]},"
      f" dbu_uu = {dbu_uu}")

if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
    print("No display: the viewer window is not shown (run with DISPLAY set to see it).")
    sys.exit(0)
try:
    launch_viewer(Design(tech, back))
except RuntimeError as error:
    print(f"The viewer window could not open: {error}")
