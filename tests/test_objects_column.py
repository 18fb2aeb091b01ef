"""Column: construction forms, term editing, normalisation and printing."""
import math

import pytest

from halvexpy import Column, Constr, HalvexError, QConstr


class NamedConstr(Constr):
    """A constraint handle whose name needs no model."""

    def __init__(self, name):
        super().__init__(None, 0)
        self._name = name

    def getAttr(self, attrname):
        assert attrname == "ConstrName"
        return self._name


C0, C1, C2 = NamedConstr("c0"), NamedConstr("c1"), NamedConstr("c2")
Q0 = QConstr(None, 0)


def terms(col):
    assert col.size() == len(col._coeffs) == len(col._constrs)
    return list(zip(col._coeffs, col._constrs))


def build(*terms_):
    col = Column()
    for coeff, constr in terms_:
        col.addTerms(coeff, constr)
    return col


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("args, expected", [
    pytest.param((), [], id="empty"),
    pytest.param((None, None), [], id="both-none"),
    pytest.param((2, C0), [(2.0, C0)], id="single"),
    pytest.param(("2.5", C0), [(2.5, C0)], id="single-numeric-string"),
    pytest.param(([1, 2], (C0, C1)), [(1.0, C0), (2.0, C1)], id="lists"),
    pytest.param(("12", [C0, C1]), [(1.0, C0), (2.0, C1)], id="string-is-iterable"),
    pytest.param(([], []), [], id="empty-lists"),
])
def test_constructor_forms(args, expected):
    col = Column(*args)
    assert terms(col) == expected
    assert all(type(c) is float for c in col._coeffs)


def test_constructor_copies_caller_sequences():
    coeffs, constrs = [1.0], [C0]
    col = Column(coeffs, constrs)
    assert col._coeffs is not coeffs and col._constrs is not constrs
    assert col._coeffs[0] is coeffs[0]      # an exact float is kept as is


@pytest.mark.parametrize("args, exc, message", [
    pytest.param(([1.0], [C0, C1]), HalvexError, "Array lengths don't match", id="lengths"),
    pytest.param(([1.0], [Q0]), HalvexError, "Only linear constraints allowed", id="qconstr"),
    pytest.param((1.0, [C0]), HalvexError,
                 "No constructor available for Column(<class 'float'>, <class 'list'>)",
                 id="no-form"),
    pytest.param(([1.0], C0), TypeError, None, id="list-with-single-constr"),
    pytest.param((["a"], [C0]), ValueError, None, id="bad-coefficient"),
    pytest.param(((c for c in [1.0]), [C0]), TypeError, None, id="no-length"),
])
def test_constructor_refusals(args, exc, message):
    with pytest.raises(exc) as info:
        Column(*args)
    if message:
        assert str(info.value) == message and info.value.errno == 10003


# ---------------------------------------------------------------- addTerms

@pytest.mark.parametrize("coeffs, constrs, added", [
    pytest.param(3, C0, [(3.0, C0)], id="single"),
    pytest.param([1, 2], [C1, C2], [(1.0, C1), (2.0, C2)], id="lists"),
    pytest.param([], [], [], id="empty"),
])
def test_add_terms_appends_in_place(coeffs, constrs, added):
    col = Column(5, C0)
    coeff_list = col._coeffs
    col.addTerms(coeffs, constrs)
    assert terms(col) == [(5.0, C0)] + added
    assert col._coeffs is coeff_list


@pytest.mark.parametrize("coeffs, constrs, exc, message", [
    pytest.param([1, 2], [C0, "x"], HalvexError, "Second argument should be a list of Constr",
                 id="not-constr"),
    pytest.param([1], [C0, C1], HalvexError, "Array lengths don't match", id="lengths"),
    pytest.param(1.0, 5, HalvexError,
                 "Unsupported data type (<class 'int'>) for constraint argument", id="int"),
    pytest.param(1.0, [C0], TypeError, None, id="float-has-no-length"),
    pytest.param(["x"], [C0], ValueError, None, id="bad-coefficient"),
])
def test_add_terms_refusals_leave_column_unchanged(coeffs, constrs, exc, message):
    col = Column(5, C0)
    with pytest.raises(exc) as info:
        col.addTerms(coeffs, constrs)
    if message:
        assert str(info.value) == message and info.value.errno == 10003
    assert terms(col) == [(5.0, C0)]


# ---------------------------------------------------------------- reading and removing

def test_readers_use_list_indexing():
    col = Column([1, 2, 3], [C0, C1, C2])
    assert (col.getCoeff(0), col.getCoeff(-1), col.getConstr(1)) == (1.0, 3.0, C1)
    assert col.getCoeff(slice(0, 2)) == [1.0, 2.0]
    with pytest.raises(IndexError):
        col.getConstr(3)


@pytest.mark.parametrize("which, left", [
    pytest.param(-1, [(1.0, C0), (2.0, C1)], id="last"),
    pytest.param(0, [(2.0, C1), (3.0, C0)], id="first"),
    pytest.param(True, [(1.0, C0), (3.0, C0)], id="bool-is-position"),
    pytest.param(C0, [(2.0, C1)], id="every-term-of-constr"),
    pytest.param(C2, [(1.0, C0), (2.0, C1), (3.0, C0)], id="absent-constr"),
    pytest.param("c0", [(1.0, C0), (2.0, C1), (3.0, C0)], id="string-ignored"),
    pytest.param(None, [(1.0, C0), (2.0, C1), (3.0, C0)], id="none-ignored"),
])
def test_remove(which, left):
    col = Column([1, 2, 3], [C0, C1, C0])
    col.remove(which)
    assert terms(col) == left


def test_remove_out_of_range():
    with pytest.raises(IndexError):
        Column().remove(0)


def test_clear_and_copy():
    col = Column([1, 2], [C0, C1])
    dup = col.copy()
    dup.addTerms(3, C2)
    assert terms(col) == [(1.0, C0), (2.0, C1)]
    assert dup.getConstr(0) is C0 and dup.size() == 3
    col.clear()
    assert terms(col) == [] and dup.size() == 3


# ---------------------------------------------------------------- normalisation

@pytest.mark.parametrize("given, normal", [
    pytest.param([(1.0, C0), (2.0, C1), (3.0, C0), (0.0, C2), (-2.0, C1)], [(4.0, C0)],
                 id="merge-cancel-drop"),
    pytest.param([(1.0, C1), (1.0, C0), (1.0, C1)], [(2.0, C1), (1.0, C0)],
                 id="first-occurrence-order"),
    pytest.param([(0.5, C0), (-0.5, C0), (-0.0, C1)], [], id="all-zero"),
])
def test_normalize(given, normal):
    col = build(*given)
    col._normalize()
    assert terms(col) == normal


def test_normalize_keeps_nan_and_merges_by_object():
    twin = NamedConstr("c0")        # another handle object: not merged
    col = build((math.nan, C0), (1.0, twin), (2.0, twin))
    col._normalize()
    assert math.isnan(col.getCoeff(0)) and terms(col)[1] == (3.0, twin)


# ---------------------------------------------------------------- printed form

@pytest.mark.parametrize("col, text", [
    pytest.param(Column(), "<halvex.Column: >", id="empty"),
    pytest.param(Column([1, 2], [C0, C1]), "<halvex.Column: 1.0 c0 2.0 c1 >", id="two"),
    pytest.param(Column(1e100, C2), "<halvex.Column: 1e+100 c2 >", id="big"),
])
def test_printed_form(col, text):
    assert repr(col) == str(col) == text


def test_printing_propagates_name_errors():
    class Unnamed(Constr):
        def getAttr(self, attrname):
            raise LookupError(attrname)
    with pytest.raises(LookupError, match="ConstrName"):
        repr(Column(1, Unnamed(None, 0)))


def test_add_var_normalises_the_callers_column(model):
    m = model
    x = m.addVar()
    c0, c1 = m.addConstr(x <= 1, name="c0"), m.addConstr(x >= 0, name="c1")
    m.update()
    col = Column([1, 2, 3, 0], [c0, c1, c0, c1])
    m.addVar(column=col, name="w")
    m.update()
    assert terms(col) == [(4.0, c0), (2.0, c1)]
    assert repr(col) == "<halvex.Column: 4.0 c0 2.0 c1 >"
