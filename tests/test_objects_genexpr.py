"""General expressions: factories, argument flattening, printed forms, the
refused comparisons and the hand-over to the model's builders."""
import inspect

import pytest

import halvexpy
from halvexpy import (GenExpr, GenExprAbs, GenExprAnd, GenExprMax, GenExprMin, GenExprNorm,
                      GenExprOr, HalvexError, Var, abs_, and_, max_, min_, norm, or_)

X, Y, Z = Var(None, 0), Var(None, 1), Var(None, 2)
RHS_ONLY = ("General expressions can only be the right hand side part of an assignment to a "
            "single variable")


def test_module_functions():
    assert halvexpy.all_ is and_ and halvexpy.any_ is or_
    assert (halvexpy.all_.__name__, halvexpy.any_.__name__) == ("and_", "or_")
    assert max_.__kwdefaults__ == min_.__kwdefaults__ == {"constant": None}
    assert str(inspect.signature(max_)) == "(*args, constant=None)"
    assert str(inspect.signature(norm)) == "(argvars, which)"
    assert and_.__doc__ == "Return expression for logical 'and' "
    assert max_.__doc__ == "Return expression for maximum"


@pytest.mark.parametrize("cls, init", [
    (GenExprAbs, ["self", "argvar"]), (GenExprAnd, ["self", "argvars"]),
    (GenExprOr, ["self", "argvars"]), (GenExprMax, ["self", "argvars", "constant"]),
    (GenExprMin, ["self", "argvars", "constant"]), (GenExprNorm, ["self", "argvars", "which"]),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
def test_kind_classes(cls, init):
    assert cls.__bases__ == (GenExpr,)
    assert [k for k in vars(cls) if k not in ("__module__", "__doc__")] == [
        "__init__", "__repr__", "_addAsConstr"]
    assert list(inspect.signature(cls.__init__).parameters) == init


@pytest.mark.parametrize("make, cls, attrs", [
    pytest.param(lambda: max_(), GenExprMax, {"argvars": [], "constant": None}, id="max-empty"),
    pytest.param(lambda: max_(X, [Y, Z], 4, constant=5), GenExprMax,
                 {"argvars": [X, Y, Z, 4], "constant": 5}, id="max-mixed"),
    pytest.param(lambda: min_(X, 4), GenExprMin, {"argvars": [X, 4], "constant": None},
                 id="min-number-stays-in-args"),
    pytest.param(lambda: and_(), GenExprAnd, {"argvars": []}, id="and-empty"),
    pytest.param(lambda: and_([[X, Y]]), GenExprAnd, {"argvars": [[X, Y]]}, id="and-nested"),
    pytest.param(lambda: or_("ab"), GenExprOr, {"argvars": ["a", "b"]}, id="or-string"),
    pytest.param(lambda: abs_(argvar=X), GenExprAbs, {"argvar": X}, id="abs"),
    pytest.param(lambda: norm([X, Y], 2), GenExprNorm, {"argvars": [X, Y], "which": 2},
                 id="norm"),
])
def test_factories(make, cls, attrs):
    g = make()
    assert type(g) is cls and isinstance(g, GenExpr)
    assert vars(g) == attrs
    assert list(vars(g)) == list(attrs)


def test_norm_keeps_the_list_it_was_given():
    items = [X]
    g = norm(items, 1)
    items.append(Y)
    assert g.argvars is items and g.argvars == [X, Y]


def failing_iterable():
    yield X
    raise RuntimeError("part-way")


class ReflectedAdd:
    """Accepts a list under reflected addition (as the matrix classes do)."""

    def __radd__(self, other):
        return ("joined", tuple(other))


@pytest.mark.parametrize("args, flat", [
    pytest.param((X, Y), [X, Y], id="vars"),
    pytest.param(([X, [Y]], (Z,)), [X, [Y], Z], id="one-level"),
    pytest.param(({"k": Y},), ["k"], id="dict-keys"),
    pytest.param((range(2), "ab"), [0, 1, "a", "b"], id="range-and-string"),
    pytest.param((1, None), [1, None], id="non-iterables"),
    pytest.param((failing_iterable(),), None, id="fails-part-way"),
    pytest.param((X, ReflectedAdd()), ("joined", (X,)), id="reflected-add-replaces"),
])
def test_flattening(args, flat):
    result = halvexpy._special_gcargs_concat(*args)
    if flat is None:       # the items made before the failure, then the object
        assert result[0] is X and result[1] is args[0] and len(result) == 2
    else:
        assert result == flat


def test_flattening_takes_tupledict_values():
    td = halvexpy.tupledict({(1,): X, (2,): Y})
    assert max_(td, Z).argvars == [X, Y, Z]
    assert and_([td]).argvars == [td]


@pytest.mark.parametrize("call", [
    pytest.param(lambda: and_(x=1), id="and-keyword"),
    pytest.param(lambda: max_(X, const=1), id="max-other-keyword"),
    pytest.param(lambda: halvexpy._special_gcargs_concat(a=1), id="concat-keyword"),
    pytest.param(lambda: abs_(), id="abs-missing"),
    pytest.param(lambda: norm([X]), id="norm-missing"),
])
def test_call_misuse(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("g, text", [
    pytest.param(max_(1, 2, constant=2), "<halvex.GenExprMax: ([1, 2]), constant=2>", id="max"),
    pytest.param(min_(1), "<halvex.GenExprMin: ([1]), constant=None>", id="min"),
    pytest.param(and_(1), "<halvex.GenExprAnd: ([1])>", id="and"),
    pytest.param(or_(1), "<halvex.GenExprOr: ([1])>", id="or"),
    pytest.param(abs_(X), "<halvex.GenExprAbs: (<halvex.Var *Awaiting Model Update*>)>",
                 id="abs"),
    pytest.param(norm((1, 2), 2), "<halvex.GenExprNorm-2: ((1, 2))>", id="norm-tuple"),
])
def test_printed_form(g, text):
    assert repr(g) == str(g) == text


def test_printed_form_reads_attributes_afresh():
    g = max_(1)
    g.constant = 7
    assert repr(g) == "<halvex.GenExprMax: ([1]), constant=7>"


@pytest.mark.parametrize("compare", [
    pytest.param(lambda g: g == 1, id="eq"),
    pytest.param(lambda g: g != None, id="ne-none"),  # noqa: E711
    pytest.param(lambda g: 1 == g, id="reflected-eq"),
    pytest.param(lambda g: g == g, id="self"),
])
def test_comparisons_refused(compare):
    with pytest.raises(HalvexError) as info:
        compare(max_(X))
    assert (info.value.errno, str(info.value)) == (10003, RHS_ONLY)


def test_unhashable():
    assert GenExpr.__hash__ is None
    with pytest.raises(TypeError):
        hash(abs_(X))


class RecordingModel:
    def __getattr__(self, name):
        def builder(*args, **kwargs):
            assert not kwargs
            self.calls.append((name, args))
            return object()
        self.__dict__.setdefault("calls", [])
        return builder


@pytest.mark.parametrize("g, call", [
    pytest.param(max_(Y, constant=3), ("addGenConstrMax", (X, [Y], 3, "n")), id="max"),
    pytest.param(min_(Y), ("addGenConstrMin", (X, [Y], None, "n")), id="min"),
    pytest.param(and_(Y), ("addGenConstrAnd", (X, [Y], "n")), id="and"),
    pytest.param(or_(Y), ("addGenConstrOr", (X, [Y], "n")), id="or"),
    pytest.param(abs_(Y), ("addGenConstrAbs", (X, Y, "n")), id="abs"),
    pytest.param(norm([Y], 2.0), ("addGenConstrNorm", (X, [Y], 2.0, "n")), id="norm"),
])
def test_add_as_constr_calls_the_builder(g, call):
    model = RecordingModel()
    first = g._addAsConstr(model, X, name="n")
    second = g._addAsConstr(model=model, resvar=X, name="n")
    assert model.calls == [call, call]
    assert first is not second
