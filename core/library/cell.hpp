#pragma once
// Cells: named collections of shapes by layer, plus placements of other cells,
// with the running outline of everything they hold.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/boundary.hpp"
#include "core/geo/shape.hpp"
#include "core/library/cell_id.hpp"
#include "core/library/instance.hpp"
#include "core/library/layer.hpp"
#include "core/library/records.hpp"
#include "core/geo/similarity.hpp"

namespace db {
class Library;
}

namespace db {

// Thrown by `Cell::add_instance` when the placed outline crosses the 32-bit
// coordinate limits through more of the placed hierarchy than can be summed
// up in bounded time: placed cells at many distinct offsets can make
// exponentially many of them straddle a limit. The cell is left as it was.
class OutlineTooComplex : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The walks of placements that wrap coordinates (see `Cell::add_instance`)
// made within one operation: what they may cost together, and what they
// found. A read hands one to every placement it makes, so that the read as a
// whole, not each placement in it, answers in bounded time, and a sub-walk
// done for one placement serves every later one that meets the same cell
// placed the same way. It keeps the cells it walked alive while it lives.
class OutlineWalks {
public:
    OutlineWalks();
    ~OutlineWalks();
    OutlineWalks(const OutlineWalks&) = delete;
    OutlineWalks& operator=(const OutlineWalks&) = delete;

private:
    friend class Cell;
    struct State;
    std::unique_ptr<State> state_;  // made on the first walk
};

// A cell owns its name, its layers with their shapes, its instances and its
// outline. Copies are cheap: the contents are shared until one of the copies
// changes, and then that copy takes its own.
//
// The outline ("boundary") of a cell is the list of outline polygons of its
// shapes, plus, for every placed cell, that cell's outline moved by the
// placement and rebuilt polygon by polygon, together with the box of all of
// it. Only the box is ever read, and rebuilding the placed polygons matters
// only for what the triangulation of concave ones reports on standard error;
// so the outline is kept as a log of what was added (the layer of each shape
// and the placements of frozen cells) and a summary of its concave polygons,
// and the polygons themselves are built only on request (`boundary`).
class Cell {
public:
    explicit Cell(std::string name);

    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    CellId id() const { return id_; }
    void set_id(CellId id) { id_ = id; }

    const std::unordered_map<LayerId, Layer>& layers() const { return content_->layers; }
    const std::vector<Instance>& instances() const { return content_->instances; }
    // None when the cell has no shape on that layer.
    const Layer* get_layer(LayerId layer) const;

    // The box of the cell's outline: its shapes' boxes, and the boxes of the
    // outlines of the cells it placed, as they were when they were placed.
    const geo::AABB& boundary_box() const { return content_->aabb; }

    // Stores the shape on its layer and adds its outline to the layer's and
    // the cell's outline.
    void add_shape(LayerId layer, geo::Shape shape);
    // The same, keeping what its element held beyond the shape.
    void add_shape(LayerId layer, geo::Shape shape, ShapeRecords records);

    // Texts, kept on their layers (see Layer::texts): they do not join the
    // outline or the box.
    void add_text(LayerId layer, Text text);
    void reserve_texts(LayerId layer, size_t count);
    // NODE elements, in the order added, each with its layer.
    const std::vector<std::pair<LayerId, Node>>& nodes() const { return content_->nodes; }
    void add_node(LayerId layer, Node node);

    // Placements of cells that the library did not hold when they were
    // read: the instance's name is the name of the structure it places, and
    // its cell id is Detached. Kept only to be written back; they place
    // nothing and join no outline.
    const std::vector<Instance>& unresolved() const { return content_->unresolved; }
    void add_unresolved(Instance instance);

    // The structure's dates and STRCLASS as a file gave them; none for a
    // cell built otherwise (it is then written with the time of writing).
    const StructureRecords* records() const { return content_->records.get(); }
    void set_records(StructureRecords records);

    // Makes room for `count` more shapes on `layer` (creating the layer when
    // `count` is not 0), so that adding them allocates nothing.
    void reserve_shapes(LayerId layer, size_t count);
    // Makes room for `count` more placements.
    void reserve_instances(size_t count);

    // The name of an instance of this cell, as text (numbered names are
    // spelled here: see InstanceName).
    std::string instance_name(const Instance& instance) const;
    // Adds `base` to the table of texts that this cell's numbered instance
    // names spell, and gives its number there; none when the table is full
    // (names are then given as text). Each call adds an entry: a caller
    // that names many instances after one text keeps the number.
    std::optional<uint32_t> add_name_base(std::string_view base);
    // The name "<base>_<n>", with `base` a number add_name_base gave and n
    // the number of instances the cell holds already; none past 2^32 - 1
    // instances.
    std::optional<InstanceName> next_instance_name(uint32_t base) const {
        const size_t n = content_->instances.size();
        if (n > UINT32_MAX) return std::nullopt;
        return InstanceName::numbered(base, static_cast<uint32_t>(n));
    }

    // Records the placement. The placed cell is looked up in `library`: its
    // outline as it is now, moved by the placement, joins this cell's outline
    // (each of its concave polygons is triangulated again, warning on standard
    // error where that fails). An id the library does not hold is reported on
    // standard error and the outline is left alone; the instance is recorded
    // either way. Throws OutlineTooComplex, recording nothing and warning
    // nothing, when a placement that wraps coordinates would have to walk
    // too much of the placed hierarchy. The warnings of one call are bounded
    // (see core/geo/warnings.hpp), and cost the same however many there are.
    //
    // An array placement joins the outline as its copies would, one after
    // the other in row-major order (the same box, polygons and warnings),
    // but is kept as one entry: unless coordinates wrap unevenly across the
    // array, the cost does not grow with the number of copies.
    //
    // With `walks`, the walk shares its budget and what it finds with every
    // other placement made with the same `walks`.
    void add_instance(Instance instance, const Library& library);
    void add_instance(Instance instance, const Library& library, OutlineWalks& walks);

    // The outline polygons in the order they were added, with the box.
    // Rebuilt on every call, silently; an array's copies each add theirs.
    geo::Boundary boundary() const;

private:
    // The outline log: the layer of every shape in the order they were added
    // (a shape's outline polygons follow from the shape itself), and the
    // placements of frozen cells, each with the number of shapes added
    // before it. A placed outline is `cell`'s moved by `translate`; composing
    // placements wraps as applying them in turn does, so the moved polygons
    // follow from the log however the coordinates wrap. An array placement
    // is one entry with its repetition: `translate` places its first copy.
    //
    // A read can place a cell a million times, so an entry is small: the
    // placement itself is the instance's (`instance` indexes `instances`,
    // which only ever grows), the placed cell is one of `placed_cells`, and
    // what few placements need besides is in `rare`, kept by entry.
    //
    // Consecutive placements of one cell with no shape between them (a row
    // of a million copies of one cell is typical of a read) share one entry,
    // a run: `more` counts the instances after `instance` that it places
    // too, so such a read costs the log next to nothing per placement. An
    // entry with `rare` data is never part of a run.
    struct Placed {
        uint64_t after_shapes : 48;  // far beyond any cell's shapes
        uint64_t more : 16;          // instances after `instance` in the run
        uint32_t instance;  // into `instances`: the placement and its repetition
        uint32_t cell;      // into `placed_cells`, with kRare set when `rare` holds an entry for it
        size_t count() const { return size_t{more} + 1; }
    };
    static constexpr uint32_t kRare = uint32_t{1} << 31;
    static constexpr uint64_t kMostInRun = 0xFFFF;  // the largest `more`
    struct RarePlaced {
        uint64_t placed;  // the entry of `placed` this belongs to
        // Set when the placed outline is 2^31 or more across or crosses a
        // line where coordinates wrap, so that the moved polygons need not
        // fail as the originals do: how many of them fail to triangulate as
        // they lie [0] and mirrored [1] (for an array, in all its copies).
        // Otherwise they fail as the placed cell's own do under the combined
        // mirror, once per copy.
        std::optional<std::array<uint64_t, 2>> wrapped_failing;
        // Set for a placement by a magnification or an angle that is not a
        // right angle: the placement of the first copy, which the instance's
        // `translate` then only approximates. Its copies' polygons are moved
        // vertex by vertex and rounded to the grid.
        std::optional<geo::Similarity> similarity;
    };

    struct Content {
        Content() = default;
        Content(const Content&) = default;
        Content& operator=(const Content&) = default;
        // Releases the placed cells without recursing: see cell.cpp.
        ~Content();

        std::unordered_map<LayerId, Layer> layers;
        std::vector<Instance> instances;
        std::vector<LayerId> shape_layers;  // one byte per shape
        std::vector<Placed> placed;
        // The cells placed, each once (frozen as they were when placed), and
        // where each is in that list.
        std::vector<std::shared_ptr<const Cell>> placed_cells;
        std::unordered_map<const Cell*, uint32_t> placed_cell_index;
        std::vector<RarePlaced> rare;  // by `placed`, ascending
        // The names of the structures that numbered instance names spell
        // (see InstanceName).
        std::vector<std::string> name_bases;

        // Instance `k` of the run `p` (k < p.count()).
        const Instance& instance_of(const Placed& p, size_t k = 0) const { return instances[p.instance + k]; }
        // The placements logged, each of a run counted.
        uint64_t placements_logged() const {
            uint64_t n = 0;
            for (const Placed& p : placed) n += p.count();
            return n;
        }
        const std::shared_ptr<const Cell>& cell_of(const Placed& p) const { return placed_cells[p.cell & ~kRare]; }
        // What entry `index` of `placed` holds besides; none for most.
        const RarePlaced* rare_of(size_t index) const;
        std::vector<std::pair<LayerId, Node>> nodes;
        std::vector<Instance> unresolved;
        Boxed<StructureRecords> records;
        geo::AABB aabb = geo::AABB::empty();          // the outline's box
        geo::AABB polygon_box = geo::AABB::empty();   // box of the outline polygons' vertices only
        uint64_t polygon_count = 0;         // outline polygons, with or without vertices; saturates
        // Of the cell's own shapes: how many outline polygons fail to
        // triangulate as they lie, how many of a path's segment outlines
        // fail mirrored, and how many polygons are concave (only those can
        // fail mirrored).
        uint64_t own_failing = 0;
        uint64_t own_segments_failing_mirrored = 0;
        uint64_t own_concave_polygons = 0;
        // How many concave outline polygons fail to triangulate when the cell
        // is placed unmirrored [0] or mirrored [1]; worked out on first use.
        mutable std::array<std::optional<uint64_t>, 2> failing;
        // The convex hull of the outline's vertices, worked out on first use
        // (by a placement at an angle) and kept until the cell changes.
        mutable std::shared_ptr<const std::vector<geo::Vertex>> hull;
    };

    class WrappedWalk;  // sums up an outline placed across a coordinate limit

    static std::shared_ptr<Content> empty_content();
    Content& edit();
    // Joins the shape's outline to the cell's (its box in `box`), and gives
    // the layer the shape goes on.
    Layer& join_outline(LayerId layer, const geo::Shape& shape, geo::AABB& box);
    uint64_t failing(bool mirrored) const;
    const std::vector<geo::Vertex>& outline_hull() const;
    void place(const std::shared_ptr<const Cell>& child, const geo::Translate& t,
               const Boxed<Repetition>& repetition, OutlineWalks& walks);
    // Appends the log entry of the next instance, placing `child`.
    void log_placement(Content& c, const std::shared_ptr<const Cell>& child, std::optional<RarePlaced> rare);
    void place_similar(const std::shared_ptr<const Cell>& child, const Instance& instance);
    void append_polygons(std::vector<geo::Polygon>& out) const;

    std::string name_;
    CellId id_ = CellId::detached();
    std::shared_ptr<Content> content_;
};

}  // namespace db
