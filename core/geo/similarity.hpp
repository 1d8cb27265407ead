#pragma once
// Placements by any angle and magnification, as GDSII allows them: mirror
// about the x axis (when mirrored), magnify, rotate counter-clockwise, move.
// Worked in double precision; a point comes back on the grid, rounded half
// away from zero and saturating at the 32-bit limits.

#include <cmath>

#include "core/geo/arith.hpp"
#include "core/geo/transform.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

class Similarity {
public:
    Similarity() = default;
    // `angle` in degrees, counter-clockwise, applied after the mirror and
    // the magnification.
    Similarity(double dx, double dy, bool mirrored, double magnification, double angle)
        : dx_(dx), dy_(dy), mirrored_(mirrored), magnification_(magnification), angle_(angle) {
        // Right angles are taken exactly: cos 90 degrees is not 0 in doubles.
        const double quarter = angle / 90.0;
        if (quarter == std::floor(quarter) && std::fabs(quarter) < 1e15) {
            static constexpr double kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
            const int q = static_cast<int>(std::fmod(quarter, 4.0) + 4) % 4;
            cos_ = kCos[q] * magnification, sin_ = kSin[q] * magnification;
        } else {
            const double radians = angle * (M_PI / 180.0);
            cos_ = std::cos(radians) * magnification, sin_ = std::sin(radians) * magnification;
        }
    }
    // The same placement as `t`.
    static Similarity of(const Translate& t) {
        return {double(t.offset.x), double(t.offset.y), t.orientation.mirrored(), 1.0,
                90.0 * t.orientation.quarter_turns()};
    }

    bool mirrored() const { return mirrored_; }
    double magnification() const { return magnification_; }
    double angle() const { return angle_; }
    double dx() const { return dx_; }
    double dy() const { return dy_; }

    // The image of (x, y), unrounded.
    void apply(double x, double y, double& ox, double& oy) const {
        if (mirrored_) y = -y;
        ox = cos_ * x - sin_ * y + dx_;
        oy = sin_ * x + cos_ * y + dy_;
    }
    Vertex apply(Vertex p) const {
        double x, y;
        apply(p.x, p.y, x, y);
        return {round_half_away_saturating(x), round_half_away_saturating(y)};
    }

    // (a * b)(p) == a(b(p)), as Translate's + composes.
    friend Similarity operator*(const Similarity& a, const Similarity& b) {
        double dx, dy;
        a.apply(b.dx_, b.dy_, dx, dy);
        return {dx, dy, a.mirrored_ != b.mirrored_, a.magnification_ * b.magnification_,
                a.angle_ + (a.mirrored_ ? -b.angle_ : b.angle_)};
    }

private:
    double dx_ = 0, dy_ = 0;
    bool mirrored_ = false;
    double magnification_ = 1, angle_ = 0;
    double cos_ = 1, sin_ = 0;  // of the angle, times the magnification
};

}  // namespace geo
