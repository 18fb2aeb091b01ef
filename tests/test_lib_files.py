"""Model files (MPS, LP), data files and the JSON solution through the library's C interface."""
import ctypes as C
import json

import pytest

from lib_files_support import json_solution, listen, read_model, snapshot
from lib_model_support import INF, Model, P, bind, dbls, ints, new_env

NEG_INF = -INF


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture
def env(lib):
    e = new_env(lib, quiet=True)
    yield e
    lib.HVXfreeenv(e)


def read_text(lib, env, tmp_path, text, name="m.mps"):
    path = tmp_path / name
    path.write_text(text)
    rc, m = read_model(lib, env, path)
    assert rc == 0, lib.HVXgeterrormsg(env).decode()
    return m


def write_text(lib, m, tmp_path, name):
    path = tmp_path / name
    assert lib.HVXwrite(m.ptr, str(path).encode()) == 0, m.error()
    return path.read_text()


def rich_model(lib, env):
    """Every kind of content a model file carries."""
    m = Model.create(lib, env, b"rich model")
    assert m.setparam("UpdateMode", 0) == 0            # ranges stay two-sided rows, no slack column
    for lb, ub, obj, vt, name in [(0, 4, 1, b"I", "x"), (-1, 1, 2, b"C", "y"), (NEG_INF, -2, -1, b"C", "z"),
                                  (0, 8, 0, b"S", "w"), (0, 1, 3, b"B", "b"), (2, 9, 0, b"N", "n"),
                                  (NEG_INF, INF, 0.5, b"C", "fr")]:
        assert m.addvar(lb=lb, ub=ub, obj=obj, vtype=vt, name=name) == 0
    assert m.addconstr([(0, 1), (1, 1)], b"<", 4, "lim") == 0
    assert m.addconstr([(0, 1), (4, -2.5)], b">", 1, "low") == 0
    assert m.addconstr([(1, -1), (2, 1)], b"=", 7, "eq") == 0
    assert m.addrange([(1, 1), (5, 3)], 0.1, 0.7, "rng") == 0
    assert m.addqconstr([(2, 1)], [(0, 0, 1.0), (0, 2, 1.5)], b"<", 10, b"qc") == 0
    assert m.addsos(1, [0, 1], [1.0, 2.0]) == 0
    assert m.addsos(2, [3, 5, 6], [1.0, 2.0, 4.0]) == 0
    lin = [(j, v) for j, v in enumerate([1, 2, -1, 0, 3, 0, 0.5])]
    assert lib.HVXsetobjective(m.ptr, -1, 3.25, len(lin), ints(j for j, _ in lin), dbls(v for _, v in lin),
                               2, ints([0, 0]), ints([0, 1]), dbls([1.0, 3.0])) == 0
    assert m.update() == 0
    return m


# ---------------------------------------------------------------- file kinds

@pytest.mark.parametrize("name, model, attr", [
    ("a.mps", 1, 0), ("a.MPS.gz", 1, 0), ("dir.x/a.lp", 1, 0), ("a.lp.GZ", 1, 0),
    ("a.mst", 0, 1), ("a.hnt.gz", 0, 1), ("a.ord", 0, 1), ("a.bas", 0, 1), ("a.attr", 0, 1),
    ("a.sol", 0, 0), ("a.json", 0, 0), ("a.prm", 0, 0), ("a.mps.bak", 0, 0), ("mps", 0, 0), ("", 0, 0),
])
def test_file_kind_by_name(lib, name, model, attr):
    assert (lib.HVXismodelfile(name.encode()), lib.HVXisattrfile(name.encode())) == (model, attr)


def test_file_kind_of_null_name(lib):
    assert (lib.HVXismodelfile(None), lib.HVXisattrfile(None)) == (0, 0)


# ---------------------------------------------------------------- reading MPS

MPS_HEAD = "NAME t\nROWS\n N obj\n L c1\n G c2\n E c3\n"


def mps(columns, rhs="", extra=""):
    return MPS_HEAD + "COLUMNS\n" + columns + "RHS\n" + rhs + extra + "ENDATA\n"


@pytest.mark.parametrize("text, check", [
    pytest.param(mps(" x obj 1 c1 1\n y c2 1\n", " rhs c1 4 c2 1\n", "BOUNDS\n UP bnd x -2\n LO bnd y -3\n UP bnd y -1\n"),
                 {"LB": [NEG_INF, -3], "UB": [-2, -1]}, id="negative-upper-bound-frees-default-lower"),
    pytest.param(mps(" m1 'MARKER' 'INTORG'\n x obj 1\n y c1 1\n v c1 2\n m2 'MARKER' 'INTEND'\n z c1 1\n",
                     extra="BOUNDS\n UP bnd y 5\n LO bnd v 2\n"),
                 {"VType": "IIIC", "LB": [0, 0, 2, 0], "UB": [1, 5, INF, INF]}, id="integer-marker-bounds"),
    pytest.param(mps(" a obj 1\n b c1 1\n c c1 1\n d c1 1\n e c1 1\n f c1 1\n g c1 1\n h c1 1\n i c1 1\n",
                     extra="BOUNDS\n BV bnd a\n LI bnd b -3\n UI bnd c 7\n FR bnd d\n MI bnd e\n UP bnd e 4\n"
                           " PL bnd f\n FX bnd g 2.5\n SC bnd h 6\n UP bnd i 1e30\n"),
                 {"VType": "BIICCCCSC", "LB": [0, -3, 0, NEG_INF, NEG_INF, 0, 2.5, 0, 0],
                  "UB": [1, INF, 7, INF, 4, INF, 2.5, 6, INF]}, id="bound-kinds"),
    pytest.param("NAME t\nOBJSENSE\n    MAX\nROWS\n N obj\nCOLUMNS\n x obj 2\nRHS\n rhs obj 1.5\nENDATA\n",
                 {"ModelSense": -1, "ObjCon": -1.5, "Obj": [2]}, id="objsense-section-and-constant"),
    pytest.param("NAME t\nOBJSENSE MAXIMIZE\nROWS\n N obj\nCOLUMNS\n x obj 2\nENDATA\n",
                 {"ModelSense": -1}, id="objsense-on-header-line"),
    pytest.param(mps(" x obj 1 c1 1\n x c1 2\n y obj 0 c1 0\n", extra="RANGES\n"),
                 {"NumNZs": 1, "rows": [[(0, 3.0)], [], []]}, id="repeats-summed-zeros-dropped"),
    pytest.param("NAME t\nROWS\n N obj\n N other\n L c1\nCOLUMNS\n x obj 1 other 5\n x c1 1\nENDATA\n",
                 {"NumConstrs": 1, "Obj": [1]}, id="extra-free-rows-dropped"),
    pytest.param("* comment\nNAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\nIMPORTANCES\nanything 2\n",
                 {"NumVars": 1}, id="text-after-endata-ignored"),
    pytest.param("NAME          FIXED\nROWS\n N  COST\n L  MY ROW\nCOLUMNS\n"
                 "    X ONE     COST               1.0   MY ROW           1.0\n"
                 "RHS\n    RHS       MY ROW             4.0\nBOUNDS\n UP BND       X ONE              4.0\nENDATA\n",
                 {"VarName": ["X ONE"], "ConstrName": ["MY ROW"], "RHS": [4], "UB": [4]},
                 id="fixed-format-names-with-blanks"),
])
def test_mps_reading(lib, env, tmp_path, text, check):
    m = read_text(lib, env, tmp_path, text)
    snap = snapshot(m)
    assert {key: snap[key] for key in check} == check


def test_mps_quadratic_sections_agree(lib, env, tmp_path):
    base = "NAME q\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n y c 1\nRHS\n rhs c 4\n"
    quadobj = read_text(lib, env, tmp_path, base + "QUADOBJ\n x x 2\n x y 3\nENDATA\n", "a.mps")
    qmatrix = read_text(lib, env, tmp_path, base + "QMATRIX\n x x 2\n x y 3\n y x 3\nENDATA\n", "b.mps")
    qcm = read_text(lib, env, tmp_path, base + "QCMATRIX c\n x x 2\n x y 3\n y x 3\nENDATA\n", "c.mps")
    assert snapshot(quadobj)["Q"] == snapshot(qmatrix)["Q"] == {(0, 0): 1.0, (0, 1): 3.0}
    snap = snapshot(qcm)
    assert (snap["NumConstrs"], snap["QCName"]) == (0, ["c"])
    assert snap["qconstrs"] == [{"lin": [(0, 1.0), (1, 1.0)], "quad": {(0, 0): 2.0, (0, 1): 6.0},
                                 "sense": b"<", "rhs": 4.0}]


def test_mps_ranges_become_two_sided_rows(lib, env, tmp_path):
    text = mps(" x c1 1 c2 1\n x c3 1\n", " rhs c1 4 c2 1\n rhs c3 7\n", "RANGES\n rng c1 2.5 c2 3\n rng c3 -3\n")
    m = read_text(lib, env, tmp_path, text)
    assert m.count("NumVars") == 1                     # no slack columns
    lp = write_text(lib, m, tmp_path, "out.lp")
    assert " c1: 1.5 <= x <= 4\n" in lp and " c2: 1 <= x <= 4\n" in lp and " c3: 4 <= x <= 7\n" in lp


# ---------------------------------------------------------------- reading LP

@pytest.mark.parametrize("text, check", [
    pytest.param("\\ Problem name: demo\nMaximize\n obj: 3 x + 2 y - 4\nSubject To\n c1: x + y <= 4\nEnd\n",
                 {"ModelSense": -1, "Obj": [3, 2], "ObjCon": -4.0, "ConstrName": ["c1"]}, id="objective"),
    pytest.param("min\n x\nst\n 2 x + y - x >= 1\n 5 >= x\n -inf <= y <= 3\nEnd\n",
                 {"rows": [[(0, 1.0), (1, 1.0)], [(0, 1.0)], [(1, 1.0)]], "Sense": "><<", "RHS": [1, 5, 3]},
                 id="rows-in-all-forms"),
    pytest.param("Minimize\n x + y + z + w + v\nBounds\n x free\n -2 <= y <= 5\n z = 3\n w >= -inf\n v <= 4\nEnd\n",
                 {"LB": [NEG_INF, -2, 3, NEG_INF, 0], "UB": [INF, 5, 3, INF, 4]}, id="bounds"),
    pytest.param("Minimize\n a + b + c + d\nBounds\n 0 <= c <= 5\nBinaries\n a\nGenerals\n b d\n"
                 "Semi-Continuous\n c d\nEnd\n",
                 {"VType": "BISN", "UB": [1, INF, 5, INF]}, id="types"),
    pytest.param("Minimize\n obj: x + [ 2 x ^ 2 + 6 x * y ] / 2\nSubject To\n q: x + [ x ^ 2 + 4 x * y ] <= 5\nEnd\n",
                 {"Q": {(0, 0): 1.0, (0, 1): 3.0}, "NumQConstrs": 1,
                  "qconstrs": [{"lin": [(0, 1.0)], "quad": {(0, 0): 1.0, (0, 1): 4.0}, "sense": b"<", "rhs": 5.0}]},
                 id="quadratic"),
    pytest.param("Minimize\n x + y + z\nSOS\n s1: S1 :: x:1 y:2\n S2 :: y:1 z:2\nEnd\n",
                 {"sos": [(1, [(0, 1.0), (1, 2.0)]), (2, [(1, 1.0), (2, 2.0)])]}, id="sos"),
])
def test_lp_reading(lib, env, tmp_path, text, check):
    m = read_text(lib, env, tmp_path, text, "m.lp")
    snap = snapshot(m)
    assert {key: snap[key] for key in check} == check


# ---------------------------------------------------------------- round trips

@pytest.mark.parametrize("name", ["m.mps", "m.lp", "m.mps.gz", "m.lp.gz"])
def test_rich_model_round_trip(lib, env, tmp_path, name):
    m = rich_model(lib, env)
    text = write_text(lib, m, tmp_path, "first.lp")
    assert lib.HVXwrite(m.ptr, str(tmp_path / name).encode()) == 0, m.error()
    rc, back = read_model(lib, env, tmp_path / name)
    assert rc == 0, lib.HVXgeterrormsg(env).decode()
    assert snapshot(back) == snapshot(m)
    assert back.get("ModelName") == (0, b"rich model")
    # The range row (invisible in Sense and RHS) comes back too.
    assert write_text(lib, back, tmp_path, "second.lp") == text
    assert " rng: 0.1 <= y + 3 n <= 0.7\n" in text


def test_long_rows_round_trip_through_lp(lib, env, tmp_path):
    m = Model.create(lib, env)
    assert m.setparam("UpdateMode", 0) == 0
    for j in range(300):
        assert m.addvar(name=f"variable_{j}") == 0
    terms = [(j, (-1) ** j * (j + 0.5)) for j in range(300)]
    assert m.addrange(terms, -5.5, 7.25, "wide") == 0
    assert m.addconstr(terms, b">", 2, "long") == 0
    assert m.update() == 0
    text = write_text(lib, m, tmp_path, "m.lp")
    assert max(len(line) for line in text.splitlines() if not line.startswith(" wide:")) < 250
    rc, back = read_model(lib, env, tmp_path / "m.lp")
    assert rc == 0, lib.HVXgeterrormsg(env).decode()
    assert snapshot(back) == snapshot(m)
    assert write_text(lib, back, tmp_path, "again.lp") == text


def test_write_applies_pending_changes_first(lib, env, tmp_path):
    m = Model.create(lib, env)
    assert m.addvar(obj=1, name="late") == 0
    assert "late" in write_text(lib, m, tmp_path, "m.lp")
    assert m.count("NumVars") == 1


@pytest.mark.parametrize("ext", ["mps", "lp"])
def test_unwritable_names_become_default_names(lib, env, tmp_path, ext):
    m = Model.create(lib, env)
    for name in ["ok", "has blank", "", "x" * 300, "ok", "C5"]:
        assert m.addvar(name=name) == 0
    assert m.addconstr([(0, 1)], b"<", 1, "R1") == 0
    assert m.addconstr([(0, 1)], b"<", 1, "") == 0
    assert m.update() == 0
    m.setparam("OutputFlag", 1)
    log = listen(lib, m)
    write_text(lib, m, tmp_path, f"m.{ext}")
    rc, back = read_model(lib, env, tmp_path / f"m.{ext}")
    assert rc == 0
    names = snapshot(back)
    assert names["VarName"] == ["ok", "C1", "C2", "C3", "C4", "C5"]
    assert names["ConstrName"] == ["R1", "R1_1"]
    assert len([line for line in log if "default names" in line]) == 1


# ---------------------------------------------------------------- failures

GC_LP_HEAD = "Minimize\n x + y + r\nSubject To\n c: x + y >= 1\nBounds\n x <= 5\n"
GC_MPS_HEAD = ("NAME x\nROWS\n N obj\n G c\nCOLUMNS\n x obj 1 c 1\n y obj 1 c 1\n r obj 1\n"
            "RHS\n rhs c 1\n")


@pytest.mark.parametrize("name, text, code, where", [
    ("bad.mps", "NAME x\nROWS\n N obj\n L c1\nCOLUMNS\n x obj 1 c1 abc\nENDATA\n", 10012, "line 6"),
    ("bad.mps", "NAME x\nROWS\n N obj\nCOLUMNS\n x obj 1 c9 1\nENDATA\n", 10012, "line 5"),
    ("bad.mps", "NAME x\nROWS\n N obj\nCOLUMNS\n x obj 1\n", 10012, "ENDATA"),
    ("bad.mps", "NAME x\nROWS\n N obj\nBOGUS\nENDATA\n", 10012, "line 4"),
    ("bad.mps", "NAME x\nROWS\n N obj\n Q c1\nENDATA\n", 10012, "line 4"),
    ("bad.mps", "NAME x\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP bnd y 1\nENDATA\n", 10012, "line 7"),
    ("bad.mps", "NAME x\nROWS\n N obj\n L c\nCOLUMNS\n x c 1\nINDICATORS\n IF c x 1\nENDATA\n", 10024, "INDICATORS"),
    ("bad.mps", "\x00\xff\xfe garbage\n", 10012, "line 1"),
    ("bad.lp", "Minimize\n x +\nSubject To\n c: x >= 1\nEnd\n", 10012, "line 3"),
    ("bad.lp", "Minimize\n x\nSubject To\n c: x y >= 1\nEnd\n", 10012, "line"),
    ("bad.lp", "Minimize\n x\nSubject To\n c: b = 2 -> x >= 1\nEnd\n", 10012, "line 4: an indicator takes the value 0 or 1"),
    ("bad.lp", "Minimize\n x\nSubject To\n c: b = 1 -> [x^2] >= 1\nEnd\n", 10012, "line 4: an indicator's row is linear"),
    ("bad.lp", "Minimize\n x\nSubject To\n c: b = 1 -> x\nEnd\n", 10012, "line 5: an indicator is written"),
    ("bad.lp", "Minimize\n x\nBounds\n x <= abc\nEnd\n", 10012, "line 4"),
    ("bad.mps", "NAME x\nROWS\n N obj\n L q\nCOLUMNS\n x obj 1 q 1\nRHS\n rhs q 4\nQCMATRIX q\n x x 1\n"
     "MULTISCENARIO\n SCENARIO\n RHS q 2\nENDATA\n", 10012, "line 13: a scenario takes no right side of quadratic"),
    ("bad.lp", "Minimize\n x\nSubject To\n c: 1 <= x >= 3\nEnd\n", 10012, "line 4"),
    *[("bad.lp", GC_LP_HEAD + line + "\nEnd\n", 10012, (f"line {where}: ", what)) for line, where, what in [
        ("General Constraints\n g: r = foo(x, y)", 8, "unknown kind"),
        ("General Constraints\n g: r = max(x, w)", 8, "unknown variable 'w'"),
        ("General Constraints\n g: r = abs(x, y)", 8, "takes one variable"),
        ("General Constraints\n g: y = pwl(x: (0, 0) (nan, 1))", 8, "breakpoint"),
        ("General Constraints\n g: y = pwl(x: (0, 0) (1e300, 1))", 8, "breakpoints must be finite"),
        ("General Constraints\n g: y = pwl(x: (0, 0))", 8, "at least 2 points"),
        ("General Constraints\n g: r = max(x, y", 8, "expected 'kind(...)'"),
        ("General Constraints\n g: r = 1 -> x + y <=", 8, "unexpected end"),
        ("General Constraints\n g: r = 2 -> x <= 1", 8, "0 or 1"),
        ("General Constraints\n g: y = sin(x) FuncPieces=abc", 8, "FuncPieces"),
        ("General Constraints\n g: y = poly(x: 1, nan)", 8, "invalid number"),
        ("General Constraints\n g: r = norm3(x, y)", 8, "unknown kind"),
        ("PWL Objectives\n x: (0, 0) (inf, 1)", 8, "breakpoints must be finite"),
        ("Multiple Objectives\n priority 1\n priority 0 weight nan :: x", 9, "invalid value"),
        ("Multiple Objectives\n o: priority 1\n p: priority 0 :: x + w", 9, "unknown variable"),
        ("Multiple Objectives\n priority one", 8, "invalid value"),
        ("Multiple Scenarios\n lb x 2", 8, "after its 'scenario' line"),
        ("Multiple Scenarios\n scenario\n ub w 1", 9, "unknown variable 'w'"),
        ("Multiple Scenarios\n scenario\n rhs d 1", 9, "unknown row 'd'"),
        ("Multiple Scenarios\n scenario\n obj x inf", 9, "coefficient must be finite"),
        ("Multiple Scenarios\n scenario\n ub x nan", 9, "invalid number"),
        ("Multiple Scenarios\n scenario\n up x 1", 9, "unknown scenario value"),
        ("Multiple Scenarios\n scenario\n lb x", 9, "is written 'lb|ub|obj|rhs name value'"),
    ]],
    *[("bad.mps", GC_MPS_HEAD + line + "\nENDATA\n", 10012, (f"line {where}: ", what)) for line, where, what in [
        ("GENERALCONSTR\n FOO g r 3", 12, "unknown kind"),
        ("GENERALCONSTR\n MAX g r", 12, "cut short"),
        ("GENERALCONSTR\n ABS g r w", 12, "unknown column 'w'"),
        ("GENERALCONSTR\n PWL g x y\n POINT 0 0\n POINT nan 1", 14, "invalid number"),
        ("GENERALCONSTR\n PWL g x y\n POINT 0 0\n POINT 1e+100 1", 14, "finite"),
        ("GENERALCONSTR\n PWL g x y\n POINT 0 0", 12, "at least 2 points"),
        ("GENERALCONSTR\n INDICATOR g r 1 L\n ARG x 1", 12, "cut short"),
        ("GENERALCONSTR\n ABS g r x\n ARG y", 13, "take no ARG"),
        ("GENERALCONSTR\n SIN g x y\n OPTION FuncPieceRatio=7", 13, "FuncPieceRatio"),
        ("PIECEWISEOBJ\n VAR x\n POINT 0 0\n POINT 1 inf", 14, "finite"),
        ("MULTIOBJ\n OBJ 1 1 0 0 a\n ARG x 1", 13, "first objective"),
        ("MULTIOBJ\n OBJ 1 1 0 0 a\n OBJ 0 1 -1 0 b", 13, "tolerances"),
        ("MULTISCENARIO\n UB x 1", 12, "after its SCENARIO record"),
        ("MULTISCENARIO\n SCENARIO s\n RHS obj 1", 13, "unknown row 'obj'"),
        ("MULTISCENARIO\n SCENARIO s\n OBJ x 1e+100", 13, "finite"),
        ("MULTISCENARIO\n SCENARIO s\n LB w 1", 13, "unknown column 'w'"),
        ("MULTISCENARIO\n SCENARIO s\n UB x", 13, "cut short"),
        ("MULTISCENARIO\n SCENARIO s\n RANGE c 1", 13, "unexpected RANGE"),
    ]],
])
def test_bad_model_file_names_file_and_line(lib, env, tmp_path, name, text, code, where):
    path = tmp_path / name
    path.write_bytes(text.encode("latin-1"))
    rc, m = read_model(lib, env, path)
    message = lib.HVXgeterrormsg(env).decode()    # valid UTF-8 even for binary junk
    assert (rc, m) == (code, None)
    assert str(path) in message
    assert all(part in message for part in (where if isinstance(where, tuple) else (where,)))


@pytest.mark.parametrize("name, code", [
    ("missing.mps", 10012), ("missing.lp.gz", 10012), ("model.txt", 10003), ("", 10003), (None, 10002),
])
def test_readmodel_refusals(lib, env, tmp_path, name, code):
    arg = None if name is None else (str(tmp_path / name) if name else "").encode()
    out = P(1)
    assert lib.HVXreadmodel(env, arg, C.byref(out)) == code
    assert not out.value


def test_readmodel_needs_started_env(lib, tmp_path):
    e = P()
    assert lib.HVXemptyenvadvinternal(C.byref(e), 0, 11, 0, 3, *[None] * 7) == 0
    (tmp_path / "m.lp").write_text("Minimize\n x\nEnd\n")
    assert read_model(lib, e, tmp_path / "m.lp")[0] == 10003
    lib.HVXfreeenv(e)


def test_file_names_are_taken_literally(lib, env, tmp_path):
    odd = tmp_path / "a $(touch pwned) *.lp"
    odd.write_text("Minimize\n x\nEnd\n")
    assert read_model(lib, env, odd)[0] == 0
    assert read_model(lib, env, tmp_path / "a*.lp")[0] == 10012    # no pattern matching
    assert not (tmp_path / "pwned").exists()


def _dangling(lib, m):
    assert m.addvar() == 0
    assert lib.HVXaddgenconstrAbs(m.ptr, b"g", 0, 1) == 0 and m.update() == 0
    return m.delete("var", 1)


@pytest.mark.parametrize("build, code", [
    pytest.param(_dangling, 10024, id="general-constraint-on-a-deleted-variable"),
])
def test_model_files_refuse_what_they_cannot_hold(lib, env, tmp_path, build, code):
    m = Model.create(lib, env)
    assert m.addvar() == 0
    assert build(lib, m) == 0
    for name in ("m.mps", "m.lp"):
        assert lib.HVXwrite(m.ptr, str(tmp_path / name).encode()) == code
        assert not (tmp_path / name).exists()


@pytest.mark.parametrize("call, name, code", [
    ("HVXwrite", "m.xyz", 10003), ("HVXwrite", "no/such/dir/m.mps", 10013), ("HVXwrite", "m.sol", 10005),
    ("HVXwrite", "m.json", 10005), ("HVXwrite", "m.ilp", 10005), ("HVXread", "m.mps", 10003),
    ("HVXread", "m.xyz", 10003), ("HVXread", "missing.mst", 10012),
])
def test_data_file_refusals(lib, env, tmp_path, monkeypatch, call, name, code):
    monkeypatch.chdir(tmp_path)
    m = Model.create(lib, env)
    assert m.addvar() == 0 and m.update() == 0
    assert getattr(lib, call)(m.ptr, name.encode()) == code
    assert m.error().startswith(call + ": ")


def test_calls_on_freed_model(lib, env, tmp_path):
    m = Model.create(lib, env)
    m.free()
    out = C.c_void_p()
    assert lib.HVXwrite(m.ptr, b"x.mps") == lib.HVXread(m.ptr, b"x.mst") == 10002
    assert lib.HVXgetjsonsolution(m.ptr, C.byref(out)) == 10002
    lib.HVXfree(None)


# ---------------------------------------------------------------- data files

def solved(lib, env):
    """max x + 2y  s.t.  x + y <= 4 (c0),  y <= 3 (c1)."""
    m = Model.create(lib, env)
    assert m.addvar(obj=1, name="x") == 0 and m.addvar(obj=2, name="y") == 0
    assert m.addconstr([(0, 1), (1, 1)], b"<", 4, "c0") == 0
    assert m.addconstr([(1, 1)], b"<", 3, "c1") == 0
    assert m.lib.HVXsetintattr(m.ptr, b"ModelSense", -1) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    return m


@pytest.mark.parametrize("ext, writes", [
    ("mst", [("Start", "d", [1.5, 1e101])]),
    ("hnt", [("VarHintVal", "d", [0.5, 2.0]), ("VarHintPri", "i", [3, -1])]),
    ("ord", [("BranchPriority", "i", [0, 7])]),
    ("attr", [("Start", "d", [1e101, 4.0]), ("VTag", "s", [b"t\xc3\xa9\"x", b""]), ("Partition", "i", [2, 0])]),
])
def test_data_file_round_trip(lib, env, tmp_path, ext, writes):
    src, dst = solved(lib, env), solved(lib, env)
    for attr, typ, values in writes:
        for j, v in enumerate(values):
            assert src.setelem(attr, j, v, typ) == 0
    path = str(tmp_path / f"d.{ext}").encode()
    assert lib.HVXwrite(src.ptr, path) == 0, src.error()
    before = [dst.values(attr, typ) for attr, typ, _ in writes]
    assert lib.HVXread(dst.ptr, path) == 0, dst.error()
    assert [dst.values(attr, typ) for attr, typ, _ in writes] == before     # pending until the update
    assert dst.update() == 0
    for attr, typ, values in writes:
        got = dst.values(attr, typ)
        assert got == [v.decode() if typ == "s" else v for v in values]


def test_attr_file_writes_settable_values_only(lib, env, tmp_path):
    m = solved(lib, env)
    assert m.setelem("Lazy", 1, 2, "i") == 0 and m.update() == 0
    text = write_text(lib, m, tmp_path, "a.attr")
    assert json.loads(text) == {"Vars": {}, "Constrs": {"c1": {"Lazy": 2}}}


@pytest.mark.parametrize("text", [
    '{"Vars": {"x": {"X": 1}}}', '{"Vars": {"x": {"RHS": 1}}}', '{"Vars": {"x": {"Nope": 1}}}',
    '{"Vars": {"x": {"BranchPriority": 1.5}}}', '{"Other": {}}', '{"Vars": {"x": {"Start": 1}', '[1]',
])
def test_bad_attr_file_changes_nothing(lib, env, tmp_path, text):
    m = solved(lib, env)
    (tmp_path / "a.attr").write_text(text)
    assert lib.HVXread(m.ptr, str(tmp_path / "a.attr").encode()) == 10012
    assert m.update() == 0 and m.get("Status")[1] == 2
    assert m.values("BranchPriority", "i") == [0, 0]


def test_solution_file_reads_back_as_start(lib, env, tmp_path):
    m = solved(lib, env)
    text = write_text(lib, m, tmp_path, "s.sol")
    assert text.splitlines()[0] == "# Objective value = 7"
    assert text.splitlines()[1:] == ["x 1", "y 3"]
    assert lib.HVXread(m.ptr, str(tmp_path / "s.sol").encode()) == 0
    assert m.update() == 0
    assert m.values("Start", "d") == [1.0, 3.0]


def test_unknown_names_are_skipped_with_a_log_line(lib, env, tmp_path):
    m = solved(lib, env)
    m.setparam("OutputFlag", 1)
    log = listen(lib, m)
    (tmp_path / "s.mst").write_text("# start\nx 2\nghost 5\nfancy name 1\n")
    assert lib.HVXread(m.ptr, str(tmp_path / "s.mst").encode()) == 0
    assert m.update() == 0
    assert m.values("Start", "d") == [2.0, 1e101]
    assert [line for line in log if "ghost" in line or "fancy name" in line] == [
        "Unknown variable 'ghost' in file '%s' skipped\n" % (tmp_path / "s.mst"),
        "Unknown variable 'fancy name' in file '%s' skipped\n" % (tmp_path / "s.mst")]


def test_basis_file_round_trip(lib, env, tmp_path):
    m = solved(lib, env)
    vb, cb = m.values("VBasis", "i"), m.values("CBasis", "i")
    write_text(lib, m, tmp_path, "b.bas")
    other = solved(lib, env)
    assert lib.HVXread(other.ptr, str(tmp_path / "b.bas").encode()) == 0
    assert other.update() == 0
    assert lib.HVXoptimize(other.ptr) == 0
    assert (other.values("VBasis", "i"), other.values("CBasis", "i")) == (vb, cb)
    assert other.get("IterCount")[1] == 0            # the basis was already optimal


def test_parameter_file_goes_to_the_model_env(lib, env, tmp_path):
    m = solved(lib, env)
    assert lib.HVXsetdblparam(lib.HVXgetenv(m.ptr), b"TimeLimit", 12.5) == 0
    path = str(tmp_path / "p.prm").encode()
    assert lib.HVXwrite(m.ptr, path) == 0
    other = Model.create(lib, env)
    assert lib.HVXread(other.ptr, path) == 0
    value = C.c_double()
    assert lib.HVXgetdblparaminfo(lib.HVXgetenv(other.ptr), b"TimeLimit", C.byref(value), None, None, None) == 0
    assert value.value == 12.5


def test_iis_file_holds_the_conflict(lib, env, tmp_path):
    m = Model.create(lib, env)
    assert m.addvar(name="x") == 0 and m.addvar(name="y") == 0
    assert m.addconstr([(0, 1)], b">", 5, "need") == 0
    assert m.addconstr([(0, 1)], b"<", 3, "cap") == 0
    assert m.addconstr([(1, 1)], b"<", 1, "other") == 0
    assert lib.HVXcomputeIIS(m.ptr) == 0, m.error()
    text = write_text(lib, m, tmp_path, "c.ilp")
    assert " need: x >= 5\n" in text and " cap: x <= 3\n" in text and "other" not in text


# ---------------------------------------------------------------- JSON solution

def test_json_solution(lib, env, tmp_path):
    m = Model.create(lib, env)
    assert m.addvar(obj=1, name="x") == 0 and m.update() == 0
    assert json_solution(lib, m) == (10005, None)
    m = solved(lib, env)
    rc, text = json_solution(lib, m)
    assert rc == 0
    doc = json.loads(text)
    assert list(doc) == ["SolutionInfo", "Vars"]
    assert list(doc["SolutionInfo"]) == ["Status", "Runtime", "Work", "ObjVal", "ObjBound", "MIPGap",
                                         "IterCount", "BarIterCount", "NodeCount", "SolCount"]
    assert (doc["SolutionInfo"]["Status"], doc["SolutionInfo"]["ObjVal"], doc["SolutionInfo"]["SolCount"]) == (2, 7, 1)
    assert doc["Vars"] == [{"VarName": "x", "X": 1, "RC": 0}, {"VarName": "y", "X": 3, "RC": 0}]
    assert json.loads(write_text(lib, m, tmp_path, "s.json")) == doc


def test_json_solution_details_and_infeasible(lib, env):
    m = solved(lib, env)
    assert m.setparam("JSONSolDetail", 1) == 0
    doc = json.loads(json_solution(lib, m)[1])
    assert doc["Constrs"] == [{"ConstrName": "c0", "Slack": 0, "Pi": 1}, {"ConstrName": "c1", "Slack": 0, "Pi": 1}]
    bad = Model.create(lib, env)
    assert bad.addvar(name="x") == 0 and bad.addconstr([(0, 1)], b"<", -1) == 0
    assert lib.HVXoptimize(bad.ptr) == 0
    doc = json.loads(json_solution(lib, bad)[1])
    assert list(doc) == ["SolutionInfo"] and "ObjVal" not in doc["SolutionInfo"]
