"""What a solve on CBC (SOS branching, a MIP with a callback) writes: nothing
on stdout or stderr; its log goes through the log settings like any other."""
import pytest

import halvexpy as hp
from halvexpy import HVX

INF = HVX.INFINITY
CB = HVX.Callback


def quiet(model, where):
    pass


def sos_lp(m):
    """SOS1 {x, y} over x, y >= 0 without upper bounds: one of them carries 6."""
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(2 * x + y >= 6)
    m.addConstr(x + 2 * y >= 6)
    m.addSOS(HVX.SOS_TYPE1, [x, y])
    m.setObjective(x + y)


def sos_lp_infeasible(m):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(x >= 1)
    m.addConstr(y >= 1)
    m.addSOS(HVX.SOS_TYPE1, [x, y])


def sos_lp_unbounded(m):
    x, y, z = m.addVar(name="x"), m.addVar(name="y"), m.addVar(lb=-INF, name="z")
    m.addConstr(x + y + z >= 1)
    m.addSOS(HVX.SOS_TYPE1, [x, y])
    m.setObjective(z)


def sos_lp_without_rows(m):
    x, y = m.addVar(obj=1, name="x"), m.addVar(obj=1, name="y")
    m.addSOS(HVX.SOS_TYPE1, [x, y])


def mip(m):
    x, y = m.addVar(vtype=HVX.INTEGER, ub=5, name="x"), m.addVar(name="y")
    m.addConstr(x + y >= 2.5)
    m.setObjective(x + 2 * y)


def mip_infeasible(m):
    x, y = m.addVar(vtype=HVX.INTEGER, ub=5, name="x"), m.addVar(ub=1, name="y")
    m.addConstr(x + y >= 20)


def mip_fixed_integers(m):
    """The only integer column is fixed by its bounds."""
    x, y = m.addVar(vtype=HVX.BINARY, lb=1, name="x"), m.addVar(name="y")
    m.addConstr(x + y >= 2.5)
    m.setObjective(x + 2 * y)


def mip_without_rows(m):
    m.addVar(vtype=HVX.INTEGER, ub=5, obj=1, name="x")


OPTIMAL, INFEASIBLE = {HVX.OPTIMAL}, {HVX.INFEASIBLE}
UNBOUNDED = {HVX.UNBOUNDED, HVX.INF_OR_UNBD}
CASES = [
    pytest.param(sos_lp, None, OPTIMAL, id="sos-lp"),
    pytest.param(sos_lp, quiet, OPTIMAL, id="sos-lp-callback"),
    pytest.param(sos_lp_infeasible, None, INFEASIBLE, id="sos-lp-infeasible"),
    pytest.param(sos_lp_unbounded, None, UNBOUNDED, id="sos-lp-unbounded"),
    pytest.param(sos_lp_without_rows, None, OPTIMAL, id="sos-lp-no-rows"),
    pytest.param(mip, quiet, OPTIMAL, id="mip-callback"),
    pytest.param(mip_infeasible, quiet, INFEASIBLE, id="mip-callback-infeasible"),
    pytest.param(mip_fixed_integers, quiet, OPTIMAL, id="mip-callback-fixed-integers"),
    pytest.param(mip_without_rows, quiet, OPTIMAL, id="mip-callback-no-rows"),
]


def solve(env, build, callback):
    m = hp.Model(env=env)
    build(m)
    m.optimize(callback) if callback else m.optimize()
    status = m.Status
    m.dispose()
    return status


@pytest.mark.parametrize("build, callback, statuses", CASES)
def test_nothing_reaches_the_terminal_with_output_off(capfd, build, callback, statuses):
    env = hp.Env(params={"OutputFlag": 0})
    capfd.readouterr()
    assert solve(env, build, callback) in statuses
    assert capfd.readouterr() == ("", "")
    env.dispose()


@pytest.mark.parametrize("build, callback, statuses", CASES)
def test_the_log_goes_to_the_log_file_only(capfd, tmp_path, build, callback, statuses):
    log = tmp_path / "cbc.log"
    env = hp.Env(params={"OutputFlag": 1, "LogToConsole": 0, "LogFile": str(log)})
    capfd.readouterr()
    assert solve(env, build, callback) in statuses
    assert capfd.readouterr() == ("", "")
    lines = log.read_text().splitlines()
    assert any(line.startswith("Optimize a model with") for line in lines)
    # CBC's own messages carry their source's prefix ("Cbc0001I ...").
    assert not [line for line in lines if line[:3] in ("Cbc", "Clp", "Cgl", "Coi")]
    # The search table opens with its header: no line of it comes first.
    head = lines.index("     Nodes  Incumbent      BestBound      Gap      Lazy    Cuts     Time")
    table_rows = [line for line in lines[:head] if line[:10].strip().isdigit()]
    assert table_rows == []
    # The title says whether a callback watched the search.
    title = "Branch and cut with a callback (CBC)" if callback else "Branch and cut (CBC)"
    assert [line for line in lines if line.startswith("Branch and cut")] == [title]
    env.dispose()


def test_the_log_reaches_the_message_callback(capfd):
    env = hp.Env(params={"OutputFlag": 1, "LogToConsole": 0})
    m = hp.Model(env=env)
    sos_lp(m)
    messages = []

    def cb(model, where):
        if where == CB.MESSAGE:
            messages.append(model.cbGet(CB.MSG_STRING))

    capfd.readouterr()
    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(6)
    assert capfd.readouterr() == ("", "")
    text = "".join(messages)
    assert "Branch and cut" in text and "Explored" in text and "Cbc" not in text
    m.dispose()
    env.dispose()


def test_lp_solver_lines_of_a_lazy_row_search_never_reach_the_process_stdout():
    # The later rounds of a search with lazy rows start from the best point
    # so far, whose LP CBC solves with its LP solver, and which CBC saves as
    # its first incumbent before any log level applies: the child's file
    # descriptor 1 shows whatever bypasses sys.stdout.  The small models
    # with lazy rows each start such a round.
    import subprocess
    import sys
    import textwrap
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, %r)
        import diffkit
        import halvexpy as hp
        from test_callbacks_mip import tsp, lazy_subtours
        env = hp.Env(params={"OutputFlag": 0})
        for seed in (2, 3):
            m, _ = tsp(env, 40, seed)
            m.optimize(lazy_subtours)
            sys.stderr.write("status %%d\\n" %% m.Status)
        for seed in (34, 194, 217):
            ans = diffkit.run_library(hp, env, diffkit.generate("lazy", seed))
            sys.stderr.write("status %%s\\n" %% ans.status)
    """ % str(__import__("pathlib").Path(__file__).parent))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stderr.split() == ["status", str(HVX.OPTIMAL)] * 2 + ["status", "OPTIMAL"] * 3
    assert out.stdout == ""
