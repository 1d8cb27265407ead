#include "viewer/render_cache.hpp"

#include <algorithm>
#include <limits>

namespace viewer {

void RenderCache::clear() {
    runs_.clear();
    placements_.clear();
    size_ = 0;
}

void RenderCache::append(int16_t layer, std::span<const geo::Shape> shapes, const geo::AABB& box,
                         const geo::Translate& placement) {
    if (shapes.empty()) return;
    const geo::AABB placed = box.transform(placement);
    if (placements_.empty() || !(placements_.back() == placement)) placements_.push_back(placement);
    const auto index = static_cast<uint32_t>(placements_.size() - 1);
    // A layer never holds 2^32 shapes in practice; split anyway rather than wrap.
    constexpr size_t kMaxRun = std::numeric_limits<uint32_t>::max();
    while (!shapes.empty()) {
        const size_t n = std::min(shapes.size(), kMaxRun);
        runs_.push_back({shapes.data(), placed, static_cast<uint32_t>(n), index, layer});
        size_ += n;
        shapes = shapes.subspan(n);
    }
}

std::vector<std::pair<int16_t, geo::Shape>> RenderCache::flattened() const {
    std::vector<std::pair<int16_t, geo::Shape>> out;
    out.reserve(size_);
    for_each([&](int16_t layer, const geo::Shape& shape, const geo::Translate& t) {
        out.emplace_back(layer, shape.transform(t));
    });
    return out;
}

size_t RenderCache::memory_bytes() const {
    return runs_.capacity() * sizeof(Run) + placements_.capacity() * sizeof(geo::Translate);
}

}  // namespace viewer
