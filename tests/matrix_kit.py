"""Fixtures and helpers that the matrix tests share.

A test module takes a fixture by importing it: `from matrix_kit import m`
(a model on the default environment) or `from matrix_kit import quiet_m`
(a model named `m` on the test's own quiet environment)."""
import pytest

import halvexpy as hp


@pytest.fixture
def m():
    model = hp.Model()
    yield model
    model.dispose()


@pytest.fixture(name="m")
def quiet_m(env):
    model = hp.Model(env=env)
    yield model
    model.dispose()


def numbered_vars(model, n):
    """Free variables x0..x{n-1}, the model updated."""
    v = [model.addVar(name="x%d" % i) for i in range(n)]
    model.update()
    return v


def fixed_vars(model, values, solve=False):
    """Variables x0, x1, ... with bounds that fix them at `values`; the model
    solved (so they have values) or only updated."""
    v = [model.addVar(lb=val, ub=val, name="x%d" % i) for i, val in enumerate(values)]
    if solve:
        model.optimize()
    else:
        model.update()
    return v
