"""What the module binds: every class's members in definition order with
their kinds, and the module functions of each unit in order.

The lists are complete: a member missing, added or out of order fails."""
import pytest

import halvexpy as hp

# Entries that class creation adds by itself, and the cache that copy and
# pickle leave on a class they have handled.
IMPLICIT = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__slotnames__"}


def members(text):
    return text.split()


REGISTRY = {
    "Env": members("""
        __new__ __init__ __del__ __repr__ __enter__ __exit__ _paramlist _message _getParamInfo
        _getCommStats _Env__setone getParam setParam resetParams readParams writeParams start
        dispose close tuneModels getTuneEnv discardTuneEnvs"""),
    "Var": members("""
        __init__ __dir__ __hash__ __cindex__ _safename __repr__ __numcols__ _typename _typeenum
        __getattr__ __setattr__ getAttr setAttr prefetchAttr index sameAs __le__ __ge__ __eq__
        __ne__ __add__ __radd__ __iadd__ __sub__ __rsub__ __isub__ __mul__ __rmul__ __imul__
        __div__ __truediv__ __neg__ __pow__"""),
    "Constr": members("""
        __init__ __dir__ __cindex__ __repr__ __numrows__ _typename _typeenum __getattr__
        __setattr__ getAttr setAttr prefetchAttr index sameAs"""),
    "SOS": members("""
        __init__ __dir__ __cindex__ __repr__ _typename _typeenum __getattr__ __setattr__ getAttr
        setAttr prefetchAttr index"""),
    "QConstr": members("""
        __init__ __dir__ __cindex__ __repr__ _typename _typeenum __getattr__ __setattr__ getAttr
        setAttr prefetchAttr"""),
    "GenConstr": members("""
        __init__ __dir__ __cindex__ __repr__ _typename _typeenum __getattr__ __setattr__ getAttr
        setAttr prefetchAttr"""),
    "TempConstr": members("__init__ __repr__ __rshift__ __le__ __ge__ __bool__"),
    "Model": members("""
        __new__ __init__ __dir__ __del__ dispose _typename _typeenum close __enter__ __exit__
        __repr__ _Model__indexname _Model__genexpr_key _Model__listify _splitlongmessage display
        __getattr__ __setattr__ _Model__setup _Model__getVar _Model__getConstr _Model__getSOS
        _Model__getQConstr _Model__getGenConstr _owns _Model__isAttrAvailable getVars getConstrs
        getJSONSolution getSOSs getQConstrs getGenConstrs getVarByName getConstrByName
        getConcurrentEnv discardConcurrentEnvs getMultiobjEnv discardMultiobjEnvs optimize
        optimizeBatch computeIIS tune getTuneResult remove _removeone reset update copy write
        getParamInfo setObjective setObjectiveN getObjective setPWLObj getPWLObj setParam
        resetParams read getAttr setAttr prefetchAttr message relax fixed convertToFixed presolve
        dualize feasibility linearize singleScenarioModel _Model__feasrelax feasRelaxS feasRelax
        printAttr _getConstrName printQuality printStats addVar addVars addMVar addLConstr
        _Model__addConstr _addNDConstr _addNDQConstr addConstr addQConstr addRange addConstrs
        _createX _nd_indexed_names addMConstr addMQConstr getA getQ _v811_setMObjective
        setMObjective addSOS addGenConstrMax addGenConstrMin addGenConstrAbs addGenConstrAnd
        addGenConstrOr addGenConstrNorm addGenConstrIndicator _addSingleGenConstrIndicator
        _addNDGenConstrIndicator addGenConstrPWL addGenConstrPoly addGenConstrExp
        addGenConstrLogistic addGenConstrExpA addGenConstrLog addGenConstrLogA addGenConstrPow
        addGenConstrSin addGenConstrCos addGenConstrTan getCoeff chgCoeff getCol getRow getSOS
        getQCRow getGenConstrMax getGenConstrMin getGenConstrAbs getGenConstrAnd getGenConstrOr
        getGenConstrNorm getGenConstrIndicator getGenConstrPWL getGenConstrPoly getGenConstrExp
        getGenConstrExpA getGenConstrLog getGenConstrLogA getGenConstrPow getGenConstrLogistic
        getGenConstrSin getGenConstrCos getGenConstrTan terminate singularVectors cbProceed
        cbStopOneMultiObj cbGet _map_coldata_to_vars cbGetNodeRel cbGetSolution cbSetSolution
        cbUseSolution cbCut cbLazy _cbCutOrLazy _Model__getupdatemode"""),
    "Model._Model__listify": members("__init__ flatten listify"),
    "MVar": members("""
        __array_priority__ __init__ __dir__ __repr__ copy tolist fromlist fromvar transpose T
        reshape __getitem__ item _typename _typeenum __getattr__ __setattr__ __mul__ __pow__
        __matmul__ __add__ __radd__ __sub__ __rsub__ __rmul__ __rmatmul__ __neg__ __pos__
        __truediv__ _squeeze _toexpr _idxarr sum diagonal _indexed_data getAttr setAttr
        prefetchAttr shape ndim size __le__ __ge__ __eq__ __ne__"""),
    "MLinExpr": members("""
        __array_priority__ _keep_compact __init__ _is_compact _allows_compact zeros _zeros_full
        _concat_matmulparts _extract_Axb _convert_to_full _to_full _from_compact_affine_expr
        _add_matmul_part _from_matmul_right _from_matmul_left _from_matmul_right_ndarray
        _from_matmul_right_spmatrix _from_matmul_left_ndarray _from_matmul_left_spmatrix
        _from_mvar _from_mvar_compact _from_mvar_full _from_var _from_linexpr _from_linexprs
        __repr__ ndim shape size _leading_adim item __getitem__ __setitem__ _setitem_linexpr
        _setitem_mlinexpr _setitem_iaddable __add__ _add_compact_mlinexpr
        _add_compact_mlinexpr_compact _add_full_mlinexpr _add_full_ndarray __radd__ __iadd__
        _iadd_compact_mlinexpr_compact _iadd_compact_var _iadd_compact_linexpr
        _iadd_compact_mlinexpr _iadd_full_scalar _iadd_full_ndarray _iadd_full_mlinexpr __sub__
        __rsub__ __isub__ __itruediv__ __truediv__ __imul__ _imul_compact_scalar
        _imul_compact_ndarray _imul_compact_spmatrix _imul_full_spmatrix _imul_scalar
        _imul_ndarray __mul__ _mul_compact_ndarray _mul_ndarray_numpy _mul_full_mlinexpr_mvar
        __rmul__ _split_lin_quad __matmul__ _matmul_compact_spmatrix_or_ndarray
        _matmul_full_spmatrix_or_ndarray _matmul_compact_mvar _matmul_full_mvar
        _matmul_compact_mlinexpr _matmul_compact_mlinexpr_compact _matmul_full_mlinexpr
        __rmatmul__ _rmatmul_compact_spmatrix_or_ndarray _rmatmul_full_spmatrix_or_ndarray
        _rmatmul_full_mvar _rmatmul_compact_mvar __pos__ __neg__ __le__ __ge__ __eq__ __ne__
        clear _clear_compact _clear_full getConstant copy _copy_compact _copy_full _flatten
        _normalize sum getValue"""),
    "MQuadExpr": members("""
        __array_priority__ _keep_compact __init__ __repr__ shape ndim size _is_compact
        _allows_compact item _add_quadpart _concat_quadparts _extract_xQy _extract_quadexpr
        _to_full _convert_to_full zeros _zeros_full _from_mvar_times_mvar _from_quad_expr
        _from_quadfun _from_quadfun_compact _from_quadfun_full _from_mlinexpr __getitem__
        __setitem__ _setitem_linear _setitem_mquadexpr copy _copy_compact _copy_quadparts
        _copy_full _normalize _flatten sum __iadd__ _iadd_compact_mquadexpr
        _iadd_full_mquadexpr __add__ _add_full_mlinexpr _add_compact_mquadexpr
        _add_full_mquadexpr _add_compact_mlinexpr __radd__ __sub__ __rsub__ __isub__
        __itruediv__ __truediv__ __imul__ _imul_compact_scalar _imul_compact_ndarray
        _imul_full_scalar _imul_full_ndarray __mul__ __rmul__ _mul_compact_ndarray
        _mul_full_ndarray __matmul__ _matmul_compact_ndarray_or_spmatrix
        _matmul_full_ndarray_or_spmatrix __rmatmul__ _rmatmul_compact_ndarray_or_spmatrix
        _rmatmul_full_ndarray_or_spmatrix getValue _getConstant clear _clear_quad_array __le__
        __ge__ __eq__ __ne__ __pos__ __neg__"""),
    "MConstr": members("""
        __init__ __dir__ __repr__ __getitem__ __getattr__ __setattr__ item _idxarr _numrows tolist
        fromlist getAttr setAttr prefetchAttr shape size ndim _typename _typeenum"""),
    "MQConstr": members("""
        __init__ __dir__ __repr__ __getitem__ __getattr__ __setattr__ item _idxarr _numqconstrs
        tolist fromlist getAttr setAttr prefetchAttr shape size ndim _typename _typeenum"""),
    "MGenConstr": members("""
        __init__ __dir__ __repr__ shape size ndim item tolist fromlist _typename _typeenum
        __getitem__ _idxarr getAttr setAttr __getattr__ __setattr__"""),
    "Column": members("__init__ __repr__ _normalize addTerms size getCoeff getConstr remove clear copy"),
    "Batch": members("""
        __new__ __init__ __getattr__ __setattr__ __del__ dispose close __enter__ __exit__ __eq__
        __repr__ __dir__ abort retry discard update getJSONSolution writeJSONSolution"""),
    "GenExpr": members("__ne__ __eq__"),
    **{name: members("__init__ __repr__ _addAsConstr")
       for name in ("GenExprAbs", "GenExprAnd", "GenExprOr", "GenExprMax", "GenExprMin",
                    "GenExprNorm")},
    "tupledict": members("""
        _legacy_tupledict_behavior __init__ clean setord iteritems iterkeys itervalues keys values
        items __iter__ _keys_internal _iteritems_internal subset select sum prod __delitem__
        __setitem__ clear pop popitem update"""),
    "tuplelist": members("""
        _tuplelist__repl __init__ prev prevc next nextc _tuplelist__scalardelcheck
        _tuplelist__scalaraddcheck __repr__ clean select __contains__ _tuplelist__makeindex append
        extend insert pop remove __delitem__ __delslice__ __add__ __iadd__ __getslice__"""),
    "halvex": members("""
        _halvex__interactive _defaultenv _exiting interactive _allow_defaultenv _getdefaultenv
        _getmodels _cleanup version platform _iscontainer read models disposeDefaultEnv"""),
}

# Members beyond the registries, kept on purpose after the registered ones:
# mutators of the list and dict bases that would leave the containers'
# indexes stale; the copy and pickle protocol, so that copies of containers
# own their state and copies of library handles are refused; the
# signature the classes show to introspection; and MLinExpr's descriptor of
# its `_learr` entry, which makes elements kept unmade when first read.
EXTRAS = {
    "Env": members("__reduce_ex__ __signature__"),
    "Model": members("__reduce_ex__ __signature__"),
    "tupledict": members("setdefault __ior__ __reduce__ __signature__"),
    "tuplelist": members("__setitem__ clear sort reverse __imul__ __reduce__"),
    **{name: members("__array_ufunc__ __array_function__")
       for name in ("MVar", "MLinExpr", "MQuadExpr")},
    "MLinExpr": members("__array_ufunc__ __array_function__ _learr"),
}

# Kinds other than a plain method.
KINDS = {
    "Env": {"static": ["__new__"]},
    **{name: {"property": ["_typename", "_typeenum"] + (["index"] if name in ("Var", "Constr", "SOS") else [])}
       for name in ("Var", "Constr", "SOS", "QConstr", "GenConstr")},
    "Model": {"static": ["__new__", "_Model__indexname", "_Model__genexpr_key", "_nd_indexed_names",
                         "_map_coldata_to_vars"],
              "property": ["_typename", "_typeenum"], "class": ["_Model__listify"]},
    "MVar": {"static": ["fromlist", "fromvar"],
             "property": ["T", "_typename", "_typeenum", "shape", "ndim", "size"]},
    "MLinExpr": {"static": ["_allows_compact", "_split_lin_quad"],
                 "classmethod": ["zeros", "_zeros_full", "_from_compact_affine_expr",
                                 "_from_matmul_right", "_from_matmul_left",
                                 "_from_matmul_right_ndarray", "_from_matmul_right_spmatrix",
                                 "_from_matmul_left_ndarray", "_from_matmul_left_spmatrix",
                                 "_from_mvar", "_from_mvar_compact", "_from_mvar_full",
                                 "_from_var", "_from_linexpr", "_from_linexprs"],
                 "property": ["_is_compact", "ndim", "shape", "size", "_leading_adim"]},
    "MQuadExpr": {"static": ["_allows_compact", "_clear_quad_array"],
                  "classmethod": ["zeros", "_zeros_full", "_from_mvar_times_mvar",
                                  "_from_quad_expr", "_from_quadfun", "_from_quadfun_compact",
                                  "_from_quadfun_full", "_from_mlinexpr"],
                  "property": ["shape", "ndim", "size", "_is_compact"]},
    **{name: {"classmethod": ["fromlist"],
              "property": ["shape", "size", "ndim", "_typename", "_typeenum"]}
       for name in ("MConstr", "MQConstr", "MGenConstr")},
    "Batch": {"static": ["__new__"]},
    "tuplelist": {"static": ["_tuplelist__repl"]},
    "halvex": {"static": ["_allow_defaultenv"],
               "classmethod": ["interactive", "_getdefaultenv", "_getmodels", "version",
                               "platform", "_iscontainer", "read", "models",
                               "disposeDefaultEnv"]},
}
KIND_TYPES = {"static": staticmethod, "classmethod": classmethod, "property": property, "class": type}

# The method tables of the two native expression types, in order.
NATIVE = {
    "LinExpr": members("""
        _asprettystring __repr__ _dbgprint _is_nested _flatten _normalize add addConstant
        addTerms _mul size getConstant getCoeff getVar getValue remove clear copy __radd__
        __rsub__ __rmul__ __reduce__ __setstate__"""),
    "QuadExpr": members("""
        _asprettystring __repr__ _flatten _normalize add addConstant addTerms _mul size
        getLinExpr getCoeff getVar1 getVar2 getValue remove clear copy __radd__ __rsub__ __rmul__
        __reduce__ __setstate__"""),
}

# Module functions and names of each unit, in load order.
MODULE = {
    "extern": members("os _stringtobytes _bytestostring"),
    "mfunctions": members("_copy_learr _copy_learr_qearr _apply_array_manipulation_routine "
                          "vstack hstack concatenate"),
    "util": members("""_isscalar _simpleexpr _axis_to_axeslist _matmul_shape _broadcast_shapes
                       _extract_varlike_cindex _extract_constrlike_cindex _all_refs_match
                       _convert_mle_to_predvar_predval"""),
    "model": members("types gc itertools re dis numbers HVXStringIO Model"),
    "genexpr": members("""_special_gcargs_concat GenExpr GenExprAbs abs_ GenExprAnd and_ all_
                          GenExprOr or_ any_ GenExprMax max_ GenExprMin min_ GenExprNorm norm"""),
    "multidict": members("multidict"),
    "tupledict": members("warnings tupledict"),
    "tuplelist": members("operator _isstr tuplelist"),
    "halvex": members("""fnmatch glob inspect sys logging atexit warnings Iterable
                         ALLOW_DEFAULTENV_VAR halvex"""),
    "functions": members("""help paramHelp system read models disposeDefaultEnv quicksum
                            getParamInfo setParam resetParams readParams writeParams"""),
}

def is_function(obj):
    """A function object as a class body makes it (the module's own function
    type or Python's), bound to the instance on access."""
    return type(obj).__name__ == "function" and hasattr(obj, "__get__")


def own_members(cls):
    # A class that defines __eq__ alone gets __hash__ = None from type().
    return [k for k, v in vars(cls).items()
            if k not in IMPLICIT and not (k == "__hash__" and v is None)]


def resolve(path):
    obj = hp
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("name", list(REGISTRY))
def test_class_members_in_definition_order(name):
    cls = resolve(name)
    assert own_members(cls) == REGISTRY[name] + EXTRAS.get(name, [])


@pytest.mark.parametrize("name", list(KINDS))
def test_member_kinds(name):
    ns = vars(resolve(name))
    for kind, names in KINDS[name].items():
        for m in names:
            assert isinstance(ns[m], KIND_TYPES[kind]), (m, kind)
    plain = [m for m in own_members(resolve(name))
             if not any(m in names for names in KINDS[name].values())]
    for m in plain:
        assert is_function(ns[m]) or not callable(ns[m]), m


@pytest.mark.parametrize("name", list(NATIVE))
def test_native_method_tables_in_order(name):
    ns = vars(resolve(name))
    registered = NATIVE[name]
    assert [m for m in ns if m in registered and not m.startswith("__")] == \
        [m for m in registered if not m.startswith("__")]
    assert all(m in ns for m in registered)
    for m in registered:
        if not m.startswith("__"):
            assert is_function(ns[m]) and ns[m].__qualname__ == f"{name}.{m}", m


@pytest.mark.parametrize("unit", list(MODULE))
def test_module_names_of_each_unit_in_order(unit):
    names = list(vars(hp))
    built = MODULE[unit]
    assert all(n in names for n in built), [n for n in built if n not in names]
    # Names bound again by a later unit (sys, warnings, read, ...) keep
    # their first place, so order is checked among this unit's first bindings.
    first = [n for n in built if names.index(n) >= names.index(built[0])]
    assert first == sorted(first, key=names.index)
