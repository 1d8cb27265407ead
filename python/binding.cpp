/*
 * Does the non-template work behind the trampolines: matching arguments, converting values,
 * wording errors and building type objects. A call's arguments go by position and then by keyword
 * into an array of borrowed pointers, one slot per parameter and null where nothing was given;
 * once the required ones are known to be there, the trampoline converts them. Failures follow the
 * C API: an exception is set, and false, null or -1 goes back to the caller. Signatures, method
 * tables, kept texts and the type registry last as long as the process, because type objects and
 * trampolines hold plain pointers to them. A row's bind must run before its trampoline is called,
 * since the trampoline dereferences the signature unchecked.
 */
#include "python/binding.hpp"

#include <cstring>
#include <exception>

namespace py {
namespace {

// ---------------------------------------------------------------------------
// Messages. Every text the binding layer raises is formed here, in functions
// kept out of line so that the call path never formats anything.
// ---------------------------------------------------------------------------

[[gnu::cold]] [[gnu::noinline]] void raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
}

// Neither the receiver nor the class given to __new__ is counted: a method with two parameters
// called with three values reports "takes 2 positional arguments but 3 were given".
[[gnu::cold]] [[gnu::noinline]] void raise_too_many_positional(const Signature& sig, Py_ssize_t given) {
    raise_type_error(sig.full_name + " takes " + std::to_string(sig.positional) +
                     " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
                     " given");
}

[[gnu::cold]] [[gnu::noinline]] void raise_unexpected_keyword(const Signature& sig, PyObject* key) {
    const char* name = PyUnicode_AsUTF8(key);
    // A name with no UTF-8 form leaves its own encoding error pending, and that is what the caller
    // sees.
    if (name == nullptr) return;
    raise_type_error(sig.full_name + " got an unexpected keyword argument '" + name + "'");
}

[[gnu::cold]] [[gnu::noinline]] void raise_multiple_values(const Signature& sig, size_t index) {
    raise_type_error(sig.full_name + " got multiple values for argument '" + sig.names[index] + "'");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
[[gnu::cold]] [[gnu::noinline]] void raise_missing(const Signature& sig, PyObject* const* out) {
    // Pointers into sig.names suffice, as a signature does not change once it is made.
    std::vector<const std::string*> missing;
    for (size_t i = 0; i < sig.required; ++i)
        if (out[i] == nullptr) missing.push_back(&sig.names[i]);
    std::string list;
    // With three names the second gets "," and " ", the third "," and " and "; with two, only "
    // and " stands between them.
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i != 0) {
            if (missing.size() > 2) list += ',';
            list += i + 1 == missing.size() ? " and " : " ";
        }
        list += '\'' + *missing[i] + '\'';
    }
    raise_type_error(sig.full_name + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": " + list);
}

// ---------------------------------------------------------------------------
// Argument matching
// ---------------------------------------------------------------------------

Py_ssize_t find_parameter(const Signature& sig, PyObject* key) {
    // interned and names run in parallel, so an index found in one is valid in the other and in
    // the caller's output array.
    const size_t n = sig.interned.size();
    for (size_t i = 0; i < n; ++i)
        if (sig.interned[i] == key) return static_cast<Py_ssize_t>(i);
    // Keyword names built at run time (f(**{"x": 1})) need not be interned.
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) {
        // Not found is reported as -1 with nothing pending; raise_unexpected_keyword asks for the
        // text again and so brings the encoding error back.
        PyErr_Clear();
        return -1;
    }
    const std::string_view name(text, static_cast<size_t>(size));
    for (size_t i = 0; i < n; ++i)
        if (sig.names[i] == name) return static_cast<Py_ssize_t>(i);
    return -1;
}

bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
    const Py_ssize_t index = find_parameter(sig, key);
    if (index < 0) {
        raise_unexpected_keyword(sig, key);
        return false;
    }
    // The slots past the positional arguments were nulled beforehand, so a filled one means the
    // parameter already has a value: f(1, a=2) finds 1 in the slot of a.
    if (out[index] != nullptr) {
        raise_multiple_values(sig, static_cast<size_t>(index));
        return false;
    }
    out[index] = value;
    return true;
}

// Must run before any keyword is placed: the trampolines pass an uninitialised array, and this
// writes every slot of it.
bool place_positional(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject** out) {
    const size_t n = sig.names.size();
    // The limit is the positional count, not the number of names: read_gds_file(path, *,
    // arrays=False) has two names but takes one argument by position.
    if (static_cast<size_t>(nargs) > sig.positional) {
        raise_too_many_positional(sig, nargs);
        return false;
    }
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
    return true;
}

// Only the parameters without a default must be there; the others stay null.
bool check_complete(const Signature& sig, PyObject** out) {
    // Required parameters are the leading ones, so a prefix scan is enough. The first gap ends it,
    // and raise_missing then collects all the gaps for one message.
    for (size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) {
            raise_missing(sig, out);
            return false;
        }
    }
    // None passed where the default is None is the default.
    for (const size_t i : sig.none_defaults)
        if (out[i] == Py_None) out[i] = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// What the attribute guard needs to know of each class.
struct TypeInfo {
    // A plain pointer that holds no reference; the module's attribute keeps the type alive.
    PyTypeObject* type;
    // Points to the copy of the rows made in make_type, not to the caller's ClassSpec.
    const PropertyRow* properties;
    size_t property_count;
};

std::vector<TypeInfo>& registry() {
    static std::vector<TypeInfo> types;
    return types;
}

// Matches the exact type only, not its bases. The result points into the vector, so it must not be
// kept across the registration of another class.
const TypeInfo* find_type(PyTypeObject* type) {
    for (const TypeInfo& info : registry())
        if (info.type == type) return &info;
    return nullptr;
}

// Without a base-type flag CPython refuses subclasses by itself; PyPy does not,
// so class creation is stopped here, when the new class is initialised.
PyObject* refuse_subclass(PyObject* cls, PyObject*, PyObject*) {
    // Names the first registered class that the new one derives from; "object" remains only when
    // there is none.
    const char* base = "object";
    for (const TypeInfo& info : registry()) {
        if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), info.type)) {
            base = info.type->tp_name;
            break;
        }
    }
    PyErr_Format(PyExc_TypeError, "type '%s' is not an acceptable base type", base);
    return nullptr;
}

// Blocks calls from Python only: wrap allocates through PyType_GenericAlloc and never comes here,
// so C++ code can still create instances of such a class.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type->tp_name);
    return nullptr;
}

// Doc strings and method tables live as long as the types that point at them.
const char* keep(std::string text) {
    // A deque does not move its elements when it grows at the end. In a vector, short strings,
    // which store their characters inside the string object, would move and leave the returned
    // pointers dangling.
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// "add_shape($self, layer_id, shape)" gives "add_shape"; a text without a parenthesis comes back
// whole, because find then returns npos.
std::string_view callable_name(std::string_view text) { return text.substr(0, text.find('(')); }

// The "--" line is CPython's marker between a signature and the doc text proper; it is what makes
// __text_signature__ available to help() and inspect.
const char* doc_of(std::string_view text) { return keep(std::string(text) + "\n--\n\n"); }

PyMethodDef method_def(const MethodRow& row) {
    // The name needs a copy of its own: the view ends at the parenthesis, while the C API expects
    // a null-terminated string.
    return {keep(std::string(callable_name(row.text))), row.fn, row.flags, doc_of(row.text)};
}

}  // namespace

// ===========================================================================
// Signatures and parsing
// ===========================================================================

const Signature* Signature::make(std::string_view owner, std::string_view name, std::string_view text) {
    auto* sig = new Signature;  // one per row, alive for the process
    const std::string_view callable = name.empty() ? callable_name(text) : name;
    sig->full_name = owner.empty() ? std::string(callable) + "()"
                                   : std::string(owner) + "." + std::string(callable) + "()";
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    // The text must hold both parentheses. Splitting goes by plain commas, as in count_parameters,
    // so a default must not contain one: "a=(1, 2)" would count as two parameters.
    std::string_view params = text.substr(open + 1, close - open - 1);
    bool keyword_only = false;
    // For "(path, *, arrays=False)", path sets positional and required to 1, "*" turns
    // keyword_only on, and arrays becomes the second name while both counts stay at 1.
    while (!params.empty()) {
        const size_t comma = params.find(',');
        std::string_view param = params.substr(0, comma);
        while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
        const size_t equals = param.find('=');
        if (param == "*") {
            keyword_only = true;
        } else if (param != "$self") {
            sig->names.emplace_back(param.substr(0, equals));
            // The new reference is never released, so the pointer find_parameter compares with
            // stays valid.
            sig->interned.push_back(PyUnicode_InternFromString(sig->names.back().c_str()));
            if (!keyword_only) sig->positional = sig->names.size();
            // Sets the count to everything up to this parameter, so one without a default also
            // makes those before it required.
            if (equals == std::string_view::npos) sig->required = sig->names.size();
            else if (param.substr(equals + 1) == "None") sig->none_defaults.push_back(sig->names.size() - 1);
        }
        params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 1);
    }
    return sig;
}

namespace {

// Places the keywords in the dict's order, reporting the first that is
// unknown or repeats a positional argument.
bool place_keywords_in_order(const Signature& sig, PyObject* kwargs, PyObject** out) {
    // PyDict_Next needs a position starting at 0 and a dict that does not change during the walk;
    // the keys and values it gives are borrowed.
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(kwargs, &pos, &key, &value))
        if (!place_keyword(sig, key, value, out)) return false;
    return true;
}

// Looks each parameter up by name, which PyPy answers far faster than it
// walks a dict. Declines, leaving `out` as it was, when a keyword repeats a
// positional argument or matches no parameter, so that the ordered walk names
// the same culprit as it always has.
bool place_keywords_by_name(const Signature& sig, PyObject* kwargs, PyObject** out) {
    // False from this function means only that it declined, with no exception set; the caller then
    // runs the ordered walk, which decides whether there is an error.
    const Py_ssize_t given = PyDict_Size(kwargs);
    if (given == 0) return true;
    constexpr size_t most = 8;
    const size_t n = sig.names.size();
    // The results sit in a fixed array on the stack, so signatures with more than eight parameters
    // are left to the ordered walk.
    if (n > most) return false;
    PyObject* found[most];
    Py_ssize_t matched = 0;
    for (size_t i = 0; i < n; ++i) {
        // The variant that reports errors is used because a plain null could mean either an absent
        // key or a failed lookup.
        found[i] = PyDict_GetItemWithError(kwargs, sig.interned[i]);
        if (found[i] == nullptr) {
            if (PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            continue;
        }
        if (out[i] != nullptr) return false;
        ++matched;
    }
    // Dict keys are unique, so fewer matches than entries means an unknown keyword. For f(a=1,
    // z=2) with only a known, matched is 1 and given is 2, and the ordered walk goes on to name z.
    if (matched != given) return false;
    // Nothing is written before this point, which lets the ordered walk start from the positional
    // arguments alone after a refusal.
    for (size_t i = 0; i < n; ++i)
        if (found[i] != nullptr) out[i] = found[i];
    return true;
}

}  // namespace

bool parse_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // An empty tuple has no first item to take the address of, hence the null; place_positional
    // does not read args when nargs is 0.
    if (!place_positional(sig, nargs > 0 ? &PyTuple_GET_ITEM(args, 0) : nullptr, nargs, out)) return false;
    if (kwargs != nullptr && !place_keywords_by_name(sig, kwargs, out) && !place_keywords_in_order(sig, kwargs, out))
        return false;
    return check_complete(sig, out);
}

bool parse_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  PyObject** out) {
    if (!place_positional(sig, args, nargs, out)) return false;
    if (kwnames != nullptr) {
        // In the fast-call convention the keyword values follow the positional ones in args, and
        // kwnames holds only their names. For f(1, 2, c=3), nargs is 2 and the value of c is
        // args[2].
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i)
            if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out)) return false;
    }
    return check_complete(sig, out);
}

// The texts CPython's own tp_new wrapper gives for the same mistakes.
[[gnu::cold]] [[gnu::noinline]] void raise_wrong_new_class(const Signature& sig, PyTypeObject* type, PyObject* cls) {
    if (cls == nullptr) {
        raise_type_error(sig.full_name + ": not enough arguments");
    } else if (!PyType_Check(cls)) {
        raise_type_error(std::string(type->tp_name) + ".__new__(X): X is not a type object (" +
                         std::string(type_name(cls)) + ")");
    } else {
        // Any type other than the class itself ends here, as check_new_class compares for
        // identity.
        const std::string name = reinterpret_cast<PyTypeObject*>(cls)->tp_name;
        raise_type_error(std::string(type->tp_name) + ".__new__(" + name + "): " + name + " is not a subtype of " +
                         type->tp_name);
    }
}

[[gnu::cold]] void name_argument_error(const std::string& name) {
    // Turns "'int' object cannot be converted to 'str'" into "argument 'name': 'int' object cannot
    // be converted to 'str'". A subclass of TypeError matches too and comes out as a plain
    // TypeError.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    // Fetching clears the pending error and hands over three references, which the Refs below
    // release on every path.
    PyErr_Fetch(&type, &value, &traceback);
    // The value may not be an exception instance yet, and reading its text and its cause needs
    // one.
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
    Ref text = Ref::steal(PyObject_Str(v.get()));
    if (!text) return;
    Ref renamed = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name.c_str(), text.get()));
    if (!renamed) return;
    Ref error = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, renamed.get(), nullptr));
    if (!error) return;
    // PyException_GetCause returns a new reference and PyException_SetCause steals one, so the
    // cause moves across without any counting here.
    if (PyObject* cause = PyException_GetCause(v.get())) PyException_SetCause(error.get(), cause);
    PyErr_SetObject(PyExc_TypeError, error.get());
}

// ===========================================================================
// Errors
// ===========================================================================

PyObject* internal_error_type() {
    // Created on the first call and then reused. If creation fails the result is null, which the
    // callers answer with SystemError.
    static PyObject* type = PyErr_NewException("_core.InternalError", PyExc_BaseException, nullptr);
    return type;
}

PyObject* translate_current_exception() noexcept {
    try {
        // Rethrows to find the type, so this works only inside a catch block; without an exception
        // in flight the program would terminate. ErrorAlreadySet needs no action, as the Python
        // exception is already in place.
        throw;
    } catch (const Raise& r) {
        PyErr_SetString(r.type, r.message.c_str());
    } catch (const ErrorAlreadySet&) {
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before the
        // general one.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyObject* type = internal_error_type();
        PyErr_SetString(type ? type : PyExc_SystemError, (std::string("internal error: ") + e.what()).c_str());
    } catch (...) {
        PyObject* type = internal_error_type();
        PyErr_SetString(type ? type : PyExc_SystemError, "internal error");
    }
    return nullptr;
}

[[gnu::cold]] void raise_borrow_conflict(Access wanted) {
    // An exclusive borrow fails on either kind of existing borrow, a shared one only on an
    // exclusive borrow, so the wanted access alone selects the text.
    PyErr_SetString(PyExc_RuntimeError,
                    wanted == Access::Exclusive ? "Already borrowed" : "Already mutably borrowed");
}

// PyPy lets Python code allocate an instance without its constructor
// (object.__new__) and move an instance to another class (__class__): either
// way the instance holds no value of its class.
[[gnu::cold]] [[gnu::noinline]] void raise_not_initialized(const char* class_name) {
    PyErr_Format(PyExc_TypeError, "%s object is not initialized", class_name);
}

[[gnu::cold]] void raise_cannot_delete() { PyErr_SetString(PyExc_AttributeError, "can't delete attribute"); }

std::string_view type_name(PyObject* o) {
    // tp_name may carry a module path: "numpy.bool_" becomes "bool_". The view points into the
    // type's own name and is valid only as long as that is.
    std::string_view name = Py_TYPE(o)->tp_name;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

[[gnu::cold]] void raise_cannot_convert(PyObject* o, std::string_view target) {
    raise_type_error("'" + std::string(type_name(o)) + "' object cannot be converted to '" + std::string(target) +
                     "'");
}

// A str holding a lone surrogate has no UTF-8 form: reported as the other
// conversion failures are, so that the caller names the argument.
[[gnu::cold]] [[gnu::noinline]] void raise_not_utf8() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Ref reason = Ref::steal(value != nullptr ? PyObject_Str(value) : nullptr);
    const char* text = reason ? PyUnicode_AsUTF8(reason.get()) : nullptr;
    // text belongs to reason, not to the exception, so the three references can go before the
    // message is built.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
    raise_type_error("'str' object cannot be converted to UTF-8" + (text ? ": " + std::string(text) : std::string()));
}

[[gnu::cold]] void raise_out_of_range() {
    // This is not a TypeError, so name_argument_error lets it pass and the text does not name the
    // argument.
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
}

// ===========================================================================
// Conversions
// ===========================================================================

bool load_i64(PyObject* o, long long& out) {
    if (PyLong_Check(o)) {
        out = PyLong_AsLongLong(o);
    } else {
        // Accepts objects with __index__ and refuses floats with a TypeError rather than
        // truncating them. A bool is an int subclass and loads as 0 or 1 through the branch above.
        Ref index = Ref::steal(PyNumber_Index(o));
        if (!index) return false;
        out = PyLong_AsLongLong(index.get());
    }
    // -1 is both a valid value and the error mark, so only a pending exception tells them apart; a
    // number beyond 64 bits sets OverflowError.
    return !(out == -1 && PyErr_Occurred());
}

bool load_u64(PyObject* o, unsigned long long& out) {
    // PyLong_AsUnsignedLongLong takes only real ints, so other objects go through __index__ first.
    // Negative numbers fail in the conversion with OverflowError.
    Ref index = PyLong_Check(o) ? Ref::borrow(o) : Ref::steal(PyNumber_Index(o));
    if (!index) return false;
    out = PyLong_AsUnsignedLongLong(index.get());
    return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
}

bool load_bool(PyObject* o, bool& out) {
    // Only the two singletons count as bool; the ints 0 and 1 are refused further down.
    if (o == Py_True || o == Py_False) {
        out = o == Py_True;
        return true;
    }
    // NumPy's boolean scalar is not a bool subclass; it converts through its
    // own truth value. Matching on the type name keeps NumPy optional.
    const std::string_view name = Py_TYPE(o)->tp_name;
    if (name == "numpy.bool_" || name == "numpy.bool") {
        const int truth = PyObject_IsTrue(o);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    raise_cannot_convert(o, "bool");
    return false;
}

bool load_double(PyObject* o, double& out) {
    if (!PyFloat_Check(o) && !PyLong_Check(o)) {
        raise_cannot_convert(o, "float");
        return false;
    }
    // An int too large for a double sets OverflowError, which the check for -1.0 catches.
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

bool load_str(PyObject* o, std::string_view& out) {
    if (!PyUnicode_Check(o)) {
        raise_cannot_convert(o, "str");
        return false;
    }
    Py_ssize_t size = 0;
    // The UTF-8 form is cached inside the str object, so the view stays valid while that object
    // lives. The size is in bytes and lets the text contain null characters.
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (text == nullptr) {
        // Only the encoding failure is reworded; others, such as running out of memory, stay as
        // they are.
        if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) raise_not_utf8();
        return false;
    }
    out = {text, static_cast<size_t>(size)};
    return true;
}

Ref open_sequence(PyObject* o, std::string_view item_class) {
    // A str is itself a sequence, so it would pass the next check and fail later with a message
    // about its first character.
    if (PyUnicode_Check(o)) {
        raise_type_error("'str' object cannot be converted to a sequence of '" + std::string(item_class) + "'");
        return {};
    }
    // Generators and sets stop here: PySequence_Fast could read them, but they give no access by
    // index.
    if (!PySequence_Check(o)) {
        raise_cannot_convert(o, "Sequence");
        return {};
    }
    return Ref::steal(PySequence_Fast(o, "expected a sequence"));
}

PyObject* enum_compare(long long code, bool same_class, long long other_code, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    long long rhs = other_code;
    if (!same_class && !load_i64(other, rhs)) {
        // Only "not an integer of our range" means "not equal"; anything
        // else that converting raised (KeyboardInterrupt, say) goes on.
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
            return nullptr;
        PyErr_Clear();
        // When both sides decline, Python falls back to identity, so == with a string gives False
        // instead of raising.
        Py_RETURN_NOTIMPLEMENTED;
    }
    // One expression serves both operators: for codes 2 and 3 under !=, both comparisons are
    // false, so the result is True; under == they differ, giving False.
    return PyBool_FromLong((code == rhs) == (op == Py_EQ));
}

// ===========================================================================
// Registration
// ===========================================================================

// Instances have no attribute dict, and PyPy would otherwise still accept new
// attributes: only a property with a setter can be assigned.
int set_attribute(PyObject* self, PyObject* name, PyObject* value) {
    PyTypeObject* type = Py_TYPE(self);
    const char* attr = PyUnicode_AsUTF8(name);
    if (attr == nullptr) return -1;
    if (const TypeInfo* info = find_type(type)) {
        for (size_t i = 0; i < info->property_count; ++i) {
            const PropertyRow& p = info->properties[i];
            if (std::strcmp(p.name, attr) != 0) continue;
            // A null value means deletion; the setter itself refuses that.
            if (p.set != nullptr) return p.set(self, value, nullptr);
            PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%s' objects is not writable", attr,
                         type->tp_name);
            return -1;
        }
    }
    // Methods and other class attributes are reported as read-only, unknown names as missing.
    if (PyObject_HasAttr(reinterpret_cast<PyObject*>(type), name)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object attribute '%s' is read-only", type->tp_name, attr);
    } else {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", type->tp_name, attr);
    }
    return -1;
}

PyObject* iterate_self(PyObject* self) noexcept {
    Py_INCREF(self);
    return self;
}

PyTypeObject* make_type(const TypeLayout& layout, const ClassSpec& spec) {
    // The type stores a pointer to this table, so it is allocated for good and never resized after
    // data() is taken.
    auto* methods = new std::vector<PyMethodDef>;
    for (const MethodRow& row : spec.methods) {
        // Fills the static signature that the row's trampoline reads on each call.
        row.bind(layout.name);
        methods->push_back(method_def(row));
    }
#ifdef PYPY_VERSION
    // PyPy calls a `__new__` of the method table in place of tp_new, and
    // skips the tuples its tp_new wrapper would build. CPython calls tp_new
    // directly, which is already the short way there.
    if (spec.constructor)
        methods->push_back({"__new__", spec.constructor->vector_fn,
                            METH_FASTCALL | METH_KEYWORDS | METH_STATIC | METH_COEXIST, nullptr});
#endif
    methods->push_back({"__init_subclass__", as_cfunction(&refuse_subclass),
                        METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr});
    // The interpreter reads the table up to this null entry, so it must come last.
    methods->push_back({nullptr, nullptr, 0, nullptr});

    auto* getset = new std::vector<PyGetSetDef>;
    for (const PropertyRow& p : spec.properties)
        getset->push_back({p.name, p.get, p.set, "", nullptr});
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    std::vector<PyType_Slot> slots = {
        {Py_tp_dealloc, reinterpret_cast<void*>(layout.dealloc)},
        {Py_tp_methods, methods->data()},
        {Py_tp_getset, getset->data()},
        {Py_tp_setattro, reinterpret_cast<void*>(layout.setattro)},
    };
    if (spec.constructor) {
        spec.constructor->bind(layout.name);
        // Constructor text has no name of its own: "Vertex" and "(x, y)" join to "Vertex(x, y)",
        // followed by the marker and then the class's own doc.
        std::string doc = std::string(layout.name) + std::string(spec.constructor->text) + "\n--\n\n";
        if (spec.doc != nullptr) doc += spec.doc;
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor->fn)});
        slots.push_back({Py_tp_doc, const_cast<char*>(keep(std::move(doc)))});
    } else {
        // With the slot left unset the type would inherit object's, and calling the class would
        // give an instance holding no value.
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(&no_constructor)});
    }
    if (spec.enumeration) {
        slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.enumeration->repr)});
        slots.push_back({Py_nb_int, reinterpret_cast<void*>(spec.enumeration->to_int)});
        slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.enumeration->compare)});
    }
    if (spec.iteration) {
        slots.push_back({Py_tp_iter, reinterpret_cast<void*>(spec.iteration->iter)});
        slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(spec.iteration->next)});
    }
    slots.push_back({0, nullptr});

    // Created as "_core.<name>" so that the type knows its module without a
    // warning, then given the bare name that messages and reprs show.
    const char* qualified = keep(std::string("_core.") + layout.name);
    // PyType_FromSpec reads the slot list during the call, so that list may be local, unlike the
    // tables its entries point to.
    PyType_Spec type_spec = {qualified, static_cast<int>(layout.basic_size), 0, Py_TPFLAGS_DEFAULT, slots.data()};
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    if (type == nullptr) return nullptr;
    // The pointer is stored, not copied, so the name has to outlive the type.
    type->tp_name = layout.name;
    // Copied because the registry outlives the spec, which is a local variable in add_class.
    auto* properties = new std::vector<PropertyRow>(spec.properties);
    registry().push_back({type, properties->data(), properties->size()});
    return type;
}

bool add_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
    // Takes over the reference even on failure. A null value, from a wrap that failed, returns
    // false with that exception still pending.
    Ref owned = Ref::steal(value);
    if (!owned) return false;
    return PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, owned.get()) == 0;
}

bool add_to_module(PyObject* module, const char* name, PyObject* value, bool in_all) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    if (all == nullptr) {
        Ref created = Ref::steal(PyList_New(0));
        if (!created || PyDict_SetItemString(dict, "__all__", created.get()) != 0) return false;
        all = created.get();  // the module dict now holds it
    }
    Ref key = Ref::steal(PyUnicode_FromString(name));
    if (!key) return false;
    // The dict takes a reference of its own; the caller keeps the one it has.
    if (PyDict_SetItem(dict, key.get(), value) != 0) return false;
    return !in_all || name[0] == '_' || PyList_Append(all, key.get()) == 0;  // a private name is not published
}

bool add_function(PyObject* module, const MethodRow& row, bool in_all) {
    row.bind({});
    // The function object keeps the pointer to its definition, so this is allocated for the life
    // of the process.
    auto* def = new PyMethodDef(method_def(row));
    // Becomes the function's __module__.
    Ref name = Ref::steal(PyUnicode_FromString("_core"));
    if (!name) return false;
    Ref fn = Ref::steal(PyCFunction_NewEx(def, nullptr, name.get()));
    return fn && add_to_module(module, def->ml_name, fn.get(), in_all);
}

}  // namespace py
