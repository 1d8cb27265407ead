/*
 * Keeps cells under their ids as shared, constant objects, next to an index from each name to one
 * id. An edit never alters a stored cell: it builds a new one and swaps the pointer, so whoever
 * shares the old one keeps it unchanged. Adding a cell does not check its name, while replacing,
 * renaming and copying refuse a name another cell holds. Checks come before changes, so a refused
 * edit leaves the library as it was.
 */
#include "core/library/library.hpp"

#include <algorithm>

#include "core/library/records.hpp"

namespace db {
namespace {

CellId number(uint64_t counter) { return CellId::id(static_cast<uint32_t>(counter)); }

}  // namespace

Library::Library(std::string name) : name_(std::move(name)) {}

// A name already indexed now leads to this cell; the earlier holder stays reachable by its id. The
// name is read before the cell is moved from.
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

// Leaves the name index alone, so lookups by name stay right only if the cell bears the name its
// id was created with.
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
        // Moves the counter past a number brought in from outside, so it is not handed out again:
        // number 7 with the counter at 3 makes it 8.
        next_id_ = std::max(next_id_, uint64_t{*n} + 1);
    } else {
        id = number(next_id_++);
        cell.set_id(id);
    }
    store(id, std::move(cell));
    return id;
}

// Usually answered by the index alone. The scan over all cells runs only when the indexed cell is
// `except` or no longer bears the name.
std::optional<CellId> Library::holder_of(std::string_view name, std::optional<CellId> except) const {
    const auto it = cell_names_.find(name);
    if (it == cell_names_.end()) return std::nullopt;  // every stored cell's name is indexed
    if (it->second != except) {
        const Cell* indexed = get_cell(it->second);
        if (indexed != nullptr && indexed->name() == name) return it->second;
    }
    std::optional<CellId> found;
    // Taking the lowest id makes the answer independent of the map's iteration order.
    for (const auto& [id, cell] : cells_)
        if (id != except && cell->name() == name && (!found || id < *found)) found = id;
    return found;
}

// Hands the entry to another cell of the same name if there is one, else drops it. An entry that
// already leads to a different cell is left alone.
void Library::unindex(const std::string& name, CellId id) {
    const auto it = cell_names_.find(name);
    if (it == cell_names_.end() || it->second != id) return;
    if (const auto other = holder_of(name, id)) it->second = *other;
    else cell_names_.erase(it);
}

Library::Edit Library::replace_cell(CellId id, Cell cell) {
    const auto it = cells_.find(id);
    if (it == cells_.end()) return Edit::NoSuchCell;
    // The cell's own id is excepted, so keeping its name is no clash.
    if (holder_of(cell.name(), id)) return Edit::NameTaken;
    // Copied, because the assignment below may free the old cell and its name with it.
    const std::string old_name = it->second->name();
    cell.set_id(id);
    std::string name = cell.name();
    it->second = std::make_shared<const Cell>(std::move(cell));
    if (old_name != name) unindex(old_name, id);
    cell_names_.insert_or_assign(std::move(name), id);
    return Edit::Done;
}

Library::Edit Library::rename_cell(CellId id, std::string name) {
    const Cell* cell = get_cell(id);
    if (cell == nullptr) return Edit::NoSuchCell;
    if (cell->name() == name) return Edit::Done;
    Cell renamed = *cell;  // shares the contents
    renamed.set_name(std::move(name));
    // Placements refer to the id, so they hold through a rename; the clash check and the index
    // update happen in the call.
    return replace_cell(id, std::move(renamed));
}

std::optional<CellId> Library::copy_cell(CellId id, std::string name, Edit& result) {
    const Cell* cell = get_cell(id);
    if (cell == nullptr) return result = Edit::NoSuchCell, std::nullopt;
    if (holder_of(name)) return result = Edit::NameTaken, std::nullopt;
    Cell copy = *cell;
    copy.set_name(std::move(name));
    // Without a number, `add_cell` assigns a fresh one; with the original's id the copy would
    // overwrite the original.
    copy.set_id(CellId::detached());
    result = Edit::Done;
    return add_cell(std::move(copy));
}

std::vector<CellId> Library::parents_of(CellId id) const {
    std::vector<CellId> parents;
    for (const auto& [pid, cell] : cells_)
        for (const Instance& i : cell->instances())
            if (i.cell_id == id) {
                parents.push_back(pid);
                // One match is enough, so a parent placing the cell many times is listed once. A
                // cell that places itself counts as its own parent.
                break;
            }
    std::sort(parents.begin(), parents.end());
    return parents;
}

namespace {

// `cell` without its placements of `removed`: shapes, texts and the rest
// as they were, and the other placements made again in `library`.
Cell without_placements_of(const Cell& cell, CellId removed, const Library& library) {
    Cell out(cell.name());
    out.set_id(cell.id());
    for (const auto& [layer_id, layer] : cell.layers()) {
        out.reserve_shapes(layer_id, layer.shapes().size());
        for (size_t i = 0; i < layer.shapes().size(); ++i) {
            if (const ShapeRecords* r = layer.records(i)) out.add_shape(layer_id, layer.shapes()[i], *r);
            else out.add_shape(layer_id, layer.shapes()[i]);
        }
        for (const Text& t : layer.texts()) out.add_text(layer_id, t);
    }
    for (const auto& [layer_id, node] : cell.nodes()) out.add_node(layer_id, node);
    for (const Instance& i : cell.unresolved()) out.add_unresolved(i);
    if (const StructureRecords* r = cell.records()) out.set_records(*r);
    OutlineWalks walks;
    for (const Instance& i : cell.instances()) {
        if (i.cell_id == removed) continue;
        Instance kept = i;
        kept.name = cell.instance_name(i);  // `out` spells no numbered names
        out.add_instance(std::move(kept), library, walks);
    }
    return out;
}

}  // namespace

Library::Edit Library::remove_cell(CellId id, bool remove_placements) {
    const auto it = cells_.find(id);
    if (it == cells_.end()) return Edit::NoSuchCell;
    const std::vector<CellId> parents = parents_of(id);
    if (!parents.empty() && !remove_placements) return Edit::Placed;
    // The parents are rebuilt before anything changes, so that a rebuild
    // that throws (see Cell::add_instance) leaves the library as it was.
    std::vector<std::pair<CellId, std::shared_ptr<const Cell>>> rebuilt;
    for (const CellId parent : parents)
        if (parent != id)
            rebuilt.emplace_back(parent, std::make_shared<const Cell>(without_placements_of(*get_cell(parent), id, *this)));
    // Copied before the erase, which may free the cell that owns the string.
    const std::string name = it->second->name();
    cells_.erase(it);
    unindex(name, id);
    // The rebuilt parents keep their ids and names, so the name index needs no change for them.
    for (auto& [parent, cell] : rebuilt) cells_.at(parent) = std::move(cell);
    return Edit::Done;
}

// The plain pointer does not keep the cell alive: replacing or removing the cell may free it.
const Cell* Library::get_cell(CellId id) const {
    const auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : it->second.get();
}

// Shares ownership, so the cell outlives a later edit of the library.
std::shared_ptr<const Cell> Library::get_shared(CellId id) const {
    const auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : it->second;
}

// Points at the map's own entry, which spares a reference count but must not be used once the
// entry is gone.
const std::shared_ptr<const Cell>* Library::find_shared(CellId id) const {
    const auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : &it->second;
}

std::optional<CellId> Library::get_id_by_name(std::string_view name) const {
    const auto it = cell_names_.find(name);
    if (it == cell_names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace db
