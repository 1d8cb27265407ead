/*
 * Moves file text and property lists between Python objects and C++, in both directions. Property
 * values pass through the same two text functions as plain text, so they follow the same byte
 * rules. The loaders return false and the converters null when something fails, with the Python
 * exception left set for the caller. A property list that fails midway leaves the pairs already
 * loaded in the output, so the output counts only after true.
 */
#include "python/records.hpp"

#include <limits>

namespace py {

bool load_file_text(PyObject* o, std::string& out) {
    if (PyBytes_Check(o)) {
        out.assign(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
        return true;
    }
    if (!PyUnicode_Check(o)) {
        raise_cannot_convert(o, "str");
        return false;
    }
    // Surrogates U+DC80 to U+DCFF turn back into the bytes 0x80 to 0xFF; any other lone surrogate
    // cannot be encoded and fails here.
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape"));
    if (!bytes) return false;
    out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

PyObject* file_text_to_py(const std::string& bytes) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
}

namespace {

// Appends only once both halves have converted, so a refused pair adds nothing. The attribute is
// read as 64 bits and checked before the cast: 40000 is refused, where the cast alone would give
// -25536.
bool load_property(PyObject* attribute, PyObject* value, std::vector<db::Property>& out) {
    long long a;
    if (!load_i64(attribute, a)) return false;
    if (a < std::numeric_limits<int16_t>::min() || a > std::numeric_limits<int16_t>::max()) {
        raise_out_of_range();
        return false;
    }
    db::Property p{static_cast<int16_t>(a), {}};
    if (!load_file_text(value, p.value)) return false;
    out.push_back(std::move(p));
    return true;
}

}  // namespace

// Replaces what `out` held; None means no properties. A sequence may repeat an attribute, and each
// pair is kept in its order.
bool load_properties(PyObject* o, std::vector<db::Property>& out) {
    out.clear();
    if (o == Py_None) return true;
    if (PyDict_Check(o)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(o, &pos, &key, &value))
            if (!load_property(key, value, out)) return false;
        return true;
    }
    // A list or tuple is used as it is; another iterable is first gathered into a list, so a
    // generator is used up even when one of its pairs is then refused.
    Ref items = Ref::steal(PySequence_Fast(o, "properties must be a dict or a sequence of (attribute, value) pairs"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_TypeError, "each property must be an (attribute, value) pair");
            return false;
        }
        if (!load_property(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), out)) return false;
    }
    return true;
}

PyObject* properties_to_py(const std::vector<db::Property>& items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        Ref attribute = Ref::steal(PyLong_FromLong(items[i].attribute));
        Ref value = Ref::steal(file_text_to_py(items[i].value));
        if (!attribute || !value) return nullptr;
        PyObject* pair = PyTuple_Pack(2, attribute.get(), value.get());
        if (pair == nullptr) return nullptr;
        // The list takes over the reference to `pair`, so it must not be released here. The tuple
        // holds its own references to the two halves.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

}  // namespace py
