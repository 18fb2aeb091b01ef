"""The module's shape helpers shared by the matrix classes."""
import numpy as np
import pytest

import halvexpy as hp


@pytest.mark.parametrize("shapes, expected", [
    pytest.param([(2, 1), (3,)], (2, 3), id="column-and-row"),
    pytest.param([(), (4,)], (4,), id="scalar"),
    pytest.param([3, (2, 3)], (2, 3), id="int-shape"),
    pytest.param([(5,)], (5,), id="one"),
    pytest.param([(10 ** 6, 1), (1, 10 ** 6)], (10 ** 6, 10 ** 6), id="huge-without-memory"),
])
def test_broadcast_shapes(shapes, expected):
    assert hp._broadcast_shapes(*shapes) == expected


@pytest.mark.parametrize("call, error", [
    pytest.param(lambda: hp._broadcast_shapes((2,), (3,)), ValueError, id="mismatch"),
    pytest.param(lambda: hp._broadcast_shapes((-1,)), ValueError, id="negative"),
    pytest.param(lambda: hp._broadcast_shapes((2,), shape=(2,)), TypeError, id="keyword"),
])
def test_broadcast_shapes_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("left, right, expected", [
    pytest.param((3,), (3,), (), id="vector-vector"),
    pytest.param((2, 3), (3,), (2,), id="matrix-vector"),
    pytest.param((3,), (3, 4), (4,), id="vector-matrix"),
    pytest.param((2, 3), (3, 4), (2, 4), id="matrix-matrix"),
    pytest.param([2, 3], [3, 4], [2, 4], id="lists-concatenate"),
])
def test_matmul_shape(left, right, expected):
    assert hp._matmul_shape(left, right) == expected
    assert hp._matmul_shape(left, right, True) == expected


@pytest.mark.parametrize("left, right, message", [
    pytest.param((), (), "Left operand has not enough dimensions (0)", id="left-0d-first"),
    pytest.param((2, 2, 2), (2,), "Left operand has too many dimensions (3)", id="left-3d"),
    pytest.param((2,), (), "Right operand has not enough dimensions (0)", id="right-0d"),
    pytest.param((2,), (2, 2, 2, 2), "Right operand has too many dimensions (4)", id="right-4d"),
    pytest.param((2, 3), (4, 5), "Mismatching inner dimensions 3 vs. 4", id="inner"),
])
def test_matmul_shape_mismatch(left, right, message):
    assert hp._matmul_shape(left, right) is None
    assert hp._matmul_shape(left, right, do_raise=0) is None
    with pytest.raises(ValueError) as err:
        hp._matmul_shape(left, right, do_raise="yes")
    assert str(err.value) == message


@pytest.mark.parametrize("left, right, error", [
    pytest.param(3, (3,), TypeError, id="no-length"),
    pytest.param((2.0,), (3,), ValueError, id="float-extent-in-message"),
])
def test_matmul_shape_bad_input(left, right, error):
    with pytest.raises(error):
        hp._matmul_shape(left, right, True)


@pytest.mark.parametrize("axis, ndim, expected", [
    pytest.param(None, 3, [-1, -1, -1], id="none"),
    pytest.param(1, 3, [0, -1, 1], id="middle"),
    pytest.param((0, 2), 3, [-1, 0, -1], id="tuple"),
    pytest.param(-1, 2, [0, -1], id="negative"),
    pytest.param((0, -2), 2, [-1, 0], id="same-axis-twice"),
    pytest.param(None, 0, [], id="0d"),
    pytest.param((), 2, [0, 1], id="empty-tuple"),
])
def test_axis_to_axeslist(axis, ndim, expected):
    assert hp._axis_to_axeslist(axis, ndim) == expected


@pytest.mark.parametrize("axis, ndim, error", [
    pytest.param(2, 2, IndexError, id="out-of-range"),
    pytest.param([0], 2, TypeError, id="list"),
    pytest.param(0.0, 2, TypeError, id="float"),
])
def test_axis_to_axeslist_refusals(axis, ndim, error):
    with pytest.raises(error):
        hp._axis_to_axeslist(axis, ndim)


def test_all_refs_match_tests_identity():
    objs = np.array([object(), object(), object()], dtype=object)
    assert hp._all_refs_match(objs, objs.copy()) is True
    assert hp._all_refs_match(objs.reshape(3, 1), objs.copy().reshape(3, 1)) is True
    assert hp._all_refs_match(objs, objs.reshape(1, 3)) is False
    equal_but_distinct = np.array([[1, 2]], dtype=object), np.array([[1.0, 2.0]], dtype=object)
    assert hp._all_refs_match(*equal_but_distinct) is False
    other = objs.copy()
    other[2] = object()
    assert hp._all_refs_match(objs, other) is False
    with pytest.raises(ValueError):
        hp._all_refs_match(np.empty(0, dtype=object), np.empty(0, dtype=object))
    with pytest.raises(AttributeError):
        hp._all_refs_match([1], [1])


class _FullForm:
    """The members of a full-form matrix expression that the conversion reads."""

    _is_compact = False

    def __init__(self, learr):
        self._learr = learr

    def getConstant(self):
        return np.vectorize(lambda le: le.getConstant(), otypes=[np.float64])(self._learr)


@pytest.fixture
def b():
    m = hp.Model()
    v = [m.addVar(name="b%d" % i) for i in range(3)]
    m.update()
    yield v
    m.dispose()


def full(les):
    arr = np.empty(len(les), dtype=object)
    arr[:] = les
    return _FullForm(arr)


@pytest.mark.parametrize("make, accepted", [
    pytest.param(lambda v: hp.LinExpr(1.0, v) - 1, True, id="b-minus-1"),
    pytest.param(lambda v: hp.LinExpr(2.0, v) - 2, False, id="scaled"),
    pytest.param(lambda v: hp.LinExpr(1.0 + 5e-7, v) + 3, True, id="near-one"),
    pytest.param(lambda v: hp.LinExpr(1.0 + 1e-6, v), True, id="one-plus-1e-6-in-doubles"),
    pytest.param(lambda v: hp.LinExpr(1.0 + 2e-6, v), False, id="too-far"),
    pytest.param(lambda v: hp.LinExpr(1.0 - 1e-6, v), False, id="below"),
    pytest.param(lambda v: hp.LinExpr([1.0, 1.0], [v, v]), False, id="two-terms"),
])
def test_convert_mle_to_predvar_predval(b, make, accepted):
    les = [make(v) for v in b]
    predvar, predval = hp._convert_mle_to_predvar_predval(full(les))
    if not accepted:
        assert predvar is None and predval is None
        return
    assert isinstance(predvar, hp.MVar) and predvar.tolist() == b
    assert predval.dtype == np.float64
    assert predval.tolist() == [-le.getConstant() for le in les]


def test_convert_mle_of_nothing_is_empty():
    predvar, predval = hp._convert_mle_to_predvar_predval(full([]))
    assert predvar.shape == (0,) and predvar._cmodel is None and predval.shape == (0,)
