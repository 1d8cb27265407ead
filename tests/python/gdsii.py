"""A tiny, independent GDSII record reader and writer for the tests: enough to
check the exact records the module writes and to craft files for it to read."""
import math
import struct
from fractions import Fraction

HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB = 0x00, 0x01, 0x02, 0x03, 0x04
BGNSTR, STRNAME, ENDSTR = 0x05, 0x06, 0x07
BOUNDARY, PATH, SREF, AREF, TEXT = 0x08, 0x09, 0x0A, 0x0B, 0x0C
LAYER, DATATYPE, WIDTH, XY, ENDEL, SNAME, COLROW = 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13
NODE, TEXTTYPE, STRING, STRANS, MAG, ANGLE = 0x15, 0x16, 0x19, 0x1A, 0x1B, 0x1C
PATHTYPE, GENERATIONS, NODETYPE, BOX, BOXTYPE = 0x21, 0x22, 0x2A, 0x2D, 0x2E
PRESENTATION, ELFLAGS, PLEX, PROPATTR, PROPVALUE, BGNEXTN, ENDEXTN = 0x17, 0x26, 0x2F, 0x2B, 0x2C, 0x30, 0x31

NAMES = {v: k for k, v in dict(globals()).items() if k.isupper() and isinstance(v, int)}

NO_DATA, BITS, INT2, INT4, REAL8, ASCII = 0, 1, 2, 3, 5, 6


def real8(value):
    """Eight-byte excess-64 base-16 real, rounded to nearest, halves away from
    zero. The arithmetic is exact (a double's 53 bits fit the 56-bit fraction,
    but value * 2**56 + 0.5 in floating point would round a second time)."""
    if value == 0:
        return bytes(8)
    sign = 0x80 if value < 0 else 0
    value = Fraction(abs(value))
    exponent = 0
    while value >= 1:
        value /= 16
        exponent += 1
    while value < Fraction(1, 16):
        value *= 16
        exponent -= 1
    mantissa = math.floor(value * 2**56 + Fraction(1, 2))
    if mantissa >= 2**56:
        mantissa //= 16
        exponent += 1
    return bytes([sign | (exponent + 64)]) + mantissa.to_bytes(7, "big")


def decode_real8(data):
    exponent = (data[0] & 0x7F) - 64
    mantissa = int.from_bytes(data[1:8], "big")
    value = mantissa / 2**56 * 16.0**exponent
    return -value if data[0] & 0x80 else value


def record(kind, dtype=None, payload=b""):
    """One record; payload is bytes, a str, or a list of numbers for INT2/INT4/REAL8."""
    if dtype is None:
        dtype = NO_DATA
    if isinstance(payload, str):
        payload = payload.encode()
        if len(payload) % 2:
            payload += b"\0"
    elif isinstance(payload, (list, tuple)):
        if dtype == INT2:
            payload = struct.pack(f">{len(payload)}h", *payload)
        elif dtype == INT4:
            payload = struct.pack(f">{len(payload)}i", *payload)
        elif dtype == REAL8:
            payload = b"".join(real8(v) for v in payload)
        elif dtype == BITS:
            payload = bytes(payload)
    return struct.pack(">HBB", 4 + len(payload), kind, dtype) + payload


DATE = [2026, 1, 2, 3, 4, 5] * 2


def library_start(name, units=(0.001, 1e-9), header=3):
    """The records before the first structure; ENDLIB ends the library after the last."""
    return (record(HEADER, INT2, [header]) + record(BGNLIB, INT2, DATE) + record(LIBNAME, ASCII, name)
            + record(UNITS, REAL8, list(units)))


def library(name, structures, units=(0.001, 1e-9), header=3):
    out = library_start(name, units, header)
    for s in structures:
        out += s
    return out + record(ENDLIB)


def structure(name, *elements):
    return record(BGNSTR, INT2, DATE) + record(STRNAME, ASCII, name) + b"".join(elements) + record(ENDSTR)


def boundary(layer, points, datatype=0):
    flat = [c for p in points for c in p]
    return (record(BOUNDARY) + record(LAYER, INT2, [layer]) + record(DATATYPE, INT2, [datatype])
            + record(XY, INT4, flat) + record(ENDEL))


def path(layer, points, width=None, pathtype=None):
    out = record(PATH) + record(LAYER, INT2, [layer]) + record(DATATYPE, INT2, [0])
    if pathtype is not None:
        out += record(PATHTYPE, INT2, [pathtype])
    if width is not None:
        out += record(WIDTH, INT4, [width])
    return out + record(XY, INT4, [c for p in points for c in p]) + record(ENDEL)


def text(layer, string, x, y, texttype=0, presentation=None, angle=None, mag=None, reflected=False, properties=()):
    out = record(TEXT) + record(LAYER, INT2, [layer]) + record(TEXTTYPE, INT2, [texttype])
    if presentation is not None:
        out += record(PRESENTATION, BITS, [presentation >> 8, presentation & 0xFF])
    if reflected or angle is not None or mag is not None:
        out += record(STRANS, BITS, [0x80 if reflected else 0, 0])
        if mag is not None:
            out += record(MAG, REAL8, [mag])
        if angle is not None:
            out += record(ANGLE, REAL8, [angle])
    out += record(XY, INT4, [x, y]) + record(STRING, ASCII, string)
    for attribute, value in properties:
        out += record(PROPATTR, INT2, [attribute]) + record(PROPVALUE, ASCII, value)
    return out + record(ENDEL)


def sref(name, x, y, reflected=False, angle=None, mag=None):
    out = record(SREF) + record(SNAME, ASCII, name)
    if reflected or angle is not None or mag is not None:
        out += record(STRANS, BITS, [0x80 if reflected else 0, 0])
        if mag is not None:
            out += record(MAG, REAL8, [mag])
        if angle is not None:
            out += record(ANGLE, REAL8, [angle])
    return out + record(XY, INT4, [x, y]) + record(ENDEL)


def aref(name, columns, rows, points, reflected=False, angle=None, mag=None, strans=None):
    """An AREF with its records in the usual order; STRANS is written when the
    copies are reflected, turned or magnified, or when `strans` (its two bytes)
    is given."""
    out = record(AREF) + record(SNAME, ASCII, name)
    if strans is not None or reflected or angle is not None or mag is not None:
        out += record(STRANS, BITS, strans if strans is not None else [0x80 if reflected else 0, 0])
        if mag is not None:
            out += record(MAG, REAL8, [mag])
        if angle is not None:
            out += record(ANGLE, REAL8, [angle])
    out += record(COLROW, INT2, [columns, rows])
    return out + record(XY, INT4, [c for p in points for c in p]) + record(ENDEL)


def elements(data, kinds=("AREF",)):
    """{structure name: [(byte offset, the element's bytes from its first record to ENDEL)]} for the
    elements of the given kinds, in file order."""
    out, current, start, pos = {}, None, None, 0
    while pos < len(data):
        length, kind, _ = struct.unpack_from(">HBB", data, pos)
        name = NAMES.get(kind)
        if name == "STRNAME":
            current = out.setdefault(data[pos + 4:pos + length].rstrip(b"\0").decode(), [])
        elif name in kinds:
            start = pos
        elif name == "ENDEL" and start is not None:
            current.append((start, data[start:pos + length]))
            start = None
        pos += length
        if name == "ENDLIB":
            break
    return out


def records(data):
    """The records of a file as (name, data type, payload bytes), up to ENDLIB."""
    out, pos = [], 0
    while pos < len(data):
        length, kind, dtype = struct.unpack_from(">HBB", data, pos)
        out.append((NAMES.get(kind, hex(kind)), dtype, data[pos + 4:pos + length]))
        pos += length
        if kind == ENDLIB:
            break
    return out


def ints(payload, size):
    fmt = {2: "h", 4: "i"}[size]
    return list(struct.unpack(f">{len(payload) // size}{fmt}", payload))
