// The binding layer's guards, seen through an embedded CPython: failures
// inside a call, borrow conflicts, the internal-failure exception, and
// instances that hold no value of their class. Small probe classes built with
// the same rows as the module's own classes drive them.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/binding.hpp"

namespace {

// Counts the values alive, so a test sees which destructors ran.
struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    // Declaring the copy constructor suppresses the implicit move, so moving a Counted also lands
    // here. That keeps the count right, because the source of a move is still destroyed later.
    Counted(const Counted&) { ++alive; }
    // Assignment neither creates nor ends a value, so the count stays as it is.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};

struct Probe {
    int value = 0;
    Counted counted;
};

// Its layout differs from Probe's, so destroying one as if it were the other would run a string
// destructor on the wrong bytes; the class-change test relies on that contrast.
struct Other {
    std::string text;
    Counted counted;
};

}  // namespace

PY_CLASS_NAME(Probe, "Probe");
PY_CLASS_NAME(Other, "Other");

namespace {

Probe make_probe(int32_t value) { return {value}; }
int32_t read(const Probe& p) { return p.value; }
// Both parameters may refer to the same object, since shared borrows coexist; a later test calls
// p.sum(p).
int32_t sum(const Probe& p, const Probe& other) { return p.value + other.value; }
// This and total below take their probes by value and as list elements, so the tests also cover
// argument conversions other than a plain reference.
int32_t value_of(Probe p) { return p.value; }
int32_t total(std::vector<Probe> probes) {
    int32_t sum = 0;
    for (const Probe& p : probes) sum += p.value;
    return sum;
}
Other make_other(std::string text) { return {std::move(text), {}}; }
int32_t length(const Other& o) { return static_cast<int32_t>(o.text.size()); }
// The non-const reference makes the call ask for an exclusive borrow; functions taking const
// Probe& ask for a shared one.
void bump(Probe& p) { ++p.value; }
// Also takes a non-const reference, so throwing here shows whether an exclusive borrow is released
// during unwinding.
void fail_internally(Probe&) { throw std::logic_error("broken invariant"); }
void fail_with_os_error(const Probe&) { throw py::Raise{PyExc_OSError, "Failed to save GDS file: disk full"}; }
void run_out_of_memory(const Probe&) { throw std::bad_alloc(); }

PyObject* probe_module() {
    // Static because Python keeps a pointer to the definition for as long as the module lives.
    static PyModuleDef def = {PyModuleDef_HEAD_INIT, "probe", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* module = PyModule_Create(&def);
    const bool ok = py::add_class<Probe>(module, {
        .constructor = py::constructor<&make_probe, "(value)">(),
        .methods = {
            py::method<&bump, "bump($self)">(),
            py::method<&fail_internally, "fail_internally($self)">(),
            py::method<&fail_with_os_error, "fail_with_os_error($self)">(),
            py::method<&run_out_of_memory, "run_out_of_memory($self)">(),
            py::method<&sum, "sum($self, other)">(),
            py::static_method<&value_of, "value_of(probe)">(),
            py::static_method<&total, "total(probes)">(),
        },
        .properties = {py::property<&read>("value")},
    });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a pointer.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(py::add_class<Other>(module, {
        .constructor = py::constructor<&make_other, "(text)">(),
        .methods = {py::method<&length, "length($self)">()},
    }));
    return module;
}

class Binding : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The table of built-in modules must be extended before Py_Initialize; this is what lets
        // the scripts import probe.
        PyImport_AppendInittab("probe", &probe_module);
        Py_Initialize();
    }
    // Keeps an exception left pending by one test from leaking into the next.
    void TearDown() override { PyErr_Clear(); }

    // Runs `code` with `probe` imported; returns the exception's type name and
    // message, or "" when nothing was raised.
    static std::string run(const std::string& code) {
        const std::string script = "import probe\nresult = ''\ntry:\n" + indent(code) +
                                   "except BaseException as e:\n"
                                   "    result = type(e).__name__ + ': ' + str(e)\n";
        // Each run gets fresh globals, so names do not carry over between scripts. The probe
        // module is shared, which is why tests pass objects in as its attributes.
        py::Ref globals = py::Ref::steal(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        py::Ref out = py::Ref::steal(PyRun_String(script.c_str(), Py_file_input, globals.get(), globals.get()));
        // The script catches what the code raises, so this is reached when the script itself
        // cannot run, for instance on a syntax error.
        if (!out) {
            PyErr_Print();
            return "<script failed>";
        }
        // The pointer belongs to a string owned by globals; the returned std::string copies the
        // text before globals is released.
        return PyUnicode_AsUTF8(PyDict_GetItemString(globals.get(), "result"));
    }

    // Shifts every line into the try block: "a\nb" becomes "    a\n    b\n".
    static std::string indent(const std::string& code) {
        std::string out = "    ";
        for (char c : code) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
        return out + "\n";
    }
};

TEST_F(Binding, FailuresInsideACallBecomePythonExceptions) {
    EXPECT_EQ(run("probe.Probe(1).fail_with_os_error()"), "OSError: Failed to save GDS file: disk full");
    // bad_alloc arrives without a message, so nothing follows the colon and space.
    EXPECT_EQ(run("probe.Probe(1).run_out_of_memory()"), "MemoryError: ");
    EXPECT_EQ(run("probe.Probe(1).fail_internally()"), "InternalError: internal error: broken invariant");
}

TEST_F(Binding, InternalFailuresEscapeExceptClausesForException) {
    // The inner clause does not catch the exception, so it reaches the BaseException clause that
    // run adds. InternalError therefore is not a subclass of Exception.
    EXPECT_EQ(run("try:\n    probe.Probe(1).fail_internally()\nexcept Exception:\n    pass"),
              "InternalError: internal error: broken invariant");
    // Here the script catches the exception itself. The later bump needs an exclusive borrow, so
    // it succeeds only if the failed call gave its own back; the value then goes from 1 to 2.
    EXPECT_EQ(run("p = probe.Probe(1)\ntry:\n    p.fail_internally()\nexcept BaseException:\n    pass\n"
                  "assert p.value == 1, 'the object stays usable'\np.bump()\nassert p.value == 2"),
              "");
}

TEST_F(Binding, BorrowConflicts) {
    py::Ref probe_mod = py::Ref::steal(PyImport_ImportModule("probe"));
    ASSERT_TRUE(probe_mod);
    py::Ref cls = py::Ref::steal(PyObject_GetAttrString(probe_mod.get(), "Probe"));
    py::Ref obj = py::Ref::steal(PyObject_CallFunction(cls.get(), "i", 5));
    ASSERT_TRUE(obj);
    auto* object = py::as_object<Probe>(obj.get());

    // Fetching the error also clears it, so the next call starts with none pending. The three
    // fetched references are owned and handed to Refs at once.
    const auto message_of = [](PyObject* result) {
        EXPECT_EQ(result, nullptr);
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), b = py::Ref::steal(tb);
        if (!v || !PyErr_GivenExceptionMatches(t.get(), PyExc_RuntimeError)) return std::string("<not RuntimeError>");
        py::Ref text = py::Ref::steal(PyObject_Str(v.get()));
        return std::string(PyUnicode_AsUTF8(text.get()));
    };

    {
        // Holding a guard by hand stands in for a call still in progress on the object. The
        // message depends on what is asked for: a read that meets an exclusive borrow reports
        // "Already mutably borrowed", a bump that meets any borrow reports "Already borrowed".
        py::BorrowGuard exclusive;
        ASSERT_TRUE(exclusive.acquire(object->borrows, py::Access::Exclusive));
        EXPECT_EQ(message_of(PyObject_GetAttrString(obj.get(), "value")), "Already mutably borrowed");
        EXPECT_EQ(message_of(PyObject_CallMethod(obj.get(), "bump", nullptr)), "Already borrowed");
    }
    {
        py::BorrowGuard shared;
        ASSERT_TRUE(shared.acquire(object->borrows, py::Access::Shared));
        py::Ref value = py::Ref::steal(PyObject_GetAttrString(obj.get(), "value"));
        EXPECT_TRUE(value);  // shared borrows coexist
        EXPECT_EQ(message_of(PyObject_CallMethod(obj.get(), "bump", nullptr)), "Already borrowed");
    }
    // Every guard released its borrow: the object is free again.
    EXPECT_EQ(object->borrows, 0);
    py::Ref bumped = py::Ref::steal(PyObject_CallMethod(obj.get(), "bump", nullptr));
    EXPECT_TRUE(bumped);
    // The object started at 5 and only the last bump got through; the two refused ones changed
    // nothing.
    EXPECT_EQ(object->value.value, 6);
}

// PyPy's object.__new__ hands out zeroed memory of the class's size without
// running its constructor; tp_alloc does the same here.
TEST_F(Binding, InstancesWithoutAValueRefuseEveryUse) {
    py::Ref probe_mod = py::Ref::steal(PyImport_ImportModule("probe"));
    ASSERT_TRUE(probe_mod);
    auto* type = py::type_object<Probe>;
    // The counter is shared by all tests, so the check compares with this starting count and not
    // with zero.
    const int alive = Counted::alive;
    {
        py::Ref blank = py::Ref::steal(type->tp_alloc(type, 0));
        ASSERT_TRUE(blank);
        ASSERT_EQ(PyObject_SetAttrString(probe_mod.get(), "blank", blank.get()), 0);
        EXPECT_EQ(run("probe.blank.bump()"), "TypeError: Probe object is not initialized");
        EXPECT_EQ(run("probe.blank.value"), "TypeError: Probe object is not initialized");
        EXPECT_EQ(run("probe.blank.sum(probe.Probe(1))"), "TypeError: Probe object is not initialized");
        // A blank object passed as an argument is reported with the parameter's name, whereas a
        // blank receiver is reported without one.
        EXPECT_EQ(run("probe.Probe(1).sum(probe.blank)"), "TypeError: argument 'other': Probe object is not initialized");
        EXPECT_EQ(run("probe.Probe.value_of(probe.blank)"),
                  "TypeError: argument 'probe': Probe object is not initialized");
        EXPECT_EQ(run("probe.Probe.total([probe.Probe(1), probe.blank])"),
                  "TypeError: argument 'probes': Probe object is not initialized");
        // A counter-check with a real value: the same object may fill both places, and 2 + 2 gives
        // 4 each time.
        EXPECT_EQ(run("p = probe.Probe(2)\nassert p.sum(p) == 4 and probe.Probe.total([p, p]) == 4"), "");
        // The module's reference has to go first, so that the end of this scope drops the last one
        // and the deallocator runs before the count is compared.
        ASSERT_EQ(PyObject_DelAttrString(probe_mod.get(), "blank"), 0);
    }
    // The deallocator ran no destructor on memory that never held a value.
    EXPECT_EQ(Counted::alive, alive);
}

// PyPy lets Python code move an instance to another class whose layout it
// deems equal; here the type is swapped by hand, as CPython's __class__
// assignment would.
TEST_F(Binding, InstanceMovedToAnotherClassKeepsItsValue) {
    py::Ref probe_mod = py::Ref::steal(PyImport_ImportModule("probe"));
    ASSERT_TRUE(probe_mod);
    const int alive = Counted::alive;
    {
        // The temporary Probe is gone by the end of this statement, so just the wrapped value adds
        // to the count.
        py::Ref moved = py::Ref::steal(py::wrap(Probe{7, {}}));
        ASSERT_TRUE(moved);
        EXPECT_EQ(Counted::alive, alive + 1);
        auto* other = py::type_object<Other>;
        // An instance owns a reference to its heap type, so the swap takes one on the new type
        // and, once the type is set, gives up the one on the old.
        Py_INCREF(other);
        PyTypeObject* old = Py_TYPE(moved.get());
        Py_SET_TYPE(moved.get(), other);
        Py_DECREF(old);
        ASSERT_EQ(PyObject_SetAttrString(probe_mod.get(), "moved", moved.get()), 0);
        // As a receiver the object passes for an Other by type, yet it holds a Probe, so the call
        // is refused before length could read a string that is not there.
        EXPECT_EQ(run("probe.moved.length()"), "TypeError: Other object is not initialized");
        EXPECT_EQ(run("probe.Probe(1).sum(probe.moved)"),
                  "TypeError: argument 'other': 'Other' object cannot be converted to 'Probe'");
        ASSERT_EQ(PyObject_DelAttrString(probe_mod.get(), "moved"), 0);
    }
    // Other's deallocator destroyed the Probe the instance really held.
    EXPECT_EQ(Counted::alive, alive);
}

}  // namespace
