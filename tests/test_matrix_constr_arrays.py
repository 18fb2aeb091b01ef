"""MConstr, MQConstr and MGenConstr: wrapping, element access, lists and
printed forms with their update marks."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import halvexpy as hp
from model_support import build  # noqa: F401

FAMILY = {
    "constr": (hp.MConstr, hp.Constr, "Constrs"),
    "qconstr": (hp.MQConstr, hp.QConstr, "QConstrs"),
    "genconstr": (hp.MGenConstr, hp.GenConstr, "GenConstrs"),
}


@pytest.fixture(params=sorted(FAMILY))
def kind(request):
    return request.param


def make(model, build, kind, n):
    """n numbered handles of the kind.  General constraints are handles at
    positions 0..n-1 without library objects: nothing here reads them."""
    if kind == "genconstr":
        return [hp.GenConstr(model._cmodel, i) for i in range(n)]
    for _ in range(2):
        build.add(model, "var")
    handles = [build.add(model, kind) for _ in range(n)]
    model.update()
    return handles


def test_fromlist_shapes_and_elements(model, build, kind):
    cls, elem, _ = FAMILY[kind]
    h = make(model, build, kind, 4)
    flat, square, single = cls.fromlist(h), cls.fromlist([h[:2], h[2:]]), cls.fromlist(h[0])
    assert (flat.shape, flat.size, flat.ndim) == ((4,), 4, 1)
    assert (square.shape, square.size, square.ndim) == ((2, 2), 4, 2)
    assert (single.shape, single.size, single.ndim) == ((), 1, 0)
    assert single.item() is h[0] and single.tolist() is h[0]
    assert square.tolist() == [h[:2], h[2:]]
    assert flat._cmodel is model._cmodel
    assert (flat._typename, flat._typeenum) == (cls.__name__, {"constr": 2, "qconstr": 4,
                                                               "genconstr": 5}[kind])
    with pytest.raises(IndexError):
        single[0]
    with pytest.raises(ValueError):
        flat.item()


def test_indexing_returns_the_family_class(model, build, kind):
    cls, _, _ = FAMILY[kind]

    class Sub(cls):
        pass

    h = make(model, build, kind, 3)
    arr = Sub.fromlist(h)
    assert type(arr) is Sub and type(cls.fromlist.__func__(Sub, h)) is Sub
    one = arr[1]
    assert type(one) is cls and one.shape == () and one.item() is h[1]
    part = arr[1:]
    assert type(part) is cls and part.tolist() == h[1:]
    # A basic slice is a view of the held array, which is never copied.
    held = "_qconstrarr" if kind == "qconstr" else "_constrarr"
    getattr(arr, held)[2] = h[0]
    assert part.tolist() == [h[1], h[0]]
    assert [r.shape for r in arr] == [(), (), ()]
    assert list(one) == []


def test_wraps_the_array_it_is_given(model, build, kind):
    cls, _, _ = FAMILY[kind]
    h = make(model, build, kind, 2)
    a = np.array(h, dtype=object)
    held = "_qconstrarr" if kind == "qconstr" else "_constrarr"
    assert getattr(cls(a), held) is a
    with pytest.raises(AssertionError):
        cls(h)


@pytest.mark.parametrize("items, shown", [
    pytest.param(lambda h: [h[0], "abc"], "abc", id="text"),
    pytest.param(lambda h: [h[0], 7], "7", id="number"),
])
def test_fromlist_refuses_other_elements(model, build, kind, items, shown):
    cls, _, plural = FAMILY[kind]
    h = make(model, build, kind, 1)
    with pytest.raises(ValueError) as err:
        cls.fromlist(items(h))
    assert str(err.value) == "%s.fromlist expects a list of %s, '%s' is not valid input" % (
        cls.__name__, plural, shown)


def test_fromlist_refuses_a_handle_of_another_kind(model, build):
    c = make(model, build, "constr", 1)[0]
    with pytest.raises(ValueError, match="MQConstr.fromlist expects a list of QConstrs"):
        hp.MQConstr.fromlist([c])


def test_empty_arrays(kind):
    cls, _, _ = FAMILY[kind]
    empty = cls.fromlist([])
    assert empty._cmodel is None and empty.size == 0 and empty.tolist() == []
    assert empty._idxarr().dtype == np.int32 and empty._idxarr().shape == (0,)
    assert repr(empty) == "<%s (0,)>" % cls.__name__
    if kind != "genconstr":
        count = "_numrows" if kind == "constr" else "_numqconstrs"
        assert getattr(empty, count)() is None


def test_printed_form_marks(model, build):
    model.Params.UpdateMode = 0
    c = make(model, build, "constr", 3)
    mc = hp.MConstr.fromlist(c)
    assert repr(mc) == "<MConstr (3,)>" and mc._numrows() == 3
    model.Params.UpdateMode = 1
    fresh = build.add(model, "constr")
    assert fresh._rowno == 3 and mc._numrows() == 3
    assert repr(hp.MConstr.fromlist([c[0], fresh])) == "<MConstr (2,) *awaiting model update*>"
    model.remove(c[1])
    both = hp.MConstr.fromlist([fresh, c[1]])
    assert repr(both) == "<MConstr (2,) *awaiting model update* (some removed)>"
    model.update()
    assert repr(both) == "<MConstr (2,) (some removed)>"
    assert both._idxarr().tolist() == [2, -2]


def test_printed_form_of_general_constraints_tests_only_unnumbered(model):
    g = [hp.GenConstr(model._cmodel, i) for i in (-3, 1, 2, -1)]
    mg = hp.MGenConstr.fromlist([g[:2], g[2:]])
    assert mg._idxarr().tolist() == [[-3, 1], [2, -1]]
    assert repr(mg) == "<MGenConstr (2, 2) *awaiting model update* (some removed)>"
    assert repr(mg[0]) == "<MGenConstr (2,) (some removed)>"
    # Positions beyond the library's count are not tested for this class.
    assert repr(hp.MGenConstr.fromlist([hp.GenConstr(model._cmodel, 50)])) == "<MGenConstr (1,)>"
    assert not hasattr(hp.MGenConstr, "_numrows") and not hasattr(hp.MGenConstr, "prefetchAttr")


def test_class_shapes():
    assert hp.MGenConstr.__doc__ is None
    assert hp.MConstr.__doc__.startswith("Matrix constraint handle, acting as an array of Constr")
    assert hp.MQConstr.shape.__doc__ == (
        "The shape of this matrix quadratic constraint, as a tuple of ints")
    for cls in (hp.MConstr, hp.MQConstr, hp.MGenConstr):
        assert cls.__bases__ == (object,) and cls.__module__ == "halvexpy"
        assert not hasattr(cls, "__array_priority__")
        assert cls.__hash__ is object.__hash__


def test_construction_without_assertions_uses_the_argument_unchecked():
    code = textwrap.dedent("""
        import halvexpy as hp
        m = hp.Model()
        c = m.addConstr(hp.LinExpr() <= 1)
        m.update()
        for arg in ([c], 5):
            try:
                hp.MConstr(arg)
            except AttributeError as e:
                print(type(e).__name__)
        print(hp.MConstr(hp.MConstr.fromlist([c])._constrarr).size)
    """)
    proc = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["AttributeError", "AttributeError", "1"]
