"""Writes the fuzzing seeds: the small shared instances as MPS and LP files,
and data files of every kind written for one solved instance.

    python fuzz/seeds.py OUT_DIR

Instances come from $HALVEXPY_INSTANCES, else ../shared/data/instances
beside the checkout; without them only the committed corpus is used.  The
data files belong to the model named by OUT_DIR/model.mps, which the
harness reads them into.
"""
import os
import pathlib
import shutil
import sys

import halvexpy as hp
from halvexpy import HVX

HERE = pathlib.Path(__file__).resolve().parent
SMALL = 40_000       # bytes: larger instances slow every execution down


def instances():
    for candidate in (os.environ.get("HALVEXPY_INSTANCES"), HERE.parent.parent / "shared" / "data" / "instances"):
        if candidate and (pathlib.Path(candidate) / "known-optima.tsv").is_file():
            return pathlib.Path(candidate)
    return None


def main():
    out = pathlib.Path(sys.argv[1])
    kinds = ["mps", "lp", "prm", "mst", "hnt", "sol", "ord", "bas", "attr"]
    for k in kinds:
        (out / k).mkdir(parents=True, exist_ok=True)
    env = hp.Env(params={"OutputFlag": 0})
    source = instances()
    if source is not None:
        for path in sorted(source.glob("*.mps")):
            if path.stat().st_size > SMALL:
                continue
            shutil.copy(path, out / "mps" / path.name)
            m = hp.read(str(path), env)
            m.write(str(out / "lp" / (path.stem + ".lp")))
            m.dispose()

    # The model the data files refer to: the committed one, so that the
    # hand-made seeds name its objects too.
    model_file = HERE / "corpus" / "model.mps"
    shutil.copy(model_file, out / "model.mps")
    m = hp.read(str(model_file), env)
    m.optimize()
    m.write(str(out / "sol" / "written.sol"))   # a MIP: no basis to write
    xs = m.getVars()
    for i, x in enumerate(xs):
        x.Start = i % 3
        x.VarHintVal = i / 2
        x.VarHintPri = i
        x.BranchPriority = 10 - i
    m.getVars()[0].Obj = 2.5
    m.getConstrs()[0].RHS = 7
    m.update()
    for k in ["mst", "hnt", "ord", "attr"]:
        m.write(str(out / k / f"written.{k}"))
    m.Params.TimeLimit = 30
    m.Params.MIPGap = 0.01
    m.Params.Method = 1
    m.Params.Presolve = 0
    m.write(str(out / "prm" / "written.prm"))
    m.dispose()
    env.dispose()


if __name__ == "__main__":
    main()
