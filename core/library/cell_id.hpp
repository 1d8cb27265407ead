#pragma once
// Cell identifiers: a cell not yet in a library is Detached; a library names
// its cells Id(n).

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace db {

class CellId {
public:
    static constexpr CellId detached() { return CellId(); }
    static constexpr CellId id(uint32_t n) { return CellId(n); }

    constexpr bool is_detached() const { return !number_.has_value(); }
    // The number of an Id; none for Detached.
    constexpr std::optional<uint32_t> number() const { return number_; }

    // Detached sorts before every Id; Ids sort by number.
    friend constexpr auto operator<=>(const CellId&, const CellId&) = default;

private:
    constexpr CellId() = default;
    constexpr explicit CellId(uint32_t n) : number_(n) {}
    std::optional<uint32_t> number_;  // std::optional orders nullopt first
};

// "Detached" or "Id(7)".
std::string to_string(const CellId& id);

}  // namespace db

template <>
struct std::hash<db::CellId> {
    size_t operator()(const db::CellId& c) const noexcept {
        return c.is_detached() ? size_t{0x9e3779b97f4a7c15u} : std::hash<uint64_t>{}(*c.number());
    }
};
