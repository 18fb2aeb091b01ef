// param.cpp: ParamClass, the parameter proxy behind Model.Params.
//
// A proxy holds one thing, the Env whose parameters it shows, under the
// private name `__env` (instance key `_ParamClass__env`); every read and
// write of a public name goes to that Env's parameter methods by name, so
// the proxy follows whatever rules the Env applies.
#include "binding/forward.h"
#include "binding/units.h"

#include <cstring>
#include <string>

namespace halvexpy {

namespace {

const char kEnvKey[] = "_ParamClass__env";

// The docstring lists the parameters by the headings of the library's
// parameter table (the rows' GROUP), in the table's order, wrapped to 78
// columns; rows the table leaves unlisted are left out here too.  One row is
// listed under another heading than its table row names: IntegralityFocus
// stands under "Other" in this listing (the name table lists it under MIP).
struct ParamRow {
    const char *name;
    const char *group;
};

#define HVX_PARAM(name, type, def, min, max, def_str, flags, group, summary, purpose, notes) \
    {#name, #group},
constexpr ParamRow kParamRows[] = {
#include "hvx_param_table.inc"
};
#undef HVX_PARAM

// Table groups and the headings they show under, in the docstring's order.
constexpr const char *kHeadings[][2] = {
    {"Termination", "Termination"},
    {"Tolerances", "Tolerances"},
    {"Simplex", "Simplex"},
    {"Barrier", "Barrier"},
    {"MIP", "MIP"},
    {"Presolve", "Presolve"},
    {"Tuning", "Tuning"},
    {"Pool", "Multiple solutions"},
    {"Cuts", "MIP cuts"},
    {"Distributed", "Distributed algorithms"},
    {"Cloud", "Cloud"},
    {"Jobhost", "Jobhost and the remote batch service"},
    {"Other", "Other"},
};

const char *listed_group(const ParamRow &row)
{
    return std::strcmp(row.name, "IntegralityFocus") == 0 ? "Other" : row.group;
}

std::string param_class_doc()
{
    std::string doc = "Solver parameters of a model, read and assigned as attributes of its\n"
                      "Params object:\n"
                      "\n"
                      "    model.Params.TimeLimit = 60\n"
                      "    print(model.Params.MIPGap)\n"
                      "\n"
                      "Assigning \"default\" resets a parameter. Parameters by category:\n"
                      "\n";
    constexpr size_t kWidth = 78;
    for (const auto &heading : kHeadings) {
        std::string line = std::string(heading[1]) + ":";
        bool first = true;
        for (const ParamRow &row : kParamRows) {
            if (std::strcmp(listed_group(row), heading[0]) != 0)
                continue;
            if (!first)
                line += ",";
            // The name and the comma that may follow it must fit.
            if (!first && line.size() + 1 + std::strlen(row.name) + 1 > kWidth) {
                doc += line + "\n";
                line = "   ";
            }
            line += " ";
            line += row.name;
            first = false;
        }
        doc += line + "\n";
    }
    doc += "\nparamHelp(name) shows the help text of a parameter.";
    return doc;
}

// self.__env, read from the instance without falling back to __getattr__:
// a proxy that lost its Env (a shallow copy under construction) must answer
// AttributeError, not recurse through its own __getattr__.
PyObject *env_of(PyObject *self) { return PyObject_GenericGetAttr(self, intern(kEnvKey)); }

// Adds str() of every item of `iterable` to `set`.
bool add_all(PyObject *set, PyObject *iterable)
{
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it)
        return false;
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        Ref s = Ref::steal(PyObject_Str(item.get()));
        if (!s || PySet_Add(set, s.get()) < 0)
            return false;
    }
    return !PyErr_Occurred();
}

// Whether `name[0] == "_"`; an empty name fails as indexing it does.
int is_private(PyObject *name)
{
    if (PyUnicode_Check(name)) {
        if (PyUnicode_GET_LENGTH(name) == 0) {
            PyErr_SetString(PyExc_IndexError, "string index out of range");
            return -1;
        }
        return PyUnicode_READ_CHAR(name, 0) == '_';
    }
    Ref first = Ref::steal(PySequence_GetItem(name, 0));
    if (!first)
        return -1;
    Ref underscore = Ref::steal(PyUnicode_FromString("_"));
    return underscore ? PyObject_RichCompareBool(first.get(), underscore.get(), Py_EQ) : -1;
}

PyObject *ParamClass_init(PyObject *self, PyObject *env)
{
    // Through the class's own __setattr__, which keeps private names local.
    if (PyObject_SetAttr(self, intern(kEnvKey), env) < 0)
        return nullptr;
    return none();
}

PyObject *ParamClass_repr(PyObject *self)
{
    Ref changes = Ref::steal(PyObject_CallMethodNoArgs(self, intern("_getChangeList")));
    if (!changes)
        return nullptr;
    return PyUnicode_FromFormat("<halvexpy.ParamClass: %S>", changes.get());
}

PyObject *ParamClass_dir(PyObject *self)
{
    Ref names = Ref::steal(PySet_New(nullptr));
    if (!names)
        return nullptr;
    Ref members = Ref::steal(PyObject_Dir(reinterpret_cast<PyObject *>(Py_TYPE(self))));
    if (!members || !add_all(names.get(), members.get()))
        return nullptr;
    Ref dict = Ref::steal(PyObject_GetAttr(self, intern("__dict__")));
    if (!dict || !add_all(names.get(), dict.get()))
        return nullptr;
    Ref env = Ref::steal(env_of(self));
    if (!env)
        return nullptr;
    Ref params = Ref::steal(PyObject_CallMethod(env.get(), "_paramlist", "s", "*"));
    if (!params)
        return nullptr;
    if (!add_all(names.get(), params.get()))
        return nullptr;
    Ref result = Ref::steal(PySequence_List(names.get()));
    if (!result || PyList_Sort(result.get()) < 0)
        return nullptr;
    return result.release();
}

PyObject *ParamClass_getattr(PyObject *self, PyObject *name)
{
    Ref env = Ref::steal(env_of(self));
    if (!env)
        return nullptr;
    Ref info = Ref::steal(PyObject_CallMethodOneArg(env.get(), intern("_getParamInfo"), name));
    if (!info)
        return nullptr;
    if (info.get() == Py_None) {
        Ref text = Ref::steal(PyUnicode_FromFormat("No parameter named '%S'", name));
        if (text)
            PyErr_SetObject(PyExc_AttributeError, text.get());
        return nullptr;
    }
    return PySequence_GetItem(info.get(), 2);
}

PyObject *ParamClass_setattr(PyObject *self, PyObject *name, PyObject *value)
{
    int priv = is_private(name);
    if (priv < 0)
        return nullptr;
    if (priv)
        return PyObject_GenericSetAttr(self, name, value) < 0 ? nullptr : none();
    Ref env = Ref::steal(env_of(self));
    if (!env)
        return nullptr;
    Ref r =
        Ref::steal(PyObject_CallMethodObjArgs(env.get(), intern("setParam"), name, value, nullptr));
    return r ? none() : nullptr;
}

// The change list: parameters whose value differs from their default, in
// the library's order; flag 0x10 hides a parameter, 0x20 hides its value.
PyObject *ParamClass_getChangeList(PyObject *self)
{
    Ref env = Ref::steal(env_of(self));
    if (!env)
        return nullptr;
    Ref params = Ref::steal(PyObject_CallMethod(env.get(), "_paramlist", "s", "*"));
    if (!params)
        return nullptr;
    Ref it = Ref::steal(PyObject_GetIter(params.get()));
    if (!it)
        return nullptr;
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts)
        return nullptr;
    PyObject *getinfo = intern("_getParamInfo");
    while (Ref name = Ref::steal(PyIter_Next(it.get()))) {
        Ref info = Ref::steal(PyObject_CallMethodOneArg(env.get(), getinfo, name.get()));
        if (!info)
            return nullptr;
        Ref flags_obj = Ref::steal(PySequence_GetItem(info.get(), 6));
        if (!flags_obj)
            return nullptr;
        unsigned long flags = PyLong_AsUnsignedLong(flags_obj.get());
        if (flags == static_cast<unsigned long>(-1) && PyErr_Occurred())
            return nullptr;
        Ref current = Ref::steal(PySequence_GetItem(info.get(), 2));
        Ref deflt = Ref::steal(PySequence_GetItem(info.get(), 5));
        if (!current || !deflt)
            return nullptr;
        int differs = PyObject_RichCompareBool(current.get(), deflt.get(), Py_NE);
        if (differs < 0)
            return nullptr;
        if (!differs || (flags & 0x10))
            continue;
        Ref shown = (flags & 0x20) ? Ref::steal(PyUnicode_FromString("(user-defined)"))
                                   : Ref::steal(PyObject_Str(current.get()));
        Ref part =
            shown ? Ref::steal(PyUnicode_FromFormat("%S=%U", name.get(), shown.get())) : Ref();
        if (!part || PyList_Append(parts.get(), part.get()) < 0)
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    if (PyList_GET_SIZE(parts.get()) == 0)
        return PyUnicode_FromString("No parameter changes");
    Ref sep = Ref::steal(PyUnicode_FromString(", "));
    if (!sep)
        return nullptr;
    Ref joined = Ref::steal(PyUnicode_Join(sep.get(), parts.get()));
    if (!joined)
        return nullptr;
    return PyUnicode_FromFormat("Parameter changes: %U", joined.get());
}

}   // namespace

int unit_param(PyObject *module)
{
    const std::string doc = param_class_doc();
    ClassBuilder b("ParamClass", doc.c_str());
    b.method({"__init__", Forward<ParamClass_init>, {"self", "env"}})
        .method({"__repr__", Forward<ParamClass_repr>, {"self"}})
        .method({"__dir__", Forward<ParamClass_dir>, {"self"}})
        .method({"__getattr__", Forward<ParamClass_getattr>, {"self", "name"}})
        .method({"__setattr__", Forward<ParamClass_setattr>, {"self", "name", "value"}})
        .method({"_getChangeList", Forward<ParamClass_getChangeList>, {"self"}});
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
