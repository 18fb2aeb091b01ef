"""Faults found by reordering and mutating files, by misuse and by threads:
each case here once crashed, read a wrong model or left the model broken."""
import math
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import halvexpy as hp
from halvexpy import HVX


def read_text(env, tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    m = hp.read(str(path), env)
    m.update()
    return m


def rows_of(m):
    """Each row as (name, lower, upper, {var name: coefficient})."""
    out = []
    for c in m.getConstrs():
        row = m.getRow(c)
        coeffs = {row.getVar(k).VarName: row.getCoeff(k) for k in range(row.size())}
        sense, rhs = c.Sense, c.RHS
        lo = rhs if sense in ">=" else -math.inf
        hi = rhs if sense in "<=" else math.inf
        out.append((c.ConstrName, lo, hi, coeffs))
    return out


# ---------------------------------------------------------------- MPS sections in any order

SPLIT_ROWS_MPS = """NAME split
ROWS
 N obj
 L c1
COLUMNS
 x obj 1 c1 1
RANGES
 rng c1 4
ROWS
 G c2
 E c3
COLUMNS
 y c2 1 c3 1
RHS
 rhs c1 5 c2 1
 rhs c3 2
RANGES
 rng c2 3 c3 -1
ENDATA
"""


def test_mps_ranges_before_later_rows(env, tmp_path):
    m = read_text(env, tmp_path, "split.mps", SPLIT_ROWS_MPS)
    ranges = {}
    for c in m.getConstrs():
        # A range row reads back as two bounds through the written LP file.
        ranges[c.ConstrName] = c
    assert sorted(ranges) == ["c1", "c2", "c3"]
    m.write(str(tmp_path / "split.lp"))
    text = (tmp_path / "split.lp").read_text()
    assert "c1: 1 <= x <= 5" in text
    assert "c2: 1 <= y <= 4" in text
    assert "c3: 1 <= y <= 2" in text


def test_mps_many_rows_after_a_range_read_whole(env, tmp_path):
    # Enough later rows that writing past the first range table would reach
    # other allocations.
    later = "".join(f" L r{i}\n" for i in range(2000))
    cols = "".join(f" x r{i} 1\n" for i in range(2000))
    ranges = "".join(f" rng r{i} 2\n" for i in range(2000))
    text = ("NAME big\nROWS\n N obj\n L c0\nCOLUMNS\n x c0 1\nRHS\n rhs c0 1\nRANGES\n rng c0 1\n"
            f"ROWS\n{later}COLUMNS\n{cols}RANGES\n{ranges}ENDATA\n")
    m = read_text(env, tmp_path, "big.mps", text)
    assert m.NumConstrs == 2001
    lp = tmp_path / "big.lp"
    m.write(str(lp))
    assert "r1999: -2 <= x <= 0" in lp.read_text()


def mps_sections(text):
    """(header, body lines) of each section, NAME and ENDATA included."""
    sections = []
    for line in text.splitlines():
        if line and not line[0].isspace() and not line.startswith("*"):
            sections.append((line, []))
        elif sections:
            sections[-1][1].append(line)
    return sections


def reordered(sections, rng):
    """The sections in another order where every name is defined before it
    is used, with one section split in two under repeated headers."""
    key = lambda h: h.split()[0].upper()
    head, tail = sections[0], sections[-1]
    middle = list(sections[1:-1])
    while True:
        rng.shuffle(middle)
        at = {key(h): i for i, (h, _) in enumerate(middle)}
        if all(at.get(a, -1) < at.get(b, len(middle)) for a, b in
               [("ROWS", "RHS"), ("ROWS", "RANGES"), ("ROWS", "QCMATRIX"),
                ("COLUMNS", "BOUNDS"), ("COLUMNS", "QUADOBJ"), ("COLUMNS", "QCMATRIX"),
                ("COLUMNS", "SOS")]):
            break
    # Sections whose lines stand alone may be split; a quadratic constraint
    # or an SOS set is one unit.
    splittable = [i for i, (h, _) in enumerate(middle)
                  if key(h) in ("ROWS", "COLUMNS", "RHS", "RANGES", "BOUNDS", "QUADOBJ")]
    k = rng.choice(splittable)
    h, body = middle[k]
    if len(body) > 1:
        cut = rng.randrange(1, len(body))
        middle[k:k + 1] = [(h, body[:cut]), (h, body[cut:])]
    return "\n".join(line for h, body in [head, *middle, tail] for line in [h, *body]) + "\n"


MPS_FILES = ["fuzz/corpus/model.mps", "fuzz/corpus/mps/quadratic-sos.mps"]
INSTANCE_FILES = ["afiro.mps", "flugpl.mps", "bell5.mps", "egout.mps"]


@pytest.mark.parametrize("source", MPS_FILES + INSTANCE_FILES)
def test_mps_sections_in_any_valid_order_read_the_same_model(env, tmp_path, source):
    import random
    root = pathlib.Path(__file__).resolve().parent.parent
    if source in INSTANCE_FILES:
        from conftest import instances_dir
        if instances_dir() is None:
            pytest.skip("the shared instances are not available")
        path = pathlib.Path(instances_dir()) / source
    else:
        path = root / source
    original = hp.read(str(path), env)
    original.write(str(tmp_path / "want.lp"))
    want = (tmp_path / "want.lp").read_text()
    sections = mps_sections(path.read_text())
    rng = random.Random(source)
    for k in range(12):
        text = reordered(sections, rng)
        (tmp_path / "r.mps").write_text(text)
        m = hp.read(str(tmp_path / "r.mps"), env)
        m.write(str(tmp_path / "got.lp"))
        assert (tmp_path / "got.lp").read_text() == want, text
        m.dispose()


# ---------------------------------------------------------------- out-of-range numbers

@pytest.mark.parametrize("name, text, check", [
    pytest.param("rhs.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n"
                 "RHS\n rhs c 2e400\nENDATA\n",
                 lambda m: m.getConstrs()[0].RHS == math.inf, id="mps-rhs"),
    pytest.param("neg-rhs.mps", "NAME t\nROWS\n N obj\n G c\nCOLUMNS\n x obj 1 c 1\n"
                 "RHS\n rhs c -2e400\nENDATA\n",
                 lambda m: m.getConstrs()[0].RHS == -math.inf, id="mps-rhs-negative"),
    pytest.param("bound.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n"
                 "BOUNDS\n LO bnd x -1e999\n UP bnd x 1e400\nENDATA\n",
                 lambda m: (m.getVars()[0].LB, m.getVars()[0].UB) == (-math.inf, math.inf),
                 id="mps-bounds"),
    pytest.param("tiny.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n"
                 "RHS\n rhs c 1e-400\nENDATA\n",
                 lambda m: m.getConstrs()[0].RHS == 0.0, id="mps-underflow"),
    pytest.param("rhs.lp", "Minimize\n obj: x\nSubject To\n c: x >= 1e400\nBounds\n"
                 " x <= 1e500\nEnd\n",
                 lambda m: (m.getConstrs()[0].RHS, m.getVars()[0].UB) == (math.inf, math.inf),
                 id="lp-rhs-and-bound"),
    pytest.param("small.lp", "Minimize\n obj: 0.00000000001e-400 x + 2 y\nSubject To\n"
                 " c: x + y >= 1\nEnd\n",
                 lambda m: [v.Obj for v in m.getVars()] == [0.0, 2.0], id="lp-underflow"),
])
def test_overflow_reads_as_infinity_where_the_format_allows(env, tmp_path, name, text, check):
    assert check(read_text(env, tmp_path, name, text))


@pytest.mark.parametrize("name, text, message", [
    pytest.param("obj.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1e400 c 1\nENDATA\n",
                 "line 6: coefficient of column 'x' must be finite", id="mps-objective"),
    pytest.param("coef.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c -1e400\nENDATA\n",
                 "line 6: coefficient of column 'x' must be finite", id="mps-matrix"),
    pytest.param("obj.lp", "Minimize\n obj: 1e400 x\nSubject To\n c: x >= 1\nEnd\n",
                 "line 2: coefficient must be finite", id="lp-objective"),
    pytest.param("row.lp", "Minimize\n obj: x\nSubject To\n c: 1e400 x >= 1\nEnd\n",
                 "line 4: coefficient must be finite", id="lp-row"),
    pytest.param("quad.lp", "Minimize\n obj: [ 1e400 x ^ 2 ] / 2\nSubject To\n c: x >= 1\nEnd\n",
                 "quadratic coefficient must be finite", id="lp-quadratic"),
])
def test_overflowing_coefficients_refuse_the_file(env, tmp_path, name, text, message):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(hp.HalvexError) as err:
        hp.read(str(path), env)
    assert message in str(err.value)


def test_lp_overflowing_objective_no_longer_reads_as_zero(env, tmp_path):
    # The overflowed 1e400 once became 0 and the solve reported -1 as optimal.
    path = tmp_path / "t.lp"
    path.write_text("Minimize\n obj: 1e400 x - y\nSubject To\n c: x + y <= 1\nEnd\n")
    with pytest.raises(hp.HalvexError):
        hp.read(str(path), env)


@pytest.fixture
def xy_model(model):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    model.addConstr(x + y <= 4, name="c")
    model.update()
    return model


@pytest.mark.parametrize("name, text, message", [
    pytest.param("s.mst", "x 1e400\n", "line 1: value out of range '1e400'", id="mst-overflow"),
    pytest.param("s.mst", "x -inf\n", "line 1: value out of range '-inf'", id="mst-infinite"),
    pytest.param("h.hnt", "y 1e999 3\n", "line 1: value out of range '1e999'", id="hint-overflow"),
    pytest.param("a.attr", '{"Vars": {"x": {"Obj": 1e400}}}', "attribute Obj: Obj is infinite",
                 id="attr-coefficient"),
])
def test_data_file_overflow_refused_before_anything_changes(xy_model, tmp_path, name, text,
                                                            message):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(hp.HalvexError) as err:
        xy_model.read(str(path))
    assert err.value.errno == HVX.ERROR_FILE_READ
    assert message in str(err.value)
    xy_model.update()
    x = xy_model.getVars()[0]
    assert (x.Obj, x.Start) == (0.0, HVX.UNDEFINED)


def test_attr_file_overflowing_bounds_read_as_infinite(xy_model, tmp_path):
    path = tmp_path / "b.attr"
    path.write_text('{"Vars": {"x": {"LB": -1e400, "UB": 1e400}}, '
                    '"Constrs": {"c": {"RHS": 1e999}}}')
    xy_model.read(str(path))
    xy_model.update()
    x = xy_model.getVars()[0]
    assert (x.LB, x.UB, xy_model.getConstrs()[0].RHS) == (-math.inf, math.inf, math.inf)


# ---------------------------------------------------------------- NaN range bounds

@pytest.mark.parametrize("update_mode", [0, 1])
@pytest.mark.parametrize("lower, upper", [
    pytest.param(math.nan, 1.0, id="nan-lower"),
    pytest.param(math.nan, math.nan, id="nan-both"),
    pytest.param(1.0, math.nan, id="nan-upper"),
])
def test_add_range_with_nan_adds_nothing(model, update_mode, lower, upper):
    model.Params.UpdateMode = update_mode
    x, y = model.addVar(), model.addVar()
    model.update()
    with pytest.raises(hp.HalvexError) as err:
        model.addRange(x + y, lower, upper)
    assert err.value.errno == HVX.ERROR_INVALID_ARGUMENT
    model.update()
    assert (len(model.getVars()), model.NumVars) == (2, 2)
    assert (len(model.getConstrs()), model.NumConstrs) == (0, 0)
    c = model.addRange(x + y, 1, 2)
    model.update()
    assert len(model.getVars()) == model.NumVars
    assert c.index == 0


@pytest.mark.parametrize("shift, lower, upper", [
    pytest.param(-1e26, 0, 5, id="constant-lifts-upper-past-limit"),
    pytest.param(1e26, 0, 5, id="constant-drops-lower-past-limit"),
    pytest.param(0, -1e30, 1e30, id="both-clamped"),
    pytest.param(3, 1, 2, id="plain"),
])
def test_range_placeholders_follow_the_library(model, shift, lower, upper):
    # The constant of the expression moves both bounds; a range placeholder
    # counted on the unshifted bounds once disagreed with the slack columns.
    x = model.addVar()
    model.update()
    model.addRange(x + shift, lower, upper)
    model.update()
    assert len(model.getVars()) == model.NumVars
    model.addVar()
    model.update()
    assert len(model.getVars()) == model.NumVars


# ---------------------------------------------------------------- counts beyond int

@pytest.mark.parametrize("indexes", [
    pytest.param((2**31, 3), id="first-set"),
    pytest.param((2**31,), id="one-set"),
    pytest.param((3, 2**31), id="second-set"),
    pytest.param((2**16, 2**16), id="product"),
    pytest.param((2**100,), id="huge"),
])
def test_add_vars_beyond_int_refused_before_allocating(model, indexes):
    with pytest.raises(hp.HalvexError) as err:
        model.addVars(*indexes)
    assert err.value.errno == HVX.ERROR_INVALID_ARGUMENT
    assert "more than 2147483647 keys" in str(err.value)
    model.update()
    assert (model.NumVars, len(model.getVars())) == (0, 0)


@pytest.mark.parametrize("make", [
    pytest.param(lambda: hp.MLinExpr.zeros(2**31), id="mlinexpr"),
    pytest.param(lambda: hp.MQuadExpr.zeros(2**31), id="mquadexpr"),
    pytest.param(lambda: hp.MQuadExpr.zeros((2**16, 2**16)), id="mquadexpr-product"),
])
def test_matrix_shapes_beyond_int_refused_before_allocating(make):
    with pytest.raises(hp.HalvexError, match="more than 2147483647 elements"):
        make()


# ---------------------------------------------------------------- duplicate row names

@pytest.mark.parametrize("name, text", [
    pytest.param("d.mps", "NAME d\nROWS\n N obj\n L c1\n G c1\nCOLUMNS\n x obj 1 c1 1\nENDATA\n",
                 id="mps"),
    pytest.param("d.lp", "Minimize\n obj: x\nSubject To\n c1: x >= 1\n c1: x <= 4\nEnd\n",
                 id="lp"),
    pytest.param("q.lp", "Minimize\n obj: x\nSubject To\n c1: x >= 1\n c1: [ x ^ 2 ] <= 4\nEnd\n",
                 id="lp-quadratic"),
])
def test_duplicate_row_names_refused_in_both_formats(env, tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(hp.HalvexError) as err:
        hp.read(str(path), env)
    assert "duplicate row name 'c1'" in str(err.value)


def test_written_duplicate_names_read_back(env, model, tmp_path):
    # The writers rename repeated names, so a model with them still round-trips.
    x = model.addVar(name="x")
    model.addConstr(x >= 1, name="c")
    model.addConstr(x <= 4, name="c")
    model.update()
    for ext in ("lp", "mps"):
        path = tmp_path / f"dup.{ext}"
        model.write(str(path))
        back = hp.read(str(path), env)
        back.update()
        assert back.NumConstrs == 2
        back.dispose()


# ---------------------------------------------------------------- names that are not UTF-8

@pytest.mark.parametrize("name, data", [
    pytest.param("u.mps", b"NAME t\xff\nROWS\n N obj\n L c\xe9\nCOLUMNS\n x\xff obj 1 c\xe9 1\n"
                 b"RHS\n rhs c\xe9 2\nENDATA\n", id="mps"),
    pytest.param("u.lp", b"\\ Problem name: t\xff\nMinimize\n obj: x\xff\nSubject To\n"
                 b" c\xe9: x\xff >= 2\nEnd\n", id="lp"),
])
def test_non_utf8_names_settled_at_reading(env, tmp_path, name, data):
    m = read_text(env, tmp_path, name, data)
    assert m.ModelName == "t\ufffd"
    assert [v.VarName for v in m.getVars()] == ["x\ufffd"]
    assert [c.ConstrName for c in m.getConstrs()] == ["c\ufffd"]
    assert m.getVarByName("x\ufffd") is not None
    out = tmp_path / "again.lp"
    m.write(str(out))
    again = read_text(env, tmp_path, "again.lp", out.read_bytes())
    assert [v.VarName for v in again.getVars()] == ["x\ufffd"]


# ---------------------------------------------------------------- threads

def test_attribute_read_during_another_threads_solve_says_why(env):
    m = hp.Model("busy", env)
    x = m.addVars(30, vtype=HVX.BINARY, obj=1)
    m.addConstr(x.sum() <= 15)
    m.ModelSense = HVX.MAXIMIZE
    entered, release = threading.Event(), threading.Event()

    def cb(model, where):
        if not entered.is_set():
            entered.set()
            release.wait(30)

    t = threading.Thread(target=m.optimize, args=(cb,))
    t.start()
    try:
        assert entered.wait(30)
        for read in (lambda: m.NumVars, lambda: m.getAttr("ObjVal"), lambda: x[0].X):
            with pytest.raises(AttributeError, match="optimization in progress"):
                read()
    finally:
        release.set()
        t.join()
    assert m.NumVars == 30


SIGINT_SCRIPT = textwrap.dedent("""
    import os, random, signal, sys, threading, time
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0})
    # Python's own handler, or SIGINT ignored as in a background job: the
    # solves arm theirs over either, and put it back.
    signal.signal(signal.SIGINT, getattr(signal, sys.argv[1]))
    before = signal.getsignal(signal.SIGINT)

    def market_split(seed):
        rnd = random.Random(seed)
        m = hp.Model("split", env)
        x = m.addVars(40, vtype="B")
        for i in range(5):
            a = [rnd.randint(0, 99) for _ in range(40)]
            m.addConstr(hp.quicksum(a[j] * x[j] for j in range(40)) == sum(a) // 2)
        m.Params.TimeLimit = 60
        return m

    models = [market_split(s) for s in range(3)]
    threads = [threading.Thread(target=m.optimize) for m in models]
    for t in threads:
        t.start()

    def running(m):
        try:
            m.NumVars
        except AttributeError as e:
            return "optimization in progress" in str(e)
        return False

    # Every solve has begun (a loaded machine may start the threads late).
    deadline = time.monotonic() + 30
    while not all(running(m) for m in models) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.5)
    os.kill(os.getpid(), signal.SIGINT)
    for t in threads:
        t.join()
    print(*[m.Status for m in models])
    # The handler of before is back once every solve has ended, and a
    # further SIGINT reaches it: Python's raises, an ignored one does nothing.
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.5)
        reached = "nothing"
    except KeyboardInterrupt:
        reached = "KeyboardInterrupt"
    print(signal.getsignal(signal.SIGINT) is before, reached)
""")


@pytest.mark.parametrize("before, reached", [("default_int_handler", "KeyboardInterrupt"),
                                             ("SIG_IGN", "nothing")])
def test_ctrl_c_stops_every_armed_solve(before, reached):
    out = subprocess.run([sys.executable, "-c", SIGINT_SCRIPT, before], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    statuses, restored = out.stdout.split("\n")[:2]
    assert statuses.split() == [str(HVX.INTERRUPTED)] * 3
    assert restored.split() == ["True", reached], restored


# ---------------------------------------------------------------- stale handles, bounded memory

def test_stale_handles_refused_long_after_many_later_frees(libhvx):
    from lib_model_support import P, bind, new_env
    lib = bind(libhvx)
    env = new_env(lib)
    stale_model, stale_env = P(), P()
    assert lib.HVXnewmodel(env, stale_model, b"old", 0, None, None, None, None, None) == 0
    stale_env = P(lib.HVXgetenv(stale_model))
    assert lib.HVXfreemodel(stale_model) == 0
    # Enough later models that freed handles are long destroyed; none of
    # them may take an address handed out before.
    seen = set()
    for _ in range(3000):
        m = P()
        assert lib.HVXnewmodel(env, m, b"new", 0, None, None, None, None, None) == 0
        seen.add(m.value)
        seen.add(lib.HVXgetenv(m))
        assert lib.HVXfreemodel(m) == 0
    assert stale_model.value not in seen and stale_env.value not in seen
    assert lib.HVXupdatemodel(stale_model) == 10002
    assert lib.HVXgetmerrormsg(stale_model) == b"Model has been freed"
    assert lib.HVXsetintparam(stale_env, b"Threads", 1) == 10002
    assert lib.HVXgeterrormsg(stale_env) == b"Environment has been freed"
    assert lib.HVXfreemodel(stale_model) == 0
    lib.HVXfreeenv(env)


def test_callback_data_kept_past_many_callbacks_refused(env):
    kept = []

    def keep(model, where):
        if not kept:
            kept.append(model._callback)

    def mip():
        m = hp.Model("k", env)
        x = m.addVars(8, vtype=HVX.BINARY, obj=range(3, 11))
        m.addConstr(x.prod({i: i + 2 for i in range(8)}) <= 15)
        m.ModelSense = HVX.MAXIMIZE
        return m

    first = mip()
    first.optimize(keep)
    for _ in range(60):    # well over a thousand later callback calls
        m = mip()
        m.optimize(lambda model, where: None)
        m.dispose()
    w = kept[0]
    w._setsol = [0.0] * w._n
    with pytest.raises(hp.HalvexError) as err:
        w._solnow()
    assert err.value.errno == HVX.ERROR_CALLBACK


# ---------------------------------------------------------------- found by fuzzing the readers

def test_negative_sos_weight_survives_lp_round_trip(env, tmp_path):
    m = read_text(env, tmp_path, "s.mps", "NAME s\nROWS\n N obj\n L lim\nCOLUMNS\n a obj 1 lim 1\n"
                  " c obj 3 lim 1\nRHS\n rhs lim 4\nSOS\n S2 SOS s2 2\n a -2.5\n c 3\nENDATA\n")
    m.write(str(tmp_path / "s.lp"))
    back = read_text(env, tmp_path, "s2.lp", (tmp_path / "s.lp").read_text())
    assert back.NumSOS == 1
    assert "a:-2.5" in (tmp_path / "s.lp").read_text()


def test_quadratic_term_just_below_infinity_round_trips(env, tmp_path):
    # 5e99 is written doubled inside "[ ] / 2": 1e100 must be written as a
    # number, not as infinity.
    m = read_text(env, tmp_path, "q.lp", "Maximize\n obj: x + [ - 1e100 x * y ] / 2\n"
                  "Subject To\n c: x + y <= 1\nEnd\n")
    for ext in ("lp", "mps"):
        m.write(str(tmp_path / f"out.{ext}"))
        back = read_text(env, tmp_path, f"back.{ext}", (tmp_path / f"out.{ext}").read_text())
        assert back.getObjective().getCoeff(0) == m.getObjective().getCoeff(0)


@pytest.mark.parametrize("name, text", [
    pytest.param("c.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1e100 c 1\nENDATA\n",
                 id="mps-objective"),
    pytest.param("w.mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n y obj 1 c 1\n"
                 "SOS\n S1 SOS s 1\n x 1e400\n y 2\nENDATA\n", id="mps-sos-weight"),
    pytest.param("c.lp", "Minimize\n obj: 1e100 x\nSubject To\n c: x >= 1\nEnd\n",
                 id="lp-objective"),
    pytest.param("w.lp", "Minimize\n obj: x + y\nSubject To\n c: x + y >= 1\nSOS\n"
                 " s: S1 :: x:1e400 y:2\nEnd\n", id="lp-sos-weight"),
])
def test_coefficients_at_infinity_refused(env, tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(hp.HalvexError, match="must be finite"):
        hp.read(str(path), env)
