import ctypes
import importlib.util
import os
import sys

import pytest

import halvexpy as hp


def _module_dir():
    spec = importlib.util.find_spec("halvexpy")
    return os.path.dirname(spec.origin)


@pytest.fixture(scope="session")
def libhvx():
    """The installed solver library, for tests that call HVX functions directly."""
    return ctypes.CDLL(os.path.join(_module_dir(), ".libs", "libhalvex110.so"))


def instances_dir():
    """The shared LP/MIP instances: $HALVEXPY_INSTANCES, else shared/data/instances
    beside the checkout; None when neither holds them."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.environ.get("HALVEXPY_INSTANCES"),
                      os.path.join(here, "..", "..", "shared", "data", "instances")):
        if candidate and os.path.isfile(os.path.join(candidate, "known-optima.tsv")):
            return os.path.normpath(candidate)
    return None


@pytest.fixture(scope="session")
def instances():
    path = instances_dir()
    if path is None:
        pytest.skip("the shared instances are not available")
    return path


@pytest.fixture
def unraisable(monkeypatch):
    """Collects what reaches sys.unraisablehook."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "log: the test reads the solver log, so `env` keeps every parameter at "
        "its default (logging on)")


@pytest.fixture
def env(request):
    """An environment of the test's own, disposed afterwards: quiet, unless
    the test is marked `log`."""
    e = hp.Env() if request.node.get_closest_marker("log") else hp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    """An empty model named "m" on the test's environment."""
    m = hp.Model("m", env)
    yield m
    m.dispose()
