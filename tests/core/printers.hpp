#pragma once
// Readable gtest output for the geometry values.

#include <ostream>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"
#include "core/library/instance.hpp"

namespace geo::vertex {
inline void PrintTo(Vertex v, std::ostream* os) { *os << to_string(v); }
}  // namespace geo::vertex

namespace geo::aabb {
inline void PrintTo(const AABB& b, std::ostream* os) { *os << to_string(b); }
}  // namespace geo::aabb

namespace library::instance {
inline void PrintTo(Orientation o, std::ostream* os) { *os << o.name(); }
inline void PrintTo(const Translate& t, std::ostream* os) {
    *os << "(" << t.offset.x << ", " << t.offset.y << ", " << t.orientation.name() << ")";
}
}  // namespace library::instance
