"""Hierarchical IC layout in memory, GDSII stream files in and out, and an
interactive viewer. Every argument may be passed by position or by keyword;
values cross the boundary by copy; a wrong argument raises TypeError or
OverflowError naming it, before anything changes."""

from array import array
from typing import ClassVar, Iterable, Iterator, Mapping, NoReturn, Sequence, SupportsIndex, Union, final

# Properties of shapes, texts and placements: (attribute, value) pairs. A
# value is a str; bytes that are not UTF-8 come as lone surrogates
# ("surrogateescape"), and bytes are taken too.
_PropertyValue = Union[str, bytes]
_Properties = Union[Mapping[int, _PropertyValue], Iterable[tuple[int, _PropertyValue]]]
# Points given flat, x0, y0, x1, y1, ...: a list or tuple of ints, or any
# buffer of 32- or 64-bit signed integers (array('i'), array('q'), memoryview).
_Coordinates = Union[Sequence[int], memoryview, "array[int]"]
# A box as (lower left, upper right), both corners covered.
_Box = tuple[Vertex, Vertex]
# A placement as (x, y, mirrored, magnification, angle): mirror about the x
# axis, magnify, turn counter-clockwise by the angle in degrees, then move.
_Placement = tuple[float, float, bool, float, float]

__all__ = [
    "launch_viewer", "read_gds_file", "write_gds_file",
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle",
    "LayerStyle", "Technology", "Library", "Cell", "Rectangle", "Polygon",
    "Path", "Shape", "Instance", "Design",
]

def launch_viewer(design: Design) -> None:
    """Opens the viewer on a copy of `design` and returns when its window is
    closed. Raises RuntimeError, with the reason, when no window can be
    opened (without a display, for one; or while another viewer window is
    open) or the window is lost. Ctrl+C closes the window and raises
    KeyboardInterrupt (or whatever a SIGINT handler raised): signal handlers
    run while the window is open, and the first exception one raises closes
    it and comes out of this call."""

def read_gds_file(path: str, *, arrays: bool = False, lossless: bool = False) -> tuple[Library, int]:
    """Reads a GDSII stream file: the library and the database units per
    micrometre. Raises OSError with "Failed to load GDS file: ..." when the
    file cannot be read or is not a valid stream. A FIFO or pipe may keep the
    read waiting for its writer; Ctrl+C then gives it up and raises
    KeyboardInterrupt (or whatever a SIGINT handler raised).

    Array references (AREF) are dropped, with one warning line on standard
    error, unless `arrays` is true: then each becomes one array placement
    (see Instance.is_array), written back as the AREF it was, and an array
    whose lattice does not fit fails the load.

    With `lossless` the library keeps everything the file holds, and
    write_gds_file writes the file's records back: layers as layer and
    datatype pairs (0 to 65535 each), arrays (a lattice that is not a whole
    number of steps too, its copies at the steps rounded), texts, NODE
    elements, properties, element flags and plex numbers, placements by any
    magnification and angle, path types and extensions, BOX elements and
    their types, references to structures the file lacks
    (Cell.get_missing_references), the version, the dates, the exact units
    (Library.units, written back while the technology's dbu_uu is the one
    returned here) and the optional library records. The read also takes
    what such files hold and the default read refuses: the optional library
    records, STRCLASS, string records without their padding byte."""

def write_png(design: Design, path: str, *, cell: str | None = ..., box: Sequence[float] | None = ...,
              width: int = ..., height: int = ..., grid: bool = ..., boxes: bool = ..., texts: bool = ...) -> None:
    """Writes what the canvas shows of a view as a PNG file, drawn on the CPU:
    no display is needed. `cell` (default: the top cell that places the most
    shapes); `box` (x1, y1, x2, y2 in micrometres) is fitted into the
    picture, centred with its aspect kept, and without it the cell is fitted
    as the F key fits it; `width` x `height` pixels (1 to 16384 each); the
    grid and the cell and instance boxes only when asked, the texts unless
    `texts` is false. Raises ValueError
    for an unknown cell and OSError when the picture cannot be written. A
    module attribute beyond __all__."""

def write_gds_file(design: Design, path: str) -> None:
    """Writes the design as a GDSII stream file, replacing `path` only once the
    whole file is written. Raises OSError when the design cannot be written
    (a placement of a cell the library lacks, a cycle of placements, two
    cells of one name, ...) or the file cannot be saved. A library read with
    lossless=True gives back the records of its file; the same library
    always gives the same bytes, but for the time of writing in cells and
    libraries that were not read from a file."""

@final
class Vertex:
    """Represents a 2D point with integer coordinates."""
    def __copy__(self) -> Vertex: ...
    def __deepcopy__(self, memo: object) -> Vertex: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, x: int, y: int) -> Vertex: ...
    @property
    def x(self) -> int:
        """Horizontal coordinate, database units (32-bit)."""
    @property
    def y(self) -> int:
        """Vertical coordinate, database units (32-bit)."""

@final
class LayerId:
    """A layer: a number, 0 to 255 when given alone; with a datatype, a
    GDSII layer and datatype pair, each 0 to 65535."""
    def __copy__(self) -> LayerId: ...
    def __deepcopy__(self, memo: object) -> LayerId: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, id: int, datatype: int | None = ...) -> LayerId: ...
    @property
    def id(self) -> int:
        """The layer number."""
    @property
    def layer(self) -> int:
        """The layer number (the same as id)."""
    @property
    def datatype(self) -> int:
        """The datatype: 0 for a layer given by its number alone."""

@final
class CellId:
    """The id a library gives a cell it stores."""
    def __copy__(self) -> CellId: ...
    def __deepcopy__(self, memo: object) -> CellId: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, id: int) -> CellId: ...
    @property
    def number(self) -> int:
        """The id's number (what CellId(number) was made from)."""

@final
class Orientation:
    """One of the eight placements of a cell about its origin: R0, R90, R180,
    R270 (counter-clockwise quarter turns), and MX, MX90, MX180, MX270 (mirrored
    about the x axis first). int() gives the code 0 to 7."""
    def __copy__(self) -> Orientation: ...
    def __deepcopy__(self, memo: object) -> Orientation: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    R0: ClassVar[Orientation]
    R90: ClassVar[Orientation]
    R180: ClassVar[Orientation]
    R270: ClassVar[Orientation]
    MX: ClassVar[Orientation]
    MX90: ClassVar[Orientation]
    MX180: ClassVar[Orientation]
    MX270: ClassVar[Orientation]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __lt__(self, value: Orientation, /) -> bool: ...
    def __le__(self, value: Orientation, /) -> bool: ...
    def __gt__(self, value: Orientation, /) -> bool: ...
    def __ge__(self, value: Orientation, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class EndStyle:
    """How a path ends at its first and last vertex: Butt (flush), Round (half
    discs) or Square (extended by half the width)."""
    def __copy__(self) -> EndStyle: ...
    def __deepcopy__(self, memo: object) -> EndStyle: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    Butt: ClassVar[EndStyle]
    Round: ClassVar[EndStyle]
    Square: ClassVar[EndStyle]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __lt__(self, value: EndStyle, /) -> bool: ...
    def __le__(self, value: EndStyle, /) -> bool: ...
    def __gt__(self, value: EndStyle, /) -> bool: ...
    def __ge__(self, value: EndStyle, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class FillStyle:
    """How the viewer fills a layer's shapes."""
    def __copy__(self) -> FillStyle: ...
    def __deepcopy__(self, memo: object) -> FillStyle: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    Solid: ClassVar[FillStyle]
    NoFill: ClassVar[FillStyle]
    Diagonal: ClassVar[FillStyle]
    DiagonalBack: ClassVar[FillStyle]
    Horizontal: ClassVar[FillStyle]
    Vertical: ClassVar[FillStyle]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __lt__(self, value: FillStyle, /) -> bool: ...
    def __le__(self, value: FillStyle, /) -> bool: ...
    def __gt__(self, value: FillStyle, /) -> bool: ...
    def __ge__(self, value: FillStyle, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class LayerStyle:
    """How the viewer shows a layer: an opaque colour, whether it is shown,
    its fill, and its name; a style from a layer properties file also has a
    frame colour, a stipple, transparency, a frame width and validity."""
    def __copy__(self) -> LayerStyle: ...
    def __deepcopy__(self, memo: object) -> LayerStyle: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, r: int, g: int, b: int, visible: bool, fill: FillStyle, name: str) -> LayerStyle: ...
    @property
    def name(self) -> str: ...
    @property
    def r(self) -> int:
        """Red of the fill colour, 0 to 255."""
    @property
    def g(self) -> int: ...
    @property
    def b(self) -> int: ...
    @property
    def color(self) -> tuple[int, int, int]:
        """The fill colour: (r, g, b)."""
    @property
    def frame_color(self) -> tuple[int, int, int]:
        """The outline colour: (r, g, b); the fill colour when none was given."""
    @property
    def visible(self) -> bool: ...
    @property
    def fill(self) -> FillStyle:
        """The fill; for a stipple, the FillStyle nearest in look."""
    @property
    def stipple(self) -> list[str] | None:
        """The fill pattern as rows of '*' (set) and '.' (clear), top row
        first; None when the fill is drawn as `fill` says."""
    @property
    def builtin_stipple(self) -> int | None:
        """The index of the built-in pattern the stipple is ("I<n>" in a
        layer properties file); None for one the file draws, or none."""
    @property
    def transparent(self) -> bool: ...
    @property
    def frame_width(self) -> int:
        """The outline's width in pixels (1 unless a file says otherwise)."""
    @property
    def valid(self) -> bool:
        """False when the file marks the entry as having no data behind it."""

@final
class Technology:
    """The database unit and the defined layers."""
    def __copy__(self) -> Technology: ...
    def __deepcopy__(self, memo: object) -> Technology: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls) -> Technology: ...
    def add_layer_def(self, layer_id: LayerId, name: str, style: LayerStyle) -> None:
        """Defines (or redefines) a layer's name and style."""
    def load_layer_properties(self, path: str) -> None:
        """Defines the layers a layer properties file (.lyp) lists: each entry
        with a layer and datatype source, named by its name (or its source),
        styled by its colours, stipple, visibility, transparency and width,
        at its group path and position. The first entry of a layer counts;
        groups define none. Raises OSError "Failed to load layer properties:
        <path>: <reason>" for a file that cannot be read, is not XML or not a
        layer properties file, or holds a malformed colour; the technology
        is then unchanged."""
    def get_layer_defs(self) -> list[LayerDef]:
        """The layer definitions: those a file listed in its order, then the
        others by layer and datatype."""
    @property
    def dbu_uu(self) -> int:
        """Database units per micrometre (1000 by default: a 1 nm grid)."""
    @dbu_uu.setter
    def dbu_uu(self, value: int) -> None: ...

@final
class Library:
    """Named cells, each stored as a snapshot under its own id."""
    def __copy__(self) -> Library: ...
    def __deepcopy__(self, memo: object) -> Library: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, name: str) -> Library: ...
    def add_cell(self, cell: Cell) -> CellId:
        """Stores a copy of the cell and returns its new id."""
    def get_id_by_name(self, name: str) -> CellId | None:
        """The id of the cell of that name, or None."""
    def get_cells(self) -> list[Cell]:
        """Copies of the stored cells, by id."""
    def get_top_cells(self) -> list[Cell]:
        """Copies of the cells no stored cell places, by id (all of them when
        every cell is placed somewhere, as only a cycle does)."""
    def get_cell(self, cell_id: CellId) -> Cell | None:
        """A copy of the cell stored under the id, or None."""
    def get_cells_with_ids(self) -> list[tuple[CellId, Cell]]:
        """Every stored cell (a copy) with its id, by id."""
    def replace_cell(self, cell_id: CellId, cell: Cell) -> None:
        """Stores a copy of `cell` under the id in place of the cell stored
        there; cells that place the id place the new cell from then on.
        KeyError when no cell is stored under the id; ValueError when another
        stored cell has the new cell's name."""
    def rename_cell(self, cell_id: CellId, name: str) -> None:
        """Renames the cell stored under the id. KeyError when none is;
        ValueError when another stored cell has that name."""
    def copy_cell(self, cell_id: CellId, name: str) -> CellId:
        """Stores a copy of the cell under a new id and name, placing what the
        original places; the new id. KeyError and ValueError as rename_cell."""
    def remove_cell(self, cell_id: CellId, *, remove_placements: bool = ...) -> None:
        """Removes the cell stored under the id (KeyError when none is). A cell
        that stored cells place raises ValueError naming them and stays,
        unless `remove_placements` is true: then every placement of it is
        removed from those cells too."""
    def get_parent_ids(self, cell_id: CellId) -> list[CellId]:
        """The ids of the stored cells that place the id, by id."""
    @property
    def name(self) -> str:
        """The library's name, written as the GDSII library name."""
    @property
    def units(self) -> tuple[float, float] | None:
        """The UNITS a lossless read kept: user units and metres per database
        unit; None for a library built otherwise."""

@final
class Cell:
    """Shapes by layer and placements of other cells."""
    def __copy__(self) -> Cell: ...
    def __deepcopy__(self, memo: object) -> Cell: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, name: str) -> Cell: ...
    def add_shape(self, layer_id: LayerId, shape: Shape, *, properties: _Properties | None = ...) -> None:
        """Adds a copy of the shape on that layer, with its properties if given."""
    def add_rectangles(self, layer_id: LayerId, xy: _Coordinates) -> None:
        """Adds rectangles on that layer from flat corners, four integers each:
        x0, y0 (lower left) and x1, y1 (upper right), as Shape.rectangle takes
        them; a list or tuple of ints or a buffer of 32- or 64-bit integers."""
    def get_shape_properties(self, layer_id: LayerId, index: int) -> list[tuple[int, str]]:
        """The properties of shape `index` of that layer (IndexError past its
        last)."""
    def add_text(self, layer_id: LayerId, text: Text) -> None:
        """Adds a text label; texts add nothing to the cell's outline."""
    def get_texts_on_layer(self, layer_id: LayerId) -> list[Text]:
        """Copies of the texts on that layer, in the order added."""
    def get_missing_references(self) -> list[Instance]:
        """Placements of structures a lossless read did not find, each named
        by the structure it places (its cell_id is not in any library);
        written back, never drawn."""
    def get_nodes(self) -> list[tuple[LayerId, list[Vertex]]]:
        """NODE elements a lossless read kept: layer and NODETYPE, points."""
    def add_instance(self, instance: Instance, library: Library) -> None:
        """Places the cell the instance names, as the library holds it now."""
    def get_layers(self) -> list[LayerId]:
        """The layers the cell holds shapes or texts on, in no set order."""
    def get_shapes_on_layer(self, layer_id: LayerId) -> list[Shape]:
        """Copies of the shapes on that layer in the order added; empty when none."""
    def count_shapes_on_layer(self, layer_id: LayerId) -> int:
        """How many shapes the cell holds on that layer (nothing is copied)."""
    def get_instances(self) -> list[Instance]:
        """Copies of the cell's placements, in the order they were added."""
    def bbox(self, library: Library, layer_id: LayerId | None = ...) -> _Box | None:
        """The box of everything the cell holds through its whole hierarchy,
        placed cells looked up in `library`: paths by their outline, arrays
        by all their copies, texts by their anchor, a cell placed at an angle
        that is not a right angle by the box of its placed box's corners (as
        KLayout computes it). With `layer_id`, only that layer and datatype.
        None when it covers nothing."""
    def layer_bboxes(self, library: Library) -> list[tuple[LayerId, _Box]]:
        """bbox(library, layer) of every layer the hierarchy covers, by layer
        and datatype."""
    def flatten(self, library: Library, layer_id: LayerId | None = ...) -> Cell:
        """A new cell of the same name holding every shape and text the cell
        places through its hierarchy, placed into its coordinates, with
        their layers, datatypes and properties, and no placements. With
        `layer_id`, only that layer."""
    def placed_shapes(self, library: Library, layer_id: LayerId | None = ...) -> PlacedShapes:
        """An iterator over the shapes the cell places through its hierarchy,
        one at a time (nothing is copied whole): see PlacedShapes."""
    @property
    def name(self) -> str:
        """The cell's name."""
    @property
    def id(self) -> CellId | None:
        """The id a library gave this cell (get_cell, get_cells...), or None
        for a cell made in the script."""

@final
class Rectangle:
    """An axis-parallel rectangle: its two corners as given."""
    def __copy__(self) -> Rectangle: ...
    def __deepcopy__(self, memo: object) -> Rectangle: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    @property
    def lower_left(self) -> Vertex:
        """The corner given first (not reordered)."""
    @property
    def upper_right(self) -> Vertex:
        """The corner given second (not reordered)."""

@final
class Polygon:
    """A polygon's outline, as given."""
    def __copy__(self) -> Polygon: ...
    def __deepcopy__(self, memo: object) -> Polygon: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    @property
    def vertices(self) -> list[Vertex]:
        """The outline exactly as given."""

@final
class Path:
    """A wire of a width along a polyline, with its end style."""
    def __copy__(self) -> Path: ...
    def __deepcopy__(self, memo: object) -> Path: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    @property
    def vertices(self) -> list[Vertex]:
        """The points of the centre line, in order."""
    @property
    def width(self) -> int:
        """The width, database units."""
    @property
    def endstyle(self) -> EndStyle:
        """How the ends are drawn: Butt, Round or Square."""
    @property
    def begin_extension(self) -> int | None:
        """How far an extended path (GDSII path type 4) reaches before its
        first vertex; None for the others."""
    @property
    def end_extension(self) -> int | None:
        """How far an extended path reaches past its last vertex; None for the others."""

@final
class Shape:
    """A rectangle, a polygon or a path."""
    def __copy__(self) -> Shape: ...
    def __deepcopy__(self, memo: object) -> Shape: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    @staticmethod
    def rectangle(p1: Vertex, p2: Vertex) -> Shape:
        """A rectangle with corners p1 and p2, kept in the order given."""
    @staticmethod
    def polygon(points: Sequence[Vertex]) -> Shape:
        """A polygon through the points; a concave one that cannot be
        triangulated says so on standard error."""
    @staticmethod
    def polygon_from_coordinates(xy: _Coordinates) -> Shape:
        """The polygon through the points x0, y0, x1, y1, ... given flat: a
        list or tuple of ints, or a buffer of 32- or 64-bit integers such as
        array('i'). No Vertex per point: on PyPy the fast way to build."""
    @staticmethod
    def path_from_coordinates(xy: _Coordinates, width: int, endstyle: EndStyle) -> Shape:
        """The path along the points x0, y0, x1, y1, ... given flat (as for
        polygon_from_coordinates)."""
    @staticmethod
    def path(points: Sequence[Vertex], width: int, endstyle: EndStyle, *, begin_extension: int | None = ...,
             end_extension: int | None = ...) -> Shape:
        """A path along the points. With either extension its ends reach that
        far past the end points, flush (the end style is then Butt)."""
    def is_rectangle(self) -> bool:
        """Whether the shape is a rectangle."""
    def get_rectangle(self) -> Rectangle | None:
        """A copy of the rectangle, or None for another kind."""
    def is_polygon(self) -> bool:
        """Whether the shape is a polygon."""
    def get_polygon(self) -> Polygon | None:
        """A copy of the polygon, or None for another kind."""
    def is_path(self) -> bool:
        """Whether the shape is a path."""
    def get_path(self) -> Path | None:
        """A copy of the path, or None for another kind."""
    @staticmethod
    def circle(center: Vertex, radius: float, *, tolerance: float = ...) -> Shape:
        """A circle as a polygon whose edges stray at most `tolerance` from it
        (database units; default 1)."""
    @staticmethod
    def ring(center: Vertex, inner_radius: float, outer_radius: float, *, tolerance: float = ...) -> Shape:
        """The region between two circles as one polygon, joined by a cut."""
    @staticmethod
    def arc(center: Vertex, inner_radius: float, outer_radius: float, start_angle: float, end_angle: float, *,
            tolerance: float = ...) -> Shape:
        """The part of a ring between two angles (degrees, counter-clockwise
        from the x axis); an inner radius 0 gives a sector of the disc."""
    def bbox(self) -> _Box | None:
        """The box of what the shape covers (a path by its outline)."""
    def area(self) -> float:
        """The area it encloses, square database units (a path's outline)."""
    def moved(self, dx: int, dy: int) -> Shape:
        """A copy moved by (dx, dy)."""
    def transformed(self, orientation: Orientation, x: int = ..., y: int = ..., *, magnification: float = ...,
                    angle: float | None = ...) -> Shape:
        """A copy placed as an instance places a cell: the orientation (with
        the magnification; with `angle`, degrees, in place of its turn), then
        the move by (x, y). A rectangle turned by another angle becomes a
        polygon; a path's width scales with the magnification."""

@final
class Instance:
    """A placement of the cell `cell_id` at (x, y) in `orientation`. One read
    from an AREF with read_gds_file(path, arrays=True) places an array:
    `columns` x `rows` copies, the one in column i and row j at
    (x, y) + i * column_step + j * row_step, each in `orientation`. A script
    makes one with `columns` and `rows` (1 to 32767 each).

    `magnification` and `angle` (degrees, counter-clockwise, in place of the
    orientation's own turn; its mirror stays, applied first) place the cell
    as no orientation does; `orientation` is then the mirror alone when the
    angle is not a whole number of right angles."""
    def __copy__(self) -> Instance: ...
    def __deepcopy__(self, memo: object) -> Instance: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, name: str, cell_id: CellId, x: int, y: int, orientation: Orientation, *,
                magnification: float = ..., angle: float | None = ..., columns: int = ..., rows: int = ...,
                column_step: Vertex | None = ..., row_step: Vertex | None = ..., properties: _Properties | None = ...) -> Instance: ...
    def is_array(self) -> bool:
        """Whether it places an array (even one of a single copy)."""
    @property
    def name(self) -> str:
        """The instance name (free text)."""
    @property
    def cell_id(self) -> CellId:
        """The id of the placed cell."""
    @property
    def x(self) -> int:
        """Where the (first) copy's origin lands, database units."""
    @property
    def y(self) -> int:
        """Where the (first) copy's origin lands, database units."""
    @property
    def orientation(self) -> Orientation:
        """The orientation (the mirror alone for an angle that is not a right angle)."""
    @property
    def columns(self) -> int:
        """Copies along `column_step`: 1 for a single placement."""
    @property
    def rows(self) -> int:
        """Copies along `row_step`: 1 for a single placement."""
    @property
    def column_step(self) -> Vertex:
        """From one column to the next, in the parent's coordinates; (0, 0) for a single placement."""
    @property
    def row_step(self) -> Vertex:
        """From one row to the next, in the parent's coordinates; (0, 0) for a single placement."""
    @property
    def magnification(self) -> float:
        """The magnification (1.0 for most placements)."""
    @property
    def angle(self) -> float:
        """Counter-clockwise, degrees, after the mirror."""
    @property
    def properties(self) -> list[tuple[int, str]]:
        """The placement's properties as (attribute, value) pairs."""

@final
class LayerDef:
    """A technology's definition of one layer (Technology.get_layer_defs). A
    module attribute beyond __all__."""
    def __copy__(self) -> LayerDef: ...
    def __deepcopy__(self, memo: object) -> LayerDef: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    @property
    def layer_id(self) -> LayerId: ...
    @property
    def name(self) -> str: ...
    @property
    def style(self) -> LayerStyle: ...
    @property
    def group_path(self) -> list[str]:
        """The names of the groups a layer properties file lists it in,
        outermost first; empty at the top or for a layer defined otherwise."""
    @property
    def order(self) -> int | None:
        """Its position among the file's entries (groups counted); None for a
        layer defined otherwise."""

@final
class Design:
    """A technology and a library, both copied."""
    def __copy__(self) -> Design: ...
    def __deepcopy__(self, memo: object) -> Design: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, tech: Technology, lib: Library) -> Design: ...

@final
class Text:
    """A text label anchored at (x, y), drawn with its layer (its datatype is
    the GDSII text type). `halign` 0 left, 1 centre, 2 right; `valign` 0 top,
    1 middle, 2 bottom; `font` 0 to 3. A module attribute beyond __all__."""
    def __copy__(self) -> Text: ...
    def __deepcopy__(self, memo: object) -> Text: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> NoReturn:
        """Refused: values are copied (copy.copy, copy.deepcopy), never pickled."""
    def __new__(cls, string: str | bytes, x: int, y: int, *, font: int = ..., halign: int = ..., valign: int = ...,
                magnification: float = ..., angle: float = ..., mirrored: bool = ...,
                properties: _Properties | None = ...) -> Text: ...
    @property
    def string(self) -> str:
        """The text itself."""
    @property
    def x(self) -> int:
        """The anchor's x, database units."""
    @property
    def y(self) -> int:
        """The anchor's y, database units."""
    @property
    def font(self) -> int:
        """The font, 0 to 3."""
    @property
    def halign(self) -> int:
        """Horizontal justification: 0 left, 1 centre, 2 right."""
    @property
    def valign(self) -> int:
        """Vertical justification: 0 top, 1 middle, 2 bottom."""
    @property
    def magnification(self) -> float:
        """The text's magnification."""
    @property
    def angle(self) -> float:
        """The text's angle, degrees counter-clockwise."""
    @property
    def mirrored(self) -> bool:
        """Whether the text is mirrored about the x axis."""
    @property
    def properties(self) -> list[tuple[int, str]]:
        """The text's properties as (attribute, value) pairs."""

@final
class PlacedShapes(Iterator[tuple[LayerId, Shape, _Placement, list[CellId | None]]]):
    """What Cell.placed_shapes gives: for each shape, depth first, its layer,
    the shape placed into the top cell's coordinates, the placement from its
    cell into the top cell, and the ids of the cells it was reached through
    (the top cell first, None for a cell not in a library). It walks a copy
    of the library taken when it was made. A module attribute beyond
    __all__."""
    def __iter__(self) -> PlacedShapes: ...
    def __next__(self) -> tuple[LayerId, Shape, _Placement, list[CellId | None]]: ...
