"""The main job, as far as the toolkit goes today: make values through the
_core module and show them. Grows into: build a design, write it as GDSII,
read it back and show it in the viewer."""
import platform

import _core
from _core import Orientation, Vertex

print(f"_core on {platform.python_implementation()} {platform.python_version()}")
print("classes:", ", ".join(_core.__all__))

corners = [Vertex(0, 0), Vertex(2000, 0), Vertex(2000, 1000), Vertex(0, 1000)]
print("outline:", " ".join(f"({v.x}, {v.y})" for v in corners))

print("orientations:", ", ".join(f"{o!r} = {int(o)}" for o in
                                  (getattr(Orientation, n) for n in
                                   ("R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"))))
