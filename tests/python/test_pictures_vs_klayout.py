"""Headless pictures of real cells cover the pixels KLayout's own render of
the same view covers.

Twelve cells of the corpus (standard cells, IO cells, SRAM macros, a
photonics chip with placements at 85 and 355 degrees, a magnified placement,
arrays) are drawn at three boxes each: the cell's box, and a quarter and a
sixteenth of it (half and a quarter of its width and height) around the
densest spot. Ours come from write_png, KLayout's from LayoutView.get_pixels
in one batch process; a pixel is covered when it is not the background, and
the two masks must agree to an intersection over union of 0.99.

Both sides read one layer properties file per cell, written by the KLayout
run from the layers the cell holds: every layer solid (dither I0), one
colour for fill and frame, and the layers whose merged shapes cover half of
the cell's box or more (wells, boundaries, area markers) hidden, so that the
pictures show the drawing rather than a floorplan-sized rectangle. Texts are
hidden on KLayout's side, as our pictures draw none.

KLayout's zoom_box fits a box as write_png does (centred, aspect kept, no
margin), but puts its pixel centres, not their edges, on whole steps from
the corner of the box it reports back (a corner it moves to a whole number
of steps from the origin): write_png is given that box moved down and left
by half a step, so that both show the same world window. KLayout's picture
of the cell flattened by KLayout is compared too: its render of placed
copies (arrays, cells placed at angles) is shifted by a pixel here and there
from its own render of the same shapes flat.

With KEEP_PICTURES=DIR the pictures, and a diff of each (white: both, red:
ours only, green: KLayout's only), stay in DIR."""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import zlib

import pytest

import gdsii as g
from _core import Design, Technology, read_gds_file, write_png

KLAYOUT = shutil.which("klayout")
CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
WIDTH, HEIGHT = 600, 400
OUR_BACKGROUND = (18, 18, 20)
THRESHOLD = 0.99

pytestmark = [pytest.mark.skipif(KLAYOUT is None, reason="KLayout is installed by scripts/setup"),
              pytest.mark.skipif(not CORPUS.exists(), reason=f"no shared corpus at {CORPUS}")]

# (label, file under the corpus, cell); MAGNIFIED is written by the test around a real cell.
MAGNIFIED = "magnified"
CASES = [
    ("sky130 dfxtp_1", "sky130_fd_sc_hd/cells/dfxtp/sky130_fd_sc_hd__dfxtp_1.gds", "sky130_fd_sc_hd__dfxtp_1"),
    ("sky130 mux4_1", "sky130_fd_sc_hd/cells/mux4/sky130_fd_sc_hd__mux4_1.gds", "sky130_fd_sc_hd__mux4_1"),
    ("sg13g2 dfrbp_1", "ihp_sg13g2/ihp-sg13g2/libs.ref/sg13g2_stdcell/gds/sg13g2_stdcell.gds", "sg13g2_dfrbp_1"),
    ("gf180 IO dvdd", "gf180mcu_fd_pr/rules/klayout/lvs/testing/ip_testcases/gf180mcu_fd_io_3lm/"
     "gf180mcu_fd_io__dvdd_3lm.gds", "gf180mcu_fd_io__dvdd"),
    ("sky130 IO overlay", "sky130_fd_io/cells/overlay_vccd_hvc/sky130_fd_io__overlay_vccd_hvc.gds",
     "sky130_fd_io__overlay_vccd_hvc"),
    ("sg13g2 SRAM 256x8", "ihp_sg13g2/ihp-sg13g2/libs.ref/sg13g2_sram/gds/RM_IHPSG13_1P_256x8_c3_bm_bist.gds",
     "RM_IHPSG13_1P_256x8_c3_bm_bist"),
    ("gf180 SRAM 64x8", "gf180mcu_fd_pr/rules/klayout/drc/testing/ip_testcases/gf180mcu_fd_ip_sram__sram64x8m8wm1.gds",
     "gf180mcu_fd_ip_sram__sram64x8m8wm1"),
    ("OpenRAM 64x8", "openram/compiler/gdsMill/sram_examples/sram_lib2.gds", "tom_10t_64_8"),
    ("SiEPIC chip 85/355 deg", "siepic_ebeam/Examples/EBeam_LukasChrostowski_E_LVS.gds", "EBeam_LukasChrostowski_E_v3"),
    ("dfxtp_1 at MAG 2", MAGNIFIED, "magnified"),
    ("sky130 cap_vpp x6 AREF", "sky130_fd_pr/cells/cap_vpp_11p5x11p7_l1m1m2m3m4_shieldpom5/"
     "sky130_fd_pr__cap_vpp_11p5x11p7_l1m1m2m3m4_shieldpom5_x6.gds",
     "sky130_fd_pr__cap_vpp_11p5x11p7_l1m1m2m3m4_shieldpom5_x6"),
    ("reflected AREFs", "klayout/testdata/gds/arefs.gds", "A"),
]
BOXES = ("fitted", "quarter", "sixteenth")


def magnified_file(path):
    """The sky130 flip-flop's own file with a structure added that places it twice: at magnification 2, and
    plainly to the right of that."""
    source = (CORPUS / CASES[0][1]).read_bytes()
    end = 0
    for name, _, payload in g.records(source):
        if name == "ENDLIB":
            break
        end += 4 + len(payload)
    wrapper = g.structure(MAGNIFIED, g.sref(CASES[0][2], 0, 0, mag=2.0), g.sref(CASES[0][2], 12000, 0))
    path.write_bytes(source[:end] + wrapper + g.record(g.ENDLIB))
    return path


# One KLayout process for every cell: the layers to hide, the densest spots, the layer properties file and the
# three pictures of each. Shape centres are counted on a GRID x GRID lattice over the cell's box; the quarter is the
# window of half the box's width and height holding the most, the sixteenth the same inside the quarter.
KLAYOUT_SCRIPT = r"""
import json, pya

GRID = 16
PALETTE = ["#ff4040", "#40c0ff", "#ffd040", "#60ff60", "#ff60ff", "#ffa040", "#a080ff", "#40ffd0",
           "#ff8080", "#c0ff40", "#8080ff", "#ffc0c0", "#c04080", "#40a040", "#e0e0e0", "#c0c000"]

def lyp(path, layers):
    out = ['<?xml version="1.0" encoding="utf-8"?>', '<layer-properties>']
    for i, (layer, datatype, visible) in enumerate(layers):
        colour = PALETTE[i % len(PALETTE)]
        out.append(' <properties>\n'
                   '  <frame-color>%s</frame-color>\n  <fill-color>%s</fill-color>\n'
                   '  <frame-brightness>0</frame-brightness>\n  <fill-brightness>0</fill-brightness>\n'
                   '  <dither-pattern>I0</dither-pattern>\n  <valid>true</valid>\n'
                   '  <visible>%s</visible>\n  <transparent>false</transparent>\n  <width>1</width>\n'
                   '  <marked>false</marked>\n  <animation>0</animation>\n'
                   '  <name>%d/%d</name>\n  <source>%d/%d@1</source>\n </properties>'
                   % (colour, colour, "true" if visible else "false", layer, datatype, layer, datatype))
    out.append('</layer-properties>')
    open(path, "w").write("\n".join(out) + "\n")

def densest(counts, x0, y0, span):
    # The span x span window of grid cells inside [x0, x0 + 2 span) x [y0, y0 + 2 span) holding the most.
    best = None
    for i in range(x0, x0 + span + 1):
        for j in range(y0, y0 + span + 1):
            n = sum(counts[a][b] for a in range(i, i + span) for b in range(j, j + span))
            if best is None or n > best[0]:
                best = (n, i, j)
    return best[1], best[2]

def new_view(path):
    view = pya.LayoutView()
    for key, value in (("background-color", "#000000"), ("grid-visible", "false"), ("text-visible", "false")):
        view.set_config(key, value)
    view.resize(WIDTH, HEIGHT)
    view.load_layout(path, True)
    return view, view.cellview(0).layout()

def show(view, cell, lyp_path):
    view.load_layer_props(lyp_path)
    view.select_cell(cell.cell_index(), 0)
    view.max_hier()

jobs = json.load(open(JOBS))
out = {}
for job in jobs:
    view, layout = new_view(job["path"])
    cell = layout.cell(job["cell"])
    box = cell.bbox()
    box_area = float(box.width()) * box.height()
    layers, hidden, counts = [], [], [[0] * GRID for _ in range(GRID)]
    for li in layout.layer_indexes():
        info = layout.get_info(li)
        merged = pya.Region(cell.begin_shapes_rec(li)).merged()
        if merged.is_empty():
            layers.append((info.layer, info.datatype, True))
            continue
        # Floorplan-sized: the layer covers half the cell's box, or one of its merged shapes a fifth of it.
        share = merged.area() / box_area
        largest = max(p.area() for p in merged.each()) / box_area
        visible = share < 0.5 and largest < 0.2
        layers.append((info.layer, info.datatype, visible))
        if not visible:
            hidden.append(["%d/%d" % (info.layer, info.datatype), round(share, 3), round(largest, 3)])
            continue
        it = cell.begin_shapes_rec(li)
        it.shape_flags = pya.Shapes.SBoxes | pya.Shapes.SPolygons | pya.Shapes.SPaths
        while not it.at_end():
            c = it.shape().bbox().transformed(it.trans()).center()
            a = min(max(int((c.x - box.left) * GRID / box.width()), 0), GRID - 1)
            b = min(max(int((c.y - box.bottom) * GRID / box.height()), 0), GRID - 1)
            counts[a][b] += 1
            it.next()
    lyp(job["lyp"], layers)
    show(view, cell, job["lyp"])
    # The same cell flattened by KLayout, in a view of its own.
    flat_view, flat_layout = new_view(job["path"])
    flat_cell = flat_layout.cell(job["cell"])
    flat_cell.flatten(-1, True)
    show(flat_view, flat_cell, job["lyp"])
    d = layout.dbu
    qi, qj = densest(counts, 0, 0, GRID // 2)
    si, sj = densest(counts, qi, qj, GRID // 4)
    cw, ch = box.width() * d / GRID, box.height() * d / GRID
    x, y = box.left * d, box.bottom * d
    boxes = {"fitted": [x, y, box.right * d, box.top * d],
             "quarter": [x + qi * cw, y + qj * ch, x + (qi + GRID // 2) * cw, y + (qj + GRID // 2) * ch],
             "sixteenth": [x + si * cw, y + sj * ch, x + (si + GRID // 4) * cw, y + (sj + GRID // 4) * ch]}
    shown = {}
    for name, b in boxes.items():
        for v, png in ((view, job["png"]), (flat_view, job["flat_png"])):
            v.zoom_box(pya.DBox(*b))
            v.get_pixels(WIDTH, HEIGHT).write_png(png % name)
        w = view.box()
        assert w == flat_view.box(), (w, flat_view.box())
        # The window KLayout shows, in the picture's terms: its box puts pixel centres, not pixel edges, at whole
        # steps from its corner (which it moves to a whole number of steps from the origin).
        step = w.width() / WIDTH
        shown[name] = [w.left - step / 2, w.bottom - step / 2, w.right - step / 2, w.top - step / 2]
    out[job["key"]] = {"dbu": d, "bbox": [box.left, box.bottom, box.right, box.top], "hidden": hidden,
                       "boxes": boxes, "shown": shown}
json.dump(out, open(OUTPUT, "w"))
"""


def png_pixels(path):
    """(width, height, bytes of RGB) of an 8-bit RGB or RGBA PNG without interlace."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, (path, header)
    n = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * n
    previous = bytearray(stride)
    rgb = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for x in range(n, stride):
                line[x] = (line[x] + line[x - n]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind == 3:
            for x in range(stride):
                line[x] = (line[x] + ((line[x - n] if x >= n else 0) + previous[x]) // 2) & 255
        elif kind == 4:
            for x in range(stride):
                a = line[x - n] if x >= n else 0
                b = previous[x]
                c = previous[x - n] if x >= n else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if n == 4:
            line = bytearray(line)
            del line[3::4]
        rgb += line
    return width, height, bytes(rgb)


def covered(path, background):
    """The covered-pixel mask of a picture: one byte per pixel, 1 where it is not the background."""
    width, height, rgb = png_pixels(path)
    assert (width, height) == (WIDTH, HEIGHT), path
    bg = bytes(background)
    return bytes(rgb[i:i + 3] != bg for i in range(0, len(rgb), 3))


def write_rgb_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                                                      0, 0, 0))
                                   + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def diff_picture(path, ours, theirs):
    colours = {(1, 1): b"\xff\xff\xff", (1, 0): b"\xff\x30\x30", (0, 1): b"\x30\xff\x30", (0, 0): b"\0\0\0"}
    write_rgb_png(path, WIDTH, HEIGHT, b"".join(colours[o, t] for o, t in zip(ours, theirs)))


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """{label: {"klayout": what the KLayout run reports, "iou": {box: IoU}, "covered": {box: share of pixels
    KLayout covers}, "bbox": our Cell.bbox in database units}}."""
    keep = os.environ.get("KEEP_PICTURES")
    work = pathlib.Path(keep) if keep else tmp_path_factory.mktemp("pictures")
    work.mkdir(parents=True, exist_ok=True)
    jobs = []
    for index, (label, relative, cell) in enumerate(CASES):
        path = magnified_file(work / "magnified.gds") if relative == MAGNIFIED else CORPUS / relative
        jobs.append({"key": label, "path": str(path), "cell": cell, "lyp": str(work / f"{index:02d}.lyp"),
                     "png": str(work / f"{index:02d}-%s-klayout.png"),
                     "flat_png": str(work / f"{index:02d}-%s-klayout-flat.png")})
    (work / "jobs.json").write_text(json.dumps(jobs))
    script = work / "render.py"
    output = work / "klayout.json"
    script.write_text(f"JOBS = {str(work / 'jobs.json')!r}\nOUTPUT = {str(output)!r}\n"
                      f"WIDTH, HEIGHT = {WIDTH}, {HEIGHT}\n" + KLAYOUT_SCRIPT)
    done = subprocess.run([KLAYOUT, "-b", "-r", str(script)], capture_output=True, text=True, timeout=1200)
    assert done.returncode == 0 and output.exists(), done.stderr[-3000:]
    theirs = json.loads(output.read_text())
    results = {}
    for index, job in enumerate(jobs):
        label, k = job["key"], theirs[job["key"]]
        library, dbu = read_gds_file(job["path"], lossless=True)
        technology = Technology()
        technology.dbu_uu = dbu
        technology.load_layer_properties(job["lyp"])
        design = Design(technology, library)
        low, high = library.get_cell(library.get_id_by_name(job["cell"])).bbox(library)
        entry = {"klayout": k, "bbox": [low.x, low.y, high.x, high.y], "iou": {}, "iou_flat": {}, "klayout_self": {}, "covered": {}}
        for name in BOXES:
            ours_png = work / f"{index:02d}-{name}-ours.png"
            write_png(design, str(ours_png), cell=job["cell"], box=tuple(k["shown"][name]), width=WIDTH,
                      height=HEIGHT, texts=False)  # KLayout's render shows no texts either
            ours = covered(ours_png, OUR_BACKGROUND)
            for side, png in (("iou", job["png"]), ("iou_flat", job["flat_png"])):
                kl = covered(png % name, (0, 0, 0))
                union = sum(o | t for o, t in zip(ours, kl))
                entry[side][name] = sum(o & t for o, t in zip(ours, kl)) / union if union else 1.0
                if keep or entry[side][name] < THRESHOLD:
                    diff_picture(work / f"{index:02d}-{name}-{side}-diff.png", ours, kl)
            entry["covered"][name] = sum(kl) / len(kl)
            hier, flat = covered(job["png"] % name, (0, 0, 0)), kl
            union = sum(a | b for a, b in zip(hier, flat))
            entry["klayout_self"][name] = sum(a & b for a, b in zip(hier, flat)) / union if union else 1.0
        results[label] = entry
    results["_work"] = str(work)
    return results


def table(results):
    """The IoUs as a table: ours against KLayout's render of the cell, ours against KLayout's render of the cell
    flattened by KLayout, and those two KLayout renders against each other."""
    def three(values):
        return " ".join(f"{values[b]:>6.4f}" for b in BOXES)
    lines = [f"{'cell':<24} | ours / KLayout       | ours / KLayout flat  | KLayout / KLayout flat | KLayout covers",
             f"{'':<24} | fit    1/4    1/16   | fit    1/4    1/16   | fit    1/4    1/16     |"]
    for label, _, _ in CASES:
        r = results[label]
        lines.append(f"{label:<24} | {three(r['iou'])} | {three(r['iou_flat'])} | {three(r['klayout_self'])}   | "
                     + " / ".join(f"{100 * r['covered'][b]:.0f}%" for b in BOXES))
    return "\n".join(lines)


# Pictures where ours is known to differ from KLayout's flattened render by more than the threshold, with the bound
# each must still meet and why. Rows of 0.26 um vias at 0.44 um a pixel: a via across a pixel boundary marks both
# pixels it touches in ours (whatever is narrower than a pixel marks the pixels it touches, so that nothing in view
# vanishes), one of them in KLayout's.
KNOWN = {("gf180 IO dvdd", "quarter"): 0.98}


def bound(pictures, label, box, side):
    """What a picture must reach: the threshold; against KLayout's render of the placed hierarchy, no more than
    KLayout's render reaches against its own render of the flattened cell, less a hundredth (it draws placed copies
    a pixel off where their offsets are not whole pixels, see docs/benchmarks.md); for a known difference, its bound."""
    if side == "iou":
        return min(THRESHOLD, pictures[label]["klayout_self"][box] - 0.01)
    return KNOWN.get((label, box), THRESHOLD)


def low_pictures(pictures, side):
    low = [(label, box) for label, _, _ in CASES for box in BOXES
           if pictures[label][side][box] < bound(pictures, label, box, side)]
    return (f"intersection over union below {THRESHOLD} for {low}; pictures and diffs (white: both, red: ours only, "
            f"green: KLayout's only) in {pictures['_work']}\n" + table(pictures)) if low else None


def test_pictures_cover_the_pixels_klayouts_render_covers(pictures):
    message = low_pictures(pictures, "iou")
    assert message is None, message


def test_pictures_cover_the_pixels_klayouts_render_of_the_flattened_cell_covers(pictures):
    # The same geometry with the placements resolved by KLayout's own flatten: what remains is how each side turns
    # shapes into pixels, not how it reuses the drawing of a placed cell.
    message = low_pictures(pictures, "iou_flat")
    assert message is None, message


def test_the_fitted_box_is_klayouts(pictures):
    # The fitted picture is drawn at KLayout's box of the cell; ours must be the same, or the two fitted views differ.
    assert {label: pictures[label]["bbox"] for label, _, _ in CASES} == \
        {label: pictures[label]["klayout"]["bbox"] for label, _, _ in CASES}


def test_floorplan_layers_are_hidden_and_the_pictures_are_not_empty(pictures):
    # The standard cells' wells and boundaries cover most of their box: hidden, they leave the drawing to compare.
    for label in ("sky130 dfxtp_1", "sky130 mux4_1", "sg13g2 dfrbp_1"):
        assert pictures[label]["klayout"]["hidden"], label
    # A blank or flooded picture agrees with anything: every one compared shows drawing and background.
    flat = {(label, box): pictures[label]["covered"][box] for label, _, _ in CASES for box in BOXES}
    assert all(0.02 < share < 0.98 for share in flat.values()), flat
