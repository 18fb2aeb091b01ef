"""Handles made in bulk (addMVar, addMConstr, matrix rows) beside single
ones, removals and other models: after every update each handle's index is
its position, and the library's object at that position is the one the
handle was made for (checked by name)."""
import numpy as np
import pytest

import halvexpy as hp


@pytest.fixture
def env():
    return hp.Env(params={"OutputFlag": 0})


class Run:
    """Applies the steps of a scenario and keeps the names the model must
    hold, in order."""

    def __init__(self, env, mode):
        self.env = env
        self.m = hp.Model(env=env)
        self.m.Params.UpdateMode = mode
        self.other = hp.Model(env=env)
        self.vars, self.constrs = [], []
        self.last = None
        self.k = 0

    def fresh(self, prefix):
        self.k += 1
        return "%s%d" % (prefix, self.k)

    def step(self, op):
        m = self.m
        if op == "mvar":
            p = self.fresh("X")
            self.last = m.addMVar(3, name=p)
            self.last_names = ["%s[%d]" % (p, i) for i in range(3)]
            self.vars += self.last_names
        elif op == "var":
            p = self.fresh("v")
            m.addVar(name=p)
            self.vars.append(p)
        elif op == "remove":
            m.remove(self.last[1].item())
            self.vars.remove(self.last_names[1])
        elif op == "mconstr":
            p = self.fresh("c")
            m.addMConstr(np.ones((2, 3)), self.last, "<", np.ones(2), name=p)
            self.constrs += ["%s[%d]" % (p, i) for i in range(2)]
        elif op == "rows":
            p = self.fresh("r")
            m.addConstr(self.last[None, :] <= self.last[:, None], name=p)
            self.constrs += ["%s[%d,%d]" % (p, i, j) for i in range(3) for j in range(3)]
        elif op == "lconstr":
            p = self.fresh("l")
            m.addLConstr(self.last[0].item() + self.last[2].item(), "<", 1.0, name=p)
            self.constrs.append(p)
        elif op == "other":
            self.other.addMVar(4)
            self.other.addConstr(self.other.addMVar((2, 2)) <= 1)
        elif op == "other-update":
            self.other.update()
        elif op == "replace-other":
            self.other.dispose()
            self.other = hp.Model(env=self.env)
        elif op == "update":
            self.check()

    def check(self):
        m = self.m
        m.update()
        vs, cs = m.getVars(), m.getConstrs()
        assert [v.index for v in vs] == list(range(len(self.vars))) == list(range(m.NumVars))
        assert [c.index for c in cs] == list(range(len(self.constrs))) == list(range(m.NumConstrs))
        assert [v.VarName for v in vs] == self.vars
        assert [c.ConstrName for c in cs] == self.constrs


SCENARIOS = {
    "runs": ["mvar", "mvar", "mconstr", "rows", "update", "mvar", "rows", "update"],
    "singles between runs": ["var", "mvar", "var", "mvar", "lconstr", "mconstr", "lconstr",
                             "rows", "update"],
    "other model between": ["mvar", "other", "mvar", "other-update", "mconstr", "other",
                            "rows", "update", "other", "mvar", "update"],
    "other model replaced": ["mvar", "rows", "replace-other", "other", "mvar", "rows",
                             "other-update", "update"],
    "removal after runs": ["mvar", "mvar", "rows", "update", "mvar", "mconstr", "remove",
                           "rows", "update", "mvar", "update"],
    "update between": ["mvar", "update", "update", "rows", "update", "mvar", "mconstr",
                       "update"],
}


@pytest.mark.parametrize("mode", [1, 0])
@pytest.mark.parametrize("steps", list(SCENARIOS.values()), ids=list(SCENARIOS))
def test_bulk_handles_numbered_by_position(env, steps, mode):
    run = Run(env, mode)
    for op in steps:
        run.step(op)
        # Without immediate numbering, rows take only variables numbered by
        # an update.
        if mode == 0 and op in ("mvar", "var"):
            run.step("update")
    run.check()


@pytest.mark.parametrize("ending", ["", "m.update()", "m.dispose()", "del m"])
def test_interpreter_exits_cleanly_after_bulk_adds(ending):
    """Bulk adds left without an update (or followed by one, a dispose, or
    the model's end) let the interpreter finish with exit code 0."""
    import subprocess
    import sys
    code = "\n".join([
        "import halvexpy as hp",
        "m = hp.Model(env=hp.Env(params={'OutputFlag': 0}))",
        "Y = m.addMVar(3); X = m.addMVar((3, 4))",
        "m.addConstr(X <= Y[:, None])",
        ending,
    ])
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
