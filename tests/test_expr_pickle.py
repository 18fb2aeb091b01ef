"""The pickled form of LinExpr and QuadExpr: reduce values, round trips,
checksums, state checks and shallow copies that share the term lists."""
import copy
import pickle

import pytest

import halvexpy
from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, xyz, value  # noqa: F401

LIN_SUM, QUAD_SUM = 0xdfd0361, 0x26687d3


class TaggedLinExpr(LinExpr):
    pass


def chained(x, y):
    e = LinExpr(x) + 2
    for _ in range(250):
        e = e + y
    return e


@pytest.mark.parametrize("build", [
    pytest.param(lambda x, y: LinExpr(), id="empty"),
    pytest.param(lambda x, y: LinExpr(5), id="constant"),
    pytest.param(lambda x, y: LinExpr([1, 2], [x, y]) + 3, id="terms"),
    pytest.param(lambda x, y: chained(x, y), id="chained"),
    pytest.param(lambda x, y: QuadExpr(), id="quad-empty"),
    pytest.param(lambda x, y: QuadExpr(LinExpr(x) + 1) * 3, id="quad-linear"),
    pytest.param(lambda x, y: (LinExpr(x) + 1) * (LinExpr(y) + 2), id="quad"),
])
def test_round_trip(xyz, build):
    x, y, _ = xyz
    e = build(x, y)
    expected = value(build(x, y))
    for back in (pickle.loads(pickle.dumps(e)), copy.deepcopy(e)):
        assert type(back) is type(e)
        assert value(back) == expected


def test_chained_expression_pickles_its_blocks(xyz):
    x, y, _ = xyz
    back = pickle.loads(pickle.dumps(chained(x, y)))
    assert back._is_nested()
    assert value(back) == value(chained(x, y))


def test_subclass_instance_keeps_its_dictionary(xyz):
    e = TaggedLinExpr(xyz[0])
    e.tag = "kept"
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is TaggedLinExpr and back.tag == "kept" and back.size() == 1


def test_reduce_values():
    recon = halvexpy._unpickle_LinExpr
    assert LinExpr.__new__(LinExpr).__reduce__() == (recon, (LinExpr, LIN_SUM, (None, 0.0, None, None)))
    assert LinExpr(2).__reduce__() == (recon, (LinExpr, LIN_SUM, None), ([], 2.0, None, []))
    q = QuadExpr()
    r = q.__reduce__()
    assert r[:2] == (halvexpy._unpickle_QuadExpr, (QuadExpr, QUAD_SUM, None))
    assert r[2][0] is q.getLinExpr() and r[2][1:] == ([], None, [], [])


@pytest.mark.parametrize("recon, cls, checksum, error, message", [
    ("_unpickle_LinExpr", LinExpr, 7, pickle.PickleError,
     "Incompatible checksums (0x7 vs (0xdfd0361, 0xb50ec08, 0x48e5078) = (_coeffs, _constant, _continue, _vars))"),
    ("_unpickle_QuadExpr", QuadExpr, 0xdfd0361, pickle.PickleError,
     "Incompatible checksums (0xdfd0361 vs (0x26687d3, 0x11b4970, 0xe61e4af) = "
     "(_QuadExpr__linexpr, _coeffs, _continue, _vars1, _vars2))"),
    ("_unpickle_LinExpr", LinExpr, "0xdfd0361", TypeError, None),
    ("_unpickle_LinExpr", LinExpr, 2 ** 70, OverflowError, None),
    ("_unpickle_LinExpr", LinExpr, 0xb50ec08, None, None),
    ("_unpickle_LinExpr", LinExpr, 0x48e5078, None, None),
    ("_unpickle_QuadExpr", QuadExpr, 0x11b4970, None, None),
    ("_unpickle_QuadExpr", QuadExpr, 0xe61e4af, None, None),
])
def test_checksums(recon, cls, checksum, error, message):
    fn = getattr(halvexpy, recon)
    if error is None:
        assert type(fn(cls, checksum, None)) is cls
        return
    with pytest.raises(error) as exc:
        fn(cls, checksum, None)
    if message:
        assert str(exc.value) == message


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda: halvexpy._unpickle_LinExpr(LinExpr, LIN_SUM, [1]), TypeError,
                 "Expected tuple, got list", id="state-not-tuple"),
    pytest.param(lambda: LinExpr().__setstate__(None), TypeError,
                 "'NoneType' object is not subscriptable", id="setstate-none"),
    pytest.param(lambda: LinExpr().__setstate__(5), TypeError, "Expected tuple, got int", id="setstate-int"),
    pytest.param(lambda: LinExpr().__setstate__((5, 0.0, None, [])), TypeError,
                 "Expected list, got int", id="coeffs-not-list"),
    pytest.param(lambda: LinExpr().__setstate__(([], 0.0, 5, [])), TypeError,
                 "Cannot convert int to halvexpy.LinExpr", id="continue-wrong-type"),
    pytest.param(lambda: QuadExpr().__setstate__((LinExpr(), [], LinExpr(), [], [])), TypeError,
                 "Cannot convert halvexpy.LinExpr to halvexpy.QuadExpr", id="quad-continue"),
    pytest.param(lambda: QuadExpr().__setstate__((QuadExpr(), [], None, [], [])), TypeError,
                 "Cannot convert halvexpy.QuadExpr to halvexpy.LinExpr", id="quad-linexpr"),
    pytest.param(lambda: LinExpr().__setstate__(([], 0.0)), IndexError, None, id="short"),
    pytest.param(lambda: LinExpr().__setstate__(([], "x", None, [])), ValueError, None, id="constant"),
])
def test_state_refusals(call, error, message):
    with pytest.raises(error) as exc:
        call()
    if message:
        assert str(exc.value) == message


def test_setstate_restores_fields_and_ignores_extra_element(xyz):
    x, y, _ = xyz
    e = LinExpr()
    e.__setstate__(([2.0], 1.5, LinExpr(y), [x], {"ignored": 1}))
    assert e._is_nested()
    assert value(e) == ("L", 1.5, [(1.0, "y"), (2.0, "x")])


@pytest.mark.parametrize("kind", ["L", "Q"])
def test_shallow_copy_shares_the_term_lists(xyz, kind):
    x, y, _ = xyz
    e = LinExpr(x) + 1 if kind == "L" else (LinExpr(x) + 1) * y
    c = copy.copy(e)
    assert c is not e
    state_e, state_c = e.__reduce__()[2], c.__reduce__()[2]
    assert all(a is b for a, b in zip(state_e, state_c) if isinstance(a, list))
    if kind == "L":
        c += y                     # appends to the shared lists
        assert value(e)[2] == [(1.0, "x"), (1.0, "y")]
        assert e.getConstant() == 1.0
        c.clear()                  # installs new lists: no longer shared
        assert e.size() == 2
    else:
        c.addTerms(5, x, x)
        assert e.size() == 2


def test_exposed_lists_are_the_storage(xyz):
    x, y, _ = xyz
    e = LinExpr(x)
    coeffs, _, _, vars_ = e.__reduce__()[2]
    coeffs.append(4.0)
    vars_.append(y)
    assert value(e) == ("L", 0.0, [(1.0, "x"), (4.0, "y")])
    e *= 2                          # new coefficient list, the variables stay shared
    assert coeffs == [1.0, 4.0]
    assert value(e) == ("L", 0.0, [(2.0, "x"), (8.0, "y")])


def test_chain_looping_back_is_refused():
    e = LinExpr(1)
    e.__setstate__(([], 0.0, e, []))
    with pytest.raises(ValueError):
        e.size()
