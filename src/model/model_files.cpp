// model_files.cpp: reading data files into a model, writing files, the JSON
// solution text and the model's printed summary.
//
// The library decides from a file's name what it holds; the model is updated
// before writing exactly when the library names the file a model or
// attribute file, so that queued changes reach it.
#include "model/model.h"

#include <cstring>

namespace halvexpy {

namespace {

// The UTF-8 bytes of a file name (bytes pass unchanged); new reference.
PyObject *name_bytes(PyObject *filename) { return library_bytes(filename); }

// filename.find(what) >= 0, with the str method's own errors.
int holds(PyObject *filename, const char *what)
{
    // str.find gives the index of the first hit or -1, so the test is against 0 and a hit at the
    // very start counts: "*.mst" yields 0 and holds returns 1, while "start.mst" yields -1 and
    // holds returns 0. A failed call returns -1 with its exception set, which the callers tell
    // apart by testing for less than 0.
    Ref at = Ref::steal(PyObject_CallMethod(filename, "find", "s", what));
    if (!at)
        return -1;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    return zero ? PyObject_RichCompareBool(at, zero, Py_GE) : -1;
}

// Returns a new reference on both paths: the module global is borrowed and gets its own count
// through Py_NewRef, while PyImport_ImportModule already returns a new one.
PyObject *glob_module()
{
    PyObject *g = module_global("glob");
    if (g)
        return Py_NewRef(g);
    // A NameError means that the global is not there and leads to the import. Another exception is
    // passed on.
    if (!PyErr_ExceptionMatches(PyExc_NameError))
        return nullptr;
    // The pending NameError has to go before the import, because Python code must not run with an
    // exception already set.
    PyErr_Clear();
    return PyImport_ImportModule("glob");
}

// A name with '*' or '?' is resolved through glob and its first match replaces it; other names go
// to the library as given. Brackets alone do not make a pattern here: "[ab].mst" is taken
// literally, though glob would expand the brackets once a '*' or '?' is also in the name.
PyObject *Model_read(PyObject *self, PyObject *filename_arg)
{
    Ref filename = Ref::borrow(filename_arg);
    int star = holds(filename, "*");
    if (star < 0)
        return nullptr;
    int question = star ? 0 : holds(filename, "?");
    if (question < 0)
        return nullptr;
    if (star || question) {
        Ref glob = Ref::steal(glob_module());
        if (!glob)
            return nullptr;
        Ref matches = Ref::steal(PyObject_CallMethod(glob, "glob", "O", filename.get()));
        if (!matches)
            return nullptr;
        Py_ssize_t n = PyObject_Length(matches);
        if (n < 0)
            return nullptr;
        // A pattern without a match is no exception: the user gets a message and the call returns
        // None with the model's data unchanged.
        if (n == 0) {
            Ref text =
                Ref::steal(PyUnicode_FromFormat("No file matching '%S' found", filename.get()));
            if (!text || model_message(self, text) < 0)
                return nullptr;
            return none();
        }
        // glob promises no sorted order, so with several matches the one at index 0 can differ
        // between systems.
        filename = Ref::steal(PySequence_GetItem(matches, 0));
        if (!filename)
            return nullptr;
    }
    Ref bname = Ref::steal(name_bytes(filename));
    if (!bname)
        return nullptr;
    HVXmodel *ptr = model_ptr(self);
    if (!ptr)
        return nullptr;
    int code = HVXread(ptr, PyBytes_AS_STRING(bname.get()));
    if (code)
        return raise_error(code, self);
    return none();
}

PyObject *Model_write(PyObject *self, PyObject *filename)
{
    Ref bname = Ref::steal(name_bytes(filename));
    if (!bname)
        return nullptr;
    const char *name = PyBytes_AS_STRING(bname.get());
    // The short circuit runs the update just for names the library classes as model or attribute
    // files, and a failed update returns before HVXwrite, so no file is written from a
    // half-updated model.
    if ((HVXismodelfile(name) || HVXisattrfile(name)) && model_update(self, "write()") < 0)
        return nullptr;
    HVXmodel *ptr = model_ptr(self);
    if (!ptr)
        return nullptr;
    int code = HVXwrite(ptr, name);
    if (code)
        return raise_error(code, self);
    return none();
}

PyObject *Model_getJSONSolution(PyObject *self)
{
    HVXmodel *ptr = model_ptr(self);
    if (!ptr)
        return nullptr;
    char *text = nullptr;
    int code = HVXgetjsonsolution(ptr, &text);
    if (code)
        return raise_error(code, self);
    // Decoding is strict, so malformed UTF-8 raises and out is null. A null text with a zero code
    // gives the empty string.
    PyObject *out = PyUnicode_DecodeUTF8(
        text ? text : "", text ? static_cast<Py_ssize_t>(std::strlen(text)) : 0, "strict");
    HVXfree(text);   // released whether or not the text decoded
    return out;
}

PyObject *Model_repr(PyObject *self)
{
    Ref cmodel = Ref::steal(model_capsule(self));
    if (!cmodel)
        return nullptr;
    // A model without a library object is answered here, before the attribute reads below.
    if (cmodel.get() == Py_None)
        return PyUnicode_FromString("<halvex.Model empty model>");
    Ref mip = Ref::steal(PyObject_GetAttr(self, intern("IsMIP")));
    Ref one = Ref::steal(PyLong_FromLong(1));
    if (!mip || !one)
        return nullptr;
    int is_mip = PyObject_RichCompareBool(mip, one, Py_EQ);
    if (is_mip < 0)
        return nullptr;
    Ref constrs = Ref::steal(PyObject_GetAttr(self, intern("NumConstrs")));
    if (!constrs)
        return nullptr;
    Ref vars = Ref::steal(PyObject_GetAttr(self, intern("NumVars")));
    if (!vars)
        return nullptr;
    Ref name = Ref::steal(PyObject_GetAttr(self, intern("ModelName")));
    if (!name)
        return nullptr;
    // An empty name is shown as "Unnamed". Should that string fail to be built, name becomes null
    // and the check after the Params lookup catches it.
    if (PyUnicode_Check(name.get()) && PyUnicode_GET_LENGTH(name.get()) == 0)
        name = Ref::steal(PyUnicode_FromString("Unnamed"));
    Ref params = Ref::steal(PyObject_GetAttr(self, intern("Params")));
    if (!name || !params)
        return nullptr;
    Ref changes = Ref::steal(PyObject_CallMethod(params, "_getChangeList", nullptr));
    if (!changes)
        return nullptr;
    // With IsMIP 1, an empty name, 3 constraints and 5 variables the text begins "<halvex.Model
    // MIP instance Unnamed: 3 constrs, 5 vars, " and ends with the change list of the parameters.
    return PyUnicode_FromFormat("<halvex.Model %s instance %S: %S constrs, %S vars, %S>",
                                is_mip ? "MIP" : "Continuous", name.get(), constrs.get(),
                                vars.get(), changes.get());
}

const char kReadDoc[] =
    "ROUTINE:\n  read(filename)\n\n"
    "PURPOSE:\n  Read data into the model from a file: a MIP start, hints, branching\n"
    "  priorities, a basis, attributes or parameter settings.  The file's name\n"
    "  says what it holds.  Use the module function read() for model files.\n\n"
    "ARGUMENTS:\n  filename (string): the file's name; it may hold the wildcards '*'\n"
    "  and '?', and then the first matching file is read.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.read(\"start.mst\")";

const char kWriteDoc[] =
    "ROUTINE:\n  write(filename)\n\n"
    "PURPOSE:\n  Write the model, or some of its data, to a file.  The file's name says\n"
    "  what is written (.mps, .lp: the model; .sol, .json: the solution; .mst,\n"
    "  .hnt, .ord, .bas, .attr: data; .prm: parameters; .ilp: the IIS).  Model\n"
    "  and attribute files are written after an update.\n\n"
    "ARGUMENTS:\n  filename (string): the file's name.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.write(\"model.mps\")";

const char kGetJSONSolutionDoc[] =
    "ROUTINE:\n  getJSONSolution()\n\n"
    "PURPOSE:\n  The current solution and the main solution attributes as JSON text.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A string holding a JSON document.\n\n"
    "EXAMPLE:\n  text = model.getJSONSolution()";

}   // namespace

// The parameter names given to b.method stand in the same order as the PyObject parameters of the
// function behind Forward, and the two must be changed together.
void model_file_members(ClassBuilder &b)
{
    b.method({"__repr__", Forward<Model_repr>, {"self"}});
    b.method({"getJSONSolution", Forward<Model_getJSONSolution>, {"self"}, kGetJSONSolutionDoc});
    b.method({"write", Forward<Model_write>, {"self", "filename"}, kWriteDoc});
    b.method({"read", Forward<Model_read>, {"self", "filename"}, kReadDoc});
}

}   // namespace halvexpy
