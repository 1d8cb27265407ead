/* The floor of a call into a C extension: the least any binding can do for
 * the operations bench/boundary_calls.py times, written directly against the
 * C API with the cheapest forms each interpreter offers. Built for every
 * interpreter the module is built for, into build/<implementation>/.
 *
 *   Vertex(x, y) / Vertex(x=, y=), vertex.x   two int fields, read-only
 *   LayerId(id), Shape.rectangle(p1, p2)       small immutable values
 *   Cell(name).add_shape(layer_id, shape)      appends to a growing array
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <stdlib.h>
#include <string.h>

typedef struct {
    PyObject_HEAD
    int x, y;
} Vertex;

typedef struct {
    PyObject_HEAD
    int id;
} LayerId;

typedef struct {
    PyObject_HEAD
    int x0, y0, x1, y1;
} Shape;

/* A layer id and two corners copied out as plain ints, with no object header. An array of these
   holds no Python references, so growing or freeing it needs no reference counting. */
typedef struct {
    int layer, x0, y0, x1, y1;
} StoredShape;

/* Owns the `shapes` block, which comes from the C heap rather than Python's object allocator.
   `size` entries are filled out of `capacity` allocated, and `shapes` stays NULL while `capacity`
   is 0. */
typedef struct {
    PyObject_HEAD
    StoredShape* shapes;
    Py_ssize_t size, capacity;
} Cell;

/* Filled in once by PyInit__floor. The functions below compare against these pointers to check
   exact types before casting, so they must be set before a call arrives. */
static PyTypeObject* vertex_type;
static PyTypeObject* layer_id_type;
static PyTypeObject* shape_type;
static PyTypeObject* cell_type;
static PyObject* name_x;
static PyObject* name_y;

/* Returns 1 and fills `out`, or returns 0 with a Python exception set and `out` untouched. */
static int load_int(PyObject* o, int* out) {
    long v = PyLong_AsLong(o);
    /* -1 is also a valid value, so only a pending exception tells a failed conversion from a real
       -1. */
    if (v == -1 && PyErr_Occurred()) return 0;
    /* Where long has 64 bits, 2147483648 converts without error and is stopped here, before the
       cast to int could change it. Where long has 32 bits, PyLong_AsLong has already raised the
       overflow. */
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range");
        return 0;
    }
    *out = (int)v;
    return 1;
}

/* Converts both arguments before allocating, so a bad value leaves no half-built object to
   release. The arguments are borrowed, and only their int values are kept. */
static PyObject* new_vertex(PyTypeObject* type, PyObject* x, PyObject* y) {
    int xv, yv;
    if (!load_int(x, &xv) || !load_int(y, &yv)) return NULL;
    Vertex* v = PyObject_New(Vertex, type);
    if (v == NULL) return NULL;
    v->x = xv;
    v->y = yv;
    return (PyObject*)v;
}

/* Gathers positional and keyword arguments into two slots, holding borrowed references. For
   Vertex(1, y=2) the tuple fills slot 0, the dict fills slot 1, and `used` is 1, equal to the
   dict's size. */
static PyObject* vertex_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* xy[2] = {NULL, NULL};
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    /* Must come before the copy, since `xy` has room for two entries only. */
    if (n > 2) goto bad;
    for (Py_ssize_t i = 0; i < n; ++i) xy[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != NULL) {
        Py_ssize_t used = 0;
        PyObject* v;
        if ((v = PyDict_GetItem(kwargs, name_x)) != NULL) {
            /* The slot is already taken by a positional argument, as in Vertex(1, x=2). */
            if (xy[0] != NULL) goto bad;
            xy[0] = v;
            ++used;
        }
        if ((v = PyDict_GetItem(kwargs, name_y)) != NULL) {
            if (xy[1] != NULL) goto bad;
            xy[1] = v;
            ++used;
        }
        /* Finds unknown keywords without walking the dict: Vertex(1, 2, z=3) leaves `used` at 0
           while the dict holds 1 entry. */
        if (used != PyDict_Size(kwargs)) goto bad;
    }
    if (xy[0] == NULL || xy[1] == NULL) goto bad;
    return new_vertex(type, xy[0], xy[1]);
bad:
    PyErr_SetString(PyExc_TypeError, "Vertex(x, y)");
    return NULL;
}

#ifdef PYPY_VERSION
/* 0 for "x", 1 for "y", -1 for anything else: PyPy's keyword names are not
 * the objects interned here, so they are compared by their text. */
static int keyword_slot(PyObject* k) {
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(k, &size);
    if (text == NULL) {
        /* The caller raises its own TypeError for -1, so the conversion error must not stay
           pending. */
        PyErr_Clear();
        return -1;
    }
    if (size != 1) return -1;
    return text[0] == 'x' ? 0 : text[0] == 'y' ? 1 : -1;
}

/* PyPy looks up a __new__ in the method table before it falls back to the
 * generic wrapper around tp_new; args[0] is the class. */
static PyObject* vertex_new_fast(PyObject* unused, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)unused;
    PyObject* xy[2] = {NULL, NULL};
    /* `nargs` counts the class as well, so 3 means both coordinates were positional. The upper
       limit keeps the next loop inside `xy`. */
    if (nargs < 1 || args[0] != (PyObject*)vertex_type || nargs > 3) goto bad;
    for (Py_ssize_t i = 1; i < nargs; ++i) xy[i - 1] = args[i];
    if (kwnames != NULL) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            PyObject* k = PyTuple_GET_ITEM(kwnames, i);
            /* Identity is tried first because it is cheapest; the text comparison runs only when
               both pointers differ. */
            int slot = k == name_x ? 0 : k == name_y ? 1 : keyword_slot(k);
            if (slot < 0 || xy[slot] != NULL) goto bad;
            /* Keyword values follow the positional ones in the same array. For Vertex(1, y=2)
               `args` is class, 1, 2 with `nargs` 2, so keyword 0 is read from args[2]. */
            xy[slot] = args[nargs + i];
        }
    }
    if (xy[0] == NULL || xy[1] == NULL) goto bad;
    return new_vertex(vertex_type, xy[0], xy[1]);
bad:
    PyErr_SetString(PyExc_TypeError, "Vertex(x, y)");
    return NULL;
}
#endif

/* METH_COEXIST lets the `__new__` entry stand although tp_new already supplies that name.
   METH_STATIC means no class is bound, which is why the function reads it from args[0]. */
static PyMethodDef vertex_methods[] = {
#ifdef PYPY_VERSION
    {"__new__", (PyCFunction)(void (*)(void))vertex_new_fast, METH_FASTCALL | METH_KEYWORDS | METH_STATIC | METH_COEXIST, NULL},
#endif
    {NULL, NULL, 0, NULL},
};

static PyMemberDef vertex_members[] = {
    {"x", T_INT, offsetof(Vertex, x), READONLY, NULL},
    {"y", T_INT, offsetof(Vertex, y), READONLY, NULL},
    {NULL, 0, 0, 0, NULL},
};

/* The same field through a getter function, for comparison with the member. */
static PyObject* vertex_get_x(PyObject* self, void* unused) {
    (void)unused;
    return PyLong_FromLong(((Vertex*)self)->x);
}

static PyGetSetDef vertex_getset[] = {
    {"x_getter", vertex_get_x, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyObject* layer_id_new_from(PyTypeObject* type, PyObject* arg) {
    int id;
    if (!load_int(arg, &id)) return NULL;
    LayerId* l = PyObject_New(LayerId, type);
    if (l == NULL) return NULL;
    l->id = id;
    return (PyObject*)l;
}

static PyObject* layer_id_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 1 || (kwargs != NULL && PyDict_Size(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "LayerId(id)");
        return NULL;
    }
    return layer_id_new_from(type, PyTuple_GET_ITEM(args, 0));
}

#ifdef PYPY_VERSION
static PyObject* layer_id_new_fast(PyObject* unused, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)unused;
    /* Two positional arguments here are the class and the id. */
    if (nargs != 2 || args[0] != (PyObject*)layer_id_type || (kwnames != NULL && PyTuple_GET_SIZE(kwnames) != 0)) {
        PyErr_SetString(PyExc_TypeError, "LayerId(id)");
        return NULL;
    }
    return layer_id_new_from(layer_id_type, args[1]);
}
#endif

static PyMethodDef layer_id_methods[] = {
#ifdef PYPY_VERSION
    {"__new__", (PyCFunction)(void (*)(void))layer_id_new_fast, METH_FASTCALL | METH_KEYWORDS | METH_STATIC | METH_COEXIST, NULL},
#endif
    {NULL, NULL, 0, NULL},
};

static PyMemberDef layer_id_members[] = {
    {"id", T_INT, offsetof(LayerId, id), READONLY, NULL},
    {NULL, 0, 0, 0, NULL},
};

/* Copies the coordinates, so the Shape keeps no reference to either Vertex. The corners are stored
   in the order given, without sorting them into minimum and maximum. */
static PyObject* shape_rectangle(PyObject* unused, PyObject* const* args, Py_ssize_t nargs) {
    (void)unused;
    if (nargs != 2 || Py_TYPE(args[0]) != vertex_type || Py_TYPE(args[1]) != vertex_type) {
        PyErr_SetString(PyExc_TypeError, "rectangle(p1, p2)");
        return NULL;
    }
    Shape* s = PyObject_New(Shape, shape_type);
    if (s == NULL) return NULL;
    s->x0 = ((Vertex*)args[0])->x;
    s->y0 = ((Vertex*)args[0])->y;
    s->x1 = ((Vertex*)args[1])->x;
    s->y1 = ((Vertex*)args[1])->y;
    return (PyObject*)s;
}

static PyMethodDef shape_methods[] = {
    {"rectangle", (PyCFunction)(void (*)(void))shape_rectangle, METH_FASTCALL | METH_STATIC, NULL},
    {NULL, NULL, 0, NULL},
};

/* Accepts and ignores whatever arguments it is given, so the name in Cell(name) is not stored. */
static PyObject* cell_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)args;
    (void)kwargs;
    Cell* c = PyObject_New(Cell, type);
    if (c == NULL) return NULL;
    /* PyObject_New leaves these fields uninitialised. NULL lets the first realloc act as malloc,
       and lets cell_dealloc free a cell that never received a shape. */
    c->shapes = NULL;
    c->size = c->capacity = 0;
    return (PyObject*)c;
}

static void cell_dealloc(PyObject* self) {
    free(((Cell*)self)->shapes);
    /* Read the type before the object's memory goes. An instance of a heap type holds a reference
       to its type, which is released last. */
    PyTypeObject* type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);
}

static PyObject* cell_add_shape(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || Py_TYPE(args[0]) != layer_id_type || Py_TYPE(args[1]) != shape_type) {
        PyErr_SetString(PyExc_TypeError, "add_shape(layer_id, shape)");
        return NULL;
    }
    Cell* c = (Cell*)self;
    if (c->size == c->capacity) {
        /* Capacity runs 16, 32, 64 and so on, so the 17th shape triggers the second allocation and
           the copying cost per append stays constant on average. */
        Py_ssize_t capacity = c->capacity ? 2 * c->capacity : 16;
        /* The result goes to a separate pointer because a failed realloc leaves the old block
           valid; the cell then keeps its shapes and its capacity. */
        StoredShape* grown = realloc(c->shapes, (size_t)capacity * sizeof(StoredShape));
        if (grown == NULL) return PyErr_NoMemory();
        c->shapes = grown;
        c->capacity = capacity;
    }
    const Shape* s = (const Shape*)args[1];
    StoredShape stored = {((LayerId*)args[0])->id, s->x0, s->y0, s->x1, s->y1};
    c->shapes[c->size++] = stored;
    Py_RETURN_NONE;
}

static PyMethodDef cell_methods[] = {
    {"add_shape", (PyCFunction)(void (*)(void))cell_add_shape, METH_FASTCALL, NULL},
    {NULL, NULL, 0, NULL},
};

/* For the types whose instances own nothing beyond their own memory. */
static void plain_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);
}

/* Returns a new reference, or NULL with an exception set. The slot arrays may be locals of the
   caller, but the method and getter tables they point to must be static, because the type's
   descriptors keep pointers into them. */
static PyTypeObject* make(const char* name, int size, PyType_Slot* slots) {
    PyType_Spec spec = {name, size, 0, Py_TPFLAGS_DEFAULT, slots};
    return (PyTypeObject*)PyType_FromSpec(&spec);
}

/* A type that make() could not create is noticed here, through NULL. PyModule_AddObject takes over
   one reference on success, so the extra one keeps the global pointer valid even if the module
   drops its attribute. */
static int add(PyObject* module, const char* name, PyTypeObject* type) {
    if (type == NULL) return -1;
    Py_INCREF(type);
    return PyModule_AddObject(module, name, (PyObject*)type);
}

/* The size of -1 declares that the module keeps its state in C globals, here the type pointers and
   the interned names. */
static struct PyModuleDef floor_module = {PyModuleDef_HEAD_INIT, "_floor", NULL, -1, NULL, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__floor(void) {
    name_x = PyUnicode_InternFromString("x");
    name_y = PyUnicode_InternFromString("y");
    PyType_Slot vertex_slots[] = {
        {Py_tp_new, vertex_tp_new}, {Py_tp_dealloc, plain_dealloc}, {Py_tp_methods, vertex_methods},
        {Py_tp_members, vertex_members}, {Py_tp_getset, vertex_getset}, {0, NULL},
    };
    PyType_Slot layer_id_slots[] = {
        {Py_tp_new, layer_id_tp_new}, {Py_tp_dealloc, plain_dealloc}, {Py_tp_methods, layer_id_methods},
        {Py_tp_members, layer_id_members}, {0, NULL},
    };
    PyType_Slot shape_slots[] = {{Py_tp_dealloc, plain_dealloc}, {Py_tp_methods, shape_methods}, {0, NULL}};
    PyType_Slot cell_slots[] = {
        {Py_tp_new, cell_tp_new}, {Py_tp_dealloc, cell_dealloc}, {Py_tp_methods, cell_methods}, {0, NULL},
    };
    vertex_type = make("_floor.Vertex", sizeof(Vertex), vertex_slots);
    layer_id_type = make("_floor.LayerId", sizeof(LayerId), layer_id_slots);
    shape_type = make("_floor.Shape", sizeof(Shape), shape_slots);
    cell_type = make("_floor.Cell", sizeof(Cell), cell_slots);
    PyObject* module = PyModule_Create(&floor_module);
    if (module == NULL) return NULL;
    if (add(module, "Vertex", vertex_type) < 0 || add(module, "LayerId", layer_id_type) < 0 ||
        add(module, "Shape", shape_type) < 0 || add(module, "Cell", cell_type) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
