"""addLConstr, the row adder, addRange and addQConstr, checked by reading the model back."""
import pytest

import halvexpy as hp
from building_kit import (INF, counts, lazy, m, other, raises_halvex,  # noqa: F401
                          reader, xyz)

INVALID = 10003
NOT_IN_MODEL = 20001
LCONSTR = "Invalid argument to Model.addLConstr"


def constr_data(reader, m, c):
    m.update()
    return reader.row(m, c), c.Sense, c.RHS, c.ConstrName


class Interrupting:
    """A number whose conversion is interrupted."""

    def __float__(self):
        raise KeyboardInterrupt


# ---------------------------------------------------------------- addLConstr

@pytest.mark.parametrize("call, row, sense, rhs, name", [
    pytest.param(lambda m, x, y: m.addLConstr(x + y <= 1), {"x": 1, "y": 1}, "<", 1, None,
                 id="tempconstr"),
    pytest.param(lambda m, x, y: m.addLConstr(x + y <= 1, "c0"), {"x": 1, "y": 1}, "<", 1, "c0",
                 id="name-positional"),
    pytest.param(lambda m, x, y: m.addLConstr(x + y >= 1, name="c0"), {"x": 1, "y": 1}, ">", 1,
                 "c0", id="name-keyword"),
    pytest.param(lambda m, x, y: m.addLConstr(x <= y), {"x": 1, "y": -1}, "<", 0, None,
                 id="var-rhs"),
    pytest.param(lambda m, x, y: m.addLConstr(3 * x + 1 == 2 * y - 4), {"x": 3, "y": -2}, "=",
                 -5, None, id="both-sides"),
    pytest.param(lambda m, x, y: m.addLConstr(2 * x + 3, ">=", y - 1, "c"), {"x": 2, "y": -1},
                 ">", -4, "c", id="pieces"),
    pytest.param(lambda m, x, y: m.addLConstr(x, "<=", y), {"x": 1, "y": -1}, "<", 0, None,
                 id="pieces-vars"),
    pytest.param(lambda m, x, y: m.addLConstr(5, "=", x), {"x": -1}, "=", -5, None,
                 id="pieces-number-lhs"),
    pytest.param(lambda m, x, y: m.addLConstr(x + x + y - y <= 2), {"x": 2}, "<", 2, None,
                 id="merged-by-clean"),
    pytest.param(lambda m, x, y: m.addLConstr(1, "<", 2), {}, "<", 1, None, id="empty-row"),
    pytest.param(lambda m, x, y: m.addLConstr(True), {}, "<", 0, None, id="true"),
    pytest.param(lambda m, x, y: m.addLConstr(False), {}, "<", -1, None, id="false"),
])
def test_addlconstr_forms(m, reader, xyz, call, row, sense, rhs, name):
    x, y, _ = xyz
    c = call(m, x, y)
    assert isinstance(c, hp.Constr)
    got_row, got_sense, got_rhs, got_name = constr_data(reader, m, c)
    assert (got_row, got_sense, got_rhs) == (row, sense, rhs)
    if name is not None:
        assert got_name == name


@pytest.mark.parametrize("call, cause", [
    pytest.param(lambda m, x: m.addLConstr(x <= 1, "c0", name="c1"), hp.HalvexError,
                 id="sense-and-name"),
    pytest.param(lambda m, x: m.addLConstr(x <= 1, None, 2), hp.HalvexError, id="tc-with-rhs"),
    pytest.param(lambda m, x: m.addLConstr(5), hp.HalvexError, id="number-alone"),
    pytest.param(lambda m, x: m.addLConstr(x + 1), TypeError, id="expr-alone"),
    pytest.param(lambda m, x: m.addLConstr(x, "<", "one"), hp.HalvexError, id="bad-rhs"),
    pytest.param(lambda m, x: m.addLConstr(x * x <= 1), TypeError, id="quadratic"),
    pytest.param(lambda m, x: m.addLConstr(x <= x * x), AttributeError, id="quadratic-rhs"),
    pytest.param(lambda m, x: m.addLConstr(x + 1 == [1, 2]), AttributeError, id="range"),
    pytest.param(lambda m, x: m.addLConstr(x, None, 1), TypeError, id="no-sense"),
    pytest.param(lambda m, x: m.addLConstr(x, "?", 1), hp.HalvexError, id="library-refusal"),
    pytest.param(lambda m, x: m.addLConstr(x <= 1, name=5), AttributeError, id="name-number"),
])
def test_addlconstr_failures_become_one_error(m, xyz, call, cause):
    x = xyz[0]
    err = raises_halvex(lambda: call(m, x), 0, LCONSTR)
    assert isinstance(err.__context__, cause)
    assert counts(m) == (3, 0, 0)


def test_addlconstr_keeps_the_cause_as_context(m, xyz):
    x = xyz[0]
    err = raises_halvex(lambda: m.addLConstr(x <= 1, "c0", name="c1"), 0, LCONSTR)
    assert err.__context__.message == "Invalid sense or name to Model.addLConstr"
    err = raises_halvex(lambda: m.addLConstr(x, "?", 1), 0, LCONSTR)
    assert err.__context__.errno == INVALID


def test_addlconstr_refuses_a_variable_of_another_model(m, other, xyz):
    w = other.addVar()
    for call in (lambda: m.addLConstr(xyz[0] + w <= 1), lambda: m.addLConstr(xyz[0], "<", w)):
        raises_halvex(call, NOT_IN_MODEL, "Variable not in model")
    assert counts(m) == (3, 0, 0)


def test_addlconstr_lets_interrupts_through(m, xyz):
    with pytest.raises(KeyboardInterrupt):
        m.addLConstr(xyz[0], "<", Interrupting())
    assert counts(m) == (3, 0, 0)


def test_addlconstr_numbering(lazy, xyz):
    lazy.update()
    c = lazy.addLConstr(xyz[0] <= 1)
    assert c.__cindex__() == -1
    lazy.update()
    assert c.__cindex__() == 0


def test_addlconstr_immediate_numbering(m, xyz):
    m.addLConstr(xyz[0] <= 1)
    assert m.addLConstr(xyz[1] <= 1).__cindex__() == 1


# ---------------------------------------------------------------- the row adder

@pytest.mark.parametrize("expr, row, rhs", [
    pytest.param(lambda x, y: hp.LinExpr(), {}, 0, id="empty"),
    pytest.param(lambda x, y: 5, {}, -5, id="number"),
    pytest.param(lambda x, y: x, {"x": 1}, 0, id="var"),
    pytest.param(lambda x, y: x + 3, {"x": 1}, -3, id="constant-moved"),
    pytest.param(lambda x, y: x + y + x, {"x": 2, "y": 1}, 0, id="repeated-merged"),
])
def test_row_adder_linear(m, reader, xyz, expr, row, rhs):
    x, y, _ = xyz
    c = m._Model__addConstr(expr(x, y), "<", -hp.HVX.INFINITY, 0.0, "r")
    assert constr_data(reader, m, c) == (row, "<", rhs, "r")


@pytest.mark.parametrize("args, error", [
    pytest.param(("abc", "<"), hp.HalvexError, id="not-an-expression"),
    pytest.param((None, "<"), hp.HalvexError, id="none"),
    pytest.param(("x", ""), IndexError, id="empty-sense"),
    pytest.param(("x", None), TypeError, id="no-sense"),
])
def test_row_adder_refusals(m, xyz, args, error):
    expr, sense = args
    expr = xyz[0] if expr == "x" else expr
    with pytest.raises(error) as info:
        m._Model__addConstr(expr, sense, -hp.HVX.INFINITY, 0.0, "")
    if error is hp.HalvexError:
        assert (info.value.errno, info.value.message) == (0, "Invalid argument to Model.addConstr")
    assert counts(m) == (3, 0, 0)


def test_row_adder_refuses_variables_not_in_model(lazy, other, xyz):
    lazy.update()
    fresh, foreign = lazy.addVar(), other.addVar()
    for var in (fresh, foreign):
        for expr in (var + xyz[0], var * xyz[0]):
            raises_halvex(lambda: lazy._Model__addConstr(expr, "<", -hp.HVX.INFINITY, 0.0, ""),
                          NOT_IN_MODEL, "Variable not in model")
    assert counts(lazy) == (4, 0, 0)


# ---------------------------------------------------------------- addRange

@pytest.mark.parametrize("expr, lower, upper, slack", [
    pytest.param(lambda x, y: x + y, 1.0, 2.0, (1.0, 2.0), id="finite"),
    pytest.param(lambda x, y: x + y, -hp.HVX.INFINITY, hp.HVX.INFINITY, (-1e25, 1e25),
                 id="both-clamped"),
    pytest.param(lambda x, y: x + y, -1e25, 1e25, (-1e25, 1e25), id="limits-exactly"),
    pytest.param(lambda x, y: x + y, 0, 10, (0.0, 10.0), id="ints"),
    pytest.param(lambda x, y: x + y + 2, 1, 5, (-1.0, 3.0), id="constant-shifts-bounds"),
])
def test_addrange_counted_gets_a_slack_column(m, reader, xyz, expr, lower, upper, slack):
    x, y, _ = xyz
    c = m.addRange(expr(x, y), lower, upper, "r")
    assert m._Model__newranges == 1
    assert counts(m) == (4, 1, 0)
    s = m.getVars()[3]
    assert (s.VarName, s.LB, s.UB) == ("Rgr",) + slack
    assert reader.row(m, c) == {"x": 1, "y": 1, "Rgr": -1}


@pytest.mark.parametrize("lower, upper, sense, rhs", [
    pytest.param(0, hp.HVX.INFINITY, ">", 0.0, id="upper-at-limit"),
    pytest.param(-hp.HVX.INFINITY, 5, "<", 5.0, id="lower-at-limit"),
])
def test_addrange_with_one_limit_is_not_counted(m, xyz, lower, upper, sense, rhs):
    c = m.addRange(xyz[0], lower, upper)
    assert counts(m) == (3, 1, 0)
    assert (c.Sense, c.RHS) == (sense, rhs)


def test_addrange_outside_immediate_mode_is_not_counted(lazy, xyz):
    lazy.update()
    lazy.addRange(xyz[0], 1, 2)
    assert lazy._Model__newranges == 0
    assert counts(lazy) == (3, 1, 0)


@pytest.mark.parametrize("make", [
    pytest.param(lambda m, o, x: o.addVar() + x, id="foreign-variable"),
    pytest.param(lambda m, o, x: x * x, id="quadratic"),
])
def test_addrange_refused_leaves_no_placeholder(m, other, xyz, make):
    with pytest.raises(hp.HalvexError):
        m.addRange(make(m, other, xyz[0]), 0, 10)
    assert m._Model__newranges == 0
    assert counts(m) == (3, 0, 0)


def test_addrange_refuses_uncomparable_bounds(m, xyz):
    with pytest.raises(TypeError):
        m.addRange(xyz[0], None, 1)
    assert counts(m) == (3, 0, 0)


# ---------------------------------------------------------------- addQConstr

def test_addqconstr_quadratic(m, reader, xyz):
    x, y, _ = xyz
    q = m.addQConstr(x * x + 2 * y * y - x <= 1)
    assert isinstance(q, hp.QConstr) and q.__cindex__() == -1
    assert counts(m) == (3, 0, 1)
    assert reader.qrow(m, q) == ({"x": -1}, {("x", "x"): 1, ("y", "y"): 2})
    assert (q.QCSense, q.QCRHS) == ("<", 1.0)


@pytest.mark.parametrize("call, sense, rhs, name", [
    pytest.param(lambda m, x: m.addQConstr(x * x + 3 >= 4, "q1", name="other"), ">", 1, "q1",
                 id="positional-name-wins"),
    pytest.param(lambda m, x: m.addQConstr(x * x, "<", 4, "q2"), "<", 4, "q2", id="pieces"),
    pytest.param(lambda m, x: m.addQConstr(x * x == 2 * x), "=", 0, None, id="expr-rhs"),
])
def test_addqconstr_forms(m, xyz, call, sense, rhs, name):
    q = call(m, xyz[0])
    m.update()
    assert (q.QCSense, q.QCRHS) == (sense, rhs)
    if name:
        assert q.QCName == name


def removed_var(m, other):
    v = m.addVar()
    m.update()
    m.remove(v)
    m.update()
    return v


@pytest.mark.parametrize("make", [
    pytest.param(lambda m, other: other.addVar(), id="other-model"),
    pytest.param(removed_var, id="removed"),
])
@pytest.mark.parametrize("at", [0, 37, 99])
def test_long_rows_refuse_a_variable_not_in_model_wherever_it_stands(m, other, make, at):
    xs = m.addVars(99)
    m.update()
    bad = make(m, other)
    terms = list(xs.values())
    terms.insert(at, bad)
    raises_halvex(lambda: m.addConstr(hp.quicksum(terms) <= 1), NOT_IN_MODEL,
                  "Variable not in model")
    m.update()
    assert m.NumConstrs == 0
    row = m.addConstr(hp.quicksum(t for t in terms if t is not bad) <= 1)
    m.update()
    assert [m.getRow(row).getVar(k) for k in range(99)] == list(xs.values())


# Positions into a family of 40: each row's terms in the order written,
# runs of increasing positions with and without a position repeated.
LONG_ROWS = {
    "one-run": list(range(40)),
    "run-and-one-after": list(range(1, 40)) + [0],
    "run-and-a-repeat": list(range(30)) + [5],
    "two-runs": list(range(20, 40)) + list(range(20)),
    "two-runs-repeating": list(range(10, 40)) + list(range(0, 12)),
    "two-runs-repeating-at-the-ends": list(range(5, 30)) + [29],
    "three-runs": list(range(20, 40)) + list(range(10, 20)) + list(range(10)),
    "three-runs-repeating": list(range(20, 40)) + list(range(10, 21)) + [3],
    "a-repeat-cancelling": list(range(25)) + [7],
}


@pytest.mark.parametrize("positions", LONG_ROWS.values(), ids=list(LONG_ROWS))
@pytest.mark.parametrize("add", ["addConstr", "addLConstr"])
def test_long_rows_merge_repeats_in_first_place(m, positions, add):
    x = m.addVars(40)
    coeffs = [1.0 + k % 5 for k in range(len(positions))]
    if positions == LONG_ROWS["a-repeat-cancelling"]:
        coeffs[-1] = -coeffs[7]
    expr = hp.LinExpr(coeffs, [x[p] for p in positions])
    c = m.addConstr(expr <= 1) if add == "addConstr" else m.addLConstr(expr, "<", 1)
    m.update()
    merged = {}
    for p, a in zip(positions, coeffs):
        merged[p] = merged.get(p, 0.0) + a
    want = [(x[p], a) for p, a in merged.items() if a != 0.0]
    row = m.getRow(c)
    assert [(row.getVar(k), row.getCoeff(k)) for k in range(row.size())] == want


@pytest.mark.parametrize("lhs, row, rhs", [
    pytest.param(lambda x: x + 1 <= 3, {"x": 1}, 2, id="linear"),
    pytest.param(lambda x: True, {}, 0, id="true"),
    pytest.param(lambda x: False, {}, -1, id="false"),
])
def test_addqconstr_linear_gives_a_constr(m, reader, xyz, lhs, row, rhs):
    c = m.addQConstr(lhs(xyz[0]), ">", 7)
    assert isinstance(c, hp.Constr)
    assert constr_data(reader, m, c)[:3] == (row, "<", rhs)


def test_addqconstr_refusals(m, other, xyz):
    x = xyz[0]
    raises_halvex(lambda: m.addQConstr(None, "<", 1), INVALID,
                  "Invalid None value for lhs when calling Model.addQConstr")
    raises_halvex(lambda: m.addQConstr(x * other.addVar() <= 1), NOT_IN_MODEL,
                  "Variable not in model")
    with pytest.raises(TypeError):
        m.addQConstr(x * x)
    assert counts(m) == (3, 0, 0)
