"""Attribute reads through handles (v.X, c.Pi, ...) agree with the model's
list read for every kind of value, and the refusals stay those of the
attribute engine: wrong kind of object, unknown names, removed elements, a
disposed model, subclasses with their own getAttr."""
import pytest

import halvexpy as hp


@pytest.fixture
def solved():
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("reads", env)
    x = m.addVar(ub=4.0, obj=-1.0, name="x")
    y = m.addVar(ub=3.0, obj=-2.0, name="y")
    c = m.addConstr(x + y <= 5.0, name="c")
    m.optimize()
    yield m, x, y, c
    m.dispose()
    env.dispose()


@pytest.mark.parametrize("name", ["X", "x", "RC", "LB", "UB", "Obj", "VBasis", "VType",
                                  "VarName", "SAObjLow"])
def test_var_reads_agree_with_list_read(solved, name):
    m, x, y, _ = solved
    assert [getattr(v, name) for v in (x, y)] == m.getAttr(name, [x, y])


@pytest.mark.parametrize("name", ["Pi", "Slack", "RHS", "CBasis", "Sense", "ConstrName"])
def test_constr_reads_agree_with_list_read(solved, name):
    m, _, _, c = solved
    assert [getattr(c, name)] == m.getAttr(name, [c])


def test_reads_refused_as_before(solved):
    m, x, y, c = solved
    with pytest.raises(AttributeError, match="'halvexpy.Constr' object has no attribute 'X'"):
        c.X
    with pytest.raises(AttributeError, match="'halvexpy.Var' object has no attribute 'Pi'"):
        x.Pi
    with pytest.raises(AttributeError, match="no attribute 'NoSuchAttr'"):
        x.NoSuchAttr
    m.remove(y)
    m.update()
    with pytest.raises(hp.HalvexError, match="Variable was removed from the model|"
                                              "Var was removed from the model"):
        y.X
    # The model changed since the solve: no solution to read.
    with pytest.raises(AttributeError):
        x.X


def test_reads_of_a_disposed_model_are_refused(solved):
    m, x, _, _ = solved
    m.dispose()
    with pytest.raises((AttributeError, hp.HalvexError)):
        x.X


def test_subclass_getattr_is_used():
    class Traced(hp.Var):
        def getAttr(self, name):
            return ("traced", name)

    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("sub", env)
    v = m.addVar(ub=1.0)
    m.optimize()
    w = Traced(v._cmodel, v._colno)
    assert w.X == ("traced", "X")
    m.dispose()
    env.dispose()
