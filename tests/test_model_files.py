"""Model files (read, write), the JSON solution text and the printed summary."""
import glob
import json

import pytest

import halvexpy as hp
from model_support import FREED, build  # noqa: F401 (fixtures)


# ---------------------------------------------------------------- write and read

def test_model_file_is_written_after_an_update(model, build, env, tmp_path):
    model.Params.UpdateMode = 0
    model.update()
    x = build.add(model, "var", "x")
    build.add(model, "var", "y")
    path = str(tmp_path / "m.mps")
    model.write(path)
    assert x._colno == 0   # the write updated first
    back = hp.read(path, env)
    try:
        assert back.NumVars == 2
        assert [v.VarName for v in back.getVars()] == ["x", "y"]
    finally:
        back.dispose()


def test_other_files_are_written_without_update(model, build, tmp_path):
    model.Params.UpdateMode = 0
    model.update()
    x = build.add(model, "var", "x")
    model.write(str(tmp_path / "p.prm"))
    assert x._colno == -1


def test_attribute_file_round_trip(model, build, env, tmp_path):
    x, y = build.add(model, "var", "x"), build.add(model, "var", "y")
    model.update()
    model.setAttr("Start", [x, y], [1.5, 2.5])
    path = str(tmp_path / "start.mst")
    model.write(path)
    copy = model.copy()
    try:
        copy.read(path)
        copy.update()
        assert copy.getAttr("Start", copy.getVars()) == [1.5, 2.5]
    finally:
        copy.dispose()


def test_read_first_glob_match(model, tmp_path, monkeypatch):
    first, second = tmp_path / "a.prm", tmp_path / "b.prm"
    first.write_text("TimeLimit 7\n")
    second.write_text("TimeLimit 9\n")
    monkeypatch.setattr(glob, "glob", lambda pattern: [str(second), str(first)])
    model.read(str(tmp_path / "*.prm"))
    assert model.Params.TimeLimit == 9


@pytest.mark.log
def test_read_pattern_without_match(model, tmp_path, capsys):
    capsys.readouterr()
    pattern = str(tmp_path / "none*.mst")
    assert model.read(pattern) is None
    assert f"No file matching '{pattern}' found" in capsys.readouterr().out.splitlines()


def test_read_plain_name_goes_to_library(model, tmp_path, capsys):
    capsys.readouterr()
    with pytest.raises(hp.HalvexError):
        model.read(str(tmp_path / "missing.mst"))
    assert "No file matching" not in capsys.readouterr().out


@pytest.mark.parametrize("name, exc", [
    pytest.param(b"x.mst", TypeError, id="bytes"),
    pytest.param(None, AttributeError, id="none"),
])
def test_read_name_types(model, name, exc):
    with pytest.raises(exc):
        model.read(name)


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, p: m.write(p + ".mps"), id="write-model-file"),
    pytest.param(lambda m, p: m.write(p + ".sol"), id="write-other-file"),
    pytest.param(lambda m, p: m.read(p + ".mst"), id="read"),
    pytest.param(lambda m, p: m.getJSONSolution(), id="json"),
])
def test_disposed_model_file_calls(model, tmp_path, call):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        call(model, str(tmp_path / "f"))
    assert (err.value.errno, err.value.message) == (0, FREED)


# ---------------------------------------------------------------- JSON solution

def test_json_solution_needs_a_solution(model):
    with pytest.raises(hp.HalvexError) as err:
        model.getJSONSolution()
    assert err.value.errno != 0


def test_json_solution_after_solve(model, build):
    build.add(model, "var", "x")
    model.optimize()
    doc = json.loads(model.getJSONSolution())
    assert doc["SolutionInfo"]["Status"] == 2


# ---------------------------------------------------------------- summary

@pytest.mark.log
def test_repr(env, model, build):
    assert repr(model) == "<halvex.Model Continuous instance m: 0 constrs, 0 vars, No parameter changes>"
    x = build.add(model, "var", "x")
    build.add(model, "constr", "c")
    model.update()
    model.setAttr("VType", [x], "B")
    model.setParam("TimeLimit", 5.0)
    model.update()
    assert repr(model) == ("<halvex.Model MIP instance m: 1 constrs, 1 vars, "
                           "Parameter changes: TimeLimit=5.0>")
    unnamed = hp.Model("", env)
    try:
        assert str(unnamed).startswith("<halvex.Model Continuous instance Unnamed: ")
    finally:
        unnamed.dispose()
    model.dispose()
    assert repr(model) == "<halvex.Model empty model>"


UNUSUAL_NAMES = ["x", "x", "#y", " z", "a\nb", "p q", ""]


def _named_model(env):
    m = hp.Model("n", env)
    vs = [m.addVar(name=n) for n in UNUSUAL_NAMES]
    m.update()
    return m, vs


@pytest.mark.parametrize("ext, attr", [
    pytest.param("mst", "Start", id="starts"),
    pytest.param("hnt", "VarHintVal", id="hints"),
    pytest.param("ord", "BranchPriority", id="priorities"),
    pytest.param("attr", "Start", id="attributes"),
])
def test_data_files_find_every_variable_whatever_its_name(env, tmp_path, ext, attr):
    # Repeated names, a leading '#', outer blanks, a line break: each is
    # written so that reading into the same model finds its own variable.
    m, vs = _named_model(env)
    for i, v in enumerate(vs):
        setattr(v, attr, i + 1)
    m.update()
    path = str(tmp_path / ("n." + ext))
    m.write(path)
    other, ws = _named_model(env)
    other.read(path)
    other.update()
    assert [getattr(w, attr) for w in ws] == list(range(1, len(vs) + 1))


def test_basis_file_with_blanks_in_names_reads_back(env, tmp_path):
    m = hp.Model("b", env)
    x, z = m.addVar(ub=10, name="x y"), m.addVar(ub=10, name="z")
    m.addConstr(x + z <= 15, name="c d")
    m.setObjective(-x - 2 * z)
    m.optimize()
    path = str(tmp_path / "b.bas")
    m.write(path)
    again = m.copy()
    again.read(path)
    again.optimize()
    assert again.Status == hp.HVX.OPTIMAL and again.IterCount == 0


def test_model_files_keep_what_their_readers_could_mistake(env, tmp_path):
    m = hp.Model("q", env)
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addQConstr(hp.QuadExpr(x + y) <= 3, name="q")   # no quadratic term
    m.addQConstr(hp.QuadExpr() <= 3, name="q0")
    m.addConstr(x <= 1, name="'MARKER'")
    for ext in ("lp", "mps"):
        path = str(tmp_path / ("q." + ext))
        m.write(path)
        back = hp.read(path, env)
        assert (back.NumConstrs, back.NumQConstrs, back.NumIntVars) == (1, 2, 0), ext


# ---------------------------------------------------------------- general constraints and several objectives

READERS = ["Max", "Min", "Abs", "And", "Or", "Norm", "Indicator", "PWL", "Poly", "Exp", "ExpA", "Log", "LogA",
           "Pow", "Sin", "Cos", "Tan", "Logistic"]
FUNC_OPTIONS = ("FuncPieces", "FuncPieceLength", "FuncPieceError", "FuncPieceRatio", "FuncNonlinear")


def _plain(value):
    if isinstance(value, hp.Var):
        return value.VarName
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, hp.LinExpr):
        return str(value)
    return value


def _contents(m):
    """General constraints with names, data and options, PWL objectives and every objective's settings."""
    gens = []
    for g in m.getGenConstrs():
        kind = g.GenConstrType
        data = _plain(getattr(m, "getGenConstr" + READERS[kind])(g))
        options = [g.getAttr(o) for o in FUNC_OPTIONS] if kind >= hp.HVX.GENCONSTR_POLY else None
        gens.append((g.GenConstrName, kind, data, options))
    pwl = {v.VarName: m.getPWLObj(v) for v in m.getVars() if m.getPWLObj(v)}
    objs = []
    for k in range(m.NumObj):
        m.Params.ObjNumber = k
        objs.append((m.ObjNName, m.ObjNPriority, m.ObjNWeight, m.ObjNAbsTol, m.ObjNRelTol, m.ObjNCon,
                     m.getAttr("ObjN", m.getVars())))
    return gens, pwl, objs


def _every_kind(env):
    m = hp.Model(env=env)
    x = m.addVar(ub=10, name="x")
    y = m.addVar(ub=10, name="y(1,a)")          # names may hold commas and parentheses
    r = m.addVar(lb=-100, name="r,")           # a name that ends in the argument separator
    b = m.addVar(vtype="B", name="b")
    z = m.addVar(lb=-1, ub=1, name="z")
    a = m.addVar(lb=-50, name="a")
    m.addGenConstrMax(r, [x, y], 3, name="mx")
    m.addGenConstrMin(r, [x, y, z], name="mn")
    m.addGenConstrAbs(a, z, name="ab")
    m.addGenConstrAnd(b, [b], name="and")
    m.addGenConstrOr(b, [b])
    m.addGenConstrNorm(r, [x, z], hp.HVX.INFINITY, name="nrm")
    m.addGenConstrIndicator(b, False, x - 2.5 * y >= -4, name="ind")
    m.addGenConstrPWL(x, y, [0, 1, 1, 3], [0, 2, 2.5, 3], name="pw")
    m.addGenConstrPoly(x, a, [1, 0, -2], name="poly", options="FuncPieces=-1 FuncPieceError=0.01")
    m.addGenConstrExp(z, a, name="exp")
    m.addGenConstrExpA(z, a, 2.0, name="expa", options="FuncNonlinear=1")
    m.addGenConstrLog(x, a, name="log")
    m.addGenConstrLogA(x, a, 10.0, name="loga")
    m.addGenConstrPow(x, a, 2.5, name="pow")
    for kind in ("Sin", "Cos", "Tan", "Logistic"):
        getattr(m, "addGenConstr" + kind)(z, a, name=kind.lower(), options="FuncPieceLength=0.5")
    m.setPWLObj(x, [0, 1, 2], [0, 1, 3])
    m.setObjectiveN(x + y, 0, priority=2, name="Cost")
    m.setObjectiveN(2 * z - a + 3, 1, priority=1, weight=-0.5, abstol=0.25, reltol=0.1)
    m.update()
    return m


@pytest.mark.parametrize("ext", ["lp", "mps"])
def test_general_constraints_and_objectives_read_back(env, tmp_path, ext):
    m = _every_kind(env)
    first, second = tmp_path / f"a.{ext}", tmp_path / f"b.{ext}"
    m.write(str(first))
    env.setParam("FuncPieces", 7)               # a file holds every option: the reader's settings do not leak in
    back = hp.read(str(first), env)
    try:
        assert _contents(back) == _contents(m)
        back.write(str(second))
        assert second.read_text() == first.read_text()
    finally:
        back.dispose()
        m.dispose()
        env.resetParams()


@pytest.mark.parametrize("ext", ["lp", "mps"])
@pytest.mark.parametrize("options", [
    "FuncPieces=100000",                        # "1e+05" in the shortest text of a double
    "FuncPieces=2000000000 FuncNonlinear=1",
    "FuncPieces=-2 FuncPieceLength=1000000 FuncPieceError=1e-06 FuncPieceRatio=0.333333333333",
])
def test_function_options_at_their_extremes_read_back(env, tmp_path, ext, options):
    m = hp.Model(env=env)
    x, y = m.addVar(ub=1, name="x"), m.addVar(name="y")
    m.addGenConstrPoly(x, y, [1, 0, 2], name="p", options=options)
    m.update()
    path = tmp_path / f"f.{ext}"
    m.write(str(path))
    back = hp.read(str(path), env)
    try:
        assert [back.getGenConstrs()[0].getAttr(o) for o in FUNC_OPTIONS] == \
            [m.getGenConstrs()[0].getAttr(o) for o in FUNC_OPTIONS]
    finally:
        back.dispose()
        m.dispose()


def test_lp_general_constraints_read_as_written(env, tmp_path):
    m = _every_kind(env)
    path = tmp_path / "m.lp"
    m.write(str(path))
    text = path.read_text()
    for line in [" mx: r, = max(x, y(1,a), 3)", " GC4: b = or(b)", " nrm: r, = norminf(x, z)",
                 " ind: b = 0 -> x - 2.5 y(1,a) >= -4", " pw: y(1,a) = pwl(x: (0, 0) (1, 2) (1, 2.5) (3, 3))",
                 " poly: a = poly(x: 1, 0, -2) FuncPieces=-1 FuncPieceError=0.01", " loga: a = loga(x: 10)",
                 "PWL Objectives\n x: (0, 0) (1, 1) (2, 3)\n",
                 "Multiple Objectives\n Cost: priority 2 weight 1 abstol 1e-06 reltol 0\n"
                 " priority 1 weight -0.5 abstol 0.25 reltol 0.1 :: 2 z - a + 3\n"]:
        assert line in text
    m.dispose()


def _two_stage(env):
    """Jobs a and b with a makespan (MAX), a switch-over rule (indicator), a deviation (ABS) and two objectives."""
    m = hp.Model(env=env)
    a, b = m.addVar(ub=8, name="a"), m.addVar(ub=8, name="b")
    span, dev = m.addVar(name="span"), m.addVar(name="dev")
    d = m.addVar(lb=-10, name="d")
    late = m.addVar(vtype="B", name="late")
    m.addConstr(a + b >= 9)
    m.addConstr(d == a - b - 1)
    m.addGenConstrMax(span, [a, b], name="makespan")
    m.addGenConstrAbs(dev, d)
    m.addGenConstrIndicator(late, False, a <= 5)
    m.setObjectiveN(span + 0 * late, 0, priority=2, name="span")
    m.setObjectiveN(dev + late, 1, priority=1, name="balance")
    return m


def _priced(env):
    """An order quantity with a piecewise-linear cost and a piecewise-linear link (PWL)."""
    m = hp.Model(env=env)
    q, t, h = m.addVar(ub=30, name="q"), m.addVar(name="t"), m.addVar(name="h")
    m.addConstr(q + t >= 16)
    m.addGenConstrPWL(q, h, [0, 10, 30], [0, 5, 25])
    m.setPWLObj(q, [0, 10, 20, 30], [0, 20, 30, 45])
    m.setObjective(2 * t + h)
    return m


@pytest.mark.parametrize("ext", ["lp", "mps"])
@pytest.mark.parametrize("make", [_two_stage, _priced])
def test_files_keep_the_optimum(env, tmp_path, ext, make):
    m = make(env)
    path = str(tmp_path / f"m.{ext}")
    m.write(path)
    back = hp.read(path, env)
    try:
        m.optimize()
        back.optimize()
        assert back.Status == m.Status == hp.HVX.OPTIMAL
        assert back.ObjVal == pytest.approx(m.ObjVal, abs=1e-6)
        for k in range(m.NumObj):
            m.Params.ObjNumber = back.Params.ObjNumber = k
            assert back.ObjNVal == pytest.approx(m.ObjNVal, abs=1e-6)
    finally:
        back.dispose()
        m.dispose()


@pytest.mark.parametrize("ext", ["lp", "mps"])
def test_names_that_would_not_read_back_become_default_names(env, tmp_path, ext):
    m = hp.Model(env=env)
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addGenConstrAbs(y, x, name="two words")
    m.addGenConstrAbs(x, y, name="")
    m.setObjectiveN(x, 0, name="first objective")
    m.setObjectiveN(y, 1)
    path = str(tmp_path / f"m.{ext}")
    m.write(path)
    back = hp.read(path, env)
    try:
        assert [g.GenConstrName for g in back.getGenConstrs()] == ["GC0", "GC1"]
        back.Params.ObjNumber = 0
        assert back.ObjNName == "O0"
        back.Params.ObjNumber = 1
        assert back.ObjNName == ""
    finally:
        back.dispose()
        m.dispose()


@pytest.mark.parametrize("ext, block", [("lp", "Multiple Objectives"), ("mps", "MULTIOBJ")])
def test_one_objective_with_settings_keeps_them_and_a_plain_one_a_plain_file(env, tmp_path, ext, block):
    m = hp.Model(env=env)
    x = m.addVar(name="x")
    path = tmp_path / f"m.{ext}"
    m.setObjectiveN(2 * x, 0, priority=3, name="Cost")
    m.write(str(path))
    back = hp.read(str(path), env)
    try:
        assert (back.NumObj, back.ObjNName, back.ObjNPriority, back.getAttr("ObjN", back.getVars())) == (
            1, "Cost", 3, [2.0])
    finally:
        back.dispose()
    m.setObjectiveN(2 * x, 0)
    m.write(str(path))
    assert block not in path.read_text()
    m.dispose()


FIXED_MPS = """NAME          FIXED
ROWS
 N  COST
 L  LIM ONE
COLUMNS
    X         COST      1.0            LIM ONE   1.0
    Y         COST      1.0            LIM ONE   1.0
    R         COST      1.0
RHS
    RHS       LIM ONE   4.0
GENERALCONSTR
 MAX       G1        R         0.5
 ARG       X
 ARG       Y
MULTIOBJ
 OBJ       1         1         0         0         FIRST
 OBJ       0         1         0         0         SECOND
 ARG       Y         -1
ENDATA
"""


def test_fixed_mps_reads_the_sections_of_general_constraints_too(env, tmp_path):
    path = tmp_path / "fixed.mps"
    path.write_text(FIXED_MPS)              # a row name with a blank: read by fixed columns
    m = hp.read(str(path), env)
    try:
        assert [c.ConstrName for c in m.getConstrs()] == ["LIM ONE"]
        r, args, constant = m.getGenConstrMax(m.getGenConstrs()[0])
        assert (r.VarName, [v.VarName for v in args], constant) == ("R", ["X", "Y"], 0.5)
        m.Params.ObjNumber = 1
        assert (m.NumObj, m.ObjNName, m.getAttr("ObjN", m.getVars())) == (2, "SECOND", [0.0, -1.0, 0.0])
    finally:
        m.dispose()


@pytest.mark.parametrize("ext", ["lp", "mps"])
def test_arguments_whose_names_hold_separators_read_back(env, tmp_path, ext):
    m = hp.Model(env=env)
    v = [m.addVar(ub=5, name=n) for n in ("a,", "b)", "c(", "(d)", "e,,f")]
    m.addGenConstrMax(v[0], v[1:], 2, name="m")
    m.addGenConstrMin(v[1], [v[0], v[2]])
    m.addGenConstrExp(v[4], v[1])
    m.addGenConstrPWL(v[2], v[1], [0, 1], [1, 2])
    m.setPWLObj(v[3], [0, 1], [0, 2])
    m.update()
    path = str(tmp_path / f"m.{ext}")
    m.write(path)
    back = hp.read(path, env)
    try:
        assert _contents(back) == _contents(m)
    finally:
        back.dispose()
        m.dispose()


# A quadratic constraint has one sense and one right-hand side: a file that
# gives one a range is refused, naming the row.
QUADRATIC_RANGES = {
    "qr.mps": ("NAME qr\nROWS\n N obj\n L q0\nCOLUMNS\n x obj 1 q0 1\n y obj 1 q0 1\n"
               "RHS\n rhs q0 4\nRANGES\n rng q0 2\nBOUNDS\n UP bnd x 10\n UP bnd y 10\n"
               "QCMATRIX q0\n x x 1\n y y 1\nENDATA\n",
               "range on quadratic constraint 'q0' is not supported"),
    "qr.lp": ("Minimize\n obj: x + y\nSubject To\n q0: -2 <= x + y + [ x ^ 2 + y ^ 2 ] <= 4\n"
              "Bounds\n x <= 10\n y <= 10\nEnd\n",
              "line 4: a quadratic constraint cannot be a range"),
}


@pytest.mark.parametrize("name", sorted(QUADRATIC_RANGES))
def test_a_range_on_a_quadratic_row_is_refused(env, tmp_path, name):
    text, reason = QUADRATIC_RANGES[name]
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(hp.HalvexError) as info:
        hp.read(str(path), env)
    assert info.value.errno == 0 and str(info.value).endswith(reason)
    # Without the range the same row reads as a quadratic constraint.
    one_sided = text.replace("RANGES\n rng q0 2\n", "").replace("-2 <= ", "")
    path.write_text(one_sided)
    back = hp.read(str(path), env)
    assert (back.NumQConstrs, back.NumConstrs) == (1, 0)
    back.dispose()


# ---------------------------------------------------------------- indicators among the rows of an LP file

# Written as other tools write them: in Subject To, labelled or not, beside ordinary rows.
ROWS_WITH_INDICATORS = """\\ indicators among the rows
Maximize
 obj: 3 x + 2 y - 4 b - c
Subject To
 cap: x + y <= 10
 on: b = 1 -> x + y <= 3
 c_off: c = 0 -> x - 2 y >= -1
 b = 0 -> y <= 2
 lim: y <= 8
Bounds
 x <= 9
Binaries
 b c
End
"""


def indicators(m):
    """Each general constraint as (name, binary, value, {variable: coefficient}, sense, rhs)."""
    out = []
    for g in m.getGenConstrs():
        assert g.GenConstrType == hp.HVX.GENCONSTR_INDICATOR
        b, val, expr, sense, rhs = m.getGenConstrIndicator(g)
        terms = {expr.getVar(k).VarName: expr.getCoeff(k) for k in range(expr.size())}
        out.append((g.GenConstrName, b.VarName, val, terms, sense, rhs - expr.getConstant()))
    return out


def test_lp_indicators_among_the_rows_are_read_as_general_constraints(env, tmp_path):
    path = tmp_path / "ind.lp"
    path.write_text(ROWS_WITH_INDICATORS)
    m = hp.read(str(path), env)
    assert [c.ConstrName for c in m.getConstrs()] == ["cap", "lim"]
    assert [v.VarName for v in m.getVars()] == ["x", "y", "b", "c"]
    assert indicators(m) == [("on", "b", True, {"x": 1, "y": 1}, "<", 3),
                             ("c_off", "c", False, {"x": 1, "y": -2}, ">", -1),
                             ("GC2", "b", False, {"y": 1}, "<", 2)]
    # By hand: b = 1 holds x + y to 3 (9 - 4 at best); b = 0 holds y to 2, and then
    # x = 9, y = 1 (c = 0 is free: 9 - 2 >= -1) gives 29.
    m.optimize()
    assert m.ObjVal == pytest.approx(29)
    x, y, b, c = (v.X for v in m.getVars())
    assert (x, y, b, c) == pytest.approx((9, 1, 0, 0))
    assert x + y <= 10 + 1e-6 and y <= 8 + 1e-6 and (b < 0.5 or x + y <= 3 + 1e-6)
    assert (c > 0.5 or x - 2 * y >= -1 - 1e-6) and (b > 0.5 or y <= 2 + 1e-6)


@pytest.mark.parametrize("row, expected", [
    pytest.param("b=1->x+y<=3", ("b", True, {"x": 1, "y": 1}, "<", 3), id="no-blanks"),
    pytest.param("b = 0 -> 2 x + 3 >= 7", ("b", False, {"x": 2}, ">", 4), id="constant-on-the-left"),
    pytest.param("b = 1 -> x + x - y = -2.5", ("b", True, {"x": 2, "y": -1}, "=", -2.5), id="repeated"),
    pytest.param("b = 1 -> x\n   + y <= 4", ("b", True, {"x": 1, "y": 1}, "<", 4), id="two-lines"),
    pytest.param("b = 1 -> - x <= inf", ("b", True, {"x": -1}, "<", hp.HVX.INFINITY), id="infinite"),
])
def test_lp_indicator_row_forms(env, tmp_path, row, expected):
    path = tmp_path / "ind.lp"
    path.write_text(f"Minimize\n x + y\nSubject To\n c: x + y >= 1\n i: {row}\n r: x <= 5\n"
                    "Binaries\n b\nEnd\n")
    m = hp.read(str(path), env)
    assert [c.ConstrName for c in m.getConstrs()] == ["c", "r"]
    assert indicators(m) == [("i",) + expected]


def test_lp_indicators_among_the_rows_give_the_model_their_section_gives(env, tmp_path):
    """The same model with its indicators in a General Constraints section, and built
    through the API: one optimum, one point."""
    rows = tmp_path / "rows.lp"
    rows.write_text(ROWS_WITH_INDICATORS)
    section = tmp_path / "section.lp"
    section.write_text(ROWS_WITH_INDICATORS
                       .replace(" on: b = 1 -> x + y <= 3\n c_off: c = 0 -> x - 2 y >= -1\n b = 0 -> y <= 2\n", "")
                       .replace("End\n", "General Constraints\n on: b = 1 -> x + y <= 3\n"
                                " c_off: c = 0 -> x - 2 y >= -1\n GC2: b = 0 -> y <= 2\nEnd\n"))
    api = hp.Model("api", env)
    x, y = api.addVar(ub=9, name="x"), api.addVar(name="y")
    b, c = api.addVar(vtype="B", name="b"), api.addVar(vtype="B", name="c")
    api.addConstr(x + y <= 10, "cap")
    api.addConstr(y <= 8, "lim")
    api.addGenConstrIndicator(b, True, x + y, hp.HVX.LESS_EQUAL, 3, name="on")
    api.addGenConstrIndicator(c, False, x - 2 * y, hp.HVX.GREATER_EQUAL, -1, name="c_off")
    api.addGenConstrIndicator(b, False, y, hp.HVX.LESS_EQUAL, 2)
    api.setObjective(3 * x + 2 * y - 4 * b - c, hp.HVX.MAXIMIZE)
    models = [hp.read(str(rows), env), hp.read(str(section), env), api]
    got = []
    for m in models:
        m.optimize()
        got.append([m.ObjVal] + [v.X for v in m.getVars()])
    assert got[0] == pytest.approx(got[1]) and got[0] == pytest.approx(got[2])
    assert [t[1:] for t in indicators(models[0])] == [t[1:] for t in indicators(models[2])]
    # written back, the indicators go to their own section, which reads back the same
    again = tmp_path / "again.lp"
    models[0].write(str(again))
    assert "->" in again.read_text().split("General Constraints")[1]
    assert indicators(hp.read(str(again), env)) == indicators(models[0])
