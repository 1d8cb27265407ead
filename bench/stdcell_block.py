"""Writes a block of real standard cells placed as a placer leaves them: the
sky130_fd_sc_hd cells of a typical netlist mix, read from the corpus
lossless, placed left to right in rows of the library's 2.72 um height by
their boundary (prBoundary, 235/4) boxes, every other row mirrored about the
x axis so that rows share their power rails, and the rows stacked until the
block holds `--count` placements in a roughly square outline.

    PYTHONPATH=build/pypy .venv/pypy/bin/python bench/stdcell_block.py OUT.gds [--count 4000]
"""
import argparse
import os
import random

import _core

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CELLS = os.path.join(REPO, "..", "shared", "corpus", "sky130_fd_sc_hd", "cells")
ROW = 2720  # nm
# A netlist's mix: mostly simple gates and inverters, some flip-flops, fills and taps between them.
MIX = {"inv_1": 8, "inv_2": 4, "buf_1": 6, "buf_2": 3, "nand2_1": 8, "nor2_1": 6, "and2_1": 4, "or2_1": 3,
       "a21oi_1": 5, "o21ai_0": 5, "a22o_1": 2, "xor2_1": 2, "xnor2_1": 2, "mux2_1": 3, "dfxtp_1": 6,
       "dfrtp_1": 2, "clkbuf_1": 2, "fill_1": 4, "fill_2": 3, "decap_4": 3, "tapvpwrvgnd_1": 4}
BOUNDARY = _core.LayerId(235, 4)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=4000)
    args = ap.parse_args()
    library = _core.Library("stdcell_block")
    cells = {}  # name -> (cell id, x of the boundary's left edge, width)
    for short in MIX:
        name = f"sky130_fd_sc_hd__{short}"
        folder = short.rsplit("_", 1)[0]
        source, _ = _core.read_gds_file(os.path.join(CELLS, folder, name + ".gds"), lossless=True)
        cell = source.get_cell(source.get_id_by_name(name))
        # The boundary where the cell has one (the fills and taps have none): else its box.
        low, high = cell.bbox(source, BOUNDARY) or cell.bbox(source)
        cells[name] = (library.add_cell(cell), low.x, high.x - low.x)
    names = [f"sky130_fd_sc_hd__{short}" for short, n in MIX.items() for _ in range(n)]
    average = sum(cells[n][2] for n in names) / len(names)
    row_width = int((args.count * average * ROW) ** 0.5)
    rng = random.Random(1)
    top = _core.Cell("stdcell_block")
    placed, row = 0, 0
    while placed < args.count:
        x = 0
        mirrored = row % 2 == 1
        # A mirrored row keeps its cells' boundary between y and y + ROW: the placement sits on its top edge.
        y = (row + 1) * ROW if mirrored else row * ROW
        while x < row_width and placed < args.count:
            name = rng.choice(names)
            cell_id, left, width = cells[name]
            orientation = _core.Orientation.MX if mirrored else _core.Orientation.R0
            top.add_instance(_core.Instance(f"u{placed}", cell_id, x - left, y, orientation), library)
            x += width
            placed += 1
        row += 1
    library.add_cell(top)
    technology = _core.Technology()
    technology.dbu_uu = 1000
    _core.write_gds_file(_core.Design(technology, library), args.out)
    print(f"{args.out}: {placed} placements of {len(cells)} cells in {row} rows of {row_width / 1000:.0f} um")


if __name__ == "__main__":
    main()
