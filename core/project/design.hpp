#pragma once
// A design: one technology and one library, owned by value.

#include "core/library/library.hpp"
#include "core/project/technology.hpp"

namespace project::design {

struct Design {
    project::technology::Technology technology;
    library::Library library;
};

}  // namespace project::design
