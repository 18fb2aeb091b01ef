// paramhelp.cpp: parameter help texts and the module function paramHelp.
//
// The texts are generated from the parameter table the library itself is
// built from, so the limits and defaults they state are always the
// library's.  A text reads:
//
//   \n  PARAMETER NAME:\n    <name>\n\n  TYPE:\n    <Integer|Double|String>\n
//   \n  PURPOSE:\n    <lines>\n\n  VALUES:\n    Minimum : ..\n    Maximum : ..\n
//   \n    Default : ..\n[\n  NOTES:\n    <lines>\n]  (two trailing blanks)
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "env/env_util.h"

namespace halvexpy {

using namespace env_support;

namespace {

struct ParamRow {
    const char *name;
    int type;   // 1 int, 2 double, 3 string
    double def, min, max;   // +-1e100 stand for +-infinity
    const char *def_str;
    const char *purpose;   // "": the parameter has no help text
    const char *notes;   // "": no NOTES section
};

#define HVX_PARAM(name, type, def, min, max, def_str, flags, group, summary, purpose, notes) \
    {#name, type, def, min, max, def_str, purpose, notes},
const ParamRow kRows[] = {
#include "hvx_param_table.inc"
};
#undef HVX_PARAM

bool has_text(const char *s) { return s && *s; }

// The row of a parameter that has a help text.
const ParamRow *find_row(std::string_view name)
{
    for (const ParamRow &r : kRows)
        if (name == r.name)
            return has_text(r.purpose) ? &r : nullptr;
    return nullptr;
}

// Each line of `text` indented by four blanks, each followed by a newline.
void append_block(std::string &out, const char *text)
{
    std::string_view rest(text);
    while (true) {
        size_t nl = rest.find('\n');
        out += "    ";
        out += rest.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
}

// A limit or default as the help shows it: integers in decimal, doubles in
// Python's shortest form, infinities as inf.
bool format_value(double v, int type, std::string &out)
{
    if (v >= 1e100) {
        out = "inf";
        return true;
    }
    if (v <= -1e100) {
        out = "-inf";
        return true;
    }
    if (type == 1) {
        out = std::to_string(static_cast<long long>(v));
        return true;
    }
    char *s = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!s) {
        PyErr_NoMemory();
        return false;
    }
    out = s;
    PyMem_Free(s);
    return true;
}

bool build_text(const ParamRow &r, std::string &out)
{
    static const char *const kTypeWords[] = {"", "Integer", "Double", "String"};
    out = "\n  PARAMETER NAME:\n    ";
    out += r.name;
    out += "\n\n  TYPE:\n    ";
    out += (r.type >= 1 && r.type <= 3) ? kTypeWords[r.type] : "";
    out += "\n\n  PURPOSE:\n";
    append_block(out, r.purpose);
    out += "\n  VALUES:\n";
    if (r.type == 3) {
        out += "    Default : \"";
        out += r.def_str ? r.def_str : "";
        out += "\"\n";
    } else {
        std::string vals[3];
        if (!format_value(r.min, r.type, vals[0]) || !format_value(r.max, r.type, vals[1]) ||
            !format_value(r.def, r.type, vals[2]))
            return false;
        // Values without a sign are padded to line up under negative ones.
        size_t width = 0;
        for (const std::string &s : vals)
            if (!s.empty() && s[0] == '-')
                width = std::max(width, s.size());
        static const char *const kLabels[] = {"    Minimum : ", "    Maximum : ", "    Default : "};
        for (int i = 0; i < 3; ++i) {
            out += kLabels[i];
            if (vals[i].size() < width)
                out.append(width - vals[i].size(), ' ');
            out += vals[i];
            out += '\n';
        }
    }
    if (has_text(r.notes)) {
        out += "\n  NOTES:\n";
        append_block(out, r.notes);
    }
    out += "  ";
    return true;
}

}   // namespace

PyObject *param_help_text(PyObject *name)
{
    if (!PyUnicode_Check(name))
        return nullptr;
    Py_ssize_t len = 0;
    const char *s = PyUnicode_AsUTF8AndSize(name, &len);
    if (!s) {
        PyErr_Clear();
        return nullptr;
    }
    const ParamRow *row = find_row(std::string_view(s, static_cast<size_t>(len)));
    if (!row)
        return nullptr;
    std::string text;
    if (!build_text(*row, text))
        return nullptr;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject *paramHelp_impl(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *paramname = v[0];
    Ref env = Ref::steal(default_env(true));
    if (!env)
        return nullptr;
    Ref names = Ref::steal(call_method(env.get(), "_paramlist", {paramname}));
    if (!names)
        return nullptr;
    if (paramname == Py_None) {
        PyObject *overview = module_global("ParamConstClass");
        if (!overview)
            return nullptr;
        Ref r = Ref::steal(call_global("help", {overview}));
        return r ? none() : nullptr;
    }
    Py_ssize_t n = PyObject_Length(names.get());
    if (n < 0)
        return nullptr;
    if (n >= 2) {
        Ref shown = Ref::steal(PyObject_Str(names.get()));
        if (!shown)
            return nullptr;
        Ref line = Ref::steal(PyUnicode_FromFormat("Matching parameters: %U", shown.get()));
        if (!line || !print_text(line.get()))
            return nullptr;
        return none();
    }
    if (n == 1) {
        Ref name = Ref::steal(PySequence_GetItem(names.get(), 0));
        if (!name)
            return nullptr;
        Ref text = Ref::steal(param_help_text(name.get()));
        if (text)
            return print_text(text.get()) ? none() : nullptr;
        if (PyErr_Occurred())
            return nullptr;
    }
    Ref prefix = Ref::steal(PyUnicode_FromString("No help found for parameter "));
    if (!prefix)
        return nullptr;
    Ref message = Ref::steal(PyNumber_Add(prefix.get(), paramname));
    if (!message)
        return nullptr;
    return raise_error(0, message.get());
}

}   // namespace halvexpy
