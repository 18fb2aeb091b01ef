"""Model files that other tools read: LP and MPS files written by halvexpy,
read back by halvexpy, by HiGHS (highspy) and by CBC (the cbc program of
cbcbox), and LP files with subscripted names from elsewhere."""
import math
import os
import subprocess
import sys

import highspy
import pytest

import halvexpy as hp
from halvexpy import HVX

CBC = os.path.join(os.path.dirname(sys.executable), "cbc")


@pytest.fixture
def family(env):
    """A MIP whose names all come from addVars and addConstrs.
    Optimum 17: x = 4, 4; y = 0, 5; the binary at 0."""
    m = hp.Model("family", env=env)
    x = m.addVars([("a", 1), ("b", 2)], name="x")
    y = m.addVars(2, vtype=HVX.INTEGER, ub=5, name="y")
    flag = m.addVar(vtype=HVX.BINARY, name="flag[on]")
    m.addConstrs((x[k] + y[0] + flag <= 4 for k in x), name="c")
    m.addConstr(x["a", 1] + y[1] <= 9, "cap[0]")
    m.setObjective(x["a", 1] + 2 * x["b", 2] + y.sum() + flag, HVX.MAXIMIZE)
    m.update()
    yield m
    m.dispose()


def lp_spelling(name):
    return name.replace("[", "(").replace("]", ")")


def names(model):
    return ([v.VarName for v in model.getVars()], [c.ConstrName for c in model.getConstrs()])


def highs_read(path):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    return h


def cbc_solve(path, tmp_path):
    """Objective and column names of CBC's solution of the file."""
    sol = tmp_path / "cbc.sol"
    run = subprocess.run([CBC, str(path), "-solve", "-solu", str(sol)],
                         capture_output=True, text=True, timeout=60)
    assert "Bad image" not in run.stdout + run.stderr
    head, *rows = sol.read_text().splitlines()
    assert head.startswith("Optimal - objective value")
    return float(head.split()[-1]), [r.split()[1] for r in rows]


# ---------------------------------------------------------------- LP names

@pytest.mark.parametrize("suffix, spell", [
    pytest.param("lp", lp_spelling, id="lp"),
    pytest.param("mps", str, id="mps"),
])
def test_file_keeps_generated_names_through_halvexpy_highs_and_cbc(family, env, tmp_path,
                                                                   suffix, spell):
    path = tmp_path / f"family.{suffix}"
    family.write(str(path))
    cols, rows = names(family)
    want = ([spell(n) for n in cols], [spell(n) for n in rows])
    if suffix == "lp":
        assert want[0] == ["x(a,1)", "x(b,2)", "y(0)", "y(1)", "flag(on)"]
    family.optimize()
    assert family.ObjVal == pytest.approx(17)

    back = hp.read(str(path), env)
    assert (back.NumVars, back.NumConstrs, back.NumIntVars) == (5, 3, 3)
    assert names(back) == want
    back.optimize()
    assert back.ObjVal == pytest.approx(17)
    back.dispose()

    h = highs_read(path)
    lp = h.getLp()
    assert (lp.num_col_, lp.num_row_) == (5, 3)
    assert (list(lp.col_names_), list(lp.row_names_)) == want
    h.run()
    assert h.getInfo().objective_function_value == pytest.approx(17)

    obj, cbc_cols = cbc_solve(path, tmp_path)
    assert obj == pytest.approx(17)
    assert cbc_cols == want[0]


def add_general_constraint(m):
    x = m.getVars()
    g = m.addGenConstrMax(x[0], [x[1], x[2]], name="g")
    return lambda: m.remove(g)


def add_scenarios(m):
    m.NumScenarios = 2
    m.Params.ScenarioNumber = 1
    m.getVars()[0].ScenNUB = 2
    m.getConstrs()[0].ScenNRHS = 3

    def undo():
        m.NumScenarios = 0
    return undo


@pytest.mark.parametrize("add", [add_general_constraint, add_scenarios])
@pytest.mark.parametrize("suffix", ["lp", "mps"])
def test_sections_of_their_own_leave_plain_files_as_they_were(family, tmp_path, suffix, add):
    plain, extended, again = (tmp_path / f"{n}.{suffix}" for n in ("plain", "extended", "again"))
    family.write(str(plain))
    undo = add(family)
    family.write(str(extended))
    assert extended.read_text().startswith(plain.read_text().rsplit("End" if suffix == "lp" else "ENDATA", 1)[0])
    undo()
    family.write(str(again))
    assert again.read_bytes() == plain.read_bytes()
    assert highs_read(again).getLp().num_col_ == 5
    obj, _ = cbc_solve(again, tmp_path)
    assert obj == pytest.approx(17)


@pytest.mark.parametrize("text, cols, rows", [
    pytest.param("Minimize\n obj: x[a,1] + y[-1.5]\nSubject To\n c[1]: x[a,1] + y[-1.5] >= 2\n"
                 "Bounds\n x[a,1] <= 1\nGenerals\n y[-1.5]\nEnd\n",
                 ["x[a,1]", "y[-1.5]"], ["c[1]"], id="subscripts"),
    pytest.param("Minimize\n obj: [x[0]^2 + x[0]*y]/2\nSubject To\n q[0]: [x[0]*y] <= 3\nEnd\n",
                 ["x[0]", "y"], [], id="inside-quadratic-part"),
    pytest.param("Minimize\n obj: x[1][2] + z\nSubject To\n c: x[1][2] - z >= 1\nEnd\n",
                 ["x[1][2]", "z"], ["c"], id="nested"),
])
def test_lp_reader_takes_bracketed_names(env, tmp_path, text, cols, rows):
    path = tmp_path / "in.lp"
    path.write_text(text)
    m = hp.read(str(path), env)
    assert names(m) == (cols, rows)
    m.dispose()


def test_lp_reader_still_refuses_an_open_subscript(env, tmp_path):
    path = tmp_path / "open.lp"
    path.write_text("Minimize\n obj: x[1 + y\nSubject To\n c: y >= 1\nEnd\n")
    with pytest.raises(hp.HalvexError):
        hp.read(str(path), env)


# ---------------------------------------------------------------- binaries

# HiGHS and CBC take no bound after BV: a binary fixed by its bounds is
# written as a fixed integer column and read back as one.
@pytest.mark.parametrize("lb, ub, bounds, vtype", [
    pytest.param(0.0, HVX.INFINITY, ["BV"], HVX.BINARY, id="default-bounds"),
    pytest.param(-2.0, 7.0, ["BV"], HVX.BINARY, id="wider-than-binary"),
    pytest.param(1.0, HVX.INFINITY, ["FX"], HVX.INTEGER, id="fixed-at-one"),
    pytest.param(0.0, 0.0, ["FX"], HVX.INTEGER, id="fixed-at-zero"),
    pytest.param(0.5, 1.0, ["LO", "UP"], HVX.INTEGER, id="fractional-lower"),
])
def test_mps_binary_is_written_as_bv_alone(env, tmp_path, lb, ub, bounds, vtype):
    m = hp.Model("bin", env=env)
    b = m.addVar(lb=lb, ub=ub, vtype=HVX.BINARY, name="b")
    z = m.addVar(ub=0.5, name="z")
    m.addConstr(b + z <= 1.5, "c")
    m.setObjective(b + z, HVX.MAXIMIZE)
    path = tmp_path / "bin.mps"
    m.write(str(path))
    lines = path.read_text().split("BOUNDS\n")[1].split("ENDATA")[0].splitlines()
    assert [ln.split()[0] for ln in lines if ln.split()[2] == "b"] == bounds

    m.optimize()
    h = highs_read(path)
    h.run()
    assert h.getInfo().objective_function_value == pytest.approx(m.ObjVal)
    obj, _ = cbc_solve(path, tmp_path)
    assert obj == pytest.approx(m.ObjVal)
    back = hp.read(str(path), env)
    back.optimize()
    assert back.ObjVal == pytest.approx(m.ObjVal)
    assert back.getVarByName("b").VType == vtype
    back.dispose()
    m.dispose()


def test_lp_binary_with_default_bounds_has_no_bounds_line(env, tmp_path):
    m = hp.Model("bin", env=env)
    b = m.addVar(vtype=HVX.BINARY, name="b")
    m.setObjective(b, HVX.MAXIMIZE)
    path = tmp_path / "bin.lp"
    m.write(str(path))
    text = path.read_text()
    assert text.split("Bounds\n")[1].split("Binaries")[0].strip() == ""
    h = highs_read(path)
    lp = h.getLp()
    assert (list(lp.col_lower_), list(lp.col_upper_)) == ([0.0], [1.0])
    m.dispose()


# ---------------------------------------------------------------- values

def test_no_negative_zero_in_values_or_solution_file(env, tmp_path):
    """max 3x + 2y  s.t. x + y <= 4, x + 3y <= 7, x <= 3: the reduced cost
    of y and the dual of the second row are zeros of a maximisation."""
    m = hp.Model("max", env=env)
    x, y = m.addVar(ub=3, name="x"), m.addVar(name="y")
    m.addConstr(x + y <= 4, "c1")
    m.addConstr(x + 3 * y <= 7, "c2")
    z = m.addVar(ub=0, obj=-1, name="z")   # sits on a zero bound
    m.setObjective(3 * x + 2 * y - z, HVX.MAXIMIZE)
    m.optimize()
    values = (m.getAttr("X", m.getVars()) + m.getAttr("RC", m.getVars())
              + m.getAttr("Pi", m.getConstrs()) + m.getAttr("Slack", m.getConstrs()))
    assert all(math.copysign(1.0, v) == 1.0 for v in values if v == 0.0)
    path = tmp_path / "max.sol"
    m.write(str(path))
    assert "-0" not in path.read_text().replace("e-0", "")
    m.dispose()
