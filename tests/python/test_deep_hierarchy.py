"""A hierarchy 300,000 levels deep, each cell placing the one before: read
from a file, written, shown in the viewer and freed, and the same chain built
through the API and freed. Freeing such a chain once overflowed the stack
(SIGSEGV on CPython), so each run is a separate process whose exit status
tells."""
import subprocess
import sys
import textwrap

import gdsii as g

DEPTH = 300_000
TITLE = "GDS Layout Viewer (via Python)"

SCRIPT = textwrap.dedent("""
    import sys
    from _core import *

    path, depth, show = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "show"
    lib, dbu_uu = read_gds_file(path)
    print(len(lib.get_cells()), [c.name for c in lib.get_top_cells()], flush=True)
    design = Design(Technology(), lib)
    write_gds_file(design, path + ".again")
    again, _ = read_gds_file(path + ".again")
    print(len(again.get_cells()), [c.name for c in again.get_top_cells()], flush=True)
    if show:
        print("viewer returned", launch_viewer(design), flush=True)
    del lib, design, again
    print("read, written and freed", flush=True)

    lib = Library("api")
    below = None
    for k in range(depth + 1):
        cell = Cell("c%d" % k)
        if below is None:
            cell.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(3, 2)))
        else:
            cell.add_instance(Instance("i", below, 1, 0, Orientation.R0), lib)
        below = lib.add_cell(cell)
    del cell
    print([c.name for c in lib.get_top_cells()], flush=True)
    del lib
    print("built and freed", flush=True)
""")


def write_chain(path, depth):
    """Structures c0 to c<depth>, bottom first: c0 holds a 3 x 2 rectangle on
    layer 1, and each c<k> places c<k-1> one unit to the right."""
    with open(path, "wb") as f:
        f.write(g.library_start("deep"))
        f.write(g.structure("c0", g.boundary(1, [(0, 0), (3, 0), (3, 2), (0, 2), (0, 0)])))
        # g.structure("c<k>", g.sref("c<k-1>", 1, 0)), with the records that
        # do not change made once.
        begin = g.record(g.BGNSTR, g.INT2, g.DATE)
        reference = g.record(g.SREF)
        end = g.record(g.XY, g.INT4, [1, 0]) + g.record(g.ENDEL) + g.record(g.ENDSTR)
        for k in range(1, depth + 1):
            f.write(begin + g.record(g.STRNAME, g.ASCII, "c%d" % k) + reference
                    + g.record(g.SNAME, g.ASCII, "c%d" % (k - 1)) + end)
        f.write(g.record(g.ENDLIB))


def test_a_chain_300000_levels_deep_is_read_written_shown_and_freed(display, tmp_path):
    path = tmp_path / "deep.gds"
    write_chain(path, DEPTH)
    script = tmp_path / "deep.py"
    script.write_text(SCRIPT)
    run = subprocess.Popen([sys.executable, str(script), str(path), str(DEPTH), "show"], env=display.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        display.close_window(display.wait_for_window(TITLE, process=run, timeout=120))
        out, err = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 0, err
    top = "c%d" % DEPTH
    assert out.splitlines() == [
        "%d ['%s']" % (DEPTH + 1, top),
        "%d ['%s']" % (DEPTH + 1, top),
        "viewer returned None",
        "read, written and freed",
        "['%s']" % top,
        "built and freed",
    ]
