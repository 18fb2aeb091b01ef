// model_building_families.cpp: families of variables and constraints.
//
// addVars adds a whole family with one library call, and addConstrs adds one
// constraint per item of a generator, keyed by the generator's loop
// variables.  Keys and subscripted names are made by model_keys.cpp.
//
// addVars checks everything, its keys included, before the library call:
// a refused family adds nothing.  Its names live in one buffer with one
// pointer array into it; its handles are made by the fast constructor.  A
// big family's library call runs on a thread of its own (LibraryWorker),
// after the names when they need no interpreter, while the main thread
// makes the handles and fills the mapping.
#include "model/model_building.h"

#include "binding/number.h"
#include "containers/containers.h"
#include "cpython/cpython.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace halvexpy {

using namespace building;

namespace {

// `candidate` itself when it is an int of that value, else a new int.
PyObject *int_object(PyObject *candidate, Py_ssize_t value)
{
    if (PyLong_CheckExact(candidate)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(candidate, &overflow);
        if (!overflow && v == value)
            return Py_NewRef(candidate);
    }
    return PyLong_FromSsize_t(value);
}

// ---------------------------------------------------------------- addVars

const char kAddVarsDoc[] =
    "ROUTINE:\n  addVars(*indexes, lb=0.0, ub=HVX.INFINITY, obj=0.0,\n"
    "          vtype=HVX.CONTINUOUS, name=\"\")\n\n"
    "PURPOSE:\n  Add a family of variables, one per key of the index sets, in\n"
    "  one call.\n\n"
    "ARGUMENTS:\n"
    "  indexes: one or more index sets; an int n stands for range(n).  Several\n"
    "    sets give one key per combination (a tuple).\n"
    "  lb, ub, obj: one number for all, or per key: a list in key order or a\n"
    "    dict by key.\n"
    "  vtype: one type character for all, or per key.\n"
    "  name: a base name, subscripted with each key (x[1,2]), or names per\n"
    "    key.\n\n"
    "RETURN VALUE:\n  A tupledict from key to Var.\n\n"
    "NOTE:\n  Names must be ASCII.\n\n"
    "EXAMPLE:\n  x = model.addVars(2, 3, vtype=HVX.BINARY, name=\"x\")\n"
    "  y = model.addVars(['a', 'b'], lb=[1, 2], name=\"y\")";

const char *const kAddVarsKeywords[] = {"lb", "ub", "obj", "vtype", "name"};

// The names of a family in one buffer, NUL-terminated one after another.
struct NameBuffer {
    std::string bytes;
    std::vector<size_t> starts;
    std::vector<char *> pointers;

    void finish()
    {
        pointers.resize(starts.size());
        for (size_t i = 0; i < starts.size(); ++i)
            pointers[i] = bytes.data() + starts[i];
    }
};

PyObject *not_ascii(PyObject *name)
{
    Ref arg = Ref::steal(Py_BuildValue("(sOs)", "Cannot convert ", name, "to ASCII characters"));
    Ref err = arg ? Ref::steal(PyObject_CallOneArg(PyExc_OverflowError, arg)) : Ref();
    if (err)
        PyErr_SetObject(PyExc_OverflowError, err);
    return nullptr;
}

// The library reads a name up to its first NUL: one inside would cut it short.
bool nul_in_name()
{
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
}

bool is_ascii(const std::string &s, size_t from)
{
    for (size_t i = from; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) > 127)
            return false;
    return true;
}

// "str(base)[": the head of every name of a family with a base name.
bool base_head(PyObject *base, std::string &head)
{
    Ref base_text = Ref::steal(PyObject_Str(base));
    if (!base_text || !append_utf8(head, base_text))
        return false;
    head.push_back('[');
    return true;
}

// The keys of a big family with a base name, read into plain data when every
// member is an int of 64 bits or an ASCII str without NUL (and the head is
// ASCII without NUL): its names are then written off the main thread, by
// names_from_plain, and cannot fail a check.
struct PlainNames {
    struct Member {
        const char *text;   // null: the int `value`; else `value` characters
        long long value;
    };
    std::string head;
    std::vector<Member> members;
    std::vector<size_t> ends;   // the members of key i end at ends[i]
    bool used = false;
};

bool plain_member(PyObject *m, PlainNames::Member &out)
{
    if (PyLong_CheckExact(m)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(m, &overflow);
        out = {nullptr, v};
        return !overflow && !(v == -1 && PyErr_Occurred());
    }
    if (!PyUnicode_CheckExact(m) || !PyUnicode_IS_ASCII(m))
        return false;
    out = {static_cast<const char *>(PyUnicode_DATA(m)), PyUnicode_GET_LENGTH(m)};
    return !memchr(out.text, '\0', static_cast<size_t>(out.value));
}

// Reads the keys into `out`; false (no exception) when a key is not plain.
bool read_plain_names(const std::string &head, PyObject *keys, PlainNames &out)
{
    if (!is_ascii(head, 0) || head.find('\0') != std::string::npos)
        return false;
    Py_ssize_t n = PyList_GET_SIZE(keys);
    out.head = head;
    out.members.reserve(static_cast<size_t>(n));
    out.ends.resize(static_cast<size_t>(n));
    PlainNames::Member m;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *key = PyList_GET_ITEM(keys, i);
        if (PyTuple_CheckExact(key)) {
            for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(key); ++j) {
                if (!plain_member(PyTuple_GET_ITEM(key, j), m))
                    return false;
                out.members.push_back(m);
            }
        } else {
            if (!plain_member(key, m))
                return false;
            out.members.push_back(m);
        }
        out.ends[i] = out.members.size();
    }
    return out.used = true;
}

// The names of plain keys, as names_from_base writes them.  Touches no
// Python object: the str members' characters stay put while the keys live.
void names_from_plain(const PlainNames &plain, NameBuffer &buf)
{
    const size_t n = plain.ends.size();
    buf.starts.resize(n);
    buf.bytes.reserve(n * (plain.head.size() + 8));
    char digits[24];
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        buf.starts[i] = buf.bytes.size();
        buf.bytes += plain.head;
        for (const size_t first = j; j < plain.ends[i]; ++j) {
            if (j > first)
                buf.bytes.push_back(',');
            const PlainNames::Member &m = plain.members[j];
            if (m.text) {
                buf.bytes.append(m.text, static_cast<size_t>(m.value));
            } else {
                auto r = std::to_chars(digits, digits + sizeof digits, m.value);
                buf.bytes.append(digits, r.ptr);
            }
        }
        buf.bytes.push_back(']');
        buf.bytes.push_back('\0');
    }
    buf.finish();
}

// Every key subscripted onto one base name; with `plain` (a big family),
// only read into it when the keys allow, the names written later.
bool names_from_base(PyObject *base, PyObject *keys, NameBuffer &buf, PlainNames *plain)
{
    std::string head;
    if (!base_head(base, head))
        return false;
    if (plain && read_plain_names(head, keys, *plain))
        return true;
    if (plain) {
        plain->members = {};
        plain->ends = {};
    }
    Py_ssize_t n = PyList_GET_SIZE(keys);
    buf.starts.resize(static_cast<size_t>(n));
    buf.bytes.reserve(static_cast<size_t>(n) * (head.size() + 8));
    for (Py_ssize_t i = 0; i < n; ++i) {
        size_t start = buf.bytes.size();
        buf.starts[i] = start;
        buf.bytes += head;
        if (!append_index_text(buf.bytes, PyList_GET_ITEM(keys, i)))
            return false;
        buf.bytes.push_back(']');
        if (!is_ascii(buf.bytes, start)) {
            Ref name = Ref::steal(index_name(base, PyList_GET_ITEM(keys, i)));
            if (name)
                not_ascii(name);
            return false;
        }
        if (buf.bytes.find('\0', start) != std::string::npos)
            return nul_in_name();
        buf.bytes.push_back('\0');
    }
    return true;
}

// One name per key, each a str of ASCII characters.  `any` tells whether
// the names hold a character at all (all empty: no names).
bool names_from_list(PyObject *names, NameBuffer &buf, bool &any)
{
    Py_ssize_t n = PyList_GET_SIZE(names);
    size_t total = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *name = PyList_GET_ITEM(names, i);
        Py_ssize_t len = PyUnicode_Check(name) ? PyUnicode_GET_LENGTH(name) : PyObject_Length(name);
        if (len < 0)
            return false;
        total += static_cast<size_t>(len);
    }
    any = total > 0;
    if (!any)
        return true;
    buf.starts.resize(static_cast<size_t>(n));
    buf.bytes.reserve(total + static_cast<size_t>(n) + 1);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *name = PyList_GET_ITEM(names, i);
        if (!PyUnicode_Check(name)) {
            PyErr_Format(PyExc_TypeError, "variable names must be str, not '%.200s'",
                         Py_TYPE(name)->tp_name);
            return false;
        }
        if (!PyUnicode_IS_ASCII(name)) {
            not_ascii(name);
            return false;
        }
        const char *text = static_cast<const char *>(PyUnicode_DATA(name));
        const size_t len = static_cast<size_t>(PyUnicode_GET_LENGTH(name));
        if (memchr(text, '\0', len))
            return nul_in_name();
        buf.starts[i] = buf.bytes.size();
        buf.bytes.append(text, len);
        buf.bytes.push_back('\0');
    }
    return true;
}

// The name argument of addVars into `buf`; `named` false for no names.
// With `plain`, a base name over plain keys is only read into it.
bool family_names(PyObject *kwargs, PyObject *keys, NameBuffer &buf, bool &named,
                  PlainNames *plain_keys)
{
    named = false;
    PyObject *name = kwargs ? PyDict_GetItemWithError(kwargs, intern("name")) : nullptr;
    if (!name)
        return !PyErr_Occurred();
    int plain = PyObject_RichCompareBool(name, empty_str(), Py_EQ);
    if (plain < 0)
        return false;
    if (!plain)
        plain = PyObject_RichCompareBool(name, Py_None, Py_EQ);
    if (plain)
        return plain > 0;
    if (PyUnicode_Check(name)) {
        named = true;
        return names_from_base(name, keys, buf, plain_keys);
    }
    Py_ssize_t n = PyList_GET_SIZE(keys);
    Ref names = Ref::steal(listify_values(kwargs, keys, n, intern("name"), empty_str()));
    if (!names)
        return false;
    if (PyList_GET_SIZE(names.get()) != n) {
        PyErr_SetNone(PyExc_AssertionError);
        return false;
    }
    // A list whose first and last names are the same non-empty name is a
    // base name.
    PyObject *first = PyList_GET_ITEM(names.get(), 0);
    int base = PyObject_IsTrue(first);
    if (base > 0)
        base = PyObject_RichCompareBool(first, PyList_GET_ITEM(names.get(), n - 1), Py_EQ);
    if (base < 0)
        return false;
    if (base) {
        named = true;
        return names_from_base(first, keys, buf, plain_keys);
    }
    return names_from_list(names, buf, named);
}

// The n listified values of one keyword, each converted into `out`.
template <class T, class Convert>
bool convert_listed(PyObject *list, Py_ssize_t n, std::vector<T> &out, Convert convert)
{
    if (PyList_GET_SIZE(list) != n) {
        PyErr_SetNone(PyExc_AssertionError);
        return false;
    }
    out.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!convert(PyList_GET_ITEM(list, i), out[i]))
            return false;
    return true;
}

// lb, ub or obj per key: a float for all, else listified and converted.
bool family_values(PyObject *kwargs, PyObject *keys, const char *arg, double deflt,
                   std::vector<double> &out)
{
    Py_ssize_t n = PyList_GET_SIZE(keys);
    PyObject *val = kwargs ? PyDict_GetItemWithError(kwargs, intern(arg)) : nullptr;
    if (!val && PyErr_Occurred())
        return false;
    if (!val || PyFloat_Check(val)) {
        out.assign(static_cast<size_t>(n), val ? PyFloat_AS_DOUBLE(val) : deflt);
        return true;
    }
    Ref dflt = Ref::steal(PyFloat_FromDouble(deflt));
    Ref list = dflt ? Ref::steal(listify_values(kwargs, keys, n, intern(arg), dflt)) : Ref();
    return list && convert_listed(list, n, out, real_value);
}

bool family_types(PyObject *kwargs, PyObject *keys, std::vector<char> &out)
{
    Py_ssize_t n = PyList_GET_SIZE(keys);
    PyObject *val = kwargs ? PyDict_GetItemWithError(kwargs, intern("vtype")) : nullptr;
    if (!val && PyErr_Occurred())
        return false;
    char code = 'C';
    if (!val || PyUnicode_Check(val)) {
        if (val && !to_char(val, code))
            return false;
        out.assign(static_cast<size_t>(n), code);
        return true;
    }
    static PyObject *continuous = PyUnicode_InternFromString("C");
    Ref list = Ref::steal(listify_values(kwargs, keys, n, intern("vtype"), continuous));
    return list && convert_listed(list, n, out, to_char);
}

bool check_keywords(PyObject *kwargs)
{
    if (!kwargs)
        return true;
    Ref unexpected = Ref::steal(PySet_New(kwargs));
    if (!unexpected)
        return false;
    for (const char *k : kAddVarsKeywords)
        if (PySet_Discard(unexpected, intern(k)) < 0)
            return false;
    if (PySet_GET_SIZE(unexpected.get()) == 0)
        return true;
    Ref names = Ref::steal(PySequence_List(unexpected));
    Ref text = names ? Ref::steal(PyObject_Str(names)) : Ref();
    if (text)
        PyErr_Format(PyExc_TypeError, "addVars() got unexpected keyword argument(s) %U",
                     text.get());
    return false;
}

// From this many variables on, the library call runs beside the handles.
constexpr Py_ssize_t kWorkerMin = 200000;

// The library call of a big family on a thread of its own, after `prepare`
// (the names, when written there): the main thread meanwhile makes the
// handles and, once they all exist, lets the call go, then fills the
// mapping.  The thread touches no Python object, and nothing else touches
// the model while it runs: the main thread keeps the interpreter lock and
// calls nothing of the library until it has joined.  When no thread can be
// started, both run on the main thread once the call is let go.  Destroyed
// before then, the call is dropped; the thread is always joined.
class LibraryWorker {
public:
    LibraryWorker(std::function<void()> prepare, std::function<int()> call)
        : prepare_(std::move(prepare)), call_(std::move(call))
    {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            here_ = true;
        }
    }
    ~LibraryWorker()
    {
        release(false);
        if (thread_.joinable())
            thread_.join();
    }
    LibraryWorker(const LibraryWorker &) = delete;
    LibraryWorker &operator=(const LibraryWorker &) = delete;

    // Lets the call go, or drops it; the first decision holds.
    void release(bool call)
    {
        int waiting = kWait;
        if (!state_.compare_exchange_strong(waiting, call ? kGo : kDrop))
            return;
        state_.notify_one();
        if (here_ && call)
            run();
    }
    // Waits for the thread: the call's code (0 when dropped); an exception
    // of `prepare` is thrown again here.
    int join()
    {
        if (thread_.joinable())
            thread_.join();
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
        return code_;
    }

private:
    enum { kWait, kGo, kDrop };

    void run()
    {
        try {
            prepare_();
        } catch (...) {
            error_ = std::current_exception();
            return;
        }
        state_.wait(kWait);
        if (state_.load() == kGo)
            code_ = call_();
    }

    std::function<void()> prepare_;
    std::function<int()> call_;
    std::atomic<int> state_{kWait};
    std::thread thread_;
    bool here_ = false;
    int code_ = 0;
    std::exception_ptr error_;
};

// A key whose hashing and comparison run no caller code: an exact int, str,
// float, a bool, None, or an exact tuple of those (nested a few levels).
bool hash_runs_no_code(PyObject *key, int depth = 0)
{
    if (PyLong_CheckExact(key) || PyUnicode_CheckExact(key) || PyFloat_CheckExact(key) ||
        PyBool_Check(key) || key == Py_None)
        return true;
    if (!PyTuple_CheckExact(key) || depth > 3)
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
        if (!hash_runs_no_code(PyTuple_GET_ITEM(key, i), depth + 1))
            return false;
    return true;
}

// The mapping keys[i] -> handles[i] in the empty dict `result`.  Keys whose
// hashing runs no caller code are hashed first and the dict filled at its
// final size (cpython::dict_fill); others go in one by one.  With
// `plain_only`, nothing is done when a key's hashing could run caller code.
// 1 filled, 0 nothing done, -1 with an exception.
int fill_mapping(PyObject *result, PyObject *keys, PyObject *handles, bool plain_only)
{
    const Py_ssize_t n = PyList_GET_SIZE(keys);
    PyObject *const *k = PySequence_Fast_ITEMS(keys);
    PyObject *const *v = PySequence_Fast_ITEMS(handles);
    std::vector<Py_hash_t> hashes;
    if (cpython::kDictFill || plain_only) {
        try {
            if (cpython::kDictFill)
                hashes.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
            return -1;
        }
        bool plain = true;
        for (Py_ssize_t i = 0; i < n && plain; ++i) {
            plain = hash_runs_no_code(k[i]);
            if (plain && !hashes.empty() && (hashes[i] = PyObject_Hash(k[i])) == -1)
                return -1;
        }
        if (!plain && plain_only)
            return 0;
        if (!plain)
            hashes.clear();
        else if (!hashes.empty())
            if (int filled = cpython::dict_fill(result, k, v, hashes.data(), n))
                return filled;
    }
    for (Py_ssize_t i = 0; i < n; ++i)
        if (cpython::dict_set_known_hash(result, k[i], v[i], hashes.empty() ? -1 : hashes[i]) < 0)
            return -1;
    return 1;
}

PyObject *Model_addVars(PyObject *self, Rest rest, Keywords keywords)
{
    PyObject *indexes = rest.tuple, *kwargs = keywords.dict;
    Ref capsule = Ref::steal(model_live_capsule(self));
    if (!capsule)
        return nullptr;
    if (!check_keywords(kwargs))
        return nullptr;
    // A family is a million new objects at most a few calls away: collecting
    // while they are made would scan them over and over.
    GcPause pause;
    Ref keys = Ref::steal(expand_keys(indexes));
    if (!keys)
        return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(keys.get());
    if (n == 0)
        return tupledict_new();
    int count = 0;
    if (!int32_count(n, count) || model_setup(self) < 0)
        return nullptr;

    NameBuffer names;
    bool named = false;
    std::vector<double> lb, ub, obj;
    std::vector<char> types;
    PlainNames plain;
    const bool big = n >= kWorkerMin;
    try {
        if (!family_names(kwargs, keys, names, named, big ? &plain : nullptr) ||
            !family_values(kwargs, keys, "lb", 0.0, lb) ||
            !family_values(kwargs, keys, "ub", kInfinity, ub) ||
            !family_values(kwargs, keys, "obj", 0.0, obj) || !family_types(kwargs, keys, types))
            return nullptr;
        if (!plain.used)
            names.finish();
    } catch (const std::bad_alloc &) {
        return raise_error(HVX_ERROR_OUT_OF_MEMORY, "Out of memory for variable namespace");
    }

    HVXmodel *ptr = nullptr;
    if (!unwrap(capsule.get(), ptr))
        return nullptr;
    int mode = model_updatemode(self);
    if (mode < 0 && PyErr_Occurred())
        return nullptr;
    Ref list = Ref::steal(model_list(self, HandleKind::kVar));
    if (!list)
        return nullptr;
    if (!PyList_Check(list.get())) {
        PyErr_SetString(PyExc_TypeError, "the model's handle list is not a list");
        return nullptr;
    }

    // The handles are made before the library call, so that a failure to
    // make them adds nothing.
    Ref handles = Ref::steal(PyList_New(n));
    Ref result = handles ? Ref::steal(tupledict_new()) : Ref();
    if (!result)
        return nullptr;
    auto call = [&] {
        return HVXaddvars(ptr, count, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(),
                          ub.data(), types.data(), named ? names.pointers.data() : nullptr);
    };
    // Without memory for the worker, the main thread does its work.
    std::optional<LibraryWorker> worker;
    try {
        if (big)
            worker.emplace(
                [&] {
                    if (plain.used)
                        names_from_plain(plain, names);
                },
                call);
    } catch (const std::bad_alloc &) {
    }
    Py_ssize_t base = PyList_GET_SIZE(list.get());
    HandleBatch batch(HandleKind::kVar);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Numbered at once, a variable whose key is its own position (the
        // keys of a model's first family 0..n-1) shares that key's int.
        Ref index = Ref::steal(mode == 1 ? int_object(PyList_GET_ITEM(keys.get(), i), base + i)
                                         : PyLong_FromLong(-1));
        PyObject *h = index ? batch.make(capsule, index.get()) : nullptr;
        if (!h)
            return nullptr;
        PyList_SET_ITEM(handles.get(), i, h);
    }

    // Beside the library call, the mapping of keys whose hashing runs no
    // caller code; its failure is reported after the call's.
    int filled = 0, code = 0;
    Ref fill_error;
    if (worker) {
        worker->release(true);
        filled = fill_mapping(result, keys, handles, true);
        if (filled < 0)
            fill_error = Ref::steal(PyErr_GetRaisedException());
        try {
            code = worker->join();
        } catch (const std::exception &) {
            return raise_error(HVX_ERROR_OUT_OF_MEMORY, "Out of memory for variable namespace");
        }
    } else {
        try {
            if (plain.used)
                names_from_plain(plain, names);
        } catch (const std::bad_alloc &) {
            return raise_error(HVX_ERROR_OUT_OF_MEMORY, "Out of memory for variable namespace");
        }
        code = call();
    }
    if (code)
        return raise_error(code, self);
    Py_ssize_t size = PyList_GET_SIZE(list.get());
    if (PyList_SetSlice(list, size, size, handles) < 0)
        return nullptr;
    if (fill_error) {
        PyErr_SetRaisedException(fill_error.release());
        return nullptr;
    }
    // Other keys are hashed only now: an unhashable or repeated key fails
    // the returned mapping, while the variables stay in the model with their
    // handles.
    if (!filled && fill_mapping(result, keys, handles, false) < 0)
        return nullptr;
    if (PyDict_GET_SIZE(result.get()) != n) {
        PyErr_SetString(PyExc_KeyError, "Duplicate keys in Model.addVars()");
        return nullptr;
    }
    // The key order is the dict's own: the family needs no position map.
    if (!set_insertion_order(result))
        return nullptr;
    // Numbered at once, the family's positions are known: its sums and
    // products pass them on to the rows and the objective.
    if (mode == 1)
        note_family_columns(result, capsule, handles, base);
    note_family_grid(result, indexes, handles);
    return result.release();
}

// ---------------------------------------------------------------- addConstrs

const char kAddConstrsDoc[] =
    "ROUTINE:\n  addConstrs(constrs, name=\"\")\n\n"
    "PURPOSE:\n  Add one constraint per item of a generator expression.\n\n"
    "ARGUMENTS:\n"
    "  constrs: a generator expression of constraints, as addConstr takes\n"
    "    them.\n"
    "  name: a base name subscripted with each key (c[1,2]), a dict from key\n"
    "    to name, or \"_\" to name each constraint by its key.\n\n"
    "RETURN VALUE:\n  A tupledict from key to constraint, the key being the\n"
    "  values of the generator's loop variables.\n\n"
    "EXAMPLE:\n  c = model.addConstrs((x[i, j] <= 1 for i in I for j in J), name='c')";

// The name index_name(name, key) gives, written into `text`, for a base
// name of ASCII text and a key of ints and ASCII texts; null (no
// exception) for any other pair, and for a name holding a NUL, which the
// general path refuses.
const char *plain_index_name(std::string &text, PyObject *name, PyObject *key)
{
    if (PyUnicode_GET_LENGTH(name) == 0)
        return "";
    auto plain = [](PyObject *o) {
        return PyLong_CheckExact(o) || (PyUnicode_CheckExact(o) && PyUnicode_IS_ASCII(o));
    };
    if (!plain(key)) {
        if (!PyTuple_CheckExact(key))
            return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
            if (!plain(PyTuple_GET_ITEM(key, i)))
                return nullptr;
    }
    text.assign(static_cast<const char *>(PyUnicode_DATA(name)),
                static_cast<size_t>(PyUnicode_GET_LENGTH(name)));
    text.push_back('[');
    if (!append_index_text(text, key)) {
        PyErr_Clear();
        return nullptr;
    }
    text.push_back(']');
    if (std::memchr(text.data(), 0, text.size()))
        return nullptr;
    return text.c_str();
}

// The entries of addConstrs's mapping while its keys are ints, texts or
// tuples of those (whose hashing and comparison run no caller code):
// hashed as they come, so that a key that cannot be hashed fails the item
// that gave it, and stored at the end, at the mapping's final size.
class HeldEntries {
public:
    HeldEntries() = default;
    HeldEntries(const HeldEntries &) = delete;
    HeldEntries &operator=(const HeldEntries &) = delete;
    ~HeldEntries() { drop(); }

    static bool plain(PyObject *key)
    {
        auto scalar = [](PyObject *o) { return PyLong_CheckExact(o) || PyUnicode_CheckExact(o); };
        if (scalar(key))
            return true;
        if (!PyTuple_CheckExact(key))
            return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
            if (!scalar(PyTuple_GET_ITEM(key, i)))
                return false;
        return true;
    }
    // Holds key: value; false with an exception.
    bool hold(PyObject *key, PyObject *value)
    {
        Py_hash_t hash = PyObject_Hash(key);
        if (hash == -1)
            return false;
        try {
            keys_.push_back(key);
            values_.push_back(value);
            hashes_.push_back(hash);
        } catch (const std::bad_alloc &) {
            keys_.resize(hashes_.size());
            values_.resize(hashes_.size());
            PyErr_NoMemory();
            return false;
        }
        Py_INCREF(key);
        Py_INCREF(value);
        return true;
    }
    // Stores what is held into `result`, as the loop would have stored it
    // item by item: plain stores while no key repeats, item assignment from
    // the first repeat on (`in_order` tells which).  0, or -1.
    int store(PyObject *result, bool &in_order)
    {
        const Py_ssize_t n = static_cast<Py_ssize_t>(keys_.size());
        int filled = 0;
        if (in_order && n > 0)
            filled = cpython::dict_fill(result, keys_.data(), values_.data(), hashes_.data(), n);
        if (filled > 0 && PyDict_GET_SIZE(result) != n) {
            // Only the last key can have repeated one before (the others
            // would have left the dict untouched): it takes item assignment.
            in_order = false;
            if (PyObject_SetItem(result, keys_[n - 1], values_[n - 1]) < 0)
                filled = -1;
        }
        for (Py_ssize_t i = 0; i < n && filled == 0; ++i) {
            if (in_order) {
                const Py_ssize_t before = PyDict_GET_SIZE(result);
                if (cpython::dict_set_known_hash(result, keys_[i], values_[i], hashes_[i]) < 0) {
                    filled = -1;
                    break;
                }
                if (PyDict_GET_SIZE(result) != before)
                    continue;
                in_order = false;
            }
            if (PyObject_SetItem(result, keys_[i], values_[i]) < 0)
                filled = -1;
        }
        drop();
        return filled < 0 ? -1 : 0;
    }

private:
    void drop()
    {
        for (size_t i = 0; i < keys_.size(); ++i) {
            Py_DECREF(keys_[i]);
            Py_DECREF(values_[i]);
        }
        keys_.clear();
        values_.clear();
        hashes_.clear();
    }
    std::vector<PyObject *> keys_, values_;
    std::vector<Py_hash_t> hashes_;
};

PyObject *Model_addConstrs(PyObject *self, PyObject *constrs, PyObject *name)
{
    KeyReader reader;
    if (!make_key_reader(constrs, reader)) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError))
            return replace_error(PyExc_KeyError, 0, "Missing constraint index");
        return nullptr;
    }
    Ref result = Ref::steal(tupledict_new());
    if (!result)
        return nullptr;
    bool by_dict = PyDict_Check(name);
    int by_key = by_dict ? 0 : PyObject_RichCompareBool(name, intern("_"), Py_EQ);
    if (by_key < 0)
        return nullptr;
    // Items go to the model's addConstr, a subclass's own included.
    int own = own_addconstr(self);
    if (own < 0)
        return nullptr;
    static PyObject *name_kw = Py_BuildValue("(s)", "name");
    // Rows, their expressions and handles are no garbage to look for.
    GcPause pause;
    Ref it = Ref::steal(PyObject_GetIter(constrs));
    if (!it)
        return nullptr;
    // The result is ours until returned: while no key repeats, entries go
    // straight into the dict and the positions are its insertion order; a
    // repeated key takes item assignment from then on, which makes the
    // position map that order stands for and moves the key to the end.
    if (!set_insertion_order(result))
        return nullptr;
    bool in_order = true;
    // Short rows of the module's own addConstr named from a base text go
    // to the library without a name object or the general dispatch.
    const bool short_rows = own && !by_dict && !by_key && PyUnicode_CheckExact(name) &&
                            PyUnicode_IS_ASCII(name);
    RowRun run(self);
    std::string text;
    HeldEntries held;
    bool holding = true;
    PyObject *raw;
    while ((raw = PyIter_Next(it))) {
        Ref item = Ref::steal(raw);
        Ref key = Ref::steal(reader.read());
        if (!key)
            return nullptr;
        Ref c;
        if (short_rows) {
            if (const char *ctext = plain_index_name(text, name, key)) {
                PyObject *made = nullptr;
                int taken = add_short_row(run, item, ctext, made);
                if (taken < 0)
                    return nullptr;
                c = Ref::steal(made);
            }
        }
        if (!c) {
            Ref cname;
            if (by_dict)
                cname = Ref::steal(PyObject_CallMethodObjArgs(name, intern("get"), key.get(),
                                                              empty_str(), nullptr));
            else if (by_key)
                cname = Ref::borrow(key.get());
            else
                cname = Ref::steal(index_name(name, key));
            if (!cname)
                return nullptr;
            PyObject *call[] = {self, item.get(), cname.get()};
            c = Ref::steal(own ? add_constr(self, item, Py_None, Py_None, cname)
                               : PyObject_VectorcallMethod(intern("addConstr"), call, 2, name_kw));
            if (!c)
                return nullptr;
        }
        if (holding) {
            if (HeldEntries::plain(key)) {
                if (!held.hold(key, c))
                    return nullptr;
                continue;
            }
            holding = false;
            if (held.store(result, in_order) < 0)
                return nullptr;
        }
        if (in_order) {
            // A key seen before leaves the size as it was: the entry then
            // takes item assignment, as every later one does.
            const Py_ssize_t before = PyDict_GET_SIZE(result.get());
            if (PyDict_SetItem(result, key, c) < 0)
                return nullptr;
            if (PyDict_GET_SIZE(result.get()) != before)
                continue;
            in_order = false;
        }
        if (PyObject_SetItem(result, key, c) < 0)
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    if (holding && held.store(result, in_order) < 0)
        return nullptr;
    return result.release();
}

}   // namespace
void building::family_members(ClassBuilder &b)
{
    b.method({"addVars", Forward<Model_addVars>, {"self", "*indexes", "**kwargs"}, kAddVarsDoc});
    b.method(
        {"addConstrs", Forward<Model_addConstrs>, {"self", "constrs", "name=''"}, kAddConstrsDoc});
}

}   // namespace halvexpy
