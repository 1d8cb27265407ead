#pragma once
// Points handed over as one flat run of integers, x0, y0, x1, y1, ...: any
// object with the buffer protocol holding 32- or 64-bit signed integers
// (array('i'), array('q'), a NumPy integer array, a memoryview of one), or
// a list or tuple of ints. A script then makes no Python object per point,
// and crosses the interpreter's C API once per call rather than once per
// point (on PyPy each crossing is the cost that counts).

#include <vector>

#include "core/geo/vertex.hpp"
#include "python/binding.hpp"

namespace py {

struct FlatPoints {
    std::vector<geo::Vertex> points;
};

// Reads `o` into `out`. False with an exception set when `o` is neither a
// buffer of integers nor a sequence of ints (TypeError), when it holds an
// odd number of values (ValueError), or a value outside the 32-bit range
// (OverflowError).
bool load_flat_points(PyObject* o, std::vector<geo::Vertex>& out);

template <>
struct Arg<FlatPoints> {
    FlatPoints value;
    bool load(PyObject* o) { return load_flat_points(o, value.points); }
    FlatPoints get() { return std::move(value); }
};

}  // namespace py
