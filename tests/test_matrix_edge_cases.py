"""Edges of the matrix layer: empty operands, zero-length axes, sparse
vectors in matrix products, handles of two models, refusals of addMConstr
and NumPy's function protocols."""
import itertools
import operator

import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from matrix_kit import quiet_m as m  # noqa: F401


def operand(model, kind, shape):
    """A matrix operand of one kind and shape (None when the kind has no
    such shape)."""
    if kind in ("mvar", "lin", "full", "quad"):
        x = model.addMVar(shape)
        model.update()
        return {"mvar": lambda: x, "lin": lambda: x + 1.0,
                "full": lambda: full(x + 1.0), "quad": lambda: x * x + 1.0}[kind]()
    if kind == "array":
        return np.ones(shape)
    if kind == "sparse":
        return sp.csr_matrix(np.ones(shape)) if len(shape) == 2 else None
    raise AssertionError(kind)


EXPRESSIONS = ("mvar", "lin", "full", "quad")


def full(e):
    """The expression in full form (a copy when it is compact)."""
    return e._to_full() if e._is_compact else e
CONSTANTS = ("array", "sparse")


def numpy_shape(op, left, right):
    try:
        return np.shape(op(np.ones(left), np.ones(right)))
    except ValueError:
        return None


# ---------------------------------------------------------------- empty operands

@pytest.mark.parametrize("shape", [(0,), (0, 3), (2, 0)])
@pytest.mark.parametrize("form", ["compact", "full"])
def test_empty_expressions_give_empty_results(m, shape, form):
    e = m.addMVar(shape) - 1.0
    if form == "full":
        e = e._to_full()
    c = e.getConstant()
    assert c.shape == shape and c.dtype == np.float64
    predvar, predval = hp._convert_mle_to_predvar_predval(e)
    assert isinstance(predvar, hp.MVar) and predvar.shape == shape and predvar._cmodel is None
    assert predval.shape == shape and predval.dtype == np.float64


def test_empty_indicator_arrays_add_nothing(m):
    b = m.addMVar((0, 2), vtype="B")
    y = m.addMVar((0, 2))
    gc = m.addConstr((b == 1) >> (y <= 1))
    assert isinstance(gc, hp.MGenConstr) and gc.shape == (0, 2)
    m.update()
    assert m.NumGenConstrs == 0


# ---------------------------------------------------------------- general constraint arrays

@pytest.mark.parametrize("order", [(0, 1), (1, 0)])
@pytest.mark.parametrize("call", ["get", "set"])
def test_pending_element_is_reported_before_a_removed_one(m, order, call):
    b = m.addMVar(2, vtype="B").tolist()
    x = m.addMVar(2, ub=4).tolist()
    first = m.addGenConstrIndicator(b[0], True, x[0] <= 1)
    m.update()
    m.remove(first)
    m.update()
    pending = m.addGenConstrIndicator(b[1], True, x[1] <= 2)
    both = hp.MGenConstr.fromlist([[first, pending][i] for i in order])
    with pytest.raises(hp.HalvexError) as err:
        both.getAttr("GenConstrName") if call == "get" else both.setAttr("GenConstrName", "g")
    assert err.value.errno == hp.HVX.ERROR_NOT_IN_MODEL
    assert str(err.value) == "GenConstr has not yet been added to the model"


# ---------------------------------------------------------------- one-dimensional sparse arrays

def sparse_vector(fmt, values):
    v = getattr(sp, fmt)(np.asarray(values, dtype=float))
    if v.ndim != 1:
        pytest.skip("this SciPy has no one-dimensional sparse arrays")
    return v


@pytest.fixture
def fixed(m):
    """Variables fixed at 1..6 in a solved model, as a 1-D MVar and a 3 x 2
    one over the same variables."""
    x = m.addMVar(6, lb=np.arange(1.0, 7.0), ub=np.arange(1.0, 7.0))
    m.optimize()
    return x


def grid_of(x, side):
    """The six variables as 3 x 2 (a vector on the left) or 2 x 3."""
    return x.reshape(3, 2) if side == "left" else x.reshape(2, 3)


VECTOR_OPERANDS = {
    "mvar": lambda x, side: x[:3],
    "mvar-2d": grid_of,
    "compact": lambda x, side: 2.0 * x[:3] + 1.0,
    "full": lambda x, side: (2.0 * x[:3] + 1.0)._to_full(),
    "full-2d": lambda x, side: full(2.0 * grid_of(x, side) + 1.0),
    "quad": lambda x, side: x[:3] * x[3:] + 1.0,
    "quad-2d": lambda x, side: grid_of(x, side) * grid_of(x, side),
}


@pytest.mark.parametrize("fmt", ["coo_array", "csr_array", "dok_array"])
@pytest.mark.parametrize("kind", sorted(VECTOR_OPERANDS))
@pytest.mark.parametrize("side", ["left", "right"])
def test_one_dimensional_sparse_arrays_in_matrix_products(fixed, fmt, kind, side):
    values = [2.0, 0.0, -3.0]
    v = sparse_vector(fmt, values)
    dense = np.array(values)
    e = VECTOR_OPERANDS[kind](fixed, side)
    got = v @ e if side == "left" else e @ v
    want = dense @ e if side == "left" else e @ dense
    assert type(got) is type(want) and got.shape == want.shape
    assert np.allclose(got.getValue(), want.getValue())


@pytest.mark.parametrize("fmt", ["coo_array", "csr_array"])
def test_sparse_vector_products_keep_only_stored_entries(m, fmt):
    x = m.addMVar((4, 2))
    m.update()
    v = sparse_vector(fmt, [0.0, 5.0, 0.0, 0.0])
    e = v @ x
    assert e.shape == (2,)
    for i in range(2):
        le = e[i].item() if e._is_compact else e._learr[i]
        assert le.size() == 1 and le.getCoeff(0) == 5.0 and le.getVar(0) is x[1, i].item()


def test_sparse_vector_of_the_wrong_length_is_refused(m):
    x = m.addMVar(3)
    m.update()
    with pytest.raises(ValueError, match="Mismatching inner dimensions"):
        sparse_vector("coo_array", [1.0, 2.0]) @ x


# ---------------------------------------------------------------- zero-length axes

ELEMENTWISE = [((3,), (0, 3)), ((0, 3), (3,)), ((1, 0), (3, 1)), ((3, 1), (1, 0)),
               ((0,), ()), ((), (0,)), ((0,), (1,)), ((0, 1), (1, 3))]
PRODUCTS = [((0,), (0, 3)), ((0, 3), (3,)), ((3, 0), (0,)), ((0,), (0,)), ((2, 0), (0, 3)),
            ((0, 2), (2, 0)), ((1, 0), (0,)), ((0,), (0, 1))]


def pairs(op):
    """The operand kinds an operator combines (the products of two
    quadratic operands, or of a linear and a quadratic one, have no
    meaning)."""
    kinds = EXPRESSIONS + CONSTANTS
    for left, right in itertools.product(kinds, kinds):
        if left in CONSTANTS and right in CONSTANTS:
            continue
        if op in (operator.mul, operator.matmul) and "quad" in (left, right) and \
                not ({left, right} & set(CONSTANTS)):
            continue
        yield left, right


@pytest.mark.parametrize("op", [operator.add, operator.sub, operator.mul, operator.matmul],
                         ids=["+", "-", "*", "@"])
def test_zero_length_axes_give_numpy_shapes(m, op):
    cases = PRODUCTS if op is operator.matmul else ELEMENTWISE
    wrong = []
    for (ls, rs), (lk, rk) in itertools.product(cases, list(pairs(op))):
        a, b = operand(m, lk, ls), operand(m, rk, rs)
        if a is None or b is None:
            continue
        want = numpy_shape(op, ls, rs)
        try:
            got = op(a, b).shape
        except Exception as exc:  # noqa: BLE001 - every failure is reported
            got = type(exc).__name__
        if got != want:
            wrong.append((lk, ls, rk, rs, want, got))
    assert wrong == []


@pytest.mark.parametrize("shape, factor", [((0, 3), (3,)), ((3, 0), (3, 1)), ((0,), ()),
                                           ((0,), (1,))])
@pytest.mark.parametrize("kind", ["lin", "full", "quad"])
def test_in_place_scaling_of_empty_expressions(m, kind, shape, factor):
    e = operand(m, kind, shape)
    e *= np.full(factor, 2.0)
    assert e.shape == shape
    with pytest.raises((ValueError, hp.HalvexError)):
        e *= np.ones((2,) + shape)


def test_product_over_an_empty_inner_axis_is_zero(m):
    z = m.addMVar((0, 3))
    m.update()
    e = np.ones(0) @ z
    assert e.shape == (3,) and e.getConstant().tolist() == [0.0, 0.0, 0.0]
    c = m.addConstr(e <= 1)
    m.update()
    assert c.shape == (3,) and m.NumConstrs == 3


def test_empty_matrix_objects_do_not_answer_array_protocols(m):
    z = m.addMVar(0)
    m.update()
    assert not hasattr(z, "__array_interface__")
    assert not hasattr(z, "__array_struct__")
    assert z.LB.shape == (0,)


# ---------------------------------------------------------------- handles of two models

@pytest.fixture
def two_models(m, env):
    other = hp.Model(env=env)
    yield m, other
    other.dispose()


@pytest.mark.parametrize("nest", [lambda v: v, lambda v: [[i] for i in v]], ids=["flat", "nested"])
def test_fromlist_refuses_variables_of_two_models(two_models, nest):
    m, other = two_models
    mine, theirs = m.addVar(lb=5.0), other.addVar(lb=-7.0)
    m.update()
    other.update()
    with pytest.raises(ValueError, match="MVar.fromlist expects Vars of one model"):
        hp.MVar.fromlist(nest([mine, theirs]))
    x = hp.MVar.fromlist(nest([mine, m.addVar(lb=-7.0)]))
    m.update()
    assert x.LB.ravel().tolist() == [5.0, -7.0]


def test_constraint_fromlist_refuses_two_models(two_models):
    m, other = two_models
    rows = [model.addConstr(model.addVar() <= 1) for model in (m, other)]
    with pytest.raises(ValueError, match="MConstr.fromlist expects Constrs of one model"):
        hp.MConstr.fromlist(rows)


@pytest.mark.parametrize("routine", [hp.hstack, hp.vstack, hp.concatenate])
def test_stacking_refuses_handles_of_two_models(two_models, routine):
    m, other = two_models
    x, y = m.addMVar(2), other.addMVar(2)
    c, d = (model.addMConstr(np.eye(2), v, "<", np.ones(2)) for model, v in ((m, x), (other, y)))
    for a, b in ((x, y), (c, d)):
        with pytest.raises(ValueError, match="Stacking expects .* of one model"):
            routine([a, b])
    assert routine([x, x]).size == 4 and routine([c, c]).size == 4


# ---------------------------------------------------------------- addMConstr refusals

@pytest.fixture
def block(m):
    x = m.addMVar(2)
    m.update()
    return m, x, np.eye(3, 2)


@pytest.mark.parametrize("names, error, text", [
    (["a", 2, "c"], AttributeError, "name 1 is 'int'"),
    (["a", None, "c"], AttributeError, "name 1 is 'NoneType'"),
    (["a", "b"], IndexError, "got 2 names for 3 rows"),
])
def test_addmconstr_refuses_names_before_adding_rows(block, names, error, text):
    m, x, A = block
    with pytest.raises(error, match=text):
        m.addMConstr(A, x, "<", np.ones(3), name=names)
    m.update()
    assert m.NumConstrs == 0 and m.getConstrs() == []


def test_addmconstr_names_rows_from_a_longer_sequence(block):
    m, x, A = block
    c = m.addMConstr(A, x, "<", np.ones(3), name=["a", b"b", "c", "surplus"])
    m.update()
    assert c.ConstrName.tolist() == ["a", "b", "c"] and m.NumConstrs == 3


@pytest.mark.parametrize("A", [np.ones(2), np.ones((3, 2, 1))], ids=["1-D", "3-D"])
def test_addmconstr_refuses_a_that_is_not_two_dimensional(block, A):
    m, x, _ = block
    with pytest.raises(ValueError, match="two-dimensional A"):
        m.addMConstr(A, x, "<", np.ones(3))
    m.update()
    assert m.NumConstrs == 0


# ---------------------------------------------------------------- NumPy's functions

MATRIX_OBJECTS = {
    "mvar": lambda x: x,
    "compact": lambda x: 2.0 * x[0] + 1.0,
    "full": lambda x: full(2.0 * x[0] + 1.0),
    "quad": lambda x: x * x,
}


@pytest.fixture
def grid(m):
    x = m.addMVar((2, 3), lb=np.arange(6.0).reshape(2, 3), ub=np.arange(6.0).reshape(2, 3))
    m.optimize()
    return x


@pytest.mark.parametrize("kind", sorted(MATRIX_OBJECTS))
@pytest.mark.parametrize("axis", [None, 0, -1])
@pytest.mark.parametrize("reduce", [
    lambda e, axis: np.sum(e, axis=axis),
    lambda e, axis: np.add.reduce(e, axis=axis),
], ids=["sum", "add.reduce"])
def test_numpy_sums_are_the_objects_sum(grid, kind, axis, reduce):
    e = MATRIX_OBJECTS[kind](grid)
    if axis is not None and axis >= e.ndim:
        axis = None
    got, want = reduce(e, axis), e.sum(axis)
    assert type(got) is type(want) and got.shape == want.shape
    assert np.allclose(got.getValue(), want.getValue())
    assert np.shape(e) == e.shape and np.ndim(e) == e.ndim and np.size(e) == e.size


def test_add_reduce_sums_over_the_first_axis(grid):
    assert np.add.reduce(grid).shape == (3,)
    assert np.allclose(np.add.reduce(grid).getValue(), grid.X.sum(axis=0))


@pytest.mark.parametrize("kind", sorted(MATRIX_OBJECTS))
@pytest.mark.parametrize("call, text", [
    (lambda e: np.multiply.reduce(e), r"numpy.multiply.reduce\(\) does not support .*\.sum\(\)"),
    (lambda e: np.add.accumulate(e), r"numpy.add.accumulate\(\) does not support"),
    (lambda e: np.add.reduce(e, where=True), r"'where' is not supported"),
    (lambda e: np.sin(e), r"numpy.sin\(\) does not support"),
    (lambda e: np.add(np.ones(e.shape), e, out=np.zeros(e.shape)), r"numpy.add\(\) does not"),
    (lambda e: np.prod(e), r"numpy.prod\(\) does not support .*\.sum\(\)"),
    (lambda e: np.max(e), r"numpy.max\(\) does not support"),
    (lambda e: np.mean(e), r"numpy.mean\(\) does not support"),
    (lambda e: np.cumsum(e), r"numpy.cumsum\(\) does not support"),
    (lambda e: np.sum(e, out=np.zeros(())), r"takes no dtype, out or keepdims"),
    (lambda e: np.sum(e, keepdims=True), r"takes no dtype, out or keepdims"),
    (lambda e: np.sum(e, where=True), r"'where' is not supported"),
    (lambda e: np.concatenate([e, e]), r"call halvexpy.concatenate\(\) instead"),
])
def test_other_numpy_functions_refuse_matrix_objects(grid, kind, call, text):
    e = MATRIX_OBJECTS[kind](grid)
    with pytest.raises(TypeError, match=text):
        call(e)


def test_numpy_functions_name_the_method_to_call(grid):
    with pytest.raises(TypeError, match=r"call MVar.transpose\(\) instead"):
        np.transpose(grid)
    with pytest.raises(TypeError, match=r"call MLinExpr.copy\(\) instead"):
        np.copy(grid + 1.0)


@pytest.mark.parametrize("kind", sorted(MATRIX_OBJECTS))
def test_arrays_and_numpy_scalars_on_the_left_take_the_objects_operators(grid, kind):
    e = MATRIX_OBJECTS[kind](grid)
    values = e.X if kind == "mvar" else e.getValue()
    for left in (np.full(e.shape, 2.0), np.float64(2.0)):
        assert np.allclose((left + e).getValue(), left + values)
        assert np.allclose((left - e).getValue(), left - values)
        assert np.allclose((left * e).getValue(), left * values)
        assert np.allclose(np.add(e, left).getValue(), values + left)
        assert isinstance(left <= e, hp.TempConstr)
        with pytest.raises(TypeError, match="unsupported operand type"):
            left / e
        with pytest.raises(TypeError, match="'<' not supported between instances"):
            left < e
    acc = np.full(e.shape, 2.0)
    acc += e
    assert type(acc) is not np.ndarray and np.allclose(acc.getValue(), 2.0 + values)
    assert np.allclose(np.negative(e).getValue(), -values)
    assert (np.ones(3) @ grid.T).shape == (2,)


# ---------------------------------------------------------------- list and tuple operands

SEQUENCE_OPERATORS = [operator.add, operator.sub, operator.mul, operator.truediv,
                      operator.matmul, operator.le, operator.ge, operator.eq,
                      operator.iadd, operator.isub, operator.imul, operator.itruediv]


@pytest.mark.parametrize("seq", [[-3, 4, 2], (-3.0, 4.0, 2.0), [[-3, 4, 2]]],
                         ids=["list", "tuple", "nested"])
@pytest.mark.parametrize("kind", EXPRESSIONS)
def test_lists_and_tuples_are_refused_saying_to_make_an_array(m, kind, seq):
    e = operand(m, kind, (3,))
    wrong = []
    for op in SEQUENCE_OPERATORS:
        for args in ((e, seq), (seq, e)):
            # No reflected division (2 / x is refused as well) nor in-place
            # operator of a sequence.
            if args[0] is seq and (op.__name__.startswith("i") or op is operator.truediv):
                continue
            try:
                op(*args)
                wrong.append((op.__name__, args[0] is seq, "accepted"))
            except TypeError as exc:
                if "a NumPy array first, as in numpy.asarray" not in str(exc):
                    wrong.append((op.__name__, args[0] is seq, str(exc)))
    assert wrong == []
    # The array the message asks for is an operand.
    assert isinstance(e == np.asarray(seq), hp.TempConstr)
    assert (e + np.asarray(seq)).shape == np.broadcast_shapes((3,), np.shape(seq))
    assert e.shape == (3,)


def test_array_of_a_list_adds_its_rows(m):
    x = m.addMVar(3, lb=-10)
    m.addConstr(x == np.asarray([-3, 4, 2]))
    m.optimize()
    assert x.X.tolist() == [-3.0, 4.0, 2.0]


# ---------------------------------------------------------------- in-place operators keep the shape

@pytest.mark.parametrize("op, lk, rk", [(operator.iadd, "quad", "mvar"),
                                        (operator.iadd, "lin", "quad"),
                                        (operator.imul, "lin", "mvar"),
                                        (operator.imul, "full", "lin")])
def test_in_place_operators_of_the_same_shape_still_take_the_plain_result(m, op, lk, rk):
    a, b = operand(m, lk, (2, 3)), operand(m, rk, (3,))
    r = op(a, b)
    assert r.shape == (2, 3) and isinstance(r, hp.MQuadExpr)


@pytest.mark.parametrize("kind", ["lin", "full", "quad"])
def test_scaling_an_empty_expression_by_an_empty_array(m, kind):
    e = operand(m, kind, (0,))
    for factor in (np.ones(0), np.ones(1)):
        e *= factor
        e /= factor
        assert e.shape == (0,)


# ---------------------------------------------------------------- constructors and two models

def handle_of(model, cls):
    v = model.addVar()
    return {"MVar": lambda: v,
            "MConstr": lambda: model.addConstr(v <= 1),
            "MQConstr": lambda: model.addQConstr(v * v <= 1),
            "MGenConstr": lambda: model.addGenConstrAbs(model.addVar(), v)}[cls]()


@pytest.mark.parametrize("cls", ["MVar", "MConstr", "MQConstr", "MGenConstr"])
def test_constructors_refuse_handles_of_two_models(two_models, cls):
    m, other = two_models
    mine, theirs, second = handle_of(m, cls), handle_of(other, cls), handle_of(m, cls)
    m.update()
    other.update()
    make = getattr(hp, cls)
    for arr in (np.array([mine, theirs], dtype=object),
                np.array([[mine], [theirs]], dtype=object)):
        with pytest.raises(ValueError, match=f"{cls} expects .*s of one model, '.*' belongs to "
                                             "another model"):
            make(arr)
    ok = make(np.array([mine, second], dtype=object))
    assert ok.shape == (2,) and ok[1].item() is second
