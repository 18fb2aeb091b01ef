"""The installed solver library exports exactly the HVX functions its header declares."""
import os
import re
import shutil
import subprocess

import pytest

HEADER = os.path.join(os.path.dirname(__file__), "..", "libhalvex", "include", "halvex.h")


def declared():
    with open(HEADER) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    return set(re.findall(r"\b(HVX[A-Za-z]\w*)\s*\(", text))


def exported(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_only_the_declared_hvx_functions_leave_the_library(libhvx):
    names = exported(libhvx._name)
    assert sorted(n for n in names if not n.startswith("HVX")) == []
    assert names == declared()
