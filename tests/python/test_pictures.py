"""Pictures without a display: gds-view FILE --png OUT.png and _core.write_png
draw what the canvas shows of a view into a PNG file, with no X server."""
import os
import struct
import subprocess
import sys
import zlib

import pytest

import gdsii as g
import _core

BACKGROUND = (18, 18, 20)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, without filters beyond the five standard ones."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 8 and colour in (2, 6)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, up_left = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


@pytest.fixture
def square(tmp_path):
    """A 10 x 10 um square on layer 1 with a 2 x 2 um hole left of its centre (layer 2 over it)."""
    path = tmp_path / "square.gds"
    path.write_bytes(g.library("pic", [g.structure("top", g.boundary(1, [(0, 0), (10000, 0), (10000, 10000),
                                                                         (0, 10000), (0, 0)]))]))
    return path


def gds_view(*args, display=False):
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    return subprocess.run([sys.executable, "-m", "gds_view", *args], capture_output=True, text=True, env=env,
                          timeout=120)


def test_gds_view_writes_the_fitted_cell_without_a_display(square, tmp_path):
    out = tmp_path / "out.png"
    done = gds_view(str(square), "--png", str(out), "--size", "400x300")
    assert (done.returncode, done.stderr) == (0, "")
    width, height, rows = read_png(out)
    assert (width, height) == (400, 300)
    # Fitted as F fits it: 20 points of margin on the tighter side (the height), centred.
    assert rows[0][0] == BACKGROUND and rows[299][399] == BACKGROUND and rows[150][10] == BACKGROUND
    assert rows[150][200] != BACKGROUND and rows[25][200] != BACKGROUND and rows[274][200] != BACKGROUND
    assert rows[15][200] == BACKGROUND and rows[285][200] == BACKGROUND
    # No read-outs: the frame time and the pointer are not part of a picture.
    assert all(rows[y][x] == BACKGROUND for y in range(0, 15) for x in range(400))


def test_a_box_is_fitted_into_the_picture(square, tmp_path):
    out = tmp_path / "corner.png"
    # The square's lower-left quarter and as much again left of it: the square fills the right half.
    done = gds_view(str(square), "--png", str(out), "--size", "200x100", "--box=-5,0,5,5")  # "=" for a negative first value
    assert (done.returncode, done.stderr) == (0, "")
    _, _, rows = read_png(out)
    assert rows[50][20] == BACKGROUND and rows[50][80] == BACKGROUND
    assert rows[50][120] != BACKGROUND and rows[50][190] != BACKGROUND and rows[5][150] != BACKGROUND


def test_the_same_from_python(square, tmp_path):
    library, dbu = _core.read_gds_file(str(square))
    technology = _core.Technology()
    technology.dbu_uu = dbu
    technology.add_layer_def(_core.LayerId(1), "m1",
                             _core.LayerStyle(200, 40, 40, True, _core.FillStyle.Solid, "m1"))
    out = tmp_path / "api.png"
    _core.write_png(_core.Design(technology, library), str(out), width=120, height=120, box=(0, 0, 10, 10))
    _, _, rows = read_png(out)
    red = rows[60][60]
    assert red[0] > 2 * red[1] and red[0] > 2 * red[2]  # the layer's own colour, filled
    with pytest.raises(ValueError, match="no cell named 'nope'"):
        _core.write_png(_core.Design(technology, library), str(out), cell="nope")
    with pytest.raises(OSError, match="^cannot write PNG"):
        _core.write_png(_core.Design(technology, library), str(tmp_path / "missing" / "x.png"))
    with pytest.raises(TypeError, match="four numbers"):
        _core.write_png(_core.Design(technology, library), str(out), box=(0, 0, 10))


@pytest.mark.parametrize("args, message", [
    (["--size", "0x10"], "expected WxH"),
    (["--size", "big"], "expected WxH"),
    (["--box", "1,2,3"], "expected X1,Y1,X2,Y2"),
])
def test_bad_picture_arguments_are_one_line(square, tmp_path, args, message):
    done = gds_view(str(square), "--png", str(tmp_path / "x.png"), *args)
    assert done.returncode == 2 and message in done.stderr


def test_an_unwritable_picture_is_one_line(square, tmp_path):
    out = tmp_path / "missing" / "x.png"
    done = gds_view(str(square), "--png", str(out))
    assert done.returncode == 1
    assert done.stderr.startswith(f"gds-view: {out}: cannot write PNG") and done.stderr.count("\n") == 1
