"""Real GDSII files read with lossless=True and written back: the written file
holds the records of the original (the same structures with the same dates,
and in each the same elements with every record, in any order), writing is
deterministic, and KLayout's LayoutDiff finds no difference between the
original and the file we wrote.

The files: every GDSII file of the shared corpus, found by content or by
name, and those of the packages that tests/requirements-corpus.txt and
scripts/setup install (photonics PDK cell libraries and the gdspy
documentation's examples), found where those packages put them.

A file that KLayout does not load may be refused by our reader too, with its
load message; if ours reads it, it must write it back record by record."""
import gzip
import hashlib
import importlib.metadata
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import gds_records as gr
import gdsii as g
import klayout_diff
from _core import Design, Technology, read_gds_file, write_gds_file

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
GDS_SUFFIXES = (".gds", ".gds2", ".gdsii", ".gds.gz", ".gds2.gz", ".gdsii.gz")
HEADER_RECORD = b"\x00\x06\x00\x02"  # HEADER: six bytes, two-byte integers
# Python packages and Debian packages whose GDSII files join the corpus.
PYTHON_SOURCES = ("cspdk", "siepic-ebeam-pdk")
DEBIAN_SOURCES = ("gdspy-doc",)
LOAD_ERROR = "Failed to load GDS file: "


def is_gds(path):
    """A GDSII file by name, or by its first record (whatever its name)."""
    if path.name.lower().endswith(GDS_SUFFIXES):
        return True
    try:
        with open(path, "rb") as f:
            return f.read(4) == HEADER_RECORD
    except OSError:
        return False


def python_package_files(name):
    try:
        dist = importlib.metadata.distribution(name)
    except importlib.metadata.PackageNotFoundError:
        return []
    return [(f"{name}/{f}", pathlib.Path(dist.locate_file(f))) for f in dist.files or []
            if str(f).lower().endswith(GDS_SUFFIXES)]


def debian_package_files(name):
    if shutil.which("dpkg") is None:
        return []
    done = subprocess.run(["dpkg", "-L", name], capture_output=True, text=True)
    if done.returncode != 0:
        return []
    return [(f"{name}/{os.path.basename(p)}", pathlib.Path(p)) for p in done.stdout.splitlines()
            if p.lower().endswith(GDS_SUFFIXES) and os.path.isfile(p)]


def discover(unpack_dir):
    """[(label, path)] of every GDSII file found, each content once; gzipped
    ones are unpacked into `unpack_dir`."""
    found = []
    if CORPUS.is_dir():
        found += [(f"corpus/{p.relative_to(CORPUS).as_posix()}", p) for p in sorted(CORPUS.rglob("*"))
                  if p.is_file() and is_gds(p)]
    for name in PYTHON_SOURCES:
        found += python_package_files(name)
    for name in DEBIAN_SOURCES:
        found += debian_package_files(name)
    out, seen = [], set()
    for label, path in found:
        data = path.read_bytes()
        if path.name.lower().endswith(".gz"):
            data = gzip.decompress(data)
            label = label[:-3]
            path = unpack_dir / f"{len(out)}-{path.name[:-3]}"
            path.write_bytes(data)
        digest = hashlib.sha256(data).digest()
        if digest not in seen:
            seen.add(digest)
            out.append((label, path))
    return out


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    found = discover(tmp_path_factory.mktemp("unpacked"))
    if not found:
        pytest.skip(f"no GDSII files: no corpus at {CORPUS} and none of {PYTHON_SOURCES + DEBIAN_SOURCES}")
    return found


@pytest.fixture(scope="module")
def lossless(tmp_path_factory):
    """Skips the module's corpus tests while read_gds_file has no lossless option."""
    probe = tmp_path_factory.mktemp("probe") / "probe.gds"
    probe.write_bytes(g.library("probe", [g.structure("top")]))
    try:
        read_gds_file(str(probe), lossless=True)
    except TypeError as e:
        pytest.skip(f"read_gds_file does not take lossless=True yet ({e})")


class RoundTrip:
    """What happened to one file: `refused` is the load error of our lossless
    read, or else `first` (the file we wrote), `again` (the same library
    written a second time), `second` (`first` read and written again);
    `failure` is text for anything else that went wrong."""
    refused = first = again = second = failure = None


def write(library, dbu, path):
    tech = Technology()
    tech.dbu_uu = dbu
    write_gds_file(Design(tech, library), str(path))


def round_trip(source, out_dir, n):
    result = RoundTrip()
    try:
        library, dbu = read_gds_file(str(source), lossless=True)
    except OSError as e:
        result.refused = str(e)
        return result
    try:
        result.first, result.again, result.second = (out_dir / f"{n}-{k}.gds" for k in "abc")
        write(library, dbu, result.first)
        write(library, dbu, result.again)
        again, dbu_again = read_gds_file(str(result.first), lossless=True)
        if dbu_again != dbu:
            result.failure = f"the written file reads back with dbu_uu {dbu_again}, the original with {dbu}"
        write(again, dbu_again, result.second)
    except Exception as e:  # any failure of one file is listed with the others
        result.failure = f"{type(e).__name__}: {e}"
    return result


@pytest.fixture(scope="module")
def round_trips(files, lossless, tmp_path_factory):
    out_dir = tmp_path_factory.mktemp("lossless")
    return {label: round_trip(path, out_dir, n) for n, (label, path) in enumerate(files)}


@pytest.fixture(scope="module")
def klayout(files, round_trips, tmp_path_factory):
    """KLayout's verdict on each file, from one KLayout process: whether it
    loads the original, and LayoutDiff between the original and ours."""
    if klayout_diff.KLAYOUT is None:
        pytest.skip("KLayout is installed by scripts/setup")
    pairs = [(label, path, round_trips[label].first if round_trips[label].first
              and round_trips[label].failure is None else None) for label, path in files]
    return klayout_diff.compare_pairs(pairs, tmp_path_factory.mktemp("klayout"))


def report(failures, what):
    lines = [f"{len(failures)} files {what}:"] + [f"  {label}: {text}" for label, text in failures]
    return "\n".join(lines)


def test_lossless_write_gives_the_records_of_the_file(files, round_trips, klayout):
    failures, compared = [], 0
    for label, path in files:
        result = round_trips[label]
        klayout_error = klayout[label]["a_error"]
        if result.refused is not None:
            if klayout_error is None:
                failures.append((label, f"refused, though KLayout reads it: {result.refused}"))
            elif not result.refused.startswith(LOAD_ERROR):
                failures.append((label, f"refused without the load message: {result.refused}"))
            continue
        if result.failure:
            failures.append((label, result.failure))
            continue
        try:
            original = gr.read(path)
        except ValueError as e:
            failures.append((label, f"read, though it is not a sequence of GDSII records ({e})"))
            continue
        difference = gr.first_difference(original, gr.read(result.first))
        if difference:
            failures.append((label, difference))
        compared += 1
    assert not failures, report(failures, "not written back record by record (original / written)")
    assert compared >= len(files) // 2, f"only {compared} of {len(files)} files compared"


def test_lossless_writes_are_deterministic(files, round_trips):
    """The same library written twice gives the same bytes, and so does the
    written file read and written again."""
    failures = []
    for label, _ in files:
        result = round_trips[label]
        if result.refused is not None or result.failure:
            continue  # listed by the test above
        first = result.first.read_bytes()
        for other, what in ((result.again, "the same library written again"),
                            (result.second, "the written file read and written again")):
            data = other.read_bytes()
            if data != first:
                at = next((i for i, (x, y) in enumerate(zip(first, data)) if x != y), min(len(first), len(data)))
                detail = gr.first_difference(gr.parse(first), gr.parse(data)) or "records equal, order differs"
                failures.append((label, f"{what} differs from byte {at} ({len(first)} / {len(data)} bytes): "
                                        f"{detail}"))
    assert not failures, report(failures, "written differently on a second write")


def test_klayout_finds_no_difference_to_the_original(files, round_trips, klayout):
    failures, compared = [], 0
    for label, _ in files:
        verdict = klayout[label]
        if verdict["a_error"] is not None or round_trips[label].first is None or round_trips[label].failure:
            continue  # KLayout does not load the original, or our round trip failed: judged above
        if verdict["b_error"] is not None:
            failures.append((label, f"KLayout loads the original but not our file: {verdict['b_error']}"))
        elif not verdict["same"]:
            failures.append((label, "; ".join(verdict["differences"])))
        compared += 1
    assert not failures, report(failures, "differing in KLayout's LayoutDiff (original / ours)")
    assert compared >= len(files) // 2, f"only {compared} of {len(files)} files compared"


# ---------------------------------------------------------------------------
# The comparison itself, on small files made here: it must see every record
# and nothing but records.

def element_set():
    """The elements of one structure, every kind, with flags, properties and odd-length names."""
    props = g.record(0x2B, g.INT2, [1]) + g.record(0x2C, g.ASCII, "odd")
    text = (g.record(g.TEXT) + g.record(g.LAYER, g.INT2, [7]) + g.record(g.TEXTTYPE, g.INT2, [2])
            + g.record(0x17, g.BITS, [0, 5]) + g.record(g.STRANS, g.BITS, [0x80, 0])
            + g.record(g.MAG, g.REAL8, [2.5]) + g.record(g.XY, g.INT4, [5, 6]) + g.record(g.STRING, g.ASCII, "pin")
            + g.record(g.ENDEL))
    box = (g.record(g.BOX) + g.record(g.LAYER, g.INT2, [3]) + g.record(g.BOXTYPE, g.INT2, [4])
           + g.record(g.XY, g.INT4, [0, 0, 10, 0, 10, 10, 0, 10, 0, 0]) + g.record(g.ENDEL))
    flagged = (g.record(g.BOUNDARY) + g.record(0x26, g.BITS, [0, 1]) + g.record(0x2F, g.INT4, [9])
               + g.record(g.LAYER, g.INT2, [300]) + g.record(g.DATATYPE, g.INT2, [600])
               + g.record(g.XY, g.INT4, [0, 0, 4, 0, 4, 4, 0, 0]) + props + g.record(g.ENDEL))
    return [
        g.boundary(1, [(0, 0), (10, 0), (10, 10), (0, 0)]),
        flagged,
        g.path(2, [(0, 0), (100, 0)], 10, 0),
        g.sref("abc", 5, 5, angle=90.0),
        g.aref("abc", 2, 3, [(0, 0), (20, 1), (1, 30)], mag=0.5),
        text,
        box,
        g.boundary(1, [(0, 0), (10, 0), (10, 10), (0, 0)]),  # the same element twice
    ]


def make(elements=None, structures=None, library=None):
    """A library of two structures; each argument, when given, replaces the default."""
    elements = element_set() if elements is None else elements
    if structures is None:
        structures = [g.structure("abc", g.boundary(5, [(0, 0), (1, 0), (1, 1), (0, 0)])),
                      g.structure("top", *elements)]
    return (library or g.library_start("lib")) + b"".join(structures) + g.record(g.ENDLIB)


def replace_once(data, old, new):
    assert data.count(old) >= 1, (old, data)
    return data.replace(old, new, 1)


ELEMENTS = element_set()
UNITS = g.record(g.UNITS, g.REAL8, [0.001, 1e-9])
SAME = [
    ("itself", make()),
    ("zero padding after ENDLIB", make() + bytes(2048 - len(make()) % 2048)),
    ("elements in another order", make(elements=ELEMENTS[::-1])),
    ("structures in another order", make(structures=[g.structure("top", *ELEMENTS),
                                                     g.structure("abc", g.boundary(5, [(0, 0), (1, 0), (1, 1),
                                                                                        (0, 0)]))])),
    # "abc" as three bytes in a record of odd length, where it is padded to four elsewhere
    ("a name without its padding", replace_once(make(), g.record(g.SNAME, g.ASCII, "abc"),
                                                b"\x00\x07\x12\x06abc")),
]
DIFFERENT = [
    ("a structure's date", lambda d: replace_once(d, g.record(g.BGNSTR, g.INT2, g.DATE) + g.record(g.STRNAME, g.ASCII,
                                                                                                  "top"),
                                                  g.record(g.BGNSTR, g.INT2, [2025] + g.DATE[1:])
                                                  + g.record(g.STRNAME, g.ASCII, "top")),
     ["structure 'top'", "BGNSTR, value 1 of 12: 2026 / 2025"]),
    ("the library's access date", lambda d: replace_once(d, g.record(g.BGNLIB, g.INT2, g.DATE),
                                                        g.record(g.BGNLIB, g.INT2, g.DATE[:11] + [6])),
     ["library records", "BGNLIB, value 12 of 12: 5 / 6"]),
    ("the last bit of UNITS", lambda d: replace_once(d, g.real8(1e-9), g.real8(1e-9)[:7] + b"\x55"),
     ["library records", "UNITS", "3944b82fa09b5a55"]),
    ("an element's point", lambda d: replace_once(d, g.record(g.XY, g.INT4, [0, 0, 20, 1, 1, 30]),
                                                  g.record(g.XY, g.INT4, [0, 0, 20, 2, 1, 30])),
     ["structure 'top'", "element 5 (AREF SNAME 'abc'", "XY, value 4 of 6: 1 / 2"]),
    ("a property dropped", lambda d: replace_once(d, g.record(0x2B, g.INT2, [1]) + g.record(0x2C, g.ASCII, "odd"),
                                                  b""),
     ["structure 'top'", "element 2 (BOUNDARY LAYER [300]", "PROPATTR [1] is missing from the second"]),
    ("the box type", lambda d: replace_once(d, g.record(g.BOXTYPE, g.INT2, [4]), g.record(g.BOXTYPE, g.INT2, [0])),
     ["element 7 (BOX", "BOXTYPE: [4] / [0]"]),
    ("a magnification", lambda d: replace_once(d, g.record(g.MAG, g.REAL8, [2.5]), g.record(g.MAG, g.REAL8, [0.0])),
     ["element 6 (TEXT", "MAG: [2.5 (4128000000000000)] / [0.0 (0000000000000000)]"]),
    # Some writers give zero an exponent: the same value, other bytes.
    ("a zero with an exponent", lambda d: replace_once(d, g.record(g.ANGLE, g.REAL8, [90.0]),
                                                       g.record(g.ANGLE, g.REAL8, [0.0])),
     ["element 4 (SREF", "ANGLE: [90.0 (425a000000000000)] / [0.0 (0000000000000000)]"]),
    ("two records swapped", lambda d: replace_once(d, g.record(g.LAYER, g.INT2, [300]) + g.record(g.DATATYPE, g.INT2,
                                                                                                  [600]),
                                                   g.record(g.DATATYPE, g.INT2, [600])
                                                   + g.record(g.LAYER, g.INT2, [300])),
     ["the same records in another order", "ELFLAGS PLEX LAYER DATATYPE XY", "ELFLAGS PLEX DATATYPE LAYER XY"]),
    ("an element dropped", lambda d: replace_once(d, g.path(2, [(0, 0), (100, 0)], 10, 0), b""),
     ["element 3 (PATH LAYER [2]", "missing from the second"]),
    ("one of two equal elements dropped", lambda d: d.replace(ELEMENTS[0], b"", 1),
     ["(8 elements / 7)", "BOUNDARY LAYER [1]"]),
    ("an element added", lambda d: replace_once(d, g.record(g.ENDSTR) + g.record(g.ENDLIB),
                                                g.sref("gone", 1, 2) + g.record(g.ENDSTR) + g.record(g.ENDLIB)),
     ["SREF SNAME 'gone'", "only in the second"]),
    ("a structure renamed", lambda d: replace_once(d, g.record(g.STRNAME, g.ASCII, "abc"),
                                                   g.record(g.STRNAME, g.ASCII, "abd")),
     ["structure 'abc' is missing from the second"]),
    ("a structure doubled", lambda d: replace_once(d, g.record(g.ENDLIB),
                                                   g.structure("abc") + g.record(g.ENDLIB)),
     ["structure 'abc': 1 structures of that name / 2"]),
    ("an optional library record", lambda d: replace_once(d, UNITS, g.record(0x20, g.ASCII, "f" * 44) + UNITS),
     ["library records", "record 4 FONTS 'ffff", "only in the second"]),
    ("a STRCLASS", lambda d: replace_once(d, g.record(g.STRNAME, g.ASCII, "top"), g.record(g.STRNAME, g.ASCII, "top")
                                          + g.record(0x34, g.BITS, [0, 1])),
     ["structure 'top'", "STRCLASS"]),
]


@pytest.mark.parametrize("name,data", SAME, ids=[c[0] for c in SAME])
def test_comparison_finds_no_difference_where_the_records_are_the_same(name, data):
    assert gr.first_difference(gr.parse(make()), gr.parse(data)) is None
    assert gr.first_difference(gr.parse(data), gr.parse(make())) is None


@pytest.mark.parametrize("name,change,words", DIFFERENT, ids=[c[0] for c in DIFFERENT])
def test_comparison_names_the_first_difference(name, change, words):
    changed = change(make())
    assert changed != make()
    text = gr.first_difference(gr.parse(make()), gr.parse(changed))
    assert text is not None
    for w in words:
        assert w in text, (w, text)
    assert gr.first_difference(gr.parse(changed), gr.parse(make())) is not None  # and the other way round


def test_comparison_keeps_structures_of_one_name_apart():
    """Two structures named alike compare as a pair in any order, and a
    change in one of them is told by its copy."""
    one = g.structure("twin", g.boundary(1, [(0, 0), (1, 0), (1, 1), (0, 0)]))
    two = g.structure("twin", g.boundary(2, [(0, 0), (1, 0), (1, 1), (0, 0)]))
    three = g.structure("twin", g.boundary(2, [(0, 0), (1, 0), (1, 2), (0, 0)]))
    a = gr.parse(make(structures=[one, two]))
    assert gr.first_difference(a, gr.parse(make(structures=[two, one]))) is None
    text = gr.first_difference(a, gr.parse(make(structures=[one, three])))
    assert "structure 'twin' (copy 2 of 2)" in text and "XY" in text, text
    assert gr.first_difference(a, gr.parse(make(structures=[one, one]))) is not None


def test_comparison_refuses_what_is_not_a_file_of_records(tmp_path):
    cut = tmp_path / "cut.gds"
    cut.write_bytes(make()[:-3])
    whole = tmp_path / "whole.gds"
    whole.write_bytes(make())
    assert "not a sequence of GDSII records" in gr.compare_files(str(whole), str(cut))
    assert gr.compare_files(str(whole), str(whole)) is None


@pytest.mark.skipif(klayout_diff.KLAYOUT is None, reason="KLayout is installed by scripts/setup")
def test_klayout_comparison_sees_shapes_texts_and_properties(tmp_path):
    """The KLayout side of the corpus test on small files: reordered records
    are the same layout, a moved point, a changed text or a dropped property is
    a difference it names, and a file KLayout cannot load is told apart."""
    cases = {"reordered": make(elements=ELEMENTS[::-1]),
             "point": replace_once(make(), g.record(g.XY, g.INT4, [0, 0, 4, 0, 4, 4, 0, 0]),
                                   g.record(g.XY, g.INT4, [0, 0, 4, 0, 4, 5, 0, 0])),
             "text": replace_once(make(), g.record(g.STRING, g.ASCII, "pin"), g.record(g.STRING, g.ASCII, "pun")),
             "property": replace_once(make(), g.record(0x2C, g.ASCII, "odd"), g.record(0x2C, g.ASCII, "eve")),
             "box": replace_once(make(), g.record(g.XY, g.INT4, [0, 0, 10, 0, 10, 10, 0, 10, 0, 0]),
                                 g.record(g.XY, g.INT4, [0, 0, 11, 0, 11, 10, 0, 10, 0, 0])),
             "broken": b"\x00\x06\x00\x02\x00\x03\xff\xff"}
    base = tmp_path / "base.gds"
    base.write_bytes(make())
    pairs = []
    for name, data in cases.items():
        (tmp_path / f"{name}.gds").write_bytes(data)
        pairs.append((name, base, tmp_path / f"{name}.gds"))
    pairs.append(("broken-first", tmp_path / "broken.gds", None))
    seen = klayout_diff.compare_pairs(pairs, tmp_path)
    assert seen["reordered"] == {"a_error": None, "b_error": None, "same": True, "differences": []}
    for name, words in {"point": ["cell top", "polygon only in the first", "4,4"],
                        "text": ["cell top", "text only in the second", "pun"],
                        "property": ["cell top", "polygon only in the"],
                        "box": ["cell top", "polygon only in the second", "11,10"]}.items():
        assert seen[name]["same"] is False, (name, seen[name])
        text = "; ".join(seen[name]["differences"])
        for w in words:
            assert w in text, (name, w, text)
    assert seen["broken"]["b_error"] and seen["broken"]["same"] is None
    assert seen["broken-first"]["a_error"] and seen["broken-first"]["same"] is None


def test_discovery_finds_files_by_content_and_by_name(tmp_path, monkeypatch):
    """A GDSII file is found whatever its name, a .GDS name is found, and a
    file that holds the same bytes as another is taken once."""
    root = tmp_path / "corpus"
    (root / "sub").mkdir(parents=True)
    (root / "sub" / "cell.layout").write_bytes(make(elements=ELEMENTS[2:4]))
    (root / "UPPER.GDS").write_bytes(make(elements=ELEMENTS[:2]))
    (root / "copy.gds").write_bytes(make(elements=ELEMENTS[:2]))
    with gzip.open(root / "packed.gds.gz", "wb") as f:
        f.write(make(elements=ELEMENTS[4:6]))
    (root / "notes.txt").write_text("not a layout")
    here = sys.modules[__name__]
    monkeypatch.setattr(here, "CORPUS", root)
    monkeypatch.setattr(here, "PYTHON_SOURCES", ())
    monkeypatch.setattr(here, "DEBIAN_SOURCES", ())
    unpack = tmp_path / "unpack"
    unpack.mkdir()
    found = discover(unpack)
    assert [label for label, _ in found] == ["corpus/UPPER.GDS", "corpus/packed.gds", "corpus/sub/cell.layout"]
    assert found[1][1].read_bytes() == make(elements=ELEMENTS[4:6])  # unpacked
