import ctypes
import importlib.util
import os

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
    """The shared LP/MIP instances, or None when this checkout has none beside it."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.environ.get("HALVEXPY_INSTANCES"),
                      os.path.join(here, "..", "..", "shared", "data", "instances"),
                      "/work/shared/data/instances"):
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
def env():
    """A quiet environment of the test's own, disposed afterwards."""
    e = hp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    """An empty model named "m" on the test's environment."""
    m = hp.Model("m", env)
    yield m
    m.dispose()
