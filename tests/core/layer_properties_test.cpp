// Layer properties files: entries, colours, patterns, groups and sources,
// the errors, the built-in patterns, and the PDK files in the shared folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/io/layer_properties.hpp"
#include "core/project/stipple.hpp"
#include "core/project/technology.hpp"

namespace {

using gds::LayerEntry;
using gds::LayerProperties;

// A file holding `text` in a fresh temporary directory, removed with it.
class TempFile {
public:
    // Makes a new directory under /tmp and writes `text` into it as `name`. The caller chooses the
    // name because some errors quote the path, and it may hold odd characters such as a line
    // break.
    explicit TempFile(const std::string& text, const std::string& name = "t.lyp") {
        // mkdtemp replaces the X's in its argument with the suffix it picked, so this must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/lyp_test_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = (dir_ / name).string();
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before a reader opens it.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// For text that should load. The file is deleted on return, so the result has to stand without it.
// After a failure the caller goes on with an empty result, and an ASSERT on a size is what keeps
// it from indexing into nothing.
LayerProperties read_text(const std::string& text) {
    const TempFile file(text);
    auto result = gds::read_layer_properties(file.path());
    if (auto* error = std::get_if<gds::Error>(&result)) {
        // ADD_FAILURE instead of an ASSERT macro, because those return without a value and cannot
        // be used in a function that returns one.
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<LayerProperties>(std::move(result));
}

// The counterpart of read_text for text that should be refused. The message quotes a path that
// mkdtemp made up, so a caller comparing the whole message asks for it through `path_out`; the
// file itself is gone by the time this returns.
std::string read_error(const std::string& text, std::string* path_out = nullptr) {
    const TempFile file(text);
    if (path_out) *path_out = file.path();
    auto result = gds::read_layer_properties(file.path());
    if (auto* error = std::get_if<gds::Error>(&result)) return error->message;
    ADD_FAILURE() << "read without error";
    return {};
}

// One <properties> entry from its inner elements.
std::string entry(const std::string& inner) { return "<properties>" + inner + "</properties>"; }
// Puts `body` between the root tags as it stands, without escaping, so a test can pass broken or
// oddly split elements.
std::string file(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<layer-properties>" + body + "</layer-properties>";
}

// Alpha is fixed at 255, so the colours expected through this helper are opaque.
db::Rgba rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }

// Packs each line into one word with the leftmost column in the lowest bit: "*.*." sets bits 0 and
// 2 and gives 5. A line may have at most 32 characters, since shifting a 32-bit value by 32 or
// more is undefined.
std::vector<uint32_t> rows_of(const std::vector<std::string>& lines) {
    std::vector<uint32_t> out;
    for (const auto& l : lines) {
        uint32_t bits = 0;
        for (size_t x = 0; x < l.size(); ++x)
            if (l[x] == '*') bits |= 1u << x;
        out.push_back(bits);
    }
    return out;
}

// Builds one pattern element. `lines` and `order` go in unchecked, which lets the tests write
// malformed patterns.
std::string pattern(const std::vector<std::string>& lines, const std::string& order, const std::string& name) {
    std::string s = "<custom-dither-pattern><pattern>";
    for (const auto& l : lines) s += "<line>" + l + "</line>";
    return s + "</pattern><order>" + order + "</order><name>" + name + "</name></custom-dither-pattern>";
}

// [SECTION] Colours, flags and widths

TEST(LayerProperties, ColoursFlagsAndWidths) {
    // Four entries, each for one group of rules: plain values, empty or unreadable values,
    // brightness at both ends of its range, and brightness part of the way.
    const auto p = read_text(file(
        entry("<frame-color>#FF0000</frame-color><fill-color>#00ffff</fill-color><name>a</name>"
              "<source>1/2@1</source><valid>false</valid><visible>false</visible><transparent>true</transparent>"
              "<width>3</width>") +
        // Empty colours, a width given twice (the last counts), flags that are not booleans.
        entry("<frame-color/><fill-color/><name>b</name><source>3/4</source><width/><width>2.0</width>"
              "<visible>yes</visible>") +
        // Brightness moves towards white or black.
        entry("<fill-color>#804000</fill-color><fill-brightness>255</fill-brightness>"
              "<frame-color>#804000</frame-color><frame-brightness>-255</frame-brightness><source>5/0</source>") +
        entry("<fill-color>#804020</fill-color><fill-brightness>-128</fill-brightness><source>6/0</source>"
              "<width>x</width>")));
    ASSERT_EQ(p.entries.size(), 4u);
    const LayerEntry& a = p.entries[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.source, "1/2@1");
    // The "@1" of the source stays in the source text but plays no part in the layer and datatype.
    EXPECT_EQ(a.layer, (db::LayerId{1, 2}));
    EXPECT_EQ(a.fill_color, rgb(0, 255, 255));
    EXPECT_EQ(a.frame_color, rgb(255, 0, 0));
    EXPECT_FALSE(a.valid);
    EXPECT_FALSE(a.visible);
    EXPECT_TRUE(a.transparent);
    EXPECT_EQ(a.width, 3);

    const LayerEntry& b = p.entries[1];
    EXPECT_EQ(b.fill_color, std::nullopt);
    EXPECT_EQ(b.frame_color, std::nullopt);
    // "2.0" is read as the whole number 2, and the empty width before it neither counts nor fails
    // the file.
    EXPECT_EQ(b.width, 2);
    EXPECT_TRUE(b.visible) << "an unreadable flag keeps its default";
    EXPECT_TRUE(b.valid);
    EXPECT_FALSE(b.transparent);

    // At the ends of the range the original colour no longer matters: 255 gives pure white and
    // -255 pure black.
    EXPECT_EQ(p.entries[2].fill_color, rgb(255, 255, 255));
    EXPECT_EQ(p.entries[2].frame_color, rgb(0, 0, 0));
    // A brightness of -128 leaves 255 - 128 = 127 parts of 255 of each channel, rounded down: 0x80
    // becomes 16256 / 255 = 63, 0x40 becomes 31 and 0x20 becomes 15.
    EXPECT_EQ(p.entries[3].fill_color, rgb(0x80 * 127 / 255, 0x40 * 127 / 255, 0x20 * 127 / 255));
    // A width that is not a number is dropped without an error, whereas a malformed colour makes
    // the whole file fail.
    EXPECT_EQ(p.entries[3].width, std::nullopt);
}

// [SECTION] Patterns

TEST(LayerProperties, CustomPatternsAreNumberedByTheirOrder) {
    const std::vector<std::string> stripes = {"*.*.", "*.*."};
    const std::vector<std::string> corner = {"*..", "...", "..."};
    const auto p = read_text(file(
        entry("<dither-pattern>C0</dither-pattern><source>1/0</source>") +
        entry("<dither-pattern>C1</dither-pattern><source>2/0</source>") +
        entry("<dither-pattern>C2</dither-pattern><source>3/0</source>") +
        entry("<dither-pattern>C3</dither-pattern><source>4/0</source>") +
        // Listed in another order than their <order>; the malformed one keeps its place.
        pattern(corner, "7", "corner") + pattern(stripes, "2", "stripes") +
        pattern({"*.*", "**"}, "9", "uneven rows")));
    // Sorting the orders 7, 2 and 9 gives 2, 7, 9, so C0 is "stripes", C1 "corner" and C2 the
    // uneven one. Only the rank counts; gaps between the orders leave no gaps in the numbers.
    ASSERT_EQ(p.custom_stipples.size(), 3u);
    EXPECT_EQ(p.custom_stipples[0].name, "stripes");
    EXPECT_EQ(p.custom_stipples[1].name, "corner");
    EXPECT_EQ(p.custom_stipples[2].name, "uneven rows");
    // The malformed pattern stays in the list as an empty slot. Were it dropped, each pattern
    // ordered after it would move down by one and entries would pick up the wrong tile.
    EXPECT_EQ(p.custom_stipples[2].height, 0) << "malformed: no rows";

    ASSERT_TRUE(p.entries[0].stipple);
    const db::Stipple& s = *p.entries[0].stipple;
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.rows, rows_of(stripes));
    EXPECT_EQ(s.builtin, std::nullopt);
    // Turning the rows back into text must give the lines of the file, which checks the bit order
    // in both directions.
    EXPECT_EQ(db::stipple_rows_text(s), stripes);
    EXPECT_EQ(db::nearest_fill_style(s), db::FillStyle::Vertical);
    ASSERT_TRUE(p.entries[1].stipple);
    EXPECT_EQ(p.entries[1].stipple->rows, rows_of(corner));
    EXPECT_EQ(p.entries[2].stipple, std::nullopt) << "the malformed pattern";
    EXPECT_EQ(p.entries[3].stipple, std::nullopt) << "past the last pattern";
}

// A row is held in one 32-bit word, so 33 columns could not be stored; the same limit of 32
// applies to the number of rows. In each case the file still loads and only the entry's pattern is
// missing.
TEST(LayerProperties, MalformedPatternsGiveNone) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no rows", {}},
        {"empty row", {""}},
        {"rows of different lengths", {"**", "*"}},
        {"a character other than * and .", {"*x*"}},
        {"33 columns", {std::string(33, '*')}},
        {"33 rows", std::vector<std::string>(33, "*")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = read_text(file(entry("<dither-pattern>C0</dither-pattern><source>1/0</source>") +
                                      pattern(c.lines, "0", "p")));
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries[0].stipple, std::nullopt);
    }
    // The largest pattern there is.
    const auto p = read_text(file(entry("<dither-pattern>C0</dither-pattern><source>1/0</source>") +
                                  pattern(std::vector<std::string>(32, std::string(31, '.') + "*"), "0", "p")));
    ASSERT_TRUE(p.entries[0].stipple);
    // The only star is in the last of 32 columns, which is bit 31. The literal is unsigned so that
    // the shift into the top bit is well defined.
    EXPECT_EQ(p.entries[0].stipple->rows, std::vector<uint32_t>(32, 1u << 31));
}

// An "I" followed by a known number selects a built-in tile. Any other name here leaves the entry
// without a pattern but keeps its text, and the technology falls back to Solid. "I99999999999"
// does not fit a 32-bit integer and must not wrap round to some valid number.
TEST(LayerProperties, BuiltInAndUnknownPatternNames) {
    struct Case {
        const char* pattern;
        std::optional<int> builtin;
        db::FillStyle fill;  // what a technology gets
    };
    // Tiles 2 and 12 exist yet map to Solid as well: a technology's fill style is the nearest
    // simple one, and Solid also stands for tiles that resemble none of the others.
    const Case cases[] = {
        {"I0", 0, db::FillStyle::Solid},
        {"I1", 1, db::FillStyle::NoFill},
        {"I4", 4, db::FillStyle::Diagonal},
        {"I6", 6, db::FillStyle::Diagonal},
        {"I8", 8, db::FillStyle::DiagonalBack},
        {"I11", 11, db::FillStyle::DiagonalBack},
        {"I2", 2, db::FillStyle::Solid},
        {"I12", 12, db::FillStyle::Solid},
        {"I33", 33, db::FillStyle::Vertical},
        {"I38", 38, db::FillStyle::Horizontal},
        {"I999", std::nullopt, db::FillStyle::Solid},
        {"I99999999999", std::nullopt, db::FillStyle::Solid},
        {"I", std::nullopt, db::FillStyle::Solid},
        {"I-1", std::nullopt, db::FillStyle::Solid},
        {"X3", std::nullopt, db::FillStyle::Solid},
        {"C0", std::nullopt, db::FillStyle::Solid},  // the file has no patterns
        {"", std::nullopt, db::FillStyle::Solid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto p = read_text(file(entry(std::string("<dither-pattern>") + c.pattern +
                                            "</dither-pattern><source>1/0</source><fill-color>#102030</fill-color>")));
        ASSERT_EQ(p.entries.size(), 1u);
        const LayerEntry& e = p.entries[0];
        EXPECT_EQ(e.dither_pattern, c.pattern);
        // Compared with ASSERT, so that the check below never sets a missing pattern against a
        // built-in one.
        ASSERT_EQ(e.stipple.has_value(), c.builtin.has_value());
        if (c.builtin) {
            EXPECT_EQ(e.stipple, db::builtin_stipple(*c.builtin));
        }
        db::Technology t;
        gds::apply_layer_properties(p, t);
        const db::LayerDef* def = t.get_layer_def({1, 0});
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->style.fill, c.fill);
        EXPECT_EQ(def->style.color, rgb(0x10, 0x20, 0x30)) << "the default look keeps the colours";
    }
}

// Goes through the whole table by number and collects rows and names in sets, so a tile or a name
// that occurs twice is caught wherever its twin stands.
TEST(Stipples, BuiltInsAreDistinctTilesOfTheirKind) {
    const int n = db::builtin_stipple_count();
    // A lower bound, so tiles can be added without changing the test; the loop below picks up the
    // new ones.
    EXPECT_GE(n, 46);
    // Valid numbers run from 0 to n - 1, so `n` is the first one past the end.
    EXPECT_EQ(db::builtin_stipple(n), std::nullopt);
    EXPECT_EQ(db::builtin_stipple(-1), std::nullopt);
    std::set<std::vector<uint32_t>> seen;
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto s = db::builtin_stipple(i);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width, 16);
        EXPECT_EQ(s->height, 16);
        ASSERT_EQ(s->rows.size(), 16u);
        EXPECT_EQ(s->builtin, i);
        // A tile 16 columns wide uses bits 0 to 15. Stray higher bits would also make two tiles
        // that look alike differ in the set below.
        for (const uint32_t r : s->rows) EXPECT_EQ(r >> 16, 0u);
        EXPECT_TRUE(seen.insert(s->rows).second) << s->name << " repeats an earlier pattern";
        EXPECT_TRUE(names.insert(s->name).second) << s->name;
    }
    // Number 0 has all 16 columns of each row set, number 1 has none.
    EXPECT_EQ(db::builtin_stipple(0)->rows, std::vector<uint32_t>(16, 0xffff));
    EXPECT_EQ(db::builtin_stipple(1)->rows, std::vector<uint32_t>(16, 0));
}

// A tile is judged as it looks when repeated. The thick falling line goes on from the last column
// to the first in its fourth row, and still counts. The three rows of the unclosed one are too few
// for four columns: the next copy starts at column 0 where the line should reach column 3.
TEST(Stipples, NearestFillStyle) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        db::FillStyle want;
    };
    const Case cases[] = {
        {"all clear", {"...", "..."}, db::FillStyle::NoFill},
        {"all set", {"**", "**"}, db::FillStyle::Solid},
        {"columns", {"*..", "*.."}, db::FillStyle::Vertical},
        {"rows", {"***", "...", "..."}, db::FillStyle::Horizontal},
        {"falling", {"*...", ".*..", "..*.", "...*"}, db::FillStyle::Diagonal},
        {"falling, thick", {"**..", ".**.", "..**", "*..*"}, db::FillStyle::Diagonal},
        {"rising", {"...*", "..*.", ".*..", "*..."}, db::FillStyle::DiagonalBack},
        {"cross", {"*..*", ".**.", ".**.", "*..*"}, db::FillStyle::Solid},
        {"a dot", {"*...", "....", "....", "...."}, db::FillStyle::Solid},
        {"falling, but not closed", {"*...", ".*..", "..*."}, db::FillStyle::Solid},
        {"32 wide, falling", {}, db::FillStyle::Diagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Stipple s;
        std::vector<std::string> lines = c.lines;
        // An empty list marks the 32 by 32 case, whose lines are made here with the star of row y
        // in column y. At this width a row fills its whole word, the edge case for code that
        // shifts or rotates rows.
        if (lines.empty())
            for (int y = 0; y < 32; ++y) {
                std::string row(32, '.');
                row[static_cast<size_t>(y)] = '*';
                lines.push_back(row);
            }
        s.rows = rows_of(lines);
        // Takes the width from the first line, which exists by now because the empty case has just
        // been filled in.
        s.width = static_cast<uint8_t>(lines[0].size());
        s.height = static_cast<uint8_t>(lines.size());
        EXPECT_EQ(db::nearest_fill_style(s), c.want);
    }
}

// [SECTION] Groups and sources

TEST(LayerProperties, GroupsListTheirMembersAndOverrideWhatTheySet) {
    // The last entry() call closes its own element half way and opens another, so "after" stands
    // beside "coloured" and not inside it.
    const auto p = read_text(file(
        entry("<name>top</name><source>1/0</source><fill-color>#010101</fill-color>") +
        entry("<name>hidden</name><source>*/*@*</source><visible>false</visible><fill-color/>"
              "<group-members><name>m</name><source>2/0</source><fill-color>#020202</fill-color>"
              "<dither-pattern>I4</dither-pattern></group-members>") +
        entry("<name>coloured</name><source>*/7</source><fill-color>#0a0b0c</fill-color>"
              "<dither-pattern>I8</dither-pattern>"
              "<group-members><name>inner</name><source>*/*</source>"
              "<fill-color>#030303</fill-color><frame-color>#040404</frame-color>"
              "<group-members><name>leaf</name><source>3/*@1</source><fill-color>#050505</fill-color>"
              "<dither-pattern>I0</dither-pattern><visible>true</visible></group-members>"
              "</group-members>"
              "<group-members><name>own datatype</name><source>4/9</source></group-members></properties>"
              "<properties><name>after</name><source>5/0</source>")));
    // The tree is flattened with each group directly before its members, so groups take up
    // positions in the list too.
    ASSERT_EQ(p.entries.size(), 8u);
    const std::vector<std::string> names = {"top", "hidden", "m", "coloured", "inner", "leaf", "own datatype", "after"};
    // A path names the enclosing groups from the outside in and leaves out the entry's own name.
    const std::vector<std::vector<std::string>> paths = {
        {}, {}, {"hidden"}, {}, {"coloured"}, {"coloured", "inner"}, {"coloured"}, {}};
    const std::vector<bool> groups = {false, true, false, true, true, false, false, false};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(p.entries[i].name, names[i]);
        EXPECT_EQ(p.entries[i].group_path, paths[i]);
        EXPECT_EQ(p.entries[i].group, groups[i]);
    }
    // A hidden group hides its members; one without colour leaves theirs.
    EXPECT_FALSE(p.entries[2].visible);
    // The group's fill colour is empty, which counts as not set, so the member keeps its own.
    EXPECT_EQ(p.entries[2].fill_color, rgb(2, 2, 2));
    EXPECT_EQ(p.entries[2].stipple, db::builtin_stipple(4));
    // The outermost group's colour and pattern win; a colour only an inner
    // group sets (the frame) comes from it.
    const LayerEntry& leaf = p.entries[5];
    EXPECT_TRUE(leaf.visible);
    // Three levels set a fill colour: "coloured" #0a0b0c, "inner" #030303 and the leaf #050505.
    // The outermost gives 10, 11, 12.
    EXPECT_EQ(leaf.fill_color, rgb(10, 11, 12));
    EXPECT_EQ(leaf.frame_color, rgb(4, 4, 4));
    EXPECT_EQ(leaf.stipple, db::builtin_stipple(8));
    // Wildcards take the nearest group's parts.
    EXPECT_EQ(leaf.layer, (db::LayerId{3, 7}));
    // This member writes its datatype out, so it keeps 9 although its group says 7: sources fill
    // in only wildcards, unlike colours, where the group wins.
    EXPECT_EQ(p.entries[6].layer, (db::LayerId{4, 9}));
    EXPECT_EQ(p.entries[3].layer, std::nullopt);
    EXPECT_EQ(p.entries[4].layer, std::nullopt);

    db::Technology t;
    gds::apply_layer_properties(p, t);
    // Eight entries less the three groups leave top, m, leaf, own datatype and after.
    EXPECT_EQ(t.layer_defs().size(), 5u) << "groups define no layer";
    const db::LayerDef* def = t.get_layer_def({3, 7});
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->name, "leaf");
    EXPECT_EQ(def->style.name, "leaf");
    EXPECT_EQ(def->group_path, (std::vector<std::string>{"coloured", "inner"}));
    // The order is the position in the flattened list with groups counted, so the leaf gets 5 and
    // "after" gets 7, although only five definitions exist.
    EXPECT_EQ(def->order, 5u);
    EXPECT_EQ(def->style.fill, db::FillStyle::DiagonalBack);
    EXPECT_EQ(def->style.frame_color, rgb(4, 4, 4));
    ASSERT_NE(t.get_layer_def({5, 0}), nullptr);
    EXPECT_EQ(t.get_layer_def({5, 0})->order, 7u);
}

TEST(LayerProperties, Sources) {
    struct Case {
        const char* source;
        std::optional<db::LayerId> layer;
        const char* def_name;  // the name a definition gets without a <name>
    };
    // The pair may have text before or after it, and a lone "17" means datatype 0. Both numbers
    // must lie between 0 and 65535, so 65536 and -1 give no layer. A wildcard with no group around
    // it stays open. None of these sources makes the file fail.
    const Case cases[] = {
        {"68/20@1", db::LayerId{68, 20}, "68/20"},
        {"68/20", db::LayerId{68, 20}, "68/20"},
        {" 7/3 ", db::LayerId{7, 3}, "7/3"},
        {"COMP 22/0@1", db::LayerId{22, 0}, "COMP 22/0"},
        {"METAL1 (17/5)", db::LayerId{17, 5}, "METAL1 (17/5)"},
        {"17", db::LayerId{17, 0}, "17"},
        {"1/0 (r90) [prop]", db::LayerId{1, 0}, "1/0 (r90) [prop]"},
        {"65535/65535", db::LayerId{65535, 65535}, "65535/65535"},
        {"65536/0", std::nullopt, nullptr},
        {"-1/0", std::nullopt, nullptr},
        {"OUTLINE@1", std::nullopt, nullptr},
        {"*/*@*", std::nullopt, nullptr},
        {"10/*", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
        {"1/2/3", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto p = read_text(file(entry(std::string("<source>") + c.source + "</source>")));
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries[0].layer, c.layer);
        db::Technology t;
        gds::apply_layer_properties(p, t);
        // An entry without a layer is passed over and adds no definition.
        EXPECT_EQ(t.layer_defs().size(), c.layer ? 1u : 0u);
        // `def_name` is null in the cases without a layer, and there is no definition to look up,
        // so the name is compared only under this check.
        if (c.layer) {
            EXPECT_EQ(t.get_layer_def(*c.layer)->name, c.def_name);
        }
    }
}

TEST(LayerProperties, ApplyKeepsTheFirstEntryOfALayerAndOtherDefinitions) {
    const auto p = read_text(file(entry("<name>first</name><source>1/0</source><fill-color/>"
                                        "<frame-color>#112233</frame-color>") +
                                  entry("<name>second</name><source>1/0@1</source>") +
                                  entry("<name>no colour</name><source>2/0</source>")));
    db::Technology t;
    const db::LayerStyle before{"old", {1, 2, 3, 255}, true, db::FillStyle::Vertical};
    // Two definitions are there beforehand: the file describes 1/0 and should replace it, but says
    // nothing of 9/0, which should stay as it is.
    t.add_layer_def({1, 0}, "old", before);
    t.add_layer_def({9, 0}, "kept", before);
    gds::apply_layer_properties(p, t);
    // 1/0 and 2/0 from the file plus the untouched 9/0; the second entry for 1/0 adds none.
    EXPECT_EQ(t.layer_defs().size(), 3u);
    const db::LayerDef* first = t.get_layer_def({1, 0});
    EXPECT_EQ(first->name, "first");
    EXPECT_EQ(first->style.color, rgb(0x11, 0x22, 0x33)) << "no fill colour: the frame's";
    EXPECT_EQ(first->order, 0u);
    // With neither a fill nor a frame colour the entry gets a middle grey, and the next check
    // shows that this grey is not written into the frame colour as well.
    EXPECT_EQ(t.get_layer_def({2, 0})->style.color, rgb(128, 128, 128));
    EXPECT_EQ(t.get_layer_def({2, 0})->style.frame_color, std::nullopt);
    EXPECT_EQ(t.get_layer_def({9, 0})->style, before);
    // A definition the file does not mention gets no position, which tells it apart from those
    // that came from the file.
    EXPECT_EQ(t.get_layer_def({9, 0})->order, std::nullopt);
    // The lookup by name has to follow the replaced definition, which was called "old" before.
    EXPECT_EQ(t.get_layer_by_name("first"), (db::LayerId{1, 0}));
}

// The second tab has two entries, so the count alone shows whether the tabs were merged or the
// last one taken.
TEST(LayerProperties, TabsGiveTheFirstTab) {
    const auto p = read_text("<layer-properties-tabs><layer-properties>" + entry("<source>1/0</source>") +
                             "</layer-properties><layer-properties>" + entry("<source>2/0</source>") +
                             entry("<source>3/0</source>") + "</layer-properties></layer-properties-tabs>");
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].layer, (db::LayerId{1, 0}));
}

// [SECTION] Errors

TEST(LayerProperties, Errors) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "Failed to load layer properties: <path>: "
    };
    // Entries are numbered from 1 with group members counted, so the member of the first group is
    // entry 2. The name is added only if the entry has one. Byte positions count from 0: the
    // unclosed text is 18 + 12 = 30 bytes long and the mismatch is reported at its last byte, 29.
    const Case cases[] = {
        {"empty file", "", "not XML: No document element found at byte 0"},
        {"not XML", "<layer-properties><properties>", "not XML: Start-end tags mismatch at byte 29"},
        {"plain text", "hello", "not XML: No document element found at byte 5"},
        {"another document", "<svg/>", "not a layer properties file (its root element is <svg>)"},
        {"short colour", file(entry("<name>m1</name><fill-color>#12345</fill-color>")),
         "entry 1 ('m1') has a malformed fill colour '#12345' (wanted #rrggbb)"},
        {"named colour", file(entry("<source>1/0</source>") + entry("<frame-color>red</frame-color>")),
         "entry 2 has a malformed frame colour 'red' (wanted #rrggbb)"},
        {"colour of a member",
         file(entry("<name>g</name><group-members><fill-color>#gg0000</fill-color></group-members>")),
         "entry 2 has a malformed fill colour '#gg0000' (wanted #rrggbb)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        const std::string message = read_error(c.text, &path);
        EXPECT_EQ(message, "Failed to load layer properties: " + path + ": " + c.reason);
    }
}

TEST(LayerProperties, FileErrorsAreOneLine) {
    auto missing = gds::read_layer_properties("/nonexistent/dir/x.lyp");
    ASSERT_TRUE(std::holds_alternative<gds::Error>(missing));
    EXPECT_EQ(std::get<gds::Error>(missing).message,
              "Failed to load layer properties: /nonexistent/dir/x.lyp: No such file or directory");

    // On Linux a directory can be opened for reading and fails only when it is read, so this
    // covers a failure that opening a missing file does not.
    auto directory = gds::read_layer_properties("/tmp");
    ASSERT_TRUE(std::holds_alternative<gds::Error>(directory));
    EXPECT_EQ(std::get<gds::Error>(directory).message, "Failed to load layer properties: /tmp: Is a directory");

    // A line break is legal in a file name, and "<x/>" has the wrong root element, so the file
    // opens and the error arises from its content. The break must appear as "?" in the message.
    const TempFile odd("<x/>", "two\nlines.lyp");
    auto result = gds::read_layer_properties(odd.path());
    ASSERT_TRUE(std::holds_alternative<gds::Error>(result));
    const std::string& message = std::get<gds::Error>(result).message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("two?lines.lyp"), std::string::npos) << message;
}

// [SECTION] The PDK files

std::optional<LayerProperties> read_sample(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(LAYER_PROPERTIES_DIR) / name;
    // An absent file gives nullopt without a failure, while a file that is there but cannot be
    // read is also reported as a failure. Callers pass over both.
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto result = gds::read_layer_properties(path.string());
    if (auto* error = std::get_if<gds::Error>(&result)) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    return std::get<LayerProperties>(std::move(result));
}

// Returns the first entry of that name, as names can occur more than once. The pointer leads into
// `p.entries`, so it holds only while `p` lives and its entries are not changed.
const LayerEntry* find_entry(const LayerProperties& p, const std::string& name) {
    for (const auto& e : p.entries)
        if (e.name == name) return &e;
    return nullptr;
}

TEST(LayerPropertiesSamples, CountsAndPatterns) {
    struct Sample {
        const char* file;
        size_t entries, layers, customs;
    };
    // Counted independently of this reader (entries with group members, the
    // distinct layer/datatype pairs of the entries that are not groups, the
    // <custom-dither-pattern> elements).
    const Sample samples[] = {
        {"sky130hd.lyp", 426, 425, 55},
        {"gf180mcu.lyp", 117, 116, 0},
        {"sg13g2.lyp", 376, 376, 54},
        {"EBeam.lyp", 36, 29, 0},
    };
    // Counts the files that could be read, so the test is skipped only if there were none; with
    // some of them present, those are still checked.
    int read = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const auto p = read_sample(s.file);
        if (!p) continue;
        ++read;
        EXPECT_EQ(p->entries.size(), s.entries);
        ASSERT_EQ(p->custom_stipples.size(), s.customs);
        for (const auto& c : p->custom_stipples) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.width, 16);
            EXPECT_EQ(c.height, 16);
        }
        // Every entry that names a pattern has it.
        for (const auto& e : p->entries) {
            if (e.dither_pattern.empty()) continue;
            SCOPED_TRACE(e.name + " " + e.dither_pattern);
            EXPECT_TRUE(e.stipple.has_value());
        }
        // A new technology for each file, so that the count below covers the layers of this file
        // alone.
        db::Technology t;
        gds::apply_layer_properties(*p, t);
        EXPECT_EQ(t.layer_defs().size(), s.layers);
    }
    if (read == 0) GTEST_SKIP() << "no layer properties files in " << LAYER_PROPERTIES_DIR;
}

// Each block runs only if its file could be read, so the blocks do not depend on one another.
TEST(LayerPropertiesSamples, KnownEntries) {
    if (auto p = read_sample("sky130hd.lyp")) {
        const LayerEntry* e = find_entry(*p, "pwell.drawing - 64/44");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->source, "64/44@1");
        EXPECT_EQ(e->layer, (db::LayerId{64, 44}));
        EXPECT_EQ(e->fill_color, rgb(0, 255, 255));
        EXPECT_EQ(e->dither_pattern, "C20");
        // The number in "C20" is the index into the sorted list itself, with no offset.
        EXPECT_EQ(e->stipple, p->custom_stipples[20]);
        // C0 is the first pattern by order (order 1, "blank").
        EXPECT_EQ(p->custom_stipples[0].name, "blank");
        EXPECT_EQ(p->custom_stipples[0].rows, std::vector<uint32_t>(16, 0));
        EXPECT_EQ(p->custom_stipples[1].name, "solid");
        db::Technology t;
        gds::apply_layer_properties(*p, t);
        EXPECT_EQ(t.get_layer_def({64, 44})->name, "pwell.drawing - 64/44");
        EXPECT_EQ(t.get_layer_def({64, 44})->order, 1u);
    }
    if (auto p = read_sample("gf180mcu.lyp")) {
        db::Technology t;
        gds::apply_layer_properties(*p, t);
        const db::LayerDef* comp = t.get_layer_def({22, 0});
        ASSERT_NE(comp, nullptr);
        EXPECT_EQ(comp->name, "COMP 22/0") << "named by its source";
        EXPECT_EQ(comp->style.stipple, db::builtin_stipple(5));
        EXPECT_EQ(comp->style.fill, db::FillStyle::Diagonal);
        // IND_MK is listed twice: the first entry counts.
        EXPECT_EQ(t.get_layer_def({151, 5})->style.color, rgb(0x99, 0xac, 0x7e));
    }
    if (auto p = read_sample("sg13g2.lyp")) {
        const LayerEntry* m1 = find_entry(*p, "Metal1.drawing");
        ASSERT_NE(m1, nullptr);
        EXPECT_EQ(m1->layer, (db::LayerId{8, 0}));
        EXPECT_EQ(m1->fill_color, rgb(0x39, 0xbf, 0xff));
        EXPECT_EQ(p->custom_stipples[0].name, "blank") << "orders from 0";
        EXPECT_EQ(p->custom_stipples[1].name, "m1");
        // Orders start at 0 in this file and at 1 in sky130hd.lyp, yet in both the first pattern
        // is number 0, since the number is the rank and not the order.
        EXPECT_EQ(m1->stipple, p->custom_stipples[1]);
        EXPECT_EQ(db::nearest_fill_style(*m1->stipple), db::FillStyle::DiagonalBack);
    }
    if (auto p = read_sample("EBeam.lyp")) {
        db::Technology t;
        gds::apply_layer_properties(*p, t);
        const db::LayerDef* si = t.get_layer_def({1, 0});
        ASSERT_NE(si, nullptr);
        EXPECT_EQ(si->name, "Si");
        EXPECT_EQ(si->group_path, std::vector<std::string>{"Waveguides"});
        EXPECT_TRUE(si->style.visible) << "the first Si, not the one in the hidden group Extra";
        EXPECT_TRUE(si->style.transparent);
        EXPECT_EQ(si->style.frame_width, 2) << "the later of its two widths";
        EXPECT_EQ(si->style.stipple, db::builtin_stipple(6));
        // find_entry would return the first "Si", which is in another group, so this search
        // compares the group path as well.
        const LayerEntry* extra = nullptr;
        for (const auto& e : p->entries)
            if (e.name == "Si" && e.group_path == std::vector<std::string>{"Extra"}) extra = &e;
        ASSERT_NE(extra, nullptr);
        EXPECT_FALSE(extra->visible);
        const db::LayerDef* laser = t.get_layer_def({131, 155});
        ASSERT_NE(laser, nullptr);
        EXPECT_EQ(laser->style.color, rgb(255, 0, 0)) << "#FF0000";
        EXPECT_EQ(laser->group_path, std::vector<std::string>{"SiEPIC"});
    }
}

}  // namespace
