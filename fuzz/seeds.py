"""Writes the fuzzing seeds: the small shared instances as MPS and LP files,
a model with general constraints of every kind, a piecewise-linear objective
and two objectives in both formats, and data files of every kind written for
one solved instance.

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

    # General constraints of every kind, a piecewise-linear objective and
    # two objectives, in both model formats.
    g = hp.Model("general", env)
    x, y, r = g.addVar(ub=10, name="x"), g.addVar(ub=10, name="y(1,a)"), g.addVar(lb=-5, name="r")
    b, z = g.addVar(vtype=HVX.BINARY, name="b"), g.addVar(lb=-1, ub=1, name="z")
    g.addGenConstrMax(r, [x, y], 3, name="mx")
    g.addGenConstrMin(r, [x, z])
    g.addGenConstrAbs(r, z)
    g.addGenConstrAnd(b, [b])
    g.addGenConstrOr(b, [b])
    g.addGenConstrNorm(r, [x, z], 1.0)
    g.addGenConstrIndicator(b, True, x + 2 * y <= 4, name="ind")
    g.addGenConstrPWL(x, y, [0, 1, 3], [0, 2, 3])
    g.addGenConstrPoly(x, r, [1, 0, -2], options="FuncPieces=-1")
    for kind in ("Exp", "Log", "Sin", "Cos", "Tan", "Logistic"):
        getattr(g, "addGenConstr" + kind)(z, r)
    g.addGenConstrExpA(z, r, 2.0)
    g.addGenConstrLogA(x, r, 10.0)
    g.addGenConstrPow(x, r, 2.5, options="FuncPieceError=0.01")
    g.setPWLObj(x, [0, 1, 2], [0, 1, 3])
    g.setObjectiveN(x + y, 0, priority=2, name="cost")
    g.setObjectiveN(2 * z + 3, 1, priority=1, reltol=0.1)
    g.write(str(out / "mps" / "general.mps"))
    g.write(str(out / "lp" / "general.lp"))
    g.dispose()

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
