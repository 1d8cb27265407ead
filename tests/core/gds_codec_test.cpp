// The GDSII stream decoder and writer: reals, exact bytes written, what the
// decoder refuses and accepts, truncation, saving, and the corpus of real
// files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/io/files.hpp"
#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"

#include "tests/core/gds_bytes.hpp"

namespace {

using namespace gds_test;

// Rebuilds structures from the calls of the element-by-element decoder,
// copying what its spans show at the time of the call.
struct Rebuild : gds::ElementVisitor {
    // In the order they were begun; the last one is open, and the element calls below add to it.
    // They therefore rely on begin_structure having run first.
    std::vector<gds::Structure> structures;
    std::string stop_at_begin, stop_at_end;  // structure names whose hook fails

    std::optional<Error> begin_structure(std::string_view name, const gds::DateTime& modified,
                                         const gds::DateTime& accessed) override {
        // The structure is added before the name is compared, so a refused structure is counted
        // too. Tests use the count to see how far decoding went.
        structures.push_back({std::string(name), modified, accessed, {}});
        if (name == stop_at_begin) return Error{"refused at the start of " + std::string(name)};
        return std::nullopt;
    }
    std::optional<Error> end_structure() override {
        // By now the elements of the structure have been handed over, unlike with a refusal at its
        // start.
        if (structures.back().name == stop_at_end) return Error{"refused at the end of " + stop_at_end};
        return std::nullopt;
    }
    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) override {
        structures.back().elements.push_back(gds::BoundaryElement{layer, datatype, {points.begin(), points.end()}});
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) override {
        // The call gives the path type before the width, while PathElement takes the points first,
        // then the width, then the type. Keep the two orders apart when changing either.
        structures.back().elements.push_back(gds::PathElement{layer, datatype, {points.begin(), points.end()}, width, path_type});
    }
    void box(int16_t layer, const std::array<Point, 5>& points) override {
        // The call brings no box type, so the element keeps its default there, which has to equal
        // what the default decode gives for the results to compare equal.
        structures.back().elements.push_back(gds::BoxElement{layer, points});
    }
    void reference(std::string_view name, Point point, const std::optional<gds::Transform>& transform) override {
        structures.back().elements.push_back(gds::ReferenceElement{std::string(name), point, transform});
    }
    void array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<gds::Transform>& transform, uint64_t) override {
        structures.back().elements.push_back(gds::ArrayReferenceElement{std::string(name), columns, rows, points, transform});
    }
};

// What the visitor decode gives: the header with the rebuilt structures.
Result<gds::StreamLibrary> decode_by_visitor(std::span<const uint8_t> bytes) {
    Rebuild rebuild;
    // Library fields come back in the result while structures arrive through the calls. Joining
    // them makes a value that can be compared with a plain decode. After an error the structures
    // rebuilt so far are dropped and the error alone is returned.
    Result<gds::StreamLibrary> result = gds::decode(bytes, rebuild);
    if (auto* lib = std::get_if<gds::StreamLibrary>(&result)) lib->structures = std::move(rebuild.structures);
    return result;
}

// ================================================================ reals

struct RealCase {
    // Shown by SCOPED_TRACE when a check on this case fails.
    const char* name;
    double value;
    uint64_t bits;
};
// The exponent byte is a power of 16 plus 64. 0.5 is 16^0 * 0x80/256, hence 0x4080..., and 1/16 is
// 16^0 * 0x10/256, hence 0x4010.... The smallest normalised value has exponent byte 0 and first
// digit 1: 16^-64 / 16 = 16^-65 = 2^-260. At the upper end, 0x7F is 16^63, and a first digit of 1
// makes it 16^62 = 2^248.
const RealCase kExactReals[] = {
    {"0.001", 0.001, kMilli},
    {"1e-9", 1e-9, kNano},
    {"1.0", 1.0, kOne},
    {"90.0", 90.0, kNinety},
    {"270.0", 270.0, kTwoSeventy},
    {"-0.001 sets the sign bit", -0.001, 0xBE4189374BC6A7F0},
    {"-1.0", -1.0, 0xC110000000000000},
    {"0.5 has first digit 8", 0.5, 0x4080000000000000},
    {"1/16 has exponent 0x40", 0.0625, 0x4010000000000000},
    {"smallest normalised 16^-65", std::ldexp(1.0, -260), 0x0010000000000000},
    {"16^62", std::ldexp(1.0, 248), 0x7F10000000000000},
    {"zero", 0.0, 0},
};

// Exact equality is right both ways: the first hexadecimal digit of a normalised fraction has at
// most three leading zero bits, and 53 + 3 bits fit the 56 of the fraction. A double in the
// normalised range therefore loses nothing.
TEST(GdsReal, ExactBytesBothWays) {
    for (const RealCase& c : kExactReals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gds::encode_real(c.value), c.bits) << std::hex << gds::encode_real(c.value);
        EXPECT_EQ(gds::decode_real(c.bits), c.value);
    }
}

// Checked in one direction, as these values do not come back from their bytes: they saturate,
// round, or turn into zero.
TEST(GdsReal, EncodingOutsideTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // With the lowest exponent, the last place of the fraction is worth 2^-256 * 2^-56 = 2^-312.
    // So 2^-313 is half of it and becomes 1, 3 * 2^-314 is three quarters and becomes 1, and
    // 2^-314 is a quarter and becomes 0. At the other end, 16^63 would need an exponent byte of 64
    // + 64 = 128, one more than seven bits hold. 16^-66 fits with a leading zero digit: 2^-264 /
    // 2^-256 = 1/256.
    const RealCase cases[] = {
        {"negative zero is zero", -0.0, 0},
        {"NaN is zero", std::nan(""), 0},
        {"too large saturates", 1e300, 0x7FFFFFFFFFFFFFFF},
        {"16^63 saturates", std::ldexp(1.0, 252), 0x7FFFFFFFFFFFFFFF},
        {"infinity saturates", inf, 0x7FFFFFFFFFFFFFFF},
        {"negative infinity keeps its sign", -inf, 0xFFFFFFFFFFFFFFFF},
        {"16^-66 is unnormalised", std::ldexp(1.0, -264), 0x0001000000000000},
        {"half the last place rounds away from zero", std::ldexp(1.0, -313), 0x0000000000000001},
        {"negative half rounds away too", -std::ldexp(1.0, -313), 0x8000000000000001},
        {"three quarters rounds up", 3 * std::ldexp(1.0, -314), 0x0000000000000001},
        {"a quarter rounds to zero", std::ldexp(1.0, -314), 0},
        {"smallest double is zero", std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gds::encode_real(c.value), c.bits) << std::hex << gds::encode_real(c.value);
    }
}

TEST(GdsReal, DecodingUnusualBytes) {
    // The exponent byte 0x40 stands for 16^0 and the fraction is 0x01/256. The decoder does not
    // insist on a normalised fraction.
    EXPECT_EQ(gds::decode_real(0x4001000000000000), 1.0 / 256) << "first digit zero is read as it stands";
    // The exact value is (1 - 2^-56) * 2^252, and a double has 53 bits for it, so the nearest one
    // is 2^252 itself.
    EXPECT_EQ(gds::decode_real(0x7FFFFFFFFFFFFFFF), std::ldexp(1.0, 252)) << "56 one-bits round to nearest";
    EXPECT_EQ(gds::decode_real(0xC110000000000000), -1.0);
    // Negative zero compares equal to zero, so the sign has to be asked for. Encoding does not
    // give these bytes back: it turns -0.0 into 0.
    EXPECT_TRUE(std::signbit(gds::decode_real(0x8000000000000000)));
    EXPECT_EQ(gds::decode_real(0x0000000000000001), std::ldexp(1.0, -312));
}

// The literal method: divide or multiply by 16 until the fraction lies in
// [1/16, 1). Valid from 16^-65 to below 16^63, where every step is exact.
uint64_t literal_encode(double v) {
    // `v` must not be zero, since no multiplication by 16 would bring it up to 1/16. For 90 the
    // first loop divides twice, 5.625 then 0.3515625, and the exponent becomes 66 = 0x42; the
    // fraction then starts with 0x5A.
    double f = std::fabs(v);
    int exponent = 64;
    while (f >= 1) f /= 16, ++exponent;
    while (f < 1.0 / 16) f *= 16, --exponent;
    // The cast cuts nothing off: with `f` at least 1/16, the lowest of a double's 53 bits is worth
    // 2^-56 or more, so the scaled value is a whole number.
    const uint64_t fraction = static_cast<uint64_t>(std::ldexp(f, 56));
    return (v < 0 ? uint64_t{1} << 63 : 0) | uint64_t(exponent) << 56 | fraction;
}

TEST(GdsReal, RandomDoublesAgainstTheLiteralMethod) {
    // A fixed seed, so that a failing value turns up again in the next run.
    std::mt19937_64 rng(20260101);
    // The mantissa lies in [0.5, 1), so exponent -259 reaches down to 2^-260 and exponent 252
    // stays below 2^252, the ends of the range where both methods are exact.
    std::uniform_int_distribution<int> exponent(-259, 252);  // [2^-260, 2^252): the normalised range
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    for (int i = 0; i < 200000; ++i) {
        double v = std::ldexp(mantissa(rng), exponent(rng));
        // Odd rounds are negative, so both signs get half of the values.
        if (i % 2) v = -v;
        const uint64_t bits = gds::encode_real(v);
        // Fatal assertions stop at the first wrong value instead of reporting up to 200000 of
        // them.
        ASSERT_EQ(bits, literal_encode(v)) << v;
        // Bits 52 to 55 are the top digit of the fraction. A zero there would mean the value could
        // have been stored with a smaller exponent and more precision.
        ASSERT_NE(bits >> 52 & 0xF, 0u) << "first hexadecimal digit of the fraction is zero for " << v;
        ASSERT_EQ(gds::decode_real(bits), v);
    }
}

// ================================================================ writing

TEST(GdsWriter, EmptyLibraryIsExactlyFiveRecords) {
    Bytes bytes;
    gds::Writer w(bytes);
    ASSERT_TRUE(w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9));
    ASSERT_TRUE(w.end_library());
    // library() puts version 3 in HEADER by default, so this also fixes the version the writer
    // gives a file.
    EXPECT_EQ(bytes, library());
    const std::vector<Rec> records = walk(bytes);
    ASSERT_EQ(records.size(), 5u);
    // The fourth record is UNITS: the size of a database unit in user units comes first, then its
    // size in metres.
    EXPECT_EQ(records[3].data, be64(kMilli) + be64(kNano));
}

TEST(GdsWriter, StructureWithoutElements) {
    Bytes bytes;
    gds::Writer w(bytes);
    // The results of the calls in between can be ignored: a failure stays in the writer, and
    // end_library then returns false.
    w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
    w.begin_structure("TOP", kModified, kAccessed);
    w.end_structure();
    ASSERT_TRUE(w.end_library());
    EXPECT_EQ(bytes, library(structure("TOP")));
}

TEST(GdsWriter, ElementRecords) {
    const std::vector<Point> square_points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    Bytes bytes;
    gds::Writer w(bytes);
    w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
    w.begin_structure("TOP", kModified, kAccessed);
    w.boundary(1, 0, square_points);
    // The type and width are given here in the order the records must have: PATHTYPE before WIDTH.
    // Layer 255 does not fit a signed byte, and the negative coordinate checks the sign bytes of
    // XY.
    w.path(255, 0, int16_t{2}, 40, std::vector<Point>{{0, 0}, {-7, 100}});
    // The call takes no box type; the expected bytes show that BOXTYPE is written all the same, as
    // 0.
    w.box(3, {{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}});
    w.end_structure();
    ASSERT_TRUE(w.end_library());
    EXPECT_EQ(bytes,
              one_cell(square(1) +
                       element(Kind::PATH, i16(Kind::LAYER, {255}) + i16(Kind::DATATYPE, {0}) +
                                               i16(Kind::PATHTYPE, {2}) + i32(Kind::WIDTH, {40}) +
                                               points({0, 0, -7, 100})) +
                       element(Kind::BOX, i16(Kind::LAYER, {3}) + i16(Kind::BOXTYPE, {0}) + five_points())));
}

TEST(GdsWriter, PathWithoutTypeOrWidthWritesNeither) {
    // A path type or width that is not given must leave no record behind. A record with a zero in
    // it would read back as a value that is present, and the round trip would change the path.
    const auto records = element_records([](gds::Writer& w) {
        w.path(1, 0, std::nullopt, std::nullopt, std::vector<Point>{{0, 0}, {1, 1}});
    });
    EXPECT_EQ(kinds(records), (std::vector<std::string>{"PATH", "LAYER", "DATATYPE", "XY", "ENDEL"}));
}

TEST(GdsWriter, ReferenceTransforms) {
    struct Case {
        const char* name;
        std::optional<gds::Transform> transform;
        // The record kinds in order; their number tells whether STRANS, MAG and ANGLE were written
        // at all, and where.
        std::vector<std::string> kinds;
        Bytes strans;  // data of STRANS, when written
        // Compared where the record is present; 0 in the cases that expect no such record.
        uint64_t mag = 0, angle = 0;
    };
    using T = gds::Transform;
    const std::vector<std::string> plain = {"SREF", "SNAME", "XY", "ENDEL"};
    const std::vector<std::string> strans = {"SREF", "SNAME", "STRANS", "XY", "ENDEL"};
    const std::vector<std::string> angle = {"SREF", "SNAME", "STRANS", "ANGLE", "XY", "ENDEL"};
    // A transform that changes nothing still gets STRANS, while the absence of a transform gets
    // none, so the two stay distinct when read back. MAG and ANGLE appear where they differ from
    // the defaults. In the flag bytes, 0x80 in the first is the reflection, and the two absolute
    // flags together make 0x06 in the second.
    const Case cases[] = {
        {"no transform", std::nullopt, plain, {}},
        {"R0 still has STRANS", T{}, strans, {0x00, 0x00}},
        {"MX", T{.reflected = true}, strans, {0x80, 0x00}},
        {"MX270", T{.reflected = true, .angle = 270.0}, angle, {0x80, 0x00}, 0, kTwoSeventy},
        {"R90", T{.angle = 90.0}, angle, {0x00, 0x00}, 0, kNinety},
        {"absolute flags", T{.absolute_magnification = true, .absolute_angle = true}, strans, {0x00, 0x06}},
        {"MAG before ANGLE",
         T{.magnification = 2.0, .angle = 90.0},
         {"SREF", "SNAME", "STRANS", "MAG", "ANGLE", "XY", "ENDEL"},
         {0x00, 0x00},
         kTwo,
         kNinety},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = element_records([&](gds::Writer& w) { w.reference("CELL", {-3, 7}, c.transform); });
        // Fatal, because the fixed indexes below hold for these record sequences alone.
        ASSERT_EQ(kinds(records), c.kinds);
        EXPECT_EQ(records[1].data, Bytes({'C', 'E', 'L', 'L'}));
        // XY stands just before ENDEL whatever comes in front, so it is counted from the end. -3
        // is stored as FF FF FF FD.
        EXPECT_EQ(records[records.size() - 2].data, Bytes({0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 7}));
        // With a transform, STRANS directly follows SNAME at index 2; without one, index 2 is XY.
        if (c.transform) {
            EXPECT_EQ(records[2].type, DataType::BitArray);
            EXPECT_EQ(records[2].data, c.strans);
        }
        for (const Rec& r : records) {
            if (r.kind == Kind::MAG) {
                EXPECT_EQ(r.data, be64(c.mag));
            }
            if (r.kind == Kind::ANGLE) {
                EXPECT_EQ(r.data, be64(c.angle));
            }
        }
    }
}

TEST(GdsWriter, NamesArePaddedToEvenLength) {
    // Length is counted in bytes, not characters: the last name has two characters in three bytes
    // and so gets a padding byte. The empty name needs none and gives a record without data.
    const struct {
        const char* name;
        std::string text;
        Bytes data;
    } cases[] = {
        {"odd", "abc", {'a', 'b', 'c', 0}},
        {"even", "ab", {'a', 'b'}},
        {"empty", "", {}},
        {"three UTF-8 bytes", "\xC2\xB5m", {0xC2, 0xB5, 'm', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = element_records([&](gds::Writer& w) { w.reference(c.text, {0, 0}, std::nullopt); });
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[1].data, c.data);
        // and the decoder takes the padding off again
        const gds::StreamLibrary lib = expect_ok(gds::decode(one_cell(sref(c.text))));
        ASSERT_EQ(lib.structures.size(), 1u);
        // at() throws if the element is absent, so a wrong decode fails this test instead of
        // reading past the end.
        EXPECT_EQ(std::get<gds::ReferenceElement>(lib.structures[0].elements.at(0)).name, c.text);
    }
}

TEST(GdsWriter, RecordsLargerThanTheBufferRoundTrip) {
    // 8191 points fill an XY record of 65,532 bytes, eight times the buffer;
    // the odd-length name crosses the buffer's end too.
    std::vector<Point> many(8191);
    // The points differ from one another, so a piece lost or doubled where the buffer is emptied
    // would change the comparison.
    for (size_t i = 0; i < many.size(); ++i) many[i] = {int32_t(i), -int32_t(i) * 3};
    const std::string long_name(20001, 'n');
    gds::StreamLibrary lib;
    lib.name = "L";
    lib.structures.push_back({long_name, kModified, kAccessed, std::nullopt, {gds::BoundaryElement{1, 2, many}, gds::PathElement{3, 4, many, {}, {}}}});
    const Bytes bytes = expect_ok(gds::encode(lib));
    // Equality of the whole library covers the long name and both point lists at once.
    EXPECT_EQ(expect_ok(gds::decode(bytes)), lib);
}

TEST(GdsWriter, FailuresAreKeptAndStopWriting) {
    struct Case {
        const char* name;
        std::function<bool(gds::Writer&)> call;
        const char* message;
    };
    // 8 * 8192 + 4 = 65540 bytes, one point more than fits. For names the limit is reached through
    // the padding: 65531 bytes become 65532, and with the header 65536, which is one too many for
    // the length field.
    const std::vector<Point> too_many(8192);
    const Case cases[] = {
        {"boundary of 8192 points", [&](gds::Writer& w) { return w.boundary(1, 0, too_many); },
         "a boundary with 8192 points needs an XY record of 65540 bytes, more than the 65535 a record can hold"},
        {"path of 8192 points", [&](gds::Writer& w) { return w.path(1, 0, {}, {}, too_many); }, "a path with 8192"},
        {"name of 65531 bytes", [](gds::Writer& w) { return w.reference(std::string(65531, 'x'), {}, {}); },
         "a 65531-byte SNAME does not fit"},
        {"name not UTF-8", [](gds::Writer& w) { return w.reference("a\xFF", {}, {}); }, "is not valid UTF-8"},
        {"structure inside a structure",
         [](gds::Writer& w) { return w.begin_structure("X", kModified, kAccessed); },
         "begin_structure called inside a structure"},
        {"library ended inside a structure", [](gds::Writer& w) { return w.end_library(); },
         "end_library called inside a structure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        gds::Writer w(bytes);
        w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
        w.begin_structure("TOP", kModified, kAccessed);
        // A library and a structure are open at this point. That alone makes the last two cases
        // fail, whose calls would be in order elsewhere.
        EXPECT_FALSE(c.call(w));
        ASSERT_TRUE(w.error());
        EXPECT_NE(w.error()->message.find(c.message), std::string::npos) << w.error()->message;
        // Searching backwards from position 0 succeeds just when the message starts with this
        // text. A writer into a byte vector calls its target 'memory'.
        EXPECT_EQ(w.error()->message.rfind("writing 'memory': ", 0), 0u) << w.error()->message;
        // Nothing after the failure is written, and the first message stays.
        const std::string first = w.error()->message;
        EXPECT_FALSE(w.end_structure());
        EXPECT_FALSE(w.end_library());
        EXPECT_EQ(w.error()->message, first);
        // The records before the failure were accepted but still lay in the writer's buffer, so
        // the failure keeps even those out of the target.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(GdsWriter, LargestNameAndPointCountAreAccepted) {
    Bytes bytes;
    gds::Writer w(bytes);
    w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
    // Records have an even length, so the longest name is 65530 bytes: 4 + 65530 = 65534. The next
    // even length, 65536, is too large.
    w.begin_structure(std::string(65530, 's'), kModified, kAccessed);
    w.boundary(1, 0, std::vector<Point>(8191));
    w.end_structure();
    ASSERT_TRUE(w.end_library()) << w.error()->message;
    // A survey is enough to see that the name came through and that the stream is well formed up
    // to its end.
    EXPECT_EQ(expect_ok(names_of(gds::survey(bytes))), std::vector<std::string>{std::string(65530, 's')});
}

TEST(GdsWriter, WriteErrorNamesTheFileAndTheCause) {
    // A device on Linux that accepts being opened but fails every write for lack of space; systems
    // without it skip the test.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    gds::Writer w(fd, "out.gds");
    w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
    // The few header bytes fit the buffer, so the write error comes to light when end_library
    // empties it. The descriptor stays the test's own and is closed here, not by the writer.
    EXPECT_FALSE(w.end_library());
    ::close(fd);
    ASSERT_TRUE(w.error());
    EXPECT_EQ(w.error()->message, "cannot write to 'out.gds': No space left on device");
}

// ================================================================ decoding

TEST(GdsDecode, KeepsTheFieldsOfEachElement) {
    using gds::Transform;
    // Values at the edges of what the fields allow: a layer above 255, negative numbers, a
    // boundary that is not closed, a path of a single point, and element records in another order
    // than the writer's.
    const Bytes bytes = library(
        structure("top",
                  element(Kind::BOUNDARY, i16(Kind::LAYER, {300}) + i16(Kind::DATATYPE, {-1}) +
                                              points({0, 0, 5, 0, 5, 5})) +
                      element(Kind::PATH, i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + points({1, 2, 3, 4})) +
                      element(Kind::PATH, i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) +
                                              i32(Kind::WIDTH, {-20}) + i16(Kind::PATHTYPE, {4}) +
                                              i32(Kind::BGNEXTN, {5}) + points({0, 0})) +
                      element(Kind::BOX, i16(Kind::LAYER, {-1}) + i16(Kind::BOXTYPE, {0}) +
                                             points({4, 3, 0, 0, 4, 0, 0, 3, 4, 3})) +
                      sref("sub") + sref("sub", flags(Kind::STRANS, 0x80, 0x06)) +
                      sref("sub", record(Kind::MAG, DataType::Real64, be64(kTwo))) +
                      sref("sub", record(Kind::ANGLE, DataType::Real64, be64(kNinety)) +
                                      flags(Kind::STRANS, 0x00, 0x00))) +
        structure("sub"));
    const gds::StreamLibrary lib = expect_ok(gds::decode(bytes));
    ASSERT_EQ(lib.structures.size(), 2u);
    // MAG or ANGLE without STRANS still gives a transform, with the other fields at their
    // defaults. The expected path shows that BGNEXTN is accepted but leaves nothing in a default
    // decode. The box keeps its five points in the order stored, even though they do not run
    // around a rectangle.
    const std::vector<gds::Element> want = {
        gds::BoundaryElement{300, -1, {{0, 0}, {5, 0}, {5, 5}}},
        gds::PathElement{1, 0, {{1, 2}, {3, 4}}, std::nullopt, std::nullopt},
        gds::PathElement{1, 0, {{0, 0}}, -20, 4},
        gds::BoxElement{-1, {{{4, 3}, {0, 0}, {4, 0}, {0, 3}, {4, 3}}}},
        gds::ReferenceElement{"sub", {5, 6}, std::nullopt},
        gds::ReferenceElement{"sub", {5, 6}, Transform{.reflected = true, .absolute_magnification = true, .absolute_angle = true}},
        gds::ReferenceElement{"sub", {5, 6}, Transform{.magnification = 2.0}},
        gds::ReferenceElement{"sub", {5, 6}, Transform{.angle = 90.0}},
    };
    EXPECT_EQ(lib.structures[0].name, "top");
    EXPECT_EQ(lib.structures[0].elements, want);
    EXPECT_TRUE(lib.structures[1].elements.empty());
}

TEST(GdsDecode, LibraryHeader) {
    const gds::StreamLibrary lib = expect_ok(gds::decode(library(structure("S"))));
    // Version 3 comes from head(). The two reals must come out exactly, which they do since 0.001
    // and 1e-9 were encoded from the nearest doubles.
    EXPECT_EQ(lib.version, 3);
    EXPECT_EQ(lib.name, "LIB");
    EXPECT_EQ(lib.modified, kModified);
    EXPECT_EQ(lib.accessed, kAccessed);
    EXPECT_EQ(lib.user_units_per_dbu, 0.001);
    EXPECT_EQ(lib.meters_per_dbu, 1e-9);
    EXPECT_EQ(lib.structures.at(0).modified, kModified);
    EXPECT_EQ(lib.structures.at(0).accessed, kAccessed);
}

TEST(GdsDecode, AcceptsWhatRealWritersProduce) {
    // Month and day 0 are no calendar date, yet the decoder has to take them as they stand.
    const Bytes zero_dates = i16(Kind::BGNSTR, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        const char* name;
        Bytes bytes;
        int16_t version;
        // With 0 the number of elements is not compared; such a case asks that decoding succeeds
        // and gives the right version.
        size_t elements;  // kept in the first structure
    } cases[] = {
        {"HEADER 600", i16(Kind::HEADER, {600}) + drop_front(library(), 6), 600, 0},
        {"HEADER 5", i16(Kind::HEADER, {5}) + drop_front(library(structure("S", square())), 6), 5, 1},
        {"all-zero dates", library(zero_dates + text(Kind::STRNAME, "S") + none(Kind::ENDSTR)), 3, 0},
        {"zero padding after ENDLIB", library(structure("S", square())) + Bytes(2048, 0), 3, 1},
        {"garbage after ENDLIB", library(structure("S", square())) + Bytes{0xFF, 0x01, 0x02}, 3, 1},
        {"a refused library after ENDLIB",
         library(structure("S", square())) + Bytes(100, 0) + i16(Kind::HEADER, {3}) + dates(Kind::BGNLIB) +
             text(Kind::LIBNAME, "X") + i16(Kind::GENERATIONS, {3}),
         3, 1},
        {"MAG without STRANS", one_cell(sref("S", record(Kind::MAG, DataType::Real64, be64(kTwo)))), 3, 1},
        {"TEXT with its records out of order",
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + text(Kind::STRING, "x") +
                                          points({0, 0}) + flags(Kind::STRANS, 0, 0) +
                                          record(Kind::MAG, DataType::Real64, be64(kTwo)) +
                                          i32(Kind::WIDTH, {-5}))),
         3, 0},
        {"properties on a boundary",
         one_cell(element(Kind::BOUNDARY, i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + points({0, 0}) +
                                              i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "a") +
                                              i16(Kind::PROPATTR, {2}) + text(Kind::PROPVALUE, "bb"))),
         3, 1},
        {"unclosed and empty boundaries",
         one_cell(element(Kind::BOUNDARY, i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + points({0, 0, 1, 0})) +
                  element(Kind::BOUNDARY, i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + points({}))),
         3, 2},
        {"non-ASCII UTF-8 names", library(structure("\xE6\x97\xA5\xF0\x9F\x98\x80", sref("\xC3\xA9"))), 3, 1},
        {"every element kind", every_element(), 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const gds::StreamLibrary lib = expect_ok(gds::decode(c.bytes));
        EXPECT_EQ(lib.version, c.version);
        if (c.elements) {
            // Fatal, as the next line reads the first structure.
            ASSERT_FALSE(lib.structures.empty());
            EXPECT_EQ(lib.structures[0].elements.size(), c.elements);
        }
    }
}

TEST(GdsDecode, TextAndNodeLeaveNoTraceArraysAreKeptAsStored) {
    const gds::StreamLibrary lib = expect_ok(gds::decode(every_element()));
    ASSERT_EQ(lib.structures.size(), 2u);
    // Structure "B" holds an SREF, an AREF, a TEXT and a NODE; the first two remain. The array
    // keeps its column and row counts and its three points, and is not unfolded into 2 * 3 = 6
    // references.
    EXPECT_EQ(lib.structures[1].elements,
              (std::vector<gds::Element>{gds::ReferenceElement{"A", {5, 6}, gds::Transform{.reflected = true, .angle = 90.0}},
                                         gds::ArrayReferenceElement{"A", 2, 3, {{{0, 0}, {20, 0}, {0, 30}}}, std::nullopt}}));
}

struct FailureCase {
    std::string name;
    Bytes bytes;
    std::string message;  // a part of the message
    bool lossless_accepts = false;  // else a lossless decode fails with the same message
};

std::vector<FailureCase> failure_cases() {
    // HEADER takes 6 bytes, so BGNLIB starts at byte 6, LIBNAME at 34 and UNITS at 42. The offsets
    // in the expected messages follow from these lengths.
    const Bytes header = i16(Kind::HEADER, {3});
    const Bytes bgnlib = dates(Kind::BGNLIB);
    const Bytes libname = text(Kind::LIBNAME, "LIB");
    const Bytes endlib = none(Kind::ENDLIB);
    // In one_cell the element opens at byte 98, so LAYER is at 102, DATATYPE at 108, and whatever
    // comes after this pair at 114.
    const Bytes in_boundary = i16(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0});
    const auto boundary_with = [&](const Bytes& body) { return one_cell(element(Kind::BOUNDARY, body)); };
    const auto box_with = [&](const Bytes& xy) {
        return one_cell(element(Kind::BOX, i16(Kind::LAYER, {1}) + i16(Kind::BOXTYPE, {0}) + xy));
    };
    Bytes odd = library();
    // The low byte of the first length, which was 6. The data are unchanged, so the message must
    // come from the odd length itself.
    odd[1] = 7;  // HEADER claims 7 bytes
    Bytes past_end = one_cell(square());
    // The whole stream has 170 bytes, and 140 are left. XY starts at 114 and claims 44 bytes, of
    // which 140 - 114 = 26 are there, as the message says.
    past_end.erase(past_end.end() - 30, past_end.end());  // cut inside the XY record

    // The expected texts pin both the reason and the place. For PROPATTR without its value, for
    // example, LAYER and DATATYPE end at 114, the empty XY at 118 and PROPATTR at 124, where ENDEL
    // is met. Inserting a record in a helper shifts these numbers, so a changed helper shows up
    // here as many failures at once.
    std::vector<FailureCase> cases = {
        {"empty file", {}, "the file is empty"},
        {"three bytes", {0, 6, 0}, "ends at byte 3 inside the header of a record"},
        {"HEADER missing", bgnlib + libname + units() + endlib, "the file starts with BGNLIB instead of HEADER"},
        {"BGNLIB not second", header + libname + units() + endlib, "record LIBNAME at byte 6: expected BGNLIB after HEADER"},
        {"LIBNAME missing", header + bgnlib + units() + endlib, "expected LIBNAME after BGNLIB"},
        {"UNITS missing before a structure", header + bgnlib + libname + structure("S") + endlib,
         "record BGNSTR at byte 42: expected UNITS after LIBNAME"},
        {"UNITS missing before ENDLIB", header + bgnlib + libname + endlib, "expected UNITS after LIBNAME"},
        {"STRNAME not after BGNSTR", library(dates(Kind::BGNSTR) + square() + none(Kind::ENDSTR)),
         "expected STRNAME directly after BGNSTR"},
        {"STRCLASS in a structure", one_cell(flags(Kind::STRCLASS, 0, 0)),
         "record STRCLASS at byte 98: not allowed in structure 'TOP', which holds only BOUNDARY, PATH, SREF, AREF, "
         "TEXT, NODE and BOX elements",
         true},
        {"LAYER between elements", one_cell(square() + i16(Kind::LAYER, {1})), "not allowed in structure 'TOP'"},
        {"ENDEL between elements", one_cell(none(Kind::ENDEL)), "record ENDEL at byte 98: not allowed in structure"},
        {"TEXTNODE, a kind no file may hold", one_cell(none(Kind::TEXTNODE)), "record TEXTNODE at byte 98: not allowed"},
        {"HEADER inside a structure", one_cell(i16(Kind::HEADER, {3})), "record HEADER at byte 98: not allowed"},
        {"element outside a structure", library(square()), "record BOUNDARY at byte 62: element outside a structure"},
        {"ENDSTR missing", library(dates(Kind::BGNSTR) + text(Kind::STRNAME, "S")),
         "record ENDLIB at byte 96: structure 'S' has no ENDSTR"},
        {"ENDEL missing", one_cell(none(Kind::BOUNDARY) + in_boundary + points({0, 0})),
         "BOUNDARY element at byte 98: record ENDSTR at byte 126 does not belong in it"},
        {"LAYER without data", boundary_with(record(Kind::LAYER, DataType::Int16) + i16(Kind::DATATYPE, {0}) + points({})),
         "record LAYER at byte 102: holds 0 two-byte integers, expected 1"},
        {"LAYER with two values", boundary_with(i16(Kind::LAYER, {1, 2}) + i16(Kind::DATATYPE, {0}) + points({})),
         "holds 2 two-byte integers, expected 1"},
        {"LAYER as a four-byte integer",
         boundary_with(i32(Kind::LAYER, {1}) + i16(Kind::DATATYPE, {0}) + points({})),
         "record LAYER at byte 102: data type 3 (four-byte integer), expected 2 (two-byte integer)"},
        {"UNITS with one real", header + bgnlib + libname + record(Kind::UNITS, DataType::Real64, be64(kMilli)) + endlib,
         "record UNITS at byte 42: holds 1 eight-byte reals, expected 2"},
        {"UNITS as four-byte reals",
         header + bgnlib + libname + record(Kind::UNITS, DataType::Real32, Bytes(16, 0)) + endlib,
         "data type 4 (four-byte real), expected 5 (eight-byte real)"},
        {"BGNLIB of 11 values", header + i16(Kind::BGNLIB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) + libname + units() + endlib,
         "record BGNLIB at byte 6: holds 11 two-byte integers, expected 12"},
        {"BGNLIB of 13 values",
         header + i16(Kind::BGNLIB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) + libname + units() + endlib,
         "holds 13 two-byte integers, expected 12"},
        {"BGNSTR of 11 values",
         library(i16(Kind::BGNSTR, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) + text(Kind::STRNAME, "S") + none(Kind::ENDSTR)),
         "record BGNSTR at byte 62: holds 11 two-byte integers, expected 12"},
        {"ENDLIB with data", head() + record(Kind::ENDLIB, DataType::NoData, {0, 0}),
         "record ENDLIB at byte 62: holds 2 data bytes, expected none"},
        {"XY of three coordinates", boundary_with(in_boundary + points({0, 0, 1})),
         "BOUNDARY element at byte 98: its record XY at byte 114 holds 3 coordinates, not a whole number of points"},
        {"XY of six bytes", boundary_with(in_boundary + record(Kind::XY, DataType::Int32, Bytes(6, 0))),
         "record XY at byte 114: 6 data bytes are not a whole number of four-byte integers"},
        {"BOX of 4 points", box_with(points({0, 0, 4, 0, 4, 3, 0, 3})),
         "BOX element at byte 98: its record XY at byte 114 holds 4 points, expected 5"},
        {"BOX of 6 points", box_with(points({0, 0, 4, 0, 4, 3, 0, 3, 0, 0, 0, 0})), "holds 6 points, expected 5"},
        {"SREF of 2 points", one_cell(element(Kind::SREF, text(Kind::SNAME, "S") + points({0, 0, 1, 1}))),
         "SREF element at byte 98: its record XY at byte 108 holds 2 points, expected 1"},
        {"AREF of 2 points",
         one_cell(element(Kind::AREF, text(Kind::SNAME, "S") + i16(Kind::COLROW, {1, 1}) + points({0, 0, 1, 1}))),
         "holds 2 points, expected 3"},
        {"NODE of 51 points",
         one_cell(element(Kind::NODE, i16(Kind::LAYER, {1}) + i16(Kind::NODETYPE, {0}) + repeated_points(51))),
         "holds 51 points, expected 1 to 50"},
        {"TEXT of 0 points",
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({}) +
                                          text(Kind::STRING, "x"))),
         "holds 0 points, expected 1"},
        {"BOUNDARY without LAYER", boundary_with(i16(Kind::DATATYPE, {0}) + points({})),
         "BOUNDARY element at byte 98 ends without LAYER"},
        {"BOUNDARY without DATATYPE", boundary_with(i16(Kind::LAYER, {0}) + points({})), "ends without DATATYPE"},
        {"BOUNDARY without XY", boundary_with(in_boundary), "ends without XY"},
        {"PATH without XY", one_cell(element(Kind::PATH, in_boundary)), "PATH element at byte 98 ends without XY"},
        {"SREF without SNAME", one_cell(element(Kind::SREF, points({0, 0}))), "ends without SNAME"},
        {"AREF without COLROW", one_cell(element(Kind::AREF, text(Kind::SNAME, "S") + points({0, 0, 1, 0, 0, 1}))),
         "AREF element at byte 98 ends without COLROW"},
        {"TEXT without STRING",
         one_cell(element(Kind::TEXT, i16(Kind::LAYER, {1}) + i16(Kind::TEXTTYPE, {0}) + points({0, 0}))),
         "TEXT element at byte 98 ends without STRING"},
        {"BOX without BOXTYPE", one_cell(element(Kind::BOX, i16(Kind::LAYER, {1}) + five_points())),
         "ends without BOXTYPE"},
        {"NODE without NODETYPE", one_cell(element(Kind::NODE, i16(Kind::LAYER, {1}) + points({0, 0}))),
         "ends without NODETYPE"},
        {"second LAYER", boundary_with(in_boundary + i16(Kind::LAYER, {2}) + points({})),
         "BOUNDARY element at byte 98: second record LAYER at byte 114"},
        {"second XY", boundary_with(in_boundary + points({}) + points({})), "second record XY"},
        {"WIDTH in a BOUNDARY", boundary_with(in_boundary + i32(Kind::WIDTH, {1}) + points({})),
         "BOUNDARY element at byte 98: record WIDTH at byte 114 does not belong in it"},
        {"COLROW in an SREF", one_cell(element(Kind::SREF, text(Kind::SNAME, "S") + i16(Kind::COLROW, {1, 1}) + points({0, 0}))),
         "record COLROW at byte 108 does not belong in it"},
        {"PROPATTR without PROPVALUE", boundary_with(in_boundary + points({}) + i16(Kind::PROPATTR, {1})),
         "BOUNDARY element at byte 98: PROPATTR followed by ENDEL at byte 124 instead of PROPVALUE"},
        {"PROPVALUE without PROPATTR", boundary_with(in_boundary + points({}) + text(Kind::PROPVALUE, "v")),
         "record PROPVALUE at byte 118 without a PROPATTR before it"},
        {"LIBNAME not UTF-8", header + bgnlib + record(Kind::LIBNAME, DataType::String, {'a', 0xFF}) + units() + endlib,
         "record LIBNAME at byte 34: the name is not valid UTF-8"},
        {"STRNAME with an overlong encoding", library(structure("\xC0\xAF")), "record STRNAME at byte 90: the name is not valid UTF-8"},
        {"SNAME with a surrogate", one_cell(sref("\xED\xA0\x80")), "record SNAME at byte 102: the name is not valid UTF-8"},
        {"STRNAME cut inside a character", library(structure("\xE2\x82")), "not valid UTF-8"},
        {"STRNAME beyond U+10FFFF", library(structure("\xF4\x90\x80\x80")), "not valid UTF-8"},
        {"unknown record kind", one_cell(none(Kind(0x70))), "record at byte 98: unknown record kind 0x70"},
        {"record length 2", one_cell(Bytes{0, 2, 0, 0}), "record HEADER at byte 98: length 2 is shorter than the 4-byte record header"},
        {"record length 0 in the middle", one_cell(Bytes{0, 0, 0, 0}), "length 0 is shorter than"},
        {"odd record length", odd, "record HEADER at byte 0: length 7 is odd"},
        {"record past the end", past_end, "record XY at byte 114: length 44 runs past the end of the file (26 bytes remain)"},
        {"no ENDLIB", head() + structure("S"), "the file ends at byte 100 before ENDLIB"},
        {"ends inside an element", head() + dates(Kind::BGNSTR) + text(Kind::STRNAME, "S") + none(Kind::BOUNDARY),
         "the file ends at byte 100, inside the BOUNDARY element at byte 96 before ENDLIB"},
    };
    // The optional library records, each where the format would put it.
    const struct {
        Kind kind;
        Bytes record;
        // Decides where the record goes and so its offset: 34 directly after BGNLIB, 42 when
        // LIBNAME comes first.
        bool before_libname;
    } optional_records[] = {
        {Kind::LIBDIRSIZE, i16(Kind::LIBDIRSIZE, {10}), true},
        {Kind::SRFNAME, text(Kind::SRFNAME, "file.srf"), true},
        {Kind::LIBSECUR, i16(Kind::LIBSECUR, {1, 2, 3}), true},
        {Kind::REFLIBS, text(Kind::REFLIBS, "other"), false},
        {Kind::FONTS, text(Kind::FONTS, "font"), false},
        {Kind::ATTRTABLE, text(Kind::ATTRTABLE, "attrs"), false},
        {Kind::GENERATIONS, i16(Kind::GENERATIONS, {3}), false},
        {Kind::FORMAT, i16(Kind::FORMAT, {0}), false},
    };
    for (const auto& o : optional_records) {
        // Exactly one extra record is put into an otherwise valid library, so nothing else can be
        // the reason for the refusal.
        const Bytes bytes = o.before_libname ? header + bgnlib + o.record + libname + units() + endlib
                                             : header + bgnlib + libname + o.record + units() + endlib;
        const std::string name = gds::record_name(uint8_t(o.kind));
        // These are marked as accepted by a lossless decode. The same bytes thus serve as a
        // refusal in one mode and as an acceptance in the other.
        cases.push_back({name + " is refused", bytes,
                         "record " + name + " at byte " + (o.before_libname ? "34" : "42") +
                             ": the optional library records REFLIBS, FONTS, GENERATIONS, ATTRTABLE, FORMAT, "
                             "LIBDIRSIZE, SRFNAME and LIBSECUR are not supported",
                         true});
    }
    // Returned rather than checked here because two tests use the list: one decodes from memory,
    // the other through files.
    return cases;
}

TEST(GdsDecode, RefusesMalformedFiles) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        // The table gives a part of the message, but from here on the full text is compared, so
        // the ways to decode may not differ even in the part left open.
        const std::string message = error_of(gds::decode(c.bytes));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The other entry points fail with the same message.
        EXPECT_EQ(error_of(names_of(gds::survey(c.bytes))), message);
        EXPECT_EQ(error_of(gds::detail::decode_record_by_record(c.bytes)), message);
        EXPECT_EQ(error_of(decode_by_visitor(c.bytes)), message);
        // A lossless decode refuses the same files with the same messages,
        // save the records it exists to keep.
        const gds::DecodeOptions lossless{.lossless = true};
        if (c.lossless_accepts) {
            // Success is all that is asked here; the content of such a decode is not compared.
            EXPECT_TRUE(std::holds_alternative<gds::StreamLibrary>(gds::decode(c.bytes, lossless)));
        } else {
            EXPECT_EQ(error_of(gds::decode(c.bytes, lossless)), message);
            EXPECT_EQ(error_of(names_of(gds::survey(c.bytes, lossless))), message);
            EXPECT_EQ(error_of(gds::detail::decode_record_by_record(c.bytes, lossless)), message);
        }
    }
}

TEST(GdsDecode, EveryTruncationFails) {
    const Bytes whole = every_element();
    // The full stream has to decode first, otherwise the failures below would prove nothing about
    // the cut.
    ASSERT_EQ(expect_ok(gds::decode(whole)).structures.size(), 2u);
    for (size_t n = 0; n < whole.size(); ++n) {
        // A view of the first `n` bytes, from none up to one less than the whole. The stream ends
        // with ENDLIB, so even the longest cut lacks a complete one.
        const std::span<const uint8_t> cut(whole.data(), n);
        const Result<gds::StreamLibrary> result = gds::decode(cut);
        // Fatal, since std::get below throws when the result is a success.
        ASSERT_TRUE(std::holds_alternative<Error>(result)) << "decoded from its first " << n << " bytes";
        const Result<std::vector<std::string>> names = names_of(gds::survey(cut));
        ASSERT_TRUE(std::holds_alternative<Error>(names)) << n;
        EXPECT_EQ(std::get<Error>(names).message, std::get<Error>(result).message);
        // Comparing the results also compares the messages, so both paths must name the same place
        // for the cut.
        EXPECT_EQ(gds::detail::decode_record_by_record(cut), result) << n;
    }
}

TEST(GdsDecode, PlainBoundaryShortcutAgreesWithTheRecordByRecordPath) {
    // Boundaries the shortcut takes, and near misses it must leave to the
    // general path: other record orders, extra records, bad XY lengths, an
    // element cut at the end of the input.
    const Bytes layer = i16(Kind::LAYER, {7}), datatype = i16(Kind::DATATYPE, {3});
    const Bytes xy = points({1, 2, 3, 4, 5, 6});
    // The first case has plain boundaries, one of them with no points. The others change one thing
    // at a time: the order, an added property or flag, a length that is no whole number of points,
    // a wrong data type, an ENDEL that is absent or carries data, and an input that stops after
    // XY.
    const Bytes cases[] = {
        one_cell(square() + square(2) + element(Kind::BOUNDARY, layer + datatype + points({}))),
        one_cell(element(Kind::BOUNDARY, datatype + layer + xy)),
        one_cell(element(Kind::BOUNDARY, layer + datatype + xy + i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "p"))),
        one_cell(element(Kind::BOUNDARY, flags(Kind::ELFLAGS, 0, 1) + layer + datatype + xy)),
        one_cell(element(Kind::BOUNDARY, layer + datatype + points({1, 2, 3}))),
        one_cell(element(Kind::BOUNDARY, layer + datatype + record(Kind::XY, DataType::Int32, Bytes(6, 0)))),
        one_cell(element(Kind::BOUNDARY, layer + datatype + record(Kind::XY, DataType::Int16, Bytes(8, 0)))),
        one_cell(element(Kind::BOUNDARY, layer + i32(Kind::DATATYPE, {3}) + xy)),
        one_cell(none(Kind::BOUNDARY) + layer + datatype + xy + none(Kind::ENDSTR)),
        one_cell(none(Kind::BOUNDARY) + layer + datatype + xy + record(Kind::ENDEL, DataType::NoData, {0, 0})),
        head() + dates(Kind::BGNSTR) + text(Kind::STRNAME, "S") + none(Kind::BOUNDARY) + layer + datatype + xy,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Two results are equal when both hold the same library or both the same error, so a near
        // miss that is valid and one that is not are checked by the same line.
        EXPECT_EQ(gds::decode(cases[i]), gds::detail::decode_record_by_record(cases[i]));
        // The two results have different value types, so just success or failure is compared,
        // through the index of the alternative.
        EXPECT_EQ(names_of(gds::survey(cases[i])).index(), gds::decode(cases[i]).index());
    }
    // Agreement alone could mean that both paths are wrong alike. One case, with DATATYPE before
    // LAYER, is therefore held against a written-out element.
    EXPECT_EQ(std::get<gds::StreamLibrary>(gds::decode(cases[1])).structures[0].elements,
              (std::vector<gds::Element>{gds::BoundaryElement{7, 3, {{1, 2}, {3, 4}, {5, 6}}}}));
}

TEST(GdsDecode, PlainReferenceShortcutAgreesWithTheRecordByRecordPath) {
    // References the shortcut takes (with and without a transform, alone and
    // in runs of plain elements that a near miss interrupts), and near
    // misses it must leave to the general path: other record orders, repeated
    // or extra records, wrong data types and lengths, a name that is not
    // UTF-8, an odd SNAME length, an element cut at the end of the input.
    const Bytes strans = flags(Kind::STRANS, 0x80, 0x06);
    const Bytes mag = record(Kind::MAG, DataType::Real64, be64(kTwo));
    const Bytes angle = record(Kind::ANGLE, DataType::Real64, be64(kNinety));
    const Bytes sname = text(Kind::SNAME, "A"), xy = points({5, 6});
    // Stands before the tested structure in each case, so "TOP" is structures[1] in what is
    // decoded.
    const Bytes a = structure("A", square());
    const auto with = [&](const Bytes& elements) { return library(a + structure("TOP", elements)); };
    // The second case mixes plain elements with two out of order, so a run has to be left and
    // taken up again without losing or doubling an element. Later cases vary the transform
    // records, then XY, then SNAME, then the end of the element; the last two stop in the middle
    // of one.
    const Bytes cases[] = {
        with(sref("A") + sref("A") + sref("")),
        with(square() + sref("A") + square(2) + sref("A", strans) + element(Kind::SREF, xy + sname) + sref("A") +
             square(3) + element(Kind::BOUNDARY, i16(Kind::DATATYPE, {0}) + i16(Kind::LAYER, {4}) + xy) + square()),
        with(sref("A", strans) + sref("A", strans + mag) + sref("A", strans + angle) + sref("A", strans + mag + angle)),
        with(sref("A", flags(Kind::STRANS, 0, 0) + angle) + sref("missing", strans)),
        with(sref("A", angle)),
        with(sref("A", mag + strans)),
        with(sref("A", strans + angle + mag)),
        with(sref("A", strans + strans)),
        with(sref("A", strans + angle + angle)),
        with(sref("A", record(Kind::STRANS, DataType::BitArray, {0, 0, 0, 0}))),
        with(sref("A", strans + record(Kind::ANGLE, DataType::Real32, {0, 0, 0, 0}))),
        with(sref("A", record(Kind::MAG, DataType::Real64, be64(kTwo) + be64(kTwo)))),
        with(element(Kind::SREF, xy + sname)),
        with(element(Kind::SREF, sname + points({5, 6, 7, 8}))),
        with(element(Kind::SREF, sname + points({}))),
        with(element(Kind::SREF, sname + record(Kind::XY, DataType::Int16, Bytes(8, 0)))),
        with(element(Kind::SREF, record(Kind::SNAME, DataType::Int16, {'A', 0}) + xy)),
        with(element(Kind::SREF, record(Kind::SNAME, DataType::String, {'A', 0xFF}) + xy)),
        with(element(Kind::SREF, record(Kind::SNAME, DataType::String, {'A', 0, 0, 0}) + xy)),
        with(element(Kind::SREF, sname + xy + i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "p"))),
        with(element(Kind::SREF, flags(Kind::ELFLAGS, 0, 1) + sname + xy)),
        with(none(Kind::SREF) + sname + xy + none(Kind::ENDSTR)),
        with(none(Kind::SREF) + sname + xy + record(Kind::ENDEL, DataType::NoData, {0, 0})),
        with(none(Kind::SREF) + sname + strans + mag + angle + xy),
        head() + a + dates(Kind::BGNSTR) + text(Kind::STRNAME, "S") + none(Kind::SREF) + sname + xy,
        head() + a + dates(Kind::BGNSTR) + text(Kind::STRNAME, "S") + none(Kind::SREF) + sname + strans + mag,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gds::decode(cases[i]), gds::detail::decode_record_by_record(cases[i]));
        // The visitor must take the shortcut's elements in the same order as the general path's,
        // errors included.
        EXPECT_EQ(decode_by_visitor(cases[i]), gds::decode(cases[i]));
        EXPECT_EQ(names_of(gds::survey(cases[i])).index(), gds::decode(cases[i]).index());
        const gds::DecodeOptions lossless{.lossless = true};
        // A lossless decode is compared with the lossless general path, as it may differ from the
        // default one, for example where a property is present.
        EXPECT_EQ(gds::decode(cases[i], lossless), gds::detail::decode_record_by_record(cases[i], lossless));
        // Cut anywhere, it fails the same way on both paths.
        for (size_t n = 0; n < cases[i].size(); n += 2) {
            // Records here have even lengths, so steps of two bytes meet each boundary between
            // records as well as places inside them.
            const std::span<const uint8_t> cut(cases[i].data(), n);
            EXPECT_EQ(gds::decode(cut), gds::detail::decode_record_by_record(cut)) << n;
        }
    }
    gds::Transform turned;
    turned.reflected = turned.absolute_magnification = turned.absolute_angle = true;
    turned.magnification = 2.0;
    turned.angle = 90.0;
    const gds::Element expected = gds::ReferenceElement{"A", {5, 6}, turned, {}};
    // Index 3 is the fourth reference of the third case, the one with STRANS, MAG and ANGLE. Its
    // flag bytes 0x80 and 0x06 set the reflection and both absolute flags.
    EXPECT_EQ(std::get<gds::StreamLibrary>(gds::decode(cases[2])).structures[1].elements[3], expected);
}

TEST(GdsDecode, StructureNamesInFileOrder) {
    // The name "b" occurs twice: a survey neither sorts the names nor drops or refuses a repeated
    // one.
    const Bytes bytes = library(structure("b", square()) + structure("a", sref("b")) + structure("b"));
    EXPECT_EQ(expect_ok(names_of(gds::survey(bytes))), (std::vector<std::string>{"b", "a", "b"}));
}

TEST(GdsDecode, VisitorSeesWhatDecodeBuilds) {
    // The second library has an empty structure between two filled ones, so elements added to the
    // wrong structure would show.
    for (const Bytes& bytes : {every_element(), library(structure("A", square()) + structure("B") +
                                                        structure("C", sref("A") + square(2)))}) {
        EXPECT_EQ(decode_by_visitor(bytes), gds::decode(bytes));
    }
}

TEST(GdsDecode, VisitorErrorsStopDecoding) {
    const Bytes bytes = library(structure("a", square()) + structure("b", square()) + structure("c", square()));
    Rebuild at_begin;
    at_begin.stop_at_begin = "b";
    EXPECT_EQ(error_of(gds::decode(bytes, at_begin)), "refused at the start of b");
    // "a" was completed and "b" was added by the hook that then refused it; "c" was not begun. The
    // message arrives as the visitor gave it, with nothing put before it.
    EXPECT_EQ(at_begin.structures.size(), 2u);
    EXPECT_TRUE(at_begin.structures[1].elements.empty()) << "elements after the refusal were handed over";
    Rebuild at_end;
    at_end.stop_at_end = "b";
    EXPECT_EQ(error_of(gds::decode(bytes, at_end)), "refused at the end of b");
    // Again "a" and "b": a refusal at the end of "b" must keep "c" from being begun.
    EXPECT_EQ(at_end.structures.size(), 2u);
}

// ================================================================ round trips

gds::StreamLibrary random_library(uint32_t seed) {
    // Seeded by the caller, so a failing library can be made again from the seed in the trace.
    std::mt19937 rng(seed);
    // Takes the full 32 bits, so coordinates of either sign up to the limits occur.
    auto coordinate = [&] { return int32_t(rng()); };
    // Gives 0 to n - 1; `n` must be positive, as it is a divisor.
    auto small = [&](int n) { return int(rng() % n); };
    gds::StreamLibrary lib;
    lib.name = "random";
    lib.version = 600;
    lib.modified = {1999, 12, 31, 23, 59, 59};
    // Values other than those of the hand-made header, so a codec with the usual units built in
    // would not pass.
    lib.user_units_per_dbu = 0.25;
    lib.meters_per_dbu = 2.5e-10;
    for (int s = 0; s < 20; ++s) {
        // Up to two extra letters give names of odd and even length, so that some need the padding
        // byte and some do not.
        gds::Structure st{"cell" + std::to_string(s) + std::string(small(3), 'x'), kModified, kAccessed, {}};
        for (int e = 0; e < 50; ++e) {
            // From 0 to 11 points: a boundary or path without points has to survive the round trip
            // too.
            std::vector<Point> pts(small(12));
            for (Point& p : pts) p = {coordinate(), coordinate()};
            switch (small(5)) {
                case 0: st.elements.push_back(gds::BoundaryElement{int16_t(rng()), int16_t(rng()), pts}); break;
                case 1: {
                    gds::PathElement path{int16_t(small(300)), 0, pts, {}, {}};
                    // Width and type are decided separately, so paths with both, with one and with
                    // neither occur.
                    if (small(2)) path.width = coordinate();
                    if (small(2)) path.path_type = int16_t(small(5));
                    st.elements.push_back(path);
                    break;
                }
                case 2: {
                    gds::BoxElement box{int16_t(small(256)), {}};
                    for (Point& p : box.points) p = {coordinate(), coordinate()};
                    st.elements.push_back(box);
                    break;
                }
                case 3: {  // any counts and points: the codec does not judge the lattice
                    gds::ArrayReferenceElement array{"cell" + std::to_string(small(20)), int16_t(rng()), int16_t(rng()),
                                                     {}, {}};
                    for (Point& p : array.points) p = {coordinate(), coordinate()};
                    // Half of the arrays get a transform, with an angle of 0, 90, 180 or 270
                    // degrees.
                    if (small(2)) array.transform = gds::Transform{.reflected = small(2) == 1, .angle = 90.0 * small(4)};
                    st.elements.push_back(array);
                    break;
                }
                default: {
                    // Structure names may carry extra letters, so a reference can name a cell the
                    // library does not hold. The codec keeps the name without looking it up.
                    gds::ReferenceElement ref{"cell" + std::to_string(small(20)), {coordinate(), coordinate()}, {}};
                    if (small(3)) {
                        gds::Transform t{.reflected = small(2) == 1, .absolute_magnification = small(2) == 1,
                                         .absolute_angle = small(2) == 1};
                        // A 32-bit number scaled by a power of two has few enough bits to be
                        // stored exactly, so the equality after reading is no matter of rounding.
                        // The same holds for angles such as 270.5.
                        if (small(2)) t.magnification = std::ldexp(double(rng()), -small(40));
                        if (small(2)) t.angle = 90.0 * small(4) + (small(2) ? 0.5 : 0.0);
                        ref.transform = t;
                    }
                    st.elements.push_back(ref);
                }
            }
        }
        lib.structures.push_back(std::move(st));
    }
    return lib;
}

TEST(GdsRoundTrip, RandomLibrariesReadBackUnchanged) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const gds::StreamLibrary lib = random_library(seed);
        const Bytes bytes = expect_ok(gds::encode(lib));
        const gds::StreamLibrary back = expect_ok(gds::decode(bytes));
        // Reading must undo writing for values anywhere in the range of their fields, not just for
        // the tidy ones in the hand-made streams.
        EXPECT_EQ(back, lib);
        // Writing what was read gives the same bytes, so nothing in the stream depends on how the
        // library came about.
        EXPECT_EQ(expect_ok(gds::encode(back)), bytes);
    }
}

// ================================================================ files

class GdsFiles : public ::testing::Test {
protected:
    // The process id and the test's name keep tests that run at the same time apart. Leftovers of
    // an earlier process with the same id are cleared first, since many tests compare the full
    // list of directory entries.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("gds_codec_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const char* name) const { return (dir_ / name).string(); }
    // The stream is a temporary, so the file is written out and closed when the statement ends and
    // can be read at once. An existing file is cut to the new content.
    static void put(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Sorted, because the order of a directory listing is unspecified. Subdirectories are listed
    // but not entered.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Follows symbolic links. The mask keeps the set-id and sticky bits besides the nine
    // permission bits and removes the file type.
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    std::filesystem::path dir_;
};

TEST_F(GdsFiles, SaveThenReadBack) {
    const gds::StreamLibrary lib = random_library(7);
    ASSERT_EQ(gds::save(file("out.gds"), lib), std::nullopt);
    EXPECT_EQ(expect_ok(gds::decode(expect_ok(gds::read_file(file("out.gds"))))), lib);
    // The temporary file used for saving must be gone after a success as well.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.gds"});
}

TEST_F(GdsFiles, FailedSaveLeavesTheTargetAlone) {
    const struct {
        const char* name;
        // Given an open writer by the save. An error can leave it by three ways: the return value,
        // the writer's own state, or an exception.
        std::function<std::optional<Error>(gds::Writer&)> write_all;
        const char* message;
    } cases[] = {
        {"the caller's error",
         [](gds::Writer& w) -> std::optional<Error> {
             w.begin_library("L", kModified, kAccessed, 1, 1);
             return Error{"stopped by the caller"};
         },
         "stopped by the caller"},
        {"a writer error",
         [](gds::Writer& w) -> std::optional<Error> {
             w.begin_library("L", kModified, kAccessed, 1, 1);
             w.begin_structure("S", kModified, kAccessed);
             w.boundary(1, 0, std::vector<Point>(9000));
             // The callback reports success although its writer has failed on too many points, so
             // the save must ask the writer too.
             return std::nullopt;
         },
         "a boundary with 9000 points"},
        {"an unfinished library",
         [](gds::Writer& w) -> std::optional<Error> {
             w.begin_library("L", kModified, kAccessed, 1, 1);
             // Nothing has failed here, but the stream has no ENDLIB, and such a file must not
             // replace a good one.
             return std::nullopt;
         },
         "the library was not finished with end_library"},
        {"an exception",
         [](gds::Writer&) -> std::optional<Error> { throw std::runtime_error("out of luck"); },
         "failed: out of luck"},
    };
    const std::string target = file("keep.gds");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so a case that damages the target does not affect the next.
        put(target, "old contents");
        const std::optional<Error> error = gds::save(target, c.write_all);
        ASSERT_TRUE(error);
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
        EXPECT_EQ(contents(target), "old contents");
        EXPECT_EQ(entries(), std::vector<std::string>{"keep.gds"}) << "the temporary file is left behind";
    }
}

TEST_F(GdsFiles, PermissionsOfNewAndReplacedFiles) {
    // The mask belongs to the whole process, so it is put back at the end. The checks between are
    // non-fatal so that this line is reached. A new file gets 0666 without the bits of 027, which
    // is 0640.
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(gds::save(file("new.gds"), gds::StreamLibrary{}), std::nullopt);
    EXPECT_EQ(mode_of(file("new.gds")), 0640u);
    put(file("existing.gds"), "x");
    ::chmod(file("existing.gds").c_str(), 0604);
    EXPECT_EQ(gds::save(file("existing.gds"), gds::StreamLibrary{}), std::nullopt);
    // 0604 could not come from the mask, which would take the last 4 away: the mode has to be
    // carried over from the replaced file.
    EXPECT_EQ(mode_of(file("existing.gds")), 0604u);
    ::umask(old_mask);
}

// The temporary file beside the target has a short name of its own, so a
// target named with as many bytes as the system allows can be written and
// replaced; nothing else is left in the directory.
TEST_F(GdsFiles, TargetsWithTheLongestNames) {
    const Bytes empty = expect_ok(gds::encode(gds::StreamLibrary{}));
    for (const size_t length : {200u, 243u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // Starts each length with an empty directory, so the listing below holds a single name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string name(length, 'n');
        const std::string path = file(name.c_str());
        ASSERT_EQ(gds::save(path, gds::StreamLibrary{}), std::nullopt);  // a new file
        // The second save takes the other route, with a file already in place. The comparison
        // below then shows that its old content is gone.
        put(path, "old");
        ASSERT_EQ(gds::save(path, gds::StreamLibrary{}), std::nullopt);  // replacing one
        EXPECT_EQ(expect_ok(gds::read_file(path)), empty);
        EXPECT_EQ(entries(), std::vector<std::string>{name});
    }
}

// A replaced file keeps its owner, group and every permission bit, set-id
// bits included, when the process may give them (here, as root).
TEST_F(GdsFiles, ReplacedFilesKeepTheirOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    for (const Case& c : {Case{1234, 5678, 0640}, Case{0, 5678, 02750}, Case{4321, 0, 04755}, Case{1234, 1234, 0600}}) {
        SCOPED_TRACE(c.uid);
        const std::string path = file("owned.gds");
        put(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
        // Set after the owner, because changing the owner can clear the set-id bits.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(gds::save(path, gds::StreamLibrary{}), std::nullopt);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Without this, a save that left the old file untouched would pass the checks on owner and
        // mode.
        EXPECT_NE(contents(path), "old");
    }
}

TEST_F(GdsFiles, SavingThroughASymbolicLinkReplacesItsTarget) {
    put(file("real.gds"), "old");
    std::filesystem::create_symlink(file("real.gds"), file("link.gds"));
    ASSERT_EQ(gds::save(file("link.gds"), gds::StreamLibrary{}), std::nullopt);
    // A save that renamed its temporary file onto the link's own name would turn the link into a
    // plain file and leave the real one old.
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.gds")));
    EXPECT_EQ(expect_ok(gds::read_file(file("real.gds"))), expect_ok(gds::encode(gds::StreamLibrary{})));
}

// Links are followed to the end, even to a file that does not exist yet;
// a loop of links is refused and nothing is created.
TEST_F(GdsFiles, SavingThroughLinksThatDangleOrLoop) {
    const Bytes empty = expect_ok(gds::encode(gds::StreamLibrary{}));
    std::filesystem::create_directories(file("sub"));
    // The text of the link is resolved from the directory the link is in, not from the working
    // directory of the test.
    std::filesystem::create_symlink("sub/made.gds", file("dangling.gds"));  // relative to the link
    std::filesystem::create_symlink(file("dangling.gds"), file("chain.gds"));
    ASSERT_EQ(gds::save(file("chain.gds"), gds::StreamLibrary{}), std::nullopt);
    // Both links on the way must remain: chain.gds leads to dangling.gds, and that one to the file
    // which the save creates in `sub`.
    EXPECT_TRUE(std::filesystem::is_symlink(file("chain.gds")));
    EXPECT_TRUE(std::filesystem::is_symlink(file("dangling.gds")));
    EXPECT_EQ(expect_ok(gds::read_file(file("sub/made.gds"))), empty);

    std::filesystem::create_symlink(file("loop_b.gds"), file("loop_a.gds"));
    std::filesystem::create_symlink(file("loop_a.gds"), file("loop_b.gds"));
    const std::optional<Error> error = gds::save(file("loop_a.gds"), gds::StreamLibrary{});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "cannot write '" + file("loop_a.gds") + "': Too many levels of symbolic links");
    // The two links of the loop are still there and no temporary file has been added.
    EXPECT_EQ(entries(), (std::vector<std::string>{"chain.gds", "dangling.gds", "loop_a.gds", "loop_b.gds", "sub"}));
}

// A FIFO cannot be replaced by a new file: the stream is written into it,
// for whoever reads the other end, and the FIFO stays.
TEST_F(GdsFiles, SavingIntoAFifoWritesThrough) {
    const std::string fifo = file("pipe.gds");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is open before the save, so neither side waits for the
    // other, and reading stops once the save has returned and nothing is left.
    const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::atomic<bool> saved{false};
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            // Read before the pipe, and the order matters: if the save was already over and the
            // pipe then gives nothing, no more bytes can come. Asking afterwards could miss bytes
            // written between the empty read and the end of the save.
            const bool finished = saved.load();
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
            } else if (finished) {
                break;
            } else {
                // No bytes while the save runs means either that it has not opened the pipe yet,
                // which reads as the end of the file, or that it has written nothing new. Both
                // call for another try.
                std::this_thread::yield();
            }
        }
    });
    const gds::StreamLibrary lib = random_library(3);
    const std::optional<Error> error = gds::save(fifo, lib);
    // Set even when the save failed, so the reader ends. The fatal checks come after the join, as
    // leaving the test with the thread still joinable would terminate the program.
    saved = true;
    reader.join();
    ::close(in);
    ASSERT_EQ(error, std::nullopt);
    // `received` belongs to the reader until the join and can be used here without a lock.
    EXPECT_EQ(expect_ok(gds::decode(Bytes(received.begin(), received.end()))), lib);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe.gds"});
}

TEST_F(GdsFiles, OperatingSystemErrorsAreNamed) {
    const std::string missing_dir = file("nowhere/out.gds");
    const std::optional<Error> save_error = gds::save(missing_dir, gds::StreamLibrary{});
    ASSERT_TRUE(save_error);
    EXPECT_EQ(save_error->message,
              "cannot create a temporary file for '" + missing_dir + "': No such file or directory");
    // A directory as target is refused with the cause named, and is not replaced.
    const std::optional<Error> dir_error = gds::save(dir_.string(), gds::StreamLibrary{});
    ASSERT_TRUE(dir_error);
    EXPECT_EQ(dir_error->message, "cannot write '" + dir_.string() + "': Is a directory");

    EXPECT_EQ(error_of(gds::read_file(file("absent.gds"))),
              "cannot open '" + file("absent.gds") + "': No such file or directory");
    // Opening a directory for reading works and reading it fails, hence "cannot read" here and
    // "cannot open" for the file that is absent.
    EXPECT_EQ(error_of(gds::read_file(dir_.string())), "cannot read '" + dir_.string() + "': Is a directory");
}

TEST_F(GdsFiles, ReadFileReturnsEveryByte) {
    Bytes data(100000);
    // Multiplying by 7 runs through all 256 byte values, zero and line ends among them, so a
    // reader that stops at or changes one of them is caught.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    put(file("blob"), std::string(data.begin(), data.end()));
    EXPECT_EQ(expect_ok(gds::read_file(file("blob"))), data);
    put(file("empty"), "");
    // Reading an empty file is no error; it is the decoder that refuses the empty input.
    EXPECT_EQ(expect_ok(gds::read_file(file("empty"))), Bytes{});
}

TEST_F(GdsFiles, DecodingFromAFileMatchesDecodingItsBytes) {
    // The long XY record has 65532 bytes, far more than the largest window below, so it must be
    // put together from many reads.
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"every element", every_element()},
        {"padded", library(structure("S", square())) + Bytes(3000, 0)},
        {"an XY record longer than the window", one_cell(element(Kind::BOUNDARY, i16(Kind::LAYER, {1}) +
                                                                                   i16(Kind::DATATYPE, {0}) +
                                                                                   repeated_points(8191)))},
    };
    for (const FailureCase& c : failure_cases()) inputs.emplace_back(c.name, c.bytes);
    const Bytes whole = every_element();
    // Steps of 7 bytes cut at odd and even places, inside record headers as well as inside data.
    for (size_t n = 0; n < whole.size(); n += 7) inputs.emplace_back("cut at " + std::to_string(n), Bytes(whole.begin(), whole.begin() + n));
    const std::string path = file("in.gds");
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        put(path, std::string(bytes.begin(), bytes.end()));
        const Result<gds::StreamLibrary> want = gds::decode(bytes);
        EXPECT_EQ(gds::decode_file(path), want);
        const gds::StreamFile in = open_stream(path);
        // The smallest window holds just a record header; the odd one makes headers and numbers
        // straddle its edge. The result, error offsets included, may not depend on the size.
        for (size_t window : {4, 5, 64, 1000}) EXPECT_EQ(in.decode_through(window), want) << window;
        EXPECT_EQ(names_of(in.survey()), names_of(gds::survey(bytes)));
        Rebuild rebuild;
        const Result<gds::StreamLibrary> visited = in.decode(rebuild);
        // On success the structures are in the visitor, so they are compared there and the
        // returned library by its name. After an error the two results must be the same.
        if (const auto* lib = std::get_if<gds::StreamLibrary>(&want)) {
            EXPECT_EQ(rebuild.structures, lib->structures);
            EXPECT_EQ(std::get<gds::StreamLibrary>(visited).name, lib->name);
        } else {
            EXPECT_EQ(visited, want);
        }
    }
    EXPECT_EQ(error_of(gds::decode_file(file("absent.gds"))),
              "cannot open '" + file("absent.gds") + "': No such file or directory");
    // open_stream succeeds on a directory, and the error appears with the first pass that reads.
    EXPECT_EQ(error_of(names_of(open_stream(dir_.string()).survey())),
              "cannot read '" + dir_.string() + "': Is a directory");
}

// A pipe gives its bytes only once: both passes still see all of them.
TEST_F(GdsFiles, PassesOverAPipeSeeAllOfIt) {
    const gds::StreamLibrary lib = random_library(5);
    const Bytes bytes = expect_ok(gds::encode(lib));
    const std::string fifo = file("pipe.gds");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Needs a thread of its own: opening a pipe for writing waits until the other end is opened
    // for reading, which happens below.
    std::thread writer([&] {
        const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (size_t done = 0; out >= 0 && done < bytes.size();) {
            const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            // A write may take fewer bytes than offered, so the rest is offered again.
            done += static_cast<size_t>(n);
        }
        ::close(out);
    });
    const gds::StreamFile in = open_stream(fifo);
    writer.join();
    EXPECT_EQ(names_of(in.survey()), names_of(gds::survey(bytes)));
    EXPECT_EQ(in.decode(), gds::decode(bytes));
    // Repeated on purpose. The bytes were written once, so the passes after the first have to be
    // served from what the StreamFile kept.
    EXPECT_EQ(in.decode(), gds::decode(bytes));
}

// Every pass reads the file that was opened: replacing it on disk between
// the survey and the decode, as a safe save does, changes neither.
TEST_F(GdsFiles, PassesOverAnOpenFileSeeOneVersionOfIt) {
    const Bytes first = library(structure("FIRST", square()));
    const Bytes second = library(structure("SECOND", square()) + structure("THIRD", square()));
    const std::string path = file("in.gds");
    put(path, std::string(first.begin(), first.end()));
    const gds::StreamFile in = open_stream(path);
    EXPECT_EQ(names_of(in.survey()), names_of(gds::survey(first)));
    put(file("next.gds"), std::string(second.begin(), second.end()));
    // A rename gives the path to the new file, while a descriptor opened before still refers to
    // the old one. Writing into the old file directly would have changed what `in` reads.
    std::filesystem::rename(file("next.gds"), path);
    EXPECT_EQ(names_of(in.survey()), names_of(gds::survey(first)));
    EXPECT_EQ(in.decode(), gds::decode(first));
    // The control: opening the path again finds the new file, so the replacement did take place.
    EXPECT_EQ(gds::decode_file(path), gds::decode(second));
}

// ================================================================ the corpus of real files

// Per structure, (Survey::key, shapes) pairs in key order: what a survey
// must find. A default survey keys by layer alone; a lossless one by layer
// and datatype, a box's BOXTYPE standing for its datatype.
using ShapeCounts = std::vector<std::vector<std::pair<uint32_t, uint64_t>>>;

ShapeCounts shape_counts(const gds::StreamLibrary& lib, bool lossless = false) {
    ShapeCounts out;
    for (const gds::Structure& s : lib.structures) {
        // An ordered map, so the pairs leave it sorted by key, the order sorted_counts gives to a
        // survey.
        std::map<uint32_t, uint64_t> counts;
        const auto key = [&](int16_t layer, int16_t datatype) { return gds::Survey::key(layer, lossless ? datatype : 0); };
        for (const gds::Element& e : s.elements) {
            // An element holds one alternative, so at most one of these lines counts it.
            // References and arrays are not shapes and add nothing.
            if (const auto* b = std::get_if<gds::BoundaryElement>(&e)) ++counts[key(b->layer, b->datatype)];
            if (const auto* p = std::get_if<gds::PathElement>(&e)) ++counts[key(p->layer, p->datatype)];
            if (const auto* x = std::get_if<gds::BoxElement>(&e)) ++counts[key(x->layer, x->box_type)];
        }
        // A structure without shapes adds an empty list, which keeps the positions in step with
        // the survey's structures.
        out.emplace_back(counts.begin(), counts.end());
    }
    return out;
}

ShapeCounts sorted_counts(gds::Survey survey) {
    ShapeCounts out;
    for (auto& s : survey.structures) {
        // Pairs sort by key first. Sorting makes the comparison independent of the order in which
        // the survey lists its layers.
        std::sort(s.shapes_per_layer.begin(), s.shapes_per_layer.end());
        out.push_back(std::move(s.shapes_per_layer));
    }
    return out;
}

TEST(GdsCorpus, EveryFileDecodesAndRoundTrips) {
    const std::filesystem::path root = CORPUS_DIR;
    // The files are optional, so a machine without them skips the test rather than failing it.
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    int decoded = 0;
    bool refused_generations = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string extension = entry.path().extension().string();
        // Lowered first, so that files ending in ".GDS" are taken as well.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!entry.is_regular_file() || extension != ".gds") continue;
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        SCOPED_TRACE(relative);
        const Bytes bytes = expect_ok(gds::read_file(entry.path().string()));
        const Result<gds::StreamLibrary> result = gds::decode(bytes);
        const Result<std::vector<std::string>> names = names_of(gds::survey(bytes));
        // The one file expected to be refused, for its GENERATIONS record. error_of fails the test
        // if it decodes after all.
        if (relative == "xictools/xic/examples/hyt.gds") {
            const std::string message = error_of(result);
            EXPECT_NE(message.find("record GENERATIONS at byte"), std::string::npos) << message;
            EXPECT_EQ(error_of(names), message);
            refused_generations = true;
            continue;
        }
        // Another file that is refused is reported here with its path, and the loop goes on to the
        // next one.
        const gds::StreamLibrary lib = expect_ok(result);
        std::vector<std::string> want_names;
        for (const gds::Structure& s : lib.structures) want_names.push_back(s.name);
        EXPECT_EQ(expect_ok(names), want_names);
        EXPECT_EQ(sorted_counts(expect_ok(gds::survey(bytes))), shape_counts(lib));
        EXPECT_EQ(gds::detail::decode_record_by_record(bytes), result);
        // Reads through a small window, so records of real files cross its edge at many different
        // places.
        EXPECT_EQ(open_stream(entry.path().string()).decode_through(4096), result);
        EXPECT_EQ(decode_by_visitor(bytes), result);
        EXPECT_EQ(expect_ok(gds::decode(expect_ok(gds::encode(lib)))), lib);
        ++decoded;
    }
    // Without this the test would pass on a directory in which no suitable file was found.
    EXPECT_GT(decoded, 0);
    EXPECT_TRUE(refused_generations) << "hyt.gds was not found";
}

}  // namespace

namespace {

// UTF-8 checked one code point at a time, with no shortcut for ASCII.
bool literal_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        // The lead byte gives the length. Bytes 0x80 to 0xBF, which can only continue a character,
        // and those from 0xF8 up give 0 and are refused.
        const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || s.size() - i < len) return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four. E6 97 A5 gives 0x6, then 0x197, then 0x65E5.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Indexed by length: a smaller value would have fitted fewer bytes. C0 AF gives 0x2F,
        // below the 0x80 from which two bytes are needed, so it is refused. ED A0 80 gives 0xD800,
        // a surrogate, and F4 90 80 80 gives 0x110000, beyond the last code point.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

// Names are checked eight ASCII bytes at a time: a bad or multi-byte
// sequence anywhere, on either side of an eight-byte boundary, is judged as
// it is one code point at a time.
TEST(GdsFormat, Utf8CheckMatchesTheCodePointByCodePointOne) {
    // Five pieces are valid alone and seven are not. Joined, the verdict can change: C3 followed
    // by 80 makes a valid character, so the whole string is judged and not its pieces.
    const std::string pieces[] = {"a", "abcdefg", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                                  "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97", "\xC3"};
    std::mt19937 rng(7);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        // The run has 0 to 19 bytes, which moves the pieces to every position within an eight-byte
        // group.
        std::string s(rng() % 20, 'x');  // an ASCII run of any length first
        // Adds 0 to 3 pieces. A round without any is plain ASCII and valid, which about a quarter
        // of the rounds are.
        for (int n = static_cast<int>(rng() % 4); n > 0; --n) s += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(s);
        const bool want = literal_utf8(s);
        valid += want;
        // The length is passed apart from the pointer, so a sequence cut short at the end must be
        // refused without reading on.
        ASSERT_EQ(gds::valid_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size()), want);
    }
    EXPECT_GT(valid, 1000);  // both outcomes are met often
    EXPECT_LT(valid, 19000);
}
