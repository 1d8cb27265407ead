#pragma once
// What the viewer says about a pick: the inspector's lines for the
// selection, and the one-line summary the read-out shows for the shape under
// the pointer. Coordinates are in micrometres, with as many decimals as the
// database unit needs (three for a unit of 1 nm), so that no digit is lost.

#include <cstdint>
#include <string>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"
#include "core/project/design.hpp"
#include "viewer/pick.hpp"
#include "viewer/style.hpp"

namespace viewer {

// The decimals that show one database unit exactly in micrometres: the
// fewest n for which 10^n units is a whole number of micrometres, at most 6
// (3 for 1000 units per micrometre, 4 for 2000).
int micron_decimals(double dbu_uu);
// `units` database units in micrometres, without the unit: "-1.250".
std::string microns(double units, double dbu_uu);
// "(0.000, 67.665)".
std::string micron_point(geo::Vertex v, double dbu_uu);
// "(0.000, 67.665) - (97.980, 67.905)".
std::string micron_box(const geo::AABB& box, double dbu_uu);

// The selection's lines for the inspector, top to bottom:
//   "Cell: top / i1 (INV) / row[2,0] (BIT)"   the shown cell, then each placement down to the holder
//   "Layer: 68/20 metal1"                     (shapes and texts) layer/datatype and the style's name
//   "Kind: Rectangle" (or Polygon, 12 points; Path; Text; Placement)
//   "Box: (x0, y0) - (x1, y1) µm", "Size: w x h µm"   in the shown cell's coordinates
//   "Points: (x, y) (x, y) ..." (polygons and paths; the first 16, then "... and N more")
//   "Width: 0.240 µm", "Ends: Butt" (paths)   "String: VDD", "At: (x, y) µm" (texts)
//   "Property 1: value" (each property the element was given)
//   "Placed cell: BIT", "Placement: (x, y) µm, R90" (or "angle 30°, x1.5, mirrored"),
//   "Array: 8 x 4, steps (x, y) (x, y) µm, copy [3, 1]" (placements)
//   "In the cell's own coordinates: ..." (a shape inside a placement: its box where the cell keeps it)
std::vector<std::string> pick_lines(const Pick& pick, const db::Design& design, const ViewConfig& styles,
                                    const db::Cell* shown);

// One line for the read-out: "rectangle (0.000, 67.665) - (97.980, 67.905) on 69/20 in top/bit/row".
std::string pick_summary(const Pick& pick, const db::Design& design, const ViewConfig& styles, const db::Cell* shown);

}  // namespace viewer
