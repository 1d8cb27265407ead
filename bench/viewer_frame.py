"""One frame of the viewer against KLayout's own rendering of the same file,
in the same run. Run through scripts/bench, or:

    .venv/cpython/bin/python bench/viewer_frame.py [--build build]

build/viewer_frame_bench writes the designs as GDSII files, times the
viewer's frame on each view (the canvas's work and the painter's vertex
buffers, no GPU) and prints each view's world box. KLayout (its Python module,
klayout.lay.LayoutView, headless) then loads the same file, zooms to the same
box and renders 1200 x 800 pixels with get_pixels; the median of 5 renders
after one unmeasured render is kept. The window's canvas is 700 x 800 points
between its side panels, so the viewer draws fewer pixels than KLayout does.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def klayout_render_ms(path, box, runs=5):
    import klayout.db as db
    import klayout.lay as lay
    view = lay.LayoutView()
    view.load_layout(path, True)
    view.max_hier()
    view.zoom_box(db.DBox(*box))
    view.get_pixels(1200, 800)  # first render: layer setup, caches
    times = []
    for _ in range(runs):
        view.zoom_box(db.DBox(*box))
        start = time.perf_counter()
        view.get_pixels(1200, 800)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--data", default="/tmp/viewer-bench")
    args = ap.parse_args()
    out = subprocess.run([os.path.join(args.build, "viewer_frame_bench"), args.data], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    rows = [line for line in out.splitlines()[1:] if line.strip()]
    print(f"{'view':28} {'primitives':>10} {'canvas ms':>10} {'paint ms':>9} {'frame ms':>9} "
          f"{'KLayout ms':>11} {'KLayout / ours':>15}")
    for row in rows:
        name, rest = row[:28].strip(), row[28:].split()
        primitives, _, canvas_ms, paint_ms, frame_ms = rest[0], rest[1], float(rest[2]), float(rest[3]), float(rest[4])
        box = [float(v) for v in rest[5:9]]
        path = os.path.join(args.data, name.split(":")[0])
        theirs = klayout_render_ms(path, box)
        print(f"{name:28} {primitives:>10} {canvas_ms:10.2f} {paint_ms:9.2f} {frame_ms:9.2f} {theirs:11.1f} "
              f"{theirs / frame_ms:15.1f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
