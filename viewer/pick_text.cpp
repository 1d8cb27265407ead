/*
 * Turns a Pick into text for reading: pick_lines gives the full list of properties, pick_summary a
 * single line. Both name the way down through the placements with cell_path and print lengths
 * through microns, which divides database units by dbu_uu. The pick's box is already in the shown
 * cell's coordinates, while a shape's own vertices are first taken there by the pick's placement.
 * Most pointers missing from a pick show as a question mark or leave their line out. The text
 * relies on pointers into the design and the cache, so it has to be made while the pick still
 * holds.
 */
#include "viewer/pick_text.hpp"

#include <cmath>
#include <cstdio>
#include <variant>

namespace viewer {
namespace {

constexpr size_t kMaxPoints = 16;  // points listed before "... and N more"

const char* end_name(geo::EndStyle e) {
    switch (e) {
    case geo::EndStyle::Butt: return "Butt";
    case geo::EndStyle::Round: return "Round";
    case geo::EndStyle::Square: return "Square";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new style is not handled.
    return "?";
}

// "top / i1 (INV) / row[2,0] (BIT)"; "top" alone for the shown cell's own.
std::string cell_path(const Pick& pick, const db::Design& design, const db::Cell* shown, const char* separator) {
    std::string text = shown != nullptr ? shown->name() : "?";
    // A Placement's path holds the picked placement itself, which lies directly in the shown cell,
    // so only that cell is named.
    const size_t steps = pick.kind == Pick::Kind::Placement ? 0 : pick.path.size();
    for (size_t k = 0; k < steps; ++k) {
        const PickStep& step = pick.path[k];
        text += separator;
        if (step.instance == nullptr) {
            text += "?";
            continue;
        }
        text += step.parent != nullptr ? step.parent->instance_name(*step.instance) : std::string("?");
        if (step.instance->repetition) {
            // At least 1, so that the divisions below never divide by zero. Copies count along the
            // columns first: with 3 columns, copy 5 is [2,1].
            const uint16_t columns = std::max<uint16_t>(step.instance->repetition->columns, 1);
            text += "[" + std::to_string(step.copy % columns) + "," + std::to_string(step.copy / columns) + "]";
        }
        const db::Cell* target = design.library.get_cell(step.instance->cell_id);
        text += " (" + (target != nullptr ? target->name() : std::string("?")) + ")";
    }
    return text;
}

std::string layer_text(int16_t slot, const ViewConfig& styles) {
    std::string text = styles.slots.label(slot);
    // The slot's label always appears; the style's name follows only where there is one.
    if (const auto it = styles.styles.find(slot); it != styles.styles.end() && !it->second.name.empty())
        text += " " + it->second.name;
    return text;
}

std::string points_line(std::span<const geo::Vertex> points, const geo::Translate& placement, double dbu_uu) {
    std::string text = "Points:";
    for (size_t i = 0; i < points.size() && i < kMaxPoints; ++i) text += " " + micron_point(placement.apply(points[i]), dbu_uu);
    // With 20 points, 16 are written out and the line ends in "... and 4 more".
    if (points.size() > kMaxPoints) text += " ... and " + std::to_string(points.size() - kMaxPoints) + " more";
    return text;
}

std::string kind_text(const Pick& pick) {
    switch (pick.kind) {
    case Pick::Kind::Text: return "Text";
    case Pick::Kind::Placement: return "Placement";
    case Pick::Kind::Shape: break;
    }
    if (pick.shape == nullptr) return "Shape";
    if (std::holds_alternative<geo::Rectangle>(pick.shape->kind)) return "Rectangle";
    if (const auto* p = std::get_if<geo::Polygon>(&pick.shape->kind)) {
        // Says how the box is stored, since a polygon that is a box otherwise reads just like a
        // rectangle.
        if (p->is_box()) return "Rectangle (as a polygon)";
        return "Polygon (" + std::to_string(p->vertices().size()) + " points)";
    }
    if (const auto* p = std::get_if<geo::Path>(&pick.shape->kind))
        return "Path (" + std::to_string(p->vertices().size()) + " points)";
    return "Shape";
}

void add_properties(std::vector<std::string>& lines, const db::ElementInfo& element) {
    for (const db::Property& p : element.properties)
        lines.push_back("Property " + std::to_string(p.attribute) + ": " + p.value);
}

std::string placement_text(const db::Instance& instance, const geo::Translate& copy, double dbu_uu) {
    std::string text = "Placement: " + micron_point(copy.offset, dbu_uu) + " \xC2\xB5m, ";
    // Orientation names cover only quarter turns and mirroring, so a complex instance prints its
    // angle and magnification instead. The offset is that of the copy in either case.
    if (!instance.is_complex()) return text + std::string(copy.orientation.name());
    char more[96];
    std::snprintf(more, sizeof more, "angle %g\xC2\xB0, x%g%s", instance.angle(), instance.magnification(),
                  instance.translate.orientation.mirrored() ? ", mirrored" : "");
    return text + more;
}

}  // namespace

int micron_decimals(double dbu_uu) {
    // Written as a negation so that NaN is caught along with zero and negative values; all of
    // these fall back to 3 decimals.
    if (!(dbu_uu > 0) || !std::isfinite(dbu_uu)) return 3;
    double p = 1;
    for (int n = 0; n < 6; ++n, p *= 10) {
        // Looks for the fewest decimals that show one database unit exactly. With dbu_uu 1000, q
        // is 0.001, 0.01, 0.1 and then 1, giving 3; with 2000, q first becomes whole at n = 4,
        // where it is 5. The margin below absorbs rounding in the division, and a unit that never
        // comes out whole, such as a third, gets 6.
        const double q = p / dbu_uu;  // micrometres per unit, times 10^n
        if (std::abs(q - std::round(q)) < 1e-9 * std::max(1.0, q)) return n;
    }
    return 6;
}

std::string microns(double units, double dbu_uu) {
    char text[48];
    // Without a positive scale the number is printed in plain database units.
    const double v = dbu_uu > 0 ? units / dbu_uu : units;
    // Negative zero compares equal to 0 and is replaced, so no "-0.000" appears. 1500 units at
    // 1000 per micrometre print as "1.500".
    std::snprintf(text, sizeof text, "%.*f", micron_decimals(dbu_uu), v == 0 ? 0.0 : v);
    return text;
}

std::string micron_point(geo::Vertex v, double dbu_uu) {
    return "(" + microns(v.x, dbu_uu) + ", " + microns(v.y, dbu_uu) + ")";
}

std::string micron_box(const geo::AABB& box, double dbu_uu) {
    if (box.is_empty()) return "(empty)";
    return micron_point(box.min, dbu_uu) + " - " + micron_point(box.max, dbu_uu);
}

std::vector<std::string> pick_lines(const Pick& pick, const db::Design& design, const ViewConfig& styles,
                                    const db::Cell* shown) {
    const double dbu = static_cast<double>(design.technology.dbu_uu);
    std::vector<std::string> lines;
    lines.push_back("Cell: " + cell_path(pick, design, shown, " / "));
    if (pick.kind != Pick::Kind::Placement) lines.push_back("Layer: " + layer_text(pick.slot, styles));
    lines.push_back("Kind: " + kind_text(pick));
    // The micro sign is spelled as its two UTF-8 bytes, so the result does not depend on the
    // source file's encoding. The escape ends before the m because m is not a hexadecimal digit.
    const std::string um = " \xC2\xB5m";
    if (pick.kind == Pick::Kind::Text && pick.text != nullptr) {
        lines.push_back("String: " + pick.text->string);
        lines.push_back("At: " + micron_point(pick.box.min, dbu) + um);
        add_properties(lines, pick.text->element);
        // A text's box is just its anchor, so the box and size lines below would say nothing more.
        return lines;
    }
    lines.push_back("Box: " + micron_box(pick.box, dbu) + um);
    if (!pick.box.is_empty()) {
        // Widened before subtracting, as the width of a box across the whole coordinate range does
        // not fit the coordinate type.
        lines.push_back("Size: " + microns(static_cast<double>(int64_t{pick.box.max.x} - pick.box.min.x), dbu) + " x " +
                        microns(static_cast<double>(int64_t{pick.box.max.y} - pick.box.min.y), dbu) + um);
    }
    if (pick.kind == Pick::Kind::Placement) {
        // Everything below is read from the instance, so without one the list ends after the box
        // and size.
        if (pick.path.empty() || pick.path.front().instance == nullptr) return lines;
        const PickStep& step = pick.path.front();
        const db::Instance& instance = *step.instance;
        lines.push_back("Placed cell: " + (pick.cell != nullptr ? pick.cell->name() : std::string("?")));
        lines.push_back("Name: " + (step.parent != nullptr ? step.parent->instance_name(instance) : std::string("?")));
        // Asks for the placement of the picked copy, so the offset shown is that copy's and not
        // the array's first.
        lines.push_back(placement_text(instance, instance.copy(step.copy), dbu));
        if (instance.repetition) {
            const db::Repetition& r = *instance.repetition;
            const uint16_t columns = std::max<uint16_t>(r.columns, 1);
            lines.push_back("Array: " + std::to_string(r.columns) + " x " + std::to_string(r.rows) + ", steps " +
                            micron_point(r.column_step, dbu) + " " + micron_point(r.row_step, dbu) + um + ", copy [" +
                            std::to_string(step.copy % columns) + ", " + std::to_string(step.copy / columns) + "]");
        }
        if (instance.records) add_properties(lines, instance.records->element);
        return lines;
    }
    if (pick.shape == nullptr) return lines;
    // Rectangles and box-shaped polygons list no points, since the box line already gives their
    // corners.
    if (const auto* p = std::get_if<geo::Polygon>(&pick.shape->kind); p != nullptr && !p->is_box()) {
        // Kept in a local because the span passed on points into it.
        const geo::Vertices v = p->vertices();
        lines.push_back(points_line({v.data(), v.size()}, pick.placement, dbu));
    } else if (const auto* path = std::get_if<geo::Path>(&pick.shape->kind)) {
        lines.push_back(points_line(path->vertices(), pick.placement, dbu));
        lines.push_back("Width: " + microns(path->width(), dbu) + um);
        if (path->has_extensions()) {
            lines.push_back("Ends: extended " + microns(path->begin_extension(), dbu) + " / " +
                            microns(path->end_extension(), dbu) + um);
        } else {
            lines.push_back(std::string("Ends: ") + end_name(path->endstyle()));
        }
    }
    if (pick.records != nullptr) add_properties(lines, pick.records->element);
    // Gives the box again in the cell's own coordinates. For a shape of the shown cell that would
    // repeat the box line, and a flattened shape does not lie in the coordinates of pick.cell.
    if (!pick.path.empty() && !pick.flattened) {
        lines.push_back("In " + (pick.cell != nullptr ? pick.cell->name() : std::string("?")) + ": " +
                        micron_box(pick.shape->aabb().transform(geo::Translate{}), dbu) + um);
    }
    if (pick.flattened) lines.push_back("(flattened through a placement at an angle or magnified)");
    return lines;
}

std::string pick_summary(const Pick& pick, const db::Design& design, const ViewConfig& styles, const db::Cell* shown) {
    const double dbu = static_cast<double>(design.technology.dbu_uu);
    std::string kind;
    if (pick.kind == Pick::Kind::Placement) {
        kind = "placement of " + (pick.cell != nullptr ? pick.cell->name() : std::string("?")) + " " +
               micron_box(pick.box, dbu);
        // Returns early because a placement belongs to no layer, so the slot used at the end has
        // no meaning for it.
        return kind + " in " + cell_path(pick, design, shown, "/");
    }
    if (pick.kind == Pick::Kind::Text) {
        kind = "text \"" + (pick.text != nullptr ? pick.text->string : std::string()) + "\" at " +
               micron_point(pick.box.min, dbu);
    } else if (pick.shape != nullptr && std::holds_alternative<geo::Path>(pick.shape->kind)) {
        kind = "path " + micron_box(pick.box, dbu);
    } else if (pick.shape != nullptr && std::holds_alternative<geo::Polygon>(pick.shape->kind) &&
               !std::get<geo::Polygon>(pick.shape->kind).is_box()) {
        kind = "polygon " + micron_box(pick.box, dbu);
    } else {
        // Takes rectangles, polygons that are boxes, and a pick without a shape, for all of which
        // the box says all there is to show.
        kind = "box " + micron_box(pick.box, dbu);
    }
    return kind + " on " + styles.slots.label(pick.slot) + " in " + cell_path(pick, design, shown, "/");
}

}  // namespace viewer
