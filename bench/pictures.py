"""A picture of a whole SRAM macro without a display: our gds-view --png
against KLayout's render of the same view (LayoutView.get_pixels, its
default layer styles, the whole hierarchy), each in fresh processes.

    .venv/cpython/bin/python bench/pictures.py [--python PY] [--module-build DIR] [--rounds 5] [FILE.gds ...]

Per file and tool, medians over --rounds fresh processes of:

- inside: the time the process measures itself, from before the read to the
  picture in memory (ours: read_gds_file(lossless=True) and write_png, as
  gds-view --png does; KLayout: load_layout, select the cell, max_hier,
  zoom_box and get_pixels);
- picture: from the read to the picture (ours: Design and write_png; of it,
  write_png alone in the last column; KLayout: zoom_box and get_pixels);
- whole process: wall time of `python -m gds_view FILE --png OUT --box ...`
  and of `klayout -b -r SCRIPT` (interpreter start-up included).

Both draw the cell's box (KLayout's, which Cell.bbox matches) at 1200 x 800.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(REPO, "..", "shared", "corpus")
SRAMS = [os.path.join(CORPUS, "ihp_sg13g2", "ihp-sg13g2", "libs.ref", "sg13g2_sram", "gds",
                      "RM_IHPSG13_1P_256x8_c3_bm_bist.gds"),
         os.path.join(CORPUS, "gf180mcu_fd_pr", "rules", "klayout", "drc", "testing", "ip_testcases",
                      "gf180mcu_fd_ip_sram__sram64x8m8wm1.gds")]
WIDTH, HEIGHT = 1200, 800

OURS = textwrap.dedent("""
    import json, sys, time
    t0 = time.perf_counter()
    import _core
    lib, dbu = _core.read_gds_file(sys.argv[1], lossless=True)
    tech = _core.Technology()
    tech.dbu_uu = dbu
    t1 = time.perf_counter()
    box = tuple(float(v) for v in sys.argv[3].split(","))
    design = _core.Design(tech, lib)
    t2 = time.perf_counter()
    _core.write_png(design, sys.argv[2], box=box, width=int(sys.argv[4]), height=int(sys.argv[5]))
    t3 = time.perf_counter()
    print(json.dumps({"read_ms": (t1 - t0) * 1e3, "design_ms": (t2 - t1) * 1e3, "picture_ms": (t3 - t1) * 1e3,
                      "png_ms": (t3 - t2) * 1e3, "inside_ms": (t3 - t0) * 1e3}))
""")

KLAYOUT = textwrap.dedent("""
    import json, time, pya
    t0 = time.perf_counter()
    view = pya.LayoutView()
    view.set_config("background-color", "#000000")
    view.resize(WIDTH, HEIGHT)
    view.load_layout(PATH, True)
    layout = view.cellview(0).layout()
    cell = max(layout.top_cells(), key=lambda c: c.bbox().area())
    view.select_cell(cell.cell_index(), 0)
    view.max_hier()
    t1 = time.perf_counter()
    view.zoom_box(cell.dbbox())
    image = view.get_pixels(WIDTH, HEIGHT)
    t2 = time.perf_counter()
    image.write_png(OUT)
    b = cell.dbbox()
    json.dump({"read_ms": (t1 - t0) * 1e3, "picture_ms": (t2 - t1) * 1e3, "inside_ms": (t2 - t0) * 1e3,
               "cell": cell.name, "box": [b.left, b.bottom, b.right, b.top]}, open(RESULT, "w"))
""")


def klayout_run(path, work):
    script, result = os.path.join(work, "k.py"), os.path.join(work, "k.json")
    with open(script, "w") as f:
        f.write(f"PATH = {path!r}\nOUT = {os.path.join(work, 'k.png')!r}\nRESULT = {result!r}\n"
                f"WIDTH, HEIGHT = {WIDTH}, {HEIGHT}\n" + KLAYOUT)
    t = time.perf_counter()
    subprocess.run([shutil.which("klayout"), "-b", "-r", script], check=True, capture_output=True)
    whole = (time.perf_counter() - t) * 1e3
    with open(result) as f:
        out = json.load(f)
    out["whole_ms"] = whole
    return out


def ours_run(python, module_build, path, box, work):
    env = dict(os.environ, PYTHONPATH=module_build + os.pathsep + os.path.join(REPO, "python"))
    env.pop("DISPLAY", None)
    out_png = os.path.join(work, "o.png")
    box_arg = ",".join(repr(v) for v in box)
    inside = subprocess.run([python, "-c", OURS, path, out_png, box_arg, str(WIDTH), str(HEIGHT)], check=True,
                            capture_output=True, text=True, env=env).stdout
    out = json.loads(inside.strip().splitlines()[-1])
    t = time.perf_counter()
    subprocess.run([python, "-m", "gds_view", path, "--png", out_png, f"--box={box_arg}",
                    "--size", f"{WIDTH}x{HEIGHT}"], check=True, capture_output=True, env=env)
    out["whole_ms"] = (time.perf_counter() - t) * 1e3
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", default=os.path.join(REPO, ".venv", "pypy", "bin", "python"))
    ap.add_argument("--module-build", default=os.path.join(REPO, "build", "pypy"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("files", nargs="*", default=SRAMS)
    args = ap.parse_args()
    print(f"# {WIDTH} x {HEIGHT}, the cell's box; medians of {args.rounds} fresh processes; ms")
    header = (f"{'file':<40} {'tool':<8} {'read':>8} {'picture':>8} {'inside':>8} {'whole':>8} "
              f"{'inside/KL':>10} {'whole/KL':>9} {'write_png':>10}")
    print(header)
    print("-" * len(header))
    with tempfile.TemporaryDirectory() as work:
        for path in args.files:
            theirs, mine = [], []
            for _ in range(args.rounds):
                theirs.append(klayout_run(path, work))
                mine.append(ours_run(args.python, args.module_build, path, theirs[0]["box"], work))
            k = {key: statistics.median(r[key] for r in theirs) for key in ("read_ms", "picture_ms", "inside_ms",
                                                                             "whole_ms")}
            m = {key: statistics.median(r[key] for r in mine) for key in list(k) + ["png_ms"]}
            name = os.path.basename(path)[:40]
            print(f"{name:<40} {'ours':<8} {m['read_ms']:>8.1f} {m['picture_ms']:>8.1f} {m['inside_ms']:>8.1f} "
                  f"{m['whole_ms']:>8.1f} {m['inside_ms'] / k['inside_ms']:>10.2f} "
                  f"{m['whole_ms'] / k['whole_ms']:>9.2f} {m['png_ms']:>10.1f}")
            print(f"{'':<40} {'KLayout':<8} {k['read_ms']:>8.1f} {k['picture_ms']:>8.1f} {k['inside_ms']:>8.1f} "
                  f"{k['whole_ms']:>8.1f}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
