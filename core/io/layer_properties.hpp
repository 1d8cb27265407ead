#pragma once
// Layer properties files (.lyp): the XML lists of layer views that PDKs ship
// with their colours, stipples and groups, read into entries in file order
// and applied to a technology as layer definitions.
//
// What is read of each <properties> entry (and of each <group-members>
// entry nested in one, a group's members): <name>, <source>, <fill-color>,
// <frame-color>, <fill-brightness>, <frame-brightness>, <dither-pattern>,
// <valid>, <visible>, <transparent>, <width>; of the file, its
// <custom-dither-pattern> definitions. Everything else (<line-style> and the
// custom line styles, <marked>, <xfill>, <animation>, <expanded>, transforms
// and selectors in a source) is ignored. A file of several tabs
// (<layer-properties-tabs>) gives its first tab.
//
// A group's own settings reach its members as far as the file shows them: a
// hidden group hides every member, and a colour, brightness or pattern the
// group sets replaces its members' (the outermost group that sets one
// wins). A source's missing layer or datatype ("*") is taken from the
// nearest enclosing group that gives one.
//
// Not fatal: an entry with an unknown or malformed pattern, colour-less
// settings, an unreadable width or a source without a layer and datatype is
// kept as it is, with the default for what could not be read, and nothing is
// reported. Fatal, as one message "Failed to load layer properties: <path>:
// <reason>": a file that cannot be read, text that is not XML, a document
// whose root is not <layer-properties> (or <layer-properties-tabs>), and a
// colour that is neither empty nor #rrggbb.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/io/error.hpp"
#include "core/library/layer.hpp"
#include "core/project/technology.hpp"

namespace gds {

// One entry of the list, a layer or a group, with the settings it is drawn
// with (its groups' overrides applied).
struct LayerEntry {
    std::string name;    // <name>, may be empty
    std::string source;  // <source> as written, e.g. "68/20@1", "*/*@*", "COMP 22/0@1"
    // The layer and datatype the source names (with its groups' parts
    // filled in); none for a source without both (a name, a wildcard).
    std::optional<db::LayerId> layer;
    std::optional<db::Rgba> fill_color;   // none when the file leaves it empty
    std::optional<db::Rgba> frame_color;  // none when the file leaves it empty
    // The pattern <dither-pattern> names: "I<n>" a built-in, "C<n>" the
    // n-th of the file's own patterns in their <order>. None when empty,
    // unknown or malformed.
    std::optional<db::Stipple> stipple;
    std::string dither_pattern;  // as written
    bool valid = true;
    bool visible = true;
    bool transparent = false;
    std::optional<uint8_t> width;  // the outline width in pixels, none when empty
    std::vector<std::string> group_path;  // names of the enclosing groups, outermost first
    bool group = false;                   // whether it has members (they follow it)
};

struct LayerProperties {
    std::vector<LayerEntry> entries;  // file order, depth first: a group, then its members
    // The file's own patterns, in <order>: "C<n>" names the n-th. A
    // malformed one keeps its place, with no rows.
    std::vector<db::Stipple> custom_stipples;
};

Result<LayerProperties> read_layer_properties(const std::string& path);
// The same from the text of a file; `path` only names it in messages.
Result<LayerProperties> parse_layer_properties(const std::string& text, const std::string& path);

// Defines a layer for each entry that names a layer and datatype: named by
// its <name> (by its source without the "@" layout index when the name is
// empty; groups define none), styled by its colours
// (fill colour falling back to the frame colour, then to grey), pattern (its
// FillStyle the nearest in look, Solid without one), visibility,
// transparency, width and validity, and listed at its group path and
// position. A layer that several entries name takes the first. Definitions
// the technology had for other layers stay; those for the file's layers are
// replaced.
void apply_layer_properties(const LayerProperties& properties, db::Technology& technology);

}  // namespace gds
