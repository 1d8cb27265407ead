"""Turns tab-separated rows "interpreter<TAB>case<TAB>value" into a table with
one column per interpreter. Lines starting with '#' are passed through."""
import sys

rows, columns, values = [], [], {}
for line in sys.stdin:
    line = line.rstrip("\n")
    if not line or line.startswith("#"):
        print(line)
        continue
    column, row, value = line.split("\t")
    if row not in rows:
        rows.append(row)
    if column not in columns:
        columns.append(column)
    values[row, column] = value

width = max(len(r) for r in rows) if rows else 10
cells = [max(10, len(c)) for c in columns]
print(f"{'':<{width}}  " + "  ".join(f"{c:>{w}}" for c, w in zip(columns, cells)))
for r in rows:
    print(f"{r:<{width}}  " + "  ".join(f"{values.get((r, c), '-'):>{w}}" for c, w in zip(columns, cells)))
