/*
 * Turns an orientation into its name by table lookup.
 */
#include "core/geo/transform.hpp"

namespace geo {

std::string_view Orientation::name() const {
    // Indexed by code, so the order must match the enum: 5 gives MX90.
    static constexpr std::string_view kNames[kCount] = {"R0", "R90", "R180", "R270",
                                                        "MX", "MX90", "MX180", "MX270"};
    return kNames[code_];
}

}  // namespace geo
