"""Shared helpers of the expression tests: variables without a model and
readers that turn expressions into plain data.

The variables are instances of a subclass of the module's Var class: they
hold `_cmodel` and `_colno` like any handle and answer `_safename` from a
stored name, so they print without a model.
"""
import pytest

import halvexpy


MODELS = {"A": object(), "B": object()}
MODEL_A, MODEL_B = MODELS["A"], MODELS["B"]


def _rebuild_var(name, colno, model):
    return make_named(name, colno, MODELS[model])


class NamedVar(halvexpy.Var):
    """A variable handle that knows its name without a model."""

    def _safename(self):
        return (self._name, self._colno == -1, self._colno < -1)

    def __repr__(self):
        return "<halvex.Var %s>" % self._name

    def __reduce__(self):
        tag = next(k for k, m in MODELS.items() if m is self._cmodel)
        return (_rebuild_var, (self._name, self._colno, tag))

    def __deepcopy__(self, memo):
        # Found by ordinary lookup, so copying never asks the library.
        return _rebuild_var(*self.__reduce__()[1])


def make_named(name, colno, model=MODEL_A):
    v = NamedVar(model, colno)
    v._name = name
    return v


@pytest.fixture
def make_var():
    """make_var(name, colno, model=MODEL_A) -> a named variable handle."""
    return make_named


@pytest.fixture
def xyz(make_var):
    return make_var("x", 0), make_var("y", 1), make_var("z", 2)


def names(vars_):
    return [v._name for v in vars_]


def lin(e):
    """(constant, [(coeff, name), ...]) of a LinExpr."""
    n = e.size()
    return e.getConstant(), [(e.getCoeff(i), e.getVar(i)._name) for i in range(n)]


def quad(q):
    """(linear part as lin(), [(coeff, name1, name2), ...]) of a QuadExpr."""
    n = q.size()
    terms = [(q.getCoeff(i), q.getVar1(i)._name, q.getVar2(i)._name) for i in range(n)]
    return lin(q.getLinExpr()), terms


def value(e):
    """Plain data of either expression type, tagged with the type."""
    if isinstance(e, halvexpy.QuadExpr):
        return ("Q",) + quad(e)
    return ("L",) + lin(e)


def chain_lengths(e):
    """Head block first: the number of terms each block of a LinExpr chain
    holds, read through the debug dump without flattening."""
    import contextlib
    import io

    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        e._dbgprint()
    text = buf.getvalue()
    first, *rest = text.splitlines()
    lengths = [int(first.split("len=")[1].split()[0])]
    lengths += [int(line.split("<DBGLinExpr ")[1].split()[0]) for line in rest]
    return lengths
