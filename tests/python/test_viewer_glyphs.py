"""Cell names in any script, as the real window under Xvfb shows them in its
cell list: Hebrew, Arabic, kana, CJK ideographs and a combining accent are
drawn, not as the "?" of a character no font holds. Each row's text is read
from the screenshot as the set of its ink pixels and compared with the rows
of other names."""
import json
import subprocess
import sys
import textwrap

import pytest

TITLE = "GDS Layout Viewer (via Python)"

# The cells, in the list's order (by name, byte by byte). "top" places the
# rest, so it alone is a top cell and the one selected: every other row is an
# unselected button with the same two-space prefix.
NAMES = [
    "????",
    "e",
    "e?",
    "e\u0301",                  # e and a combining acute accent
    "top",
    "\u05e9\u05dc\u05d5\u05dd",  # שלום
    "\u0633\u0644\u0627\u0645",  # سلام
    "\u30bb\u30eb\u540d\u524d",  # セル名前
    "\u4e2d\u6587\u5b57\u4f53",  # 中文字体
    "\ua500\ua501\ua502\ua503",  # Vai, which no font here holds: drawn as "????"
]
FIRST_ROW_Y, ROW_PITCH = 78, 29  # centres of the list's rows at 1200 x 800
ROW_X = (14, 190)                # from inside the button's left edge to the panel's right edge

SCRIPT = textwrap.dedent("""
    import json, sys
    from _core import *
    lib = Library("scripts")
    top = Cell("top")
    for name in json.loads(sys.argv[1]):
        if name == "top":
            continue
        cell = Cell(name)
        cell.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(100, 100)))
        top.add_instance(Instance("i", lib.add_cell(cell), 0, 0, Orientation.R0), lib)
    lib.add_cell(top)
    launch_viewer(Design(Technology(), lib))
""")


def ink(shot, row):
    """The pixels of a row's text, relative to the row's box: those far from the button's colour beside it."""
    y_mid = FIRST_ROW_Y + ROW_PITCH * row
    background = shot.pixel(ROW_X[0], y_mid)
    pixels = set()
    for y in range(y_mid - 11, y_mid + 11):
        for x in range(*ROW_X):
            if sum(abs(a - b) for a, b in zip(shot.pixel(x, y), background)) > 90:
                pixels.add((x - ROW_X[0], y - y_mid))
    return frozenset(pixels)


def columns(pixels):
    xs = [x for x, _ in pixels]
    return min(xs), max(xs)


@pytest.fixture(scope="module")
def rows(display, tmp_path_factory):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, json.dumps(NAMES)], env=display.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        window = display.wait_for_window(TITLE, process=process)
        last = FIRST_ROW_Y + ROW_PITCH * (len(NAMES) - 1)
        shot = display.screenshot_when(window, lambda s: s.pixel(ROW_X[0], last) != s.pixel(ROW_X[0], last + 14),
                                       timeout=20)
        shot.save_png(str(tmp_path_factory.mktemp("glyphs") / "scripts.png"))
        display.close_window(window)
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, process.stderr.read()
    return {name: ink(shot, i) for i, name in enumerate(NAMES)}


def test_names_in_every_script_are_drawn_not_replaced(rows):
    replaced = rows["????"]
    assert len(replaced) > 20
    # The control: characters no font holds draw exactly as question marks do.
    assert rows["\ua500\ua501\ua502\ua503"] == replaced
    for name in NAMES[5:9]:
        assert len(rows[name]) > 20, name
        assert rows[name] != replaced, name
    # Every name but the control draws its own pixels.
    distinct = [rows[name] for name in NAMES[:-1]]
    assert len(set(distinct)) == len(distinct)


def test_a_combining_accent_sits_over_its_letter(rows):
    e, accented, e_replaced = rows["e"], rows["e\u0301"], rows["e?"]
    assert accented != e_replaced
    assert accented > e  # the letter, and more ink
    # Above it, not beside it: no wider than the letter alone.
    low, high = columns(e)
    assert low - 1 <= columns(accented)[0] and columns(accented)[1] <= high + 1
    assert min(y for _, y in accented - e) < min(y for _, y in e)
