/*
 * Turns layer properties XML into a flat list of entries and then into layer definitions of a
 * technology. read_layer_properties gathers the file's bytes and hands them to
 * parse_layer_properties, which reads the custom patterns first, because entries refer to them by
 * position, and then walks the entry tree depth first through EntryReader. Group settings are
 * resolved during that walk, so the resulting entries already carry their effective colours,
 * stipple, visibility and layer. apply_layer_properties is a separate step that works on the
 * finished list and lets the first entry for a layer win.
 */
#include "core/io/layer_properties.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_set>

#include "core/io/files.hpp"

namespace gds {
namespace {

// [SECTION] Text of elements

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A missing element reads as empty text, since pugixml gives an empty string for a null node.
// Callers can therefore chain child() lookups without testing for presence. The view points into
// the document and is valid as long as that is.
std::string_view text_of(const pugi::xml_node& node) { return trimmed(node.child_value()); }

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true") return true;
    if (s == "false") return false;
    return std::nullopt;
}

template <class I>
std::optional<I> parse_int(std::string_view s) {
    I value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// "#rrggbb" (either case); none for an empty text, an error for anything else.
struct ColorText {
    // Empty text leaves both fields at their defaults, which keeps "no colour given" apart from
    // "unreadable colour"; EntryReader treats just the latter as an error.
    std::optional<db::Rgba> color;
    bool malformed = false;
};
ColorText parse_color(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() != 7 || s[0] != '#') return {std::nullopt, true};
    uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        const char* p = s.data() + 1 + 2 * i;
        const auto [end, ec] = std::from_chars(p, p + 2, c[i], 16);
        // Checking the end catches a pair with one good digit: "1g" parses as 1 without an error
        // code but stops after one character.
        if (ec != std::errc{} || end != p + 2) return {std::nullopt, true};
    }
    return {db::Rgba{c[0], c[1], c[2], 255}, false};
}

// Brightness moves a colour towards white (positive) or black (negative):
// 255 and -255 reach them; beyond is taken as those.
db::Rgba brightened(db::Rgba c, int brightness) {
    const int b = std::clamp(brightness, -255, 255);
    const auto channel = [b](uint8_t v) {
        // Scales the distance to the target, so the result stays within 0 to 255 before the cast.
        // For v = 100, brightness 51 gives 100 + 155 * 51 / 255 = 131, and -51 gives 100 * 204 /
        // 255 = 80.
        const int out = b >= 0 ? v + (255 - v) * b / 255 : v * (255 + b) / 255;
        return static_cast<uint8_t>(out);
    };
    return {channel(c.r), channel(c.g), channel(c.b), 255};
}

// [SECTION] Patterns

// A pattern the file draws: rows of '*' (set) and '.' (clear), all of one
// length, 1 to 32 rows of 1 to 32 columns. None when it is not that.
std::optional<db::Stipple> parse_custom_stipple(const pugi::xml_node& pattern) {
    db::Stipple s;
    size_t width = 0;
    for (const pugi::xml_node line : pattern.children("line")) {
        const std::string_view row = text_of(line);
        // The length limit also keeps the shift below within the 32 bits of a row.
        if (row.empty() || row.size() > db::Stipple::max_size) return std::nullopt;
        if (width != 0 && row.size() != width) return std::nullopt;
        width = row.size();
        if (s.rows.size() == db::Stipple::max_size) return std::nullopt;
        uint32_t bits = 0;
        for (size_t x = 0; x < row.size(); ++x) {
            // The leftmost character is bit 0, so "*.*" becomes 1 + 4 = 5.
            if (row[x] == '*') bits |= 1u << x;
            else if (row[x] != '.') return std::nullopt;
        }
        s.rows.push_back(bits);
    }
    if (s.rows.empty()) return std::nullopt;
    s.width = static_cast<uint8_t>(width);
    s.height = static_cast<uint8_t>(s.rows.size());
    return s;
}

// The file's patterns in <order> (ties, and patterns without a readable
// order, in file order after those with one).
std::vector<db::Stipple> read_custom_stipples(const pugi::xml_node& list) {
    struct Numbered {
        int64_t order;
        size_t position;
        db::Stipple stipple;
    };
    std::vector<Numbered> found;
    for (const pugi::xml_node node : list.children("custom-dither-pattern")) {
        // An unreadable pattern keeps its slot as an empty stipple. Dropping it would shift the
        // patterns after it, and their "C<n>" names would then point at the wrong ones.
        db::Stipple s = parse_custom_stipple(node.child("pattern")).value_or(db::Stipple{});
        s.name = std::string(text_of(node.child("name")));
        const auto order = parse_int<int64_t>(text_of(node.child("order")));
        found.push_back({order.value_or(INT64_MAX), found.size(), std::move(s)});
    }
    // The place after sorting is what "C<n>" counts, not the order value: with orders 5 and 2, C0
    // is the pattern of order 2 and C1 that of order 5.
    std::stable_sort(found.begin(), found.end(), [](const Numbered& a, const Numbered& b) { return a.order < b.order; });
    std::vector<db::Stipple> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.stipple));
    return out;
}

// "I<n>" or "C<n>"; none for anything else, or a pattern that is not there.
std::optional<db::Stipple> resolve_stipple(std::string_view name, const std::vector<db::Stipple>& custom) {
    if (name.size() < 2) return std::nullopt;
    const auto index = parse_int<uint32_t>(name.substr(1));
    if (!index) return std::nullopt;
    // The cap keeps a huge index from turning negative in the cast to int.
    if (name[0] == 'I') return db::builtin_stipple(static_cast<int>(std::min<uint32_t>(*index, 1u << 16)));
    // Zero height marks the slot of an unreadable pattern, which counts as not there.
    if (name[0] == 'C' && *index < custom.size() && custom[*index].height > 0) return custom[*index];
    return std::nullopt;
}

// [SECTION] Sources

// The layer and datatype of a source, each none when the source leaves it
// open ("*") or gives none. The first word of the form "L/D", "(L/D)" or a
// bare "L" (datatype 0) is taken, its "@..." layout index dropped; names,
// transforms ("(r90)", "*2"), selectors ("[...]") and levels ("#...") are
// passed over.
struct SourceParts {
    std::optional<uint16_t> layer, datatype;
};

std::optional<SourceParts> parse_layer_word(std::string_view w) {
    if (const auto at = w.find('@'); at != std::string_view::npos) w = w.substr(0, at);
    if (w.size() >= 2 && w.front() == '(' && w.back() == ')') w = w.substr(1, w.size() - 2);
    // Succeeds with `out` left empty for "*", and fails for anything else that is not a number
    // from 0 to 65535.
    const auto part = [](std::string_view p, std::optional<uint16_t>& out) {
        if (p == "*") return true;
        const auto n = parse_int<uint16_t>(p);
        out = n;
        return n.has_value();
    };
    SourceParts parts;
    const auto slash = w.find('/');
    if (slash == std::string_view::npos) {
        const auto n = parse_int<uint16_t>(w);
        if (!n) return std::nullopt;
        return SourceParts{n, uint16_t{0}};
    }
    if (!part(w.substr(0, slash), parts.layer) || !part(w.substr(slash + 1), parts.datatype)) return std::nullopt;
    return parts;
}

SourceParts parse_source(std::string_view source) {
    size_t i = 0;
    while (i < source.size()) {
        while (i < source.size() && source[i] == ' ') ++i;
        size_t j = i;
        while (j < source.size() && source[j] != ' ') ++j;
        if (j > i)
            if (auto parts = parse_layer_word(source.substr(i, j - i))) return *parts;
        i = j;
    }
    return {};
}

// [SECTION] Entries

// What a group hands down to its members: its visibility, the overrides its
// settings make, and the source parts it fills in.
struct Inherited {
    // The defaults are what a top-level entry starts from: visible, with nothing overridden.
    bool visible = true;
    std::optional<db::Rgba> fill_color, frame_color;
    std::optional<db::Stipple> stipple;
    SourceParts source;
    std::vector<std::string> group_path;
};

// Keeps references to both lists, so they must outlive the reader, and the patterns must be
// complete before the first read. A group is appended ahead of its members, which gives the list
// its depth-first order.
class EntryReader {
public:
    EntryReader(const std::vector<db::Stipple>& custom, std::vector<LayerEntry>& out) : custom_(custom), out_(out) {}

    // Reads `node` and its members into the list; an error text for a
    // malformed colour.
    std::optional<std::string> read(const pugi::xml_node& node, const Inherited& from) {
        LayerEntry e;
        e.group_path = from.group_path;
        // These are views into the XML document. The colours are parsed after the loop, so a
        // malformed one that a later element replaces is no error.
        std::string_view fill_text, frame_text;
        int fill_brightness = 0, frame_brightness = 0;
        bool group = false;
        // Element by element, so that an element given twice takes its last value.
        for (const pugi::xml_node child : node.children()) {
            const std::string_view tag = child.name();
            const std::string_view text = text_of(child);
            if (tag == "name") e.name = std::string(text);
            else if (tag == "source") e.source = std::string(text);
            else if (tag == "fill-color") fill_text = text;
            else if (tag == "frame-color") frame_text = text;
            else if (tag == "fill-brightness") fill_brightness = parse_int<int>(text).value_or(0);
            else if (tag == "frame-brightness") frame_brightness = parse_int<int>(text).value_or(0);
            else if (tag == "dither-pattern") e.dither_pattern = std::string(text);
            else if (tag == "valid") e.valid = parse_bool(text).value_or(true);
            else if (tag == "visible") e.visible = parse_bool(text).value_or(true);
            else if (tag == "transparent") e.transparent = parse_bool(text).value_or(false);
            else if (tag == "width") e.width = parse_width(text);
            else if (tag == "group-members") group = true;
        }
        const ColorText fill = parse_color(fill_text), frame = parse_color(frame_text);
        if (fill.malformed || frame.malformed) {
            // When both colours are malformed the fill is reported. The number in the message
            // counts entries from 1 in depth-first order, groups included, as this one is not in
            // the list yet.
            const bool is_fill = fill.malformed;
            return "entry " + std::to_string(out_.size() + 1) + (e.name.empty() ? "" : " ('" + e.name + "')") +
                   " has a malformed " + (is_fill ? "fill" : "frame") + " colour '" +
                   std::string(is_fill ? fill_text : frame_text) + "' (wanted #rrggbb)";
        }
        // Brightness is applied to the entry's own colour here. A colour handed down has already
        // been through this in its group, so a member's brightness does not alter it.
        const auto own_fill = fill.color ? std::optional(brightened(*fill.color, fill_brightness)) : std::nullopt;
        const auto own_frame = frame.color ? std::optional(brightened(*frame.color, frame_brightness)) : std::nullopt;
        // A pattern name that does not resolve gives none, so in a group it overrides nothing and
        // members keep their own stipple.
        const auto own_stipple = resolve_stipple(e.dither_pattern, custom_);

        // A group's setting wins over its members' own.
        e.fill_color = from.fill_color ? from.fill_color : own_fill;
        e.frame_color = from.frame_color ? from.frame_color : own_frame;
        e.stipple = from.stipple ? from.stipple : own_stipple;
        e.visible = e.visible && from.visible;
        // A member's source part wins over its group's.
        SourceParts parts = parse_source(e.source);
        if (!parts.layer) parts.layer = from.source.layer;
        if (!parts.datatype) parts.datatype = from.source.datatype;
        if (parts.layer && parts.datatype) e.layer = db::LayerId{*parts.layer, *parts.datatype};
        e.group = group;

        // Hands down the effective values, not the entry's own, so with nested groups the
        // outermost setting wins. It has to be built before `e` is moved into the list. Width,
        // transparency and validity are not handed down.
        Inherited down{e.visible, e.fill_color, e.frame_color, e.stipple, parts, e.group_path};
        down.group_path.push_back(e.name);
        out_.push_back(std::move(e));
        for (const pugi::xml_node member : node.children("group-members"))
            if (auto error = read(member, down)) return error;
        return std::nullopt;
    }

private:
    // Pixels, rounded; none when empty or unreadable, 255 at most.
    static std::optional<uint8_t> parse_width(std::string_view text) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars accepts "inf" and "nan", hence the test for finite values.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
            return std::nullopt;
        // Clamping comes before rounding so that the cast fits: 300 gives 255, -2 gives 0 and 1.5
        // gives 2.
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }

    const std::vector<db::Stipple>& custom_;
    std::vector<LayerEntry>& out_;
};

// Newlines and other control characters in a path would break the message
// over lines.
std::string one_line(std::string s) {
    // The cast matters where char is signed: without it the bytes of UTF-8 letters would be
    // negative and be replaced too.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return s;
}

// A source as a name: its words without their "@..." layout index
// ("COMP 22/0@1" gives "COMP 22/0").
std::string source_as_name(std::string_view source) {
    std::string out;
    size_t i = 0;
    while (i < source.size()) {
        // find gives npos for the last word, which min turns into the end of the text. Runs of
        // spaces make empty words, which are skipped, so the words end up joined by single spaces.
        const size_t end = std::min(source.find(' ', i), source.size());
        std::string_view word = source.substr(i, end - i);
        if (const auto at = word.find('@'); at != std::string_view::npos) word = word.substr(0, at);
        if (!word.empty()) {
            if (!out.empty()) out += ' ';
            out += word;
        }
        i = end + 1;
    }
    return out;
}

Error failure(const std::string& path, const std::string& reason) {
    return {"Failed to load layer properties: " + one_line(path) + ": " + reason};
}

}  // namespace

Result<LayerProperties> parse_layer_properties(const std::string& text, const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
        return failure(path, std::string("not XML: ") + parsed.description() + " at byte " + std::to_string(parsed.offset));
    pugi::xml_node list = doc.document_element();
    const std::string_view root = list.name();
    // With tabs, the first one is read and the others are left out. A tabs root without any gives
    // a null node, which has no children, so the result is empty and not an error.
    if (root == "layer-properties-tabs") list = list.child("layer-properties");
    else if (root != "layer-properties")
        return failure(path, "not a layer properties file (its root element is <" + std::string(root) + ">)");

    LayerProperties out;
    // Must come before the entries, as their stipples are looked up and copied while they are
    // read.
    out.custom_stipples = read_custom_stipples(list);
    EntryReader reader(out.custom_stipples, out.entries);
    for (const pugi::xml_node entry : list.children("properties"))
        if (auto error = reader.read(entry, Inherited{})) return failure(path, *error);
    return out;
}

Result<LayerProperties> read_layer_properties(const std::string& path) {
    const int fd = open_for_reading(path);
    if (fd < 0) return failure(path, std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        // Reads until end of file without asking for a size, so it also works where the size is
        // not known ahead, as with a pipe.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal arriving before any data is no failure; the read is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return failure(path, std::strerror(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return parse_layer_properties(text, path);
}

void apply_layer_properties(const LayerProperties& properties, db::Technology& technology) {
    constexpr db::Rgba kGrey{128, 128, 128, 255};
    std::unordered_set<db::LayerId> seen;
    for (size_t i = 0; i < properties.entries.size(); ++i) {
        const LayerEntry& e = properties.entries[i];
        // Groups and entries without a complete layer define nothing here; what a group sets has
        // already reached its members.
        if (!e.layer || e.group) continue;
        // Later entries for the same layer are ignored, so the one listed first decides its name
        // and style.
        if (!seen.insert(*e.layer).second) continue;

        db::LayerDef def;
        def.name = e.name.empty() ? source_as_name(e.source) : e.name;
        db::LayerStyle& s = def.style;
        s.name = def.name;
        // The fill colour is preferred, then the frame colour, then grey when the entry has
        // neither.
        s.color = e.fill_color.value_or(e.frame_color.value_or(kGrey));
        s.visible = e.visible;
        // The nearest fill style stands beside the exact stipple, which is kept below; without a
        // stipple the fill is solid.
        s.fill = e.stipple ? db::nearest_fill_style(*e.stipple) : db::FillStyle::Solid;
        s.frame_color = e.frame_color;
        s.stipple = e.stipple;
        s.transparent = e.transparent;
        // A missing or unreadable width becomes 1, while an explicit 0 is kept.
        s.frame_width = e.width.value_or(1);
        s.valid = e.valid;
        def.group_path = e.group_path;
        // The index counts groups and skipped entries as well, so orders rise but may have gaps: a
        // group followed by 1/0, 1/0 again and 2/0 gives orders 1 and 3.
        def.order = static_cast<uint32_t>(i);
        technology.add_layer_def(*e.layer, std::move(def));
    }
}

}  // namespace gds
