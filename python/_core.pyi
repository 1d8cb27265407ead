"""Hierarchical IC layout in memory, GDSII stream files in and out, and an
interactive viewer. Every argument may be passed by position or by keyword;
values cross the boundary by copy; a wrong argument raises TypeError or
OverflowError naming it, before anything changes."""

from typing import ClassVar, Sequence, final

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

def read_gds_file(path: str, *, arrays: bool = False) -> tuple[Library, int]:
    """Reads a GDSII stream file: the library and the database units per
    micrometre. Raises OSError with "Failed to load GDS file: ..." when the
    file cannot be read or is not a valid stream. A FIFO or pipe may keep the
    read waiting for its writer; Ctrl+C then gives it up and raises
    KeyboardInterrupt (or whatever a SIGINT handler raised).

    Array references (AREF) are dropped, with one warning line on standard
    error, unless `arrays` is true: then each becomes one array placement
    (see Instance.is_array), written back as the AREF it was, and an array
    whose lattice does not fit fails the load."""

def write_gds_file(design: Design, path: str) -> None:
    """Writes the design as a GDSII stream file, replacing `path` only once the
    whole file is written. Raises OSError when the design cannot be written
    or the file cannot be saved."""

@final
class Vertex:
    """Represents a 2D point with integer coordinates."""
    def __new__(cls, x: int, y: int) -> Vertex: ...
    @property
    def x(self) -> int:
        """Horizontal coordinate, database units (32-bit)."""
    @property
    def y(self) -> int:
        """Vertical coordinate, database units (32-bit)."""

@final
class LayerId:
    """A layer number, 0 to 255."""
    def __new__(cls, id: int) -> LayerId: ...
    @property
    def id(self) -> int: ...

@final
class CellId:
    """The id a library gives a cell it stores."""
    def __new__(cls, id: int) -> CellId: ...

@final
class Orientation:
    """One of the eight placements of a cell about its origin: R0, R90, R180,
    R270 (counter-clockwise quarter turns), and MX, MX90, MX180, MX270 (mirrored
    about the x axis first). int() gives the code 0 to 7."""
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
    its fill, and its name."""
    def __new__(cls, r: int, g: int, b: int, visible: bool, fill: FillStyle, name: str) -> LayerStyle: ...

@final
class Technology:
    """The database unit and the defined layers."""
    def __new__(cls) -> Technology: ...
    def add_layer_def(self, layer_id: LayerId, name: str, style: LayerStyle) -> None:
        """Defines (or redefines) a layer's name and style."""
    @property
    def dbu_uu(self) -> int:
        """Database units per micrometre (1000 by default: a 1 nm grid)."""
    @dbu_uu.setter
    def dbu_uu(self, value: int) -> None: ...

@final
class Library:
    """Named cells, each stored as a snapshot under its own id."""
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

@final
class Cell:
    """Shapes by layer and placements of other cells."""
    def __new__(cls, name: str) -> Cell: ...
    def add_shape(self, layer_id: LayerId, shape: Shape) -> None: ...
    def add_instance(self, instance: Instance, library: Library) -> None:
        """Places the cell the instance names, as the library holds it now."""
    def get_layers(self) -> list[LayerId]: ...
    def get_shapes_on_layer(self, layer_id: LayerId) -> list[Shape]: ...
    def count_shapes_on_layer(self, layer_id: LayerId) -> int: ...
    def get_instances(self) -> list[Instance]:
        """Copies of the cell's placements, in the order they were added."""
    @property
    def name(self) -> str: ...

@final
class Rectangle:
    @property
    def lower_left(self) -> Vertex: ...
    @property
    def upper_right(self) -> Vertex: ...

@final
class Polygon:
    @property
    def vertices(self) -> list[Vertex]:
        """The outline exactly as given."""

@final
class Path:
    @property
    def vertices(self) -> list[Vertex]: ...
    @property
    def width(self) -> int: ...
    @property
    def endstyle(self) -> EndStyle: ...

@final
class Shape:
    """A rectangle, a polygon or a path."""
    @staticmethod
    def rectangle(p1: Vertex, p2: Vertex) -> Shape: ...
    @staticmethod
    def polygon(points: Sequence[Vertex]) -> Shape:
        """A polygon through the points; a concave one that cannot be
        triangulated says so on standard error."""
    def is_rectangle(self) -> bool: ...
    def get_rectangle(self) -> Rectangle | None: ...
    def is_polygon(self) -> bool: ...
    def get_polygon(self) -> Polygon | None: ...
    def is_path(self) -> bool: ...
    def get_path(self) -> Path | None: ...

@final
class Instance:
    """A placement of the cell `cell_id` at (x, y) in `orientation`. One read
    from an AREF with read_gds_file(path, arrays=True) places an array:
    `columns` x `rows` copies, the one in column i and row j at
    (x, y) + i * column_step + j * row_step, each in `orientation`."""
    def __new__(cls, name: str, cell_id: CellId, x: int, y: int, orientation: Orientation) -> Instance: ...
    def is_array(self) -> bool:
        """Whether it places an array (even one of a single copy)."""
    @property
    def name(self) -> str: ...
    @property
    def cell_id(self) -> CellId: ...
    @property
    def x(self) -> int:
        """Where the (first) copy's origin lands, database units."""
    @property
    def y(self) -> int: ...
    @property
    def orientation(self) -> Orientation: ...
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

@final
class Design:
    """A technology and a library, both copied."""
    def __new__(cls, tech: Technology, lib: Library) -> Design: ...
