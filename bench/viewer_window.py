"""The viewer in a real window, measured as a person feels it: on a private X
server (Xvfb, OpenGL in software through Mesa), driven from outside with
pointer events, its processor time read from /proc (every thread of the
process) while it answers them. Beside it, KLayout renders the same file and
view in the same run.

    .venv/cpython/bin/python bench/viewer_window.py [--python PY] [--build DIR] FILE.gds [FILE.gds ...]

For each file, the viewer opens on it (the first top cell), is zoomed out with
the wheel until the whole cell is in view (the pointer placed so that the
cell ends centred), and then:

- hover: the processor time per pointer move over the canvas, nothing else
  changing (each move waited out until the process is idle again);
- notch: the processor time per wheel notch at that view (notches in and out
  in turn, each waited out);
- KLayout: the processor time of one render of the same view at the canvas's
  size (LayoutView.get_pixels, every layer, the whole hierarchy), median of
  5, in a process of its own (the klayout binary in batch mode);
- coverage: of the canvas pixels KLayout colours, the share ours colours too
  (a pixel is coloured when it has a hue: grid, background and labels are
  grey), so that a fast frame can never be an empty one.

Medians over --rounds fresh viewer processes. The screenshots are written to
--shots (default /tmp/viewer-window) to be looked at.
"""
import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import textwrap
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import xwin  # noqa: E402

TITLE = "GDS Layout Viewer (via Python)"
WINDOW = (1200, 800)
CANVAS = (205, 0, 895, 800)  # between the two side panels at their default widths
INITIAL_SCALE, INITIAL_OFFSET = 0.1, (400.0, 300.0)
NOTCH = 50.0  # scroll points per wheel notch


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


class View:
    """The viewer's pan and zoom, with the viewer's own arithmetic (32-bit offsets)."""

    def __init__(self):
        self.scale, self.ox, self.oy = INITIAL_SCALE, f32(INITIAL_OFFSET[0]), f32(INITIAL_OFFSET[1])

    def zoom(self, px, py, notches):
        step = 1 if notches > 0 else -1
        for _ in range(abs(notches)):
            factor = f32(1.0 + f32(0.001) * f32(step * NOTCH))
            old = self.scale
            self.scale = min(max(old * factor, 1e-4), 500.0)
            ro, rn = f32(old), f32(self.scale)
            self.ox = f32(px - f32(f32(f32(px - self.ox) / ro) * rn))
            self.oy = f32(py - f32(f32(f32(py - self.oy) / ro) * rn))

    def world_box(self):
        """The world box the canvas shows: (x0, y0, x1, y1) in database units."""
        x0, y0, x1, y1 = CANVAS
        return ((x0 - self.ox) / self.scale, (self.oy - y1) / self.scale,
                (x1 - self.ox) / self.scale, (self.oy - y0) / self.scale)


def plan_fit(box, margin=0.92):
    """Notches out and a pointer position that leave `box` (database units) whole and centred on the canvas."""
    bx0, by0, bx1, by1 = box
    cw, ch = CANVAS[2] - CANVAS[0], CANVAS[3] - CANVAS[1]
    want = margin * min(cw / max(bx1 - bx0, 1), ch / max(by1 - by0, 1))
    notches = 0
    scale = INITIAL_SCALE
    while scale * 0.95 >= want and notches < 400:
        scale *= 0.95
        notches += 1
    cx, cy = (bx0 + bx1) / 2, (by0 + by1) / 2
    tx, ty = (CANVAS[0] + CANVAS[2]) / 2, (CANVAS[1] + CANVAS[3]) / 2
    if notches == 0:  # whole in the opening view already
        return 0, round(tx), round(ty)
    # Zooming about p keeps the world point under p there: solve for the p that ends with the centre at t.
    k = scale / INITIAL_SCALE
    px = (tx - scale * cx - k * INITIAL_OFFSET[0]) / (1 - k)
    py = (ty + scale * cy - k * INITIAL_OFFSET[1]) / (1 - k)
    px = min(max(round(px), 0), WINDOW[0] - 1)
    py = min(max(round(py), 0), WINDOW[1] - 1)
    return notches, px, py


def cpu_ns(pid):
    """Processor time of every thread of a process so far, in nanoseconds (/proc/PID/task/*/schedstat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wait_idle(pid, quiet=0.06, timeout=120.0):
    """Waits until the process has used no processor time for `quiet` seconds; returns its total then."""
    deadline = time.monotonic() + timeout
    last = cpu_ns(pid)
    still_since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = cpu_ns(pid)
        if now - last > 200_000:  # more than 0.2 ms: still busy
            last, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= quiet:
            return now
    raise TimeoutError("the viewer did not settle within %g s" % timeout)


VIEWER_SCRIPT = textwrap.dedent("""
    import sys
    import _core
    lib, dbu = _core.read_gds_file(sys.argv[1])
    tech = _core.Technology()
    tech.dbu_uu = dbu
    _core._launch_viewer_on(_core.Design(tech, lib), sys.argv[2], False)
""")


# KLayout's render of `BOX` (database units) at WIDTH x HEIGHT, run by the klayout binary in batch mode. Timed as
# KLayout draws by default (texts shown); the picture written for the coverage figure has texts hidden, as the
# viewer does not import them.
KLAYOUT_RENDER = textwrap.dedent("""
    import json, statistics, time, pya
    view = pya.LayoutView()
    view.set_config("background-color", "#000000")
    view.resize(WIDTH, HEIGHT)
    view.load_layout(PATH, True)
    view.max_hier()
    d = view.cellview(0).layout().dbu
    target = pya.DBox(BOX[0] * d, BOX[1] * d, BOX[2] * d, BOX[3] * d)

    def renders(n=6):
        times = []
        image = None
        for _ in range(n):
            view.zoom_box(target)
            t = time.process_time()
            image = view.get_pixels(WIDTH, HEIGHT)
            times.append((time.process_time() - t) * 1e3)
        return statistics.median(times[1:]), image

    render_ms, _ = renders()
    view.set_config("text-visible", "false")
    plain_ms, image = renders()
    image.write_png(OUT_PNG)
    json.dump({"render_ms": render_ms, "plain_ms": plain_ms}, open(RESULT, "w"))
""")

KLAYOUT_TOP = textwrap.dedent("""
    import json, pya
    layout = pya.Layout()
    layout.read(PATH)
    top = max(layout.top_cells(), key=lambda c: (c.bbox().area(), -c.cell_index()))
    b = top.bbox()
    json.dump([top.name, [b.left, b.bottom, b.right, b.top]], open(RESULT, "w"))
""")


def run_klayout(script, **values):
    """Runs a script in the klayout binary (batch mode) with the given globals; returns what it wrote to RESULT."""
    import tempfile
    with tempfile.TemporaryDirectory() as work:
        result = os.path.join(work, "result.json")
        path = os.path.join(work, "script.py")
        with open(path, "w") as f:
            f.write("".join(f"{k} = {v!r}\n" for k, v in dict(values, RESULT=result).items()) + script)
        subprocess.run(["klayout", "-b", "-r", path], check=True, stdout=subprocess.DEVNULL)
        with open(result) as f:
            return json.load(f)


def klayout(path, box, out_png):
    w, h = CANVAS[2] - CANVAS[0], CANVAS[3] - CANVAS[1]
    return run_klayout(KLAYOUT_RENDER, PATH=path, BOX=list(box), WIDTH=w, HEIGHT=h, OUT_PNG=out_png)


def top_cell(path):
    """The name and box (database units) of the file's largest top cell, as KLayout reads it."""
    name, box = run_klayout(KLAYOUT_TOP, PATH=path)
    return name, tuple(box)


def read_png(path):
    """The RGB pixels of a PNG that KLayout wrote (8-bit RGBA or RGB, no interlace)."""
    import zlib
    data = open(path, "rb").read()
    at, chunks, width = 8, [], None
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + n
    channels = {6: 4, 2: 3}[colour]
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    rgb = bytearray()
    for line in rows:
        for x in range(width):
            rgb += line[x * channels:x * channels + 3]
    return xwin.Image(width, height, bytes(rgb))


def hue(p):
    return max(p) - min(p) > 12


def coverage(ours, theirs):
    """Of the pixels KLayout colours, the share ours colours too; and the share of the canvas each colours."""
    x0, y0, x1, y1 = CANVAS
    both = theirs_n = ours_n = 0
    for y in range(y0 + 30, y1 - 50):  # clear of the grid label and the read-outs
        for x in range(x0, x1):
            o = hue(ours.pixel(x, y))
            t = hue(theirs.pixel(x - x0, y - y0))
            ours_n += o
            theirs_n += t
            both += o and t
    area = (x1 - x0) * (y1 - y0 - 80)
    return (both / theirs_n if theirs_n else float("nan")), ours_n / area, theirs_n / area


def measure(python, build, path, shots, hovers=20, notches=10):
    cell, box = top_cell(path)
    fit_notches, px, py = plan_fit(box)
    view = View()
    view.zoom(px, py, -fit_notches)
    env_extra = {"PYTHONPATH": build}
    with xwin.start_xvfb(1600, 1000) as display:
        env = display.env(**env_extra)
        with display.window_of([python, "-c", VIEWER_SCRIPT, path, cell], TITLE, env=env, timeout=300) as (w, process):
            pid = process.pid
            wait_idle(pid)
            for _ in range(fit_notches):
                display.scroll(w, px, py, -1)
                wait_idle(pid)
            name = os.path.splitext(os.path.basename(path))[0]
            shot = display.screenshot(w)
            shot.save_png(os.path.join(shots, name + "-fit.png"))
            # Hover: small moves over the canvas.
            start = wait_idle(pid)
            for k in range(hovers):
                display.move(w, 500 + (k % 5) * 7, 400 + (k % 3) * 5)
                end = wait_idle(pid)
            hover_ms = (end - start) / hovers / 1e6
            # Notches at the whole-design view, in and out in turn.
            start = wait_idle(pid)
            cx, cy = (CANVAS[0] + CANVAS[2]) // 2, (CANVAS[1] + CANVAS[3]) // 2
            for k in range(notches):
                display.scroll(w, cx, cy, 1 if k % 2 == 0 else -1)
                end = wait_idle(pid)
            notch_ms = (end - start) / notches / 1e6
    theirs_png = os.path.join(shots, name + "-klayout.png")
    k = klayout(path, view.world_box(), theirs_png)
    cov, ours_share, theirs_share = coverage(shot, read_png(theirs_png))
    return {"hover_ms": hover_ms, "notch_ms": notch_ms, "klayout_ms": k["render_ms"], "klayout_plain_ms": k["plain_ms"],
            "coverage": cov,
            "ours_share": ours_share, "theirs_share": theirs_share}


def print_table(files, python, build, shots, rounds):
    header = (f"{'file':<32} {'hover ms':>9} {'notch ms':>9} {'KLayout ms':>11} {'notch/KL':>9} "
              f"{'KL no text':>11} {'coverage':>9} {'ours %':>7} {'KL %':>6}")
    print(header)
    print("-" * len(header))
    for path in files:
        runs = [measure(python, build, path, shots) for _ in range(rounds)]
        m = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
        print(f"{os.path.basename(path)[:32]:<32} {m['hover_ms']:>9.1f} {m['notch_ms']:>9.1f} {m['klayout_ms']:>11.1f} "
              f"{m['notch_ms'] / m['klayout_ms']:>9.2f} {m['klayout_plain_ms']:>11.1f} {m['coverage']:>9.2f} "
              f"{100 * m['ours_share']:>7.1f} {100 * m['theirs_share']:>6.1f}")
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", default=os.path.join(REPO, ".venv", "pypy", "bin", "python"))
    ap.add_argument("--build", default=os.path.join(REPO, "build", "pypy"))
    ap.add_argument("--shots", default="/tmp/viewer-window")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    print_table(args.files, args.python, args.build, args.shots, args.rounds)


if __name__ == "__main__":
    main()
