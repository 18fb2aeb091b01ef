import ctypes
import importlib.util
import os

import pytest


def _module_dir():
    spec = importlib.util.find_spec("halvexpy")
    return os.path.dirname(spec.origin)


@pytest.fixture(scope="session")
def libhvx():
    """The installed solver library, for tests that call HVX functions directly."""
    return ctypes.CDLL(os.path.join(_module_dir(), ".libs", "libhalvex110.so"))
