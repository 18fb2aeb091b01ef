// model_keys.cpp: keys and the names made from them.
//
// Index sets expand into keys (the nested class __listify), keys into
// subscripted names (__indexname, _nd_indexed_names), and the items of a
// generator into the keys of its loop variables (__genexpr_key).  The
// family builders of model_building_families.cpp use the same routines.
#include "model/model_building.h"

#include "binding/iterable.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

namespace halvexpy {

using namespace building;

namespace {

// ---------------------------------------------------------------- key expansion

// A model numbers its objects by int: larger families are refused before
// any key is made.
constexpr long long kMaxKeys = INT_MAX;

PyObject *too_many_keys()
{
    return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                       "Index sets too large: more than 2147483647 keys");
}

// One index set as a list: an exact int n stands for range(n).
PyObject *index_set_list(PyObject *set)
{
    if (!PyLong_CheckExact(set))
        return PySequence_List(set);
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(set, &overflow);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    if (overflow > 0 || n > kMaxKeys)
        return too_many_keys();
    if (n < 0)
        n = 0;
    Ref out = Ref::steal(PyList_New(n));
    if (!out)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyLong_FromSsize_t(i);
        if (!v)
            return nullptr;
        PyList_SET_ITEM(out.get(), i, v);
    }
    return out.release();
}

// A key of plain items can be in no reference cycle, so the collector need
// not follow it: it drops such a tuple from its lists itself, but only after
// it has scanned it once, and a family's million keys are made in one call.
// (Keys the caller made, one index set of tuples, are left as they are:
// checking them would cost a pass over them all.)
// Plain: an object the collector does not track by type (int, str, float,
// None, ...) or a tuple it no longer tracks, the rule the collector applies
// to tuples.
bool plain_item(PyObject *o)
{
    return !PyObject_IS_GC(o) || (PyTuple_CheckExact(o) && !PyObject_GC_IsTracked(o));
}

bool plain_tuple(PyObject *t)
{
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(t); ++i)
        if (!plain_item(PyTuple_GET_ITEM(t, i)))
            return false;
    return true;
}

// a == b for two keys of exact ints and texts (or exact tuples of those),
// whose comparison and hashing run no code of anyone's: such equal keys
// find the same entry of a dict.  False for any other pair.
bool plain_keys_equal(PyObject *a, PyObject *b)
{
    auto item_equal = [](PyObject *x, PyObject *y) {
        if (x == y)
            return true;
        if (Py_TYPE(x) != Py_TYPE(y) || !(PyLong_CheckExact(x) || PyUnicode_CheckExact(x)))
            return false;
        return PyObject_RichCompareBool(x, y, Py_EQ) == 1;
    };
    if (!PyTuple_CheckExact(a))
        return item_equal(a, b);
    if (!PyTuple_CheckExact(b) || PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b))
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i)
        if (!item_equal(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i)))
            return false;
    return true;
}

}   // namespace

// The keys of the index sets (a tuple): one set gives its members, several
// the flat tuples of their product in product order, an exact tuple member
// spliced in one level deep.  New list.
PyObject *building::expand_keys(PyObject *sets)
{
    Py_ssize_t k = PyTuple_GET_SIZE(sets);
    if (k == 0) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    std::vector<Ref> lists;
    lists.reserve(static_cast<size_t>(k));
    for (Py_ssize_t i = 0; i < k; ++i) {
        lists.push_back(Ref::steal(index_set_list(PyTuple_GET_ITEM(sets, i))));
        if (!lists.back())
            return nullptr;
    }
    if (k == 1)
        return lists[0].release();

    Py_ssize_t total = 1;
    for (const Ref &l : lists) {
        Py_ssize_t n = PyList_GET_SIZE(l.get());
        if (n == 0)
            return PyList_New(0);
        if (total > kMaxKeys / n)
            return too_many_keys();
        total *= n;
    }
    Ref out = Ref::steal(PyList_New(total));
    if (!out)
        return nullptr;
    // Whether each member adds only plain items to a key (see plain_item).
    std::vector<std::vector<char>> plain(static_cast<size_t>(k));
    for (Py_ssize_t i = 0; i < k; ++i) {
        PyObject *l = lists[i].get();
        plain[i].resize(static_cast<size_t>(PyList_GET_SIZE(l)));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(l); ++j) {
            PyObject *m = PyList_GET_ITEM(l, j);
            plain[i][j] = PyTuple_CheckExact(m) ? plain_tuple(m) : plain_item(m);
        }
    }
    std::vector<Py_ssize_t> at(static_cast<size_t>(k), 0);
    for (Py_ssize_t c = 0; c < total; ++c) {
        Py_ssize_t width = 0;
        bool untracked = true;
        for (Py_ssize_t i = 0; i < k; ++i) {
            PyObject *m = PyList_GET_ITEM(lists[i].get(), at[i]);
            width += PyTuple_CheckExact(m) ? PyTuple_GET_SIZE(m) : 1;
            untracked = untracked && plain[i][at[i]];
        }
        PyObject *key = PyTuple_New(width);
        if (!key)
            return nullptr;
        Py_ssize_t w = 0;
        for (Py_ssize_t i = 0; i < k; ++i) {
            PyObject *m = PyList_GET_ITEM(lists[i].get(), at[i]);
            if (PyTuple_CheckExact(m)) {
                for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(m); ++j)
                    PyTuple_SET_ITEM(key, w++, Py_NewRef(PyTuple_GET_ITEM(m, j)));
            } else {
                PyTuple_SET_ITEM(key, w++, Py_NewRef(m));
            }
        }
        if (untracked)
            PyObject_GC_UnTrack(key);
        PyList_SET_ITEM(out.get(), c, key);
        // The last set varies fastest.
        for (Py_ssize_t i = k - 1; i >= 0; --i) {
            if (++at[i] < PyList_GET_SIZE(lists[i].get()))
                break;
            at[i] = 0;
        }
    }
    return out.release();
}

namespace {

// __listify.flatten: joins nested sequences level by level until a level
// holds a str, holds a member that cannot be iterated, or stops changing.
// New reference (possibly `x` itself).
PyObject *flatten_list(PyObject *x)
{
    Ref cur = Ref::borrow(x);
    for (;;) {
        Ref items = Ref::steal(PySequence_List(cur));
        if (!items)
            return nullptr;
        Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyUnicode_Check(PyList_GET_ITEM(items.get(), i)))
                return cur.release();
        Ref next = Ref::steal(PyList_New(0));
        if (!next)
            return nullptr;
        bool stopped = false;
        for (Py_ssize_t i = 0; i < n && !stopped; ++i) {
            Ref it = Ref::steal(PyObject_GetIter(PyList_GET_ITEM(items.get(), i)));
            PyObject *item;
            while (it && (item = PyIter_Next(it))) {
                int rc = PyList_Append(next, item);
                Py_DECREF(item);
                if (rc < 0)
                    return nullptr;
            }
            if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError))
                    return nullptr;
                PyErr_Clear();
                stopped = true;
            }
        }
        if (stopped)
            return cur.release();
        int same = PyObject_RichCompareBool(next, cur, Py_EQ);
        if (same < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                return nullptr;
            PyErr_Clear();
            return cur.release();
        }
        if (same)
            return cur.release();
        cur = std::move(next);
    }
}

// A list holding `v` n times.
PyObject *repeated(PyObject *v, Py_ssize_t n)
{
    Ref out = Ref::steal(PyList_New(n));
    if (!out)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i)
        PyList_SET_ITEM(out.get(), i, Py_NewRef(v));
    return out.release();
}

}   // namespace

// __listify.listify: the values of keyword `arg` over the keys.
PyObject *building::listify_values(PyObject *kwargs, PyObject *index, Py_ssize_t n, PyObject *arg,
                                   PyObject *deflt)
{
    Ref got =
        kwargs ? Ref::steal(PyObject_CallMethodObjArgs(kwargs, intern("get"), arg, deflt, nullptr))
               : Ref::borrow(deflt);
    if (!got)
        return nullptr;
    PyObject *val = got.get();
    if (PyDict_Check(val)) {
        Py_ssize_t keys = PyList_GET_SIZE(index);
        Ref out = Ref::steal(PyList_New(keys));
        if (!out)
            return nullptr;
        bool exact = PyDict_CheckExact(val);
        // Keys taken from this very dict (addVars(d.keys(), obj=d)), or a
        // dict built over the same index sets in the same order, come in its
        // own order: its entries are walked alongside while they are the same
        // keys, and looked up only from the first that is not.
        DictAlongside walk(val);
        auto same = [](PyObject *a, PyObject *b) { return a == b || plain_keys_equal(a, b); };
        for (Py_ssize_t i = 0; i < keys; ++i) {
            PyObject *key = PyList_GET_ITEM(index, i);
            PyObject *v = walk.next(key, same);
            if (v) {
                PyList_SET_ITEM(out.get(), i, Py_NewRef(v));
                continue;
            }
            if (exact) {
                v = PyDict_GetItemWithError(val, key);
                if (!v && PyErr_Occurred())
                    return nullptr;
                v = Py_NewRef(v ? v : deflt);
            } else {
                v = PyObject_CallMethodObjArgs(val, intern("get"), key, deflt, nullptr);
                if (!v)
                    return nullptr;
            }
            PyList_SET_ITEM(out.get(), i, v);
        }
        return out.release();
    }
    if (PyUnicode_Check(val))
        return repeated(val, n);
    int iterable = is_iterable(val);
    if (iterable < 0)
        return nullptr;
    if (iterable) {
        Ref items = Ref::steal(PySequence_List(val));
        return items ? flatten_list(items) : nullptr;
    }
    return repeated(val, n);
}

namespace {

// ---------------------------------------------------------------- the class __listify

PyObject *Listify_init(PyObject *self, Rest indexes, Keywords keywords)
{
    Ref index = Ref::steal(expand_keys(indexes.tuple));
    if (!index)
        return nullptr;
    Ref kwargs = keywords.dict ? Ref::borrow(keywords.dict) : Ref::steal(PyDict_New());
    Ref len = kwargs ? Ref::steal(PyLong_FromSsize_t(PyList_GET_SIZE(index.get()))) : Ref();
    if (!len || PyObject_SetAttr(self, intern("index"), index) < 0 ||
        PyObject_SetAttr(self, intern("kwargs"), kwargs) < 0 ||
        PyObject_SetAttr(self, intern("len"), len) < 0)
        return nullptr;
    return none();
}

PyObject *Listify_flatten(PyObject * /*self*/, PyObject *x) { return flatten_list(x); }

PyObject *Listify_listify(PyObject *self, PyObject *arg, PyObject *default_)
{
    Ref kwargs = Ref::steal(get_attr(self, "kwargs"));
    Ref index = kwargs ? Ref::steal(get_attr(self, "index")) : Ref();
    Ref len = index ? Ref::steal(get_attr(self, "len")) : Ref();
    if (!len)
        return nullptr;
    Ref keys = Ref::steal(PySequence_List(index));
    Py_ssize_t n = PyLong_AsSsize_t(len);
    if (!keys || (n == -1 && PyErr_Occurred()))
        return nullptr;
    return listify_values(kwargs, keys, n < 0 ? 0 : n, arg, default_);
}

PyObject *make_listify_class()
{
    ClassBuilder c("__listify");
    c.method({"__init__", Forward<Listify_init>, {"self", "*indexes", "**kwargs"}});
    c.method({"flatten", Forward<Listify_flatten>, {"self", "x"}});
    c.method({"listify", Forward<Listify_listify>, {"self", "arg", "default"}});
    Ref cls = Ref::steal(c.finish({}, nullptr));
    Ref qual = cls ? Ref::steal(PyUnicode_FromString("Model._Model__listify")) : Ref();
    if (!qual || PyObject_SetAttrString(cls, "__qualname__", qual) < 0)
        return nullptr;
    return cls.release();
}

// ---------------------------------------------------------------- subscripted names

// The text between the brackets of one key: a str whole, the str() of the
// members of anything iterable joined by ",", else str(index).
PyObject *index_text(PyObject *index)
{
    if (PyUnicode_Check(index))
        return Py_NewRef(index);
    Ref it = Ref::steal(PyObject_GetIter(index));
    Ref parts = it ? Ref::steal(PyList_New(0)) : Ref();
    if (parts) {
        PyObject *item;
        while ((item = PyIter_Next(it))) {
            Ref text = Ref::steal(PyObject_Str(item));
            Py_DECREF(item);
            if (!text || PyList_Append(parts, text) < 0)
                return nullptr;
        }
        if (!PyErr_Occurred()) {
            static PyObject *comma = PyUnicode_InternFromString(",");
            return PyUnicode_Join(comma, parts);
        }
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError))
        return nullptr;
    PyErr_Clear();
    return PyObject_Str(index);
}

}   // namespace

// Appends the UTF-8 of a str; false with an exception.
bool building::append_utf8(std::string &out, PyObject *s)
{
    Py_ssize_t len = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s, &len);
    if (!p)
        return false;
    out.append(p, static_cast<size_t>(len));
    return true;
}

namespace {

// Appends str(member): exact ints and str without a detour through objects.
bool append_member(std::string &out, PyObject *m)
{
    if (PyLong_CheckExact(m)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(m, &overflow);
        if (!overflow) {
            if (v == -1 && PyErr_Occurred())
                return false;
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, r.ptr);
            return true;
        }
    }
    if (PyUnicode_CheckExact(m))
        return append_utf8(out, m);
    Ref text = Ref::steal(PyObject_Str(m));
    return text && append_utf8(out, text);
}

}   // namespace

// Appends the index text of a key as index_text() forms it.
bool building::append_index_text(std::string &out, PyObject *key)
{
    if (PyUnicode_CheckExact(key) || PyLong_CheckExact(key))
        return append_member(out, key);
    if (PyTuple_CheckExact(key)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i) {
            if (i)
                out.push_back(',');
            if (!append_member(out, PyTuple_GET_ITEM(key, i)))
                return false;
        }
        return true;
    }
    Ref text = Ref::steal(index_text(key));
    return text && append_utf8(out, text);
}

namespace {

PyObject *Model_indexname(PyObject *name, PyObject *index) { return index_name(name, index); }

// _nd_indexed_names(prefix, shape): one subscripted name per position of the
// shape, in row-major order.
PyObject *Model_nd_indexed_names(PyObject *prefix, PyObject *shape)
{
    Ref empty = Ref::steal(PyTuple_New(0));
    int scalar = empty ? PyObject_RichCompareBool(shape, empty, Py_EQ) : -1;
    if (scalar < 0)
        return nullptr;
    if (scalar)
        return Py_BuildValue("[O]", prefix);
    PyObject *max_fn = module_global("max");
    Ref top = max_fn ? Ref::steal(PyObject_CallOneArg(max_fn, shape)) : Ref();
    int m = 0;
    if (!top || !to_int(top, m))
        return nullptr;
    Ref dims = Ref::steal(PySequence_List(shape));
    if (!dims)
        return nullptr;
    Py_ssize_t nd = PyList_GET_SIZE(dims.get());
    std::vector<long> extents(static_cast<size_t>(nd));
    Ref product = Ref::steal(PyLong_FromLong(1));
    Py_ssize_t first_max = -1;
    for (Py_ssize_t i = 0; i < nd && product; ++i) {
        PyObject *d = PyList_GET_ITEM(dims.get(), i);
        Ref as_int = Ref::steal(PyNumber_Index(d));
        if (!as_int)
            return nullptr;
        extents[i] = PyLong_AsLong(as_int);
        if (extents[i] == -1 && PyErr_Occurred())
            return nullptr;
        if (first_max < 0 && extents[i] == m)
            first_max = i;
        product = Ref::steal(PyNumber_Multiply(product, as_int));
    }
    if (!product)
        return nullptr;
    Ref prefix_text = Ref::steal(PyObject_Str(prefix));
    std::string head;
    if (!prefix_text || !append_utf8(head, prefix_text))
        return nullptr;
    head.push_back('[');
    Ref out = Ref::steal(PyList_New(0));
    if (!out)
        return nullptr;
    auto emit = [&](const std::string &s) {
        Ref name =
            Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
        return name && PyList_Append(out, name) == 0;
    };
    int fast = PyObject_RichCompareBool(product, top, Py_EQ);
    if (fast < 0)
        return nullptr;
    char buf[24];
    if (fast) {
        // At most one extent above 1: each name is two fixed runs of zeros
        // around the running index.
        std::string pre, post;
        for (Py_ssize_t i = 0; i < first_max; ++i)
            pre += "0,";
        for (Py_ssize_t i = first_max + 1; i < nd; ++i)
            post += ",0";
        for (int i = 0; i < m; ++i) {
            std::string s = head + pre;
            auto r = std::to_chars(buf, buf + sizeof buf, i);
            s.append(buf, r.ptr);
            s += post;
            s.push_back(']');
            if (!emit(s))
                return nullptr;
        }
        return out.release();
    }
    for (long e : extents)
        if (e <= 0)
            return out.release();
    std::vector<long> at(static_cast<size_t>(nd), 0);
    for (;;) {
        std::string s = head;
        for (Py_ssize_t i = 0; i < nd; ++i) {
            if (i)
                s.push_back(',');
            auto r = std::to_chars(buf, buf + sizeof buf, at[i]);
            s.append(buf, r.ptr);
        }
        s.push_back(']');
        if (!emit(s))
            return nullptr;
        Py_ssize_t i = nd - 1;
        for (; i >= 0; --i) {
            if (++at[i] < extents[i])
                break;
            at[i] = 0;
        }
        if (i < 0)
            return out.release();
    }
}

// ---------------------------------------------------------------- generator keys

// frame.f_locals[name], without building the locals dictionary.
PyObject *frame_value(PyObject *frame, PyObject *name)
{
    if (PyFrame_Check(frame)) {
        PyObject *v = PyFrame_GetVar(reinterpret_cast<PyFrameObject *>(frame), name);
        if (!v && PyErr_ExceptionMatches(PyExc_NameError)) {
            PyErr_Clear();
            PyErr_SetObject(PyExc_KeyError, name);
        }
        return v;
    }
    Ref locals = Ref::steal(get_attr(frame, "f_locals"));
    return locals ? PyObject_GetItem(locals, name) : nullptr;
}

}   // namespace

PyObject *building::KeyReader::read() const
{
    Py_ssize_t n = PyTuple_GET_SIZE(names.get());
    if (scalar) {
        if (n == 0) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return nullptr;
        }
        return frame_value(frame, PyTuple_GET_ITEM(names.get(), 0));
    }
    Ref key = Ref::steal(PyTuple_New(n));
    if (!key)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = frame_value(frame, PyTuple_GET_ITEM(names.get(), i));
        if (!v)
            return nullptr;
        PyTuple_SET_ITEM(key.get(), i, v);
    }
    return key.release();
}

namespace {

// The order in which the code's listing first shows each candidate as the
// argument of an instruction.  New tuple.
PyObject *listing_order(PyObject *code, PyObject *candidates)
{
    PyObject *stringio = module_global("HVXStringIO");
    PyObject *dis = stringio ? module_global("dis") : nullptr;
    Ref disassemble = dis ? Ref::steal(get_attr(dis, "disassemble")) : Ref();
    Ref buffer = disassemble ? Ref::steal(PyObject_CallNoArgs(stringio)) : Ref();
    if (!buffer)
        return nullptr;
    static PyObject *file_kw = Py_BuildValue("(s)", "file");
    PyObject *call[] = {code, buffer.get()};
    Ref r = Ref::steal(PyObject_Vectorcall(disassemble, call, 1, file_kw));
    Ref text = r ? Ref::steal(PyObject_CallMethodNoArgs(buffer, intern("getvalue"))) : Ref();
    Ref newline = text ? Ref::steal(PyUnicode_FromString("\n")) : Ref();
    Ref lines = newline ? Ref::steal(PyUnicode_Split(text, newline, -1)) : Ref();
    if (!lines)
        return nullptr;

    std::vector<PyObject *> remaining;   // borrowed from `candidates`
    std::vector<std::string_view> texts;   // their UTF-8 text
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(candidates); ++i) {
        PyObject *name = PyTuple_GET_ITEM(candidates, i);
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(name, &size);
        if (!text)
            return nullptr;
        remaining.push_back(name);
        texts.emplace_back(text, static_cast<size_t>(size));
    }
    Ref order = Ref::steal(PyList_New(0));
    if (!order)
        return nullptr;
    // An instruction's argument closes its line: "(name)", or "(a, b)" for
    // the instructions that take two locals at once.
    for (Py_ssize_t l = 0; l < PyList_GET_SIZE(lines.get()) && !remaining.empty(); ++l) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(lines.get(), l), &size);
        if (!text)
            return nullptr;
        std::string_view line(text, static_cast<size_t>(size));
        size_t open = line.rfind('(');
        if (line.find("MAKE_CELL") != line.npos || !line.ends_with(')') || open == line.npos)
            continue;
        std::string_view args = line.substr(open + 1, line.size() - open - 2);
        while (!args.empty() && !remaining.empty()) {
            size_t comma = args.find(", ");
            std::string_view arg = args.substr(0, comma);
            args = comma == args.npos ? std::string_view() : args.substr(comma + 2);
            for (size_t j = 0; j < remaining.size(); ++j)
                if (texts[j] == arg) {
                    if (PyList_Append(order, remaining[j]) < 0)
                        return nullptr;
                    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(j));
                    texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(j));
                    break;
                }
        }
    }
    Ref closed = Ref::steal(PyObject_CallMethodNoArgs(buffer, intern("close")));
    if (!closed)
        return nullptr;
    return PyList_AsTuple(order);
}

}   // namespace

// The reader for a generator; AttributeError when it has no suspended frame.
bool building::make_key_reader(PyObject *gen, KeyReader &reader)
{
    reader.frame = Ref::steal(get_attr(gen, "gi_frame"));
    Ref code = reader.frame ? Ref::steal(get_attr(reader.frame, "f_code")) : Ref();
    Ref cells = code ? Ref::steal(get_attr(code, "co_cellvars")) : Ref();
    Ref locals = cells ? Ref::steal(get_attr(code, "co_varnames")) : Ref();
    if (!locals)
        return false;
    // The first local of a generator expression is its hidden argument, the
    // outermost iterator; loop variables that nested generators use are
    // cell variables.
    Ref rest = Ref::steal(PySequence_GetSlice(locals, 1, PY_SSIZE_T_MAX));
    Ref joined = rest ? Ref::steal(PySequence_Concat(cells, rest)) : Ref();
    Ref candidates = joined ? Ref::steal(PySequence_Tuple(joined)) : Ref();
    if (!candidates)
        return false;
    if (PyTuple_GET_SIZE(candidates.get()) < 2) {
        reader.scalar = true;
        reader.names = std::move(candidates);
        return true;
    }
    reader.names = Ref::steal(listing_order(code, candidates));
    return static_cast<bool>(reader.names);
}

namespace {

PyObject *Model_genexpr_key_reader(PyObject *frame, PyObject *names, PyObject *scalar)
{
    KeyReader reader;
    reader.frame = Ref::borrow(frame);
    reader.names = Ref::borrow(names);
    reader.scalar = PyObject_IsTrue(scalar) > 0;
    if (!PyTuple_Check(names)) {
        PyErr_SetString(PyExc_TypeError, "names must be a tuple");
        return nullptr;
    }
    return reader.read();
}

// Model.__genexpr_key(x): the key reader as a callable without arguments.
PyObject *Model_genexpr_key(PyObject *x)
{
    KeyReader reader;
    if (!make_key_reader(x, reader))
        return nullptr;
    static PyObject *fn = make_function(
        {"genexpr_key_reader", Forward<Model_genexpr_key_reader>, {"frame", "names", "scalar"}},
        "Model");
    Ref functools = fn ? Ref::steal(PyImport_ImportModule("functools")) : Ref();
    Ref partial = functools ? Ref::steal(PyObject_GetAttrString(functools, "partial")) : Ref();
    if (!partial)
        return nullptr;
    return PyObject_CallFunctionObjArgs(partial, fn, reader.frame.get(), reader.names.get(),
                                        reader.scalar ? Py_True : Py_False, nullptr);
}

}   // namespace

// An ASCII str, an exact int, or an exact tuple of those: keys whose index
// text append_index_text() writes without a detour through objects.
bool plain_key(PyObject *key)
{
    auto plain = [](PyObject *o) {
        return PyLong_CheckExact(o) || (PyUnicode_CheckExact(o) && PyUnicode_IS_ASCII(o));
    };
    if (plain(key))
        return true;
    if (!PyTuple_CheckExact(key))
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
        if (!plain(PyTuple_GET_ITEM(key, i)))
            return false;
    return true;
}

PyObject *building::index_name(PyObject *name, PyObject *index)
{
    int truth = PyObject_IsTrue(name);
    if (truth < 0)
        return nullptr;
    if (!truth)
        return Py_NewRef(empty_str());
    if (PyUnicode_CheckExact(name) && PyUnicode_IS_ASCII(name) && plain_key(index)) {
        std::string text(static_cast<const char *>(PyUnicode_DATA(name)),
                         static_cast<size_t>(PyUnicode_GET_LENGTH(name)));
        text.push_back('[');
        if (!append_index_text(text, index))
            return nullptr;
        text.push_back(']');
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    Ref text = Ref::steal(index_text(index));
    Ref head = text ? Ref::steal(PyObject_Str(name)) : Ref();
    if (!head)
        return nullptr;
    return PyUnicode_FromFormat("%U[%U]", head.get(), text.get());
}

void building::key_members(ClassBuilder &b)
{
    model_private_staticmethod(b, {"__indexname", Forward<Model_indexname>, {"name", "index"}});
    model_private_staticmethod(b, {"__genexpr_key", Forward<Model_genexpr_key>, {"x"}});
    if (!b.failed()) {
        PyObject *cls = make_listify_class();
        if (!cls)
            b.value("_Model__listify", nullptr);   // marks the builder failed
        else
            b.value("_Model__listify", cls);
    }
    b.staticmethod({"_nd_indexed_names", Forward<Model_nd_indexed_names>, {"prefix", "shape"}});
}

}   // namespace halvexpy
