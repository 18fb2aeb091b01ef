"""LinExpr and QuadExpr records: construction, copies, chaining, term editing
and the type-level properties."""
import inspect
import math

import pytest

import halvexpy
from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, xyz, lin, quad, chain_lengths  # noqa: F401

INF = float("inf")
NAN = float("nan")


def refused(excinfo, message):
    assert excinfo.value.errno == 10003
    assert str(excinfo.value) == message


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("build, expected", [
    pytest.param(lambda x, y: LinExpr(), (0.0, []), id="empty"),
    pytest.param(lambda x, y: LinExpr(None), (0.0, []), id="none"),
    pytest.param(lambda x, y: LinExpr(0), (0.0, []), id="int-zero"),
    pytest.param(lambda x, y: LinExpr(False), (0.0, []), id="false"),
    pytest.param(lambda x, y: LinExpr([]), (0.0, []), id="empty-list"),
    pytest.param(lambda x, y: LinExpr(5), (5.0, []), id="constant"),
    pytest.param(lambda x, y: LinExpr(INF), (INF, []), id="infinite-constant"),
    pytest.param(lambda x, y: LinExpr(x), (0.0, [(1.0, "x")]), id="var"),
    pytest.param(lambda x, y: LinExpr(2, x), (0.0, [(2.0, "x")]), id="coeff-var"),
    pytest.param(lambda x, y: LinExpr([1, 2], [x, y]), (0.0, [(1.0, "x"), (2.0, "y")]), id="lists"),
    pytest.param(lambda x, y: LinExpr((c for c in [3]), [y]), None, id="generator-has-no-len"),
    pytest.param(lambda x, y: LinExpr([(1, x), (2, y)]), (0.0, [(1.0, "x"), (2.0, "y")]), id="pairs"),
    pytest.param(lambda x, y: LinExpr([(1, x), (2, x)]), (0.0, [(1.0, "x"), (2.0, "x")]), id="pairs-no-merge"),
    pytest.param(lambda x, y: LinExpr(LinExpr([(3, y)]) + 1), (1.0, [(3.0, "y")]), id="copy"),
    pytest.param(lambda x, y: LinExpr(arg2=x, arg1=4), (0.0, [(4.0, "x")]), id="keywords"),
])
def test_linexpr_construction(xyz, build, expected):
    x, y, _ = xyz
    if expected is None:
        with pytest.raises(TypeError):
            build(x, y)
        return
    assert lin(build(x, y)) == expected


@pytest.mark.parametrize("build, expected", [
    pytest.param(lambda x: QuadExpr(), ((0.0, []), []), id="empty"),
    pytest.param(lambda x: QuadExpr(5), ((5.0, []), []), id="constant"),
    pytest.param(lambda x: QuadExpr(x), ((0.0, [(1.0, "x")]), []), id="var"),
    pytest.param(lambda x: QuadExpr([(1, x)]), ((0.0, [(1.0, "x")]), []), id="pairs"),
    pytest.param(lambda x: QuadExpr(2 * LinExpr(x) + 1), ((1.0, [(2.0, "x")]), []), id="linexpr"),
    pytest.param(lambda x: QuadExpr(LinExpr(x) * x + 3), ((3.0, []), [(1.0, "x", "x")]), id="copy"),
    pytest.param(lambda x: QuadExpr(expr=None), ((0.0, []), []), id="keyword"),
])
def test_quadexpr_construction(xyz, build, expected):
    assert quad(build(xyz[0])) == expected


@pytest.mark.parametrize("build, error, message", [
    pytest.param(lambda x, y: LinExpr(NAN), halvexpy.HalvexError, "Constant is Nan", id="nan-constant"),
    pytest.param(lambda x, y: LinExpr([1], [x, y]), halvexpy.HalvexError,
                 "Linear expression arguments of different length", id="lengths"),
    pytest.param(lambda x, y: LinExpr([1, INF], [x, y]), halvexpy.HalvexError,
                 "Coefficient is Nan or Inf", id="lists-inf"),
    pytest.param(lambda x, y: LinExpr([1], [3]), halvexpy.HalvexError,
                 "Second argument should be a list of Var", id="lists-not-var"),
    pytest.param(lambda x, y: LinExpr([(1, 3)]), halvexpy.HalvexError,
                 "Second tuple member should be a Var", id="pairs-not-var"),
    pytest.param(lambda x, y: LinExpr([(NAN, x)]), halvexpy.HalvexError,
                 "Coefficient is Nan or Inf", id="pairs-nan"),
    pytest.param(lambda x, y: LinExpr([("2", x)]), TypeError, None, id="pairs-text-coeff"),
    pytest.param(lambda x, y: LinExpr(["a"], [x]), ValueError, None, id="lists-bad-float"),
    pytest.param(lambda x, y: LinExpr(QuadExpr()), TypeError, None, id="quadexpr-arg"),
    pytest.param(lambda x, y: LinExpr(0.0, None, 1), TypeError, None, id="three-args"),
    pytest.param(lambda x, y: QuadExpr(NAN), halvexpy.HalvexError, "Constant is Nan", id="quad-nan"),
])
def test_construction_refusals(xyz, build, error, message):
    x, y, _ = xyz
    with pytest.raises(error) as exc:
        build(x, y)
    if message:
        refused(exc, message)


def test_coefficient_and_variable_form_tests_nothing(xyz):
    e = LinExpr(NAN, xyz[0])
    assert math.isnan(e.getCoeff(0))


def test_new_without_init_holds_none_fields():
    e = LinExpr.__new__(LinExpr, 1, 2)
    assert e.getConstant() == 0.0
    assert e._is_nested() is False
    with pytest.raises(TypeError):
        e.size()
    with pytest.raises(TypeError):
        e.getVar(0)
    with pytest.raises(AttributeError):          # its linear part is None
        QuadExpr.__new__(QuadExpr).size()


# ---------------------------------------------------------------- copies and chains

def sum_of(vars_):
    e = LinExpr(vars_[0])
    for v in vars_[1:]:
        e = e + v
    return e


@pytest.fixture
def many(make_var):
    return [make_var("v%d" % i, i) for i in range(450)]


def test_plus_chains_blocks_of_200_and_flatten_keeps_adding_order(many):
    e = sum_of(many)
    assert e._is_nested()
    assert chain_lengths(e) == [50, 200, 200]
    assert e.size() == 450
    assert not e._is_nested()
    assert [e.getVar(i)._name for i in (0, 1, 449)] == ["v0", "v1", "v449"]
    assert e.getVar(-1) is many[-1]


def test_wrap_threshold(many):
    e = sum_of(many[:198])
    r1 = e + many[198]
    assert chain_lengths(r1) == [199]
    r2 = r1 + many[199]
    assert chain_lengths(r2) == [0, 200]
    assert chain_lengths(r2 + many[200]) == [1, 200]
    assert chain_lengths(r1) == [199]          # operands keep their layout


def test_in_place_never_wraps(many):
    e = LinExpr(many[0])
    for v in many[1:]:
        e += v
    before = id(e)
    e += many[0]
    assert id(e) == before and chain_lengths(e) == [451]


def test_copies_share_chain_and_flatten_independently(many):
    e = sum_of(many[:450])
    c = e.copy()
    assert chain_lengths(c) == chain_lengths(e) == [50, 200, 200]
    c += many[0]
    assert c.size() == 451
    assert chain_lengths(e) == [50, 200, 200]
    assert e.size() == 450
    assert [c.getVar(i) for i in range(450)] == [e.getVar(i) for i in range(450)]


@pytest.mark.parametrize("args, size", [
    pytest.param(lambda v: (v[0],), 1, id="var"),
    pytest.param(lambda v: (), 0, id="empty"),
    pytest.param(lambda v: (5.0,), 0, id="constant"),
    pytest.param(lambda v: ([(2.0, v[1])],), 1, id="pairs"),
    pytest.param(lambda v: (3.0, v[2]), 1, id="coeff-var"),
    pytest.param(lambda v: ([1.0, 2.0], v[:2]), 2, id="lists"),
])
def test_initialiser_again_on_a_chain_starts_afresh(many, args, size):
    e = sum_of(many[:201])
    assert e._is_nested()
    e.__init__(*args(many))
    assert not e._is_nested() and e.size() == size


def test_initialiser_again_on_a_quadratic_chain_starts_afresh(many):
    q = QuadExpr(many[0])
    for v in many[1:201]:
        q = q + v * v
    q.__init__(many[0])
    assert q.size() == 0 and q.getLinExpr().size() == 1


def test_copy_is_independent(xyz):
    x, y, _ = xyz
    e = LinExpr(x)
    c = LinExpr(e)
    c += y
    assert lin(e) == (0.0, [(1.0, "x")])
    assert type(e.copy()) is LinExpr


def test_quadexpr_from_linexpr_is_independent_and_keeps_its_linear_part(xyz):
    x, y, _ = xyz
    e = LinExpr(x)
    q = QuadExpr(e)
    e += y
    assert quad(q) == ((0.0, [(1.0, "x")]), [])
    part = q.getLinExpr()
    q.clear()
    assert q.getLinExpr() is part and lin(part) == (0.0, [])


def test_quadexpr_chain_from_linear_part_alone(many):
    q = QuadExpr(many[0])
    for v in many[1:199]:
        q = q + v
    assert q.__reduce__()[2][2] is None
    q = q + many[199]
    assert q.__reduce__()[2][2] is not None       # wrapped: 200 linear terms
    assert quad(q)[0][1][-1] == (1.0, "v199")


def test_element_readers_use_list_indexing(xyz):
    x, y, z = xyz
    e = LinExpr([1, 2, 3], [x, y, z])
    assert e.getCoeff(-1) == 3.0
    assert e.getCoeff(slice(0, 2)) == [1.0, 2.0]
    with pytest.raises(IndexError):
        e.getVar(e.size())
    with pytest.raises(TypeError):
        e.getCoeff("0")


# ---------------------------------------------------------------- term editing

@pytest.mark.parametrize("edit, expected", [
    pytest.param(lambda e, x, y: e.add(3), (4.0, [(1.0, "x")]), id="add-number"),
    pytest.param(lambda e, x, y: e.add(2, mult=0.5), (2.0, [(1.0, "x")]), id="add-number-mult"),
    pytest.param(lambda e, x, y: e.add(INF), (INF, [(1.0, "x")]), id="add-inf"),
    pytest.param(lambda e, x, y: e.add(y, -2), (1.0, [(1.0, "x"), (-2.0, "y")]), id="add-var"),
    pytest.param(lambda e, x, y: e.add(e), (2.0, [(1.0, "x"), (1.0, "x")]), id="add-self"),
    pytest.param(lambda e, x, y: e.add(LinExpr(y) + 2, 3), (7.0, [(1.0, "x"), (3.0, "y")]), id="add-expr"),
    pytest.param(lambda e, x, y: e.addConstant(-1), (0.0, [(1.0, "x")]), id="add-constant"),
    pytest.param(lambda e, x, y: e.addTerms(2, y), (1.0, [(1.0, "x"), (2.0, "y")]), id="terms-single"),
    pytest.param(lambda e, x, y: e.addTerms([], []), (1.0, [(1.0, "x")]), id="terms-empty"),
    pytest.param(lambda e, x, y: e.addTerms([0.0, 2], [x, x]), (1.0, [(1.0, "x"), (0.0, "x"), (2.0, "x")]),
                 id="terms-zero-kept"),
    pytest.param(lambda e, x, y: e.addTerms((c for c in [5]), (v for v in [y])), (1.0, [(1.0, "x"), (5.0, "y")]),
                 id="terms-generators"),
    pytest.param(lambda e, x, y: e.remove(0), (1.0, []), id="remove-position"),
    pytest.param(lambda e, x, y: e.remove(x), (1.0, []), id="remove-var"),
    pytest.param(lambda e, x, y: e.remove(y), (1.0, [(1.0, "x")]), id="remove-absent-var"),
    pytest.param(lambda e, x, y: e.remove(1.0), (1.0, [(1.0, "x")]), id="remove-float-ignored"),
])
def test_linexpr_editing(xyz, edit, expected):
    x, y, _ = xyz
    e = LinExpr(x) + 1
    assert edit(e, x, y) is None
    assert lin(e) == expected


@pytest.mark.parametrize("edit, error, message", [
    pytest.param(lambda e, x, y, q: e.add(x, NAN), halvexpy.HalvexError, "Coefficient is Nan or Inf", id="add-var-nan"),
    pytest.param(lambda e, x, y, q: e.add(x, INF), halvexpy.HalvexError, "Coefficient is Nan or Inf", id="add-var-inf"),
    pytest.param(lambda e, x, y, q: e.add(NAN), halvexpy.HalvexError, "Constant is Nan", id="add-nan"),
    pytest.param(lambda e, x, y, q: e.add(None), halvexpy.HalvexError,
                 "Unsupported type (<class 'NoneType'>) for LinExpr addition argument", id="add-none"),
    pytest.param(lambda e, x, y, q: e.add(q), halvexpy.HalvexError,
                 "Unsupported type (<class 'halvexpy.QuadExpr'>) for LinExpr addition argument", id="add-quad"),
    pytest.param(lambda e, x, y, q: e.addTerms([], [x]), halvexpy.HalvexError, "Array lengths don't match", id="lengths"),
    pytest.param(lambda e, x, y, q: e.addTerms(1.0, [x]), halvexpy.HalvexError, "Unrecognized arguments", id="not-iterable"),
    pytest.param(lambda e, x, y, q: e.addTerms([1.0, 2.0], x), TypeError, None, id="list-with-var"),
    pytest.param(lambda e, x, y, q: e.addTerms([1, 2], [x, 3]), halvexpy.HalvexError,
                 "Second argument should be a list of Var", id="not-var"),
    pytest.param(lambda e, x, y, q: e.addTerms([1.0, "a"], [x, y]), halvexpy.HalvexError,
                 "First argument should be a list of floats", id="bad-float"),
    pytest.param(lambda e, x, y, q: e.addTerms([NAN, "a"], [x, y]), halvexpy.HalvexError,
                 "First argument should be a list of floats", id="bad-float-wins"),
    pytest.param(lambda e, x, y, q: e.addTerms([1.0, INF], [x, y]), halvexpy.HalvexError,
                 "Coefficient is Nan or Inf", id="inf"),
    pytest.param(lambda e, x, y, q: e.addConstant(NAN), halvexpy.HalvexError, "Constant is Nan", id="constant-nan"),
    pytest.param(lambda e, x, y, q: e.remove(10), IndexError, None, id="remove-out-of-range"),
])
def test_linexpr_editing_refusals_leave_it_unchanged(xyz, edit, error, message):
    x, y, _ = xyz
    e = LinExpr(x) + 1
    with pytest.raises(error) as exc:
        edit(e, x, y, QuadExpr())
    if message:
        refused(exc, message)
    assert lin(e) == (1.0, [(1.0, "x")])


def test_add_with_nan_multiplier_of_expression_is_accepted(xyz):
    e = LinExpr()
    e.add(LinExpr(xyz[0]) + 1, NAN)
    c, terms = lin(e)
    assert math.isnan(c) and math.isnan(terms[0][0])


def test_add_chained_argument_leaves_it_alone(many):
    f = sum_of(many[:450])
    e = LinExpr()
    e.add(f)
    assert chain_lengths(f) == [50, 200, 200]
    assert e.size() == 450 and e.getVar(0) is many[0]
    f.add(f)
    assert f.size() == 900 and f.getVar(450) is many[0]


def test_remove_by_position_and_variable_cross_blocks(many, make_var):
    e = sum_of(many[:450])
    e.remove(0)
    assert e.getVar(0) is many[1]
    e.remove(-1)
    assert e.getVar(-1) is many[448]
    e.remove(True)
    assert e.getVar(1) is many[3]
    x, y = many[3], many[4]
    f = LinExpr([1, 2, 3, 4], [x, y, x, make_var("v3", 3)])   # same dict as x: sameAs
    f.remove(x)
    assert lin(f) == (0.0, [(2.0, "v4")])


@pytest.mark.parametrize("edit, expected", [
    pytest.param(lambda q, x, y: q.add(None), ((0.0, [(1.0, "x")]), [(1.0, "x", "y")]), id="add-none"),
    pytest.param(lambda q, x, y: q.add(y, 2), ((0.0, [(1.0, "x"), (2.0, "y")]), [(1.0, "x", "y")]), id="add-var"),
    pytest.param(lambda q, x, y: q.add(q, 2),
                 ((0.0, [(1.0, "x"), (2.0, "x")]), [(1.0, "x", "y"), (2.0, "x", "y")]), id="add-self"),
    pytest.param(lambda q, x, y: q.addConstant(2), ((2.0, [(1.0, "x")]), [(1.0, "x", "y")]), id="constant"),
    pytest.param(lambda q, x, y: q.addTerms(3, y), ((0.0, [(1.0, "x"), (3.0, "y")]), [(1.0, "x", "y")]),
                 id="terms-linear"),
    pytest.param(lambda q, x, y: q.addTerms(3, y, y), ((0.0, [(1.0, "x")]), [(1.0, "x", "y"), (3.0, "y", "y")]),
                 id="terms-single-quad"),
    pytest.param(lambda q, x, y: q.addTerms([4, 5], [x, y], [y, x]),
                 ((0.0, [(1.0, "x")]), [(1.0, "x", "y"), (4.0, "x", "y"), (5.0, "y", "x")]), id="terms-lists"),
    pytest.param(lambda q, x, y: q.remove(0), ((0.0, [(1.0, "x")]), []), id="remove-position"),
    pytest.param(lambda q, x, y: q.remove(y), ((0.0, [(1.0, "x")]), []), id="remove-var-quad-only"),
    pytest.param(lambda q, x, y: q.remove(x), ((0.0, []), []), id="remove-var-everywhere"),
])
def test_quadexpr_editing(xyz, edit, expected):
    x, y, _ = xyz
    q = QuadExpr(x)
    q.addTerms(1, x, y)
    assert edit(q, x, y) is None
    assert quad(q) == expected


@pytest.mark.parametrize("edit, error, message", [
    pytest.param(lambda q, x, y: q.add("text"), halvexpy.HalvexError, "Invalid argument to QuadExpr addition", id="add-bad"),
    pytest.param(lambda q, x, y: q.addTerms([1], [x], [y, x]), halvexpy.HalvexError, "Array lengths don't match", id="lengths"),
    pytest.param(lambda q, x, y: q.addTerms([1], [3], [x]), halvexpy.HalvexError,
                 "Second argument should be a list of Var", id="vars"),
    pytest.param(lambda q, x, y: q.addTerms([1], [x], [3]), halvexpy.HalvexError,
                 "Third argument should be a list of Var", id="vars2"),
    pytest.param(lambda q, x, y: q.addTerms([1.0, "a"], [x, y], [x, y]), ValueError, None, id="bad-float"),
    pytest.param(lambda q, x, y: q.addTerms([INF], [x], [y]), halvexpy.HalvexError, "Coefficient is Nan or Inf", id="inf"),
    pytest.param(lambda q, x, y: q.addTerms(NAN, x, y), halvexpy.HalvexError, "Coefficient is Nan or Inf", id="single-nan"),
    pytest.param(lambda q, x, y: q.addTerms((c for c in [1]), [x], [y]), TypeError, None, id="generator"),
])
def test_quadexpr_editing_refusals(xyz, edit, error, message):
    x, y, _ = xyz
    q = QuadExpr(x)
    with pytest.raises(error) as exc:
        edit(q, x, y)
    if message:
        refused(exc, message)
    assert quad(q) == ((0.0, [(1.0, "x")]), [])


# ---------------------------------------------------------------- the types

@pytest.mark.parametrize("cls", [LinExpr, QuadExpr])
def test_type_properties(cls):
    e = cls()
    with pytest.raises(TypeError):
        hash(e)
    with pytest.raises(AttributeError):
        e.anything = 1
    with pytest.raises(AttributeError):
        e._coeffs
    assert bool(e)
    assert cls.__module__ == "halvexpy" and cls.__name__ == cls.__name__

    class Sub(cls):
        pass
    s = Sub()
    s.tag = 1
    assert s.tag == 1 and isinstance(s, cls)


def test_python_level_methods_introspect_like_functions():
    assert str(inspect.signature(LinExpr.add)) == "(self, arg1, mult=1.0)"
    assert str(inspect.signature(QuadExpr.addTerms)) == "(self, coeffs, vars, vars2=None)"
    assert LinExpr.add.__qualname__ == "LinExpr.add"
    assert "ROUTINE:" in LinExpr.getValue.__doc__ and "RETURN VALUE:" in QuadExpr.size.__doc__
    assert halvexpy.math is __import__("math")


# ---------------------------------------------------------------- references

@pytest.mark.parametrize("work", [
    pytest.param(lambda x, y: [LinExpr(2, x) for _ in range(100)], id="temporaries"),
    pytest.param(lambda x, y: sum_of([x, y] * 300), id="chains"),
    pytest.param(lambda x, y: sum_of([x, y] * 300)._normalize(), id="normalize"),
    pytest.param(lambda x, y: (LinExpr([1, 2], [x, y]) * LinExpr(y)).remove(x), id="products-remove"),
    pytest.param(lambda x, y: LinExpr([1, 2], [x, y]).__reduce__(), id="exposed-lists"),
    pytest.param(lambda x, y: QuadExpr(x).__setstate__((LinExpr(y), [1.0], None, [x], [y])), id="setstate"),
])
def test_no_references_leak(xyz, work):
    import sys
    x, y, _ = xyz
    before = sys.getrefcount(x), sys.getrefcount(y)
    for _ in range(3):
        work(x, y)
    assert (sys.getrefcount(x), sys.getrefcount(y)) == before


@pytest.mark.parametrize("cls", [LinExpr, QuadExpr])
def test_cycles_through_variables_are_collected(make_var, cls):
    import gc
    import weakref
    x = make_var("x", 0)
    e = cls(x)
    x._back = e                  # variable -> expression -> variable
    ref = weakref.ref(x)
    del x, e
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("cls, signature", [
    pytest.param(LinExpr, "(arg1=0.0, arg2=None)", id="LinExpr"),
    pytest.param(QuadExpr, "(expr=None)", id="QuadExpr"),
])
def test_types_carry_a_docstring_and_signature(cls, signature):
    assert str(inspect.signature(cls)) == signature
    assert "expression" in cls.__doc__ and "getValue" in cls.__doc__


@pytest.mark.parametrize("kind", ["LinExpr", "QuadExpr"])
def test_a_chain_of_many_blocks_is_freed_without_deep_recursion(kind):
    # 200,000 chained blocks: freeing them one inside the other overflowed
    # the C stack, so the child runs in its own process.
    import subprocess
    import sys
    import textwrap
    code = textwrap.dedent(f"""
        import halvexpy as hp
        m = hp.Model(env=hp.Env(params={{"OutputFlag": 0}}))
        x = m.addVar()
        m.update()
        cls, prev = hp.{kind}, None
        for _ in range(200_000):
            e = cls.__new__(cls)
            if cls is hp.LinExpr:
                e.__setstate__(([1.0], 0.0, prev, [x]))
            else:
                e.__setstate__((hp.LinExpr(x), [1.0], prev, [x], [x]))
            prev = e
        assert e.size() == 200_000
        del e, prev
        print("freed")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "freed", done.stderr[-500:]
