#pragma once
// Array placements as a walk of the render cache meets them: which copies
// reach into the view, found from the lattice without visiting those out of
// it, and when an array is dense enough on screen to be drawn as a summary.

#include <cstdint>
#include <optional>
#include <utility>

#include "core/geo/aabb.hpp"
#include "core/geo/transform.hpp"
#include "viewer/render_cache.hpp"

namespace viewer {

// An array placement as a walk meets it: where its copies lie in the walk's
// coordinates and which of them reach into the view, worked out from its
// lattice without looking at the copies out of view.
class ArrayView {
public:
    // The array child `c` of a node placed by `parent`, seen through
    // `visible` (the walk's coordinates).
    ArrayView(const RenderCache::Child& c, const geo::Translate& parent, const RenderCache::Node& child,
              const geo::AABB& visible);
    // The box of all copies, when the placed cell's box is known and no copy
    // wraps a coordinate.
    std::optional<geo::AABB> all_copies;
    // More copies reach into the view than it has pixels over the array, at
    // `scale` points per unit: drawing them one by one would cost more than
    // their summary.
    bool dense(double scale) const;
    // How much of the lattice the copies' boxes cover, from 0 to 1.
    double density() const;
    // The first copy, row by row, from index `from` on, that reaches into the
    // view; none when no further one does.
    std::optional<uint64_t> next_in_view(uint64_t from) const;

private:
    // The columns of row `j` whose copies reach into the view, as [first, last].
    std::pair<int64_t, int64_t> row_in_view(int64_t j) const;

    const RenderCache::Child& child_;
    geo::AABB visible_;
    geo::Vertex column_step_, row_step_;   // in the walk's coordinates
    std::optional<geo::AABB> first_box_;   // the first copy's box, in the walk's coordinates
};

}  // namespace viewer
