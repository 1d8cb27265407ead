"""The viewer on large designs against KLayout on the same files, in the same
run. Run through scripts/bench, or:

    .venv/cpython/bin/python bench/viewer_scale.py [--build build] [--rounds 3]

The designs: the 4-way hierarchies 8 and 10 levels deep (3.3 M and 52 M
flattened shapes, written by build/viewer_scale_bench --write), and the
largest GDSII files of the corpus. For each, in a fresh process per tool and
round (medians over the rounds):

- ours (build/viewer_scale_bench): reading the file, constructing the viewer,
  which selects the first top cell, and the first frame zoomed to fit; then
  the median frame at fit and zoomed in to 1 % of the cell's width at its
  centre (the canvas's work and the painter's vertex buffers, no GPU); the
  resident set after the read and at its peak.
- KLayout (klayout.lay.LayoutView, headless): load_layout, max_hier,
  zoom_fit and the first get_pixels(1200, 800); then the median of 5 renders
  at fit and at the same zoomed-in box; its peak resident set.

"first" is from the start of the read to the first frame drawn.

Then, in a real window (bench/viewer_window.py): the one cell of 1,000,000
rectangles and a corpus SRAM macro placed 4 x 4 (gf180mcu sram64x8, written
by KLayout as plain references), each zoomed out with the wheel to the whole
design: processor time per wheel notch there and per pointer move, beside
KLayout's render of the same view, and how much of what KLayout colours ours
colours too.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gds_io import corpus_files  # noqa: E402
import viewer_window  # noqa: E402

SRAM = os.path.join("gf180mcu_fd_pr", "rules", "klayout", "drc", "testing", "ip_testcases",
                    "gf180mcu_fd_ip_sram__sram64x8m8wm1.gds")


def sram_array(corpus, out, n=4):
    """Writes the corpus SRAM macro placed n x n (plain references, 5 % apart) with KLayout; returns the path."""
    import klayout.db as kdb
    layout = kdb.Layout()
    layout.read(os.path.join(corpus, SRAM))
    macro = max(layout.top_cells(), key=lambda c: c.bbox().area())
    box = macro.bbox()
    top = layout.create_cell("sram_array")
    for i in range(n):
        for j in range(n):
            top.insert(kdb.CellInstArray(macro.cell_index(),
                                         kdb.Trans(int(i * box.width() * 1.05), int(j * box.height() * 1.05))))
    layout.write(out)
    return out


def status_mb(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":")) / 1024


def klayout_child(path, zoom_box):
    """Runs in a child process: KLayout's figures for one file, as JSON."""
    import klayout.db as db
    import klayout.lay as lay
    rss_start = status_mb("VmRSS")
    start = time.perf_counter()
    view = lay.LayoutView()
    view.load_layout(path, True)
    view.max_hier()
    view.zoom_fit()
    view.get_pixels(1200, 800)
    first = (time.perf_counter() - start) * 1e3

    def median_render(place):
        times = []
        for _ in range(5):
            place()
            t = time.perf_counter()
            view.get_pixels(1200, 800)
            times.append((time.perf_counter() - t) * 1e3)
        return statistics.median(times)

    fit = median_render(view.zoom_fit)
    zoomed = median_render(lambda: view.zoom_box(db.DBox(*zoom_box)))
    print(json.dumps({"first_ms": first, "fit_ms": fit, "zoomed_ms": zoomed, "rss_start_mb": rss_start,
                      "peak_mb": status_mb("VmHWM")}))


def ours(build, path):
    out = subprocess.run([os.path.join(build, "viewer_scale_bench"), path], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    fields = dict(item.split("=", 1) for item in out.split())
    figures = {k: float(v) for k, v in fields.items() if "," not in v}
    figures["first_ms"] = figures["read_ms"] + figures["select_ms"] + figures["first_frame_ms"]
    figures["zoom_box"] = [float(v) for v in fields["zoom_box"].split(",")]
    return figures


def klayout(path, zoom_box):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--klayout-child", path,
                          ",".join(map(str, zoom_box))], check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def median_of(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0] if not isinstance(runs[0][k], list)}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--klayout-child":
        klayout_child(sys.argv[2], [float(v) for v in sys.argv[3].split(",")])
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--data", default="/tmp/viewer-scale")
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--python", default=os.path.join(REPO, ".venv", "pypy", "bin", "python"),
                    help="the interpreter the window measurements run the viewer with")
    ap.add_argument("--module-build", default=os.path.join(REPO, "build", "pypy"),
                    help="where that interpreter finds _core")
    ap.add_argument("--shots", default="/tmp/viewer-window", help="where the window measurements' screenshots go")
    args = ap.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    os.makedirs(args.data, exist_ok=True)
    written = subprocess.run([os.path.join(args.build, "viewer_scale_bench"), "--write", args.data], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.split()
    files = written + corpus_files(args.corpus)

    print(f"# medians of {args.rounds} rounds, each tool in a fresh process; times in ms, memory in MB")
    print("# design MB = resident set after our read less before it; peak MB = the process's VmHWM less its "
          "resident set before the read (ours holds a software OpenGL context from the start)")
    header = (f"{'file':<36} {'flattened':>11} {'tool':<8} {'first':>8} {'fit':>8} {'1 % zoom':>9} "
              f"{'design MB':>10} {'peak MB':>8}")
    print(header)
    print("-" * len(header))
    sys.stdout.flush()
    window_files = [written[0], sram_array(args.corpus, os.path.join(args.data, "sram-array.gds"))]
    for path in files:
        mine, theirs = [], []
        for _ in range(args.rounds):
            mine.append(ours(args.build, path))
            theirs.append(klayout(path, mine[-1]["zoom_box"]))
        m, k = median_of(mine), median_of(theirs)
        name = os.path.basename(path)
        print(f"{name[:36]:<36} {m['flattened']:>11,.0f} {'ours':<8} {m['first_ms']:>8.1f} {m['fit_ms']:>8.2f} "
              f"{m['zoomed_ms']:>9.2f} {m['rss_design_mb'] - m['rss_start_mb']:>10.0f} "
              f"{m['peak_mb'] - m['rss_start_mb']:>8.0f}")
        print(f"{'':<36} {'':>11} {'KLayout':<8} {k['first_ms']:>8.1f} {k['fit_ms']:>8.2f} "
              f"{k['zoomed_ms']:>9.2f} {'':>10} {k['peak_mb'] - k['rss_start_mb']:>8.0f}")
        sys.stdout.flush()

    print()
    print(f"# in a real window (Xvfb, Mesa's software OpenGL), the whole design in view: processor time of the "
          f"viewer's process, every thread, per wheel notch and per pointer move; KLayout's render of the same "
          f"view in the same run (as it draws by default, and without texts, which the viewer does not import); "
          f"coverage: the share of the pixels KLayout colours that ours colours too; medians of {args.rounds}")
    viewer_window.print_table(window_files, args.python, args.module_build, args.shots, args.rounds)


if __name__ == "__main__":
    main()
