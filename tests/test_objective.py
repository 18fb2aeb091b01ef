"""Model.setObjective and Model.getObjective: what reaches the library model
and what comes back from it."""
import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError, LinExpr, QuadExpr


@pytest.fixture
def xyz(env):
    m = hp.Model("obj", env=env)
    x, y, z = (m.addVar(name=n) for n in "xyz")
    m.update()
    return m, x, y, z


def linear_terms(expr):
    """{var name: summed coefficient} of a LinExpr."""
    out = {}
    for i in range(expr.size()):
        name = expr.getVar(i).VarName
        out[name] = out.get(name, 0.0) + expr.getCoeff(i)
    return out


def quad_terms(expr):
    return [(expr.getVar1(i).VarName, expr.getVar2(i).VarName, expr.getCoeff(i))
            for i in range(expr.size())]


def committed(m):
    """(Obj per variable, ObjCon, ModelSense) after the update."""
    m.update()
    return [v.Obj for v in m.getVars()], m.ObjCon, m.ModelSense


# ---------------------------------------------------------------- setObjective

@pytest.mark.parametrize("build, objs, constant", [
    pytest.param(lambda x, y, z: 0, [0, 0, 0], 0.0, id="zero"),
    pytest.param(lambda x, y, z: 3.5, [0, 0, 0], 3.5, id="constant"),
    pytest.param(lambda x, y, z: x, [1, 0, 0], 0.0, id="var"),
    pytest.param(lambda x, y, z: 2 * x - y + 4, [2, -1, 0], 4.0, id="linexpr"),
    # Repeated terms go as they stand and the library sums them.
    pytest.param(lambda x, y, z: x + x + 0 * y, [2, 0, 0], 0.0, id="repeated-and-zero"),
    pytest.param(lambda x, y, z: x * y - x * y + 3 * z, [0, 0, 3], 0.0, id="quad-cancels"),
])
def test_linear_objective_reaches_the_model(xyz, build, objs, constant):
    m, x, y, z = xyz
    m.setObjective(x * y + z)           # replaced as a whole by the next call
    assert m.setObjective(build(x, y, z)) is None
    assert committed(m) == (objs, constant, HVX.MINIMIZE)
    assert m.NumQNZs == 0


def test_quadratic_terms_are_merged_and_ordered(xyz):
    m, x, y, z = xyz
    m.setObjective(y * x + x * y + 2 * x + 0 * z * z)
    m.update()
    obj = m.getObjective()
    assert type(obj) is QuadExpr
    assert quad_terms(obj) == [("x", "y", 2.0)]
    assert linear_terms(obj.getLinExpr()) == {"x": 2.0}


@pytest.mark.parametrize("sense, expected", [
    pytest.param(None, HVX.MINIMIZE, id="none-keeps"),
    pytest.param(HVX.MAXIMIZE, HVX.MAXIMIZE, id="maximize"),
    pytest.param(-1.7, HVX.MAXIMIZE, id="float-truncated"),
    pytest.param("-1", HVX.MAXIMIZE, id="digit-string"),
    pytest.param(True, HVX.MINIMIZE, id="bool"),
])
def test_sense_conversion(xyz, sense, expected):
    m, x, *_ = xyz
    m.setObjective(x, sense=sense)
    assert committed(m)[2] == expected


@pytest.mark.parametrize("sense, error", [
    pytest.param("max", ValueError, id="not-a-number"),
    pytest.param(2 ** 40, OverflowError, id="beyond-32-bit"),
])
def test_bad_sense_is_refused(xyz, sense, error):
    m, x, *_ = xyz
    with pytest.raises(error):
        m.setObjective(x, sense)


@pytest.mark.parametrize("sense", ["max", "minimize"])
def test_word_for_a_sense_says_which_values_to_use(xyz, sense):
    m, x, *_ = xyz
    with pytest.raises(ValueError, match=r"HVX\.MINIMIZE \(1\) or HVX\.MAXIMIZE \(-1\)"):
        m.setObjective(x, sense)


def test_unknown_sense_value_is_left_to_the_library(xyz):
    m, x, *_ = xyz
    with pytest.raises(HalvexError) as info:
        m.setObjective(x, 2.9)          # int() gives 2; the module checks no value
    assert info.value.errno == HVX.ERROR_INVALID_ARGUMENT


@pytest.mark.parametrize("arg", [None, "text", [1, 2]], ids=["none", "str", "list"])
def test_unconvertible_argument(xyz, arg):
    m, *_ = xyz
    with pytest.raises(HalvexError, match="Unable to convert argument to an expression") as info:
        m.setObjective(arg)
    assert info.value.errno == -1


@pytest.mark.parametrize("build", [
    pytest.param(lambda x, y, f: x + f, id="linear"),
    pytest.param(lambda x, y, f: x + y * f, id="quadratic-second"),
    pytest.param(lambda x, y, f: x + f * y, id="quadratic-first"),
])
def test_foreign_variable_is_refused_and_nothing_changes(env, xyz, build):
    m, x, y, z = xyz
    other = hp.Model(env=env)
    foreign = other.addVar(name="f")
    other.update()
    m.setObjective(3 * z)
    with pytest.raises(HalvexError, match="Variable not in model") as info:
        m.setObjective(build(x, y, foreign))
    assert info.value.errno == HVX.ERROR_NOT_IN_MODEL
    assert committed(m)[0] == [0, 0, 3]


def test_unnumbered_variable_is_refused_until_update(env):
    m = hp.Model(env=env)
    m.Params.UpdateMode = 0
    v = m.addVar()
    with pytest.raises(HalvexError, match="Variable not in model"):
        m.setObjective(2 * v)
    m.update()
    m.setObjective(2 * v)
    assert committed(m)[0] == [2]


def test_removed_variable_is_refused(xyz):
    m, x, y, z = xyz
    m.remove(y)
    m.update()
    with pytest.raises(HalvexError, match="Variable not in model"):
        m.setObjective(x + y)


def test_expression_is_left_as_it_was(xyz):
    m, x, y, z = xyz
    q = y * x + x * y + x + x
    m.setObjective(q)
    assert q.size() == 2 and q.getLinExpr().size() == 2


def test_disposed_model(xyz):
    m, x, *_ = xyz
    m.dispose()
    with pytest.raises(HalvexError, match="Model has already been freed"):
        m.setObjective(x)


# ---------------------------------------------------------------- matrix routes

def test_compact_matrix_expressions_go_to_setMObjective(monkeypatch, xyz):
    np = pytest.importorskip("numpy")
    sp = pytest.importorskip("scipy.sparse")
    m, *_ = xyz

    class MLinExpr:
        _is_compact = True

        def _extract_Axb(self):
            return sp.csr_matrix(np.array([[1.0, 0.0, 2.0]])), "xvars", np.array([4.0])

    class MQuadExpr:
        _is_compact = True
        _ndle = MLinExpr()

        def _extract_xQy(self):
            return "xq", "Q", "yq"

    monkeypatch.setattr(hp, "MLinExpr", MLinExpr, raising=False)
    monkeypatch.setattr(hp, "MQuadExpr", MQuadExpr, raising=False)
    calls = []

    def setMObjective(model, *args, **kwargs):
        calls.append((args, kwargs))

    monkeypatch.setattr(hp.Model, "setMObjective", setMObjective, raising=False)
    assert m.setObjective(MLinExpr(), HVX.MAXIMIZE) is None
    assert m.setObjective(MQuadExpr()) is None
    (args1, kw1), (args2, kw2) = calls
    assert args1[0] is None and args1[1].tolist() == [1.0, 0.0, 2.0] and args1[2] == 4.0
    assert kw1 == {"xc": "xvars", "sense": HVX.MAXIMIZE}
    assert args2[:1] == ("Q",) and args2[3:] == ("xq", "yq", "xvars", None) and not kw2


# ---------------------------------------------------------------- getObjective

def test_read_back_keeps_variable_order_and_skips_zeros(xyz):
    m, x, y, z = xyz
    m.setObjective(3 * z - 0.0 * y + x + 7)
    m.update()
    obj = m.getObjective()
    assert type(obj) is LinExpr
    assert [obj.getVar(i) for i in range(obj.size())] == [x, z]
    assert [obj.getCoeff(i) for i in range(obj.size())] == [1.0, 3.0]
    assert obj.getConstant() == 7.0


def test_read_back_sees_the_committed_objective_only(env):
    m = hp.Model(env=env)
    m.Params.UpdateMode = 0
    x = m.addVar(obj=2.0)
    m.update()
    m.addVar(obj=5.0)                   # not numbered yet: not read back
    assert linear_terms(m.getObjective()) == {x.VarName: 2.0}


def test_quadratic_read_back_without_linear_terms(xyz):
    m, x, y, z = xyz
    m.setObjective(x * x + 2 * y * z)
    m.update()
    obj = m.getObjective()
    assert type(obj) is QuadExpr
    assert sorted(quad_terms(obj)) == [("x", "x", 1.0), ("y", "z", 2.0)]
    assert obj.getLinExpr().size() == 0


def test_indexed_read_back(xyz):
    m, x, y, z = xyz
    m.setObjective(x * x + y)
    m.setObjectiveN(4 * y + z + 2, 1)
    m.update()
    m.Params.ObjNumber = 0
    first, second = m.getObjective(0), m.getObjective(1)
    assert type(first) is QuadExpr and quad_terms(first) == [("x", "x", 1.0)]
    assert type(second) is LinExpr
    assert linear_terms(second) == {"y": 4.0, "z": 1.0} and second.getConstant() == 2.0
    assert m.Params.ObjNumber == 0


def test_indexed_read_back_restores_objnumber_after_a_failure(xyz):
    m, x, *_ = xyz
    m.setObjective(x)
    m.update()
    with pytest.raises(AttributeError):
        m.getObjective(5)                # objNumber accepts 5; the read fails
    assert m.Params.ObjNumber == 0


def test_indexed_read_back_restores_a_nonzero_objnumber_on_every_path(xyz):
    m, x, y, z = xyz
    m.setObjectiveN(x, 1)
    m.setObjectiveN(y, 2)
    m.update()
    m.Params.ObjNumber = 2
    assert linear_terms(m.getObjective(1)) == {"x": 1.0}
    assert m.Params.ObjNumber == 2
    with pytest.raises(AttributeError):
        m.getObjective(7)                # switched, read refused, switched back
    assert m.Params.ObjNumber == 2
    with pytest.raises(HalvexError):
        m.getObjective(-1)               # refused by the parameter: nothing switched
    assert m.Params.ObjNumber == 2
