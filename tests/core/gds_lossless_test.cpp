// The lossless mode of the GDSII codec: what a lossless decode keeps of each
// record the default decode drops, the canonical bytes the Writer gives for
// it, what it still refuses, the lossless survey, and the corpus of real
// files read, written and read again.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/io/files.hpp"
#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"
#include "tests/core/gds_bytes.hpp"

namespace {

using namespace gds_test;

const gds::DecodeOptions kLossless{.lossless = true};

Bytes real(Kind kind, uint64_t bits) { return record(kind, DataType::Real64, be64(bits)); }
// A string record holding exactly `data`: no padding is added, so the record
// length is odd when `data` is.
Bytes raw_string(Kind kind, const Bytes& data) { return record(kind, DataType::String, data); }
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What one_cell() of these elements decodes to.
gds::StreamLibrary cell_library(std::vector<gds::Element> elements) {
    gds::StreamLibrary lib;
    lib.version = 3;
    lib.modified = kModified;
    lib.accessed = kAccessed;
    lib.name = "LIB";
    lib.user_units_per_dbu = 0.001;
    lib.meters_per_dbu = 1e-9;
    lib.structures.push_back({"TOP", kModified, kAccessed, std::nullopt, std::move(elements)});
    return lib;
}

// Rebuilds structures from the lossless hooks of the visitor, attaching what
// element_extras shows to the element that follows it.
struct LosslessRebuild : gds::ElementVisitor {
    std::vector<gds::Structure> structures;
    std::optional<gds::ElementExtras> extras;
    int16_t box_type = 0;
    std::optional<int32_t> begin_extension, end_extension;
    int extras_calls = 0;

    std::optional<Error> begin_structure(std::string_view name, const gds::DateTime& modified,
                                         const gds::DateTime& accessed) override {
        structures.push_back({std::string(name), modified, accessed, std::nullopt, {}});
        return std::nullopt;
    }
    std::optional<Error> end_structure() override { return std::nullopt; }
    void structure_class(uint16_t bits) override { structures.back().structure_class = bits; }
    void element_extras(const gds::ElementExtras& e, int16_t box, std::optional<int32_t> begin,
                        std::optional<int32_t> end) override {
        EXPECT_FALSE(extras) << "two element_extras calls for one element";
        extras = e;
        box_type = box;
        begin_extension = begin;
        end_extension = end;
        ++extras_calls;
    }
    template <class E>
    void add(E element) {
        if (extras) {
            element.extras = *std::exchange(extras, std::nullopt);
            if constexpr (std::is_same_v<E, gds::BoxElement>) element.box_type = box_type;
            if constexpr (std::is_same_v<E, gds::PathElement>) {
                element.begin_extension = begin_extension;
                element.end_extension = end_extension;
            }
        }
        structures.back().elements.push_back(std::move(element));
    }
    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) override {
        add(gds::BoundaryElement{layer, datatype, {points.begin(), points.end()}});
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) override {
        add(gds::PathElement{layer, datatype, {points.begin(), points.end()}, width, path_type});
    }
    void box(int16_t layer, const std::array<Point, 5>& points) override { add(gds::BoxElement{layer, points}); }
    void reference(std::string_view name, Point point, const std::optional<gds::Transform>& transform) override {
        add(gds::ReferenceElement{std::string(name), point, transform});
    }
    void array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<gds::Transform>& transform, uint64_t) override {
        add(gds::ArrayReferenceElement{std::string(name), columns, rows, points, transform});
    }
    void text(const gds::TextElement& t) override {
        EXPECT_TRUE(t.extras.empty());
        add(t);
    }
    void node(const gds::NodeElement& n) override {
        EXPECT_TRUE(n.extras.empty());
        add(n);
    }
};

Result<gds::StreamLibrary> decode_by_lossless_visitor(std::span<const uint8_t> bytes, int* extras_calls = nullptr) {
    LosslessRebuild rebuild;
    Result<gds::StreamLibrary> result = gds::decode(bytes, rebuild, kLossless);
    if (auto* lib = std::get_if<gds::StreamLibrary>(&result)) lib->structures = std::move(rebuild.structures);
    if (extras_calls) *extras_calls = rebuild.extras_calls;
    return result;
}

// ================================================================ what a lossless decode keeps

struct LosslessCase {
    std::string name;
    Bytes bytes;
    Bytes canonical;          // what writing the lossless decode gives; empty: `bytes` itself
    gds::StreamLibrary want;  // the lossless decode
    Bytes plain;              // a file that the default decode reads as it reads `bytes`...
    std::string refused;      // ...or a part of its message when it refuses `bytes`
    int extras_calls = 0;     // how many elements the visitor is shown extras for
};

std::vector<LosslessCase> lossless_cases() {
    using gds::Transform;
    const Bytes header = i16(Kind::HEADER, {3}) + dates(Kind::BGNLIB);
    const Bytes square_xy = points({0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
    const std::vector<Point> square_points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const std::array<Point, 5> box_points = {{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}};
    const std::string binary("a\0\xFF\xFE", 4);  // an embedded zero, and not UTF-8

    std::vector<LosslessCase> cases;
    {
        const Bytes body = i16(Kind::LAYER, {4}) + i16(Kind::TEXTTYPE, {2}) + flags(Kind::PRESENTATION, 0, 0x15) +
                           i16(Kind::PATHTYPE, {1}) + i32(Kind::WIDTH, {-5}) + flags(Kind::STRANS, 0x80, 0x06) +
                           real(Kind::MAG, kTwo) + real(Kind::ANGLE, kNinety) + points({1, 2}) +
                           text(Kind::STRING, "label");
        cases.push_back({"TEXT with every record", one_cell(element(Kind::TEXT, body)), {},
                         cell_library({gds::TextElement{.layer = 4, .text_type = 2, .presentation = 0x15,
                                                        .path_type = 1, .width = -5,
                                                        .transform = Transform{.reflected = true,
                                                                               .absolute_magnification = true,
                                                                               .absolute_angle = true,
                                                                               .magnification = 2.0,
                                                                               .angle = 90.0},
                                                        .point = {1, 2}, .string = "label"}}),
                         one_cell({}), ""});
    }
    cases.push_back(
        {"TEXT with its records out of order, MAG without STRANS and a STRING of any bytes",
         one_cell(element(Kind::TEXT, text(Kind::STRING, binary) + points({0, 0}) + real(Kind::MAG, kTwo) +
                                          i16(Kind::TEXTTYPE, {0}) + i16(Kind::LAYER, {1}))),
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + real(Kind::MAG, kTwo) +
                                          points({0, 0}) + text(Kind::STRING, binary))),
         cell_library({gds::TextElement{.layer = 1, .transform = Transform{.strans = false, .magnification = 2.0},
                                        .point = {0, 0}, .string = binary}}),
         one_cell({}), ""});
    cases.push_back(
        {"STRING and PROPVALUE lose every trailing zero",
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0}) +
                                          raw_string(Kind::STRING, {'a', 'b', 0, 0}) + i16(Kind::PROPATTR, {3}) +
                                          raw_string(Kind::PROPVALUE, {'v', 0, 0, 0}))),
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0}) +
                                          text(Kind::STRING, "ab") + i16(Kind::PROPATTR, {3}) +
                                          text(Kind::PROPVALUE, "v"))),
         cell_library({gds::TextElement{.layer = 1, .point = {0, 0}, .string = "ab",
                                        .extras = {.properties = {{3, "v"}}}}}),
         one_cell({}), "", 1});
    {
        // LIBNAME, STRNAME, SNAME, STRING and PROPVALUE without their padding.
        const Bytes text_body = i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0});
        const Bytes odd = header + raw_string(Kind::LIBNAME, bytes_of("LIB")) + units() + dates(Kind::BGNSTR) +
                          raw_string(Kind::STRNAME, bytes_of("TOP")) +
                          element(Kind::SREF, raw_string(Kind::SNAME, bytes_of("abc")) + points({5, 6}) +
                                                  i16(Kind::PROPATTR, {1}) + raw_string(Kind::PROPVALUE, {'p'})) +
                          element(Kind::TEXT, text_body + raw_string(Kind::STRING, bytes_of("xyz"))) +
                          none(Kind::ENDSTR) + none(Kind::ENDLIB);
        cases.push_back({"string records of odd length", odd,
                         one_cell(element(Kind::SREF, text(Kind::SNAME, "abc") + points({5, 6}) +
                                                          i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "p")) +
                                  element(Kind::TEXT, text_body + text(Kind::STRING, "xyz"))),
                         cell_library({gds::ReferenceElement{"abc", {5, 6}, std::nullopt, {.properties = {{1, "p"}}}},
                                       gds::TextElement{.layer = 1, .point = {0, 0}, .string = "xyz"}}),
                         {}, "record LIBNAME at byte 34: length 7 is odd", 1});
    }
    cases.push_back({"NODE with flags, plex and a property",
                     one_cell(element(Kind::NODE, flags(Kind::ELFLAGS, 0, 1) + i32(Kind::PLEX, {7}) +
                                                      i16(Kind::LAYER, {5}) + i16(Kind::NODETYPE, {3}) +
                                                      points({1, 2, 3, 4}) + i16(Kind::PROPATTR, {1}) +
                                                      text(Kind::PROPVALUE, "note"))),
                     {},
                     cell_library({gds::NodeElement{5, 3, {{1, 2}, {3, 4}}, {1, 7, {{1, "note"}}}}}),
                     one_cell({}), "", 1});
    cases.push_back({"BOX with a BOXTYPE",
                     one_cell(element(Kind::BOX, i16(Kind::LAYER, {3}) + i16(Kind::BOXTYPE, {6}) + five_points())),
                     {},
                     cell_library({gds::BoxElement{3, box_points, 6}}),
                     one_cell(element(Kind::BOX, i16(Kind::LAYER, {3}) + i16(Kind::BOXTYPE, {0}) + five_points())),
                     "", 1});
    cases.push_back(
        {"PATH with its extensions, records out of order",
         one_cell(element(Kind::PATH, i32(Kind::ENDEXTN, {-4}) + i16(Kind::LAYER, {2}) + i32(Kind::WIDTH, {20}) +
                                          i16(Kind::DATATYPE, {7}) + i32(Kind::BGNEXTN, {3}) +
                                          i16(Kind::PATHTYPE, {4}) + points({0, 0, 100, 0}))),
         one_cell(element(Kind::PATH, i16(Kind::LAYER, {2}) + i16(Kind::DATATYPE, {7}) + i16(Kind::PATHTYPE, {4}) +
                                          i32(Kind::WIDTH, {20}) + i32(Kind::BGNEXTN, {3}) +
                                          i32(Kind::ENDEXTN, {-4}) + points({0, 0, 100, 0}))),
         cell_library({gds::PathElement{2, 7, {{0, 0}, {100, 0}}, 20, 4, 3, -4}}),
         one_cell(element(Kind::PATH, i16(Kind::LAYER, {2}) + i16(Kind::DATATYPE, {7}) + i16(Kind::PATHTYPE, {4}) +
                                          i32(Kind::WIDTH, {20}) + points({0, 0, 100, 0}))),
         "", 1});
    cases.push_back(
        {"BOUNDARY with flags, plex and properties anywhere",
         one_cell(element(Kind::BOUNDARY, i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "x") +
                                              i16(Kind::LAYER, {1}) + i32(Kind::PLEX, {-1}) +
                                              i16(Kind::DATATYPE, {0}) + flags(Kind::ELFLAGS, 0x80, 2) + square_xy +
                                              i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "x") +
                                              i16(Kind::PROPATTR, {-7}) +
                                              raw_string(Kind::PROPVALUE, {0xFF, 0x00, 0x01, 0x80}))),
         one_cell(element(Kind::BOUNDARY, flags(Kind::ELFLAGS, 0x80, 2) + i32(Kind::PLEX, {-1}) +
                                              i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + square_xy +
                                              i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "x") +
                                              i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "x") +
                                              i16(Kind::PROPATTR, {-7}) +
                                              raw_string(Kind::PROPVALUE, {0xFF, 0x00, 0x01, 0x80}))),
         cell_library({gds::BoundaryElement{
             1, 0, square_points, {0x8002, -1, {{1, "x"}, {1, "x"}, {-7, std::string("\xFF\x00\x01\x80", 4)}}}}}),
         one_cell(square()), "", 1});
    cases.push_back(
        {"SREF and AREF with flags, plex and properties",
         one_cell(element(Kind::SREF, text(Kind::SNAME, "S") + flags(Kind::STRANS, 0x80, 0) +
                                          real(Kind::ANGLE, kNinety) + flags(Kind::ELFLAGS, 0, 1) + points({5, 6}) +
                                          i16(Kind::PROPATTR, {2}) + text(Kind::PROPVALUE, "ref")) +
                  element(Kind::AREF, i32(Kind::PLEX, {0x01000002}) + text(Kind::SNAME, "S") +
                                          i16(Kind::COLROW, {2, 3}) + flags(Kind::STRANS, 0, 0x04) +
                                          real(Kind::MAG, kTwo) + points({0, 0, 20, 0, 0, 30}))),
         one_cell(element(Kind::SREF, flags(Kind::ELFLAGS, 0, 1) + text(Kind::SNAME, "S") +
                                          flags(Kind::STRANS, 0x80, 0) + real(Kind::ANGLE, kNinety) +
                                          points({5, 6}) + i16(Kind::PROPATTR, {2}) + text(Kind::PROPVALUE, "ref")) +
                  element(Kind::AREF, i32(Kind::PLEX, {0x01000002}) + text(Kind::SNAME, "S") +
                                          flags(Kind::STRANS, 0, 0x04) + real(Kind::MAG, kTwo) +
                                          i16(Kind::COLROW, {2, 3}) + points({0, 0, 20, 0, 0, 30}))),
         cell_library({gds::ReferenceElement{"S", {5, 6}, Transform{.reflected = true, .angle = 90.0},
                                             {1, std::nullopt, {{2, "ref"}}}},
                       gds::ArrayReferenceElement{"S", 2, 3, {{{0, 0}, {20, 0}, {0, 30}}},
                                                  Transform{.absolute_magnification = true, .magnification = 2.0},
                                                  {std::nullopt, 0x01000002, {}}}}),
         one_cell(sref("S", flags(Kind::STRANS, 0x80, 0) + real(Kind::ANGLE, kNinety)) +
                  element(Kind::AREF, text(Kind::SNAME, "S") + flags(Kind::STRANS, 0, 0x04) + real(Kind::MAG, kTwo) +
                                          i16(Kind::COLROW, {2, 3}) + points({0, 0, 20, 0, 0, 30}))),
         "", 2});
    cases.push_back({"ANGLE without STRANS stays without it", one_cell(sref("S", real(Kind::ANGLE, kNinety))), {},
                     cell_library({gds::ReferenceElement{"S", {5, 6}, Transform{.strans = false, .angle = 90.0}}}),
                     one_cell(sref("S", real(Kind::ANGLE, kNinety))), ""});
    {
        gds::StreamLibrary want = cell_library({gds::BoundaryElement{1, 0, square_points}});
        want.structures[0].structure_class = 0x0003;
        cases.push_back({"STRCLASS directly after STRNAME",
                         library(dates(Kind::BGNSTR) + text(Kind::STRNAME, "TOP") + flags(Kind::STRCLASS, 0, 3) +
                                 square() + none(Kind::ENDSTR)),
                         {}, want, {},
                         "record STRCLASS at byte 98: not allowed in structure 'TOP', which holds only"});
    }
    {
        const Bytes bytes = header + i16(Kind::LIBDIRSIZE, {10}) + text(Kind::SRFNAME, "file.srf") +
                            i16(Kind::LIBSECUR, {1, 2, 3}) + text(Kind::LIBNAME, "LIB") +
                            text(Kind::REFLIBS, "other") + text(Kind::FONTS, "f1") + text(Kind::ATTRTABLE, "attrs") +
                            i16(Kind::GENERATIONS, {3}) + i16(Kind::FORMAT, {1}) + text(Kind::MASK, "m1") +
                            text(Kind::MASK, "m2;3") + none(Kind::ENDMASKS) + units() + structure("TOP") +
                            none(Kind::ENDLIB);
        gds::StreamLibrary want = cell_library({});
        want.records = {{Kind::LIBDIRSIZE, {0, 10}},
                        {Kind::SRFNAME, bytes_of("file.srf")},
                        {Kind::LIBSECUR, {0, 1, 0, 2, 0, 3}},
                        {Kind::REFLIBS, bytes_of(std::string_view("other\0", 6))},
                        {Kind::FONTS, bytes_of("f1")},
                        {Kind::ATTRTABLE, bytes_of(std::string_view("attrs\0", 6))},
                        {Kind::GENERATIONS, {0, 3}},
                        {Kind::FORMAT, {0, 1}},
                        {Kind::MASK, bytes_of("m1")},
                        {Kind::MASK, bytes_of("m2;3")},
                        {Kind::ENDMASKS, {}}};
        cases.push_back({"every optional library record in its place", bytes, {}, want, {},
                         "record LIBDIRSIZE at byte 34: the optional library records REFLIBS, FONTS, GENERATIONS, "
                         "ATTRTABLE, FORMAT, LIBDIRSIZE, SRFNAME and LIBSECUR are not supported"});
    }
    {
        // Between BGNLIB and UNITS any order is taken; written back, each
        // goes to its side of LIBNAME. An SRFNAME of odd length gets its
        // padding byte.
        const Bytes bytes = header + text(Kind::REFLIBS, "lib") + text(Kind::LIBNAME, "LIB") +
                            i16(Kind::FORMAT, {0}) + raw_string(Kind::SRFNAME, bytes_of("abc")) + units() +
                            structure("TOP") + none(Kind::ENDLIB);
        const Bytes canonical = header + text(Kind::SRFNAME, "abc") + text(Kind::LIBNAME, "LIB") +
                                text(Kind::REFLIBS, "lib") + i16(Kind::FORMAT, {0}) + units() + structure("TOP") +
                                none(Kind::ENDLIB);
        gds::StreamLibrary want = cell_library({});
        want.records = {{Kind::SRFNAME, {'a', 'b', 'c', 0}}, {Kind::REFLIBS, {'l', 'i', 'b', 0}}, {Kind::FORMAT, {0, 0}}};
        cases.push_back({"optional library records out of their places", bytes, canonical, want, {},
                         "record REFLIBS at byte 34: the optional library records"});
    }
    return cases;
}

TEST(GdsLossless, KeepsEveryRecordAndWritesItBackCanonically) {
    for (const LosslessCase& c : lossless_cases()) {
        SCOPED_TRACE(c.name);
        const Result<gds::StreamLibrary> decoded = gds::decode(c.bytes, kLossless);
        const gds::StreamLibrary lib = expect_ok(decoded);
        EXPECT_EQ(lib, c.want);
        const Bytes& canonical = c.canonical.empty() ? c.bytes : c.canonical;
        const Bytes written = expect_ok(gds::encode(lib));
        EXPECT_EQ(written, canonical);
        EXPECT_EQ(expect_ok(gds::decode(written, kLossless)), c.want);

        // Every way in agrees.
        EXPECT_EQ(gds::detail::decode_record_by_record(c.bytes, kLossless), decoded);
        int extras_calls = -1;
        EXPECT_EQ(decode_by_lossless_visitor(c.bytes, &extras_calls), decoded);
        EXPECT_EQ(extras_calls, c.extras_calls);
        EXPECT_EQ(expect_ok(names_of(gds::survey(c.bytes, kLossless))), std::vector<std::string>{"TOP"});

        // The default decode reads the same bytes as it always has.
        if (c.refused.empty()) {
            EXPECT_EQ(gds::decode(c.bytes), gds::decode(c.plain));
        } else {
            const std::string message = error_of(gds::decode(c.bytes));
            EXPECT_NE(message.find(c.refused), std::string::npos) << message;
        }
    }
}

// ================================================================ what it still refuses

TEST(GdsLossless, RefusesMalformedContentWithTheDecodersMessages) {
    const Bytes header = i16(Kind::HEADER, {3}) + dates(Kind::BGNLIB);
    const Bytes libname = text(Kind::LIBNAME, "LIB");
    const Bytes endlib = none(Kind::ENDLIB);
    const Bytes in_boundary = i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0});
    const auto boundary_with = [&](const Bytes& body) { return one_cell(element(Kind::BOUNDARY, body)); };
    const auto top_with = [&](const Bytes& after_strname) {
        return library(dates(Kind::BGNSTR) + text(Kind::STRNAME, "TOP") + after_strname + none(Kind::ENDSTR));
    };
    Bytes string_past_end = head() + dates(Kind::BGNSTR) + text(Kind::STRNAME, "TOP") + none(Kind::TEXT) +
                            i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0}) +
                            raw_string(Kind::STRING, bytes_of("abc"));
    string_past_end.resize(string_past_end.size() - 2);

    const struct {
        const char* name;
        Bytes bytes;
        std::string message;  // a part of the message
    } cases[] = {
        {"STRCLASS after an element", top_with(square() + flags(Kind::STRCLASS, 0, 0)),
         "record STRCLASS at byte 162: not allowed in structure 'TOP'"},
        {"a second STRCLASS", top_with(flags(Kind::STRCLASS, 0, 0) + flags(Kind::STRCLASS, 0, 0)),
         "record STRCLASS at byte 104: not allowed in structure 'TOP'"},
        {"STRCLASS as a two-byte integer", top_with(i16(Kind::STRCLASS, {1})),
         "record STRCLASS at byte 98: data type 2 (two-byte integer), expected 1 (bit array)"},
        {"FORMAT after UNITS", head() + i16(Kind::FORMAT, {0}) + endlib,
         "record FORMAT at byte 62: the optional library records belong between BGNLIB and UNITS"},
        {"FORMAT before BGNLIB", i16(Kind::HEADER, {3}) + i16(Kind::FORMAT, {0}),
         "record FORMAT at byte 6: the optional library records belong between BGNLIB and UNITS"},
        {"MASK inside a structure", one_cell(text(Kind::MASK, "m")),
         "record MASK at byte 98: the optional library records belong between BGNLIB and UNITS"},
        {"GENERATIONS of two values", header + libname + i16(Kind::GENERATIONS, {1, 2}) + units() + endlib,
         "record GENERATIONS at byte 42: holds 2 two-byte integers, expected 1"},
        {"FORMAT as a string", header + libname + text(Kind::FORMAT, "x") + units() + endlib,
         "record FORMAT at byte 42: data type 6 (string), expected 2 (two-byte integer)"},
        {"ENDMASKS with data", header + libname + record(Kind::ENDMASKS, DataType::NoData, {0, 0}) + units() + endlib,
         "record ENDMASKS at byte 42: holds 2 data bytes, expected none"},
        {"a second LIBNAME", header + libname + text(Kind::FONTS, "f") + libname + units() + endlib,
         "record LIBNAME at byte 48: expected UNITS after LIBNAME"},
        {"UNITS before LIBNAME", header + text(Kind::SRFNAME, "s") + units() + libname + endlib,
         "record UNITS at byte 40: expected LIBNAME after BGNLIB"},
        {"odd length of a record that is not a string",
         boundary_with(record(Kind::LAYER, DataType::Int16, {0, 1, 2}) + i16(Kind::DATATYPE, {0}) + points({})),
         "record LAYER at byte 102: length 7 is odd"},
        {"odd-length SNAME of another data type",
         one_cell(element(Kind::SREF, record(Kind::SNAME, DataType::Int16, bytes_of("abc")) + points({0, 0}))),
         "record SNAME at byte 102: length 7 is odd"},
        {"odd-length STRING where none may come", boundary_with(in_boundary + raw_string(Kind::STRING, bytes_of("abc"))),
         "record STRING at byte 114: length 7 is odd"},
        {"odd-length PROPVALUE without a PROPATTR",
         boundary_with(in_boundary + points({}) + raw_string(Kind::PROPVALUE, bytes_of("abc"))),
         "record PROPVALUE at byte 118: length 7 is odd"},
        {"odd-length STRING past the end", string_past_end,
         "record STRING at byte 126: length 7 is odd"},
        {"odd-length STRNAME that is not UTF-8", library(dates(Kind::BGNSTR) + raw_string(Kind::STRNAME, {'a', 0xFF, 'b'}) +
                                                         none(Kind::ENDSTR)),
         "record STRNAME at byte 90: the name is not valid UTF-8"},
        {"odd-length SRFNAME may be any bytes, an odd-length LIBNAME not",
         header + raw_string(Kind::SRFNAME, {0xFF}) + raw_string(Kind::LIBNAME, {0xFF}) + units() + endlib,
         "record LIBNAME at byte 39: the name is not valid UTF-8"},
        {"TEXT with two STRINGs",
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0}) +
                                          text(Kind::STRING, "a") + text(Kind::STRING, "b"))),
         "TEXT element at byte 98: second record STRING at byte 132"},
        {"BOXTYPE in a BOUNDARY", boundary_with(in_boundary + i16(Kind::BOXTYPE, {1}) + points({})),
         "BOUNDARY element at byte 98: record BOXTYPE at byte 114 does not belong in it"},
        {"BGNEXTN in a BOUNDARY", boundary_with(in_boundary + i32(Kind::BGNEXTN, {1}) + points({})),
         "BOUNDARY element at byte 98: record BGNEXTN at byte 114 does not belong in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of(gds::decode(c.bytes, kLossless));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(error_of(names_of(gds::survey(c.bytes, kLossless))), message);
        EXPECT_EQ(error_of(gds::detail::decode_record_by_record(c.bytes, kLossless)), message);
        EXPECT_EQ(error_of(decode_by_lossless_visitor(c.bytes)), message);
        EXPECT_TRUE(std::holds_alternative<Error>(gds::decode(c.bytes))) << "the default decode takes it";
    }
}

// Every lossless case at once, with every element kind, in one file.
Bytes rich_file() {
    return i16(Kind::HEADER, {600}) + dates(Kind::BGNLIB) + i16(Kind::LIBDIRSIZE, {10}) +
           text(Kind::SRFNAME, "x.srf") + text(Kind::LIBNAME, "LIB") + text(Kind::REFLIBS, "a") +
           i16(Kind::FORMAT, {1}) + text(Kind::MASK, "m") + none(Kind::ENDMASKS) + units() +
           dates(Kind::BGNSTR) + text(Kind::STRNAME, "A") + flags(Kind::STRCLASS, 0, 1) +
           square() +
           element(Kind::BOX, flags(Kind::ELFLAGS, 0, 2) + i16(Kind::LAYER, {3}) + i16(Kind::BOXTYPE, {6}) +
                                  five_points()) +
           none(Kind::ENDSTR) + drop_front(every_element(), 62);
}

TEST(GdsLossless, EveryTruncationFails) {
    const Bytes whole = rich_file();
    const gds::StreamLibrary lib = expect_ok(gds::decode(whole, kLossless));
    ASSERT_EQ(lib.structures.size(), 3u);
    ASSERT_EQ(lib.records.size(), 6u);
    for (size_t n = 0; n < whole.size(); ++n) {
        const std::span<const uint8_t> cut(whole.data(), n);
        const Result<gds::StreamLibrary> result = gds::decode(cut, kLossless);
        ASSERT_TRUE(std::holds_alternative<Error>(result)) << "decoded from its first " << n << " bytes";
        EXPECT_EQ(error_of(names_of(gds::survey(cut, kLossless))), std::get<Error>(result).message) << n;
        EXPECT_EQ(gds::detail::decode_record_by_record(cut, kLossless), result) << n;
    }
}

// Decoding through a small window from a file gives what decoding the bytes
// gives, odd record lengths included (they leave records at odd offsets).
class GdsLosslessFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() / ("gds_lossless_test_" + std::to_string(::getpid()))).string();
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string path_;
};

TEST_F(GdsLosslessFile, WindowsAndPassesAgreeWithTheBytes) {
    std::vector<Bytes> files = {rich_file()};
    for (const LosslessCase& c : lossless_cases()) files.push_back(c.bytes);
    for (const Bytes& bytes : files) {
        ASSERT_FALSE(save_file(path_, [&](int fd) -> std::optional<Error> {
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return Error{"short"};
            return std::nullopt;
        }));
        const Result<gds::StreamLibrary> want = gds::decode(bytes, kLossless);
        ASSERT_TRUE(std::holds_alternative<gds::StreamLibrary>(want));
        const gds::StreamFile file = open_stream(path_);
        for (size_t window : {4, 5, 7, 64}) EXPECT_EQ(file.decode_through(window, kLossless), want) << window;
        EXPECT_EQ(file.decode(kLossless), want);
        EXPECT_EQ(gds::decode_file(path_, kLossless), want);
        EXPECT_EQ(names_of(file.survey(kLossless)), names_of(gds::survey(bytes, kLossless)));
        LosslessRebuild rebuild;
        Result<gds::StreamLibrary> visited = file.decode(rebuild, kLossless);
        if (auto* lib = std::get_if<gds::StreamLibrary>(&visited)) lib->structures = std::move(rebuild.structures);
        EXPECT_EQ(visited, want);
    }
}

// ================================================================ the survey

TEST(GdsLossless, SurveyCountsByLayerAndDatatype) {
    const auto boundary_on = [](int layer, int datatype) {
        return element(Kind::BOUNDARY, i16(Kind::LAYER, {layer}) + i16(Kind::DATATYPE, {datatype}) + points({}));
    };
    const Bytes text_element = element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {9}) +
                                                       points({0, 0}) + text(Kind::STRING, "t"));
    // The first boundary is taken by the decoder's shortcut, the second
    // (with ELFLAGS) record by record: both count alike.
    const Bytes bytes = library(
        structure("A", boundary_on(1, 0) +
                           element(Kind::BOUNDARY, flags(Kind::ELFLAGS, 0, 1) + i16(Kind::LAYER, {1}) +
                                                       i16(Kind::DATATYPE, {2}) + points({})) +
                           boundary_on(1, 0) + boundary_on(-1, 5) +
                           element(Kind::BOX, i16(Kind::LAYER, {1}) + i16(Kind::BOXTYPE, {2}) + five_points()) +
                           element(Kind::PATH, i16(Kind::LAYER, {2}) + i16(Kind::DATATYPE, {0}) + points({0, 0})) +
                           sref("B") + text_element + text_element +
                           element(Kind::AREF, text(Kind::SNAME, "B") + i16(Kind::COLROW, {1, 1}) +
                                                   points({0, 0, 1, 0, 0, 1})) +
                           element(Kind::NODE, i16(Kind::LAYER, {1}) + i16(Kind::NODETYPE, {0}) + points({0, 0}))) +
        structure("B"));
    using K = gds::Survey;
    using Counts = std::vector<std::pair<uint32_t, uint64_t>>;
    const auto sorted = [](Counts c) {
        std::sort(c.begin(), c.end());
        return c;
    };

    const gds::Survey lossless = expect_ok(gds::survey(bytes, kLossless));
    ASSERT_EQ(lossless.structures.size(), 2u);
    const gds::Survey::Structure& a = lossless.structures[0];
    EXPECT_EQ(sorted(a.shapes_per_layer),
              sorted({{K::key(1, 0), 2}, {K::key(1, 2), 2}, {K::key(-1, 5), 1}, {K::key(2, 0), 1}}));
    EXPECT_EQ(K::key(-1, 5), 0xFFFF0005u);
    EXPECT_EQ(a.references, 2u);
    EXPECT_EQ(a.array_references, 1u);
    EXPECT_EQ(a.texts, 2u);
    EXPECT_TRUE(lossless.structures[1].shapes_per_layer.empty());

    const gds::Survey plain = expect_ok(gds::survey(bytes));
    const gds::Survey::Structure& p = plain.structures.at(0);
    EXPECT_EQ(sorted(p.shapes_per_layer), sorted({{K::key(1, 0), 4}, {K::key(-1, 0), 1}, {K::key(2, 0), 1}}));
    EXPECT_EQ(p.array_references, 1u);
    EXPECT_EQ(p.references, 2u);  // SREF and AREF, counted by both
    EXPECT_EQ(p.texts, 0u);
}

// ================================================================ the Writer

TEST(GdsLossless, ElementWritesWhatTheSingleCallsWrite) {
    using gds::Transform;
    const std::vector<Point> pts = {{0, 0}, {10, 0}, {10, 10}};
    const std::array<Point, 5> box_points = {{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}};
    const std::array<Point, 3> lattice = {{{0, 0}, {20, 0}, {0, 30}}};
    const Transform turned{.reflected = true, .magnification = 2.0, .angle = 90.0};
    const struct {
        const char* name;
        gds::Element element;
        std::function<void(gds::Writer&)> call;
    } cases[] = {
        {"boundary", gds::BoundaryElement{1, 2, pts}, [&](gds::Writer& w) { w.boundary(1, 2, pts); }},
        {"path", gds::PathElement{3, 4, pts, 40, 2}, [&](gds::Writer& w) { w.path(3, 4, int16_t{2}, 40, pts); }},
        {"bare path", gds::PathElement{3, 4, pts, {}, {}},
         [&](gds::Writer& w) { w.path(3, 4, std::nullopt, std::nullopt, pts); }},
        {"box", gds::BoxElement{5, box_points}, [&](gds::Writer& w) { w.box(5, box_points); }},
        {"reference", gds::ReferenceElement{"S", {1, 2}, std::nullopt},
         [&](gds::Writer& w) { w.reference("S", {1, 2}, std::nullopt); }},
        {"turned reference", gds::ReferenceElement{"S", {1, 2}, turned},
         [&](gds::Writer& w) { w.reference("S", {1, 2}, turned); }},
        {"array", gds::ArrayReferenceElement{"S", 2, 3, lattice, turned},
         [&](gds::Writer& w) { w.array_reference("S", 2, 3, lattice, turned); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto by_element = element_records([&](gds::Writer& w) { w.element(c.element); });
        const auto by_call = element_records(c.call);
        ASSERT_FALSE(by_call.empty());
        EXPECT_EQ(kinds(by_element), kinds(by_call));
        for (size_t i = 0; i < std::min(by_element.size(), by_call.size()); ++i)
            EXPECT_EQ(by_element[i].data, by_call[i].data) << i;
    }
}

TEST(GdsLossless, TransformFlagsAreNeverLostForWantOfSTRANS) {
    const auto records = element_records([](gds::Writer& w) {
        w.element(gds::ReferenceElement{"S", {0, 0}, gds::Transform{.strans = false, .reflected = true, .angle = 90.0}});
    });
    ASSERT_EQ(kinds(records), (std::vector<std::string>{"SREF", "SNAME", "STRANS", "ANGLE", "XY", "ENDEL"}));
    EXPECT_EQ(records[2].data, Bytes({0x80, 0x00}));
}

TEST(GdsLossless, WriterRefusesWhatNoRecordHolds) {
    const std::string big(65531, 'v');
    const auto node = [](size_t n) { return gds::NodeElement{1, 0, std::vector<Point>(n)}; };
    const struct {
        const char* name;
        std::function<bool(gds::Writer&)> call;
        std::string message;
    } cases[] = {
        {"NODE without points", [&](gds::Writer& w) { return w.element(node(0)); },
         "writing 'memory': a node with 0 points: a NODE holds 1 to 50"},
        {"NODE of 51 points", [&](gds::Writer& w) { return w.element(node(51)); },
         "writing 'memory': a node with 51 points: a NODE holds 1 to 50"},
        {"STRING of 65,531 bytes",
         [&](gds::Writer& w) { return w.element(gds::TextElement{.string = big}); },
         "writing 'memory': a 65531-byte STRING does not fit in a record of at most 65535 bytes"},
        {"PROPVALUE of 65,531 bytes",
         [&](gds::Writer& w) {
             return w.element(gds::BoxElement{1, {}, 0, {.properties = {{1, "ok"}, {2, big}}}});
         },
         "writing 'memory': a 65531-byte PROPVALUE does not fit in a record of at most 65535 bytes"},
        {"SNAME not UTF-8 keeps its check",
         [&](gds::Writer& w) { return w.element(gds::ReferenceElement{"\xFF", {0, 0}, std::nullopt}); },
         "writing 'memory': SNAME '\xFF' is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        gds::Writer w(bytes);
        w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
        w.begin_structure("TOP", kModified, kAccessed);
        EXPECT_FALSE(c.call(w));
        ASSERT_TRUE(w.error());
        EXPECT_EQ(w.error()->message, c.message);
    }

    const struct {
        const char* name;
        gds::LibraryRecord record;
        std::string message;
    } records[] = {
        {"UNITS", {Kind::UNITS, Bytes(16, 0)}, "writing 'memory': UNITS is not one of the optional library records"},
        {"an unknown kind", {Kind(0x70), {}}, "writing 'memory': record 0x70 is not one of the optional library records"},
        {"FORMAT of three bytes", {Kind::FORMAT, {0, 0, 0}}, "writing 'memory': a FORMAT record cannot hold 3 data bytes"},
        {"FORMAT of two values", {Kind::FORMAT, {0, 0, 0, 1}}, "writing 'memory': a FORMAT record cannot hold 4 data bytes"},
        {"ENDMASKS with data", {Kind::ENDMASKS, {0, 0}}, "writing 'memory': a ENDMASKS record cannot hold 2 data bytes"},
        {"SRFNAME of 65,531 bytes", {Kind::SRFNAME, Bytes(65531, 'a')},
         "writing 'memory': a 65531-byte SRFNAME does not fit in a record of at most 65535 bytes"},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        gds::Writer w(bytes);
        EXPECT_FALSE(w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9, 3, {&c.record, 1}));
        ASSERT_TRUE(w.error());
        EXPECT_EQ(w.error()->message, c.message);
        EXPECT_TRUE(bytes.empty());
    }

    // The largest string records, and bytes that are not UTF-8, are written.
    gds::StreamLibrary lib = cell_library({gds::TextElement{.string = std::string(65530, '\xFF'),
                                                            .extras = {.properties = {{1, std::string(65530, '\x80')}}}}});
    lib.records = {{Kind::SRFNAME, Bytes(65530, 0xFE)}, {Kind::LIBSECUR, {}}};
    EXPECT_EQ(expect_ok(gds::decode(expect_ok(gds::encode(lib)), kLossless)), lib);
}

// ================================================================ round trips

gds::StreamLibrary random_lossless_library(uint32_t seed) {
    std::mt19937 rng(seed);
    auto coordinate = [&] { return int32_t(rng()); };
    auto small = [&](int n) { return int(rng() % n); };
    auto maybe = [&](auto value) { return small(2) ? std::optional(value) : std::nullopt; };
    auto bytes = [&](size_t n) {  // any bytes, but a zero at the end would be taken for padding
        std::string s(n, 0);
        for (char& c : s) c = char(rng());
        if (!s.empty() && s.back() == 0) s.back() = 1;
        return s;
    };
    auto points = [&](size_t n) {
        std::vector<Point> pts(n);
        for (Point& p : pts) p = {coordinate(), coordinate()};
        return pts;
    };
    auto transform = [&]() -> std::optional<gds::Transform> {
        switch (small(3)) {
            case 0: return std::nullopt;
            case 1:  // MAG or ANGLE alone
                if (small(2)) return gds::Transform{.strans = false, .magnification = std::ldexp(double(rng()), -20)};
                return gds::Transform{.strans = false, .angle = 45.0 * small(8)};
            default: {
                gds::Transform t{.reflected = small(2) == 1, .absolute_magnification = small(2) == 1,
                                 .absolute_angle = small(2) == 1};
                if (small(2)) t.magnification = std::ldexp(double(rng()), -small(40));
                if (small(2)) t.angle = 90.0 * small(4) + (small(2) ? 0.5 : 0.0);
                return t;
            }
        }
    };
    auto extras = [&] {
        gds::ElementExtras e;
        if (small(3) == 0) e.flags = uint16_t(rng());
        if (small(3) == 0) e.plex = coordinate();
        for (int i = small(3) == 0 ? small(4) : 0; i > 0; --i) e.properties.push_back({int16_t(rng()), bytes(small(9))});
        return e;
    };

    gds::StreamLibrary lib;
    lib.name = "random";
    lib.version = 7;
    lib.user_units_per_dbu = 0.001;
    lib.meters_per_dbu = 1e-9;
    if (small(2)) lib.records.push_back({Kind::LIBDIRSIZE, {0, uint8_t(rng())}});
    lib.records.push_back({Kind::SRFNAME, {'s', 'r', 'f', 0}});
    lib.records.push_back({Kind::GENERATIONS, {0, 3}});
    lib.records.push_back({Kind::FORMAT, {0, 1}});
    lib.records.push_back({Kind::MASK, {'m', '1'}});
    lib.records.push_back({Kind::ENDMASKS, {}});
    for (int s = 0; s < 10; ++s) {
        gds::Structure st{"cell" + std::to_string(s), kModified, kAccessed, maybe(uint16_t(rng())), {}};
        for (int e = 0; e < 60; ++e) {
            switch (small(7)) {
                case 0:
                    st.elements.push_back(gds::BoundaryElement{int16_t(rng()), int16_t(rng()), points(small(12)), extras()});
                    break;
                case 1:
                    st.elements.push_back(gds::PathElement{int16_t(rng()), int16_t(rng()), points(small(12)),
                                                           maybe(coordinate()), maybe(int16_t(small(5))),
                                                           maybe(coordinate()), maybe(coordinate()), extras()});
                    break;
                case 2: {
                    gds::BoxElement box{int16_t(rng()), {}, int16_t(rng()), extras()};
                    for (Point& p : box.points) p = {coordinate(), coordinate()};
                    st.elements.push_back(box);
                    break;
                }
                case 3:
                    st.elements.push_back(gds::ReferenceElement{"cell" + std::to_string(small(10)),
                                                                {coordinate(), coordinate()}, transform(), extras()});
                    break;
                case 4: {
                    gds::ArrayReferenceElement array{"cell" + std::to_string(small(10)), int16_t(rng()), int16_t(rng()),
                                                     {}, transform(), extras()};
                    for (Point& p : array.points) p = {coordinate(), coordinate()};
                    st.elements.push_back(array);
                    break;
                }
                case 5:
                    st.elements.push_back(gds::TextElement{int16_t(rng()), int16_t(rng()), maybe(uint16_t(rng())),
                                                           maybe(int16_t(small(3))), maybe(coordinate()), transform(),
                                                           {coordinate(), coordinate()}, bytes(small(20)), extras()});
                    break;
                default:
                    st.elements.push_back(
                        gds::NodeElement{int16_t(rng()), int16_t(rng()), points(1 + small(50)), extras()});
            }
        }
        lib.structures.push_back(std::move(st));
    }
    return lib;
}

// What the default decode keeps of these elements: no texts or nodes, no
// extras, box types or extensions, and every transform as if it had STRANS.
std::vector<gds::Element> as_default_decode(const std::vector<gds::Element>& elements) {
    std::vector<gds::Element> out;
    const auto plain_transform = [](std::optional<gds::Transform>& t) {
        if (t) t->strans = true;
    };
    for (gds::Element e : elements) {
        if (std::holds_alternative<gds::TextElement>(e) || std::holds_alternative<gds::NodeElement>(e)) continue;
        std::visit([](auto& x) { x.extras = {}; }, e);
        if (auto* b = std::get_if<gds::BoxElement>(&e)) b->box_type = 0;
        if (auto* p = std::get_if<gds::PathElement>(&e)) p->begin_extension = p->end_extension = std::nullopt;
        if (auto* r = std::get_if<gds::ReferenceElement>(&e)) plain_transform(r->transform);
        if (auto* a = std::get_if<gds::ArrayReferenceElement>(&e)) plain_transform(a->transform);
        out.push_back(std::move(e));
    }
    return out;
}

TEST(GdsLossless, RandomLibrariesReadBackUnchanged) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const gds::StreamLibrary lib = random_lossless_library(seed);
        const Bytes bytes = expect_ok(gds::encode(lib));
        const gds::StreamLibrary back = expect_ok(gds::decode(bytes, kLossless));
        EXPECT_EQ(back, lib);
        EXPECT_EQ(expect_ok(gds::encode(back)), bytes);
        EXPECT_EQ(decode_by_lossless_visitor(bytes), gds::decode(bytes, kLossless));
        EXPECT_EQ(gds::detail::decode_record_by_record(bytes, kLossless), gds::decode(bytes, kLossless));
        // The default decode (which refuses the library records and
        // STRCLASS) keeps what it always kept of the same elements.
        gds::StreamLibrary stripped = lib;
        stripped.records.clear();
        for (gds::Structure& st : stripped.structures) st.structure_class.reset();
        const gds::StreamLibrary plain = expect_ok(gds::decode(expect_ok(gds::encode(stripped))));
        ASSERT_EQ(plain.structures.size(), lib.structures.size());
        for (size_t i = 0; i < plain.structures.size(); ++i)
            EXPECT_EQ(plain.structures[i].elements, as_default_decode(lib.structures[i].elements)) << i;
    }
}

// ================================================================ the corpus of real files

TEST(GdsLossless, CorpusFilesRoundTrip) {
    const std::filesystem::path root = CORPUS_DIR;
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    int files = 0, decoded = 0;
    std::vector<std::string> failures;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!entry.is_regular_file() || extension != ".gds") continue;
        ++files;
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        SCOPED_TRACE(relative);
        const Bytes bytes = expect_ok(gds::read_file(entry.path().string()));
        const Result<gds::StreamLibrary> result = gds::decode(bytes, kLossless);
        if (const auto* error = std::get_if<Error>(&result)) {
            failures.push_back(relative + ": " + error->message);
            continue;
        }
        ++decoded;
        const gds::StreamLibrary& lib = std::get<gds::StreamLibrary>(result);
        const Bytes first = expect_ok(gds::encode(lib));
        const gds::StreamLibrary again = expect_ok(gds::decode(first, kLossless));
        EXPECT_EQ(again, lib);
        EXPECT_EQ(expect_ok(gds::encode(again)), first);

        EXPECT_EQ(gds::detail::decode_record_by_record(bytes, kLossless), result);
        EXPECT_EQ(open_stream(entry.path().string()).decode_through(4096, kLossless), result);
        EXPECT_EQ(decode_by_lossless_visitor(bytes), result);

        // The lossless survey counts what the decode holds.
        const gds::Survey survey = expect_ok(gds::survey(bytes, kLossless));
        ASSERT_EQ(survey.structures.size(), lib.structures.size());
        for (size_t i = 0; i < lib.structures.size(); ++i) {
            std::map<uint32_t, uint64_t> shapes;
            uint64_t references = 0, texts = 0;
            for (const gds::Element& e : lib.structures[i].elements) {
                if (const auto* b = std::get_if<gds::BoundaryElement>(&e)) ++shapes[gds::Survey::key(b->layer, b->datatype)];
                if (const auto* p = std::get_if<gds::PathElement>(&e)) ++shapes[gds::Survey::key(p->layer, p->datatype)];
                if (const auto* x = std::get_if<gds::BoxElement>(&e)) ++shapes[gds::Survey::key(x->layer, x->box_type)];
                references += std::holds_alternative<gds::ReferenceElement>(e) ||
                              std::holds_alternative<gds::ArrayReferenceElement>(e);
                texts += std::holds_alternative<gds::TextElement>(e);
            }
            const std::map<uint32_t, uint64_t> surveyed(survey.structures[i].shapes_per_layer.begin(),
                                                        survey.structures[i].shapes_per_layer.end());
            EXPECT_EQ(surveyed, shapes) << lib.structures[i].name;
            EXPECT_EQ(survey.structures[i].shapes_per_layer.size(), shapes.size()) << "a key listed twice";
            EXPECT_EQ(survey.structures[i].references, references);
            EXPECT_EQ(survey.structures[i].texts, texts);
        }
    }
    std::cout << "lossless: " << decoded << " of " << files << " corpus files decode and round-trip\n";
    for (const std::string& f : failures) std::cout << "  refused: " << f << "\n";
    EXPECT_GT(decoded, 0);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
