"""gds-view: opens a GDSII stream file in the layout viewer, or prints a
summary of it.

    gds-view FILE.gds [--cell NAME] [--layers FILE.lyp]
                                      the viewer, on the top cell that places the most shapes or on NAME,
                                      fitted to the window; with --layers, each layer named, coloured,
                                      patterned, grouped and shown or hidden as a layer properties file
                                      (.lyp) says
    gds-view --info FILE.gds          cells, top cells each with its box in micrometres, arrays,
                                      layers/datatypes with their shapes and texts, and the database unit
    gds-view --info FILE.gds --cell NAME
                                      the same for one cell (its box through its hierarchy, its own
                                      shapes and texts), with its placements, one per line
    gds-view FILE.gds --png OUT.png [--cell NAME] [--box=X1,Y1,X2,Y2] [--size WxH] [--layers FILE.lyp]
             [--grid] [--boxes] [--no-texts]
                                      what the canvas shows of that view, as a PNG file, with no display:
                                      the box (micrometres) fitted into the picture, centred, aspect kept;
                                      without one, the cell fitted as the F key fits it

The file is read whole (layer and datatype pairs, texts, properties, arrays,
placements by any angle and magnification). Errors are one line on standard
error, and the exit status is 1. Ctrl+C closes the window, or gives up a
read that waits (on a FIFO, say), and the exit status is 130, as a shell
reports a command ended by SIGINT.
"""
import argparse
import difflib
import errno
import os
import stat
import sys

import _core


class Failure(Exception):
    """A message for the user, one line."""


SHOWN_LENGTH = 120  # characters of a name a message or listing shows


def shown(name):
    """A name as messages and listings show it: control characters escaped
    (a newline as \\n, an escape as \\x1b, a backslash doubled), so that no
    name forges a line or reaches the terminal as a command, and cut to a
    readable length, saying how long it was."""
    out = []
    for c in name:
        if c == "\\":
            out.append("\\\\")
        elif c in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 or 0xD800 <= ord(c) < 0xE000:
            out.append(f"\\x{ord(c):02x}" if ord(c) < 0x100 else f"\\u{ord(c):04x}")
        else:
            out.append(c)
    text = "".join(out)
    if len(text) > SHOWN_LENGTH:
        text = f"{text[:SHOWN_LENGTH]}... ({len(name)} characters)"
    return text


def read(path):
    try:
        found = os.stat(path)
    except OSError as error:
        # A missing file (or a link to one) is the usual case; anything else,
        # such as a loop of links, is said as the system says it.
        if error.errno == errno.ENOENT:
            raise Failure(f"{shown(path)}: no such file") from None
        reason = os.strerror(error.errno) if error.errno else str(error)
        raise Failure(f"{shown(path)}: {reason[:1].lower()}{reason[1:]}") from None
    if stat.S_ISDIR(found.st_mode):
        raise Failure(f"{shown(path)}: is a directory")
    try:
        return _core.read_gds_file(path, lossless=True)
    except (OSError, ValueError) as error:
        raise Failure(f"{shown(path)}: {error}") from None


def micrometres(box, dbu_uu):
    """A box (lower left, upper right) in micrometres, or "empty"."""
    if box is None:
        return "empty"
    scale = 1 / dbu_uu if dbu_uu else 1
    (x0, y0), (x1, y1) = ((v.x * scale, v.y * scale) for v in box)
    return f"({x0:g}, {y0:g}) to ({x1:g}, {y1:g}) um"


def print_layers(cells, out):
    per_layer = {}  # (layer, datatype) -> [shapes, texts]
    for cell in cells:
        for layer in cell.get_layers():
            counts = per_layer.setdefault((layer.layer, layer.datatype), [0, 0])
            counts[0] += cell.count_shapes_on_layer(layer)
            counts[1] += len(cell.get_texts_on_layer(layer))
    texts = sum(t for _, t in per_layer.values())
    print(f"texts           {texts}", file=out)
    print("layer/datatype   shapes    texts", file=out)
    for layer, datatype in sorted(per_layer):
        shapes, texts = per_layer[layer, datatype]
        print(f"{f'{layer}/{datatype}':>14} {shapes:>8} {texts:>8}", file=out)


def unit_text(dbu_uu):
    return f"{dbu_uu} per micrometre ({1000 / dbu_uu:g} nm)" if dbu_uu else "0 per micrometre"


def info(path, out=sys.stdout):
    library, dbu_uu = read(path)
    cells = library.get_cells()
    tops = library.get_top_cells()
    print(f"file            {shown(path)}", file=out)
    print(f"database unit   {unit_text(dbu_uu)}", file=out)
    print(f"cells           {len(cells)}", file=out)
    print(f"top cells       {len(tops)}", file=out)
    for top in tops:
        print(f"  {shown(top.name)}: {micrometres(top.bbox(library), dbu_uu)}", file=out)
    arrays = [i for cell in cells for i in cell.get_instances() if i.is_array()]
    if arrays:
        copies = sum(i.columns * i.rows for i in arrays)
        print(f"arrays          {len(arrays)} kept ({copies} copies)", file=out)
    print_layers(cells, out)


def placement_text(instance, names):
    where = f"at ({instance.x}, {instance.y}) {instance.orientation!r}".replace("Orientation.", "")
    if instance.magnification != 1.0:
        where += f" magnified {instance.magnification:g}"
    if instance.angle % 90 != 0:
        where += f" turned {instance.angle:g} degrees"
    if instance.is_array() and instance.columns * instance.rows == 1:
        where += ", an array of one copy"
    elif instance.is_array():
        step = f"({instance.column_step.x}, {instance.column_step.y}) and ({instance.row_step.x}, {instance.row_step.y})"
        where += f", {instance.columns} x {instance.rows} copies, steps {step}"
    target = names.get(instance.cell_id.number)
    return f"  {shown(instance.name) or '(unnamed)'}: {shown(target) if target is not None else '(missing)'} {where}"


def cell_info(path, name, out=sys.stdout):
    library, dbu_uu = read(path)
    cell = find_cell(path, library, name)
    names = {i.number: c.name for i, c in library.get_cells_with_ids()}
    instances = cell.get_instances()
    print(f"file            {shown(path)}", file=out)
    print(f"database unit   {unit_text(dbu_uu)}", file=out)
    print(f"cell            {shown(cell.name)}", file=out)
    print(f"box             {micrometres(cell.bbox(library), dbu_uu)}", file=out)
    print(f"placements      {len(instances)}", file=out)
    for instance in instances:
        print(placement_text(instance, names), file=out)
    print_layers([cell], out)


def find_cell(path, library, name):
    found = library.get_id_by_name(name)
    if found is None:
        names = [c.name for c in library.get_cells()]
        close = difflib.get_close_matches(name, names, n=5, cutoff=0.5)
        hint = f"; close names: {', '.join(shown(c) for c in close)}" if close else ""
        raise Failure(f"{shown(path)}: no cell named '{shown(name)}'{hint}")
    return library.get_cell(found)


def load_layers(technology, path):
    try:
        technology.load_layer_properties(path)
    except OSError as error:
        raise Failure(str(error)) from None


def load_design(path, cell, layers):
    """The design of the file at path, named and coloured by the layer properties file `layers` when given;
    fails when `cell` is given and the file has no such cell."""
    technology = _core.Technology()
    # The properties first: a mistyped name fails before a large file is read.
    if layers is not None:
        load_layers(technology, layers)
    library, dbu_uu = read(path)
    if cell is not None:
        find_cell(path, library, cell)
    technology.dbu_uu = dbu_uu
    return _core.Design(technology, library)


def view(path, cell, layers=None):
    design = load_design(path, cell, layers)
    try:
        # No name: the top cell that places the most shapes.
        # Labels only where they fit and are free, as a designer reads a block.
        _core._launch_viewer_on(design, cell or "", True, tidy_labels=True)
    except RuntimeError as error:
        # A window that was open and went away from outside is no window that could not be opened.
        if str(error).startswith(WINDOW_LOST):
            raise Failure(f"the viewer stopped: {error}") from None
        raise Failure(f"cannot open the viewer: {error}") from None


# How the viewer's messages begin when its window was lost after it had opened: destroyed by another client, or
# the connection to the X server broken.
WINDOW_LOST = ("the window was lost: ", "the connection to the X server ")


def picture(path, cell, out, box, size, grid, boxes, texts, layers=None):
    design = load_design(path, cell, layers)
    try:
        _core.write_png(design, out, cell=cell, box=box, width=size[0], height=size[1],
                        grid=grid, boxes=boxes, texts=texts)
    except OSError as error:
        raise Failure(f"{out}: {error}") from None


def box_argument(text):
    try:
        values = [float(v) for v in text.split(",")]
    except ValueError:
        values = []
    if len(values) != 4:
        raise argparse.ArgumentTypeError(f"expected X1,Y1,X2,Y2 in micrometres, not '{text}'")
    return values


def size_argument(text):
    width, _, height = text.lower().partition("x")
    try:
        size = (int(width), int(height))
    except ValueError:
        size = (0, 0)
    if not (0 < size[0] <= 16384 and 0 < size[1] <= 16384):
        raise argparse.ArgumentTypeError(f"expected WxH, each 1 to 16384 pixels, not '{text}'")
    return size


def main(argv=None):
    parser = argparse.ArgumentParser(prog="gds-view", description="Opens a GDSII file in the layout viewer.")
    parser.add_argument("file", metavar="FILE.gds", help="the GDSII stream file")
    parser.add_argument("--cell", metavar="NAME",
                        help="the cell to show first (default: the top cell that places the most shapes)")
    parser.add_argument("--layers", metavar="FILE.lyp",
                        help="layer properties (names, colours, patterns, groups, visibility) to show the layers with")
    parser.add_argument("--info", action="store_true", help="print a summary of the file instead of opening it")
    parser.add_argument("--png", metavar="OUT.png", help="write what the canvas shows of the view as a PNG file")
    parser.add_argument("--box", metavar="X1,Y1,X2,Y2", type=box_argument,
                        help="with --png: the view, in micrometres (default: the cell, fitted)")
    parser.add_argument("--size", metavar="WxH", type=size_argument, default=(1200, 800),
                        help="with --png: the picture's size in pixels (default 1200x800)")
    parser.add_argument("--grid", action="store_true", help="with --png: draw the grid")
    parser.add_argument("--boxes", action="store_true", help="with --png: draw the cell and instance boxes")
    parser.add_argument("--no-texts", action="store_true", help="with --png: leave the layout's texts out")
    args = parser.parse_args(argv)
    try:
        if args.png is not None:
            picture(args.file, args.cell, args.png, args.box, args.size, args.grid, args.boxes, not args.no_texts,
                    args.layers)
        elif args.info and args.cell is not None:
            cell_info(args.file, args.cell)
        elif args.info:
            info(args.file)
        else:
            view(args.file, args.cell, args.layers)
    except Failure as failure:
        print(f"gds-view: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130  # the user asked for it: no traceback
    return 0


if __name__ == "__main__":
    sys.exit(main())
