"""Reading and writing GDSII files: the module on PyPy and CPython against KLayout,
gdspy and gdstk, on the same files, in one run. Run through scripts/bench, or:

    .venv/cpython/bin/python bench/gds_io.py [--scale 0.05] [--tools ours,klayout] [--build DIR]

The files are five synthetic ones of about 100 MB x --scale (flat rectangles;
concave polygons, once with 48 outlines repeated at many places and once with
no outline repeated; paths; an 8-level hierarchy), one of 108,843 placements
of one cell (fixed size), generated once into --data (outside the repository,
reused on later runs), and the --corpus-count largest files of the shared
GDSII corpus.

Every measurement runs in a process of its own, so that its peak memory
(VmHWM) belongs to it alone. The child times the read call and the write call
with perf_counter, nothing else: interpreter start-up and imports are left out.
Small files are read and written three times and the best time is kept.
MB is 10^6 bytes throughout.
"""
import argparse
import json
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

CHILD_ENV = "GDS_IO_BENCH_CHILD"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) if "__file__" in globals() else os.getcwd()
MB = 1e6
SMALL_FILE = 20 * MB  # files below this are read and written three times, best kept
GENERATOR_VERSION = 1  # part of the generated files' names: bump when the generator changes

sys.path.insert(0, os.path.join(REPO, "tests", "python"))
from gdsii import real8  # noqa: E402  the eight-byte real, as the tests write it


# ---------------------------------------------------------------------------
# Measuring, inside the child process.

def vm_hwm_mb():
    """Peak resident memory of this process so far."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024 / MB
    return float("nan")


def child():
    import gc
    job = json.loads(os.environ[CHILD_ENV])
    tool, path, out, repeats = job["tool"], job["path"], job["out"], job["repeats"]
    extra = {}

    if tool in ("ours-cpython", "ours-pypy"):
        from _core import Design, Technology, read_gds_file, write_gds_file

        def read():
            return read_gds_file(path)

        def write(result):
            lib, dbu = result
            t = Technology()
            t.dbu_uu = dbu
            start = time.perf_counter()
            write_gds_file(Design(t, lib), out)
            return time.perf_counter() - start

        def design_only(result):
            lib, dbu = result
            t = Technology()
            t.dbu_uu = dbu
            start = time.perf_counter()
            Design(t, lib)
            return time.perf_counter() - start
    elif tool == "klayout":
        import pya

        def read():
            layout = pya.Layout()
            layout.read(path)
            return layout

        def write(layout):
            start = time.perf_counter()
            layout.write(out)
            return time.perf_counter() - start
    elif tool == "gdspy":
        import gdspy

        def read():
            return gdspy.GdsLibrary(infile=path)

        def write(lib):
            start = time.perf_counter()
            lib.write_gds(out)
            return time.perf_counter() - start
    elif tool == "gdstk":
        import gdstk

        def read():
            return gdstk.read_gds(path)

        def write(lib):
            start = time.perf_counter()
            lib.write_gds(out)
            return time.perf_counter() - start
    else:
        raise SystemExit(f"unknown tool {tool}")

    gc.collect()
    start_mb = vm_hwm_mb()
    read_s = float("inf")
    result = read_peak_mb = None
    for _ in range(repeats):
        result = None  # the previous copy goes before the next read
        gc.collect()
        begin = time.perf_counter()
        result = read()
        read_s = min(read_s, time.perf_counter() - begin)
        if read_peak_mb is None:  # the peak of one read, before any repeat
            read_peak_mb = vm_hwm_mb()
    write_s = min(write(result) for _ in range(repeats))
    if tool.startswith("ours"):
        extra["design_s"] = min(design_only(result) for _ in range(repeats))
    written = os.path.getsize(out)
    print("GDSIO-RESULT " + json.dumps({
        "read_s": read_s, "write_s": write_s, "start_mb": start_mb, "read_peak_mb": read_peak_mb,
        "end_peak_mb": vm_hwm_mb(), "written_mb": written / MB, **extra}), flush=True)


# ---------------------------------------------------------------------------
# Generating the synthetic files: records packed straight into one bytearray
# per structure.

def record(kind, dtype, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), kind, dtype) + payload


def string_record(kind, text):
    data = text.encode("ascii")
    if len(data) % 2:
        data += b"\0"
    return record(kind, 6, data)


DATE = struct.pack(">12h", 2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0)


def library_head(name):
    return (record(0x00, 2, struct.pack(">h", 600)) + record(0x01, 2, DATE) + string_record(0x02, name)
            + record(0x03, 5, real8(0.001) + real8(1e-9)))


def structure_head(name):
    return record(0x05, 2, DATE) + string_record(0x06, name)


END_STRUCTURE = record(0x07, 0)
END_LIBRARY = record(0x04, 0)

RECTANGLE = struct.Struct(">HH HHh HHh HH 10i HH")
_boundaries, _paths = {}, {}


def boundary(layer, points):
    """BOUNDARY LAYER DATATYPE XY ENDEL; `points` is flat and already closed."""
    n = len(points) // 2
    s = _boundaries.get(n)
    if s is None:
        s = _boundaries[n] = struct.Struct(f">HH HHh HHh HH {2 * n}i HH")
    return s.pack(4, 0x0800, 6, 0x0D02, layer, 6, 0x0E02, 0, 4 + 8 * n, 0x1003, *points, 4, 0x1100)


def path(layer, path_type, width, points):
    """PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL."""
    n = len(points) // 2
    s = _paths.get(n)
    if s is None:
        s = _paths[n] = struct.Struct(f">HH HHh HHh HHh HHi HH {2 * n}i HH")
    return s.pack(4, 0x0900, 6, 0x0D02, layer, 6, 0x0E02, 0, 6, 0x2102, path_type, 8, 0x0F03, width,
                  4 + 8 * n, 0x1003, *points, 4, 0x1100)


def sref(name, x, y, orientation):
    """SREF to `name` at (x, y); orientation 0-3 quarter turns, 4-7 the same after
    reflection about the x axis."""
    out = record(0x0A, 0) + string_record(0x12, name)
    if orientation:
        out += record(0x1A, 1, struct.pack(">H", 0x8000 if orientation >= 4 else 0))
        if orientation % 4:
            out += record(0x1C, 5, real8(90.0 * (orientation % 4)))
    return out + record(0x10, 3, struct.pack(">2i", x, y)) + record(0x11, 0)


def rotate(points, quarter_turns):
    """Flat point list turned counterclockwise about the origin."""
    for _ in range(quarter_turns):
        points = [c for x, y in zip(points[0::2], points[1::2]) for c in (-y, x)]
    return points


def comb(teeth, pitch, depth, height):
    """A simple concave outline of 4 * teeth vertices, closed."""
    tooth = pitch // 2
    width = (teeth - 1) * pitch + tooth
    pts = [0, 0, width, 0]
    for j in range(teeth - 1, -1, -1):
        x0 = j * pitch
        pts += [x0 + tooth, height, x0, height]
        if j:
            pts += [x0, height - depth, x0 - pitch + tooth, height - depth]
    return pts + [0, 0]


def l_shape(w, h, t):
    return [0, 0, w, 0, w, t, t, t, t, h, 0, h, 0, 0]


def gen_rectangles(target):
    """One flat structure of rectangles on eight layers."""
    buf = bytearray(library_head("rects") + structure_head("top"))
    per_row = 2000
    i = 0
    pack = RECTANGLE.pack
    while len(buf) < target:
        for _ in range(per_row):
            x, y = (i % per_row) * 400, (i // per_row) * 400
            w, h = 100 + (i * 37) % 200, 50 + (i * 53) % 250
            buf += pack(4, 0x0800, 6, 0x0D02, i % 8, 6, 0x0E02, 0, 44, 0x1003,
                        x, y, x + w, y, x + w, y + h, x, y + h, x, y, 4, 0x1100)
            i += 1
    return buf + END_STRUCTURE + END_LIBRARY, i


def gen_concave(target):
    """One structure of combs (12-48 vertices) and L shapes in four orientations."""
    rng = random.Random(1)
    shapes = [comb(t, 200, 300 + 20 * t, 600) for t in range(3, 13)] + [l_shape(400, 700, 120), l_shape(900, 300, 80)]
    shapes = [rotate(s, q) for s in shapes for q in range(4)]
    buf = bytearray(library_head("concave") + structure_head("top"))
    i = 0
    while len(buf) < target:
        s = shapes[rng.randrange(len(shapes))]
        ox, oy = (i % 1000) * 3000, (i // 1000) * 3000
        buf += boundary(i % 8, [c + (ox if k % 2 == 0 else oy) for k, c in enumerate(s)])
        i += 1
    return buf + END_STRUCTURE + END_LIBRARY, i


def gen_concave_unique(target):
    """Like gen_concave, but no outline repeats another moved: every comb has
    its own pitch, depth and height, so nothing learnt from one outline
    serves the next."""
    rng = random.Random(4)
    buf = bytearray(library_head("concave_unique") + structure_head("top"))
    i = 0
    while len(buf) < target:
        s = comb(rng.randint(3, 12), 2 * rng.randrange(80, 140), rng.randrange(200, 500), 600 + i % 1009)
        s = rotate(s, i % 4)
        ox, oy = (i % 1000) * 3000, (i // 1000) * 3000
        buf += boundary(i % 8, [c + (ox if k % 2 == 0 else oy) for k, c in enumerate(s)])
        i += 1
    return buf + END_STRUCTURE + END_LIBRARY, i


def zigzag(rng, x, y, n):
    pts = [x, y]
    for k in range(1, n):
        step = rng.randrange(300, 2000, 10)
        if k % 2:
            x += step if rng.random() < 0.5 else -step
        else:
            y += step
        pts += [x, y]
    return pts


def gen_paths(target):
    """One structure of Manhattan paths of 2-10 points, path types 0, 1 and 2."""
    rng = random.Random(2)
    widths = (100, 140, 200, 260)
    buf = bytearray(library_head("paths") + structure_head("top"))
    i = 0
    while len(buf) < target:
        pts = zigzag(rng, (i % 1000) * 5000, (i // 1000) * 12000, rng.randint(2, 10))
        buf += path(i % 8, i % 3, widths[i % 4], pts)
        i += 1
    return buf + END_STRUCTURE + END_LIBRARY, i


LEVELS, FANOUT = 8, 4


def gen_hierarchy(target):
    """Eight levels of 4-way references with every rotation and reflection; the
    leaves hold 16 rectangles, 4 L shapes and 2 paths each. The number of
    distinct leaf cells follows the target size; each level has a quarter as
    many cells as the one below (at least one) and the top cell is single."""
    rng = random.Random(3)
    leaf_bytes = 1600
    counts = [max(FANOUT, int(target / leaf_bytes))]
    for level in range(1, LEVELS + 1):
        counts.append(1 if level == LEVELS else max(1, math.ceil(counts[-1] / FANOUT)))
    chunks = [library_head("hierarchy")]
    elements = 0
    for i in range(counts[0]):
        buf = bytearray(structure_head(f"L0_{i}"))
        for k in range(16):
            x, y = (k % 4) * 2500, (k // 4) * 2500
            w, h = 300 + rng.randrange(0, 2000, 10), 300 + rng.randrange(0, 2000, 10)
            buf += RECTANGLE.pack(4, 0x0800, 6, 0x0D02, k % 8, 6, 0x0E02, 0, 44, 0x1003,
                                  x, y, x + w, y, x + w, y + h, x, y + h, x, y, 4, 0x1100)
        for k in range(4):
            s = rotate(l_shape(1200 + 100 * k, 900, 200), k)
            buf += boundary(8 + k, [c + 5000 for c in s])
        for k in range(2):
            buf += path(12 + k, (i + k) % 3, 100 + 40 * k, zigzag(rng, 0, 11000 + 1000 * k, 3 + (i + k) % 3))
        elements += 22
        chunks.append(buf + END_STRUCTURE)
    pitch = 12000
    for level in range(1, LEVELS + 1):
        pitch *= 2
        for i in range(counts[level]):
            buf = bytearray(structure_head(f"L{level}_{i}"))
            for k in range(FANOUT):
                j = FANOUT * i + k
                buf += sref(f"L{level - 1}_{j % counts[level - 1]}", (k % 2) * pitch, (k // 2) * pitch, j % 8)
            elements += FANOUT
            chunks.append(buf + END_STRUCTURE)
    chunks.append(END_LIBRARY)
    return b"".join(chunks), elements


PLACEMENTS = 108_843  # as many as the largest file of one placed cell in the SiEPIC examples (UBC_Logo)


def gen_placements(target):
    """A logo drawn with pixels: one cell of one square, placed PLACEMENTS times
    (unturned, on a grid) by the top cell; the size does not follow --scale."""
    buf = bytearray(library_head("placements") + structure_head("SQUARE_PIXEL"))
    buf += RECTANGLE.pack(4, 0x0800, 6, 0x0D02, 1, 6, 0x0E02, 0, 44, 0x1003,
                          0, 0, 100, 0, 100, 100, 0, 100, 0, 0, 4, 0x1100)
    buf += END_STRUCTURE + structure_head("LOGO")
    for i in range(PLACEMENTS):
        buf += sref("SQUARE_PIXEL", (i % 400) * 100, (i // 400) * 100, 0)
    return buf + END_STRUCTURE + END_LIBRARY, PLACEMENTS + 1


SYNTHETIC = {
    "rects": (gen_rectangles, "flat, 5-point rectangles, 8 layers"),
    "concave": (gen_concave, "flat, combs of 12-48 vertices and L shapes"),
    "concave-unique": (gen_concave_unique, "flat, combs of 12-48 vertices, no outline repeated"),
    "paths": (gen_paths, "flat, paths of 2-10 points, types 0/1/2"),
    "hierarchy": (gen_hierarchy, "8 levels of 4-way SREFs, all 8 orientations"),
    "placements": (gen_placements, f"{PLACEMENTS:,} SREFs of one 1-rectangle cell"),
}


def synthetic_file(directory, kind, scale):
    """Generates the file unless a previous run left it; returns (path, note)."""
    make, what = SYNTHETIC[kind]
    path = os.path.join(directory, f"{kind}-v{GENERATOR_VERSION}-s{scale:g}.gds")
    meta = path + ".json"
    if not (os.path.exists(path) and os.path.exists(meta)):
        start = time.perf_counter()
        data, elements = make(scale * 100 * MB)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        with open(meta, "w") as f:
            json.dump({"elements": elements}, f)
        log(f"generated {os.path.basename(path)}: {len(data) / MB:.1f} MB, {elements:,} elements, "
            f"{time.perf_counter() - start:.1f} s")
    with open(meta) as f:
        elements = json.load(f)["elements"]
    return path, f"{what}; {elements:,} elements"


def corpus_files(corpus, count=5):
    """The largest GDSII files of the corpus, except the one that must fail to load."""
    found = []
    for root, _, names in os.walk(corpus):
        for name in names:
            if name.lower().endswith((".gds", ".gds2", ".gdsii")) and name != "hyt.gds":
                p = os.path.join(root, name)
                found.append((os.path.getsize(p), p))
    return [p for _, p in sorted(found, reverse=True)[:count]]


# ---------------------------------------------------------------------------
# The driver.

TOOLS = ("ours-pypy", "ours-cpython", "klayout", "gdspy", "gdstk")
LABELS = {"ours-pypy": "ours, PyPy", "ours-cpython": "ours, CPython", "klayout": "KLayout",
          "gdspy": "gdspy", "gdstk": "gdstk"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def command(tool, build):
    """Command line and extra environment of a child measuring `tool`."""
    script = os.path.abspath(__file__)
    if tool == "ours-pypy":
        return [os.path.join(REPO, ".venv/pypy/bin/python"), script], {"PYTHONPATH": os.path.join(build, "pypy")}
    if tool == "ours-cpython":
        return [os.path.join(REPO, ".venv/cpython/bin/python"), script], {"PYTHONPATH": os.path.join(build, "cpython")}
    if tool == "klayout":
        return ["klayout", "-b", "-r", script], {}
    if tool == "gdspy":
        return ["/usr/bin/python3", script], {}
    if tool == "gdstk":
        return [os.path.join(REPO, ".venv/cpython/bin/python"), script], {}
    raise ValueError(tool)


def version(tool):
    probes = {
        "klayout": ["klayout", "-v"],
        "gdspy": ["/usr/bin/python3", "-c", "import gdspy; print('gdspy', gdspy.__version__)"],
        "gdstk": [os.path.join(REPO, ".venv/cpython/bin/python"), "-c",
                  "import gdstk; print('gdstk', gdstk.__version__)"],
    }
    if tool not in probes:
        return None
    try:
        r = subprocess.run(probes[tool], capture_output=True, text=True, timeout=60)
    except OSError:
        return None
    return r.stdout.strip() if r.returncode == 0 else None


def measure(tool, build, path, out, timeout):
    size = os.path.getsize(path)
    argv, env_extra = command(tool, build)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(env_extra)
    env[CHILD_ENV] = json.dumps({"tool": tool, "path": path, "out": out,
                                 "repeats": 3 if size < SMALL_FILE else 1})
    try:
        r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout, cwd=REPO)
    except subprocess.TimeoutExpired:
        return {"error": f"over {timeout} s"}
    finally:
        if os.path.exists(out):
            os.remove(out)
    for line in r.stdout.splitlines():
        if line.startswith("GDSIO-RESULT "):
            return json.loads(line[len("GDSIO-RESULT "):])
    lines = (r.stderr or r.stdout).strip().splitlines()
    return {"error": lines[-1][:60] if lines else f"exit {r.returncode}"}


def median_result(runs):
    """Each measured figure's median over the runs; the first error if any run failed."""
    for res in runs:
        if "error" in res:
            return res
    merged = dict(runs[0])
    for key, value in runs[0].items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            merged[key] = statistics.median(r[key] for r in runs)
    return merged


def rate(size, seconds):
    return size / MB / seconds if seconds > 0 else float("inf")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--scale", type=float, default=1.0, help="synthetic file size / 100 MB (default 1.0)")
    ap.add_argument("--gdspy-scale", type=float, default=None,
                    help="synthetic file scale for gdspy alone, which is slow (default: --scale)")
    ap.add_argument("--tools", default=",".join(TOOLS),
                    help=f"comma-separated subset of {', '.join(TOOLS)}; 'ours' means both interpreters")
    ap.add_argument("--build", default="build", help="build directory holding pypy/ and cpython/ (default build)")
    ap.add_argument("--data", default="/tmp/gds-bench", help="scratch directory for the files (default /tmp/gds-bench)")
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    ap.add_argument("--files", default="rects,concave,concave-unique,paths,hierarchy,placements,corpus",
                    help="comma-separated subset of rects, concave, concave-unique, paths, hierarchy, placements, "
                         "corpus")
    ap.add_argument("--corpus-count", type=int, default=5, help="how many of the largest corpus files (default 5)")
    ap.add_argument("--timeout", type=float, default=900, help="seconds allowed to one measurement")
    ap.add_argument("--rounds", type=int, default=1,
                    help="measure each file this many times, the tools in turn, and show medians (default 1)")
    args = ap.parse_args()

    tools = []
    for t in args.tools.split(","):
        t = t.strip()
        for name in (("ours-pypy", "ours-cpython") if t == "ours" else (t,)):
            if name not in TOOLS:
                ap.error(f"unknown tool {name}")
            if name not in tools:
                tools.append(name)
    build = os.path.abspath(os.path.join(REPO, args.build))
    os.makedirs(args.data, exist_ok=True)
    out_dir = os.path.join(args.data, "out")
    os.makedirs(out_dir, exist_ok=True)

    available = {}
    for tool in tools:
        if tool.startswith("ours"):
            so = os.path.join(build, "pypy" if tool == "ours-pypy" else "cpython")
            available[tool] = os.path.isdir(so) and any(n.startswith("_core") for n in os.listdir(so))
        elif tool == "klayout":
            available[tool] = shutil.which("klayout") is not None and version(tool) is not None
        else:
            available[tool] = version(tool) is not None

    # Files: (label, path, note, size for gdspy's own copy or None).
    wanted = [f.strip() for f in args.files.split(",")]
    gdspy_scale = args.gdspy_scale if args.gdspy_scale is not None else args.scale
    files = []
    for kind in SYNTHETIC:
        if kind not in wanted:
            continue
        path, note = synthetic_file(args.data, kind, args.scale)
        small = None
        if "gdspy" in tools and gdspy_scale != args.scale:
            small, _ = synthetic_file(args.data, kind, gdspy_scale)
        files.append((kind, path, note, small))
    if "corpus" in wanted:
        for p in corpus_files(args.corpus, args.corpus_count):
            files.append((os.path.basename(p), p, "corpus: " + os.path.relpath(p, args.corpus), None))

    versions = [v for v in (version(t) for t in tools if available.get(t)) if v]
    print(f"# GDSII read and write; MB = 10^6 bytes; scale {args.scale:g}"
          + (f" (gdspy on synthetic files at scale {gdspy_scale:g})" if gdspy_scale != args.scale else "")
          + f"; module from {build if os.path.relpath(build, REPO).startswith('..') else os.path.relpath(build, REPO)}/; " + ", ".join(versions))
    print("# files:")
    for label, path, note, small in files:
        print(f"#   {label:<40} {os.path.getsize(path) / MB:8.2f} MB  {note}")
    print("# read and write: best of 3 below 20 MB, else one run; start = VmHWM before reading "
          "(interpreter and imports), peak = VmHWM after the first read"
          + (f"; every figure the median of {args.rounds} such measurements, each in a fresh process"
             if args.rounds > 1 else ""))
    print("# read MB/s = file MB / read s; write MB/s = MB written (out MB) / write s")
    print("# ours: read = read_gds_file(path); write = write_gds_file(Design(t, lib), path), "
          "which includes building the Design; "
          "our writer also fsyncs the file before renaming it into place, the others do not")
    print("# x KL = our MB/s / KLayout's MB/s on the same file (above 1: we are faster)")
    sys.stdout.flush()

    header = (f"{'file':<34} {'MB':>7}  {'tool':<14} {'read s':>8} {'read MB/s':>10} {'write s':>8} "
              f"{'write MB/s':>10} {'start MB':>9} {'peak MB':>9} {'out MB':>7} {'read xKL':>9} {'write xKL':>9}")
    rows, results = [], {}
    for label, path, note, small in files:
        runs = {tool: [] for tool in tools}
        for round_ in range(args.rounds):  # the tools in turn, so that a busy spell hits them alike
            for tool in tools:
                target = small if (tool == "gdspy" and small) else path
                if not available[tool]:
                    res = {"error": "not installed"}
                else:
                    log(f"{label}: {tool}" + (f" (round {round_ + 1} of {args.rounds})" if args.rounds > 1 else "") + " ...")
                    res = measure(tool, build, target, os.path.join(out_dir, tool + ".gds"), args.timeout)
                res["size"] = os.path.getsize(target)
                runs[tool].append(res)
        for tool in tools:
            results[label, tool] = median_result(runs[tool])
            rows.append((label, tool))

    print(header)
    print("-" * len(header))
    previous, notes = None, set()
    for label, tool in rows:
        res = results[label, tool]
        size = res["size"]
        name = label if label != previous else ""
        previous = label
        shown = f"{name:<34.34} {size / MB:>7.2f}  {LABELS[tool]:<14}"
        if "error" in res:
            print(f"{shown} {res['error']}")
            continue
        r, w = rate(size, res["read_s"]), rate(res["written_mb"] * MB, res["write_s"])
        line = (f"{shown} {res['read_s']:>8.3f} {r:>10.1f} {res['write_s']:>8.3f} {w:>10.1f} "
                f"{res['start_mb']:>9.0f} {res['read_peak_mb']:>9.0f} {res['written_mb']:>7.2f}")
        kl = results.get((label, "klayout"))
        if tool.startswith("ours") and kl and "error" not in kl:
            # '*': the files written differ in size (our import drops AREF, TEXT, NODE)
            differs = abs(res["written_mb"] - kl["written_mb"]) > 0.05 * kl["written_mb"]
            line += (f" {r / rate(kl['size'], kl['read_s']):>9.2f}"
                     f" {w / rate(kl['written_mb'] * MB, kl['write_s']):>8.2f}{'*' if differs else ' '}")
            notes.add("differs" if differs else "")
        print(line)

    if "differs" in notes:
        print("* we wrote a much smaller file than KLayout did: our import drops AREF, TEXT and NODE "
              "elements, so those writes are not comparable")
    print()
    for tool in ("ours-cpython", "ours-pypy"):
        res = results.get(("rects", tool))
        if res and "error" not in res:
            size = res["size"] / MB
            print(f"# {LABELS[tool]}: reading the {size:.0f} MB rectangle file peaks at {res['read_peak_mb']:.0f} MB "
                  f"= {res['read_peak_mb'] / size:.2f} x the file size "
                  f"({(res['read_peak_mb'] - res['start_mb']) / size:.2f} x above the {res['start_mb']:.0f} MB "
                  f"before reading)")
    for tool in tools:
        res = results.get(("placements", tool))
        if res and "error" not in res:
            print(f"# {LABELS[tool]}: {PLACEMENTS:,} placements take "
                  f"{(res['read_peak_mb'] - res['start_mb']) * MB / PLACEMENTS:.0f} bytes each "
                  "(VmHWM above the start, per placement)")
    design = [(res["design_s"], res["write_s"], label) for (label, tool), res in results.items()
              if tool.startswith("ours") and "design_s" in res]
    if design:
        d, w, label = max(design)
        print(f"# Design(t, lib) alone takes at most {d * 1e3:.1f} ms ({label}, of a {w * 1e3:.0f} ms write): "
              "the write time is write_gds_file's")


if __name__ == "__main__" and CHILD_ENV not in os.environ:
    main()
elif CHILD_ENV in os.environ:
    child()
