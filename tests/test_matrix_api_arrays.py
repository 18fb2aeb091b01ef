"""Array-shaped constraints through addConstr (_addNDConstr, _addNDQConstr),
array-shaped indicator constraints (_addNDGenConstrIndicator) and stacking
(concatenate, hstack, vstack)."""
import types

import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from halvexpy import HVX, HalvexError


@pytest.fixture
def x3(model):
    x = model.addMVar(3, name="x")
    model.update()
    return x


@pytest.fixture
def X(model):
    X = model.addMVar((2, 2), name="X")
    model.update()
    return X


def terms(model, c):
    row = model.getRow(c)
    return {row.getVar(k).VarName: row.getCoeff(k) for k in range(row.size())}


def qterms(model, qc):
    row = model.getQCRow(qc)
    lin = row.getLinExpr()
    return ({lin.getVar(k).VarName: lin.getCoeff(k) for k in range(lin.size())},
            {(row.getVar1(k).VarName, row.getVar2(k).VarName): row.getCoeff(k)
             for k in range(row.size())})


# ---------------------------------------------------------------- _addNDConstr

def test_compact_comparison_is_one_bulk_call(model, x3, monkeypatch):
    calls = []
    real = hp.Model.addMConstr
    monkeypatch.setattr(hp.Model, "addMConstr",
                        lambda self, *a: calls.append(a) or real(self, *a))
    A = np.array([[1.0, 2.0, 0.0], [0.0, 0.0, 3.0]])
    c = model.addConstr(A @ x3 + 1 <= np.array([5.0, 6.0]), name="c")
    model.update()
    assert len(calls) == 1 and calls[0][4] == ["c[0]", "c[1]"]
    assert c.shape == (2,) and c.ConstrName.tolist() == ["c[0]", "c[1]"]
    assert c.RHS.tolist() == [4, 5] and c.Sense.tolist() == ["<", "<"]
    assert terms(model, c[0].item()) == {"x[0]": 1, "x[1]": 2}


def test_compact_column_keeps_its_shape(model, x3):
    c = model.addConstr(x3[:, None] @ np.ones((1, 1)) >= 0)
    assert c.shape == (3, 1) and c.ndim == 2


def test_full_form_named_by_position(model, X):
    c = model.addConstr(X + X.T == np.array([[1.0, 2.0], [3.0, 4.0]]), name="c")
    model.update()
    assert c.shape == (2, 2)
    assert c.ConstrName.tolist() == [["c[0,0]", "c[0,1]"], ["c[1,0]", "c[1,1]"]]
    assert c.RHS.tolist() == [[1, 2], [3, 4]]
    assert terms(model, c[0, 1].item()) == {"X[0,1]": 1, "X[1,0]": 1}
    assert terms(model, c[0, 0].item()) == {"X[0,0]": 2}


def test_constants_only_become_rows_without_terms(model):
    e = hp.MLinExpr.zeros(2) + np.array([1.0, 2.0])
    assert e._is_compact
    c = model._addNDConstr(e, "<", None)
    model.update()
    assert model.NumConstrs == 2 and c.RHS.tolist() == [-1, -2]
    assert terms(model, c[0].item()) == {}
    assert e._is_compact


@pytest.mark.parametrize("name, expected", [
    pytest.param(None, ["R0", "R1"], id="none"),
    pytest.param("", ["R0", "R1"], id="empty"),
    pytest.param([], ["R0", "R1"], id="empty-list"),
    pytest.param(np.array(["a", "b"]), ["a", "b"], id="array"),
    pytest.param(["p", "q"], ["p", "q"], id="list"),
])
@pytest.mark.parametrize("full", [False, True], ids=["compact", "full"])
def test_names_in_both_branches(model, x3, name, expected, full):
    e = np.ones((2, 3)) @ x3
    if full:
        e = e._to_full()
    c = model._addNDConstr(e, "<", name)
    model.update()
    assert c.ConstrName.tolist() == expected


def test_single_name_of_a_1x1_compact_expression(model, x3):
    e = np.ones((1, 3)) @ x3
    c = model._addNDConstr(e[None, :], ">", np.array([["only"]]))
    model.update()
    assert c.shape == (1, 1) and c.ConstrName.tolist() == [["only"]]


def test_name_shape_mismatch_adds_nothing(model, x3):
    with pytest.raises(ValueError, match=r"Mismatch between name array shape \(2,\) and "
                                         r"constraint shape \(3,\)"):
        model.addConstr(x3 <= 1, name=["a", "b"])
    assert model.getConstrs() == [] and model.NumConstrs == 0


def test_empty_full_form_adds_nothing(model):
    e = hp.MLinExpr._zeros_full((0, 4))
    c = model._addNDConstr(e, "=", "c")
    assert c.shape == (0, 4) and model.getConstrs() == []


def test_element_failure_keeps_earlier_constraints(env, model, x3):
    other = hp.Model("other", env)
    y = other.addVar()
    other.update()
    e = x3._toexpr()._to_full()
    e[2] = 1.0 * y
    with pytest.raises(HalvexError):
        model._addNDConstr(e, "<", "c")
    model.update()
    assert [c.ConstrName for c in model.getConstrs()] == ["c[0]", "c[1]"]
    other.dispose()


# ---------------------------------------------------------------- _addNDQConstr

@pytest.mark.parametrize("shape_of, expected", [
    pytest.param(lambda x: x @ x, "q", id="0-d"),
    pytest.param(lambda x: x[None, :] @ x, "q[0]", id="1-d"),
    pytest.param(lambda x: x[None, :] @ np.eye(3) @ x[:, None], "q[0,0]", id="2-d"),
])
def test_compact_quadratic_is_one_constraint(model, x3, shape_of, expected):
    e = shape_of(x3) + 2 * x3[0] - 3
    assert e._is_compact, e.shape
    qc = model.addConstr(e <= 0, name="q")
    model.update()
    assert qc.shape == e.shape and qc.item().QCName == expected
    assert qc.item().QCRHS == 3
    lin, quad = qterms(model, qc.item())
    assert lin == {"x[0]": 2} and quad == {("x[0]", "x[0]"): 1, ("x[1]", "x[1]"): 1,
                                             ("x[2]", "x[2]"): 1}


def test_compact_quadratic_with_a_full_linear_part(model, x3):
    x0, x1 = x3[0].item(), x3[1].item()
    le = hp.LinExpr(x0) + x0 + 0 * x1 + 4
    e = hp.MQuadExpr(quadparts=[], ndle=hp.MLinExpr(np.array(le, dtype=object)))
    qc = model._addNDQConstr(e, ">", "")
    model.update()
    assert qc.item().QCRHS == -4
    assert qterms(model, qc.item()) == ({"x[0]": 2}, {})


def test_full_quadratic_elements_in_row_major_order(model, X):
    e = X * X + np.array([[1.0, 2.0], [3.0, 4.0]])
    qc = model.addConstr(e <= 0, name="c")
    model.update()
    assert not e._ndle._is_compact
    assert [q.QCName for q in model.getQConstrs()] == ["c[0,0]", "c[0,1]", "c[1,0]", "c[1,1]"]
    assert qc.QCRHS.tolist() == [[-1, -2], [-3, -4]]
    assert qterms(model, qc[1, 0].item()) == ({}, {("X[1,0]", "X[1,0]"): 1})


def test_full_quadratic_without_quadratic_terms_is_still_quadratic(model, x3):
    e = hp.MQuadExpr._zeros_full(2) + x3[:2]
    qc = model._addNDQConstr(e, "<", "q")
    model.update()
    assert model.NumQConstrs == 2 and model.NumConstrs == 0
    assert qc.QCName.tolist() == ["q[0]", "q[1]"]


def test_quadratic_name_is_a_prefix_whatever_its_type(model, x3):
    qc = model._addNDQConstr((x3 @ x3).sum() - 1, "<", ["a", "b"])
    model.update()
    assert qc.shape == () and qc.item().QCName == "['a', 'b']"


def test_empty_quadratic_adds_nothing(model):
    qc = model._addNDQConstr(hp.MQuadExpr._zeros_full((0, 3)), "<", "q")
    assert qc.shape == (0, 3) and model.getQConstrs() == []


# ---------------------------------------------------------------- _addNDGenConstrIndicator

def test_indicators_broadcast_the_predicate(model, x3):
    b = model.addMVar(3, vtype=HVX.BINARY, name="b")
    model.update()
    lhs = np.ones((2, 1)) * x3 + 2
    g = model._addNDGenConstrIndicator(b, 1, lhs, "<", 5.0, "c")
    model.update()
    assert g.shape == (2, 3) and model.NumGenConstrs == 6
    info = model.getGenConstrIndicator(g[1, 2].item())
    assert info[0].sameAs(b[2].item()) and info[1] == 1
    assert info[4] == 3.0


@pytest.mark.parametrize("binvar, binval, lhs, rhs, exc, text", [
    pytest.param("list", 1, "x", 0.0, HalvexError, "'binvar' must be a Var or MVar", id="binvar"),
    pytest.param("b", "a", "x", 0.0, HalvexError, "'binval' must be a scalar or ndarray",
                 id="binval"),
    pytest.param("b", 1, "list", 0.0, HalvexError, "Invalid lhs argument", id="lhs"),
    pytest.param("b", 1, "x", [1.0], HalvexError, "Invalid rhs argument", id="rhs"),
    pytest.param("b0", np.ones(2), "x0", 0.0, ValueError,
                 r"broadcasting not allowed for binvar shape \(\) across binval shape \(2,\)",
                 id="binval-widens"),
    pytest.param("b", 1, "x0", np.ones(3), ValueError,
                 r"broadcasting not allowed for constraint shape \(\) across predicate shape "
                 r"\(3,\)", id="predicate-widens"),
])
def test_indicator_refusals_add_nothing(model, x3, binvar, binval, lhs, rhs, exc, text):
    b = model.addMVar(3, vtype=HVX.BINARY)
    model.update()
    args = {"b": b, "b0": b[0].item(), "list": [b[0].item()], "x": x3, "x0": x3[0].item()}
    with pytest.raises(exc, match=text):
        model._addNDGenConstrIndicator(args.get(binvar, binvar), binval, args.get(lhs, lhs),
                                       "<", rhs, "g")
    model.update()
    assert model.NumGenConstrs == 0


# ---------------------------------------------------------------- stacking

def test_handle_arrays_join_their_own_handles(model):
    a, b = model.addMVar(2), model.addMVar(3)
    h = hp.hstack([a, b])
    assert h.shape == (5,) and h.tolist() == a.tolist() + b.tolist()
    assert hp.vstack([a]).shape == (1, 2)
    A, B = model.addMVar((2, 3)), model.addMVar((2, 1))
    assert hp.concatenate([A, B], axis=1).shape == (2, 4)
    assert hp.concatenate((A, B), axis=-1).shape == (2, 4)
    flat = hp.concatenate([A, B], axis=None)
    assert flat.shape == (8,) and flat.tolist()[:6] == sum(A.tolist(), [])
    model.update()
    c = model.addConstr(A >= 0)
    d = model.addConstr(B >= 0)
    joined = hp.hstack([c, d])
    assert type(joined) is hp.MConstr and joined[0, 3].item() is d[0, 0].item()


def test_expressions_join_into_new_full_form_objects(model, x3):
    e = 2 * x3 + 1
    assert e._is_compact
    j = hp.hstack([x3[:2], np.ones(2), e])
    assert type(j) is hp.MLinExpr and not j._is_compact and j.shape == (7,)
    assert str(j[2].item()) == "1.0" and e._is_compact
    j[6].item().addConstant(100)
    assert e.getConstant().tolist() == [1, 1, 1]
    only_arrays = hp.vstack([np.zeros(2), np.ones(2)])
    assert type(only_arrays) is hp.MLinExpr and only_arrays.shape == (2, 2)


def test_one_quadratic_item_gives_a_quadratic_result(model, x3):
    q = x3 * x3
    j = hp.hstack([q, x3, np.array([5.0])])
    assert type(j) is hp.MQuadExpr and not j._is_compact and j.shape == (7,)
    parts = j._qearr
    assert parts[0].size() == 1 and parts[3].size() == 0
    assert j._ndle._learr[6].getConstant() == 5


@pytest.mark.parametrize("items", [
    pytest.param(lambda x, c: [x, c], id="mvar-mconstr"),
    pytest.param(lambda x, c: [x, [x[0].item()]], id="list-of-vars"),
    pytest.param(lambda x, c: [x, sp.eye(3)], id="sparse"),
    pytest.param(lambda x, c: [x, x[0].item()], id="var"),
])
def test_unjoinable_items(model, x3, items):
    c = model.addConstr(x3 >= 0)
    with pytest.raises(ValueError, match="Invalid types for array manipulation routine"):
        hp.hstack(items(x3, c))


def test_stacking_edges(model, x3):
    with pytest.raises(ValueError):
        hp.hstack([])
    with pytest.raises(ValueError):
        hp.vstack([x3, x3[:2]])
    empty = hp.hstack([x3[:0], x3[:0]])
    assert empty.shape == (0,) and empty._cmodel is None
    assert hp.concatenate.__defaults__ == (0,) if hasattr(hp.concatenate, "__defaults__") else True
    assert hp.vstack.__doc__.startswith("ROUTINE:\n  vstack(tup)")


def test_operand_copies(model, x3):
    e = 2 * x3
    learr = hp._copy_learr(e)
    assert learr.shape == (3,) and e._is_compact
    q, l = hp._copy_learr_qearr(np.array([True, False]))
    assert [x.size() for x in q] == [0, 0]
    assert [x.getConstant() for x in l] == [1.0, 0.0]
    with pytest.raises(AttributeError):
        hp._copy_learr([1, 2])


class Recorder:
    """Stands in for the scalar indicator worker: records each call."""

    def __init__(self, fail_at=None):
        self.calls, self.fail_at = [], fail_at

    def __call__(self, model, binvar, binval, myvars, mycoeffs, sense, rhs, name):
        if self.fail_at == len(self.calls):
            raise HalvexError(HVX.ERROR_NOT_IN_MODEL, "Variable not in model")
        self.calls.append((binvar, binval, [v.VarName for v in myvars], list(mycoeffs), sense,
                           rhs, name))
        return types.SimpleNamespace(_cmodel=model._cmodel, n=len(self.calls))


@pytest.fixture
def recorder(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(hp.Model, "_addSingleGenConstrIndicator",
                        lambda self, *a: rec(self, *a), raising=False)
    return rec


def test_indicator_positions_reach_the_worker(model, x3, recorder):
    b = model.addMVar(3, vtype=HVX.BINARY, name="b")
    model.update()
    lhs = np.array([[1.0], [2.0]]) * x3 + 2
    g = model._addNDGenConstrIndicator(b, np.array([1, 0, 1]), lhs, ">", 5.0, "c")
    assert g.shape == (2, 3)
    assert [c[6] for c in recorder.calls] == ["c[0,0]", "c[0,1]", "c[0,2]",
                                              "c[1,0]", "c[1,1]", "c[1,2]"]
    binvar, binval, names, coeffs, sense, rhs, _ = recorder.calls[4]
    assert binvar is b[1].item() and binval == 0
    assert names == ["x[1]"] and coeffs == [2.0] and sense == ">" and rhs == 3.0
    assert g._constrarr[1, 1].n == 5


@pytest.mark.parametrize("lhs, rhs, shape, expected", [
    pytest.param("linexpr", np.array([1.0, 2.0, 3.0, 4.0]), (4,),
                 [(["x[0]"], 1.0), (["x[0]"], 2.0), (["x[0]"], 3.0), (["x[0]"], 4.0)],
                 id="rhs-widens-lhs"),
    pytest.param(np.array([1.0, 2.0]), 5.0, (2,), [([], 4.0), ([], 3.0)], id="numbers"),
    pytest.param("var", 1, (), [(["x[0]"], 1)], id="var"),
    pytest.param(3, 7.0, (), [([], 4.0)], id="number"),
])
def test_indicator_left_sides(model, x3, recorder, lhs, rhs, shape, expected):
    b = model.addVar(vtype=HVX.BINARY, name="b")
    model.update()
    x0 = x3[0].item()
    lhs = {"linexpr": x0 + 0.0, "var": x0}.get(lhs, lhs) if isinstance(lhs, str) else lhs
    g = model._addNDGenConstrIndicator(b, True, lhs, "=", rhs, None)
    assert g.shape == shape
    assert [(c[2], c[5]) for c in recorder.calls] == expected
    assert all(c[6] == "" for c in recorder.calls)


def test_indicator_compact_lhs_stays_compact(model, x3, recorder):
    b = model.addVar(vtype=HVX.BINARY)
    model.update()
    e = 2 * x3 + 1
    model._addNDGenConstrIndicator(b, 1, e, "<", 0.0, 7)
    assert e._is_compact and [c[6] for c in recorder.calls] == ["7[0]", "7[1]", "7[2]"]
    assert [c[5] for c in recorder.calls] == [-1.0] * 3


def test_indicator_empty_and_failure(model, x3, monkeypatch):
    rec = Recorder(fail_at=2)
    monkeypatch.setattr(hp.Model, "_addSingleGenConstrIndicator",
                        lambda self, *a: rec(self, *a), raising=False)
    b = model.addMVar(3, vtype=HVX.BINARY)
    model.update()
    g = model._addNDGenConstrIndicator(b[:0], 1, x3[:0], "<", 0.0, "c")
    assert g.shape == (0,) and rec.calls == []
    with pytest.raises(HalvexError, match="Variable not in model"):
        model._addNDGenConstrIndicator(b, 1, x3, "<", 0.0, "c")
    assert len(rec.calls) == 2
