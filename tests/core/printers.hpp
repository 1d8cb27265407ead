/*
 * Gives gtest one PrintTo overload per type for four geometry types; they sit in namespace geo so
 * that argument-dependent lookup finds them when a failed expectation prints its values.
 */
#pragma once
// Readable gtest output for the geometry values.

#include <ostream>

#include "core/geo/aabb.hpp"
#include "core/geo/transform.hpp"
#include "core/geo/vertex.hpp"

namespace geo {
inline void PrintTo(Vertex v, std::ostream* os) { *os << to_string(v); }
inline void PrintTo(const AABB& b, std::ostream* os) { *os << to_string(b); }
inline void PrintTo(Orientation o, std::ostream* os) { *os << o.name(); }
inline void PrintTo(const Translate& t, std::ostream* os) {
    *os << "(" << t.offset.x << ", " << t.offset.y << ", " << t.orientation.name() << ")";
}
}  // namespace geo
