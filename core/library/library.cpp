#include "core/library/library.hpp"

#include <algorithm>

namespace db {
namespace {

CellId number(uint64_t counter) { return CellId::id(static_cast<uint32_t>(counter)); }

}  // namespace

Library::Library(std::string name) : name_(std::move(name)) {}

void Library::store(CellId id, Cell&& cell) {
    cell_names_.insert_or_assign(cell.name(), id);
    cells_.insert_or_assign(id, std::make_shared<const Cell>(std::move(cell)));
}

CellId Library::create_cell(std::string name) {
    const CellId id = number(next_id_++);
    // The placeholder keeps the Detached id of a new cell; the cell that
    // later replaces it carries the reserved id.
    store(id, Cell(std::move(name)));
    return id;
}

void Library::reserve(size_t count) {
    cells_.reserve(cells_.size() + count);
    cell_names_.reserve(cell_names_.size() + count);
}

void Library::replace(CellId id, Cell cell) {
    cell.set_id(id);
    if (const auto n = id.number()) next_id_ = std::max(next_id_, uint64_t{*n} + 1);
    auto shared = std::make_shared<const Cell>(std::move(cell));
    if (const auto it = cells_.find(id); it != cells_.end()) it->second = std::move(shared);
    else cells_.emplace(id, std::move(shared));
}

CellId Library::add_cell(Cell cell) {
    CellId id = cell.id();
    if (const auto n = id.number()) {
        next_id_ = std::max(next_id_, uint64_t{*n} + 1);
    } else {
        id = number(next_id_++);
        cell.set_id(id);
    }
    store(id, std::move(cell));
    return id;
}

const Cell* Library::get_cell(CellId id) const {
    const auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const Cell> Library::get_shared(CellId id) const {
    const auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : it->second;
}

std::optional<CellId> Library::get_id_by_name(std::string_view name) const {
    const auto it = cell_names_.find(name);
    if (it == cell_names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace db
