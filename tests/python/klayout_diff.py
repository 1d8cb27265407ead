"""Compares pairs of GDSII files with KLayout's LayoutDiff, many pairs in one
KLayout process, and reads whether KLayout loads each file at all.

    results = compare_pairs([(key, file_a, file_b or None), ...], work_dir)

gives {key: {"a_error", "b_error", "same", "differences"}}: the load errors
(None when the file loads), whether LayoutDiff found the two layouts equal
(None when either did not load or b is None), and the first differences it
reported, as text. Boxes are compared as polygons, so that a rectangle
stored as a BOX and as a BOUNDARY are the same shape; nothing else is
relaxed: properties, texts with their details, layer names and arrays are
compared as they are. Verbose only makes LayoutDiff report each differing
object, not just that a cell differs."""
import json
import shutil
import subprocess

KLAYOUT = shutil.which("klayout")

SCRIPT = r"""
import json, pya

FLAGS = pya.LayoutDiff.BoxesAsPolygons | pya.LayoutDiff.Verbose
KEEP = 6  # differences kept per pair

def load(path):
    layout = pya.Layout()
    try:
        layout.read(path)
    except Exception as e:
        return None, str(e) or type(e).__name__
    return layout, None

def compare(a, b):
    diff = pya.LayoutDiff()
    seen, where = [], {"cell": None, "layer": None}

    def note(text):
        if len(seen) < KEEP:
            seen.append(text)

    def place():
        out = "cell %s" % where["cell"] if where["cell"] else "layout"
        return out + (" layer %s" % where["layer"] if where["layer"] else "")

    def begin_cell(ca, cb):
        where["cell"], where["layer"] = ca.name, None
    def begin_layer(layer, ia, ib):
        where["layer"] = str(layer)
    def end_layer():
        where["layer"] = None

    diff.on_begin_cell = begin_cell
    diff.on_begin_layer = begin_layer
    diff.on_end_layer = end_layer
    diff.on_dbu_differs = lambda x, y: note("database units differ: %r / %r" % (x, y))
    diff.on_layer_in_a_only = lambda l: note("layer %s only in the first" % l)
    diff.on_layer_in_b_only = lambda l: note("layer %s only in the second" % l)
    diff.on_layer_name_differs = lambda x, y: note("layer names differ: %s / %s" % (x, y))
    diff.on_cell_in_a_only = lambda c: note("cell %s only in the first" % c.name)
    diff.on_cell_in_b_only = lambda c: note("cell %s only in the second" % c.name)
    diff.on_cell_name_differs = lambda x, y: note("cell names differ: %s / %s" % (x.name, y.name))
    diff.on_bbox_differs = lambda x, y: note("%s: bounding boxes differ: %s / %s" % (place(), x, y))
    diff.on_per_layer_bbox_differs = lambda x, y: note("%s: bounding boxes differ: %s / %s" % (place(), x, y))
    for what in ("instance", "polygon", "path", "box", "text", "edge", "edge_pair"):
        for side, label in (("a", "first"), ("b", "second")):
            def report(obj, prop_id, what=what, label=label):
                text = str(obj)
                if len(text) > 160:
                    text = text[:157] + "..."
                props = " (properties %d)" % prop_id if prop_id else ""
                note("%s: %s only in the %s: %s%s" % (place(), what.replace("_", " "), label, text, props))
            setattr(diff, "on_%s_in_%s_only" % (what, side), report)
    same = diff.compare(a, b, FLAGS)
    if not same and not seen:
        seen.append("LayoutDiff reports a difference without details")
    return same, seen

jobs = json.load(open(JOBS))
out = {}
for key, path_a, path_b in jobs:
    a, a_error = load(path_a)
    b, b_error = load(path_b) if path_b else (None, None)
    same, differences = None, []
    if a is not None and b is not None:
        same, differences = compare(a, b)
    out[key] = {"a_error": a_error, "b_error": b_error, "same": same, "differences": differences}
json.dump(out, open(OUTPUT, "w"))
"""


def compare_pairs(pairs, work_dir, timeout=1200):
    """Runs KLayout once over all pairs; see the module's docstring."""
    jobs, script, output = work_dir / "klayout-jobs.json", work_dir / "klayout-diff.py", work_dir / "klayout-diff.json"
    jobs.write_text(json.dumps([[key, str(a), str(b) if b else None] for key, a, b in pairs]))
    script.write_text(f"JOBS = {str(jobs)!r}\nOUTPUT = {str(output)!r}\n" + SCRIPT)
    done = subprocess.run([KLAYOUT, "-b", "-r", str(script)], capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0 or not output.exists():
        raise RuntimeError(f"KLayout failed ({done.returncode}): {done.stderr[-2000:]}")
    return json.loads(output.read_text())
