#pragma once
// Design rules carried by a technology. Nothing creates or evaluates them yet;
// the record exists so that technologies can carry rules once they do.

#include <cstdint>
#include <string>

namespace db {

struct DRCRule {
    std::string name;        // what the rule checks, e.g. "M1.S.1"
    uint8_t layer = 0;       // the layer it applies to
    int32_t value = 0;       // the limit, in database units
};

}  // namespace db
