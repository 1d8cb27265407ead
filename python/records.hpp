#pragma once
// Conversions for what the layout keeps of GDSII files: text whose bytes
// need not be UTF-8, and property lists.

#include <string>
#include <vector>

#include "core/library/records.hpp"
#include "python/binding.hpp"

namespace py {

// Bytes shown to Python as str: valid UTF-8 as itself, any other byte as a
// lone surrogate (the "surrogateescape" handler, as file names are), so that
// every string a file holds comes back to it unchanged. A bytes object is
// taken too.
struct FileText {
    std::string bytes;
};

bool load_file_text(PyObject* o, std::string& out);
PyObject* file_text_to_py(const std::string& bytes);

template <>
struct Arg<FileText> {
    FileText value;
    bool load(PyObject* o) { return load_file_text(o, value.bytes); }
    FileText get() { return std::move(value); }
};

template <>
struct ToPy<FileText> {
    static PyObject* convert(const FileText& v) { return file_text_to_py(v.bytes); }
};

// Properties: a list of (attribute, value) pairs; taken from any iterable of
// such pairs or from a dict {attribute: value}. Attributes are 16-bit
// integers, values str (or bytes).
struct Properties {
    std::vector<db::Property> items;
};

bool load_properties(PyObject* o, std::vector<db::Property>& out);
PyObject* properties_to_py(const std::vector<db::Property>& items);

template <>
struct Arg<Properties> {
    Properties value;
    bool load(PyObject* o) { return load_properties(o, value.items); }
    Properties get() { return std::move(value); }
};

template <>
struct ToPy<Properties> {
    static PyObject* convert(const Properties& v) { return properties_to_py(v.items); }
};

}  // namespace py
