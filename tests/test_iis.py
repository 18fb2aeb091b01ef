"""computeIIS over every constraint kind: SOS sets, quadratic rows and
general constraints beside linear rows and bounds, hand-known subsystems,
the force flags, the minimality of what is found and the .ilp file."""
import os

import pytest

import halvexpy as hp
from halvexpy import HVX

INF = float("inf")


def members(m):
    """The IIS of m by kind, as sets of names."""
    return {
        "rows": {c.ConstrName for c in m.getConstrs() if c.IISConstr},
        "lb": {v.VarName for v in m.getVars() if v.IISLB},
        "ub": {v.VarName for v in m.getVars() if v.IISUB},
        "sos": {k for k, s in enumerate(m.getSOSs()) if s.IISSOS},
        "qc": {q.QCName for q in m.getQConstrs() if q.IISQConstr},
        "gen": {g.GenConstrName for g in m.getGenConstrs() if g.IISGenConstr},
    }


# A relaxed bound in the checks below: far beyond every value of the small
# models, and finite, so that SOS sets and general constraints stay exact
# binaries.
FAR = 1e4


def solvable(m, drop=None):
    """Whether the IIS members of m (less `drop`, a (kind, key) pair) admit a
    point: a copy keeps the members only, with the other bounds relaxed."""
    c = m.copy()
    c.setObjective(0 * c.getVars()[0])
    keep = members(m)
    if drop:
        keep[drop[0]] = keep[drop[0]] - {drop[1]}
    for v in c.getVars():
        if v.VarName not in keep["lb"]:
            v.LB = -FAR
        if v.VarName not in keep["ub"]:
            v.UB = FAR
    c.remove([r for r in c.getConstrs() if r.ConstrName not in keep["rows"]])
    c.remove([q for q in c.getQConstrs() if q.QCName not in keep["qc"]])
    c.remove([s for k, s in enumerate(c.getSOSs()) if k not in keep["sos"]])
    c.remove([g for g in c.getGenConstrs() if g.GenConstrName not in keep["gen"]])
    c.optimize()
    assert c.Status in (HVX.OPTIMAL, HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    return c.Status == HVX.OPTIMAL


def assert_irreducible(m):
    """The members conflict, and dropping any one of them leaves a point."""
    assert not solvable(m)
    for kind, keys in members(m).items():
        for key in keys:
            assert solvable(m, (kind, key)), (kind, key)


def sos_model(env):
    """SOS1 {x, y} with x >= 1 and y >= 1: the set and both lower bounds."""
    m = hp.Model("sos", env)
    x = m.addVar(lb=1, ub=5, name="x")
    y = m.addVar(lb=1, ub=5, name="y")
    z = m.addVar(ub=3, name="z")
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addConstr(x + z <= 10, "loose")
    m.update()
    return m, {"rows": set(), "lb": {"x", "y"}, "ub": set(), "sos": {0}, "qc": set(), "gen": set()}


def qc_model(env):
    """x^2 + y^2 <= 1 against x + y >= 2 (at most sqrt 2 on the disc)."""
    m = hp.Model("qc", env)
    x = m.addVar(lb=-INF, name="x")
    y = m.addVar(lb=-INF, name="y")
    m.addQConstr(x * x + y * y <= 1, "disc")
    m.addConstr(x + y >= 2, "far")
    m.addConstr(x - y <= 5, "loose")
    m.update()
    return m, {"rows": {"far"}, "lb": set(), "ub": set(), "sos": set(), "qc": {"disc"},
               "gen": set()}


def and_model(env):
    """r = b1 AND b2 with r >= 1 and b1 <= 0."""
    m = hp.Model("and", env)
    b1, b2, r = (m.addVar(vtype=HVX.BINARY, name=n) for n in ("b1", "b2", "r"))
    m.addGenConstrAnd(r, [b1, b2], "both")
    m.addConstr(r >= 1, "want")
    m.addConstr(b1 <= 0, "off")
    m.addConstr(b2 <= 1, "loose")
    m.update()
    return m, {"rows": {"want", "off"}, "lb": set(), "ub": set(), "sos": set(), "qc": set(),
               "gen": {"both"}}


def max_model(env):
    """r = max(x, y) with r <= 1 while x >= 3."""
    m = hp.Model("max", env)
    x = m.addVar(lb=3, ub=10, name="x")
    y = m.addVar(ub=10, name="y")
    r = m.addVar(lb=-20, ub=20, name="r")
    m.addGenConstrMax(r, [x, y], name="top")
    m.addConstr(r <= 1, "low")
    m.addConstr(y <= 8, "loose")
    m.update()
    return m, {"rows": {"low"}, "lb": {"x"}, "ub": set(), "sos": set(), "qc": set(),
               "gen": {"top"}}


def indicator_model(env):
    """b = 1 -> x >= 5, with b forced on and x <= 3.  The lower bound of x,
    which the indicator's big-M rows need, is not part of the conflict."""
    m = hp.Model("ind", env)
    b = m.addVar(vtype=HVX.BINARY, name="b")
    x = m.addVar(lb=-10, ub=10, name="x")
    m.addGenConstrIndicator(b, True, x >= 5, name="when")
    m.addConstr(x <= 3, "cap")
    m.addConstr(b >= 1, "on")
    m.update()
    return m, {"rows": {"cap", "on"}, "lb": set(), "ub": set(), "sos": set(), "qc": set(),
               "gen": {"when"}}


def indicator_off_model(env):
    """b = 0 -> x + y = 5, with b held at 0, x <= 1 and y <= 2."""
    m = hp.Model("ind0", env)
    b = m.addVar(vtype=HVX.BINARY, name="b")
    x = m.addVar(lb=-10, ub=10, name="x")
    y = m.addVar(lb=-10, ub=10, name="y")
    m.addGenConstrIndicator(b, False, x + y == 5, name="when")
    m.addConstr(x <= 1, "capx")
    m.addConstr(y <= 2, "capy")
    m.addConstr(b <= 0, "off")
    m.addConstr(x - y <= 30, "loose")
    m.update()
    return m, {"rows": {"capx", "capy", "off"}, "lb": set(), "ub": set(), "sos": set(),
               "qc": set(), "gen": {"when"}}


@pytest.mark.parametrize("build", [sos_model, qc_model, and_model, max_model, indicator_model,
                                   indicator_off_model],
                         ids=["sos", "qconstr", "and", "max", "indicator", "indicator-off"])
def test_iis_known_by_hand_for_each_kind(env, build):
    m, expected = build(env)
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    m.computeIIS()
    assert members(m) == expected
    assert m.IISMinimal == 1
    assert_irreducible(m)


def test_linear_conflict_is_found_among_the_linear_rows(env):
    m, _ = sos_model(env)
    x, y, z = m.getVars()
    m.addConstr(z >= 4, "over")          # z <= 3 as a bound
    m.computeIIS()
    assert members(m) == {"rows": {"over"}, "lb": set(), "ub": {"z"}, "sos": set(),
                          "qc": set(), "gen": set()}


def two_conflicts(env):
    """A quadratic conflict and an AND conflict side by side."""
    m, _ = qc_model(env)
    b1, b2, r = (m.addVar(vtype=HVX.BINARY, name=n) for n in ("b1", "b2", "r"))
    m.addGenConstrAnd(r, [b1, b2], "both")
    m.addConstr(r >= 1, "want")
    m.addConstr(b1 <= 0, "off")
    m.update()
    return m


def test_force_flags_of_every_kind(env):
    m = two_conflicts(env)
    m.computeIIS()
    first = members(m)
    assert first["qc"] == {"disc"} and first["gen"] == set()
    # The quadratic row forced out: the other conflict is found.
    m.getQConstrs()[0].IISQConstrForce = 0
    m.computeIIS()
    assert members(m) == {"rows": {"want", "off"}, "lb": set(), "ub": set(), "sos": set(),
                          "qc": set(), "gen": {"both"}}
    assert_irreducible(m)
    # Forced in, a member is reported whether needed or not.
    m.getQConstrs()[0].IISQConstrForce = -1
    m.getGenConstrs()[0].IISGenConstrForce = 1
    m.addSOS(HVX.SOS_TYPE1, [m.getVarByName("b2"), m.getVarByName("r")])
    m.update()
    m.getSOSs()[0].IISSOSForce = 1
    m.computeIIS()
    got = members(m)
    assert got["gen"] == {"both"} and got["sos"] == {0}


def test_everything_forced_out_leaves_only_the_forced_in(env):
    m, _ = and_model(env)
    m.getGenConstrs()[0].IISGenConstrForce = 0
    m.getConstrByName("loose").IISConstrForce = 1
    m.computeIIS()
    got = members(m)
    assert got["gen"] == set() and got["rows"] == {"loose"}


def test_conflict_forced_out_whole_is_refused_as_feasible(env):
    """r = max(x, y) with r <= 2 while x >= 3: the only general constraint of
    the conflict forced out, and nothing forced in, leaves a feasible rest."""
    m = hp.Model("max", env)
    x, y, r = m.addVar(ub=5, name="x"), m.addVar(ub=5, name="y"), m.addVar(ub=10, name="r")
    m.addGenConstrMax(r, [x, y], name="gmax")
    m.addConstr(r <= 2, "rcap")
    m.addConstr(x >= 3, "xlow")
    m.update()
    m.getGenConstrs()[0].IISGenConstrForce = 0
    with pytest.raises(hp.HalvexError) as e:
        m.computeIIS()
    assert e.value.errno == HVX.ERROR_IIS_NOT_INFEASIBLE
    assert "forced out are feasible" in str(e.value)
    # The same with a linear member: the rows' own filter says so too.
    m.getGenConstrs()[0].IISGenConstrForce = -1
    m.getConstrByName("xlow").IISConstrForce = 0
    with pytest.raises(hp.HalvexError) as e:
        m.computeIIS()
    assert e.value.errno == HVX.ERROR_IIS_NOT_INFEASIBLE


def test_feasible_model_with_every_kind_is_refused(env):
    m, _ = sos_model(env)
    m.getVars()[1].LB = 0
    with pytest.raises(hp.HalvexError) as e:
        m.computeIIS()
    assert e.value.errno == HVX.ERROR_IIS_NOT_INFEASIBLE


def test_iis_callbacks_and_objective_of_the_model_are_left_alone(env):
    m, expected = max_model(env)
    m.setObjective(m.getVarByName("x") * m.getVarByName("x"))
    seen = []
    m.computeIIS(lambda model, where: seen.append(where))
    assert members(m) == expected
    assert HVX.Callback.IIS in seen
    assert m.NumQNZs == 1


def test_ilp_file_holds_the_members(env, tmp_path):
    m = two_conflicts(env)
    m.addSOS(HVX.SOS_TYPE1, [m.getVarByName("x"), m.getVarByName("y")])
    m.update()
    m.getSOSs()[0].IISSOSForce = 1
    m.computeIIS()
    path = os.path.join(tmp_path, "conflict.ilp")
    m.write(path)
    text = open(path).read()
    assert "disc" in text and "far" in text and "loose" not in text and "SOS" in text
    os.replace(path, path[:-4] + ".lp")
    back = hp.read(path[:-4] + ".lp", env)
    assert (back.NumQConstrs, back.NumConstrs, back.NumSOS) == (1, 1, 1)
    back.optimize()
    assert back.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    # The other conflict: a general constraint in a section of its own.
    m.getQConstrs()[0].IISQConstrForce = 0
    m.getSOSs()[0].IISSOSForce = -1
    m.computeIIS()
    m.write(path)
    text = open(path).read()
    assert text.startswith("\\ Problem name")
    assert "General Constraints\n both: r = and(b1, b2)\n" in text and "disc" not in text


def abs_model(env):
    """a = |x| with a <= 1 while x >= 2."""
    m = hp.Model("abs", env)
    x = m.addVar(lb=-10, ub=10, name="x")
    a = m.addVar(lb=-20, ub=20, name="a")
    m.addGenConstrAbs(a, x, name="mag")
    m.addConstr(a <= 1, "small")
    m.addConstr(x >= 2, "big")
    m.addConstr(x - a <= 50, "loose")
    m.update()
    return m


def indicator_binary_model(env):
    """b = 1 -> y1 + y2 >= 2 over binaries, with b on and y1 off."""
    m = hp.Model("indb", env)
    b, y1, y2 = (m.addVar(vtype=HVX.BINARY, name=n) for n in ("b", "y1", "y2"))
    m.addGenConstrIndicator(b, True, y1 + y2 >= 2, name="when")
    m.addConstr(b >= 1, "on")
    m.addConstr(y1 <= 0, "off")
    m.addConstr(y1 + 3 * y2 <= 5, "loose")
    m.update()
    return m


def log_model(env):
    """y = log(x) with x <= 1 and y >= 1, with options of its own."""
    m = hp.Model("log", env)
    x = m.addVar(lb=-INF, name="x")
    y = m.addVar(lb=-INF, name="y")
    m.addGenConstrLog(x, y, name="lg", options="FuncPieces=7")
    m.addConstr(x <= 1, "cap")
    m.addConstr(y >= 1, "want")
    m.addConstr(x + y <= 40, "loose")
    m.update()
    return m


def unnamed_max_model(env):
    """The max model with its rows and general constraint unnamed, behind
    members that are not in the IIS."""
    m = hp.Model("unnamed", env)
    x = m.addVar(lb=3, ub=10, name="x")
    y = m.addVar(ub=10, name="y")
    r = m.addVar(lb=-20, ub=20, name="r")
    m.addConstr(y <= 8)
    m.addGenConstrMin(y, [x], 9.0)
    m.addGenConstrMax(r, [x, y])
    m.addConstr(r <= 1)
    m.update()
    return m


# (model, whether the file read back can be optimized as it stands).  Every
# file is checked with the relaxed bounds made finite too.
ILP_CASES = [
    (lambda env: two_conflicts(env), True),
    (lambda env: sos_model(env)[0], True),
    (lambda env: max_model(env)[0], True),
    (lambda env: and_model(env)[0], True),
    (abs_model, True),
    (indicator_binary_model, True),
    (log_model, True),
    (unnamed_max_model, True),
    (lambda env: indicator_model(env)[0], True),
    (lambda env: indicator_off_model(env)[0], True),
]


@pytest.mark.parametrize("build,direct", ILP_CASES,
                         ids=["qconstr", "sos", "max", "and", "abs", "indicator-binaries", "log",
                              "unnamed", "indicator", "indicator-off"])
def test_ilp_file_reads_back_as_the_iis(env, tmp_path, build, direct):
    m = build(env)
    m.computeIIS()
    iis = members(m)
    path = os.path.join(tmp_path, "iis.ilp")
    m.write(path)
    os.replace(path, path[:-4] + ".lp")
    back = hp.read(path[:-4] + ".lp", env)
    # Every member of the file is a member of the IIS, by name.
    assert {c.ConstrName for c in back.getConstrs()} == iis["rows"]
    assert {q.QCName for q in back.getQConstrs()} == iis["qc"]
    assert back.NumSOS == len(iis["sos"])
    gens = {g.GenConstrName: g for g in back.getGenConstrs()}
    assert set(gens) == iis["gen"]
    for g in m.getGenConstrs():
        if g.GenConstrName in gens:
            assert gens[g.GenConstrName].GenConstrType == g.GenConstrType
            if g.GenConstrType == HVX.GENCONSTR_LOG:
                assert gens[g.GenConstrName].FuncPieces == g.FuncPieces
    for v in back.getVars():
        if v.VType == HVX.BINARY:
            continue
        assert (v.LB > -INF) == (v.VarName in iis["lb"]), v.VarName
        assert (v.UB < INF) == (v.VarName in iis["ub"]), v.VarName
    if direct:
        back.optimize()
        assert back.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    for v in back.getVars():
        v.LB = max(v.LB, -FAR)
        v.UB = min(v.UB, FAR)
    back.optimize()
    assert back.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)


def test_ilp_file_names_members_after_their_place_in_the_model(env, tmp_path):
    # Names an LP file cannot carry (blanks, repeats) and no names at all:
    # the file gives the default name of the member's own place, never the
    # default of its place in the file, which is another member's name.
    m = hp.Model("awkward", env)
    y = m.addVar(ub=10, name="y")
    r = m.addVar(lb=-20, ub=20, name="r")
    x = m.addVar(lb=3, ub=10, name="x lo")
    z = [m.addVar(vtype=HVX.BINARY, name=f"z{k}") for k in range(3)]
    m.addConstr(y <= 8, "loose")
    m.addConstr(y + r <= 100, "loose")
    m.addConstr(r <= 1, "r cap")
    m.addConstr(y - r <= 50)
    m.addGenConstrAnd(z[0], z[1:])
    m.addGenConstrMax(r, [x, y], name="top max")
    m.update()
    m.computeIIS()
    assert members(m) == {"rows": {"r cap"}, "lb": {"x lo"}, "ub": set(), "sos": set(),
                          "qc": set(), "gen": {"top max"}}
    path = os.path.join(tmp_path, "awkward.ilp")
    m.write(path)
    os.replace(path, path[:-4] + ".lp")
    back = hp.read(path[:-4] + ".lp", env)
    assert [c.ConstrName for c in back.getConstrs()] == ["R2"]
    assert [g.GenConstrName for g in back.getGenConstrs()] == ["GC1"]
    assert [v.VarName for v in back.getVars() if v.LB > -INF] == ["C2"]
    back.optimize()
    assert back.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)


def test_model_the_solver_cannot_take_is_refused_with_its_reason(env):
    # log(x) asked to be solved exactly (FuncNonlinear 1) is refused by the
    # solver; the linear rows alone (x <= 1, y >= 1) do not conflict.
    m = hp.Model("exact", env)
    x = m.addVar(lb=-INF, name="x")
    y = m.addVar(lb=-INF, name="y")
    g = m.addGenConstrLog(x, y, name="lg")
    m.addConstr(x <= 1, "cap")
    m.addConstr(y >= 1, "want")
    m.update()
    g.FuncNonlinear = 1
    with pytest.raises(hp.HalvexError) as e:
        m.computeIIS()
    assert e.value.errno == HVX.ERROR_NOT_SUPPORTED and "lg" in str(e.value)
    g.FuncNonlinear = 0
    m.computeIIS()
    assert members(m)["gen"] == {"lg"} and m.IISMinimal == 1


def test_iis_stopped_from_its_callback_is_not_minimal(env):
    m = two_conflicts(env)

    def cb(model, where):
        if where == HVX.Callback.IIS:
            model.terminate()

    m.computeIIS(cb)
    assert m.IISMinimal == 0
    assert not solvable(m)          # what it reports still conflicts


def free_sos_model(env):
    """Three SOS1 sets of eight free members, x[k] + y[k] + z[k] = 1 for
    every k: each row needs a nonzero member and the sets allow three, so any
    four rows with the three sets conflict, and three rows do not."""
    m = hp.Model("free sos", env)
    sets = [[m.addVar(lb=-INF, name=f"{s}{k}") for k in range(8)] for s in "xyz"]
    for k in range(8):
        m.addConstr(sets[0][k] + sets[1][k] + sets[2][k] == 1, f"r{k}")
    for members_ in sets:
        m.addSOS(HVX.SOS_TYPE1, members_)
    m.update()
    return m


def solvable_as_is(m, drop=None):
    """Whether the IIS members of m (less `drop`) admit a point, the bounds of
    the variables kept as they are (free here, so the sets stay SOS sets)."""
    c = m.copy()
    keep = members(m)
    if drop:
        keep[drop[0]] = keep[drop[0]] - {drop[1]}
    c.remove([r for r in c.getConstrs() if r.ConstrName not in keep["rows"]])
    c.remove([s for k, s in enumerate(c.getSOSs()) if k not in keep["sos"]])
    c.optimize()
    assert c.Status in (HVX.OPTIMAL, HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    return c.Status == HVX.OPTIMAL


def test_sos_sets_over_free_variables_get_a_minimal_iis(env):
    m = free_sos_model(env)
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    m.computeIIS()
    got = members(m)
    assert m.IISMinimal == 1
    assert len(got["rows"]) == 4 and got["sos"] == {0, 1, 2}
    assert got["lb"] == got["ub"] == got["qc"] == got["gen"] == set()
    assert not solvable_as_is(m)
    for kind, keys in got.items():
        for key in keys:
            assert solvable_as_is(m, (kind, key)), (kind, key)


def test_first_solve_without_a_verdict_is_refused(env):
    # Integers that meet x + y >= 2.5 but not x^2 + y^2 <= 4.5: the linear
    # rows alone are feasible, and only a search (not its root) shows the
    # whole infeasible.  With NodeLimit 0 the solve ends without a verdict,
    # and an IIS cannot be built on none.
    m = hp.Model("undecided", env)
    x = m.addVar(lb=-5, ub=5, vtype=HVX.INTEGER, name="x")
    y = m.addVar(lb=-5, ub=5, vtype=HVX.INTEGER, name="y")
    m.addConstr(x + y >= 2.5, "lin")
    m.addQConstr(x * x + y * y <= 4.5, "q")
    m.Params.NodeLimit = 0
    with pytest.raises(hp.HalvexError) as e:
        m.computeIIS()
    assert (e.value.errno, str(e.value)) == (
        HVX.ERROR_NOT_SUPPORTED,
        "HVXcomputeIIS: the solver cannot decide whether the model is infeasible")
    m.Params.NodeLimit = HVX.INFINITY
    m.computeIIS()
    assert m.IISMinimal == 1
    assert [c.IISConstr for c in m.getConstrs()] == [1]
    assert [q.IISQConstr for q in m.getQConstrs()] == [1]
