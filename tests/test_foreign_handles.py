"""Handles of another model are refused by every call that takes handles.

The two models of each case are built alike, so every handle of the other
model has the position of a handle of the same kind in this one: a call
that went by the position alone would answer, or change, this model's
object at it.  Each row is called twice: with the other model's objects,
which must be refused and leave this model as it was, and with this
model's own, which must pass (so the refusal is not the call's shape)."""
import types

import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError
from callback_kit import knapsack

CB = HVX.Callback

# One general constraint of each kind, made by the add method of that name
# on the namespace `o` (x: integers, y: continuous over [1, 4], b: binaries).
GENCONSTRS = {
    "Max": lambda m, o: m.addGenConstrMax(o.x[0], [o.x[1], o.x[2]]),
    "Min": lambda m, o: m.addGenConstrMin(o.x[0], [o.x[1], o.x[2]]),
    "Abs": lambda m, o: m.addGenConstrAbs(o.x[0], o.x[1]),
    "And": lambda m, o: m.addGenConstrAnd(o.b[0], [o.b[1], o.b[2]]),
    "Or": lambda m, o: m.addGenConstrOr(o.b[0], [o.b[1], o.b[2]]),
    "Norm": lambda m, o: m.addGenConstrNorm(o.y[0], [o.y[1]], 1),
    "Indicator": lambda m, o: m.addGenConstrIndicator(o.b[0], 1, o.x[0] + o.x[1] <= 2),
    "PWL": lambda m, o: m.addGenConstrPWL(o.y[0], o.y[1], [1, 4], [1, 2]),
    "Poly": lambda m, o: m.addGenConstrPoly(o.y[0], o.y[1], [1, 0]),
    "Exp": lambda m, o: m.addGenConstrExp(o.y[0], o.y[1]),
    "ExpA": lambda m, o: m.addGenConstrExpA(o.y[0], o.y[1], 2.0),
    "Log": lambda m, o: m.addGenConstrLog(o.y[0], o.y[1]),
    "LogA": lambda m, o: m.addGenConstrLogA(o.y[0], o.y[1], 2.0),
    "Logistic": lambda m, o: m.addGenConstrLogistic(o.y[0], o.y[1]),
    "Pow": lambda m, o: m.addGenConstrPow(o.y[0], o.y[1], 2.0),
    "Sin": lambda m, o: m.addGenConstrSin(o.y[0], o.y[1]),
    "Cos": lambda m, o: m.addGenConstrCos(o.y[0], o.y[1]),
    "Tan": lambda m, o: m.addGenConstrTan(o.y[0], o.y[1]),
}


def build(env, name):
    """A model holding handles of every kind, all numbered."""
    m = hp.Model(name, env=env)
    o = types.SimpleNamespace(m=m)
    o.x = [m.addVar(ub=4, vtype=HVX.INTEGER, name=f"x{i}") for i in range(3)]
    o.y = [m.addVar(lb=1, ub=4, name=f"y{i}") for i in range(2)]
    o.b = [m.addVar(vtype=HVX.BINARY, name=f"b{i}") for i in range(3)]
    o.c = m.addConstr(o.x[0] + 2 * o.x[1] <= 5, "c")
    o.q = m.addQConstr(o.x[0] * o.x[0] + o.x[1] <= 9, "q")
    o.s = m.addSOS(HVX.SOS_TYPE1, [o.x[0], o.x[1]], [1, 2])
    o.g = {kind: add(m, o) for kind, add in GENCONSTRS.items()}
    o.mv = m.addMVar(2, ub=3, name="mv")
    o.mc = m.addMConstr(np.ones((1, 2)), o.mv, "<", np.array([4.0]))
    m.setPWLObj(o.y[1], [1, 4], [0, 3])
    m.update()
    return o


def state(m):
    """What a refused call must leave as it was."""
    counts = [m.getAttr(a) for a in ("NumVars", "NumConstrs", "NumQConstrs", "NumSOS",
                                     "NumGenConstrs", "NumNZs", "NumQCNZs")]
    v = m.getVars()
    return (counts, m.getAttr("LB", v), m.getAttr("UB", v), m.getAttr("Obj", v),
            m.getAttr("RHS", m.getConstrs()), str(m.getObjective()), m.getPWLObj(v[3]),
            m.getA().toarray().tolist())


V, C = "Variable not in model", "Constraint not in model"
GC = "general constraint not in model"
REMOVED = (-1, "Item to be removed is not in model")


def row(call, text, code=HVX.ERROR_NOT_IN_MODEL, id=None):
    return pytest.param(call, (code, text), id=id)


CALLS = [
    # single coefficients, columns and rows
    row(lambda m, o: m.getCoeff(o.c, m.getVars()[0]), C, id="getCoeff-constraint"),
    row(lambda m, o: m.getCoeff(m.getConstrs()[0], o.x[0]), V, id="getCoeff-variable"),
    row(lambda m, o: m.getCol(o.x[1]), V, id="getCol"),
    row(lambda m, o: m.chgCoeff(o.c, m.getVars()[0], 7.0), C, id="chgCoeff-constraint"),
    row(lambda m, o: m.chgCoeff(m.getConstrs()[0], o.x[0], 7.0), V, id="chgCoeff-variable"),
    row(lambda m, o: m.getRow(o.c), C, id="getRow"),
    row(lambda m, o: m.getRow(o.mc), C, id="getRow-mconstr"),
    row(lambda m, o: m.getQCRow(o.q), C, id="getQCRow"),
    # piecewise-linear objectives
    row(lambda m, o: m.getPWLObj(o.y[1]), V, id="getPWLObj"),
    row(lambda m, o: m.setPWLObj(o.y[1], [1, 2, 4], [5, 0, 5]), V, id="setPWLObj"),
    # SOS and general-constraint readers
    row(lambda m, o: m.getSOS(o.s), "SOS not in model", id="getSOS"),
    *[row(lambda m, o, k=kind: getattr(m, "getGenConstr" + k)(o.g[k]), GC, id="getGenConstr" + kind)
      for kind in GENCONSTRS],
    # attributes of lists of handles
    row(lambda m, o: m.getAttr("LB", [m.getVars()[0], o.x[1]]), "Var not in model", id="getAttr-vars"),
    row(lambda m, o: m.setAttr("UB", [o.x[1]], [2.0]), "Var not in model", id="setAttr-vars"),
    row(lambda m, o: m.getAttr("RHS", {"c": o.c}), "Constr not in model", id="getAttr-dict"),
    row(lambda m, o: m.setAttr("RHS", [o.c], [1.0]), "Constr not in model", id="setAttr-constrs"),
    row(lambda m, o: m.getAttr("QCRHS", [o.q]), "QConstr not in model", id="getAttr-qconstrs"),
    row(lambda m, o: m.getAttr("GenConstrName", [o.g["Max"]]), "GenConstr not in model",
        id="getAttr-genconstrs"),
    # rows, objectives, sets and general constraints built over variables
    row(lambda m, o: m.addConstr(m.getVars()[0] + o.x[1] <= 1), V, id="addConstr"),
    row(lambda m, o: m.addLConstr(hp.LinExpr([1.0], [o.x[1]]), "<", 1), V, id="addLConstr"),
    row(lambda m, o: m.addRange(o.x[1] + 1, 0, 3), V, id="addRange"),
    row(lambda m, o: m.addConstrs(v <= 1 for v in o.x), V, id="addConstrs"),
    row(lambda m, o: m.addQConstr(o.x[1] * o.x[1] <= 4), V, id="addQConstr"),
    row(lambda m, o: m.addConstr(m.getVars()[0] * o.x[1] <= 4), V, id="addConstr-quadratic"),
    row(lambda m, o: m.addVar(column=hp.Column([1.0], [o.c])), C, id="addVar-column"),
    row(lambda m, o: m.addMConstr(np.ones((1, 2)), o.mv, "<", np.array([1.0])), V,
        id="addMConstr"),
    row(lambda m, o: m.addConstr(o.mv.sum() <= 1), V, id="addConstr-mvar"),
    row(lambda m, o: m.addMQConstr(np.eye(2), None, "<", 4.0, o.mv, o.mv), V, id="addMQConstr"),
    row(lambda m, o: m.setObjective(o.x[1] + 1), V, id="setObjective"),
    row(lambda m, o: m.setObjective(o.x[1] * o.x[1]), V, id="setObjective-quadratic"),
    row(lambda m, o: m.setObjective(o.mv @ np.ones(2)), V, id="setObjective-mlinexpr"),
    row(lambda m, o: m.setObjectiveN(o.x[1] + 1, 1), V, id="setObjectiveN"),
    row(lambda m, o: m.setMObjective(np.eye(2), None, 0.0, o.mv, o.mv), V, id="setMObjective"),
    row(lambda m, o: m.addSOS(HVX.SOS_TYPE1, [o.x[0], o.x[2]]), V, id="addSOS"),
    *[row(lambda m, o, add=add: add(m, o), V, id="addGenConstr" + kind)
      for kind, add in GENCONSTRS.items()],
    row(lambda m, o: m.addConstr(o.x[0] == hp.max_(o.x[1], o.x[2])), V, id="addConstr-genexpr"),
    row(lambda m, o: m.addGenConstrIndicator(o.mv, True, o.mv <= 1), V,
        id="addGenConstrIndicator-mvar"),
    # feasibility relaxation
    row(lambda m, o: m.feasRelax(0, False, [o.x[1]], [1.0], [1.0], None, None), V,
        id="feasRelax-vars"),
    row(lambda m, o: m.feasRelax(0, False, None, None, None, [o.c], [1.0]), C,
        id="feasRelax-constrs"),
    # removal says so in its own words
    row(lambda m, o: m.remove(o.x[2]), *REMOVED[::-1], id="remove-variable"),
    row(lambda m, o: m.remove([o.c, o.s, o.q, o.g["Max"]]), *REMOVED[::-1], id="remove-list"),
    row(lambda m, o: m.remove(o.mv), *REMOVED[::-1], id="remove-mvar"),
]


@pytest.mark.parametrize("call, refusal", CALLS)
def test_objects_of_another_model_are_refused(env, call, refusal):
    ours, theirs = build(env, "ours"), build(env, "theirs")
    m = ours.m
    before = state(m)
    with pytest.raises(HalvexError) as info:
        call(m, theirs)
    assert (info.value.errno, str(info.value)) == refusal
    m.update()
    assert state(m) == before
    call(m, ours)


def test_objects_of_a_freed_model_are_refused(env):
    ours, theirs = build(env, "ours"), build(env, "theirs")
    x, c = theirs.x[0], theirs.c
    theirs.m.dispose()
    for call in (lambda: ours.m.getCoeff(c, ours.x[0]), lambda: ours.m.getCol(x),
                 lambda: ours.m.getPWLObj(x)):
        with pytest.raises(HalvexError) as info:
            call()
        assert info.value.errno == HVX.ERROR_NOT_IN_MODEL


def test_handles_of_another_kind_are_refused_by_the_readers(env):
    o = build(env, "ours")
    m = o.m
    for call, text in [(lambda: m.getGenConstrMax(o.x[0]), "GenConstr expected, not Var"),
                       (lambda: m.getGenConstrIndicator(o.s), "GenConstr expected, not SOS"),
                       (lambda: m.getSOS(o.g["Max"]), "SOS expected, not GenConstr"),
                       (lambda: m.getSOS(o.c), "SOS expected, not Constr")]:
        with pytest.raises(HalvexError) as info:
            call()
        assert (info.value.errno, str(info.value)) == (HVX.ERROR_INVALID_ARGUMENT, text)


# ---------------------------------------------------------------- callbacks
#
# Inside a callback a variable that is not the model's is refused with code
# 0, as cbCut and cbLazy have always refused theirs.

CALLBACK_CALLS = [
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbGetSolution(x[1]), id="cbGetSolution"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbGetSolution(x[:3]), id="cbGetSolution-list"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbGetSolution({"k": x[1]}), id="cbGetSolution-dict"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbGetSolution(mv), id="cbGetSolution-mvar"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbSetSolution(x[1], 0.0), id="cbSetSolution"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbSetSolution([x[1]], [0.0]),
                 id="cbSetSolution-list"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbSetSolution(mv, np.zeros(2)),
                 id="cbSetSolution-mvar"),
    pytest.param(CB.MIPSOL, lambda m, x, mv: m.cbLazy(x[0] + x[1] <= 2), id="cbLazy"),
    pytest.param(CB.MIPNODE, lambda m, x, mv: m.cbGetNodeRel(x[1]), id="cbGetNodeRel"),
    pytest.param(CB.MIPNODE, lambda m, x, mv: m.cbGetNodeRel(mv), id="cbGetNodeRel-mvar"),
    pytest.param(CB.MIPNODE, lambda m, x, mv: m.cbCut(x[0] + x[1] <= 2), id="cbCut"),
]


@pytest.mark.parametrize("where, call", CALLBACK_CALLS)
def test_callback_calls_refuse_variables_of_another_model(env, where, call):
    m, other = knapsack(env), knapsack(env)
    ours = (m._x, hp.MVar.fromlist(m._x[:2]))
    theirs = (other._x, hp.MVar.fromlist(other._x[:2]))
    seen = []

    def cb(model, w):
        if w != where or seen:
            return
        try:
            call(model, *theirs)
            seen.append("accepted")
        except HalvexError as exc:
            seen.append((exc.errno, str(exc)))
        call(model, *ours)

    m.optimize(cb)
    assert seen == [(0, "Variable not in model")]
    assert m.Status == HVX.OPTIMAL
