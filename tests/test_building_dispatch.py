"""addConstr's dispatch and addConstrs over generator expressions."""
import warnings

import pytest

import halvexpy as hp
from building_kit import counts, m, other, raises_halvex, reader, xyz  # noqa: F401

INVALID = 10003


class Recording(hp.Model):
    """A model whose indicator, max and matrix builders record their arguments."""

    calls = []

    def _addNDConstr(self, ndle, sense, name):
        Recording.calls.append(("nd", ndle, sense, name))
        return "nd"

    def _addNDQConstr(self, ndqe, sense, name):
        Recording.calls.append(("ndq", ndqe, sense, name))
        return "ndq"

    def addGenConstrIndicator(self, binvar, binval, lhs, sense=None, rhs=None, name=""):
        Recording.calls.append(("indicator", binvar, binval, lhs, name))
        return "indicator"

    def addGenConstrMax(self, resvar, vars, constant=None, name=""):
        Recording.calls.append(("max", resvar, list(vars), constant, name))
        return "max"


@pytest.fixture
def rec(env):
    Recording.calls = []
    model = Recording("", env)
    x, y, z = (model.addVar(name=n) for n in "xyz")
    b = model.addVar(vtype="B", name="b")
    yield model, x, y, z, b
    model.dispose()


# ---------------------------------------------------------------- addConstr

@pytest.mark.parametrize("call, kind, row, sense, rhs, name", [
    pytest.param(lambda m, x, y: m.addConstr(x + y <= 1), hp.Constr, {"x": 1, "y": 1}, "<", 1,
                 None, id="linear"),
    pytest.param(lambda m, x, y: m.addConstr(x + y <= 1, "c1"), hp.Constr, {"x": 1, "y": 1},
                 "<", 1, "c1", id="name-positional"),
    pytest.param(lambda m, x, y: m.addConstr(x + 1 >= y - 2, name="c2"), hp.Constr,
                 {"x": 1, "y": -1}, ">", -3, "c2", id="name-keyword"),
    pytest.param(lambda m, x, y: m.addConstr(x == y), hp.Constr, {"x": 1, "y": -1}, "=", 0,
                 None, id="vars"),
    pytest.param(lambda m, x, y: m.addConstr(True), hp.Constr, {}, "<", 0, None, id="true"),
    pytest.param(lambda m, x, y: m.addConstr(False), hp.Constr, {}, "<", -1, None, id="false"),
    pytest.param(lambda m, x, y: m.addConstr(1 <= 2, "n"), hp.Constr, {}, "<", 0, "n",
                 id="bool-named-positional"),
    pytest.param(lambda m, x, y: m.addConstr(True, name="n"), hp.Constr, {}, "<", 0, "n",
                 id="bool-named-keyword"),
])
def test_addconstr_linear_paths(m, reader, xyz, call, kind, row, sense, rhs, name):
    x, y, _ = xyz
    c = call(m, x, y)
    assert isinstance(c, kind)
    m.update()
    assert (reader.row(m, c), c.Sense, c.RHS) == (row, sense, rhs)
    if name:
        assert c.ConstrName == name


def test_addconstr_quadratic(m, reader, xyz):
    x, y, _ = xyz
    q = m.addConstr(x * x + y * y <= 1, "disc")
    assert isinstance(q, hp.QConstr) and q.__cindex__() == -1
    assert reader.qrow(m, q) == ({}, {("x", "x"): 1, ("y", "y"): 1})
    assert (q.QCSense, q.QCRHS, q.QCName) == ("<", 1.0, "disc")


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, e: m.addConstr(e == [1, 2], "r"), id="name-positional"),
    pytest.param(lambda m, e: m.addConstr(e == [True, 2], name="r"), id="name-keyword"),
])
def test_addconstr_range(m, reader, xyz, call):
    x, y, z = xyz
    c = call(m, x + y + z)
    assert counts(m) == (4, 1, 0)
    s = m.getVars()[3]
    assert (c.ConstrName, s.LB, s.UB) == ("r", 1.0, 2.0)
    assert reader.row(m, c) == {"x": 1, "y": 1, "z": 1, "Rgr": -1}


def test_addconstr_quadratic_range_refused(m, xyz):
    x = xyz[0]
    raises_halvex(lambda: m.addConstr(x * x == [1, 2]), INVALID,
                  "Range constraints cannot be quadratic")
    assert m._Model__newranges == 0
    assert counts(m) == (3, 0, 0)


@pytest.mark.parametrize("call, errno, message", [
    pytest.param(lambda x, y, z, b: hp.TempConstr(hp.max_(x, y), "=", z), INVALID,
                 "General expressions can only appear on the right hand side of a constraint",
                 id="genexpr-lhs"),
    pytest.param(lambda x, y, z, b: 2 * z == hp.max_(x, y), INVALID,
                 "General expressions can only be equal to a single var", id="genexpr-scaled"),
    pytest.param(lambda x, y, z, b: 1.00001 * z == hp.max_(x, y), INVALID,
                 "General expressions can only be equal to a single var", id="genexpr-near-1"),
    pytest.param(lambda x, y, z, b: z <= hp.max_(x, y), INVALID,
                 "General expressions can only be equal to a single var", id="genexpr-sense"),
    pytest.param(lambda x, y, z, b: z + 3 == hp.max_(x, y), INVALID,
                 "General expressions can only be equal to a single var", id="genexpr-constant"),
    pytest.param(lambda x, y, z, b: z * z == hp.max_(x, y), INVALID,
                 "General expressions can only be equal to a single var", id="genexpr-quadratic"),
    pytest.param(lambda x, y, z, b: (b >= 1) >> (x <= 1), INVALID,
                 "Indicator constraints can only be triggered by a single binary variable at a "
                 "given value", id="indicator-sense"),
    pytest.param(lambda x, y, z, b: (2 * b == 1) >> (x <= 1), INVALID,
                 "Indicator constraints can only be triggered by a single binary variable at a "
                 "given value", id="indicator-scaled"),
    pytest.param(lambda x, y, z, b: (b + x == 1) >> (x <= 1), INVALID,
                 "Indicator constraints can only be triggered by a single binary variable at a "
                 "given value", id="indicator-two-vars"),
    pytest.param(lambda x, y, z, b: x + y == (1, 2), INVALID,
                 "Range constraint requires a list [lb,ub]", id="range-tuple"),
    pytest.param(lambda x, y, z, b: x + y == [1], INVALID, "Range constraint requires two values",
                 id="range-short"),
    pytest.param(lambda x, y, z, b: x + y == [1, 2, 3], INVALID,
                 "Range constraint requires two values", id="range-long"),
    pytest.param(lambda x, y, z, b: x + y == [1, None], INVALID,
                 "Range constraint requires numeric values", id="range-none"),
    pytest.param(lambda x, y, z, b: None, INVALID,
                 "Invalid None value for lhs when calling Model.addConstr", id="none"),
])
def test_addconstr_refusals(rec, call, errno, message):
    model, *variables = rec
    raises_halvex(lambda: model.addConstr(call(*variables)), errno, message)
    assert Recording.calls == []
    assert counts(model) == (4, 0, 0)


@pytest.mark.parametrize("args, kwargs", [
    pytest.param((True, "<", 1), {}, id="bool-with-rhs"),
    pytest.param((True, "n"), {"name": "m"}, id="bool-two-names"),
])
def test_addconstr_bool_misuse(m, args, kwargs):
    raises_halvex(lambda: m.addConstr(*args, **kwargs), 0, "Invalid argument to Model.addConstr")
    assert counts(m) == (0, 0, 0)


@pytest.mark.parametrize("lhs", [
    pytest.param(lambda x, y: x, id="var"),
    pytest.param(lambda x, y: x + y, id="linexpr"),
    pytest.param(lambda x, y: x * y, id="quadexpr"),
])
def test_addconstr_of_a_lone_expression_says_what_to_pass(m, xyz, lhs):
    x, y, _ = xyz
    with pytest.raises(TypeError, match=r"addConstr\(x \+ y <= 3\)"):
        m.addConstr(lhs(x, y))
    assert counts(m)[1:] == (0, 0)


def test_addconstr_deprecated_three_pieces(m, reader, xyz):
    x, y, _ = xyz
    with pytest.warns(DeprecationWarning, match="Deprecated, pass a TempConstr") as record:
        c = m.addConstr(x + y, "<", 1, "c")
    assert len(record) == 1
    m.update()
    assert (reader.row(m, c), c.Sense, c.RHS, c.ConstrName) == ({"x": 1, "y": 1}, "<", 1, "c")
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        with pytest.raises(TypeError):
            m.addConstr(x + y, "<", "one")
    assert record == []


@pytest.mark.parametrize("make, call, binval, name", [
    pytest.param(lambda x, y, z, b: (b == 1) >> (x + y <= 1),
                 lambda m, tc: m.addConstr(tc), 1, "", id="indicator"),
    pytest.param(lambda x, y, z, b: (b == 1) >> (x + y <= 1),
                 lambda m, tc: m.addConstr(tc, "ind"), 1, "ind", id="name-positional"),
    pytest.param(lambda x, y, z, b: (b + 1 == 1) >> (x + y <= 1),
                 lambda m, tc: m.addConstr(tc, name="ind"), 0.0, "ind", id="constant-moved"),
])
def test_addconstr_indicator_route(rec, make, call, binval, name):
    model, x, y, z, b = rec
    tc = make(x, y, z, b)
    assert call(model, tc) == "indicator"
    assert Recording.calls == [("indicator", b, binval, tc._rhs, name)]


def test_addconstr_genexpr_route(rec):
    model, x, y, z, b = rec
    assert model.addConstr(1.0000001 * z == hp.max_(x, y, constant=2), "g") == "max"
    (kind, resvar, args, constant, name), = Recording.calls
    assert (kind, resvar is z, constant, name) == ("max", True, 2, "g")
    assert [a is v for a, v in zip(args, (x, y))] == [True, True]


class FakeMatrix:
    """Stands for a matrix expression: compared, it stays itself."""

    def __sub__(self, other):
        return self

    __rsub__ = __sub__


@pytest.mark.parametrize("cls, kind", [
    pytest.param("MLinExpr", "nd", id="linear"),
    pytest.param("MQuadExpr", "ndq", id="quadratic"),
])
@pytest.mark.parametrize("args, kwargs, name", [
    pytest.param((), {}, "", id="unnamed"),
    pytest.param(("mc",), {}, "mc", id="name-positional"),
    pytest.param((), {"name": "mc"}, "mc", id="name-keyword"),
])
def test_addconstr_matrix_routes(rec, monkeypatch, cls, kind, args, kwargs, name):
    monkeypatch.setattr(hp, cls, FakeMatrix, raising=False)
    model = rec[0]
    fake = FakeMatrix()
    assert model.addConstr(hp.TempConstr(fake, ">", 0.0), *args, **kwargs) == kind
    assert Recording.calls == [(kind, fake, ">", name)]


class Logging(hp.Model):
    seen = []

    def addConstr(self, lhs, sense=None, rhs=None, name=""):
        Logging.seen.append(name)
        return super().addConstr(lhs, sense, rhs, name)


def test_addconstrs_uses_an_overriding_addconstr(env):
    Logging.seen = []
    model = Logging("", env)
    try:
        x = model.addVar()
        c = model.addConstrs((x <= i for i in range(2)), name="c")
        assert Logging.seen == ["c[0]", "c[1]"]
        assert counts(model)[1] == len(c) == 2
    finally:
        model.dispose()


# ---------------------------------------------------------------- addConstrs

@pytest.fixture
def fam(m):
    x = m.addVars(3, 3, name="x")
    return m, x


def keys_of(fam, build):
    m, x = fam
    return list(m.addConstrs(build(x)).keys())


def gen_function(x):
    # One parameter and one loop variable: the parameter is dropped like
    # the hidden argument of a generator expression.
    def gen(n):
        for i in range(n):
            yield x[i, 0] <= 1
    return gen(2)


@pytest.mark.parametrize("build, keys", [
    pytest.param(lambda x: (x[i, 0] <= 1 for i in range(3)), [0, 1, 2], id="one-variable"),
    pytest.param(lambda x: (x[i, j] == 0 for i in range(2) for j in range(2)),
                 [(0, 0), (0, 1), (1, 0), (1, 1)], id="nested"),
    pytest.param(lambda x: (x[i, j] <= 1 for j in range(2) for i in range(3) if i == 2),
                 [(0, 2), (1, 2)], id="swapped-clauses"),
    pytest.param(lambda x: (x[i, j] <= 1 for i, j in [(0, 1), (2, 0)]), [(0, 1), (2, 0)],
                 id="unpacked"),
    pytest.param(lambda x: (hp.quicksum(x[i, j] for j in range(3)) <= 1 for i in range(2)),
                 [0, 1], id="cell-variable"),
    pytest.param(lambda x, k=2: (x[i, k] <= 1 for i in range(2)), [0, 1], id="enclosing-ignored"),
    pytest.param(gen_function, [0, 1], id="generator-function"),
    pytest.param(lambda x: (x[i, 0] <= 1 for i in []), [], id="empty"),
])
def test_addconstrs_keys(fam, build, keys):
    assert keys_of(fam, build) == keys


def test_addconstrs_names_and_rows(fam, reader):
    m, x = fam
    c = m.addConstrs((x[i, j] + x[j, i] <= 1 for i in range(2) for j in range(2) if i < j),
                     name="c")
    assert list(c.keys()) == [(0, 1)]
    m.update()
    assert c[0, 1].ConstrName == "c[0,1]"
    assert reader.row(m, c[0, 1]) == {"x[0,1]": 1, "x[1,0]": 1}


@pytest.mark.parametrize("name, names", [
    pytest.param("_", ["a", "b"], id="underscore"),
    pytest.param({"a": "first"}, ["first", "R1"], id="dict"),
    pytest.param(None, ["R0", "R1"], id="none"),
    pytest.param("", ["R0", "R1"], id="empty"),
])
def test_addconstrs_name_rules(fam, name, names):
    m, x = fam
    c = m.addConstrs((x[0, 0] <= 1 for s in ["a", "b"]), name=name)
    m.update()
    assert [c[k].ConstrName for k in ("a", "b")] == names


def test_addconstrs_underscore_needs_text_keys(fam):
    m, x = fam
    with pytest.raises(AttributeError):
        m.addConstrs((x[i, 0] <= 1 for i in range(2)), name="_")


def test_addconstrs_repeated_key_keeps_the_later_constraint(fam):
    m, x = fam
    c = m.addConstrs(x[0, 0] <= i for i in [1, 1])
    assert list(c.keys()) == [1]
    assert counts(m)[1] == 2
    assert c[1].RHS == 1 and c[1] is m.getConstrs()[1]


@pytest.mark.parametrize("order, keys", [
    pytest.param([0, 1, 2], [0, 1, 2], id="distinct"),
    # Item assignment: a repeated key moves to the end of the key order.
    pytest.param([0, 1, 0, 2], [1, 0, 2], id="repeated"),
    pytest.param([2, 2, 0, 1, 0], [2, 1, 0], id="repeated-twice"),
])
def test_addconstrs_key_order_of_queries(fam, order, keys):
    m, x = fam
    c = m.addConstrs((x[0, 0] <= i for i in order), name="c")
    m.update()
    assert list(c._keys_internal()) == keys
    assert [con.RHS for con in c.select()] == keys
    c[7] = "later"
    assert list(c._keys_internal()) == keys + [7]


@pytest.mark.parametrize("make", [
    pytest.param(lambda x: [x[0, 0] <= 1], id="list"),
    pytest.param(lambda x: iter([x[0, 0] <= 1]), id="iterator"),
    pytest.param(lambda x: (lambda g: (list(g), g)[1])(x[i, 0] <= 1 for i in range(2)),
                 id="exhausted"),
])
def test_addconstrs_needs_a_running_generator(fam, make):
    m, x = fam
    with pytest.raises(KeyError) as info:
        m.addConstrs(make(x))
    assert info.value.args == ("Missing constraint index",)
    assert isinstance(info.value.__context__, AttributeError)
    assert counts(m)[1] == 0


def test_addconstrs_lets_interrupts_through(m):
    class Frameless:
        @property
        def gi_frame(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        m.addConstrs(Frameless())


def test_genexpr_key_reads_the_current_loop_values():
    gen = (str(i) + j for i in range(2) for j in "ab")
    reader = hp.Model._Model__genexpr_key(gen)
    seen = [(next(gen), reader()) for _ in range(3)]
    assert seen == [("0a", (0, "a")), ("0b", (0, "b")), ("1a", (1, "a"))]
