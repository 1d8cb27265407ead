"""The small design the window tests open, as the Python source of a script
that builds it: run in a child process that imports `_core` (with
`from _core import *`), it leaves `tech`, `lib` and `design` defined.

Two cells: "top", an L on metal1 (its hatched fill style only outlines a
polygon) with placed vias, and "via", a 200 x 200 square on layer 2,
which has no definition. Where the window lays out its panels depends on
the instances the hierarchy lists, so the tests that click widgets by
position name the vias they were measured with."""
import textwrap

# (instance name, x, y, orientation) of each via placed in "top".
ONE_VIA = (("v0", 1000, 1000, "R90"),)
TWO_VIAS = (("v0", 800, 1000, "R0"), ("v1", 1400, 1300, "R90"))


def source(vias=TWO_VIAS):
    """The statements that build the design, `vias` placed in "top" in order."""
    placements = "".join('top.add_instance(Instance(%r, via_id, %d, %d, Orientation.%s), lib)\n' % via
                         for via in vias)
    return textwrap.dedent("""\
        tech = Technology()
        tech.add_layer_def(LayerId(1), "metal1", LayerStyle(40, 90, 200, True, FillStyle.Diagonal, "m1"))
        lib = Library("demo")
        via = Cell("via")
        via.add_shape(LayerId(2), Shape.rectangle(Vertex(0, 0), Vertex(200, 200)))
        via_id = lib.add_cell(via)
        top = Cell("top")
        top.add_shape(LayerId(1), Shape.polygon([Vertex(0, 0), Vertex(2000, 0), Vertex(2000, 500), Vertex(500, 500),
                                                 Vertex(500, 2000), Vertex(0, 2000)]))
        """) + placements + "lib.add_cell(top)\ndesign = Design(tech, lib)\n"
