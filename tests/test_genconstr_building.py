"""General-constraint builders and readers, checked by reading the constraints back."""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m, other, raises_halvex  # noqa: F401

INVALID, NOT_IN_MODEL = 10003, 20001


@pytest.fixture
def v(m):
    """Five named variables, numbered at once (immediate update mode)."""
    names = ["x", "y", "z", "w", "b"]
    out = [m.addVar(lb=-10, ub=10, name=n) for n in names[:4]] + [m.addVar(vtype="B", name="b")]
    m.update()
    return dict(zip(names, out))


def names(vs):
    return [x.VarName for x in vs]


# Each row: a builder call, the reader, and what the reader returns with the
# variables given by name.
READBACK = [
    pytest.param(lambda m, v: m.addGenConstrMax(v["z"], [v["x"], 3, v["y"], 7.5], constant=5),
                 "getGenConstrMax", ("z", ["x", "y"], 7.5), id="max-folds-numbers"),
    pytest.param(lambda m, v: m.addGenConstrMax(v["z"], []), "getGenConstrMax",
                 ("z", [], -1e100), id="max-empty-raw-constant"),
    pytest.param(lambda m, v: m.addGenConstrMin(v["z"], [v["x"], 3]), "getGenConstrMin",
                 ("z", ["x"], 3.0), id="min"),
    pytest.param(lambda m, v: m.addGenConstrAbs(v["z"], v["x"]), "getGenConstrAbs", ("z", "x"),
                 id="abs"),
    pytest.param(lambda m, v: m.addGenConstrAnd(v["b"], [v["x"], v["x"]]), "getGenConstrAnd",
                 ("b", ["x", "x"]), id="and-repeats-kept"),
    pytest.param(lambda m, v: m.addGenConstrOr(v["b"], hp.tupledict({1: v["y"], 0: v["x"]})),
                 "getGenConstrOr", ("b", ["y", "x"]), id="or-tupledict"),
    pytest.param(lambda m, v: m.addGenConstrNorm(v["z"], (v["x"], v["y"]), 2), "getGenConstrNorm",
                 ("z", ["x", "y"], 2.0), id="norm-2"),
    pytest.param(lambda m, v: m.addGenConstrNorm(v["z"], [v["x"]], HVX.INFINITY),
                 "getGenConstrNorm", ("z", ["x"], math.inf), id="norm-inf"),
    pytest.param(lambda m, v: m.addGenConstrPWL(v["x"], v["y"], [0, 1, 2], (1.5, 0, 3), "p"),
                 "getGenConstrPWL", ("x", "y", [0.0, 1.0, 2.0], [1.5, 0.0, 3.0]), id="pwl"),
    pytest.param(lambda m, v: m.addGenConstrPoly(v["x"], v["y"], [2, 1.5, 0, 1]),
                 "getGenConstrPoly", ("x", "y", [2.0, 1.5, 0.0, 1.0]), id="poly"),
    pytest.param(lambda m, v: m.addGenConstrExp(v["x"], v["y"], name=None, options=None),
                 "getGenConstrExp", ("x", "y"), id="exp"),
    pytest.param(lambda m, v: m.addGenConstrExpA(v["x"], v["y"], 3), "getGenConstrExpA",
                 ("x", "y", 3.0), id="expa"),
    pytest.param(lambda m, v: m.addGenConstrLog(v["x"], v["y"]), "getGenConstrLog", ("x", "y"),
                 id="log"),
    pytest.param(lambda m, v: m.addGenConstrLogA(v["x"], v["y"], 10), "getGenConstrLogA",
                 ("x", "y", 10.0), id="loga"),
    pytest.param(lambda m, v: m.addGenConstrPow(v["x"], v["y"], 2), "getGenConstrPow",
                 ("x", "y", 2.0), id="pow"),
    pytest.param(lambda m, v: m.addGenConstrLogistic(v["x"], v["y"]), "getGenConstrLogistic",
                 ("x", "y"), id="logistic"),
    pytest.param(lambda m, v: m.addGenConstrSin(v["x"], v["y"]), "getGenConstrSin", ("x", "y"),
                 id="sin"),
    pytest.param(lambda m, v: m.addGenConstrCos(v["x"], v["y"]), "getGenConstrCos", ("x", "y"),
                 id="cos"),
    pytest.param(lambda m, v: m.addGenConstrTan(v["x"], v["y"]), "getGenConstrTan", ("x", "y"),
                 id="tan"),
]


def as_names(item):
    if isinstance(item, hp.Var):
        return item.VarName
    if isinstance(item, list) and item and isinstance(item[0], hp.Var):
        return names(item)
    return item


@pytest.mark.parametrize("build, reader, expected", READBACK)
def test_reader_returns_what_was_added(m, v, build, reader, expected):
    g = build(m, v)
    assert g.__cindex__() == -1
    raises_halvex(lambda: getattr(m, reader)(g), NOT_IN_MODEL, "general constraint not in model")
    m.update()
    got = getattr(m, reader)(g)
    assert tuple(as_names(item) for item in got) == expected
    assert all(x is m.getVars()[x.index] for x in got if isinstance(x, hp.Var))


def test_reader_refuses_a_constraint_of_another_kind(m, v):
    g = m.addGenConstrAbs(v["z"], v["x"])
    m.update()
    with pytest.raises(hp.HalvexError) as info:
        m.getGenConstrMax(g)
    assert info.value.errno == INVALID and "ABS" in info.value.message


def test_general_expressions_reach_their_builders(m, v):
    x, y, z, b = v["x"], v["y"], v["z"], v["b"]
    gs = [m.addConstr(z == hp.max_(x, y, constant=2.0)),
          m.addConstr(z == hp.min_([x, y])),
          m.addConstr(z == hp.abs_(x), name="a"),
          m.addConstr(b == hp.and_(x, y)),
          m.addConstr(b == hp.or_(x, y)),
          m.addConstr(z == hp.norm([x, y], 1))]
    m.update()
    assert [g.GenConstrType for g in gs] == [HVX.GENCONSTR_MAX, HVX.GENCONSTR_MIN, HVX.GENCONSTR_ABS,
                                             HVX.GENCONSTR_AND, HVX.GENCONSTR_OR, HVX.GENCONSTR_NORM]
    assert m.getGenConstrMax(gs[0])[2] == 2.0
    assert gs[2].GenConstrName == "a"


@pytest.mark.parametrize("call, errno, message", [
    pytest.param(lambda m, v: m.addGenConstrMax(v["z"], [v["x"], "oops", v["y"]]), INVALID,
                 "Invalid data in vars array", id="max-bad-item"),
    pytest.param(lambda m, v: m.addGenConstrAnd(v["b"], [v["x"], 1]), INVALID,
                 "Invalid data in vars array", id="and-number"),
    pytest.param(lambda m, v: m.addGenConstrPWL(v["x"], v["y"], [0], [1]), INVALID,
                 "Less than 2 points for PWL constraint", id="pwl-one-point"),
    pytest.param(lambda m, v: m.addGenConstrPWL(v["x"], v["y"], [0, 1], [1]), -1,
                 "Arguments xpts and ypts must have the same length", id="pwl-lengths"),
    pytest.param(lambda m, v: m.addGenConstrPWL(v["x"], v["y"], None, [1, 2]), INVALID,
                 "xpts is None", id="pwl-none"),
    pytest.param(lambda m, v: m.addGenConstrPoly(v["x"], v["y"], []), -1,
                 "Error: empty polynomial function", id="poly-empty"),
])
def test_refused_builders_leave_nothing_behind(m, v, call, errno, message):
    raises_halvex(lambda: call(m, v), errno, message)
    m.update()
    assert m.getGenConstrs() == [] and m.NumGenConstrs == 0


def test_library_refusal_adds_no_handle(m, v):
    with pytest.raises(hp.HalvexError) as info:
        m.addGenConstrNorm(v["z"], [v["x"]], 3)
    assert info.value.errno == INVALID
    with pytest.raises(hp.HalvexError):
        m.addGenConstrExp(v["x"], v["y"], options="FuncPieces=lots")
    m.update()
    assert m.getGenConstrs() == [] and m.NumGenConstrs == 0


def test_foreign_and_unnumbered_variables_are_refused(m, other, v):
    foreign = other.addVar()
    other.update()
    raises_halvex(lambda: m.addGenConstrMax(v["z"], [v["x"], foreign]), NOT_IN_MODEL,
                  "Variable not in model")
    m.Params.UpdateMode = 0
    fresh = m.addVar()
    raises_halvex(lambda: m.addGenConstrAbs(fresh, v["x"]), NOT_IN_MODEL, "Variable not in model")
    with pytest.raises(TypeError, match="is not a variable"):
        m.addGenConstrAbs(1.0, v["x"])
    m.update()
    assert m.NumGenConstrs == 0


def test_names_and_function_options(m, v):
    g = m.addGenConstrExp(v["x"], v["y"], name="é", options="FuncPieces=7 funcpieceerror=0.01")
    h = m.addGenConstrLog(v["x"], v["y"], name=b"raw")
    m.update()
    assert (g.GenConstrName, h.GenConstrName) == ("é", "raw")
    assert (g.FuncPieces, g.FuncPieceError) == (7, 0.01)
    assert h.FuncPieces == m.Params.FuncPieces


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, v: m.addGenConstrAbs(v["z"], v["x"], name="a\0b"), id="name"),
    pytest.param(lambda m, v: m.addGenConstrExp(v["x"], v["y"], options="FuncPieces=7\0x"),
                 id="options"),
])
def test_texts_holding_a_nul_are_refused_not_cut(m, v, call):
    with pytest.raises(ValueError, match="embedded null character"):
        call(m, v)
    m.update()
    assert m.NumGenConstrs == 0


def test_removed_constraint_reads_until_the_update(m, v):
    g = m.addGenConstrAbs(v["z"], v["x"])
    m.update()
    m.remove(g)
    assert m.getGenConstrAbs(g)[0] is v["z"]
    m.update()
    raises_halvex(lambda: m.getGenConstrAbs(g), NOT_IN_MODEL, "general constraint not in model")


# ---------------------------------------------------------------- indicator

def indicator_data(m, g):
    m.update()
    binvar, binval, expr, sense, rhs = m.getGenConstrIndicator(g)
    terms = {expr.getVar(i).VarName: expr.getCoeff(i) for i in range(expr.size())}
    return binvar.VarName, binval, terms, sense, rhs


@pytest.mark.parametrize("build, expected", [
    pytest.param(lambda m, v: m.addGenConstrIndicator(v["b"], 1, v["x"] + 2 <= 5),
                 ("b", 1, {"x": 1.0}, "<", 3.0), id="tempconstr"),
    pytest.param(lambda m, v: m.addGenConstrIndicator(v["b"], True, v["x"] + 2, HVX.LESS_EQUAL, 5),
                 ("b", 1, {"x": 1.0}, "<", 3.0), id="pieces"),
    pytest.param(lambda m, v: m.addGenConstrIndicator(v["b"], 0, 2 * v["x"] - v["y"] == 4,
                                                      name=None),
                 ("b", 0, {"x": 2.0, "y": -1.0}, "=", 4.0), id="equality-binval-0"),
    pytest.param(lambda m, v: m.addGenConstrIndicator(v["b"], 1, 4, "<", 5),
                 ("b", 1, {}, "<", 1.0), id="number-lhs"),
    pytest.param(lambda m, v: m.addGenConstrIndicator(v["b"], 0.7, v["x"] + v["x"], ">", 1),
                 ("b", 0, {"x": 2.0}, ">", 1.0), id="repeats-merged"),
    pytest.param(lambda m, v: m.addConstr((v["b"] == 1) >> (v["x"] + v["y"] >= 2), name="i"),
                 ("b", 1, {"x": 1.0, "y": 1.0}, ">", 2.0), id="addconstr-shift"),
])
def test_indicator_forms(m, v, build, expected):
    assert indicator_data(m, build(m, v)) == expected


@pytest.mark.parametrize("args, message", [
    pytest.param(lambda v: (v["x"] <= 1, "<", None),
                 "Additional sense argument provided for general constraint of indicator type",
                 id="tempconstr-and-sense"),
    pytest.param(lambda v: (v["x"] <= 1, None, 2),
                 "Additional rhs argument provided for general constraint of indicator type",
                 id="tempconstr-and-rhs"),
    pytest.param(lambda v: (v["x"], "<=", 1),
                 "Invalid sense argument for general constraint of indicator type", id="sense"),
    pytest.param(lambda v: (v["x"], "<", None),
                 "Invalid rhs argument for general constraint of indicator type", id="rhs"),
    pytest.param(lambda v: (v["x"] * v["x"], "<=", 1),
                 "Invalid lhs argument for general constraint of indicator type", id="quadratic"),
])
def test_indicator_refusals(m, v, args, message):
    lhs, sense, rhs = args(v)
    raises_halvex(lambda: m.addGenConstrIndicator(v["b"], 1, lhs, sense, rhs), INVALID, message)
    m.update()
    assert m.NumGenConstrs == 0


def test_indicator_library_refuses_binval(m, v):
    with pytest.raises(hp.HalvexError) as info:
        m.addGenConstrIndicator(v["b"], 2, v["x"] <= 1)
    assert info.value.errno == INVALID
    m.update()
    assert m.getGenConstrs() == []
