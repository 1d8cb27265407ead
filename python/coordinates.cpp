/*
 * Turns a flat run of integers from Python into vertices. load_flat_points empties the output,
 * refuses bytes and bytearray, sends an object with the buffer protocol to load_buffer and reads
 * anything else as a sequence of ints. Both routes refuse an odd count before they size the
 * output, and check the 32-bit range where values can be wider. A failure returns false with an
 * exception set and may leave the output partly filled, so the result has to be tested before the
 * points are used.
 */
#include "python/coordinates.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace py {
namespace {

bool fits(long long v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

[[gnu::cold]] bool raise_odd(Py_ssize_t n) {
    PyErr_Format(PyExc_ValueError, "coordinates come in x, y pairs, but %zd were given", n);
    return false;
}

// A buffer's items, when they are signed integers of 4 or 8 bytes in the
// machine's order: the format may name the order ('@', '=' or, on this
// little-endian machine, '<').
bool load_buffer(PyObject* o, std::vector<geo::Vertex>& out) {
    Py_buffer view;
    // Contiguity is what allows the plain copy and indexing below. Only the total length is used,
    // so a 3 by 2 integer array reads as three points.
    if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) return false;
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    const char* format = view.format != nullptr ? view.format : "B";
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    // The length is tested first because strchr also finds the terminating NUL, which would let an
    // empty format through.
    const bool integral = std::strlen(format) == 1 && std::strchr("ilq", *format) != nullptr;
    if (!integral || (view.itemsize != 4 && view.itemsize != 8)) {
        PyErr_Format(PyExc_TypeError, "a buffer of coordinates holds 32- or 64-bit signed integers, not items of format '%s'",
                     view.format != nullptr ? view.format : "B");
        return false;
    }
    // Counts single integers, not points: 24 bytes of 4-byte items give 6 values and 3 vertices.
    const Py_ssize_t n = view.len / view.itemsize;
    if (n % 2 != 0) return raise_odd(n);
    out.resize(static_cast<size_t>(n / 2));
    if (view.itemsize == 4) {
        std::memcpy(out.data(), view.buf, static_cast<size_t>(view.len));  // Vertex is two int32s
        return true;
    }
    const auto* v = static_cast<const int64_t*>(view.buf);
    for (Py_ssize_t i = 0; i < n; i += 2) {
        if (!fits(v[i]) || !fits(v[i + 1])) {
            raise_out_of_range();
            return false;
        }
        out[static_cast<size_t>(i / 2)] = {static_cast<int32_t>(v[i]), static_cast<int32_t>(v[i + 1])};
    }
    return true;
}

}  // namespace

bool load_flat_points(PyObject* o, std::vector<geo::Vertex>& out) {
    static_assert(sizeof(geo::Vertex) == 2 * sizeof(int32_t));
    out.clear();
    if (PyBytes_Check(o) || PyByteArray_Check(o)) {  // bytes are not coordinates, though they are ints
        PyErr_Format(PyExc_TypeError, "'%s' object holds bytes, not coordinates", Py_TYPE(o)->tp_name);
        return false;
    }
    if (PyObject_CheckBuffer(o)) return load_buffer(o, out);
    Ref seq = open_sequence(o, "int");
    if (!seq) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n % 2 != 0) return raise_odd(n);
    out.resize(static_cast<size_t>(n / 2));
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        long long v;
        if (!load_i64(items[i], v)) return false;
        if (!fits(v)) {
            raise_out_of_range();
            return false;
        }
        // Even positions are x and odd ones y: value 5 goes to the y of vertex 2.
        int32_t& to = i % 2 == 0 ? out[static_cast<size_t>(i / 2)].x : out[static_cast<size_t>(i / 2)].y;
        to = static_cast<int32_t>(v);
    }
    return true;
}

}  // namespace py
