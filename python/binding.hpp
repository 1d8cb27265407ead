#pragma once
// The binding layer: a small, declarative bridge from C++ functions to the
// Python C API, portable between CPython and PyPy's emulated C API.
//
// A Python class is a table of rows (constructor, methods, properties), each
// naming a plain C++ function and a text signature such as
// "add_shape($self, layer_id, shape)". The signature is the doc string and the
// parameter list at once. One generic `noexcept` trampoline per row parses the
// arguments, converts each with the `Arg<T>` set below, takes the borrows,
// calls the function and converts its result with `to_py`. Every message text
// lives in binding.cpp, built in cold functions, so no class can drift.
//
// Index:
//   [SECTION] References and errors
//   [SECTION] Signatures and argument parsing
//   [SECTION] Wrapped objects and borrows
//   [SECTION] Conversions into C++ (Arg<T>)
//   [SECTION] Conversions out of C++ (to_py)
//   [SECTION] Trampolines
//   [SECTION] Rows: constructor, method, static method, property, function
//   [SECTION] Enumerations
//   [SECTION] Module and class registration

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace py {

// ===========================================================================
// [SECTION] References and errors
// ===========================================================================

// Owns one strong reference.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// Thrown by bound C++ code to raise a Python exception with a complete message
// (for example an OSError carrying a file error). Trampolines translate it;
// it never crosses the C API.
struct Raise {
    PyObject* type;
    std::string message;
};

// Thrown when a Python exception is already set and only needs to propagate.
struct ErrorAlreadySet {};

// The exception class for internal failures: derived from BaseException so
// that a broad `except Exception` does not swallow a broken invariant.
PyObject* internal_error_type();

// Translates the exception in flight (called from a catch block) into a Python
// exception; always returns null.
PyObject* translate_current_exception() noexcept;

// ===========================================================================
// [SECTION] Signatures and argument parsing
// ===========================================================================

// A string usable as a template argument, so that each row's signature is part
// of its trampoline's type.
template <size_t N>
struct Text {
    char chars[N];
    constexpr Text(const char (&s)[N]) { std::copy_n(s, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

// Counts the parameters of a signature such as "add_shape($self, a, b)",
// leaving out the receiver and the bare "*" that starts keyword-only ones;
// usable at compile time to size argument arrays.
constexpr size_t count_parameters(std::string_view sig) {
    const size_t open = sig.find('(');
    const size_t close = sig.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return 0;
    size_t n = 1;
    for (size_t i = open + 1; i < close; ++i) n += sig[i] == ',';
    if (sig.substr(open + 1, 5) == "$self") --n;
    for (size_t i = open + 1; i < close; ++i) n -= sig[i] == '*';
    return n;
}

// The runtime form of a signature: the callable's full name as messages show
// it ("Vertex.__new__()", "read_gds_file()") and its parameter names, interned
// once so that keyword matching compares pointers first.
//
// Parameters after a bare "*" are keyword-only and must have a default
// ("read_gds_file(path, *, arrays=False)"); the function receives such a
// parameter as a std::optional, empty when the caller left it out (or,
// where the default is None, passed None).
struct Signature {
    std::string full_name;
    std::vector<std::string> names;
    std::vector<PyObject*> interned;  // immortal: kept for the life of the process
    size_t positional = 0;            // parameters that may be passed by position: the first ones
    size_t required = 0;              // parameters that must be passed: the first ones
    // Parameters whose default is None: passing None leaves them out.
    std::vector<size_t> none_defaults;

    // `owner` is the class name, or empty for a module function; `name`
    // overrides the callable name found in `text` ("__new__" for constructors).
    static const Signature* make(std::string_view owner, std::string_view name, std::string_view text);
};

// Matches positional and keyword arguments to parameters. On success `out`
// holds one borrowed reference per parameter, in declaration order; on failure
// a TypeError with the exact message is set and false is returned.
bool parse_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);
bool parse_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  PyObject** out);

// Whether `cls`, the first argument of a __new__ called through the method
// table, is `type` itself (no class derives from a module class); false with
// a TypeError set otherwise, or when there is none.
void raise_wrong_new_class(const Signature& sig, PyTypeObject* type, PyObject* cls);
inline bool check_new_class(const Signature& sig, PyTypeObject* type, PyObject* cls) {
    if (cls == reinterpret_cast<PyObject*>(type)) [[likely]] return true;
    raise_wrong_new_class(sig, type, cls);
    return false;
}

// Replaces a pending TypeError by "argument '<name>': <message>", keeping its
// cause; other exceptions pass unchanged.
void name_argument_error(const std::string& name);

// ===========================================================================
// [SECTION] Wrapped objects and borrows
// ===========================================================================

// Classes known to the binding layer. Each C++ type wrapped by a Python class
// declares its Python name once with PY_CLASS_NAME.
template <class T>
struct ClassName;

#define PY_CLASS_NAME(CppType, PyName)                   \
    template <>                                          \
    struct py::ClassName<CppType> {                      \
        static constexpr const char* value = PyName;     \
    }

template <class T>
concept Bound = requires { ClassName<T>::value; };

// Set once, when the class is registered.
template <Bound T>
inline PyTypeObject* type_object = nullptr;

// What an instance records about the value it holds. Each class has one,
// and `wrap` stores its address once the value is constructed. Memory the
// interpreter allocated without our constructor (PyPy's object.__new__ zeroes
// it) holds none, and an instance whose __class__ PyPy let Python code reassign
// still names the class of the value it really holds.
struct ValueTag {
    void (*destroy)(PyObject* self) noexcept;  // runs the value's destructor
};

// The instance layout: the value's tag, its borrow count (0 free, > 0 shared
// borrows, -1 borrowed exclusively) and the value itself. The tag sits before
// the value, at the same offset for every class.
template <class T>
struct Object {
    PyObject_HEAD
    int32_t borrows;
    const ValueTag* tag;  // null until the value is constructed
    T value;
};

template <Bound T>
Object<T>* as_object(PyObject* o) {
    return reinterpret_cast<Object<T>*>(o);
}

template <Bound T>
inline constexpr ValueTag value_tag = {[](PyObject* self) noexcept { as_object<T>(self)->value.~T(); }};

template <Bound T>
bool is_instance(PyObject* o) {
    return Py_TYPE(o) == type_object<T>;
}

// True when `o` holds a constructed T, to be asked before any access to the
// value. The C-level type is compared first: PyPy keeps it when __class__ is
// reassigned, and an object made by another class may be too small to hold a
// tag at all. On CPython the type always matches where this is asked.
template <Bound T>
bool holds_value(PyObject* o) {
    return is_instance<T>(o) && as_object<T>(o)->tag == &value_tag<T>;
}

// "Cell object is not initialized", as a TypeError.
void raise_not_initialized(const char* class_name);

enum class Access { Shared, Exclusive };

void raise_borrow_conflict(Access wanted);

// Holds one borrow and releases it when it goes out of scope, so an early
// return can neither leak a borrow nor leave an object locked.
class BorrowGuard {
public:
    BorrowGuard() = default;
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
    ~BorrowGuard() { release(); }

    bool acquire(int32_t& count, Access access) {
        if (access == Access::Exclusive ? count != 0 : count < 0) {
            raise_borrow_conflict(access);
            return false;
        }
        count = access == Access::Exclusive ? -1 : count + 1;
        count_ = &count;
        return true;
    }

    void release() {
        if (count_ == nullptr) return;
        *count_ = *count_ < 0 ? 0 : *count_ - 1;
        count_ = nullptr;
    }

private:
    int32_t* count_ = nullptr;
};

// Borrows the receiver of a method or property of T; false with an exception
// set when it holds no T or the borrow conflicts.
template <Bound T>
bool borrow_self(BorrowGuard& guard, PyObject* self, Access access) {
    if (!holds_value<T>(self)) [[unlikely]] {
        raise_not_initialized(ClassName<T>::value);
        return false;
    }
    return guard.acquire(as_object<T>(self)->borrows, access);
}

// A new Python object of class T owning `value`; null with an exception set
// on allocation failure.
template <Bound T>
PyObject* wrap(T value) {
    PyObject* o = PyType_GenericAlloc(type_object<T>, 0);
    if (o == nullptr) return nullptr;
    auto* obj = as_object<T>(o);
    obj->borrows = 0;
    new (&obj->value) T(std::move(value));
    obj->tag = &value_tag<T>;
    return o;
}

// The short name of an object's type, as messages show it ("int", "tuple").
std::string_view type_name(PyObject* o);

// Cold message builders shared by the conversions.
void raise_cannot_convert(PyObject* o, std::string_view target);
void raise_out_of_range();

// The object behind an argument of class T (taken by value, by reference or
// as a sequence item); null with a TypeError set when `o` holds no T.
template <Bound T>
Object<T>* load_object(PyObject* o) {
    if (holds_value<T>(o)) [[likely]] return as_object<T>(o);
    if (is_instance<T>(o)) raise_not_initialized(ClassName<T>::value);
    else raise_cannot_convert(o, ClassName<T>::value);
    return nullptr;
}

// ===========================================================================
// [SECTION] Conversions into C++ (Arg<T>)
// ===========================================================================
// Arg<P> converts one argument for a parameter declared as P. `load` returns
// false with a Python exception set; `get` hands the value to the function.
// A module class taken by value is copied; one taken by const reference is
// borrowed (shared) for the duration of the call.

template <class P>
struct Arg;

bool load_i64(PyObject* o, long long& out);
bool load_u64(PyObject* o, unsigned long long& out);

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct Arg<I> {
    I value{};
    bool load(PyObject* o) {
        if constexpr (std::same_as<I, uint64_t>) {
            unsigned long long v;
            if (!load_u64(o, v)) return false;
            value = v;
        } else {
            static_assert(sizeof(I) <= 4, "narrower than 64 bits goes through int64");
            long long v;
            if (!load_i64(o, v)) return false;
            if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
                raise_out_of_range();
                return false;
            }
            value = static_cast<I>(v);
        }
        return true;
    }
    I get() const { return value; }
};

bool load_bool(PyObject* o, bool& out);
bool load_double(PyObject* o, double& out);

// A float, or an int converted to one.
template <>
struct Arg<double> {
    double value = 0;
    bool load(PyObject* o) { return load_double(o, value); }
    double get() const { return value; }
};

template <>
struct Arg<bool> {
    bool value = false;
    bool load(PyObject* o) { return load_bool(o, value); }
    bool get() const { return value; }
};

bool load_str(PyObject* o, std::string_view& out);

// The view points into the str object, which the caller's argument list keeps
// alive for the whole call.
template <>
struct Arg<std::string_view> {
    std::string_view value;
    bool load(PyObject* o) { return load_str(o, value); }
    std::string_view get() const { return value; }
};

// A parameter with a default: empty when the caller left it out. An
// argument that is passed is converted as a T (None is not taken for
// "left out").
template <class T>
struct Arg<std::optional<T>> {
    std::optional<Arg<T>> arg;
    bool load(PyObject* o) {
        if (o == nullptr) return true;
        return arg.emplace().load(o);
    }
    std::optional<T> get() {
        if (!arg) return std::nullopt;
        return arg->get();
    }
};

template <>
struct Arg<std::string> {
    std::string_view value;
    bool load(PyObject* o) { return load_str(o, value); }
    std::string get() const { return std::string(value); }
};

template <Bound T>
struct Arg<const T&> {
    Object<T>* obj = nullptr;
    BorrowGuard guard;
    bool load(PyObject* o) {
        obj = load_object<T>(o);
        return obj != nullptr && guard.acquire(obj->borrows, Access::Shared);
    }
    const T& get() const { return obj->value; }
};

template <Bound T>
struct Arg<T> {
    std::optional<T> value;
    bool load(PyObject* o) {
        Object<T>* obj = load_object<T>(o);
        BorrowGuard guard;
        if (obj == nullptr || !guard.acquire(obj->borrows, Access::Shared)) return false;
        value.emplace(obj->value);
        return true;
    }
    T get() { return std::move(*value); }
};

// Opens any sequence but str for item-wise reading: list and tuple directly,
// anything else through one pass of its iterator.
Ref open_sequence(PyObject* o, std::string_view item_class);

template <Bound T>
struct Arg<std::vector<T>> {
    std::vector<T> value;
    bool load(PyObject* o) {
        Ref seq = open_sequence(o, ClassName<T>::value);
        if (!seq) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        value.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Object<T>* item = load_object<T>(PySequence_Fast_GET_ITEM(seq.get(), i));
            BorrowGuard guard;
            if (item == nullptr || !guard.acquire(item->borrows, Access::Shared)) return false;
            value.push_back(item->value);
        }
        return true;
    }
    std::vector<T> get() { return std::move(value); }
};

// ===========================================================================
// [SECTION] Conversions out of C++ (to_py)
// ===========================================================================
// Returns a new reference, or null with an exception set.

template <class T>
struct ToPy;

template <class T>
PyObject* to_py(T&& v) {
    return ToPy<std::remove_cvref_t<T>>::convert(std::forward<T>(v));
}

template <>
struct ToPy<bool> {
    static PyObject* convert(bool v) { return PyBool_FromLong(v); }
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct ToPy<I> {
    static PyObject* convert(I v) {
        if constexpr (std::is_signed_v<I>) return PyLong_FromLongLong(v);
        else return PyLong_FromUnsignedLongLong(v);
    }
};

template <>
struct ToPy<double> {
    static PyObject* convert(double v) { return PyFloat_FromDouble(v); }
};

template <>
struct ToPy<std::string> {
    static PyObject* convert(const std::string& v) {
        return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
    }
};

template <Bound T>
struct ToPy<T> {
    static PyObject* convert(T v) { return wrap<T>(std::move(v)); }
};

template <class T>
struct ToPy<std::optional<T>> {
    static PyObject* convert(std::optional<T> v) {
        if (!v) Py_RETURN_NONE;
        return to_py(std::move(*v));
    }
};

template <class T>
struct ToPy<std::vector<T>> {
    static PyObject* convert(std::vector<T> v) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < v.size(); ++i) {
            PyObject* item = to_py(std::move(v[i]));
            if (item == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    }
};

template <class A, class B>
struct ToPy<std::pair<A, B>> {
    static PyObject* convert(std::pair<A, B> v) {
        Ref first = Ref::steal(to_py(std::move(v.first)));
        if (!first) return nullptr;
        Ref second = Ref::steal(to_py(std::move(v.second)));
        if (!second) return nullptr;
        return PyTuple_Pack(2, first.get(), second.get());
    }
};

template <class... T>
struct ToPy<std::tuple<T...>> {
    static PyObject* convert(std::tuple<T...> v) {
        Ref tuple = Ref::steal(PyTuple_New(sizeof...(T)));
        if (!tuple) return nullptr;
        bool ok = true;
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((ok = ok && [&] {
                  PyObject* item = to_py(std::move(std::get<I>(v)));
                  if (item == nullptr) return false;
                  PyTuple_SET_ITEM(tuple.get(), I, item);
                  return true;
              }()),
             ...);
        }(std::index_sequence_for<T...>{});
        return ok ? tuple.release() : nullptr;
    }
};

// ===========================================================================
// [SECTION] Trampolines
// ===========================================================================

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};

// The converted arguments of one call. `load` converts them in declaration
// order, and the first failure stops the call before anything has changed.
template <class... A>
struct ArgList {
    std::tuple<Arg<A>...> args;

    bool load(const Signature& sig, PyObject* const* argv) {
        return load(sig, argv, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    bool load(const Signature& sig, [[maybe_unused]] PyObject* const* argv, std::index_sequence<I...>) {
        return ([&] {
            if (std::get<I>(args).load(argv[I])) return true;
            name_argument_error(sig.names[I]);
            return false;
        }() && ...);
    }

    // Calls fn(head..., converted arguments...) and converts the result.
    template <class R, class Fn, class... Head>
    PyObject* call(Fn fn, Head&... head) {
        return std::apply(
            [&](auto&... a) -> PyObject* {
                if constexpr (std::is_void_v<R>) {
                    fn(head..., a.get()...);
                    Py_RETURN_NONE;
                } else {
                    return to_py(fn(head..., a.get()...));
                }
            },
            args);
    }
};

// The receiver type of a method `R f(Self&, ...)` or `R f(const Self&, ...)`.
// A non-const receiver is borrowed exclusively, a const one shared.
template <class F>
struct Receiver;
template <class R, class S, class... A>
struct Receiver<R (*)(S&, A...)> {
    using Self = std::remove_const_t<S>;
    static constexpr Access access = std::is_const_v<S> ? Access::Shared : Access::Exclusive;
    using Rest = R (*)(A...);
};

template <auto F, Text Sig>
struct Method {
    using Recv = Receiver<decltype(F)>;
    using Self = typename Recv::Self;
    static constexpr size_t N = count_parameters(Sig.view());
    static inline const Signature* sig = nullptr;

    template <class R, class S, class... A>
    static PyObject* invoke(R (*f)(S&, A...), PyObject* self, PyObject* const* argv) {
        static_assert(sizeof...(A) == N, "signature and function disagree on the parameter count");
        BorrowGuard guard;
        if (!borrow_self<Self>(guard, self, Recv::access)) return nullptr;
        ArgList<A...> list;
        if (!list.load(*sig, argv)) return nullptr;
        S& receiver = as_object<Self>(self)->value;
        return list.template call<R>(f, receiver);
    }

    static PyObject* call_noargs(PyObject* self, PyObject*) noexcept {
        try {
            return invoke(F, self, nullptr);
        } catch (...) {
            return translate_current_exception();
        }
    }

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        try {
            PyObject* argv[N > 0 ? N : 1];
            if (!parse_vector(*sig, args, nargs, kwnames, argv)) return nullptr;
            return invoke(F, self, argv);
        } catch (...) {
            return translate_current_exception();
        }
    }
};

// Constructors, static methods and module functions: no receiver.
template <auto F, Text Sig>
struct Free {
    static constexpr size_t N = count_parameters(Sig.view());
    static_assert(FnTraits<decltype(F)>::arity == N, "signature and function disagree on the parameter count");
    static inline const Signature* sig = nullptr;

    template <class R, class... A>
    static PyObject* invoke_fn(R (*f)(A...), PyObject* const* argv) {
        ArgList<A...> list;
        if (!list.load(*sig, argv)) return nullptr;
        return list.template call<R>(f);
    }
    static PyObject* invoke(PyObject* const* argv) { return invoke_fn(F, argv); }

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        try {
            PyObject* argv[N > 0 ? N : 1];
            if (!parse_vector(*sig, args, nargs, kwnames, argv)) return nullptr;
            return invoke(argv);
        } catch (...) {
            return translate_current_exception();
        }
    }

    static PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
        try {
            PyObject* argv[N > 0 ? N : 1];
            if (!parse_tuple_dict(*sig, args, kwargs, argv)) return nullptr;
            return invoke(argv);
        } catch (...) {
            return translate_current_exception();
        }
    }

    // The constructor as a static `__new__` in the method table, which PyPy
    // finds before its generic wrapper around tp_new (that one builds and
    // re-slices argument tuples). The class comes first among the arguments.
    static PyObject* construct_vector(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        try {
            using T = typename FnTraits<decltype(F)>::Result;
            if (!check_new_class(*sig, type_object<T>, nargs > 0 ? args[0] : nullptr)) return nullptr;
            PyObject* argv[N > 0 ? N : 1];
            if (!parse_vector(*sig, args + 1, nargs - 1, kwnames, argv)) return nullptr;
            return invoke(argv);
        } catch (...) {
            return translate_current_exception();
        }
    }
};

// ===========================================================================
// [SECTION] Rows: constructor, method, static method, property, function
// ===========================================================================

// Method tables hold every calling convention under one pointer type.
template <class F>
PyCFunction as_cfunction(F* fn) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// What a row contributes to a type or module. `bind` runs once at
// registration with the owning class name, and returns the parsed signature.
struct ConstructorRow {
    newfunc fn = nullptr;
    PyCFunction vector_fn = nullptr;  // the same as a fast-call `__new__` method
    std::string_view text;  // "(x, y)"
    const Signature* (*bind)(std::string_view owner) = nullptr;
};

struct MethodRow {
    std::string_view text;  // "add_shape($self, layer_id, shape)"
    PyCFunction fn;
    int flags;
    const Signature* (*bind)(std::string_view owner);
};

struct PropertyRow {
    const char* name;
    getter get;
    setter set;  // null for read-only properties
};

template <auto F, Text Sig>
ConstructorRow constructor() {
    return {&Free<F, Sig>::construct, as_cfunction(&Free<F, Sig>::construct_vector), Sig.view(),
            [](std::string_view owner) {
                return Free<F, Sig>::sig = Signature::make(owner, "__new__", Sig.view());
            }};
}

template <auto F, Text Sig>
MethodRow method() {
    using M = Method<F, Sig>;
    auto bind = [](std::string_view owner) { return M::sig = Signature::make(owner, {}, Sig.view()); };
    if constexpr (M::N == 0) return {Sig.view(), as_cfunction(&M::call_noargs), METH_NOARGS, bind};
    else return {Sig.view(), as_cfunction(&M::call), METH_FASTCALL | METH_KEYWORDS, bind};
}

template <auto F, Text Sig>
MethodRow static_method() {
    using M = Free<F, Sig>;
    return {Sig.view(), as_cfunction(&M::call), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
            [](std::string_view owner) { return M::sig = Signature::make(owner, {}, Sig.view()); }};
}

// Module functions are method rows without an owner.
template <auto F, Text Sig>
MethodRow function() {
    using M = Free<F, Sig>;
    return {Sig.view(), as_cfunction(&M::call), METH_FASTCALL | METH_KEYWORDS,
            [](std::string_view) { return M::sig = Signature::make({}, {}, Sig.view()); }};
}

void raise_cannot_delete();

// A read-only property from `R get(const Self&)`, or a read-write one with
// `void set(Self&, V)`. The setter converts the new value before it borrows
// the receiver, and reports a TypeError under the name `value`.
template <auto Get, auto Set = nullptr>
PropertyRow property(const char* name) {
    using Self = typename Receiver<decltype(Get)>::Self;
    getter get = [](PyObject* self, void*) noexcept -> PyObject* {
        try {
            BorrowGuard guard;
            if (!borrow_self<Self>(guard, self, Access::Shared)) return nullptr;
            return to_py(Get(as_object<Self>(self)->value));
        } catch (...) {
            return translate_current_exception();
        }
    };
    setter set = nullptr;
    if constexpr (Set != nullptr) {
        set = [](PyObject* self, PyObject* value, void*) noexcept -> int {
            try {
                if (value == nullptr) {
                    raise_cannot_delete();
                    return -1;
                }
                using V = std::tuple_element_t<1, typename FnTraits<decltype(Set)>::Args>;
                Arg<V> arg;
                if (!arg.load(value)) {
                    name_argument_error("value");
                    return -1;
                }
                // Converting the value may have run Python code, so the
                // receiver is checked only now.
                BorrowGuard guard;
                if (!borrow_self<Self>(guard, self, Access::Exclusive)) return -1;
                Set(as_object<Self>(self)->value, arg.get());
                return 0;
            } catch (...) {
                translate_current_exception();
                return -1;
            }
        };
    }
    return {name, get, set};
}

// ===========================================================================
// [SECTION] Enumerations
// ===========================================================================
// An enumeration class wraps a C++ value with a small integer code. Its
// members are made once, with the type, and stored as class attributes; int()
// gives the code, repr() "Class.Member", and == / != compare with members of
// the same class or anything that converts to a 64-bit integer.
//
// EnumTraits<T> gives `names` (indexed by code), `code(T)` and `from_code(i)`.
template <class T>
struct EnumTraits;

struct EnumSlots {
    reprfunc repr;
    unaryfunc to_int;
    richcmpfunc compare;
};

PyObject* enum_compare(long long code, bool same_class, long long other_code, PyObject* other, int op);

// Members are never borrowed exclusively (no method changes them), so the
// slots only check that an instance holds a member at all.
template <Bound T>
EnumSlots enum_slots() {
    using E = EnumTraits<T>;
    return {
        [](PyObject* self) noexcept -> PyObject* {
            if (!holds_value<T>(self)) [[unlikely]] {
                raise_not_initialized(ClassName<T>::value);
                return nullptr;
            }
            const auto code = E::code(as_object<T>(self)->value);
            return PyUnicode_FromFormat("%s.%s", ClassName<T>::value, E::names[code]);
        },
        [](PyObject* self) noexcept -> PyObject* {
            if (!holds_value<T>(self)) [[unlikely]] {
                raise_not_initialized(ClassName<T>::value);
                return nullptr;
            }
            return PyLong_FromLong(E::code(as_object<T>(self)->value));
        },
        [](PyObject* self, PyObject* other, int op) noexcept -> PyObject* {
            const bool same = is_instance<T>(other);
            if (!holds_value<T>(self) || (same && !holds_value<T>(other))) [[unlikely]] {
                raise_not_initialized(ClassName<T>::value);
                return nullptr;
            }
            return enum_compare(E::code(as_object<T>(self)->value), same,
                                same ? E::code(as_object<T>(other)->value) : 0, other, op);
        },
    };
}

// ===========================================================================
// [SECTION] Module and class registration
// ===========================================================================

// An iterator class: iter() gives the object itself, and next() calls
// `std::optional<R> next(Self&)` (the receiver borrowed exclusively), ending
// the iteration when it gives none.
struct IterSlots {
    getiterfunc iter;
    iternextfunc next;
};

PyObject* iterate_self(PyObject* self) noexcept;

template <auto Next>
IterSlots iterator() {
    using Self = typename Receiver<decltype(Next)>::Self;
    return {&iterate_self, [](PyObject* self) noexcept -> PyObject* {
                try {
                    BorrowGuard guard;
                    if (!borrow_self<Self>(guard, self, Access::Exclusive)) return nullptr;
                    auto item = Next(as_object<Self>(self)->value);
                    if (!item) return nullptr;  // no exception set: the end
                    return to_py(std::move(*item));
                } catch (...) {
                    return translate_current_exception();
                }
            }};
}

struct ClassSpec {
    const char* doc = nullptr;  // the class's own doc text, after its signature
    std::optional<ConstructorRow> constructor;
    std::vector<MethodRow> methods;
    std::vector<PropertyRow> properties;
    std::optional<EnumSlots> enumeration;
    std::optional<IterSlots> iteration;
    // Whether the class is listed in `__all__` (it is a module attribute
    // either way): classes beyond the module's published set are not.
    bool in_all = true;
};

// The part of a class that does not depend on its C++ type.
struct TypeLayout {
    const char* name;
    size_t basic_size;
    destructor dealloc;
    setattrofunc setattro;
};

// Assigns a property through its setter; anything else is refused, since
// instances have no attribute dict.
int set_attribute(PyObject* self, PyObject* name, PyObject* value);

// Builds a type object: not subclassable, no instance dict, no weak
// references, the bare class name as type name. Null with an exception set on
// failure.
PyTypeObject* make_type(const TypeLayout& layout, const ClassSpec& spec);

// Adds a class attribute holding a new instance (enumeration members).
bool add_class_attribute(PyTypeObject* type, const char* name, PyObject* value);

// Sets `value` as a module attribute and appends its name to `__all__`.
bool add_to_module(PyObject* module, const char* name, PyObject* value, bool in_all = true);

// `in_all` false: a module attribute beyond the published `__all__`.
bool add_function(PyObject* module, const MethodRow& row, bool in_all = true);

// Any argument, borrowed for the call, unconverted.
struct AnyObject {
    PyObject* object = nullptr;
};

template <>
struct Arg<AnyObject> {
    PyObject* value = nullptr;
    bool load(PyObject* o) {
        value = o;
        return true;
    }
    AnyObject get() const { return {value}; }
};

// Every class copies as its value does, the same on both interpreters:
// copy.copy and copy.deepcopy give an independent copy (the values own
// their contents, so the two are the same), and pickling is refused, with
// CPython's own message, for there is no constructor call that remakes
// every value.
template <Bound T>
T copy_value(const T& v) {
    return v;
}
template <Bound T>
T deep_copy_value(const T& v, AnyObject) {
    return v;
}
template <Bound T>
void refuse_pickling(const T&, AnyObject) {
    throw Raise{PyExc_TypeError, std::string("cannot pickle '") + ClassName<T>::value + "' object"};
}

template <Bound T>
bool add_class(PyObject* module, const ClassSpec& spec_given) {
    ClassSpec spec = spec_given;
    if constexpr (std::is_copy_constructible_v<T>) {
        spec.methods.push_back(method<&copy_value<T>, "__copy__($self)">());
        spec.methods.push_back(method<&deep_copy_value<T>, "__deepcopy__($self, memo)">());
    }
    spec.methods.push_back(method<&refuse_pickling<T>, "__reduce_ex__($self, protocol)">());
    const TypeLayout layout{
        ClassName<T>::value,
        sizeof(Object<T>),
        [](PyObject* self) noexcept {
            // The value is destroyed through the tag the instance holds: none
            // if it was never constructed.
            if (const ValueTag* tag = as_object<T>(self)->tag) tag->destroy(self);
            PyTypeObject* type = Py_TYPE(self);
            type->tp_free(self);
            Py_DECREF(type);
        },
        // One per class: PyPy calls the slot of the class the instance claims
        // to Python code, which its C-level type need not be.
        [](PyObject* self, PyObject* name, PyObject* value) noexcept -> int {
            if (!holds_value<T>(self)) [[unlikely]] {
                raise_not_initialized(ClassName<T>::value);
                return -1;
            }
            return set_attribute(self, name, value);
        },
    };
    PyTypeObject* type = make_type(layout, spec);
    if (type == nullptr) return false;
    type_object<T> = type;  // the module's attribute keeps it alive as well
    if constexpr (requires { EnumTraits<T>::names; }) {
        for (size_t code = 0; code < std::size(EnumTraits<T>::names); ++code) {
            if (!add_class_attribute(type, EnumTraits<T>::names[code], wrap<T>(EnumTraits<T>::from_code(code))))
                return false;
        }
    }
    return add_to_module(module, ClassName<T>::value, reinterpret_cast<PyObject*>(type), spec.in_all);
}

}  // namespace py
