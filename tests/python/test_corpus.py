"""Real GDSII files made by other tools: each reads, or fails to load for a
reason the reader documents; each file that reads is written back, read again
and written again to the same cells, shapes and instances; and KLayout reads
every file we wrote and finds the same contents."""
import collections
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import gdsii as g
from _core import Design, Technology, read_gds_file, write_gds_file

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
FILES = sorted(CORPUS.rglob("*.gds")) if CORPUS.is_dir() else []

# Files that must not load, and why.
MUST_FAIL = {
    "xictools/xic/examples/hyt.gds": "holds the optional library record GENERATIONS",
}

pytestmark = pytest.mark.skipif(not FILES, reason=f"no corpus at {CORPUS}")


def summary(data):
    """{structure name: Counter of (kind, layer, payload...)} of a file we wrote."""
    out = collections.defaultdict(collections.Counter)
    current, element = None, None
    for kind, _, payload in g.records(data):
        if kind == "STRNAME":
            current = payload.rstrip(b"\0").decode()
            out[current]  # structures without elements count too
        elif kind in ("BOUNDARY", "PATH", "SREF"):
            element = [kind]
        elif kind == "ENDEL":
            out[current][tuple(element)] += 1
            element = None
        elif element is not None:
            element.append(bytes(payload))
    return out


def test_every_corpus_file_reads_or_fails_for_its_reason(tmp_path):
    failed = {}
    for path in FILES:
        rel = path.relative_to(CORPUS).as_posix()
        try:
            read_gds_file(str(path))
        except OSError as e:
            assert str(e).startswith("Failed to load GDS file: ")
            failed[rel] = str(e)
    assert set(failed) == set(MUST_FAIL), failed
    assert "GENERATIONS" in failed["xictools/xic/examples/hyt.gds"]


@pytest.fixture(scope="module")
def round_trips(tmp_path_factory):
    """Each readable corpus file written back twice: (first write, second write, dbu_uu)."""
    out_dir = tmp_path_factory.mktemp("corpus")
    results = []
    for i, path in enumerate(FILES):
        if path.relative_to(CORPUS).as_posix() in MUST_FAIL:
            continue
        lib, dbu = read_gds_file(str(path))
        tech = Technology()
        tech.dbu_uu = max(dbu, 1)
        first = out_dir / f"{i}-a.gds"
        write_gds_file(Design(tech, lib), str(first))
        again, dbu_again = read_gds_file(str(first))
        assert dbu_again == tech.dbu_uu
        second = out_dir / f"{i}-b.gds"
        write_gds_file(Design(tech, again), str(second))
        results.append((path, first, second, dbu))
    return results


def test_written_files_read_back_to_the_same_contents(round_trips):
    assert len(round_trips) == len(FILES) - len(MUST_FAIL)
    for source, first, second, _ in round_trips:
        a, b = summary(first.read_bytes()), summary(second.read_bytes())
        assert a == b, source


def aref_kept_whole(element):
    """Whether the reader keeps every field of an AREF: its records are
    SNAME, then STRANS and ANGLE only when the copies are mirrored or turned
    by a right angle (STRANS with the reflection bit alone), COLROW and XY."""
    recs = g.records(element)
    kinds = [kind for kind, _, _ in recs]
    if kinds == ["AREF", "SNAME", "COLROW", "XY", "ENDEL"]:
        return True
    if kinds[:3] != ["AREF", "SNAME", "STRANS"] or kinds[-3:] != ["COLROW", "XY", "ENDEL"]:
        return False
    strans, middle = recs[2][2], kinds[3:-3]
    if strans[1] != 0 or strans[0] not in (0, 0x80):
        return False
    if middle == ["ANGLE"]:
        return g.decode_real8(recs[3][2]) in (90.0, 180.0, 270.0)
    return middle == [] and strans[0] == 0x80


def test_arrays_read_and_written_back_keep_their_aref_records(tmp_path):
    """Every corpus file that holds AREFs, read with arrays=True and written:
    each AREF comes back, byte for byte where the reader kept every field;
    read and written again, the file's AREFs are the same."""
    with_arrays = [p for p in FILES if p.relative_to(CORPUS).as_posix() not in MUST_FAIL
                   and g.record(g.AREF) in p.read_bytes()]
    assert len(with_arrays) >= 10
    kept_whole = 0
    for path in with_arrays:
        original = g.elements(path.read_bytes())
        if not any(original.values()):
            continue  # the bytes of an AREF record, but no AREF
        lib, dbu = read_gds_file(str(path), arrays=True)
        tech = Technology()
        tech.dbu_uu = max(dbu, 1)
        first = tmp_path / "first.gds"
        write_gds_file(Design(tech, lib), str(first))
        written = g.elements(first.read_bytes())
        names = set(g.elements(path.read_bytes(), ()))
        for structure, arefs in original.items():
            placed = [e for _, e in arefs if g.records(e)[1][2].rstrip(b"\0").decode() in names]
            got = collections.Counter(e for _, e in written.get(structure, []))
            assert sum(got.values()) == len(placed), (path, structure)
            whole = collections.Counter(e for e in placed if aref_kept_whole(e))
            assert not whole - got, (path, structure)  # each one kept whole is among those written
            kept_whole += sum(whole.values())
        again, _ = read_gds_file(str(first), arrays=True)
        second = tmp_path / "second.gds"
        write_gds_file(Design(tech, again), str(second))
        assert [[e for _, e in v] for v in g.elements(second.read_bytes()).values()] == \
            [[e for _, e in v] for v in written.values()], path
    assert kept_whole > 70_000


def test_units_of_known_files(round_trips):
    dbu = {p.relative_to(CORPUS).as_posix(): d for p, _, _, d in round_trips}
    assert dbu["klayout/testdata/gds/arefs.gds"] == 2000
    assert dbu["klayout/testdata/algo/layout_utils_l3.gds"] == 4000
    assert dbu["klayout/testdata/lvs/empty_subcells.gds"] == 1
    assert dbu["klayout/testdata/gds/t10.gds"] == 1000


KLAYOUT_SUMMARY = r"""
import json, pya
out = {}
for name in FILES:
    layout = pya.Layout()
    layout.read(name)
    cells = {}
    for cell in layout.each_cell():
        counts = {}
        for li in layout.layer_indexes():
            layer = layout.get_info(li).layer
            for s in cell.shapes(li).each():
                kind = "path" if s.is_path() else "boundary"
                key = kind + ":" + str(layer)
                counts[key] = counts.get(key, 0) + 1
        refs = sorted("%s %d %d %d %d" % (layout.cell(i.cell_index).name, i.cell_inst.trans.disp.x,
                      i.cell_inst.trans.disp.y, i.cell_inst.trans.angle, i.cell_inst.trans.is_mirror())
                      for i in cell.each_inst())
        cells[cell.name] = [counts, refs]
    out[name] = cells
open(OUTPUT, "w").write(json.dumps(out))
"""


def ours(data):
    """The same summary as the KLayout script, from the records of a file we wrote."""
    import struct
    cells = {}
    for name, elements in summary(data).items():
        counts, refs = {}, []
        for element, n in elements.items():
            kind = element[0]
            if kind == "SREF":
                fields = dict(zip(["SNAME", "STRANS"], element[1:3]))
                xy = struct.unpack(">2i", element[-1])
                angle = round(g.decode_real8(element[3]) / 90) if len(element) == 5 else 0
                mirror = int(element[2][0] == 0x80)
                refs += [f"{fields['SNAME'].rstrip(bytes(1)).decode()} {xy[0]} {xy[1]} {angle} {mirror}"] * n
            else:
                layer = struct.unpack(">h", element[1])[0]
                key = ("path" if kind == "PATH" else "boundary") + ":" + str(layer)
                counts[key] = counts.get(key, 0) + n
        cells[name] = [counts, sorted(refs)]
    return cells


@pytest.mark.skipif(shutil.which("klayout") is None, reason="KLayout is installed by scripts/setup")
def test_klayout_reads_every_file_we_wrote(round_trips, tmp_path):
    files = [str(first) for _, first, _, _ in round_trips]
    script, output = tmp_path / "summary.py", tmp_path / "summary.json"
    script.write_text(f"FILES = {files!r}\nOUTPUT = {str(output)!r}\n" + KLAYOUT_SUMMARY)
    subprocess.run(["klayout", "-b", "-r", str(script)], check=True, capture_output=True, timeout=900)
    seen = json.loads(output.read_text())
    for source, first, _, _ in round_trips:
        expected = ours(first.read_bytes())
        expected.pop("$$$CONTEXT_INFO$$$", None)  # KLayout's own meta-data cell, which it hides
        got = seen[str(first)]
        assert set(got) == set(expected), source
        for cell, (counts, refs) in expected.items():
            assert got[cell] == [counts, refs], (source, cell)
