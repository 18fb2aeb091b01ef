"""Rows written with expressions on both sides: each row as stored against
its coefficients and right-hand side worked out by hand."""
import pytest

import halvexpy as hp


def stored(model, row):
    expr = model.getRow(row)
    out = {}
    for k in range(expr.size()):
        name = expr.getVar(k).VarName
        out[name] = out.get(name, 0.0) + expr.getCoeff(k)
    return {k: v for k, v in out.items() if v != 0.0}, row.Sense, row.RHS


# (constraint from x, y, z; expected {name: coefficient}, sense, rhs)
CASES = [
    ("var", lambda x, y, z: x + 0 <= y, {"x": 1.0, "y": -1.0}, "<", 0.0),
    ("constants", lambda x, y, z: x + 3 >= 2 * y + 5, {"x": 1.0, "y": -2.0}, ">", 2.0),
    ("shared", lambda x, y, z: x + y == x + 2 * z - 1, {"y": 1.0, "z": -2.0}, "=", -1.0),
    ("cancelled", lambda x, y, z: 2 * x + 1 <= 2 * x + 4, {}, "<", 3.0),
    ("repeated", lambda x, y, z: x + x <= z + z + z, {"x": 2.0, "z": -3.0}, "<", 0.0),
    ("same object", None, {}, "<", 0.0),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_row_of_both_sides(case):
    _, make, coeffs, sense, rhs = case
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x, y, z = (m.addVar(name=n) for n in "xyz")
    m.update()
    if make is None:
        e = x + 2 * y
        tc = e <= e
    else:
        tc = make(x, y, z)
    c = m.addConstr(tc, name="r")
    m.update()
    assert stored(m, c) == (coeffs, sense, rhs)
    assert c.ConstrName == "r"


def test_foreign_variable_on_the_right_is_refused():
    env = hp.Env(params={"OutputFlag": 0})
    m, other = hp.Model(env=env), hp.Model(env=env)
    x = m.addVar()
    w = other.addVar()
    m.update()
    other.update()
    for rhs in (w, 2 * w + 1):
        with pytest.raises(hp.HalvexError, match="Variable not in model"):
            m.addConstr(x + 0 <= rhs)
    m.update()
    assert m.NumConstrs == 0
