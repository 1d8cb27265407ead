#pragma once
// The selected cell flattened through its placements: every shape it shows,
// in the order drawn, with its layer and the placement that puts it into the
// selected cell's coordinates.
//
// Nothing is copied. The design is immutable while the viewer shows it, so
// the cache refers to the shapes where the design's layers keep them: a run
// is a stretch of consecutive shapes of one layer of one placed cell, all
// under one placement. Flattening a cell thus costs one run per layer per
// placed cell, whatever the number of shapes, and a cell of a million
// rectangles on eight layers is eight runs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/transform.hpp"

namespace viewer {

class RenderCache {
public:
    struct Run {
        const geo::Shape* shapes;  // into the design's storage
        geo::AABB box;             // of the placed shapes, in the selected cell's coordinates
        uint32_t count;
        uint32_t placement;        // index into placements()
        int16_t layer;             // layer number, 0 to 255
    };

    void clear();

    // Appends the shapes of one layer as placed by `placement`; `box` holds
    // them all, unplaced. Consecutive appends under the same placement share
    // its entry.
    void append(int16_t layer, std::span<const geo::Shape> shapes, const geo::AABB& box,
                const geo::Translate& placement);

    std::span<const Run> runs() const { return runs_; }
    const geo::Translate& placement(const Run& run) const { return placements_[run.placement]; }
    std::span<const geo::Translate> placements() const { return placements_; }

    // Number of shapes, over all runs.
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls fn(layer, shape, placement) for every shape in drawing order; the
    // shape as seen is shape.transform(placement).
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const Run& run : runs_)
            for (uint32_t i = 0; i < run.count; ++i) fn(run.layer, run.shapes[i], placements_[run.placement]);
    }

    // The cache as a plain list of placed shapes, each transformed: for tests
    // and small designs, never for drawing.
    std::vector<std::pair<int16_t, geo::Shape>> flattened() const;

    // Bytes held by the cache itself (not by the shapes it refers to).
    size_t memory_bytes() const;

private:
    std::vector<Run> runs_;
    std::vector<geo::Translate> placements_;
    size_t size_ = 0;
};

}  // namespace viewer
