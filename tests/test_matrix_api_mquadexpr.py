"""MQuadExpr.sum, and element assignments that fail without losing anything."""
import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HalvexError


@pytest.fixture
def X(model):
    X = model.addMVar((2, 3), name="X")
    model.update()
    return X


def quad_terms(qe):
    return sorted((qe.getVar1(k).VarName, qe.getVar2(k).VarName, qe.getCoeff(k))
                  for k in range(qe.size()))


def element(e, index):
    """Element `index` of a full-form expression as (constant, linear, quadratic)."""
    le = e._ndle._learr[index] if not e._ndle._is_compact else None
    const = le.getConstant() if le is not None else float(e._ndle._const[index])
    linear = {le.getVar(k).VarName: le.getCoeff(k) for k in range(le.size())} if le else {}
    return const, linear, quad_terms(e._qearr[index])


@pytest.mark.parametrize("axis, shape", [
    pytest.param(None, (), id="all"),
    pytest.param(0, (3,), id="axis-0"),
    pytest.param(1, (2,), id="axis-1"),
    pytest.param(-1, (2,), id="axis-minus-1"),
    pytest.param((0, 1), (), id="both"),
    pytest.param((0, 0), (3,), id="repeated"),
    pytest.param((), (2, 3), id="none-summed"),
])
def test_sum_shapes(X, axis, shape):
    e = 2 * X * X - 1
    s = e.sum(axis)
    assert s.shape == shape and not s._is_compact


def test_sum_moves_terms_without_merging(model, X):
    e = X * X + X + 1
    s = e.sum(0)
    const, linear, quad = element(s, 1)
    assert const == 2 and linear == {"X[0,1]": 1, "X[1,1]": 1}
    assert quad == [("X[0,1]", "X[0,1]", 1), ("X[1,1]", "X[1,1]", 1)]
    total = e.sum()
    assert total._qearr.shape == () and total._qearr.item().size() == 6
    # A repeated pair stays two terms.
    x = X[0, 0].item()
    twice = hp.MQuadExpr._zeros_full(2)
    twice[0] = x * x
    twice[1] = x * x
    assert twice.sum()._qearr.item().size() == 2


def test_sum_result_shares_nothing(model, X):
    e = X * X
    s = e.sum(1)
    s._qearr[0].add(X[0, 0].item() * X[1, 1].item())
    assert e._qearr[0, 0].size() == 1


def test_sum_converts_a_compact_receiver(model, X):
    x = X[0]
    e = x @ x
    assert e._is_compact
    s = e.sum()
    assert not e._is_compact and s.shape == ()
    assert quad_terms(s._qearr.item()) == quad_terms(e._qearr.item())


@pytest.mark.parametrize("axis, text", [
    pytest.param(2, "Invalid axis specifications: 2", id="beyond"),
    pytest.param(-3, "Invalid axis specifications: -3", id="below"),
    pytest.param((0, 3), r"Invalid axis specifications: \(0, 3\)", id="tuple"),
])
def test_sum_bad_axis(X, axis, text):
    with pytest.raises(HalvexError, match=text) as e:
        (X * X).sum(axis)
    assert e.value.errno == -1


def test_sum_axis_types_and_edges(model, X):
    with pytest.raises(TypeError):
        (X * X).sum([0])
    zero_d = (X * X).sum()
    assert zero_d.sum().shape == ()
    with pytest.raises(HalvexError, match="Invalid axis specifications: 0"):
        zero_d.sum(0)
    empty = hp.MQuadExpr._zeros_full((0, 3)).sum(0)
    assert empty.shape == (3,) and all(q.size() == 0 for q in empty._qearr)


def test_sum_value(model, X):
    X.LB = np.arange(6.0).reshape(2, 3)
    X.UB = np.arange(6.0).reshape(2, 3)
    model.optimize()
    e = X * X + 1
    assert e.sum().getValue() == pytest.approx(sum(v * v + 1 for v in range(6)))
    assert e.sum(0).getValue().tolist() == pytest.approx([0 + 9 + 2, 1 + 16 + 2, 4 + 25 + 2])


# ---------------------------------------------------------------- failed assignments

def snapshot(e):
    return [str(e._qearr[i]) + "|" + str(e._ndle._learr[i] if not e._ndle._is_compact
                                          else e._ndle._const[i]) for i in range(e.shape[0])]


def test_refused_quadratic_value_changes_neither_part(model, X):
    x = X[0]
    e = x * x + x + 1
    before = snapshot(e)
    bad = hp.MQuadExpr._zeros_full(3) + 5.0
    bad._qearr[1] = "not a QuadExpr"
    with pytest.raises(TypeError):
        e[:] = bad
    assert snapshot(e) == before


@pytest.mark.parametrize("key, value, exc", [
    pytest.param(slice(None), "abc", ValueError, id="text"),
    pytest.param(5, 1.0, IndexError, id="key"),
    pytest.param(slice(0, 2), np.ones(3), ValueError, id="shape"),
])
def test_refused_values_lose_nothing(model, X, key, value, exc):
    x = X[0]
    e = x * x + 2
    e._convert_to_full()
    before = snapshot(e)
    with pytest.raises(exc):
        e[key] = value
    assert snapshot(e) == before
