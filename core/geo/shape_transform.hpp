#pragma once
// Shapes placed by any angle and magnification.

#include "core/geo/shape.hpp"
#include "core/geo/similarity.hpp"

namespace geo {

// Whether `s` is one of the eight orientations and a whole offset, which
// Translate gives exactly (wrapping as placements do).
bool is_on_grid(const Similarity& s);
// That placement; only meaningful when is_on_grid(s).
Translate as_translate(const Similarity& s);

// The shape placed by `s`. On the grid it is Shape::transform. Otherwise
// every vertex goes through `s` and is rounded half away from zero; a
// rectangle stays one when `s` turns by a whole number of right angles and
// becomes a four-cornered polygon when not; a path keeps its ends, its width
// and extensions multiplied by the magnification (rounded likewise).
Shape transform_shape(const Shape& shape, const Similarity& s);

}  // namespace geo
