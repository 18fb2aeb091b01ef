"""How the scalar model methods convert numeric arguments.

Three rules: as float() does (texts that read as numbers included); a real
number only (int, float, __float__ or __index__; a text raises TypeError);
and a 32-bit C int (any integer conversion, a float truncated; TypeError
without one, OverflowError beyond 32 bits)."""
import fractions

import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HVX


class Indexable:
    """Neither a float nor an int, but with an integer index."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.fixture
def mxyb(model):
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    b = model.addVar(vtype="B", name="b")
    model.update()
    return model, x, y, b


def added(m):
    m.update()
    return (m.NumVars, m.NumConstrs, m.NumSOS, m.NumGenConstrs)


# ---------------------------------------------------------------- real numbers only

REAL_ONLY = [
    pytest.param(lambda m, x, y, b, v: m.addVar(lb=v), id="addVar-lb"),
    pytest.param(lambda m, x, y, b, v: m.addVar(ub=v), id="addVar-ub"),
    pytest.param(lambda m, x, y, b, v: m.addVar(obj=v), id="addVar-obj"),
    pytest.param(lambda m, x, y, b, v: m.addVar(0, 1, v), id="addVar-obj-positional"),
    pytest.param(lambda m, x, y, b, v: m.addVars(3, lb=v), id="addVars-lb-repeated"),
    pytest.param(lambda m, x, y, b, v: m.addVars(3, obj=[v, v, v]), id="addVars-obj-list"),
    pytest.param(lambda m, x, y, b, v: m.addVars(2, ub={1: v}), id="addVars-ub-dict"),
    pytest.param(lambda m, x, y, b, v: m.addSOS(1, [x, y], [0, v]), id="addSOS-weight"),
    pytest.param(lambda m, x, y, b, v: m.addGenConstrMax(x, [y], v), id="max-constant"),
    pytest.param(lambda m, x, y, b, v: m.addGenConstrNorm(x, [y], v), id="norm-which"),
    pytest.param(lambda m, x, y, b, v: m.addGenConstrPWL(x, y, [0, v], [0, 1]), id="pwl-point"),
    pytest.param(lambda m, x, y, b, v: m.addGenConstrPow(x, y, v), id="pow-a"),
    pytest.param(lambda m, x, y, b, v: m.setPWLObj(x, [0, v], [0, 1]), id="setPWLObj-point"),
    pytest.param(lambda m, x, y, b, v: m.setObjectiveN(x, 0, weight=v), id="setObjectiveN-weight"),
]


@pytest.mark.parametrize("text", ["2", " 2.0 ", "inf"])
@pytest.mark.parametrize("call", REAL_ONLY)
def test_text_is_refused_where_only_numbers_are_taken(mxyb, call, text):
    m, x, y, b = mxyb
    before = added(m)
    with pytest.raises(TypeError):
        call(m, x, y, b, text)
    assert added(m) == before


@pytest.mark.parametrize("number", [2, 2.0, np.float64(2), np.int32(2), fractions.Fraction(2),
                                    Indexable(2), True])
@pytest.mark.parametrize("call", REAL_ONLY)
def test_every_kind_of_real_number_is_taken(mxyb, call, number):
    m, x, y, b = mxyb
    call(m, x, y, b, number)


def test_per_key_values_keep_their_number(model):
    v = model.addVars(3, lb=[np.float32(1.5), Indexable(3), fractions.Fraction(1, 4)],
                      obj=np.array([1, 2, 3]))
    model.update()
    assert [v[i].LB for i in range(3)] == [1.5, 3.0, 0.25]
    assert [v[i].Obj for i in range(3)] == [1.0, 2.0, 3.0]


def test_bytes_bound_is_refused(model):
    with pytest.raises(TypeError):
        model.addVar(lb=b"1")
    assert added(model) == (0, 0, 0, 0)


def test_addvars_refuses_text_with_type_error_not_value_error(model):
    # Text that does not read as a number is refused the same way as text
    # that does.
    with pytest.raises(TypeError):
        model.addVars(3, obj=["a", "b", "c"])
    assert added(model) == (0, 0, 0, 0)


# ---------------------------------------------------------------- 32-bit ints

INT32 = [
    pytest.param(lambda m, x, y, b, v: m.addGenConstrIndicator(b, v, x <= 1), id="binval"),
    pytest.param(lambda m, x, y, b, v: m.addGenConstrIndicator(b, v, x, "<", 1),
                 id="binval-three-pieces"),
    pytest.param(lambda m, x, y, b, v: m.addSOS(v, [x, y]), id="sos-type"),
    pytest.param(lambda m, x, y, b, v: m.setObjectiveN(x, v), id="objective-index"),
    pytest.param(lambda m, x, y, b, v: m.setObjectiveN(x, 0, priority=v), id="objective-priority"),
]


@pytest.mark.parametrize("value, error, text", [
    pytest.param("1", TypeError, "an integer is required", id="text"),
    pytest.param(b"1", TypeError, "an integer is required", id="bytes"),
    pytest.param(None, TypeError, "an integer is required", id="none"),
    pytest.param(2**31, OverflowError, "value too large to convert to int", id="above"),
    pytest.param(-2**31 - 1, OverflowError, "value too large to convert to int", id="below"),
    pytest.param(2**80, OverflowError, "value too large to convert to int", id="far-above"),
])
@pytest.mark.parametrize("call", INT32)
def test_integer_arguments_refused(mxyb, call, value, error, text):
    m, x, y, b = mxyb
    before = added(m)
    with pytest.raises(error) as info:
        call(m, x, y, b, value)
    assert str(info.value) == text
    assert added(m) == before


@pytest.mark.parametrize("value, sent", [
    (True, 1), (0.7, 0), (1.9, 1), (np.int64(1), 1), (Indexable(0), 0),
])
def test_indicator_value_goes_through_the_integer_conversion(mxyb, value, sent):
    m, x, y, b = mxyb
    c = m.addGenConstrIndicator(b, value, x <= 1)
    m.update()
    assert m.getGenConstrIndicator(c)[1] == sent


@pytest.mark.parametrize("value, sent", [(HVX.SOS_TYPE2, 2), (1.9, 1), (np.int8(2), 2)])
def test_sos_type_goes_through_the_integer_conversion(mxyb, value, sent):
    m, x, y, b = mxyb
    s = m.addSOS(value, [x, y])
    m.update()
    assert m.getSOS(s)[0] == sent


# ---------------------------------------------------------------- as float() does

@pytest.mark.parametrize("call", [
    pytest.param(lambda m, x: m.addLConstr(x, "<", " 2 "), id="addLConstr-rhs"),
    pytest.param(lambda m, x: m.addGenConstrMin(x, ["2", 3]), id="min-item"),
    pytest.param(lambda m, x: m.addGenConstrMax(x, [m.getVars()[1], "2"]), id="max-item"),
])
def test_text_is_taken_where_float_rules(mxyb, call):
    m, x, y, b = mxyb
    call(m, x)
    m.update()


# ---------------------------------------------------------------- counts

class Huge:
    """Claims more items than a 32-bit count holds; hands out none."""

    def __len__(self):
        return 2**31

    def __getitem__(self, i):
        raise AssertionError("read before the count was checked")

    def __iter__(self):
        raise AssertionError("read before the count was checked")


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, x, y, b: m.addSOS(1, Huge()), id="addSOS"),
    pytest.param(lambda m, x, y, b: m.addGenConstrMax(x, Huge()), id="max"),
    pytest.param(lambda m, x, y, b: m.addGenConstrAnd(b, Huge()), id="and"),
    pytest.param(lambda m, x, y, b: m.addGenConstrPWL(x, y, Huge(), Huge()), id="pwl"),
    pytest.param(lambda m, x, y, b: m.addGenConstrPoly(x, y, Huge()), id="poly"),
    pytest.param(lambda m, x, y, b: m.setPWLObj(x, Huge(), Huge()), id="setPWLObj"),
    pytest.param(lambda m, x, y, b: m._addSingleGenConstrIndicator(b, 1, Huge(), Huge(), "<", 1.0,
                                                                   ""), id="indicator"),
])
def test_counts_beyond_32_bits_refused_before_reading(mxyb, call):
    m, x, y, b = mxyb
    with pytest.raises(OverflowError) as info:
        call(m, x, y, b)
    assert str(info.value) == "value too large to convert to int"
    assert added(m) == (3, 0, 0, 0)
