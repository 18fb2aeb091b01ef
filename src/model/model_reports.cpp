// model_reports.cpp: the text reports printStats, printQuality, printAttr
// and display, and the constraint naming behind printQuality.
//
// Every figure is a model or object attribute read by name (the library
// computes them), and every line is one Model.message call, which adds the
// line end; display alone cuts long lines with _splitlongmessage.  The
// reports keep no state between calls.  Numbers are formatted by the
// interpreter's own printf-style formatting, so the texts match what the
// same format strings give in Python.
#include "objects/attr_engine.h"
#include "binding/forward.h"
#include "env/env_util.h"
#include "model/model.h"
#include "objects/handle_common.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace halvexpy {

namespace {

// ---------------------------------------------------------------- helpers

// format % (args...): a new str, or null with an exception.
PyObject *format(const char *fmt, std::initializer_list<PyObject *> args)
{
    // The values go in as borrowed pointers and none may be null, since each gets a new reference
    // that the tuple then owns. Callers therefore check their operands before they build the
    // argument list.
    Ref f = Ref::steal(PyUnicode_FromString(fmt));
    Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!f || !t)
        return nullptr;
    Py_ssize_t i = 0;
    for (PyObject *a : args)
        PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(a));
    return PyUnicode_Format(f, t);
}

// a + b for two str objects.
PyObject *concat(PyObject *a, PyObject *b) { return PyUnicode_Concat(a, b); }

// A null text passes through as -1 with the exception of the failed format still pending. That
// lets callers nest format() inside say() and make a single check for both.
int say(PyObject *self, PyObject *text) { return text ? model_message(self, text) : -1; }
int say(PyObject *self, const char *text) { return model_message(self, text); }

// obj.<name> as attribute syntax reads it (through __getattr__).
PyObject *read(PyObject *obj, const char *name) { return PyObject_GetAttrString(obj, name); }

// self.<name>(args...).
PyObject *call(PyObject *self, const char *name, std::initializer_list<PyObject *> args = {})
{
    // The method is looked up on the object by name, not called as a C++ function, so an override
    // in a Python subclass takes effect. The arguments are borrowed for the length of the call,
    // and the result is a new reference.
    Ref fn = Ref::steal(PyObject_GetAttrString(self, name));
    if (!fn)
        return nullptr;
    return PyObject_Vectorcall(fn, const_cast<PyObject **>(args.begin()), args.size(), nullptr);
}

// Python comparison `a <op> number`: 1, 0, or -1 with an exception.
int compare(PyObject *a, double number, int op)
{
    // The result has three states, so callers must test for a negative value before using it as a
    // truth value; -1 would otherwise count as true.
    Ref n = Ref::steal(PyFloat_FromDouble(number));
    return n ? PyObject_RichCompareBool(a, n, op) : -1;
}
// The same test against a Python int, used for counts and flags, while compare() serves the
// floating-point figures.
int compare_int(PyObject *a, long number, int op)
{
    Ref n = Ref::steal(PyLong_FromLong(number));
    return n ? PyObject_RichCompareBool(a, n, op) : -1;
}

// "Unnamed" for an empty model name, else the name itself.
PyObject *model_name(PyObject *self)
{
    Ref name = Ref::steal(read(self, "ModelName"));
    if (!name)
        return nullptr;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty)
        return nullptr;
    // A failed comparison must be told apart from "not equal", or a null name would be followed by
    // a stale exception. In the ordinary case release() hands the reference already held to the
    // caller.
    int eq = PyObject_RichCompareBool(name, empty, Py_EQ);
    if (eq < 0)
        return nullptr;
    return eq ? PyUnicode_FromString("Unnamed") : name.release();
}

// A labelled line: two blanks, the label, blanks up to column 30, ": ".
std::string labelled(const char *label)
{
    // "SOS constraints" makes 17 characters with its two blanks, so 13 more bring it to 30 and the
    // value starts after ": " at 32. A longer label is not cut; it just pushes its value to the
    // right. The result becomes part of a format string, so a label must not contain a percent
    // sign.
    std::string s = std::string("  ") + label;
    if (s.size() < 30)
        s.append(30 - s.size(), ' ');
    return s + ": ";
}

// ---------------------------------------------------------------- printStats

PyObject *Model_printStats(PyObject *self)
{
    // The order of these names must match the enum below entry by entry, because the enum values
    // index both this table and v. A new attribute needs an entry in both, and the two 19s raised.
    static const char *const kNames[] = {
        "NumConstrs", "NumVars",     "NumNZs",        "NumBinVars",  "NumIntVars",
        "NumSOS",     "NumQConstrs", "NumGenConstrs", "NumQCNZs",    "NumPWLObjVars",
        "ModelName",  "MinCoeff",    "MaxCoeff",      "MinObjCoeff", "MaxObjCoeff",
        "MinRHS",     "MaxRHS",      "MinBound",      "MaxBound"};
    enum {
        kConstrs,
        kVars,
        kNZs,
        kBin,
        kInt,
        kSOS,
        kQC,
        kGen,
        kQCNZs,
        kPWL,
        kName,
        kMinCoeff,
        kMaxCoeff,
        kMinObj,
        kMaxObj,
        kMinRHS,
        kMaxRHS,
        kMinBound,
        kMaxBound
    };
    // All attributes are read before the first line is written, so a failed read raises without
    // leaving half a report in the log.
    Ref v[19];
    for (int i = 0; i < 19; ++i)
        if (!(v[i] = Ref::steal(read(self, kNames[i]))))
            return nullptr;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty)
        return nullptr;
    int unnamed = PyObject_RichCompareBool(v[kName], empty, Py_EQ);
    if (unnamed < 0)
        return nullptr;
    Ref name = unnamed ? Ref::steal(PyUnicode_FromString("Unnamed")) : Ref::borrow(v[kName]);
    if (!name)
        return nullptr;

    // The conditions run left to right and stop at the first failure, which keeps the lines in
    // order and leaves the pending exception untouched. The counts are printed with %d straight
    // from the Python objects, with no conversion to a C integer that could overflow.
    if (say(self, "") < 0 ||
        say(self, Ref::steal(format("Statistics for model %s:", {name.get()}))) < 0 ||
        say(self,
            Ref::steal(format(
                (labelled("Linear constraint matrix") + "%d Constrs, %d Vars, %d NZs").c_str(),
                {v[kConstrs], v[kVars], v[kNZs]}))) < 0)
        return nullptr;
    // The variable types are reported only when there is something discrete; a purely continuous
    // model gets no such line.
    Ref discrete = Ref::steal(PyNumber_Add(v[kBin], v[kInt]));
    int any = discrete ? compare_int(discrete, 0, Py_GT) : -1;
    if (any < 0)
        return nullptr;
    if (any) {
        // Only NumIntVars is subtracted, because the binaries are counted within it, as the
        // "Integer (Binary)" line also shows. With 10 variables, 4 of them integer and 3 of those
        // binary, the output is "6 Continuous," and then "4 Integer (3 Binary)".
        Ref continuous = Ref::steal(PyNumber_Subtract(v[kVars], v[kInt]));
        if (!continuous ||
            say(self, Ref::steal(format((labelled("Variable types") + "%d Continuous,").c_str(),
                                        {continuous.get()}))) < 0)
            return nullptr;
        int bins = compare_int(v[kBin], 0, Py_GT);
        if (bins < 0)
            return nullptr;
        Ref line = Ref::steal(bins ? format("%d Integer (%d Binary)", {v[kInt], v[kBin]})
                                   : format("%d Integer", {v[kInt]}));
        if (say(self, line) < 0)
            return nullptr;
    }
    struct Optional {
        int index;
        std::string text;
        int second;
    };
    // Each entry prints only if its count is above zero. The number of %d in the text must agree
    // with `second`: -1 means the count alone, any other value is the index in v of a second
    // number. A mismatch makes the Python formatting raise.
    const Optional optional[] = {
        {kPWL, labelled("PWL Objective variables") + "%d", -1},
        {kSOS, labelled("SOS constraints") + "%d", -1},
        {kQC, labelled("Quadratic constraints") + "%d Constrs, %d NZs", kQCNZs},
        {kGen, labelled("General constraints") + "%d Constrs", -1},
    };
    for (const Optional &o : optional) {
        int shown = compare_int(v[o.index], 0, Py_GT);
        if (shown < 0)
            return nullptr;
        if (!shown)
            continue;
        Ref line = Ref::steal(o.second < 0 ? format(o.text.c_str(), {v[o.index]})
                                           : format(o.text.c_str(), {v[o.index], v[o.second]}));
        if (say(self, line) < 0)
            return nullptr;
    }
    const struct {
        const char *label;
        int lo, hi;
    } ranges[] = {{"Matrix coefficient range", kMinCoeff, kMaxCoeff},
                  {"Objective coefficient range", kMinObj, kMaxObj},
                  {"Variable bound range", kMinBound, kMaxBound},
                  {"RHS coefficient range", kMinRHS, kMaxRHS}};
    // The ranges follow the order of the table, not that of the enum, and are written even when
    // the model has no constraints or variables.
    for (const auto &r : ranges)
        if (say(self, Ref::steal(format((labelled(r.label) + "[ %g, %g ]").c_str(),
                                        {v[r.lo], v[r.hi]}))) < 0)
            return nullptr;
    return none();
}

// ---------------------------------------------------------------- printQuality

// The name of the constraint at an overall index: linear, then quadratic,
// then SOS, then general constraints.  An index past the general
// constraints fails with the list's IndexError.
PyObject *Model_getConstrName(PyObject *self, PyObject *index)
{
    struct Block {
        const char *count;   // null: the last block, no bound test
        const char *list;
        const char *name_attr;   // null: SOS, which have no names
        const char *prefix;
    };
    static const Block kBlocks[] = {{"NumConstrs", "getConstrs", "ConstrName", "R"},
                                    {"NumQConstrs", "getQConstrs", "QCName", "QC"},
                                    {"NumSOS", nullptr, nullptr, "SOS"},
                                    {nullptr, "getGenConstrs", "GenConstrName", "GC"}};
    // The position is made relative to each block in turn by subtracting the counts of the blocks
    // before it. With 3 linear, 2 quadratic and 1 SOS constraint, index 4 becomes 1 and finds the
    // second quadratic constraint, index 5 becomes 0 in the SOS block, and index 6 becomes 0 among
    // the general constraints.
    Ref at = Ref::borrow(index);
    for (const Block &b : kBlocks) {
        Ref count;
        if (b.count) {
            count = Ref::steal(read(self, b.count));
            if (!count)
                return nullptr;
            // The test is strict, so an index equal to the count already belongs to the next
            // block. It runs on Python objects, so an index that cannot be compared with an int
            // raises here.
            int inside = PyObject_RichCompareBool(at, count, Py_LT);
            if (inside < 0)
                return nullptr;
            if (!inside) {
                at = Ref::steal(PyNumber_Subtract(at, count));
                if (!at)
                    return nullptr;
                continue;
            }
        }
        Ref name;
        if (b.name_attr) {
            Ref list = Ref::steal(call(self, b.list));
            Ref handle = list ? Ref::steal(PyObject_GetItem(list, at)) : Ref();
            name = handle ? Ref::steal(read(handle, b.name_attr)) : Ref();
            if (!name)
                return nullptr;
            // An empty name counts as no name and falls through to the generated one below.
            int named = PyObject_IsTrue(name);
            if (named < 0)
                return nullptr;
            if (named)
                return name.release();
        }
        // The generated name uses the position within the block, not the overall index: an unnamed
        // second quadratic constraint after 3 linear ones is "QC1", not "QC4".
        Ref digits = Ref::steal(PyObject_Str(at));
        return digits ? PyUnicode_FromFormat("%s%U", b.prefix, digits.get()) : nullptr;
    }
    return nullptr;   // not reached: the last block always answers
}

// Raises HalvexError(0, text) with the pending exception as its context.
PyObject *raise_instead(const char *text)
{
    // Taking the exception out clears the error indicator, so the one pending after raise_error is
    // the new error alone. The old one is then attached as context and stays visible in the
    // traceback. The null result lets callers return this call directly.
    PyObject *cause = PyErr_GetRaisedException();
    raise_error(0, text);
    if (cause) {
        PyObject *mine = PyErr_GetRaisedException();
        PyException_SetContext(mine, cause);   // steals `cause`
        PyErr_SetRaisedException(mine);
    }
    return nullptr;
}

// A row's suffix " (<name>)": every failure on the way only drops it.
struct Suffix {
    const char *list;   // "getVars" / "getConstrs", or null for _getConstrName
    const char *index_attr;
    const char *name_attr;   // read from the element (null with _getConstrName)
};

PyObject *suffix_name(PyObject *self, const Suffix &s)
{
    // The constraint violation index counts through all constraint kinds, so it cannot index one
    // list and goes to _getConstrName instead. The method is looked up by its Python name, which
    // must stay in step with its registration at the end of the file.
    if (!s.list) {
        Ref method = Ref::steal(PyObject_GetAttrString(self, "_getConstrName"));
        Ref idx = method ? Ref::steal(read(self, s.index_attr)) : Ref();
        return idx ? PyObject_CallOneArg(method, idx) : nullptr;
    }
    // Each step runs only if the one before succeeded, and a null result leaves that step's
    // exception pending for quality_row to clear.
    Ref list = Ref::steal(call(self, s.list));
    Ref idx = list ? Ref::steal(read(self, s.index_attr)) : Ref();
    Ref element = idx ? Ref::steal(PyObject_GetItem(list, idx)) : Ref();
    return element ? read(element, s.name_attr) : nullptr;
}

// Writes one row: "    <label padded> : <values>" plus, when `with_suffix`,
// the suffix filler and the name.
int quality_row(PyObject *self, const char *label, int width,
                std::initializer_list<PyObject *> values, bool with_suffix, const Suffix &s,
                const char *filler)
{
    // The width is chosen by the caller to fit its longest label: 11 for "Integrality", 15 for
    // "Complementarity". This keeps the colons of one report in a column; a longer label would be
    // written whole and break it.
    std::string padded = label;
    if (static_cast<int>(padded.size()) < width)
        padded.append(static_cast<size_t>(width - static_cast<int>(padded.size())), ' ');
    Ref lab = Ref::steal(PyUnicode_FromString(padded.c_str()));
    if (!lab)
        return -1;
    // The vector holds borrowed pointers. They stay valid because `lab` lives to the end of the
    // function and the caller keeps the figures; the tuple below takes its own references.
    std::vector<PyObject *> args{lab.get()};
    args.insert(args.end(), values.begin(), values.end());
    // Two values are the unscaled and scaled figures of the continuous report. Any other count
    // takes the format for one value, so a row with three values would fail in the formatting.
    Ref fmt = Ref::steal(
        PyUnicode_FromString(values.size() == 2 ? "    %s : %.8e / %.8e" : "    %s : %.8e"));
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!fmt || !tuple)
        return -1;
    for (size_t i = 0; i < args.size(); ++i)
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(args[i]));
    Ref line = Ref::steal(PyUnicode_Format(fmt, tuple));
    if (!line)
        return -1;
    // The name is an extra, so a failure to find or format it leaves the row as it is. The
    // exception must then be cleared, or it would still be pending when the line is written. A
    // failure to join the finished text is different: it loses the line itself and is reported.
    if (with_suffix) {
        Ref name = Ref::steal(suffix_name(self, s));
        Ref text =
            name ? Ref::steal(format((std::string(filler) + "(%s)").c_str(), {name.get()})) : Ref();
        if (text)
            line = Ref::steal(concat(line, text));
        else
            PyErr_Clear();
        if (!line)
            return -1;
    }
    return say(self, line);
}

// Reads a violation figure; false with the read's exception.
bool read_figure(PyObject *self, const char *name, Ref &out)
{
    out = Ref::steal(read(self, name));
    return static_cast<bool>(out);
}

// The two kinds of model are handled apart. A MIP shows one figure per row and includes
// integrality, while other models show unscaled and scaled figures, with dual and complementarity
// rows where these can be read. The title is logged before either branch checks for a solution, so
// it appears even when the call then raises.
PyObject *Model_printQuality(PyObject *self)
{
    if (say(self, "") < 0)
        return nullptr;
    Ref name = Ref::steal(model_name(self));
    if (!name || say(self, Ref::steal(format("Solution quality statistics for model %s :",
                                             {name.get()}))) < 0)
        return nullptr;
    Ref is_mip = Ref::steal(read(self, "IsMIP"));
    if (!is_mip)
        return nullptr;
    int mip = compare_int(is_mip, 1, Py_EQ);
    if (mip < 0)
        return nullptr;
    const Suffix bound{"getVars", "BoundVioIndex", "varName"};
    const Suffix constr{nullptr, "ConstrVioIndex", nullptr};
    if (mip) {
        Ref count = Ref::steal(read(self, "SolCount"));
        if (!count)
            return nullptr;
        // For a MIP the solution count decides whether there is anything to report. Once that
        // check has passed, a failed read of a figure is a real error and goes out with its own
        // exception.
        int none_found = compare_int(count, 0, Py_EQ);
        if (none_found < 0)
            return nullptr;
        if (none_found)
            return raise_error(0, "No solution information available");
        Ref bv, cv, iv;
        if (!read_figure(self, "BoundVio", bv) || !read_figure(self, "ConstrVio", cv) ||
            !read_figure(self, "IntVio", iv))
            return nullptr;
        if (say(self, "  Maximum violation:") < 0)
            return nullptr;
        // The entries of `rows` refer to these suffix objects and borrow the figures, so all of
        // them must outlive the loop.
        const Suffix integrality{"getVars", "IntVioIndex", "varName"};
        const struct {
            const char *label;
            PyObject *value;
            const Suffix &s;
        } rows[] = {
            {"Bound", bv, bound}, {"Constraint", cv, constr}, {"Integrality", iv, integrality}};
        for (const auto &r : rows) {
            // A violation of zero has no meaningful culprit, so the row is printed without a name.
            // The error test comes first in the condition, so -1 never reaches quality_row as a
            // true flag.
            int positive = compare(r.value, 0.0, Py_GT);
            if (positive < 0 || quality_row(self, r.label, 11, {r.value}, positive, r.s, " ") < 0)
                return nullptr;
        }
        return none();
    }
    // There is no solution count test here: if any of the four figures cannot be read, that itself
    // is taken to mean no solution. The original exception is kept as the context of the new one.
    Ref bv, bsv, cv, csv;
    if (!read_figure(self, "BoundVio", bv) || !read_figure(self, "BoundSVio", bsv) ||
        !read_figure(self, "ConstrVio", cv) || !read_figure(self, "ConstrSVio", csv))
        return raise_instead("No solution information available");
    // Dual figures may be unavailable although a solution exists. Both are then set to -1, even if
    // only the scaled one failed, and the test against -1 further down leaves the row out. Zero
    // would not do as the marker, because it is a valid figure that is printed.
    Ref dv, dsv;
    if (!read_figure(self, "DualVio", dv) || !read_figure(self, "DualSVio", dsv)) {
        PyErr_Clear();
        dv = Ref::steal(PyLong_FromLong(-1));
        dsv = Ref::steal(PyLong_FromLong(-1));
        if (!dv || !dsv)
            return nullptr;
    }
    // Here zero can stand for "not available", because the row is printed only above 1e-12 and
    // zero hides it.
    Ref compl_vio;
    if (!read_figure(self, "ComplVio", compl_vio)) {
        PyErr_Clear();
        compl_vio = Ref::steal(PyLong_FromLong(0));
        if (!compl_vio)
            return nullptr;
    }
    if (say(self, "  Maximum violation (unscaled/scaled):") < 0)
        return nullptr;
    // The unscaled figure alone decides whether the name is shown; the scaled one is only printed.
    int positive = compare(bv, 0.0, Py_GT);
    if (positive < 0 || quality_row(self, "Bound", 15, {bv, bsv}, positive, bound, " ") < 0)
        return nullptr;
    positive = compare(cv, 0.0, Py_GT);
    if (positive < 0 || quality_row(self, "Constraint", 15, {cv, csv}, positive, constr, " ") < 0)
        return nullptr;
    // This asks whether the dual row appears at all, while the comparison with zero inside asks
    // only whether it gets a name. A figure of 0 therefore prints a row without a name, and the
    // marker -1 prints nothing.
    int shown = compare(dv, -1.0, Py_GT);
    if (shown < 0)
        return nullptr;
    if (shown) {
        const Suffix dual{"getConstrs", "DualVioIndex", "constrName"};
        positive = compare(dv, 0.0, Py_GT);
        if (positive < 0 || quality_row(self, "Dual", 15, {dv, dsv}, positive, dual, " ") < 0)
            return nullptr;
    }
    // Complementarity is shown only when it exceeds the noise level of 1e-12. A figure of 1e-13 is
    // left out completely, unlike a zero in the rows above. Whatever passes is positive, so the
    // name is always asked for.
    shown = compare(compl_vio, 1e-12, Py_GT);
    if (shown < 0)
        return nullptr;
    if (shown) {
        // The filler puts "(" where the two-value rows have it.
        const Suffix compl_{"getVars", "ComplVioIndex", "varName"};
        // The filler replaces what this row lacks: " / " takes 3 characters, a second figure such
        // as 1.00000000e-06 takes 14, and the usual blank takes 1, which makes 18. It has to
        // change if the number format in quality_row does.
        if (quality_row(self, "Complementarity", 15, {compl_vio}, true, compl_,
                        "                  ") < 0)
            return nullptr;
    }
    return none();
}

// ---------------------------------------------------------------- printAttr

const char *const kKindLabels[] = {nullptr, "Variable",    "Constraint",
                                   "SOS",   "QConstraint", "GenConstr"};

// The objects of kind 1..5 and their names.
bool report_objects(PyObject *self, int kind, Ref &objects, Ref &names)
{
    // The kind indexes these tables without a check, so the caller must rule out anything outside
    // 1 to 5; entry 0 is null. The order has to match kKindLabels. The null name attribute at 3
    // marks SOS, whose names are built below.
    static const char *const kLists[] = {nullptr,   "getVars",     "getConstrs",
                                         "getSOSs", "getQConstrs", "getGenConstrs"};
    static const char *const kNameAttrs[] = {nullptr, "VarName", "ConstrName",
                                             nullptr, "QCName",  "GenConstrName"};
    objects = Ref::steal(call(self, kLists[kind]));
    if (!objects)
        return false;
    if (kNameAttrs[kind]) {
        Ref attr = Ref::steal(PyUnicode_FromString(kNameAttrs[kind]));
        // One getAttr call over the whole list fetches the names, and they are used by position:
        // names[j] must belong to objects[j].
        names = attr ? Ref::steal(call(self, "getAttr", {attr.get(), objects.get()})) : Ref();
        return static_cast<bool>(names);
    }
    Py_ssize_t n = PyObject_Length(objects);
    if (n < 0)
        return false;
    names = Ref::steal(PyList_New(n));
    if (!names)
        return false;
    // SOS constraints get "SOS" plus their index, the same form that _getConstrName gives them.
    // PyList_SET_ITEM takes over the reference to the name. If a step fails, the partly filled
    // list is simply dropped.
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref sos = Ref::steal(PySequence_GetItem(objects, i));
        Ref pos = sos ? Ref::steal(handle_cindex_of(sos)) : Ref();
        Ref digits = pos ? Ref::steal(PyObject_Str(pos)) : Ref();
        PyObject *name = digits ? PyUnicode_FromFormat("SOS%U", digits.get()) : nullptr;
        if (!name)
            return false;
        PyList_SET_ITEM(names.get(), i, name);
    }
    return true;
}

// Names and kinds are all checked before the first line is written, so a bad argument leaves
// nothing in the log. The table then takes one of two forms: a single row of model attributes, or
// one row for each object that passes the name filter and the zero test.
PyObject *Model_printAttr(PyObject *self, PyObject *attrname, PyObject *filter)
{
    Ref names;
    // A string must be caught first, because it is iterable itself and would otherwise be taken as
    // a list of one-letter attribute names. It is wrapped in a list so that the code below sees
    // one form.
    if (PyUnicode_Check(attrname)) {
        names = Ref::steal(PyList_New(1));
        if (names)
            PyList_SET_ITEM(names.get(), 0, Py_NewRef(attrname));
    } else {
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        Ref iterable_cls = abc ? Ref::steal(PyObject_GetAttrString(abc, "Iterable")) : Ref();
        if (!iterable_cls)
            return nullptr;
        int iterable = PyObject_IsInstance(attrname, iterable_cls);
        if (iterable < 0)
            return nullptr;
        if (!iterable)
            return raise_error(0, "Invalid argument");
        names = Ref::borrow(attrname);
    }
    if (!names)
        return nullptr;
    Py_ssize_t n = PyObject_Length(names);
    if (n < 0)
        return nullptr;
    std::vector<Ref> name_list;
    std::vector<bool> numeric;
    int kind = 0;   // no names: an empty model table
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref key = Ref::steal(PyLong_FromSsize_t(i));
        Ref name = key ? Ref::steal(PyObject_GetItem(names, key)) : Ref();
        if (!name)
            return nullptr;
        AttrInfo info;
        if (!attr_info(self, name, info))
            return nullptr;
        // The first name fixes the kind of the table, since all columns share the same rows.
        // ["LB", "UB"] is accepted because both belong to variables; adding "ConstrName" would
        // raise.
        if (i == 0)
            kind = info.objkind;
        else if (info.objkind != kind)
            return raise_error(0, "Attribute types are not compatible");
        // The flag picks the column's format and also decides whether its values take part in the
        // zero test. It is pushed together with the name, so that both vectors keep the same
        // index.
        numeric.push_back(info.datatype == kAttrInt || info.datatype == kAttrDouble);
        name_list.push_back(std::move(name));
    }

    if (say(self, "") < 0)
        return nullptr;
    Ref header = Ref::steal(PyUnicode_FromString(""));
    if (!header)
        return nullptr;
    // The lambda takes ownership of the piece and passes a null on as false, so a failed format()
    // can be handed in directly. After a failed concat the header is null and must not be used
    // again.
    auto append = [&](PyObject *piece) {
        if (!piece)
            return false;
        Ref p = Ref::steal(piece);
        header = Ref::steal(concat(header, p));
        return static_cast<bool>(header);
    };
    Ref kind_label;
    if (kind >= 1 && kind <= 5) {
        kind_label = Ref::steal(PyUnicode_FromString(kKindLabels[kind]));
        if (!kind_label || !append(format("%12s ", {kind_label.get()})))
            return nullptr;
    }
    for (const Ref &name : name_list)
        if (!append(format("%12s ", {name.get()})))
            return nullptr;
    if (say(self, header) < 0)
        return nullptr;
    // Each column is 12 characters and a blank, 13 in all, and the last blank is not underlined.
    // Two variable attributes give 13 * 2 - 1 = 25, plus 13 for the object column, which is 38.
    // With no names the result is -1, which the next line turns into an empty string.
    long dashes = 13 * static_cast<long>(n) - 1 + (kind > 0 ? 13 : 0);
    if (say(self, std::string(static_cast<size_t>(dashes > 0 ? dashes : 0), '-').c_str()) < 0)
        return nullptr;

    // Both formats have the width of the header columns, so values line up beneath their names.
    // Text longer than 12 characters is not cut and shifts the rest of its row.
    auto value_text = [&](PyObject *value, bool is_numeric) {
        return format(is_numeric ? "%12g " : "%12s ", {value});
    };
    // Model attributes have no objects, so there is no label column, and neither the filter nor
    // the zero test applies. A failure anywhere leaves `line` null, which ends the loop and is
    // reported after it. An empty name list ends here too and writes an empty row.
    if (kind == 0) {
        Ref line = Ref::steal(PyUnicode_FromString(""));
        for (Py_ssize_t i = 0; i < n && line; ++i) {
            Ref value =
                Ref::steal(call(self, "getAttr", {name_list[static_cast<size_t>(i)].get()}));
            Ref text =
                value ? Ref::steal(value_text(value, numeric[static_cast<size_t>(i)])) : Ref();
            line = text ? Ref::steal(concat(line, text)) : Ref();
        }
        if (!line || say(self, line) < 0)
            return nullptr;
        return none();
    }
    if (kind < 1 || kind > 5)
        return none();   // a kind without objects: nothing to list

    // Names and values are all fetched for this one list, so position j means the same object in
    // every column.
    Ref objects, objnames;
    if (!report_objects(self, kind, objects, objnames))
        return nullptr;
    std::vector<Ref> values;
    for (const Ref &name : name_list) {
        Ref v = Ref::steal(call(self, "getAttr", {name.get(), objects.get()}));
        if (!v)
            return nullptr;
        values.push_back(std::move(v));
    }
    // The pattern is matched by Python's own fnmatch, so upper and lower case count as the
    // platform's file names do: they differ on Linux but not on Windows.
    Ref fnmatch_mod = Ref::steal(PyImport_ImportModule("fnmatch"));
    Ref fnmatch = fnmatch_mod ? Ref::steal(PyObject_GetAttrString(fnmatch_mod, "fnmatch")) : Ref();
    if (!fnmatch)
        return nullptr;
    Py_ssize_t count = PyObject_Length(objects);
    if (count < 0)
        return nullptr;
    // One text column is enough to switch the zero test off for the whole table, because text has
    // no zero to compare with.
    bool any_text = false;
    for (bool b : numeric)
        any_text = any_text || !b;
    for (Py_ssize_t j = 0; j < count; ++j) {
        Ref objname = Ref::steal(PySequence_GetItem(objnames, j));
        if (!objname)
            return nullptr;
        Ref match =
            Ref::steal(PyObject_CallFunctionObjArgs(fnmatch, objname.get(), filter, nullptr));
        int matched = match ? PyObject_IsTrue(match) : -1;
        if (matched < 0)
            return nullptr;
        if (!matched)
            continue;
        std::vector<Ref> row;
        // A row of numbers is kept only if at least one value exceeds 1e-6 in size. The pair 0 and
        // 5e-7 is skipped, while 0 and -0.25 is printed. After the first such value the test is
        // skipped, but the loop goes on, because the row needs every value.
        bool printable = any_text;
        for (size_t i = 0; i < values.size(); ++i) {
            Ref value = Ref::steal(PySequence_GetItem(values[i], j));
            if (!value)
                return nullptr;
            if (numeric[i] && !printable) {
                Ref magnitude = Ref::steal(PyNumber_Absolute(value));
                int big = magnitude ? compare(magnitude, 1e-6, Py_GT) : -1;
                if (big < 0)
                    return nullptr;
                printable = big != 0;
            }
            row.push_back(std::move(value));
        }
        if (!printable)
            continue;
        Ref line = Ref::steal(format("%12s ", {objname.get()}));
        for (size_t i = 0; i < row.size() && line; ++i) {
            Ref text = Ref::steal(value_text(row[i], numeric[i]));
            line = text ? Ref::steal(concat(line, text)) : Ref();
        }
        if (!line || say(self, line) < 0)
            return nullptr;
    }
    return none();
}

// ---------------------------------------------------------------- display

int cut(PyObject *self, PyObject *text, const char *sep)
{
    // A null text gives -1, so callers can pass format() results directly. The separators are the
    // characters at which a line longer than the limit of 90 may be broken.
    Ref s = Ref::steal(PyUnicode_FromString(sep));
    return text && s ? model_splitlongmessage(self, text, s, 90) : -1;
}

// "  <name>: <lhs> <sense> <rhs>" of one linear or quadratic constraint.
int constraint_line(PyObject *self, PyObject *c, bool quadratic)
{
    const char *sense_attr = quadratic ? "qcsense" : "sense";
    Ref sense = Ref::steal(read(c, sense_attr));
    if (!sense)
        return -1;
    Ref equal = Ref::steal(objects::hvx_sense("EQUAL", "="));
    Ref less = Ref::steal(objects::hvx_sense("LESS_EQUAL", "<"));
    if (!equal || !less)
        return -1;
    // This is the answer for any sense that is neither EQUAL nor LESS_EQUAL, so only those two are
    // compared.
    const char *text = ">=";
    int eq = PyObject_RichCompareBool(sense, equal, Py_EQ);
    if (eq < 0)
        return -1;
    if (eq) {
        text = "=";
    } else {
        Ref again = Ref::steal(read(c, sense_attr));
        int le = again ? PyObject_RichCompareBool(again, less, Py_EQ) : -1;
        if (le < 0)
            return -1;
        if (le)
            text = "<=";
    }
    // The reads form a chain in which each needs the one before, so testing `rhs` alone covers the
    // name, the row and the right-hand side. sense_text stands outside the chain and needs its own
    // test.
    Ref name = Ref::steal(read(c, quadratic ? "qcName" : "constrName"));
    Ref name_text = name ? Ref::steal(PyObject_Str(name)) : Ref();
    Ref row = name_text ? Ref::steal(call(self, quadratic ? "getQCRow" : "getRow", {c})) : Ref();
    Ref rhs = row ? Ref::steal(read(c, quadratic ? "qcrhs" : "rhs")) : Ref();
    Ref sense_text = Ref::steal(PyUnicode_FromString(text));
    if (!rhs || !sense_text)
        return -1;
    return cut(self,
               Ref::steal(format("  %s: %s %s %g",
                                 {name_text.get(), row.get(), sense_text.get(), rhs.get()})),
               " ");
}

int full_listing(PyObject *self)
{
    // Only -1 means maximize; every other value is written as "Minimize".
    Ref sense = Ref::steal(read(self, "modelsense"));
    int maximize = sense ? compare_int(sense, -1, Py_EQ) : -1;
    if (maximize < 0 || say(self, maximize ? "Maximize" : "Minimize") < 0)
        return -1;
    Ref objective = Ref::steal(call(self, "getObjective"));
    Ref objtext = objective ? Ref::steal(PyObject_Str(objective)) : Ref();
    // The objective may be broken at its plus and minus signs, so that terms stay whole, whereas
    // constraints are broken at blanks.
    if (!objtext || cut(self, Ref::steal(format("  %s", {objtext.get()})), "+-") < 0)
        return -1;
    if (say(self, "Subject To") < 0)
        return -1;
    for (const char *list : {"getConstrs", "getQConstrs"}) {
        Ref cs = Ref::steal(call(self, list));
        Ref it = cs ? Ref::steal(PyObject_GetIter(cs)) : Ref();
        if (!it)
            return -1;
        while (Ref c = Ref::steal(PyIter_Next(it))) {
            // The constraint is written through the Python method, so an override of display
            // applies to each line. Each of these calls also passes the deprecation warning in
            // Model_display again.
            Ref r = Ref::steal(call(self, "display", {c.get()}));
            if (!r)
                return -1;
        }
        // PyIter_Next returns null both at the end and on an error, and only the pending exception
        // tells them apart. Without this test a failed iteration would look like a shorter list.
        if (PyErr_Occurred())
            return -1;
    }

    Ref binary = Ref::steal(objects::hvx_sense("BINARY", "B"));
    Ref integer = Ref::steal(objects::hvx_sense("INTEGER", "I"));
    Ref bins = Ref::steal(PyList_New(0)), ints = Ref::steal(PyList_New(0));
    Ref bounded = Ref::steal(PyList_New(0));
    Ref vars = Ref::steal(call(self, "getVars"));
    Ref it = vars ? Ref::steal(PyObject_GetIter(vars)) : Ref();
    if (!binary || !integer || !bins || !ints || !bounded || !it)
        return -1;
    // One pass sorts the variables into the three lists used below, in model order. A variable can
    // be in `bounded` as well as in one of the name lists, and types other than binary and integer
    // get no name entry.
    while (Ref v = Ref::steal(PyIter_Next(it))) {
        Ref vtype = Ref::steal(read(v, "vType"));
        if (!vtype)
            return -1;
        int is_bin = PyObject_RichCompareBool(vtype, binary, Py_EQ);
        int is_int = is_bin == 0 ? PyObject_RichCompareBool(vtype, integer, Py_EQ) : 0;
        if (is_bin < 0 || is_int < 0)
            return -1;
        if (is_bin || is_int) {
            Ref name = Ref::steal(read(v, "varName"));
            Ref text = name ? Ref::steal(PyObject_Str(name)) : Ref();
            if (!text || PyList_Append(is_bin ? bins : ints, text) < 0)
                return -1;
        }
        Ref lb = Ref::steal(read(v, "lb"));
        int lb_nonzero = lb ? compare_int(lb, 0, Py_NE) : -1;
        if (lb_nonzero < 0)
            return -1;
        // A variable is listed when its bounds differ from the defaults of its type: a lower bound
        // other than 0, or an upper bound other than 1 for binaries, below 1e9 for integers and
        // below 1e30 for the rest. An integer variable from 0 to 10 is listed, a continuous one
        // from 0 to 1e30 is not, and a binary fixed at 0 is.
        int listed = lb_nonzero;
        if (!listed) {
            Ref ub = Ref::steal(read(v, "ub"));
            if (!ub)
                return -1;
            listed = is_bin ? compare_int(ub, 1, Py_NE) : compare(ub, is_int ? 1e9 : 1e30, Py_LT);
            if (listed < 0)
                return -1;
        }
        if (listed && PyList_Append(bounded, v) < 0)
            return -1;
    }
    if (PyErr_Occurred())
        return -1;

    if (PyList_GET_SIZE(bounded.get()) > 0) {
        if (say(self, "Bounds") < 0)
            return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bounded.get()); ++i) {
            PyObject *v = PyList_GET_ITEM(bounded.get(), i);
            Ref lb = Ref::steal(read(v, "lb"));
            Ref ub = lb ? Ref::steal(read(v, "ub")) : Ref();
            Ref name = ub ? Ref::steal(read(v, "varName")) : Ref();
            Ref text = name ? Ref::steal(PyObject_Str(name)) : Ref();
            if (!text)
                return -1;
            // Equality is tested first so that a fixed variable prints as "x = 3" and not as "3 <=
            // x <= 3".
            int fixed = PyObject_RichCompareBool(lb, ub, Py_EQ);
            if (fixed < 0)
                return -1;
            Ref line;
            if (fixed) {
                line = Ref::steal(format("  %s = %g", {text.get(), lb.get()}));
            } else {
                // "free" needs both bounds to be infinite, so the upper one is examined only when
                // the lower one is. A variable with just one infinite bound is printed as a range,
                // for example "-1e+30 <= x <= 5".
                int free_lo = compare(lb, -1e30, Py_LE);
                int free_hi = free_lo > 0 ? compare(ub, 1e30, Py_GE) : 0;
                if (free_lo < 0 || free_hi < 0)
                    return -1;
                line = Ref::steal(free_lo && free_hi ? format("  %s free", {text.get()})
                                                     : format("  %g <= %s <= %g",
                                                              {lb.get(), text.get(), ub.get()}));
            }
            if (say(self, line) < 0)
                return -1;
        }
    }
    const struct {
        const char *heading;
        PyObject *names;
    } groups[] = {{"Binaries", bins}, {"General Integers", ints}};
    // The whole list is formatted with %s, so the names appear as Python writes a list, in
    // brackets and quotes: "  ['x', 'y']". Empty groups are left out together with their heading.
    for (const auto &g : groups) {
        if (PyList_GET_SIZE(g.names) == 0)
            continue;
        if (say(self, g.heading) < 0 || cut(self, Ref::steal(format("  %s", {g.names})), " ") < 0)
            return -1;
    }
    return 0;
}

PyObject *Model_display(PyObject *self, PyObject *obj)
{
    // A false result ends the call before anything is written to the log.
    if (!env_support::warn_deprecated("Model.display() is deprecated"))
        return nullptr;
    int rc = 0;
    // None asks for the whole model. An object that is neither a linear nor a quadratic constraint
    // leaves rc at 0, so the call writes nothing and returns None without an error.
    if (obj == Py_None)
        rc = full_listing(self);
    else if (is_constr(obj))
        rc = constraint_line(self, obj, false);
    else if (is_qconstr(obj))
        rc = constraint_line(self, obj, true);
    return rc < 0 ? nullptr : none();
}

// ---------------------------------------------------------------- docs

const char kPrintStatsDoc[] =
    "ROUTINE:\n  printStats()\n\n"
    "PURPOSE:\n  Write a summary of the model into the log: its size, the kinds of its\n"
    "  variables and constraints, and the ranges of its coefficients.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.printStats()";

const char kPrintQualityDoc[] =
    "ROUTINE:\n  printQuality()\n\n"
    "PURPOSE:\n  Write the largest violations of the current solution into the log.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.optimize()\n  model.printQuality()";

const char kPrintAttrDoc[] =
    "ROUTINE:\n  printAttr(attrname, filter='*')\n\n"
    "PURPOSE:\n  Write the values of one or more attributes into the log as a table.\n"
    "  Object attributes list the objects whose names match the filter and\n"
    "  whose values are not all zero.\n\n"
    "ARGUMENTS:\n  attrname: an attribute name, or a list of names of one object kind.\n"
    "  filter (string): a pattern with '*' and '?' for the object names.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.printAttr(\"X\")\n  model.printAttr([\"LB\", \"UB\"], \"x*\")";

}   // namespace

void model_report_members(ClassBuilder &b)
{
    // full_listing calls this method back by name for each constraint, so the name here and the
    // one there must agree.
    b.method({"display", Forward<Model_display>, {"self", "obj=None"}});
    b.method(
        {"printAttr", Forward<Model_printAttr>, {"self", "attrname", "filter='*'"}, kPrintAttrDoc});
    // suffix_name looks this method up by name and treats any failure as a missing suffix. A
    // rename here alone would raise no error; the constraint names would just vanish from
    // printQuality.
    b.method({"_getConstrName", Forward<Model_getConstrName>, {"self", "index"}});
    b.method({"printQuality", Forward<Model_printQuality>, {"self"}, kPrintQualityDoc});
    b.method({"printStats", Forward<Model_printStats>, {"self"}, kPrintStatsDoc});
}

}   // namespace halvexpy
