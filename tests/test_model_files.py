"""Model files (read, write), the JSON solution text and the printed summary."""
import glob
import json

import pytest

import halvexpy as hp
from model_support import FREED, build  # noqa: F401 (fixtures)


# ---------------------------------------------------------------- write and read

def test_model_file_is_written_after_an_update(model, build, env, tmp_path):
    model.Params.UpdateMode = 0
    model.update()
    x = build.add(model, "var", "x")
    build.add(model, "var", "y")
    path = str(tmp_path / "m.mps")
    model.write(path)
    assert x._colno == 0   # the write updated first
    back = hp.read(path, env)
    try:
        assert back.NumVars == 2
        assert [v.VarName for v in back.getVars()] == ["x", "y"]
    finally:
        back.dispose()


def test_other_files_are_written_without_update(model, build, tmp_path):
    model.Params.UpdateMode = 0
    model.update()
    x = build.add(model, "var", "x")
    model.write(str(tmp_path / "p.prm"))
    assert x._colno == -1


def test_attribute_file_round_trip(model, build, env, tmp_path):
    x, y = build.add(model, "var", "x"), build.add(model, "var", "y")
    model.update()
    model.setAttr("Start", [x, y], [1.5, 2.5])
    path = str(tmp_path / "start.mst")
    model.write(path)
    copy = model.copy()
    try:
        copy.read(path)
        copy.update()
        assert copy.getAttr("Start", copy.getVars()) == [1.5, 2.5]
    finally:
        copy.dispose()


def test_read_first_glob_match(model, tmp_path, monkeypatch):
    first, second = tmp_path / "a.prm", tmp_path / "b.prm"
    first.write_text("TimeLimit 7\n")
    second.write_text("TimeLimit 9\n")
    monkeypatch.setattr(glob, "glob", lambda pattern: [str(second), str(first)])
    model.read(str(tmp_path / "*.prm"))
    assert model.Params.TimeLimit == 9


@pytest.mark.log
def test_read_pattern_without_match(model, tmp_path, capsys):
    capsys.readouterr()
    pattern = str(tmp_path / "none*.mst")
    assert model.read(pattern) is None
    assert f"No file matching '{pattern}' found" in capsys.readouterr().out.splitlines()


def test_read_plain_name_goes_to_library(model, tmp_path, capsys):
    capsys.readouterr()
    with pytest.raises(hp.HalvexError):
        model.read(str(tmp_path / "missing.mst"))
    assert "No file matching" not in capsys.readouterr().out


@pytest.mark.parametrize("name, exc", [
    pytest.param(b"x.mst", TypeError, id="bytes"),
    pytest.param(None, AttributeError, id="none"),
])
def test_read_name_types(model, name, exc):
    with pytest.raises(exc):
        model.read(name)


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, p: m.write(p + ".mps"), id="write-model-file"),
    pytest.param(lambda m, p: m.write(p + ".sol"), id="write-other-file"),
    pytest.param(lambda m, p: m.read(p + ".mst"), id="read"),
    pytest.param(lambda m, p: m.getJSONSolution(), id="json"),
])
def test_disposed_model_file_calls(model, tmp_path, call):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        call(model, str(tmp_path / "f"))
    assert (err.value.errno, err.value.message) == (0, FREED)


# ---------------------------------------------------------------- JSON solution

def test_json_solution_needs_a_solution(model):
    with pytest.raises(hp.HalvexError) as err:
        model.getJSONSolution()
    assert err.value.errno != 0


def test_json_solution_after_solve(model, build):
    build.add(model, "var", "x")
    model.optimize()
    doc = json.loads(model.getJSONSolution())
    assert doc["SolutionInfo"]["Status"] == 2


# ---------------------------------------------------------------- summary

@pytest.mark.log
def test_repr(env, model, build):
    assert repr(model) == "<halvex.Model Continuous instance m: 0 constrs, 0 vars, No parameter changes>"
    x = build.add(model, "var", "x")
    build.add(model, "constr", "c")
    model.update()
    model.setAttr("VType", [x], "B")
    model.setParam("TimeLimit", 5.0)
    model.update()
    assert repr(model) == ("<halvex.Model MIP instance m: 1 constrs, 1 vars, "
                           "Parameter changes: TimeLimit=5.0>")
    unnamed = hp.Model("", env)
    try:
        assert str(unnamed).startswith("<halvex.Model Continuous instance Unnamed: ")
    finally:
        unnamed.dispose()
    model.dispose()
    assert repr(model) == "<halvex.Model empty model>"


UNUSUAL_NAMES = ["x", "x", "#y", " z", "a\nb", "p q", ""]


def _named_model(env):
    m = hp.Model("n", env)
    vs = [m.addVar(name=n) for n in UNUSUAL_NAMES]
    m.update()
    return m, vs


@pytest.mark.parametrize("ext, attr", [
    pytest.param("mst", "Start", id="starts"),
    pytest.param("hnt", "VarHintVal", id="hints"),
    pytest.param("ord", "BranchPriority", id="priorities"),
    pytest.param("attr", "Start", id="attributes"),
])
def test_data_files_find_every_variable_whatever_its_name(env, tmp_path, ext, attr):
    # Repeated names, a leading '#', outer blanks, a line break: each is
    # written so that reading into the same model finds its own variable.
    m, vs = _named_model(env)
    for i, v in enumerate(vs):
        setattr(v, attr, i + 1)
    m.update()
    path = str(tmp_path / ("n." + ext))
    m.write(path)
    other, ws = _named_model(env)
    other.read(path)
    other.update()
    assert [getattr(w, attr) for w in ws] == list(range(1, len(vs) + 1))


def test_basis_file_with_blanks_in_names_reads_back(env, tmp_path):
    m = hp.Model("b", env)
    x, z = m.addVar(ub=10, name="x y"), m.addVar(ub=10, name="z")
    m.addConstr(x + z <= 15, name="c d")
    m.setObjective(-x - 2 * z)
    m.optimize()
    path = str(tmp_path / "b.bas")
    m.write(path)
    again = m.copy()
    again.read(path)
    again.optimize()
    assert again.Status == hp.HVX.OPTIMAL and again.IterCount == 0


def test_model_files_keep_what_their_readers_could_mistake(env, tmp_path):
    m = hp.Model("q", env)
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addQConstr(hp.QuadExpr(x + y) <= 3, name="q")   # no quadratic term
    m.addQConstr(hp.QuadExpr() <= 3, name="q0")
    m.addConstr(x <= 1, name="'MARKER'")
    for ext in ("lp", "mps"):
        path = str(tmp_path / ("q." + ext))
        m.write(path)
        back = hp.read(path, env)
        assert (back.NumConstrs, back.NumQConstrs, back.NumIntVars) == (1, 2, 0), ext
