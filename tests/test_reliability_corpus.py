"""Every input that once broke a reader (fuzz/regressions) and the committed
fuzzing corpus (fuzz/corpus), read through the public calls in a process of
their own: a read may refuse a file, but never crash; a model that reads
writes as LP and MPS and reads back with the same sizes."""
import pathlib
import subprocess
import sys

import pytest

FUZZ = pathlib.Path(__file__).resolve().parent.parent / "fuzz"
MODEL = FUZZ / "corpus" / "model.mps"

SCRIPT = r"""
import pathlib, sys
import halvexpy as hp
path, model_file, scratch = map(pathlib.Path, sys.argv[1:4])
env = hp.Env(params={"OutputFlag": 0})
kind = path.suffix[1:]

def sizes(m):
    m.update()
    return (m.NumVars, m.NumConstrs, m.NumQConstrs, m.NumSOS, m.NumNZs, m.NumGenConstrs, m.NumObj,
            m.NumPWLObjVars, m.NumScenarios)

if kind in ("mps", "lp"):
    try:
        m = hp.read(str(path), env)
    except hp.HalvexError as e:
        print("refused:", e)
        sys.exit(0)
    first = sizes(m)
    for ext in ("lp", "mps"):
        out = scratch / ("back." + ext)
        m.write(str(out))
        again = hp.read(str(out), env)
        assert sizes(again) == first, (ext, sizes(again), first)
    print("read", first)
elif kind == "prm":
    try:
        env.readParams(str(path))
    except hp.HalvexError as e:
        print("refused:", e)
else:
    m = hp.read(str(model_file), env)
    try:
        m.read(str(path))
        m.update()
    except hp.HalvexError as e:
        print("refused:", e)
"""


def inputs():
    for folder in ("regressions", "corpus"):
        for path in sorted((FUZZ / folder).glob("*/*")):
            yield pytest.param(path, id=f"{folder}/{path.parent.name}/{path.name}")


@pytest.mark.parametrize("path", list(inputs()))
def test_reader_input_never_crashes(path, tmp_path):
    out = subprocess.run([sys.executable, "-c", SCRIPT, str(path), str(MODEL), str(tmp_path)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
