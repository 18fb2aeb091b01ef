"""MVar: construction, shape operations, element access, index arrays,
printed form, and the operators that decide without the expression classes."""
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import halvexpy as hp

from matrix_kit import m, numbered_vars  # noqa: F401 (fixture)

NOT_IN_MODEL = 20001


@pytest.fixture
def xs(m):
    """Four numbered variables x0..x3."""
    return numbered_vars(m, 4)


@pytest.fixture
def X(xs):
    """The 2-by-2 matrix variable [[x0, x1], [x2, x3]]."""
    return hp.MVar.fromlist([[xs[0], xs[1]], [xs[2], xs[3]]])


def names(mv):
    return np.vectorize(lambda v: v.VarName, otypes=[object])(mv._vararr).tolist()


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("make, shape", [
    pytest.param(lambda xs: hp.MVar.fromlist(xs[:2]), (2,), id="flat-list"),
    pytest.param(lambda xs: hp.MVar.fromlist([xs[:2], xs[2:]]), (2, 2), id="nested-lists"),
    pytest.param(lambda xs: hp.MVar.fromlist(tuple(xs[:2])), (2,), id="tuple"),
    pytest.param(lambda xs: hp.MVar.fromlist(xs[0]), (), id="bare-var"),
    pytest.param(lambda xs: hp.MVar.fromvar(xs[0]), (), id="fromvar"),
    pytest.param(lambda xs: hp.MVar(np.array(xs, dtype=object)), (4,), id="ndarray"),
])
def test_construction_shapes(xs, make, shape):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mv = make(xs)
    assert mv.shape == shape and mv.ndim == len(shape) and mv.size == int(np.prod(shape))
    assert mv._vararr.dtype == object
    assert mv._cmodel is xs[0]._cmodel


@pytest.mark.parametrize("arg, text, shape", [
    pytest.param(lambda xs: xs[0], "use MVar.fromvar instead", (1,), id="var"),
    pytest.param(lambda xs: xs[:2], "use MVar.fromlist instead", (2,), id="list"),
])
def test_constructor_on_non_arrays_is_deprecated(xs, arg, text, shape):
    with pytest.warns(DeprecationWarning, match="The MVar constructor is deprecated, " + text):
        mv = hp.MVar(arg(xs))
    assert mv.shape == shape


@pytest.mark.parametrize("cls", [hp.MVar, hp.MConstr, hp.MQConstr, hp.MGenConstr])
@pytest.mark.parametrize("arg, shown", [
    pytest.param(np.array([1.0, 2.0]), "numpy.float64", id="floats"),
    pytest.param(np.zeros(3, dtype=np.int64), "numpy.int64", id="zeros"),
    pytest.param(np.array(["a"]), "numpy.str_", id="text"),
])
def test_arrays_of_numbers_hold_no_handles(cls, arg, shown):
    with pytest.raises(AttributeError, match=f"'{shown}' object has no attribute '_cmodel'"):
        cls(arg)


def test_every_construction_owns_its_array(xs):
    source = np.array(xs, dtype=object)
    mv = hp.MVar(source)
    source[0] = xs[3]
    part = mv[1:3]
    mv._vararr[1] = xs[0]
    assert mv._vararr[0] is xs[0]
    assert part.tolist() == [xs[1], xs[2]]
    assert mv.copy()._vararr is not mv._vararr


@pytest.mark.parametrize("items, shown", [
    pytest.param(lambda xs: [xs[0], 3], "3", id="number"),
    pytest.param(lambda xs: [[xs[0], xs[1]], [xs[2]]], "[<halvex.Var x0>, <halvex.Var x1>]",
                 id="ragged"),
    pytest.param(lambda xs: (xs[0], "abc"), "abc", id="text-in-tuple"),
])
def test_fromlist_refuses_non_variables(xs, items, shown):
    with pytest.raises(ValueError) as err:
        hp.MVar.fromlist(items(xs))
    assert str(err.value) == ("MVar.fromlist expects a list of Vars, '" + shown +
                              "' is not valid input")


def test_empty_matrix_variable():
    mv = hp.MVar.fromlist([])
    assert mv.shape == (0,) and mv._cmodel is None
    assert repr(mv) == "<MVar (0,)>\narray([])"
    assert mv._idxarr().dtype == np.int32 and mv._idxarr().shape == (0,)


def test_construction_reads_the_model_of_the_first_element(xs):
    with pytest.raises(AttributeError):
        hp.MVar(np.array([1, 2], dtype=object))
    assert hp.MVar(np.array([], dtype=object))._cmodel is None


# ---------------------------------------------------------------- element access and shapes

@pytest.mark.parametrize("op, shape, expected", [
    pytest.param(lambda X: X[0, 1], (), "x1", id="single"),
    pytest.param(lambda X: X[0], (2,), ["x0", "x1"], id="row"),
    pytest.param(lambda X: X[:, ::-1].diagonal(), (2,), ["x1", "x2"], id="anti-diagonal"),
    pytest.param(lambda X: X.diagonal(1), (1,), ["x1"], id="diagonal-above"),
    pytest.param(lambda X: X.T, (2, 2), [["x0", "x2"], ["x1", "x3"]], id="T"),
    pytest.param(lambda X: X.transpose(), (2, 2), [["x0", "x2"], ["x1", "x3"]], id="transpose"),
    pytest.param(lambda X: X.reshape(-1), (4,), ["x0", "x1", "x2", "x3"], id="reshape-minus-one"),
    pytest.param(lambda X: X.reshape(4), (4,), ["x0", "x1", "x2", "x3"], id="reshape-int"),
    pytest.param(lambda X: X.reshape((4,)), (4,), ["x0", "x1", "x2", "x3"], id="reshape-tuple"),
    pytest.param(lambda X: X.reshape(-1, order="F"), (4,), ["x0", "x2", "x1", "x3"],
                 id="reshape-columns"),
    pytest.param(lambda X: X.reshape(4, 1).T, (1, 4), [["x0", "x1", "x2", "x3"]],
                 id="column-transposed"),
    pytest.param(lambda X: X[0].T, (2,), ["x0", "x1"], id="1d-transpose-copy"),
    pytest.param(lambda X: X[np.array([True, False])], (1, 2), [["x0", "x1"]], id="mask"),
    pytest.param(lambda X: X[None, 1], (1, 2), [["x2", "x3"]], id="newaxis"),
    pytest.param(lambda X: X.reshape(1, 4)._squeeze(), (4,), ["x0", "x1", "x2", "x3"],
                 id="squeeze"),
    pytest.param(lambda X: X.copy(), (2, 2), [["x0", "x1"], ["x2", "x3"]], id="copy"),
])
def test_shape_operations_give_new_matrix_variables(X, op, shape, expected):
    before = X._vararr.copy()
    mv = op(X)
    assert type(mv) is hp.MVar and mv.shape == shape
    assert names(mv) == expected
    assert all(a is b for a, b in zip(X._vararr.flat, before.flat))


def test_single_element_and_lists(X, xs):
    single = X[1, 0]
    assert single.item() is xs[2] and single.tolist() is xs[2]
    assert X.tolist() == [[xs[0], xs[1]], [xs[2], xs[3]]]
    assert list(hp.MVar.fromvar(xs[0])) == []
    rows = list(X)
    assert [r.shape for r in rows] == [(2,), (2,)] and rows[1].tolist() == xs[2:]


@pytest.mark.parametrize("op, error", [
    pytest.param(lambda X: X[0].diagonal(), ValueError, id="diagonal-1d"),
    pytest.param(lambda X: X[0].item(), ValueError, id="item-of-two"),
    pytest.param(lambda X: X.reshape(3), ValueError, id="reshape-size"),
    pytest.param(lambda X: X[2], IndexError, id="index-out-of-range"),
    pytest.param(lambda X: X._squeeze(0), ValueError, id="squeeze-extent-2"),
    pytest.param(lambda X: len(X), TypeError, id="len"),
    pytest.param(lambda X: hash(X), TypeError, id="hash"),
    pytest.param(lambda X: X.reshape(4, order="C", axis=0), TypeError, id="unknown-keyword"),
])
def test_shape_errors_are_numpys(X, op, error):
    with pytest.raises(error):
        op(X)


def test_item_assignment_is_refused(X):
    with pytest.raises(TypeError):
        X[0, 0] = X[1, 1]


# ---------------------------------------------------------------- index array and printed form

def test_index_array_follows_updates_and_removals(m):
    m.Params.UpdateMode = 0
    v = [m.addVar(name="v%d" % i) for i in range(4)]
    V = hp.MVar.fromlist([v[:2], v[2:]])
    assert V._idxarr().tolist() == [[-1, -1], [-1, -1]]
    assert repr(V).splitlines()[0] == "<MVar (2, 2) *awaiting update*>"
    m.update()
    idx = V._idxarr()
    assert idx.dtype == np.int32 and idx.tolist() == [[0, 1], [2, 3]]
    assert repr(V).splitlines()[0] == "<MVar (2, 2)>"
    m.remove(v[1])
    assert V._idxarr().tolist() == [[0, -4], [2, 3]]
    assert repr(V).splitlines()[0] == "<MVar (2, 2) (some removed)>"
    m.update()
    assert V._idxarr().tolist() == [[0, -2], [1, 2]]
    V2 = hp.MVar.fromlist([v[0], m.addVar()])
    assert repr(V2).splitlines()[0] == "<MVar (2,) *awaiting update*>"


def test_printed_form_shows_numpys_printout_without_dtype(X):
    text = repr(X)
    assert text == ("<MVar (2, 2)>\n"
                    "array([[<halvex.Var x0>, <halvex.Var x1>],\n"
                    "       [<halvex.Var x2>, <halvex.Var x3>]])")
    assert repr(X[0, 0]) == "<MVar ()>\narray(<halvex.Var x0>)"


def test_indexed_data_gathers_per_column_values(m):
    v = [m.addVar() for _ in range(4)]
    m.update()
    V = hp.MVar.fromlist([[v[2], v[0]], [v[1], v[3]]])
    got = V._indexed_data([10, 11, 12, 13], np.float64)
    assert got.dtype == np.float64 and got.tolist() == [[12.0, 10.0], [11.0, 13.0]]
    with pytest.raises(IndexError):
        V._indexed_data([10, 11, 12], np.float64)


@pytest.mark.parametrize("prepare, message", [
    pytest.param(lambda m, v: m.addVar(), "Var has not yet been added to the model",
                 id="awaiting"),
    pytest.param(lambda m, v: (m.remove(v[0]), m.update()) and v[0],
                 "Var was removed from the model", id="removed"),
    pytest.param(lambda m, v: m.remove(v[0]) or v[0], "Var was removed from the model",
                 id="removal-queued"),
])
def test_indexed_data_refuses_elements_outside_the_model(m, prepare, message):
    # A negative index must never read the value of a column counted from
    # the end of the data.
    m.Params.UpdateMode = 0
    v = [m.addVar() for _ in range(3)]
    m.update()
    odd = prepare(m, v)
    V = hp.MVar.fromlist([v[1], odd])
    with pytest.raises(hp.HalvexError) as err:
        V._indexed_data([10.0, 11.0, 12.0, 13.0], np.float64)
    assert err.value.errno == NOT_IN_MODEL and str(err.value) == message


# ---------------------------------------------------------------- operators decided by MVar itself

@pytest.mark.parametrize("op, error, code, text", [
    pytest.param(lambda X, Y: X != Y, hp.HalvexError, -1, "Inequality constraints not supported",
                 id="ne"),
    pytest.param(lambda X, Y: X != None, hp.HalvexError, -1,  # noqa: E711
                 "Inequality constraints not supported", id="ne-none"),
    pytest.param(lambda X, Y: 3 != X, hp.HalvexError, -1, "Inequality constraints not supported",
                 id="ne-reflected"),
    pytest.param(lambda X, Y: X ** 3, hp.HalvexError, 0, "MVar can only be raised to a power of two",
                 id="pow-3"),
    pytest.param(lambda X, Y: X ** 0.5, hp.HalvexError, 0,
                 "MVar can only be raised to a power of two", id="pow-half"),
    pytest.param(lambda X, Y: X ** np.array([2, 2]), ValueError, None, None, id="pow-array"),
    pytest.param(lambda X, Y: X ** Y, TypeError, None, None, id="pow-mvar"),
    pytest.param(lambda X, Y: 2 ** X, TypeError, None, None, id="rpow"),
    pytest.param(lambda X, Y: pow(X, 2, 3), TypeError, None, None, id="pow-modulus"),
    pytest.param(lambda X, Y: X @ 2, ValueError, None,
                 "Input operand does not have enough dimensions", id="matmul-number"),
    pytest.param(lambda X, Y: 2.5 @ X, ValueError, None,
                 "Input operand does not have enough dimensions", id="rmatmul-number"),
    pytest.param(lambda X, Y: X @ [1, 2], TypeError, None, None, id="matmul-list"),
    pytest.param(lambda X, Y: [1, 2] @ X, TypeError, None, None, id="rmatmul-list"),
    pytest.param(lambda X, Y: X < Y, TypeError, None, None, id="lt"),
    pytest.param(lambda X, Y: X > 1, TypeError, None, None, id="gt"),
    pytest.param(lambda X, Y: 2 / X, TypeError, None, None, id="rtruediv"),
    pytest.param(lambda X, Y: X.sum(2), hp.HalvexError, -1, "Invalid axis specifications: 2",
                 id="sum-axis"),
    pytest.param(lambda X, Y: X.sum((0, 2)), hp.HalvexError, -1,
                 "Invalid axis specifications: (0, 2)", id="sum-axis-tuple"),
    pytest.param(lambda X, Y: X.sum(-3), hp.HalvexError, -1, "Invalid axis specifications: -3",
                 id="sum-negative-axis"),
    pytest.param(lambda X, Y: X[0, 0].sum(0), hp.HalvexError, -1,
                 "Invalid axis specifications: 0", id="sum-0d"),
    pytest.param(lambda X, Y: X.sum([0, 1]), TypeError, None, None, id="sum-list"),
    pytest.param(lambda X, Y: X.sum(0.0), TypeError, None, None, id="sum-float"),
])
def test_operator_refusals(X, op, error, code, text):
    Y = X.copy()
    with pytest.raises(error) as err:
        op(X, Y)
    if code is not None:
        assert err.value.errno == code
    if text is not None:
        assert str(err.value) == text


def test_unary_plus_is_the_matrix_variable_itself(X):
    assert +X is X


class _Recorder:
    """Records the full-form array that MVar hands to MLinExpr(learr)."""

    def __init__(self, learr):
        self._learr = learr


@pytest.fixture
def full_form(monkeypatch):
    if not isinstance(getattr(hp, "MLinExpr", None), type):
        monkeypatch.setattr(hp, "MLinExpr", _Recorder, raising=False)


def terms(le):
    return [(le.getCoeff(i), le.getVar(i).VarName) for i in range(le.size())]


@pytest.mark.parametrize("axis, shape, expected", [
    pytest.param(None, (), [["x0", "x1", "x2", "x3", "x4", "x5"]], id="all"),
    pytest.param((0, 1), (), [["x0", "x1", "x2", "x3", "x4", "x5"]], id="both-axes"),
    pytest.param(0, (3,), [["x0", "x3"], ["x1", "x4"], ["x2", "x5"]], id="axis-0"),
    pytest.param(1, (2,), [["x0", "x1", "x2"], ["x3", "x4", "x5"]], id="axis-1"),
    pytest.param(-1, (2,), [["x0", "x1", "x2"], ["x3", "x4", "x5"]], id="axis-minus-1"),
    pytest.param((), (2, 3), [["x0"], ["x1"], ["x2"], ["x3"], ["x4"], ["x5"]], id="no-axis"),
])
def test_sum_along_axes(m, full_form, axis, shape, expected):
    v = [m.addVar(name="x%d" % i) for i in range(6)]
    m.update()
    X = hp.MVar.fromlist([v[:3], v[3:]])
    learr = X.sum(axis)._learr
    assert learr.shape == shape
    got = [terms(le) for le in learr.flat]
    assert got == [[(1.0, n) for n in names_] for names_ in expected]
    assert all(le.getConstant() == 0.0 for le in learr.flat)


def test_sum_keeps_repeated_variables_and_empty_axes(xs, full_form):
    twice = hp.MVar.fromlist([xs[0], xs[0]])
    assert terms(twice.sum()._learr.item()) == [(1.0, "x0"), (1.0, "x0")]
    empty = hp.MVar(np.empty((0, 3), dtype=object))
    learr = empty.sum(0)._learr
    assert learr.shape == (3,) and [le.size() for le in learr] == [0, 0, 0]


def test_numpy_is_imported_only_by_matrix_operations():
    code = textwrap.dedent("""
        import sys

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] in ("numpy", "scipy"):
                    raise ImportError("blocked: " + name)
                return None

        sys.meta_path.insert(0, Refuse())
        import halvexpy as hp
        m = hp.Model()
        x = m.addVar()
        m.update()
        print(isinstance(hp.MVar, type), isinstance(hp.MConstr, type), x.LB)
        for call in (lambda: hp.MVar.fromlist([x]), lambda: hp._broadcast_shapes((2,))):
            try:
                call()
            except ImportError as e:
                print("ImportError")
        print("numpy" in sys.modules, "scipy" in sys.modules)
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["True", "True", "0.0", "ImportError", "ImportError",
                                   "False", "False"]


def test_class_members_in_definition_order():
    members = [n for n in vars(hp.MVar) if n not in (
        "__module__", "__doc__", "__dict__", "__weakref__", "__qualname__", "__hash__",
        "__array_priority__", "__slotnames__")]
    assert members == [
        "__init__", "__dir__", "__repr__", "copy", "tolist", "fromlist", "fromvar", "transpose",
        "T", "reshape", "__getitem__", "item", "_typename", "_typeenum", "__getattr__",
        "__setattr__", "__mul__", "__pow__", "__matmul__", "__add__", "__radd__", "__sub__",
        "__rsub__", "__rmul__", "__rmatmul__", "__neg__", "__pos__", "__truediv__", "_squeeze",
        "_toexpr", "_idxarr", "sum", "diagonal", "_indexed_data", "getAttr", "setAttr",
        "prefetchAttr", "shape", "ndim", "size", "__le__", "__ge__", "__eq__", "__ne__",
        "__array_ufunc__", "__array_function__"]
    assert type(vars(hp.MVar)["fromlist"]) is staticmethod
    assert type(vars(hp.MVar)["T"]) is property
    assert hp.MVar.__array_priority__ == 100 and type(hp.MVar.__array_priority__) is int
    assert hp.MVar.__hash__ is None and hp.MVar.__bases__ == (object,)


def test_model_removes_every_element_of_a_matrix_variable(m, X, xs):
    m.remove(X[:, 1])
    m.update()
    assert X._idxarr().tolist() == [[0, -2], [1, -2]]
    assert m.NumVars == 2
