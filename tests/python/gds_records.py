"""A literal GDSII record parser that puts a file into a form two files can be
compared in: the library's records before the first structure, and per
structure (by name, duplicates kept) its own records and the multiset of its
elements, each element the tuple of its records (kind, data bytes) in file
order. ASCII data is taken without the zero bytes that pad it, so a name
padded to an even length compares equal to the same name unpadded. Nothing
else is interpreted: two files compare equal when they hold the same records,
up to the order of the structures and of the elements within a structure.

`first_difference(a, b)` names the first place two files differ (which
structure, which element, which record) in words fit for an assertion
message."""
import collections
import struct

from gdsii import decode_real8

KIND_NAMES = [
    "HEADER", "BGNLIB", "LIBNAME", "UNITS", "ENDLIB", "BGNSTR", "STRNAME", "ENDSTR",
    "BOUNDARY", "PATH", "SREF", "AREF", "TEXT", "LAYER", "DATATYPE", "WIDTH",
    "XY", "ENDEL", "SNAME", "COLROW", "TEXTNODE", "NODE", "TEXTTYPE", "PRESENTATION",
    "SPACING", "STRING", "STRANS", "MAG", "ANGLE", "UINTEGER", "USTRING", "REFLIBS",
    "FONTS", "PATHTYPE", "GENERATIONS", "ATTRTABLE", "STYPTABLE", "STRTYPE", "ELFLAGS", "ELKEY",
    "LINKTYPE", "LINKKEYS", "NODETYPE", "PROPATTR", "PROPVALUE", "BOX", "BOXTYPE", "PLEX",
    "BGNEXTN", "ENDEXTN", "TAPENUM", "TAPECODE", "STRCLASS", "RESERVED", "FORMAT", "MASK",
    "ENDMASKS", "LIBDIRSIZE", "SRFNAME", "LIBSECUR",
]
KIND = {name: code for code, name in enumerate(KIND_NAMES)}
ELEMENT_KINDS = {KIND[k] for k in ("BOUNDARY", "PATH", "SREF", "AREF", "TEXT", "NODE", "BOX", "TEXTNODE")}
NO_DATA, BITS, INT2, INT4, REAL4, REAL8, ASCII = range(7)
# The data type each kind is written with, for showing data; the comparison
# itself looks at bytes only.
KIND_DTYPE = {KIND[k]: t for t, kinds in {
    BITS: ("STRANS", "PRESENTATION", "ELFLAGS", "STRCLASS"),
    INT2: ("HEADER", "BGNLIB", "BGNSTR", "LAYER", "DATATYPE", "COLROW", "TEXTTYPE", "PATHTYPE", "GENERATIONS",
           "NODETYPE", "PROPATTR", "BOXTYPE", "TAPENUM", "TAPECODE", "FORMAT", "LIBDIRSIZE", "LIBSECUR", "STRTYPE"),
    INT4: ("WIDTH", "XY", "PLEX", "BGNEXTN", "ENDEXTN", "SPACING", "ELKEY"),
    REAL8: ("UNITS", "MAG", "ANGLE"),
    ASCII: ("LIBNAME", "STRNAME", "SNAME", "STRING", "REFLIBS", "FONTS", "ATTRTABLE", "PROPVALUE", "SRFNAME",
            "MASK", "STYPTABLE", "LINKTYPE"),
}.items() for k in kinds}


def kind_name(kind):
    return KIND_NAMES[kind] if kind < len(KIND_NAMES) else f"0x{kind:02X}"


class Structure:
    """One structure: `records` are its records outside elements (BGNSTR with
    its dates, STRNAME, STRCLASS, ENDSTR...), `elements` the multiset of its
    elements, `order` the elements in file order (for messages only)."""
    __slots__ = ("name", "records", "elements", "order")

    def __init__(self, name, records, order):
        self.name, self.records, self.order = name, tuple(records), order
        self.elements = collections.Counter(order)

    def key(self):
        return self.records, frozenset(self.elements.items())

    def __eq__(self, other):
        return self.records == other.records and self.elements == other.elements

    def __hash__(self):
        return hash(self.key())


class Library:
    """`records` are the library's records before the first structure
    (HEADER, BGNLIB, LIBNAME, the optional library records, UNITS) followed by
    those after the last one (ENDLIB); `structures` maps each name to its
    structures in file order; `tail` is the number of bytes after ENDLIB."""
    __slots__ = ("records", "structures", "tail")

    def __init__(self, records, structures, tail):
        self.records, self.structures, self.tail = tuple(records), structures, tail

    def __eq__(self, other):
        return self.records == other.records and _structures_equal(self.structures, other.structures)


def _structures_equal(a, b):
    if a.keys() != b.keys():
        return False
    return all(collections.Counter(a[name]) == collections.Counter(b[name]) for name in a)


def raw_records(data):
    """(kind, data type, data) of each record up to ENDLIB, and the offset
    just past ENDLIB. Raises ValueError on a file that is not a sequence of
    whole records ending in ENDLIB. A record of odd length is taken as it is:
    the comparison does not judge the file."""
    out, pos, n = [], 0, len(data)
    while True:
        if pos + 4 > n:
            raise ValueError(f"no ENDLIB: the records end at byte {pos} of {n}")
        length, kind, dtype = struct.unpack_from(">HBB", data, pos)
        if length < 4 or pos + length > n:
            raise ValueError(f"record {kind_name(kind)} at byte {pos} has length {length} (file of {n} bytes)")
        payload = bytes(data[pos + 4:pos + length])
        if dtype == ASCII:
            payload = payload.rstrip(b"\0")
        out.append((kind, dtype, payload))
        pos += length
        if kind == KIND["ENDLIB"]:
            return out, pos


def parse(data):
    """The comparable form of the GDSII file held in `data` (bytes)."""
    recs, end = raw_records(data)
    lib_records, structures = [], collections.defaultdict(list)
    name, own, order, element = None, None, None, None
    for kind, _, payload in recs:
        rec = (kind, payload)
        if element is not None:
            element.append(rec)
            if kind == KIND["ENDEL"]:
                order.append(tuple(element))
                element = None
        elif own is None:
            if kind == KIND["BGNSTR"]:
                own, order, name = [rec], [], None
            else:
                lib_records.append(rec)
        elif kind in ELEMENT_KINDS:
            element = [rec]
        else:
            own.append(rec)
            if kind == KIND["STRNAME"] and name is None:
                name = payload
            elif kind == KIND["ENDSTR"]:
                structures[name].append(Structure(name, own, order))
                own = None
    if element is not None or own is not None:
        raise ValueError("ENDLIB inside a structure or an element")
    return Library(lib_records, dict(structures), len(data) - end)


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())


# ---------------------------------------------------------------------------
# Describing differences.

def show_data(kind, payload, limit=8):
    """A short readable form of one record's data."""
    dtype = KIND_DTYPE.get(kind)
    if not payload:
        return "(no data)"
    if dtype == ASCII:
        text = payload.decode("utf-8", "backslashreplace")
        return repr(text if len(text) <= 60 else text[:57] + "...")
    if dtype in (INT2, INT4) and len(payload) % (dtype * 2 - 2) == 0:
        size = 2 if dtype == INT2 else 4
        values = struct.unpack(f">{len(payload) // size}{'h' if size == 2 else 'i'}", payload)
        shown = ", ".join(map(str, values[:limit])) + (f", ... ({len(values)} values)" if len(values) > limit else "")
        return f"[{shown}]"
    if dtype == REAL8 and len(payload) % 8 == 0:
        return "[" + ", ".join(f"{decode_real8(payload[i:i + 8])!r} ({payload[i:i + 8].hex()})"
                               for i in range(0, len(payload), 8)) + "]"
    return payload.hex() if len(payload) <= 32 else payload[:32].hex() + f"... ({len(payload)} bytes)"


def show_record(rec):
    return f"{kind_name(rec[0])} {show_data(*rec)}"


def show_element(element):
    """The element's kind and the records that tell it apart at a glance."""
    head = [kind_name(element[0][0])]
    for kind, payload in element[1:]:
        name = kind_name(kind)
        if name in ("LAYER", "DATATYPE", "SNAME", "TEXTTYPE", "BOXTYPE", "NODETYPE", "STRING"):
            head.append(f"{name} {show_data(kind, payload)}")
        elif name == "XY":
            head.append(f"XY {show_data(kind, payload, 4)}")
    return " ".join(head)


def _first_record_difference(a, b):
    """Index and text of the first difference between two record sequences."""
    for i, (ra, rb) in enumerate(zip(a, b)):
        if ra != rb:
            if ra[0] != rb[0]:
                if sorted(a) == sorted(b):
                    return i, (f"the same records in another order: {' '.join(kind_name(k) for k, _ in a)} / "
                               f"{' '.join(kind_name(k) for k, _ in b)}")
                if ra not in b[i:]:
                    return i, f"record {i + 1} {show_record(ra)} is missing from the second"
                if rb not in a[i:]:
                    return i, f"record {i + 1} {show_record(rb)} is only in the second"
                return i, f"record {i + 1}: {show_record(ra)} / {show_record(rb)}"
            return i, f"record {i + 1} {kind_name(ra[0])}{_value_difference(ra[0], ra[1], rb[1])}"
    if len(a) > len(b):
        return len(b), f"record {len(b) + 1} {show_record(a[len(b)])} is missing from the second"
    if len(b) > len(a):
        return len(a), f"record {len(a) + 1} {show_record(b[len(a)])} is only in the second"
    return None


def _value_difference(kind, x, y):
    """': first / second' for one record kind's two data, with the first
    differing value picked out of two lists of integers of one length."""
    dtype = KIND_DTYPE.get(kind)
    if dtype in (INT2, INT4) and len(x) == len(y) and len(x) % (2 if dtype == INT2 else 4) == 0:
        code = ">%d%s" % (len(x) // (2 if dtype == INT2 else 4), "h" if dtype == INT2 else "i")
        vx, vy = struct.unpack(code, x), struct.unpack(code, y)
        j = next(j for j, (p, q) in enumerate(zip(vx, vy)) if p != q)
        if len(vx) > 1:
            return f", value {j + 1} of {len(vx)}: {vx[j]} / {vy[j]}"
    return f": {show_data(kind, x)} / {show_data(kind, y)}"


def _likeness(x, y):
    """How alike two elements are: same kind first, then records equal in place."""
    if x[0] != y[0]:
        return -1
    return sum(rx == ry for rx, ry in zip(x, y)) - abs(len(x) - len(y)) / 1000


def _structure_difference(label, a, b):
    found = _first_record_difference(a.records, b.records)
    if found:
        return f"{label}: {found[1]}"
    if a.elements == b.elements:
        return None
    only_a = a.elements - b.elements
    only_b = b.elements - a.elements
    index, index_b = {}, {}
    for i, e in enumerate(a.order):
        index.setdefault(e, i)
    for i, e in enumerate(b.order):
        index_b.setdefault(e, i)
    count_a, count_b = sum(a.elements.values()), sum(b.elements.values())
    counts = f" ({count_a} elements / {count_b})" if count_a != count_b else ""
    if not only_a:
        e = min(only_b, key=index_b.__getitem__)
        extra = f" ({only_b[e]} more than the first)" if only_b[e] > 1 else ""
        return f"{label}{counts}: element {show_element(e)} is only in the second{extra}"
    e = min(only_a, key=index.__getitem__)
    where = f"{label}{counts}, element {index[e] + 1} ({show_element(e)})"
    partner = max(only_b, key=lambda x: _likeness(e, x), default=None)
    if partner is None or _likeness(e, partner) < 0:
        missing = f" ({only_a[e]} copies)" if only_a[e] > 1 else ""
        return f"{where}{missing} is missing from the second"
    return f"{where}: {_first_record_difference(e, partner)[1]}"


def first_difference(a, b):
    """None when the two libraries (from `parse`) hold the same records; else
    a line naming the first difference, values given as first / second."""
    found = _first_record_difference(a.records, b.records)
    if found:
        return f"library records: {found[1]}"
    for name in a.structures:
        if name not in b.structures:
            return f"structure {show_data(KIND['STRNAME'], name)} is missing from the second"
    for name in b.structures:
        if name not in a.structures:
            return f"structure {show_data(KIND['STRNAME'], name)} is only in the second"
    for name, copies_a in a.structures.items():
        copies_b = b.structures[name]
        label = f"structure {show_data(KIND['STRNAME'], name)}"
        if len(copies_a) != len(copies_b):
            return f"{label}: {len(copies_a)} structures of that name / {len(copies_b)}"
        # Copies of one name may come in any order: pair the equal ones first.
        rest_b = list(copies_b)
        rest_a = []
        for s in copies_a:
            if s in rest_b:
                rest_b.remove(s)
            else:
                rest_a.append(s)
        for k, (sa, sb) in enumerate(zip(rest_a, rest_b)):
            which = f" (copy {copies_a.index(sa) + 1} of {len(copies_a)})" if len(copies_a) > 1 else ""
            text = _structure_difference(label + which, sa, sb)
            if text:
                return text
    return None


def compare_files(path_a, path_b):
    """first_difference of two files; a file that does not parse is a difference too."""
    libs = []
    for p in (path_a, path_b):
        try:
            libs.append(read(p))
        except ValueError as e:
            return f"{p} is not a sequence of GDSII records: {e}"
    return first_difference(*libs)
