"""Small files whose naive reading takes exponential time or writes
exponentially many lines (tests/python/hostile.py): each read answers, loaded
or refused with the load message, and writes at most a hundred lines of each
warning and one that counts the rest. Reads run in a process of their own,
killed if they write more than MAX_LINES lines or outlive a generous timeout;
the times themselves are bench/hostile_files.py's."""
import subprocess
import sys
import textwrap
import threading

import pytest

import hostile

NO_EAR = "triangulation failed: no ear found. polygon might be self-intersecting."
MAX_LINES = 10_000
TIMEOUT = 120  # seconds: far beyond what a read takes, far below what the files once took


def left_out(count):
    return f'Warning: {count} more "{NO_EAR}" lines not shown'


def run_bounded(args):
    """Runs `args`: (standard output, lines of standard error, whether it
    finished by itself). The process is killed once it writes more than
    MAX_LINES lines on standard error or runs past TIMEOUT."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []

    def drain():
        for line in process.stderr:
            lines.append(line.rstrip("\n"))
            if len(lines) > MAX_LINES:
                process.kill()
                break

    drainer = threading.Thread(target=drain)
    drainer.start()
    timer = threading.Timer(TIMEOUT, process.kill)
    timer.start()
    try:
        out = process.stdout.read()
        process.wait()
        drainer.join()
    finally:
        timer.cancel()
    return out, lines, process.returncode == 0


READ = textwrap.dedent("""
    import sys
    from _core import read_gds_file
    try:
        read_gds_file(sys.argv[1])
        print("loaded")
    except OSError as error:
        print(error)
""")


def read_in_a_process(tmp_path, data):
    path = tmp_path / "hostile.gds"
    path.write_bytes(data)
    return run_bounded([sys.executable, "-c", READ, str(path)])


@pytest.mark.parametrize("levels", [12, 13, 24])
def test_failing_polygons_placed_4_to_the_levels_warn_a_bounded_number_of_lines(tmp_path, levels):
    # Written children first, every placement finds the cell it places
    # complete: the read meets (4^(levels+1) - 1) / 3 failing polygons.
    out, lines, finished = read_in_a_process(tmp_path, hostile.failing_stars(levels))
    assert finished and len(lines) <= MAX_LINES, lines[:3]
    assert out == "loaded\n"
    assert lines == [NO_EAR] * 100 + [left_out((4 ** (levels + 1) - 1) // 3 - 100)]


@pytest.mark.parametrize("levels", [12, 13, 24])
def test_placements_wrapping_at_every_level_answer(tmp_path, levels):
    out, lines, finished = read_in_a_process(tmp_path, hostile.wrapping_levels(levels))
    assert finished and len(lines) <= MAX_LINES, lines[:3]
    assert out == "loaded\n" or out.startswith("Failed to load GDS file: placing cell W"), out
    assert "wraps coordinates through more than" in out or out == "loaded\n", out
    assert all(line == NO_EAR or line.endswith(" lines not shown") for line in lines), lines[:3]


BUILD = textwrap.dedent("""
    import sys
    from _core import Cell, Instance, Library, LayerId, Orientation, Shape, Vertex
    sys.path.insert(0, sys.argv[1])
    import hostile
    lib = Library("stars")
    leaf = Cell("L0")
    leaf.add_shape(LayerId(1), Shape.polygon([Vertex(x, y) for x, y in hostile.star()]))
    below = lib.add_cell(leaf)
    turns = [Orientation.R0, Orientation.MX, Orientation.R90, Orientation.MX270]
    for level in range(1, 13):
        cell = Cell(f"L{level}")
        for k, turn in enumerate(turns):
            print(f"level {level} placement {k}", file=sys.stderr, flush=True)
            cell.add_instance(Instance(f"i{k}", below, 2500 * level * (k & 1), 2500 * level * (k >> 1), turn), lib)
        below = lib.add_cell(cell)
    print("built")
""")


def test_each_placement_through_the_api_warns_a_bounded_number_of_lines(tmp_path):
    out, lines, finished = run_bounded([sys.executable, "-c", BUILD, str(__import__("os").path.dirname(__file__))])
    assert finished and len(lines) <= MAX_LINES, lines[:3]
    assert out == "built\n"
    # Each call is one operation: level k places 4^(k-1) failing copies per call.
    calls = [i for i, line in enumerate(lines) if line.startswith("level ")] + [len(lines)]
    assert lines[:calls[0]] == [NO_EAR]  # the star itself, made once
    for n, (start, end) in enumerate(zip(calls, calls[1:])):
        copies = 4 ** (n // 4)
        warned = lines[start + 1:end]
        assert warned == [NO_EAR] * min(copies, 100) + ([left_out(copies - 100)] if copies > 100 else []), lines[start]
