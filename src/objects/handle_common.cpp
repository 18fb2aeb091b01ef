// handle_common.cpp: state, services and shared members of the handle classes.
#include "objects/handle_common.h"

#include "objects/attr_engine.h"
#include "cpython/cpython.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace halvexpy {

namespace objects {

namespace {

constexpr std::array<KindInfo, 5> kKinds = {{
    {HandleKind::kVar, "Var", "_colno", "colno", "NumVars"},
    {HandleKind::kConstr, "Constr", "_rowno", "rowno", "NumConstrs"},
    {HandleKind::kSOS, "SOS", "_sosno", "sosno", "NumSOS"},
    {HandleKind::kQConstr, "QConstr", "_qconstrno", "qconstrno", "NumQConstrs"},
    {HandleKind::kGenConstr, "GenConstr", "_genconstrno", "genconstrno", "NumGenConstrs"},
}};

// Strong references, set once by the units; the module never unloads.
PyObject *g_classes[5] = {};

size_t slot(HandleKind kind) { return static_cast<size_t>(kind) - 1; }

}   // namespace

const KindInfo &kind_info(HandleKind kind) { return kKinds[slot(kind)]; }

int finish_class(ClassBuilder &b, PyObject *module, PyObject *&slot, PyObject *base)
{
    if (!base)
        base = reinterpret_cast<PyObject *>(&PyBaseObject_Type);
    Ref cls = Ref::steal(b.finish({base}, module));
    if (!cls)
        return -1;
    Py_XSETREF(slot, cls.release());
    return 0;
}

PyObject *hvx_sense(const char *name, const char *fallback)
{
    PyObject *hvx = module_global("HVX");
    if (!hvx) {
        if (!PyErr_ExceptionMatches(PyExc_NameError))
            return nullptr;
        PyErr_Clear();
        return PyUnicode_FromString(fallback);
    }
    return PyObject_GetAttrString(hvx, name);
}

bool exact_handle_class(PyObject *o)
{
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(o));
    for (PyObject *cls : g_classes)
        if (type == cls)
            return true;
    return false;
}

PyObject *engine_getattr(PyObject *obj, PyObject *attrname) { return attr_get(obj, attrname); }

PyObject *engine_setattr(PyObject *obj, PyObject *attrname, PyObject *value)
{
    return attr_set(obj, attrname, value) < 0 ? nullptr : none();
}

PyObject *engine_prefetchattr(PyObject *obj, PyObject *attrname)
{
    return attr_prefetch(obj, attrname) < 0 ? nullptr : none();
}

PyObject *engine_attrlist(PyObject *cmodel, int kind) { return attr_names(cmodel, kind); }

int read_index(PyObject *self, HandleKind kind)
{
    PyObject *cmodel, *raw;
    if (handle_entries_in_place(self, kind, cmodel, raw) && PyLong_CheckExact(raw)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(raw, &overflow);
        if (!overflow && v > kBadIndex && v <= INT_MAX)
            return static_cast<int>(v);
    }
    Ref v = Ref::steal(own_attr(self, kind_info(kind).index_attr));
    if (!v)
        return kBadIndex;
    int out = 0;
    if (!to_int(v.get(), out))
        return kBadIndex;
    if (out == kBadIndex) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return kBadIndex;
    }
    return out;
}

int library_count(PyObject *self, const char *attr)
{
    Ref cmodel = Ref::steal(own_attr(self, "_cmodel"));
    if (!cmodel)
        return -1;
    HVXmodel *model = nullptr;
    if (!unwrap(cmodel.get(), model))
        return -1;
    // The library leaves the count unwritten when it refuses the query (a
    // detached handle); such a handle counts as having no objects yet.
    int count = 0;
    HVXgetintattr(model, attr, &count);
    return count;
}

PyObject *handle_count(PyObject *self, HandleKind kind)
{
    int n = library_count(self, kind_info(kind).count_attr);
    if (n < 0 && PyErr_Occurred())
        return nullptr;
    return PyLong_FromLong(n);
}

int awaits_update(PyObject *self, int raw, HandleKind kind)
{
    if (raw == kIndexPending)
        return 1;
    int count = library_count(self, kind_info(kind).count_attr);
    if (count < 0 && PyErr_Occurred())
        return -1;
    return raw >= count ? 1 : 0;
}

PyObject *handle_repr(PyObject *self, HandleKind kind, const ReprForm &form)
{
    int raw = read_index(self, kind);
    if (raw == kBadIndex)
        return nullptr;
    int awaiting = form.counted ? awaits_update(self, raw, kind) : raw == kIndexPending;
    if (awaiting < 0)
        return nullptr;
    const char *name = kind_info(kind).name;
    if (awaiting)
        return PyUnicode_FromFormat("<halvex.%s %s>", name, form.awaiting);
    if (raw == kIndexRemoved)
        return PyUnicode_FromFormat("<halvex.%s %s>", name, form.removed);
    Ref label = Ref::steal(form.name_attr ? PyObject_GetAttr(self, intern(form.name_attr))
                                          : PyLong_FromLong(decode_index(raw)));
    if (!label)
        return nullptr;
    return PyUnicode_FromFormat("<halvex.%s %S%s>", name, label.get(), is_queued_removal(raw) ? form.queued : "");
}

PyObject *positional_repr(PyObject *self, HandleKind kind)
{
    static const ReprForm form{false, nullptr, "*Awaiting Model Update*", "*Removed*",
                               " (Removed)"};
    return handle_repr(self, kind, form);
}

PyObject *no_attribute(const char *type_name, PyObject *name)
{
    PyErr_Format(PyExc_AttributeError, "'halvexpy.%s' object has no attribute '%S'", type_name,
                 name);
    return nullptr;
}

Ref shape_instead_of_error(PyObject *source)
{
    PyObject *original = PyErr_GetRaisedException();
    Ref shape = Ref::steal(PyObject_GetAttr(source, intern("shape")));
    if (!shape) {
        // Without a shape to tell, item()'s own error stands.
        PyErr_Clear();
        PyErr_SetRaisedException(original);
        return Ref();
    }
    Py_XDECREF(original);
    return shape;
}

static bool add_all(PyObject *set, PyObject *iterable)
{
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it)
        return false;
    while (PyObject *item = PyIter_Next(it.get())) {
        int rc = PySet_Add(set, item);
        Py_DECREF(item);
        if (rc < 0)
            return false;
    }
    return !PyErr_Occurred();
}

PyObject *handle_dir(PyObject *self, HandleKind kind)
{
    Ref cmodel = Ref::steal(own_attr(self, "_cmodel"));
    if (!cmodel)
        return nullptr;
    Ref attrs = Ref::steal(engine_attrlist(cmodel.get(), static_cast<int>(kind)));
    if (!attrs)
        return nullptr;
    Ref names = Ref::steal(PyObject_Dir(reinterpret_cast<PyObject *>(Py_TYPE(self))));
    if (!names)
        return nullptr;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict)
        return nullptr;
    Ref all = Ref::steal(PySet_New(names.get()));
    if (!all || !add_all(all.get(), dict.get()) || !add_all(all.get(), attrs.get()))
        return nullptr;
    Ref list = Ref::steal(PySequence_List(all.get()));
    if (!list || PyList_Sort(list.get()) < 0)
        return nullptr;
    return list.release();
}

// no_attribute() for a name the library refuses.  NumPy asks every element
// it converts for such names and drops the error at once, so the error's
// arguments are made once per class and name, and the error object from
// them directly: what AttributeError(text) makes, without parsing keyword
// arguments there are none of.  Only names the attribute engine has kept as
// refused come here, so the kept arguments are as bounded as that table.
PyObject *refused_name(HandleKind kind, PyObject *name)
{
    static PyObject *kept_args[5] = {};   // dicts name -> (text,), strong, process lifetime
    PyObject *&kept = kept_args[slot(kind)];
    if (!kept && !(kept = PyDict_New()))
        return nullptr;
    Ref args = Ref::borrow(PyDict_GetItemWithError(kept, name));
    if (!args) {
        if (PyErr_Occurred())
            return nullptr;
        Ref text = Ref::steal(PyUnicode_FromFormat("'halvexpy.%s' object has no attribute '%U'",
                                                   kind_info(kind).name, name));
        args = text ? Ref::steal(PyTuple_Pack(1, text.get())) : Ref();
        if (!args || PyDict_SetItem(kept, name, args.get()) < 0)
            return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(PyExc_AttributeError);
    Ref error = Ref::steal(type->tp_new(type, args.get(), nullptr));
    if (!error)
        return nullptr;
    PyErr_SetObject(PyExc_AttributeError, error.get());
    return nullptr;
}

PyObject *handle_getattr_hook(PyObject *self, PyObject *name, HandleKind kind)
{
    // Solution and bound reads of the classes themselves take the short path.
    PyObject *got = nullptr;
    if (exact_handle_class(self) && attr_get_plain(self, name, static_cast<int>(kind), got))
        return got;
    // A name the library refuses needs neither the model nor the engine
    // (NumPy asks every element it converts for two such names).
    if (attr_name_refused(name) && exact_handle_class(self))
        return refused_name(kind, name);
    // Without its model capsule a handle cannot ask the engine, and the
    // engine's own read of `_cmodel` would come straight back here.
    Ref cmodel = Ref::steal(own_attr(self, "_cmodel"));
    if (!cmodel) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
        return no_attribute(kind_info(kind).name, name);
    }
    // The class's own getAttr is the engine's read; a subclass may have its
    // own.
    if (exact_handle_class(self))
        return engine_getattr(self, name);
    return PyObject_CallMethodOneArg(self, intern("getAttr"), name);
}

PyObject *handle_setattr(PyObject *self, PyObject *name, PyObject *value)
{
    bool private_name;
    if (PyUnicode_Check(name)) {
        if (PyUnicode_GET_LENGTH(name) == 0) {
            PyErr_SetString(PyExc_IndexError, "string index out of range");
            return nullptr;
        }
        private_name = PyUnicode_READ_CHAR(name, 0) == '_';
    } else {
        Ref first = Ref::steal(PySequence_GetItem(name, 0));
        if (!first)
            return nullptr;
        Ref underscore = Ref::steal(PyUnicode_FromString("_"));
        int eq = underscore ? PyObject_RichCompareBool(first.get(), underscore.get(), Py_EQ) : -1;
        if (eq < 0)
            return nullptr;
        private_name = eq;
    }
    if (!private_name) {
        if (exact_handle_class(self))
            return engine_setattr(self, name, value);
        Ref r =
            Ref::steal(PyObject_CallMethodObjArgs(self, intern("setAttr"), name, value, nullptr));
        return r ? none() : nullptr;
    }
    ++g_handle_writes;
    // Stored as an item of the instance dictionary.  The generic store does
    // exactly that unless the class has a data descriptor of that name (the
    // read-only properties, __dict__, __class__), which an item assignment
    // bypasses.
    if (!PyObject_GC_IsTracked(self) && PyObject_IS_GC(value))
        PyObject_GC_Track(self);
    PyObject *descr = PyUnicode_Check(name) ? cpython::type_lookup(Py_TYPE(self), name) : nullptr;
    if (PyUnicode_Check(name) && !(descr && Py_TYPE(descr)->tp_descr_set)) {
        if (PyObject_GenericSetAttr(self, name, value) < 0)
            return nullptr;
        return none();
    }
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict || PyDict_SetItem(dict.get(), name, value) < 0)
        return nullptr;
    return none();
}

PyObject *handle_same_as(PyObject *self, PyObject *other, HandleKind kind)
{
    if (!is_handle(other, kind))
        return boolean(false);
    if (self == other)
        return boolean(true);
    // Handles of one model object nearly always differ in their capsule or
    // index; deciding on those spares building both instance dictionaries
    // (the expression code asks this for every term it scans).
    for (const char *entry : {"_cmodel", kind_info(kind).index_attr}) {
        Ref a = Ref::steal(own_attr(self, entry));
        Ref b = a ? Ref::steal(own_attr(other, entry)) : Ref();
        if (!a || !b) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                return nullptr;
            PyErr_Clear();
            break;
        }
        int eq = PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
        if (eq < 0)
            return nullptr;
        if (!eq)
            return boolean(false);
    }
    Ref d1 = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!d1)
        return nullptr;
    Ref d2 = Ref::steal(PyObject_GenericGetDict(other, nullptr));
    if (!d2)
        return nullptr;
    return PyObject_RichCompare(d1.get(), d2.get(), Py_EQ);
}

namespace {

// Where the instances of one handle class keep their two entries, and the
// name read last that neither the class nor any instance key provides;
// valid while the class's version tag and shared key table stay as they
// were when it was worked out.
class EntrySlots {
public:
    // True when a read of `name` on an instance of `type` that keeps its
    // entries inline reaches the library whatever the instance holds: the
    // name is no class attribute and no instance key, and the slots of
    // `_cmodel` and the index entry are known.
    bool ready(PyTypeObject *type, PyObject *name, HandleKind kind)
    {
        const unsigned int version = cpython::type_version(type);
        if (version == 0)
            return false;
        if (type != type_ || version != version_ || !(cpython::shared_keys_stamp(type) == stamp_))
            refresh(type, kind);
        if (!usable_)
            return false;
        if (name == absent_)
            return true;
        if (cpython::type_lookup(type, name) || cpython::shared_key_slot(type, name) >= 0)
            return false;
        Py_INCREF(name);
        Py_XSETREF(absent_, name);
        return true;
    }

    int cmodel() const { return cmodel_; }
    int index() const { return index_; }

private:
    void refresh(PyTypeObject *type, HandleKind kind)
    {
        Py_CLEAR(absent_);
        usable_ = false;
        PyObject *cmodel_name = intern("_cmodel");
        PyObject *index_name = intern(kind_info(kind).index_attr);
        // A descriptor of either name on the class would answer in place of
        // the entry (the lookups also give the class a version tag).
        const bool shadowed =
            cpython::type_lookup(type, cmodel_name) || cpython::type_lookup(type, index_name);
        type_ = type;
        version_ = cpython::type_version(type);
        stamp_ = cpython::shared_keys_stamp(type);
        if (shadowed || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) ||
            !(type->tp_flags & Py_TPFLAGS_HEAPTYPE))
            return;
        cmodel_ = cpython::shared_key_slot(type, cmodel_name);
        index_ = cpython::shared_key_slot(type, index_name);
        usable_ = version_ != 0 && cmodel_ >= 0 && index_ >= 0 && cmodel_ != index_;
    }

    PyTypeObject *type_ = nullptr;
    unsigned int version_ = 0;
    cpython::KeysStamp stamp_;
    bool usable_ = false;
    int cmodel_ = -1, index_ = -1;
    PyObject *absent_ = nullptr;   // strong
};

EntrySlots g_entry_slots[5];

// A library attribute read on an instance of the class itself that keeps
// its entries inline: the model and the position straight from the entries,
// the value from the engine's plain read.  False, no error set, for
// anything else (the generic lookup then takes the read).
template <HandleKind K> bool direct_read(PyObject *self, PyObject *name, PyObject *&out)
{
    // Library attribute names never begin with "_"; the instance's own
    // entries and the class's private members do.
    if (!cpython::kInlineValues || !PyUnicode_CheckExact(name) ||
        PyUnicode_GET_LENGTH(name) == 0 || PyUnicode_READ_CHAR(name, 0) == '_')
        return false;
    PyTypeObject *type = Py_TYPE(self);
    if (reinterpret_cast<PyObject *>(type) != g_classes[slot(K)])
        return false;
    PyObject **values = cpython::inline_values(self);
    EntrySlots &slots = g_entry_slots[slot(K)];
    if (!values || !slots.ready(type, name, K))
        return false;
    PyObject *cmodel = values[slots.cmodel()];
    PyObject *index = values[slots.index()];
    if (!cmodel || !index || !PyCapsule_CheckExact(cmodel) || !PyLong_CheckExact(index))
        return false;
    int overflow = 0;
    long raw = PyLong_AsLongAndOverflow(index, &overflow);
    if (overflow || raw < 0 || raw > INT_MAX)
        return false;
    void *model = PyCapsule_GetPointer(cmodel, nullptr);
    if (!model) {
        PyErr_Clear();
        return false;
    }
    return attr_get_element_plain(static_cast<HVXmodel *>(model), name, static_cast<int>(K),
                                  static_cast<int>(raw), out);
}

}   // namespace

// Attribute lookup of the handle classes: what the interpreter does for a
// class with __getattr__ (instance and class first, then __getattr__ when
// they have nothing or raise AttributeError), minus the bound-method call of
// __getattr__; a solver attribute that neither instance nor class provides
// is read at once (direct_read).  Solution reads and NumPy's probes of
// every element it converts run through here.  Assigning __getattr__ or
// __getattribute__ on the class puts the interpreter's own lookup back, and
// subclasses have that.
template <HandleKind K> PyObject *handle_getattro(PyObject *self, PyObject *name)
{
    PyObject *direct = nullptr;
    if (direct_read<K>(self, name, direct))
        return direct;
    PyObject *found = cpython::generic_getattr_quiet(self, name);
    if (found)
        return found;
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
    }
    return handle_getattr_hook(self, name, K);
}

getattrofunc getattro_of(HandleKind kind)
{
    switch (kind) {
    case HandleKind::kVar: return handle_getattro<HandleKind::kVar>;
    case HandleKind::kConstr: return handle_getattro<HandleKind::kConstr>;
    case HandleKind::kSOS: return handle_getattro<HandleKind::kSOS>;
    case HandleKind::kQConstr: return handle_getattro<HandleKind::kQConstr>;
    case HandleKind::kGenConstr: return handle_getattro<HandleKind::kGenConstr>;
    }
    return nullptr;
}

int finish_handle_class(ClassBuilder &b, HandleKind kind, PyObject *module)
{
    if (finish_class(b, module, g_classes[slot(kind)]) < 0)
        return -1;
    auto *type = reinterpret_cast<PyTypeObject *>(g_classes[slot(kind)]);
    type->tp_getattro = getattro_of(kind);
    PyType_Modified(type);
    if (kind == HandleKind::kVar)
        set_var_class(g_classes[slot(kind)]);
    return 0;
}

const char *const kGetAttrDoc =
    "ROUTINE:\n"
    "  getAttr(attrname)\n\n"
    "PURPOSE:\n"
    "  Query the value of an attribute of this object.\n\n"
    "ARGUMENTS:\n"
    "  attrname (string): The name of the attribute (see help(HVX.attr)).\n\n"
    "RETURN VALUE:\n"
    "  The current value of the attribute, read from the model.\n\n"
    "EXAMPLE:\n"
    "  print(var.getAttr(\"varName\"))\n";

const char *const kSetAttrDoc =
    "ROUTINE:\n"
    "  setAttr(attrname, newval)\n\n"
    "PURPOSE:\n"
    "  Change the value of an attribute of this object.\n\n"
    "ARGUMENTS:\n"
    "  attrname (string): The name of the attribute (see help(HVX.attr)).\n"
    "  newval: The new value; its type must suit the attribute's type.\n\n"
    "RETURN VALUE:\n"
    "  None.\n\n"
    "EXAMPLE:\n"
    "  var.setAttr(\"ub\", 10.0)\n\n"
    "NOTES:\n"
    "  Settable attributes are, among others: VarName, lb, ub, obj and vType for\n"
    "  variables; constrName, sense and rhs for linear constraints; QCname,\n"
    "  QCsense and QCrhs for quadratic constraints; IISSOSForce for SOS\n"
    "  constraints.  Changes are applied lazily: they take effect at the next\n"
    "  Model.update() or Model.optimize().\n";

const char *const kIndexDoc =
    "PROPERTY:\n"
    "  index\n\n"
    "PURPOSE:\n"
    "  The position of this object in the model's list of objects of its kind.\n\n"
    "RETURN VALUE:\n"
    "  -2: the object was removed from the model;\n"
    "  -1: the object is not (yet) in the model;\n"
    "  0 or more: the index of the object in the model.\n\n"
    "EXAMPLE:\n"
    "  print(var.index)\n";

const char *const kSameAsDoc =
    "ROUTINE:\n"
    "  sameAs(other)\n\n"
    "PURPOSE:\n"
    "  Tell whether two handles refer to the same object of the same model.\n\n"
    "ARGUMENTS:\n"
    "  other: The handle to compare with.\n\n"
    "RETURN VALUE:\n"
    "  True when both handles refer to the same model object, else False.\n\n"
    "EXAMPLE:\n"
    "  if x.sameAs(model.getVars()[0]): print(\"first variable\")\n\n"
    "NOTES:\n"
    "  Use sameAs to compare variables: x == y builds a constraint.\n";

}   // namespace objects

// ---------------------------------------------------------------- exported

using objects::kind_info;

PyObject *handle_class(HandleKind kind) { return objects::g_classes[objects::slot(kind)]; }

bool is_handle(PyObject *o, HandleKind kind) { return objects::is_of_class(o, handle_class(kind)); }

bool is_constr(PyObject *o) { return is_handle(o, HandleKind::kConstr); }
bool is_sos(PyObject *o) { return is_handle(o, HandleKind::kSOS); }
bool is_qconstr(PyObject *o) { return is_handle(o, HandleKind::kQConstr); }
bool is_genconstr(PyObject *o) { return is_handle(o, HandleKind::kGenConstr); }

namespace {

PyObject *cmodel_name()
{
    static PyObject *const name = intern("_cmodel");
    return name;
}

PyObject *index_name_of(HandleKind kind)
{
    static PyObject *const names[] = {intern("_colno"), intern("_rowno"), intern("_sosno"),
                                      intern("_qconstrno"), intern("_genconstrno")};
    return names[objects::slot(kind)];
}

// Where the two entries of the instances of one handle class live in their
// inline values, found on the class and confirmed on a handle made the
// generic way; what one handle at a time is made and read with.  Holds
// while the class keeps its version tag and its shared key table.
struct EntrySlots {
    PyTypeObject *type = nullptr;
    unsigned int version = 0;
    cpython::KeysStamp keys;
    int cmodel = -1, index = -1;
    bool found = false, confirmed = false;
};
EntrySlots g_entry_slots[5];

// The slots of the kind's class when they are known to hold, else null.
const EntrySlots *known_entry_slots(HandleKind kind)
{
    if (!kSpeedCaches || !cpython::kInlineValues)
        return nullptr;
    EntrySlots &e = g_entry_slots[objects::slot(kind)];
    auto *type = reinterpret_cast<PyTypeObject *>(handle_class(kind));
    if (!type)
        return nullptr;
    const unsigned int version = cpython::type_version(type);
    const cpython::KeysStamp keys = cpython::shared_keys_stamp(type);
    if (e.type == type && version != 0 && e.version == version && e.keys == keys)
        return e.found && e.confirmed ? &e : nullptr;
    e = EntrySlots{};
    e.type = type;
    e.version = version;
    e.keys = keys;
    if (version == 0 || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) ||
        !(type->tp_flags & Py_TPFLAGS_HEAPTYPE))
        return nullptr;
    // A descriptor of either name on the class would answer in place of
    // the entry.
    if (cpython::type_lookup(type, cmodel_name()) || cpython::type_lookup(type, index_name_of(kind)))
        return nullptr;
    e.cmodel = cpython::shared_key_slot(type, cmodel_name());
    e.index = cpython::shared_key_slot(type, index_name_of(kind));
    e.found = e.cmodel >= 0 && e.index >= 0 && e.cmodel != e.index;
    return nullptr;
}

// After the generic store of a new handle's two entries: the slots are
// relied on once its inline values hold exactly them.
void confirm_entry_slots(PyObject *handle, HandleKind kind, PyObject *cmodel, PyObject *index)
{
    EntrySlots &e = g_entry_slots[objects::slot(kind)];
    if (!e.found || e.confirmed || Py_TYPE(handle) != e.type)
        return;
    PyObject **values = cpython::inline_values(handle);
    if (!values)
        return;
    Ref c = Ref::steal(cpython::generic_getattr_quiet(handle, cmodel_name()));
    Ref i = c ? Ref::steal(cpython::generic_getattr_quiet(handle, index_name_of(kind))) : Ref();
    if (!i)
        PyErr_Clear();
    if (i && c.get() == cmodel && i.get() == index && values[e.cmodel] == cmodel &&
        values[e.index] == index)
        e.confirmed = true;
    else
        e.found = false;
}

// A new instance of a handle class with nothing set, as object.__new__
// makes it: the instance's inline attribute storage is prepared, so its
// entries need no separate dictionary.
PyObject *bare_instance(PyTypeObject *type)
{
    static PyObject *empty = PyTuple_New(0);
    return empty ? PyBaseObject_Type.tp_new(type, empty, nullptr) : nullptr;
}

PyObject *new_handle_with(HandleKind kind, PyObject *cmodel, PyObject *index)
{
    PyObject *cls = handle_class(kind);
    if (!cls) {
        PyErr_Format(PyExc_RuntimeError, "%s class is not ready", kind_info(kind).name);
        return nullptr;
    }
    const EntrySlots *known = known_entry_slots(kind);
    Ref self = Ref::steal(bare_instance(reinterpret_cast<PyTypeObject *>(cls)));
    if (!self)
        return nullptr;
    PyObject **values = known ? cpython::inline_values(self.get()) : nullptr;
    // What the generic store does for the two entries of a new instance:
    // value into its slot, slot into the order record, capsule first.
    if (values && !values[known->cmodel] && !values[known->index] &&
        cpython::record_inline_set(values, known->cmodel, known->index)) {
        values[known->cmodel] = Py_NewRef(cmodel);
        values[known->index] = Py_NewRef(index);
    } else {
        if (PyObject_GenericSetAttr(self.get(), cmodel_name(), cmodel) < 0 ||
            PyObject_GenericSetAttr(self.get(), index_name_of(kind), index) < 0)
            return nullptr;
        if (!known)
            confirm_entry_slots(self.get(), kind, cmodel, index);
    }
    // A handle holds a capsule and a number, which can close no cycle: the
    // collector need not scan the millions a model makes.  A private entry
    // that can hold references has it tracked again (handle_setattr).
    PyObject_GC_UnTrack(self.get());
    return self.release();
}

}   // namespace

bool handle_entries_in_place(PyObject *handle, HandleKind kind, PyObject *&cmodel, PyObject *&index)
{
    const EntrySlots *known = known_entry_slots(kind);
    if (!known || Py_TYPE(handle) != known->type)
        return false;
    PyObject **values = cpython::inline_values(handle);
    if (!values || !values[known->cmodel] || !values[known->index])
        return false;
    cmodel = values[known->cmodel];
    index = values[known->index];
    return true;
}

HandleBatch::HandleBatch(HandleKind kind) : kind_(kind) { find_slots(); }

void HandleBatch::find_slots()
{
    type_ = nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(handle_class(kind_));
    if (!cpython::kInlineValues || !type || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) ||
        !(type->tp_flags & Py_TPFLAGS_HEAPTYPE))
        return;
    PyObject *cmodel_name = intern("_cmodel");
    PyObject *index_name = intern(kind_info(kind_).index_attr);
    // A descriptor of either name on the class would answer in place of
    // the entry.
    if (cpython::type_lookup(type, cmodel_name) || cpython::type_lookup(type, index_name))
        return;
    cmodel_slot_ = cpython::shared_key_slot(type, cmodel_name);
    index_slot_ = cpython::shared_key_slot(type, index_name);
    if (cmodel_slot_ >= 0 && index_slot_ >= 0 && cmodel_slot_ != index_slot_)
        type_ = type;
}

// The first handle of a batch goes the generic way; the slots found are
// relied on only when that handle reads back the same through them.
bool HandleBatch::confirm(PyObject *handle)
{
    PyObject **values =
        type_ && Py_TYPE(handle) == type_ ? cpython::inline_values(handle) : nullptr;
    if (!values)
        return false;   // a handle that cannot tell; the next one may
    checked_ = true;
    Ref cmodel = Ref::steal(PyObject_GenericGetAttr(handle, intern("_cmodel")));
    Ref index =
        cmodel ? Ref::steal(PyObject_GenericGetAttr(handle, intern(kind_info(kind_).index_attr)))
               : Ref();
    if (!index)
        PyErr_Clear();
    if (!index || values[cmodel_slot_] != cmodel.get() || values[index_slot_] != index.get())
        type_ = nullptr;
    return type_ != nullptr;
}

PyObject *HandleBatch::make(PyObject *cmodel, PyObject *index)
{
    if (!checked_ || !type_) {
        Ref made = Ref::steal(new_handle_with(kind_, cmodel, index));
        if (!made)
            return nullptr;
        // The slots exist once one handle of the class has its entries.
        if (!checked_) {
            find_slots();
            if (!confirm(made.get())) {
                type_ = nullptr;
                checked_ = true;
            }
        }
        return made.release();
    }
    Ref self = Ref::steal(bare_instance(type_));
    if (!self)
        return nullptr;
    PyObject **values = cpython::inline_values(self.get());
    // What the generic store does for the two entries of a new instance:
    // value into its slot, slot into the order record, capsule first.
    if (values && !values[cmodel_slot_] && !values[index_slot_] &&
        cpython::record_inline_set(values, cmodel_slot_, index_slot_)) {
        values[cmodel_slot_] = Py_NewRef(cmodel);
        values[index_slot_] = Py_NewRef(index);
    } else if (PyObject_GenericSetAttr(self.get(), intern("_cmodel"), cmodel) < 0 ||
               PyObject_GenericSetAttr(self.get(), intern(kind_info(kind_).index_attr), index) < 0)
        return nullptr;
    PyObject_GC_UnTrack(self.get());
    return self.release();
}

PyObject **HandleBatch::entries(PyObject *handle)
{
    if (!type_ || Py_TYPE(handle) != type_ || (!checked_ && !confirm(handle)))
        return nullptr;
    return cpython::inline_values(handle);
}

PyObject *HandleBatch::capsule(PyObject *handle)
{
    PyObject **values = entries(handle);
    return values ? values[cmodel_slot_] : nullptr;
}

void HandleBatch::ahead(PyObject *const *items, Py_ssize_t i, Py_ssize_t n) const
{
    if (!type_)
        return;
    // Three steps, each reading only what an earlier one fetched: the
    // object with the word before it that locates its entries, then the
    // entries, then the index number.
    constexpr Py_ssize_t kObject = 24, kEntries = 12, kNumber = 4;
    if (i + kObject < n && items[i + kObject])
        cpython::prefetch_inline_values(items[i + kObject]);
    if (i + kEntries < n) {
        PyObject *h = items[i + kEntries];
        PyObject **values = h && Py_TYPE(h) == type_ ? cpython::inline_values(h) : nullptr;
        if (values)
            __builtin_prefetch(values + index_slot_);
    }
    if (i + kNumber < n) {
        PyObject *h = items[i + kNumber];
        PyObject **values = h && Py_TYPE(h) == type_ ? cpython::inline_values(h) : nullptr;
        if (values && values[index_slot_])
            __builtin_prefetch(values[index_slot_]);
    }
}

int HandleBatch::index(PyObject *handle)
{
    PyObject **values = entries(handle);
    PyObject *v = values ? values[index_slot_] : nullptr;
    if (!v || !PyLong_CheckExact(v))
        return objects::read_index(handle, kind_);
    int overflow = 0;
    long raw = PyLong_AsLongAndOverflow(v, &overflow);
    if (overflow || raw <= kBadIndex || raw > INT_MAX)
        return objects::read_index(handle, kind_);
    return static_cast<int>(raw);
}

bool HandleBatch::set_index(PyObject *handle, int index)
{
    ++g_handle_writes;
    PyObject **values = entries(handle);
    if (!values || !values[index_slot_])
        return set_handle_index(handle, kind_, index);
    PyObject *v = index_number(index);
    if (!v)
        return false;
    PyObject *old = values[index_slot_];
    values[index_slot_] = v;
    Py_DECREF(old);
    return true;
}

namespace {

// One int per position below the bound, made when first asked for and held
// for the process (at most kIndexNumbers ints of 32 bytes, the handles of
// every model sharing them).
constexpr long kIndexNumbers = 1L << 18;
std::vector<PyObject *> g_index_numbers;

}   // namespace

PyObject *index_number(long position)
{
    if (!kSpeedCaches || position < 0 || position >= kIndexNumbers)
        return PyLong_FromLong(position);
    const size_t at = static_cast<size_t>(position);
    if (at >= g_index_numbers.size()) {
        try {
            g_index_numbers.resize(
                std::min(static_cast<size_t>(kIndexNumbers),
                         std::max(at + 1, g_index_numbers.size() * 2)),
                nullptr);
        } catch (const std::bad_alloc &) {
            return PyLong_FromLong(position);
        }
    }
    PyObject *&number = g_index_numbers[at];
    if (!number && !(number = PyLong_FromLong(position)))
        return nullptr;
    return Py_NewRef(number);
}

PyObject *new_handle(HandleKind kind, PyObject *cmodel, int index)
{
    Ref idx = Ref::steal(index_number(index));
    return idx ? new_handle_with(kind, cmodel, idx.get()) : nullptr;
}

PyObject *new_var(PyObject *cmodel, int index)
{
    return new_handle(HandleKind::kVar, cmodel, index);
}

PyObject *new_var(PyObject *cmodel, PyObject *index)
{
    return new_handle_with(HandleKind::kVar, cmodel, index);
}

PyObject *new_constr(PyObject *cmodel, PyObject *index)
{
    return new_handle_with(HandleKind::kConstr, cmodel, index);
}

int handle_index(PyObject *handle, HandleKind kind) { return objects::read_index(handle, kind); }

int var_index(PyObject *var) { return objects::read_index(var, HandleKind::kVar); }

bool set_handle_index(PyObject *handle, HandleKind kind, int index)
{
    ++g_handle_writes;
    Ref idx = Ref::steal(index_number(index));
    return idx &&
           PyObject_GenericSetAttr(handle, intern(kind_info(kind).index_attr), idx.get()) == 0;
}

int handle_cindex(PyObject *handle, HandleKind kind)
{
    int raw = objects::read_index(handle, kind);
    return raw == kBadIndex ? kBadIndex : decode_index(raw);
}

}   // namespace halvexpy
