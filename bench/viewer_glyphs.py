"""What the characters of a design's names cost the viewer's start-up.

    .venv/cpython/bin/python bench/viewer_glyphs.py [--python PY] [--build DIR] [--rounds N]

First build/viewer_glyphs_bench: collecting the characters beyond the base set
from the names and baking the font atlas with them, without a window (the
atlas's size and build time). Then the real window (Xvfb, Mesa's software
OpenGL) through launch_viewer on designs of 3,000 cells named in ASCII and in
CJK (three ideographs each, from the first 4,000 of the block): the processor
time of the viewer's process from the call until it is idle with the window
shown (every thread: the atlas, the texture upload, the first frames), and the
wall time from the call to the first frame on screen (screenshots polled, so
within about 0.1 s). Medians of --rounds fresh processes. The last screenshot
of each design is written to --shots (default /tmp/viewer-glyphs).
"""
import argparse
import os
import statistics
import subprocess
import sys
import textwrap
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "viewer"))
import xwin  # noqa: E402
from viewer_window import cpu_ns, wait_idle  # noqa: E402

TITLE = "GDS Layout Viewer (via Python)"
PANEL = (30, 31, 34)  # the side panels' background, once a frame is on screen

SCRIPT = textwrap.dedent("""
    import random, sys, time
    from _core import *
    kind, cells = sys.argv[1], int(sys.argv[2])
    rng = random.Random(7)
    lib = Library("bench")
    for i in range(cells):
        if kind == "ascii":
            name = "cell_%d" % i
        else:
            name = "".join(chr(0x4E00 + rng.randrange(4000)) for _ in range(3)) + "_%d" % i
        cell = Cell(name)
        cell.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(100, 100)))
        lib.add_cell(cell)
    design = Design(Technology(), lib)
    print("launch", time.monotonic(), time.process_time_ns(), flush=True)
    launch_viewer(design)
""")


def start_up(display, python, env, kind, cells, shot_path):
    process = subprocess.Popen([python, "-c", SCRIPT, kind, str(cells)], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        _, called, cpu_before = process.stdout.readline().split()
        window = display.wait_for_window(TITLE, process=process, timeout=60)
        shot = display.screenshot_when(window, lambda s: s.pixel(5, 5) == PANEL, timeout=60)
        shown = time.monotonic()
        cpu = wait_idle(process.pid)
        shot.save_png(shot_path)
        display.close_window(window)
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return (cpu - int(cpu_before)) / 1e6, (shown - float(called)) * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--shots", default="/tmp/viewer-glyphs")
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)

    bench = os.path.join(args.build, "viewer_glyphs_bench")
    if os.path.exists(bench):  # a build from before the benchmark was written has only the module
        print(subprocess.run([bench], check=True, stdout=subprocess.PIPE, text=True).stdout)

    impl = subprocess.run([args.python, "-c", "import sys; print(sys.implementation.name)"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()
    print("%-28s %16s %18s" % ("window, 3,000 cells", "start-up CPU ms", "to first frame ms"))
    with xwin.start_xvfb() as display:
        env = display.env(PYTHONPATH=os.path.join(args.build, impl))
        for kind, label in (("ascii", "ASCII names"), ("cjk", "CJK names")):
            runs = [start_up(display, args.python, env, kind, 3000, os.path.join(args.shots, kind + ".png"))
                    for _ in range(args.rounds)]
            print("%-28s %16.0f %18.0f" % (label, statistics.median(r[0] for r in runs),
                                           statistics.median(r[1] for r in runs)))


if __name__ == "__main__":
    main()
