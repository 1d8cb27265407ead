#pragma once
// The library: numbers cells, stores them under their ids and indexes them by
// name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/library/cell.hpp"
#include "core/library/cell_id.hpp"
#include "core/library/records.hpp"

namespace db {

// Stored cells are immutable: replacing a cell stores a new one, so a copy of
// the library, or a parent that placed a cell, can share the stored value.
class Library {
public:
    explicit Library(std::string name);

    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }

    // Stores a new empty cell under the next number and indexes its name.
    CellId create_cell(std::string name);

    // Makes room for `count` more cells, so that storing them does not
    // rehash the maps as they grow.
    void reserve(size_t count);
    // How many distinct names the index holds.
    size_t name_count() const { return cell_names_.size(); }

    // Stores `cell`, which carries the id `id`, in place of the cell stored
    // under it, where the name index already leads from the cell's name to
    // `id` (as for the placeholders a read creates): the index is left as it
    // is. Otherwise the same as add_cell.
    void replace(CellId id, Cell cell);

    // Stores the cell under its own id if it has one (raising the counter
    // past it), else under the next number, which it is given. A cell stored
    // under the same id before is replaced; the name index now points here.
    CellId add_cell(Cell cell);

    // Edits that keep names unique: none of them leaves two stored cells with
    // one name (add_cell alone may), and each keeps the name index leading
    // from every stored cell's name to a cell of that name.
    enum class Edit { Done, NoSuchCell, NameTaken, Placed };

    // The stored cell that has exactly this name, other than `except`; none
    // when there is none. Found through the index, or, where the index leads
    // to a cell since renamed by add_cell, by looking at every cell.
    std::optional<CellId> holder_of(std::string_view name, std::optional<CellId> except = std::nullopt) const;

    // Stores `cell` under `id` in place of the cell stored there (the cell
    // takes the id). NoSuchCell when none is; NameTaken when another stored
    // cell has the new cell's name. Cells placing `id` place the new cell
    // from then on.
    Edit replace_cell(CellId id, Cell cell);
    // Gives the cell stored under `id` the name `name` (Done, and nothing
    // changes, when it has it already).
    Edit rename_cell(CellId id, std::string name);
    // A copy of the cell stored under `id`, named `name`, under the next
    // number; the copy places what the original places.
    std::optional<CellId> copy_cell(CellId id, std::string name, Edit& result);
    // Removes the cell stored under `id`. A cell that other stored cells
    // place is removed only with `remove_placements`, which also removes
    // every placement of it from those cells (each rebuilt without them);
    // otherwise Placed, and nothing changes. Placements of it that only a
    // cell outside the library holds are left to dangle, as ids of cells
    // never stored do. Throws OutlineTooComplex, changing nothing, when a
    // parent's remaining placements cannot be placed again in bounded time.
    Edit remove_cell(CellId id, bool remove_placements);
    // The stored cells that place `id`, by id.
    std::vector<CellId> parents_of(CellId id) const;

    // None for Detached and for numbers never stored.
    const Cell* get_cell(CellId id) const;
    std::shared_ptr<const Cell> get_shared(CellId id) const;
    // The stored cell's pointer itself, for a caller that looks up many
    // cells and keeps few: valid until the library next changes.
    const std::shared_ptr<const Cell>* find_shared(CellId id) const;

    // The id most recently stored under exactly this name (byte-wise).
    std::optional<CellId> get_id_by_name(std::string_view name) const;

    const std::unordered_map<CellId, std::shared_ptr<const Cell>>& cells() const { return cells_; }
    uint64_t next_id() const { return next_id_; }

    // What a library read from a file keeps of the file itself (its version,
    // dates, exact units and optional records); none for one built otherwise.
    const LibraryRecords* records() const { return records_.get(); }
    void set_records(LibraryRecords records) { records_ = Boxed<LibraryRecords>(std::move(records)); }
    void clear_records() { records_.reset(); }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void store(CellId id, Cell&& cell);
    // Drops the index entry of `name` if it leads to `id`, leading it to
    // another stored cell of that name if there is one.
    void unindex(const std::string& name, CellId id);

    std::string name_;
    std::unordered_map<CellId, std::shared_ptr<const Cell>> cells_;
    // Filled as cells are stored and never cleaned: a name maps to the id most
    // recently stored under it, even if that id now holds a cell of another name.
    std::unordered_map<std::string, CellId, NameHash, std::equal_to<>> cell_names_;
    // The next number to hand out. A plain counter: storing cells needs
    // exclusive access to the maps anyway, so it is never updated
    // concurrently with anything else.
    uint64_t next_id_ = 0;
    Boxed<LibraryRecords> records_;
};

}  // namespace db
