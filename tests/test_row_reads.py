"""Rows and objectives read from a family's sums and products in place give
the model exactly what the general reading of the same expression gives:
the same matrix, bounds and objective, or the same error.  Each case runs
twice on a fresh model: once on the expressions as the family makes them,
once on the same expressions after their term lists were handed to Python
(which switches them to list form, read the general way)."""
import math

import pytest

import halvexpy as hp

N = 12   # N * N keys: enough for sums answered from runs of values


def listed(e):
    e.__reduce__()   # hands the lists out: from now on the lists are the storage
    return e


def term_lists(e):
    coeffs, _constant, _cont, variables = e.__reduce__()[2]
    return coeffs, variables


class Mutating:
    """Clears `expr` when Python asks it for a name's text, a sense or a
    number."""

    def __init__(self, expr, value, model=None, var=None):
        self.expr, self.value, self.model, self.var = expr, value, model, var

    def _act(self):
        self.expr.clear()
        if self.model is not None:   # a handle written under the reader's feet
            self.model.remove(self.var)
            self.model.update()

    def __str__(self):
        self._act()
        return self.value

    def encode(self, encoding):
        self._act()
        return self.value.encode(encoding)

    def __getitem__(self, i):
        self._act()
        return self.value[i]

    def __float__(self):
        self._act()
        return self.value

    def __index__(self):
        self._act()
        return self.value

    # A bound is compared with the limits before it is read.
    def __lt__(self, other):
        return self.value < other

    def __gt__(self, other):
        return self.value > other


class Flattening(hp.LinExpr):
    def _flatten(self):
        super()._flatten()
        self.addConstant(1.0)


# Each case: (m, x, z, S, P) -> anything; S(*pattern) is x.sum, P(coeffs)
# x.prod, z two variables beside the family.
def cost(value=None):
    return {(i, j): value if value is not None else 1.0 + i * N + j
            for i in range(N) for j in range(N)}


def name_mutates(m, x, z, S, P):
    s = S("*", 3)
    m.addConstr(s >= 1, Mutating(s, "d"))
    s = S(4, "*")
    m.addLConstr(s, "<", 2.0, Mutating(s, "e"))
    s = S(5, "*")
    m.addConstrs((s <= 1 for i in [5]), name=Mutating(s, "f"))


def removed_by_bound(m, x, z, S, P):
    s = S("*", 3)
    m.addRange(s, Mutating(s, 1.0, m, x[5, 3]), 3.0)


def other_model_var(m, x, z, S, P):
    other = hp.Model("other", m._env if hasattr(m, "_env") else None)
    v = other.addVar()
    other.update()
    s = S("*", 3)
    s.addTerms(1.0, v)
    m.addConstr(s <= 1)


CASES = {
    "addConstr >= number": lambda m, x, z, S, P: m.addConstr(S("*", 3) >= 1),
    "addConstr <= int": lambda m, x, z, S, P: m.addConstr(S(2, "*") <= 10),
    "addConstr == expression": lambda m, x, z, S, P: m.addConstr(S(2, "*") == z[0] + 1),
    "number on the left": lambda m, x, z, S, P: m.addConstr(4 >= S(2, "*")),
    "constant in the sum": lambda m, x, z, S, P: m.addConstr(
        (lambda s: (s.addConstant(2.5), s)[1])(S("*", 5)) <= 7),
    "sum scaled in place": lambda m, x, z, S, P: m.addConstr(
        (lambda s: (s._mul(-2.0), s)[1])(S("*", 5)) <= 7),
    "addLConstr pieces": lambda m, x, z, S, P: m.addLConstr(S("*", 3), "<", 4),
    "addLConstr pieces, float": lambda m, x, z, S, P: m.addLConstr(S("*", 3), ">", 4.5, "c"),
    "addLConstr pieces, rhs a sum": lambda m, x, z, S, P: m.addLConstr(S("*", 3), "=", S(1, "*")),
    "addLConstr temp": lambda m, x, z, S, P: m.addLConstr(S("*", 3) <= 2.5, "c"),
    "addLConstr temp, int": lambda m, x, z, S, P: m.addLConstr(S(7, "*") >= 2),
    "addLConstr rhs out of range": lambda m, x, z, S, P: m.addLConstr(S("*", 3), "<", 2 ** 1100),
    "addLConstr empty sense": lambda m, x, z, S, P: m.addLConstr(S("*", 3), "", 1.0),
    "addRange floats": lambda m, x, z, S, P: m.addRange(S(1, "*"), 1.0, 3.0),
    "addRange ints": lambda m, x, z, S, P: m.addRange(S(1, "*"), 1, 3),
    "addRange NaN": lambda m, x, z, S, P: m.addRange(S(1, "*"), math.nan, 3.0),
    "rows in a generator": lambda m, x, z, S, P: m.addConstrs(
        (S("*", j) >= 1 for j in range(N)), name="d"),
    "same sum twice": lambda m, x, z, S, P: [m.addConstr(s <= 1) for s in [S("*", 3)] * 2],
    "two sums, older first": lambda m, x, z, S, P: [m.addConstr(s <= 1)
                                                   for s in [S("*", 3), S("*", 4)]],
    "duplicate appended": lambda m, x, z, S, P: m.addConstr(
        (lambda s: (s.add(x[0, 3], 2.0), s)[1])(S("*", 3)) <= 1),
    "chained": lambda m, x, z, S, P: m.addConstr(S("*", 3) + S("*", 3) + x[1, 3] <= 1),
    "variables reassigned": lambda m, x, z, S, P: m.addConstr(
        (lambda s: (setattr(s, "_vars", term_lists(s)[1][::-1]), s)[1])(S("*", 3)) <= 1),
    "coefficient list changed": lambda m, x, z, S, P: m.addConstr(
        (lambda s: (term_lists(s)[0].__setitem__(2, 5.0), s)[1])(S("*", 3)) <= 1),
    "subclass": lambda m, x, z, S, P: m.addConstr(Flattening(S("*", 3)) <= 1),
    "removed variable": lambda m, x, z, S, P: (m.remove(x[2, 3]), m.addConstr(S("*", 3) <= 1)),
    "removed and updated": lambda m, x, z, S, P: (m.remove(x[2, 3]), m.update(),
                                                  m.addConstr(S("*", 3) <= 1)),
    "other model's variable": other_model_var,
    "name mutates the sum": name_mutates,
    "sense mutates the sum": lambda m, x, z, S, P: (lambda s: m.addLConstr(
        s, Mutating(s, "<"), 1.0))(S("*", 3)),
    "bound mutates the sum": lambda m, x, z, S, P: (lambda s: m.addRange(
        s, Mutating(s, 1.0), 3.0))(S("*", 3)),
    "bound removes a variable": removed_by_bound,
    "NaN coefficient in a row": lambda m, x, z, S, P: m.addConstr(P(cost(math.nan)) <= 1),
    "objective": lambda m, x, z, S, P: m.setObjective(P(cost())),
    "objective maximised": lambda m, x, z, S, P: m.setObjective(P(cost()), -1),
    "objective with a constant": lambda m, x, z, S, P: m.setObjective(
        (lambda e: (e.addConstant(3.0), e)[1])(P(cost()))),
    "objective, quadratic": lambda m, x, z, S, P: m.setObjective(
        P(cost()) + x[0, 0] * x[0, 0]),
    "objective, sense mutates": lambda m, x, z, S, P: (lambda e: m.setObjective(
        e, Mutating(e, -1)))(P(cost())),
    "objective, NaN coefficient": lambda m, x, z, S, P: m.setObjective(P(cost(math.nan))),
    "objective, a sum": lambda m, x, z, S, P: m.setObjective(S(3, "*")),
}


def outcome(env, case, in_place):
    m = hp.Model("rows", env)
    m.addVars(2, name="y")
    x = m.addVars(range(N), range(N), name="x")
    z = m.addVars(2, name="z")
    m.update()
    wrap = (lambda e: e) if in_place else listed
    S = lambda *p: wrap(x.sum(*p))
    P = lambda c: wrap(x.prod(c))
    try:
        case(m, x, z, S, P)
        error = None
    except Exception as e:   # the error itself is part of the outcome
        error = (type(e).__name__, str(e))
    m.update()
    constrs = m.getConstrs()
    return {
        "error": error,
        "A": m.getA().toarray().tolist() if constrs else [],
        "rows": [(c.ConstrName, c.Sense, c.RHS) for c in constrs],
        "vars": [(v.VarName, v.LB, v.UB, v.Obj) for v in m.getVars()],
        "objective": (m.ModelSense, m.ObjCon, str(m.getObjective())),
    }


def same(a, b):
    # NaN equal to NaN: the library keeps what it was given.
    return repr(a) == repr(b)


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_in_place_read_gives_what_the_general_read_gives(env, case):
    got = outcome(env, CASES[case], True)
    want = outcome(env, CASES[case], False)
    assert same(got, want), (got, want)


@pytest.mark.parametrize("case", ["addConstr >= number", "addLConstr pieces", "addLConstr temp",
                                  "addRange floats", "objective", "name mutates the sum"])
def test_in_place_reads_add_the_family_columns(env, case):
    # Not only equal to the general read: the rows hold the sums' variables.
    got = outcome(env, CASES[case], True)
    assert got["error"] is None
    assert any(any(row) for row in got["A"]) or any(v[3] for v in got["vars"])


def test_sum_read_in_place_is_left_intact(env):
    m = hp.Model("rows", env)
    x = m.addVars(range(N), range(N), name="x")
    m.update()
    s = x.sum("*", 3)
    before = str(s)
    c = m.addConstr(s <= 1)
    m.update()
    assert str(s) == before and s.size() == N
    row = m.getRow(c)
    assert [(row.getVar(k).VarName, row.getCoeff(k)) for k in range(row.size())] == [
        (f"x[{i},3]", 1.0) for i in range(N)]
    del s   # the expression's references are its own to give back
    assert all(v.VarName for v in x.values())
