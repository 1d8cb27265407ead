"""Layer properties files (.lyp) read into a technology: the PDK files in
the shared folder (skipped when absent), small crafted files, and errors."""
import os

import pytest

from _core import FillStyle, LayerId, LayerStyle, Technology

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "layer-properties")


def sample(name):
    path = os.path.join(SAMPLES, name)
    if not os.path.exists(path):
        pytest.skip(f"no {path}")
    return path


def loaded(path):
    tech = Technology()
    tech.load_layer_properties(path)
    return tech


def by_layer(tech):
    return {(d.layer_id.layer, d.layer_id.datatype): d for d in tech.get_layer_defs()}


def lyp(tmp_path, body, name="t.lyp"):
    path = tmp_path / name
    path.write_text(f'<?xml version="1.0" encoding="utf-8"?>\n<layer-properties>{body}</layer-properties>')
    return str(path)


# (file, layer definitions, a layer, its name, fill colour, builtin stipple or None, FillStyle)
KNOWN = [
    ("sky130hd.lyp", 425, (64, 44), "pwell.drawing - 64/44", (0, 255, 255), None, None),
    ("gf180mcu.lyp", 116, (22, 0), "COMP 22/0", None, 5, FillStyle.Diagonal),
    ("sg13g2.lyp", 376, (8, 0), "Metal1.drawing", (0x39, 0xBF, 0xFF), None, FillStyle.DiagonalBack),
    ("EBeam.lyp", 29, (131, 155), "Laser", (255, 0, 0), 0, FillStyle.Solid),
]


@pytest.mark.parametrize("name, count, layer, layer_name, color, builtin, fill", KNOWN, ids=[k[0] for k in KNOWN])
def test_samples(name, count, layer, layer_name, color, builtin, fill):
    tech = loaded(sample(name))
    defs = tech.get_layer_defs()
    assert len(defs) == count
    orders = [d.order for d in defs]
    assert orders == sorted(orders) and None not in orders, "listed in file order"
    d = by_layer(tech)[layer]
    assert d.name == layer_name and d.style.name == layer_name
    if color is not None:
        assert d.style.color == color == (d.style.r, d.style.g, d.style.b)
    assert d.style.builtin_stipple == builtin
    if fill is not None:
        assert d.style.fill == fill
    # Every entry of these files names a pattern the file or the built-ins have.
    for each in defs:
        rows = each.style.stipple
        assert rows is not None and len(rows) == 16 and {len(r) for r in rows} == {16}, each.name


def test_sky130_custom_pattern_and_groupless_order():
    d = by_layer(loaded(sample("sky130hd.lyp")))[(64, 44)]
    assert d.order == 1 and d.group_path == []
    assert d.style.builtin_stipple is None
    assert set("".join(d.style.stipple)) == {"*", "."}
    assert d.style.valid and d.style.visible and not d.style.transparent


def test_ebeam_groups():
    tech = loaded(sample("EBeam.lyp"))
    layers = by_layer(tech)
    si = layers[(1, 0)]
    assert si.name == "Si" and si.group_path == ["Waveguides"]
    assert si.style.visible, "the first Si, not the one in the hidden group"
    assert si.style.transparent and si.style.frame_width == 2
    assert layers[(10, 0)].group_path == []
    assert tech.get_layer_defs()[0].name == "Waveguide"


def test_crafted_file(tmp_path):
    path = lyp(tmp_path,
               "<properties><name>m1</name><source>68/20@1</source><fill-color>#102030</fill-color>"
               "<frame-color>#405060</frame-color><dither-pattern>C0</dither-pattern><width>3</width>"
               "<transparent>true</transparent><valid>false</valid></properties>"
               "<properties><name>g</name><source>*/*</source><visible>false</visible>"
               "<group-members><source>2/0</source><dither-pattern>I1</dither-pattern></group-members>"
               "<group-members><name>odd</name><source>OUTLINE</source></group-members></properties>"
               "<custom-dither-pattern><pattern><line>*.</line><line>.*</line></pattern>"
               "<order>1</order><name>chess</name></custom-dither-pattern>")
    tech = Technology()
    tech.add_layer_def(LayerId(9), "mine", LayerStyle(1, 2, 3, True, FillStyle.Vertical, "mine"))
    tech.load_layer_properties(path)
    defs = tech.get_layer_defs()
    assert [d.name for d in defs] == ["m1", "2/0", "mine"], "file order, then the others"
    m1, member, mine = defs
    assert (m1.layer_id.layer, m1.layer_id.datatype) == (68, 20)
    assert m1.style.color == (0x10, 0x20, 0x30) and m1.style.frame_color == (0x40, 0x50, 0x60)
    assert m1.style.stipple == ["*.", ".*"] and m1.style.builtin_stipple is None
    assert m1.style.fill == FillStyle.Diagonal
    assert m1.style.frame_width == 3 and m1.style.transparent and not m1.style.valid
    assert member.group_path == ["g"] and not member.style.visible
    assert member.style.fill == FillStyle.NoFill and member.style.builtin_stipple == 1
    assert member.style.color == (128, 128, 128), "no colour given"
    assert (m1.order, member.order, mine.order) == (0, 2, None)
    assert mine.style.frame_color == (1, 2, 3) and mine.style.stipple is None and mine.style.frame_width == 1


def test_a_style_made_in_python_reads_back():
    s = LayerStyle(255, 128, 0, False, FillStyle.Horizontal, "m")
    assert (s.name, s.r, s.g, s.b, s.visible, s.fill) == ("m", 255, 128, 0, False, FillStyle.Horizontal)
    assert s.color == s.frame_color == (255, 128, 0)
    assert s.stipple is None and s.builtin_stipple is None
    assert (s.transparent, s.frame_width, s.valid) == (False, 1, True)


ERRORS = [
    ("not XML", "<layer-properties>", "not XML: "),
    ("another document", "<svg/>", "not a layer properties file (its root element is <svg>)"),
    ("malformed colour", "<layer-properties><properties><fill-color>#1234</fill-color></properties>"
     "</layer-properties>", "entry 1 has a malformed fill colour '#1234' (wanted #rrggbb)"),
]


@pytest.mark.parametrize("text, reason", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors_leave_the_technology_unchanged(tmp_path, text, reason):
    path = tmp_path / "bad.lyp"
    path.write_text(text)
    tech = Technology()
    tech.add_layer_def(LayerId(1), "m1", LayerStyle(1, 2, 3, True, FillStyle.Solid, "m1"))
    with pytest.raises(OSError) as raised:
        tech.load_layer_properties(str(path))
    message = str(raised.value)
    assert message.startswith(f"Failed to load layer properties: {path}: {reason}")
    assert "\n" not in message
    assert [d.name for d in tech.get_layer_defs()] == ["m1"]


def test_file_errors(tmp_path):
    with pytest.raises(OSError, match=r"^Failed to load layer properties: /nonexistent\.lyp: No such file or directory$"):
        Technology().load_layer_properties("/nonexistent.lyp")
    with pytest.raises(OSError, match=r"^Failed to load layer properties: .*: Is a directory$"):
        Technology().load_layer_properties(str(tmp_path))
    with pytest.raises(OSError, match="NUL"):
        Technology().load_layer_properties("a\0b.lyp")
    with pytest.raises(TypeError, match="argument 'path'"):
        Technology().load_layer_properties(5)
