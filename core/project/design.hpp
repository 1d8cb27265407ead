#pragma once
// A design: one technology and one library, owned by value.

#include "core/library/library.hpp"
#include "core/project/technology.hpp"

namespace db {

struct Design {
    Technology technology;
    Library library;
};

}  // namespace db
