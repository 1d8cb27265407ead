#pragma once
// How file and stream operations report failure: a value, never an exception.

#include <string>
#include <variant>

namespace gds {

struct Error {
    std::string message;  // the whole sentence the user will read
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::variant<T, Error>;

}  // namespace gds
