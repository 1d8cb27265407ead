/*
 * Places a rectangle by mapping two opposite corners, enough because every orientation keeps sides
 * axis-parallel.
 */
#include "core/geo/rectangle.hpp"

#include <algorithm>

#include "core/geo/transform.hpp"

namespace geo {

Rectangle Rectangle::transform(const Translate& t) const {
    const Vertex a = t.apply(lower_left);
    const Vertex b = t.apply(upper_right);
    // For corners (0, 0) and (2, 1), R90 gives (0, 0) and (-1, 2), so x needs reordering.
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

}  // namespace geo
