"""The shared test instances: each reads with its published sizes and survives a write and a re-read."""
import pathlib

import pytest

from conftest import instances_dir
from lib_files_support import read_model, snapshot
from lib_model_support import bind, new_env

if instances_dir() is None:
    pytest.skip("the shared instances are not available", allow_module_level=True)
INSTANCES = pathlib.Path(instances_dir())

# name, rows, columns, nonzeros, integer columns (binaries included).  Sizes as
# HiGHS reports them; gas11 holds 12 entries of magnitude 1e-9 that HiGHS
# drops and a direct count of the file keeps (2166).
SIZES = [
    ("25fv47", 821, 1571, 10400, 0),
    ("80bau3b", 2262, 9799, 21002, 0),
    ("adlittle", 56, 97, 383, 0),
    ("afiro", 27, 32, 83, 0),
    ("bell5", 91, 104, 266, 58),
    ("bgetam", 400, 688, 2409, 0),
    ("box1", 231, 261, 651, 0),
    ("dcmulti", 290, 548, 1315, 75),
    ("egout", 98, 141, 282, 55),
    ("etamacro", 400, 688, 2409, 0),
    ("ex72a", 197, 215, 467, 0),
    ("flugpl", 18, 18, 46, 11),
    ("forest6", 66, 95, 210, 0),
    ("galenet", 8, 8, 16, 0),
    ("gams10am", 114, 61, 297, 0),
    ("gas11", 459, 862, 2166, 0),
    ("greenbea", 2392, 5405, 30877, 0),
    ("gt2", 29, 188, 376, 188),
    ("lseu", 28, 89, 309, 89),
    ("p0548", 176, 548, 1711, 548),
    ("refinery", 323, 464, 1626, 0),
    ("rgn", 24, 180, 460, 100),
    ("shell", 536, 1775, 3556, 0),
    ("stair", 356, 467, 3856, 0),
    ("standata", 359, 1075, 3031, 0),
    ("standgub", 361, 1184, 3139, 0),
    ("standmps", 467, 1075, 3679, 0),
    ("woodinfe", 35, 89, 140, 0),
]


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture(scope="module")
def lib_env(lib):
    e = new_env(lib, quiet=True)
    yield e
    lib.HVXfreeenv(e)


def test_table_covers_every_instance():
    assert sorted(p.stem for p in INSTANCES.glob("*.mps")) == sorted(row[0] for row in SIZES)


@pytest.mark.parametrize("name, rows, cols, nnz, nint", SIZES, ids=[row[0] for row in SIZES])
def test_instance_reads_with_published_sizes(lib, lib_env, name, rows, cols, nnz, nint):
    rc, m = read_model(lib, lib_env, INSTANCES / f"{name}.mps")
    assert rc == 0, lib.HVXgeterrormsg(lib_env)
    try:
        assert (m.count("NumConstrs"), m.count("NumVars"), m.count("NumNZs"), m.count("NumIntVars")) == \
            (rows, cols, nnz, nint)
    finally:
        m.free()


# LP files cannot carry many Netlib names (leading digits, brackets), which
# are then written as default names; the names are compared for MPS only.
@pytest.mark.parametrize("ext", ["mps", "lp"])
@pytest.mark.parametrize("name", [row[0] for row in SIZES])
def test_instance_write_read_round_trip(lib, lib_env, tmp_path, name, ext):
    rc, m = read_model(lib, lib_env, INSTANCES / f"{name}.mps")
    assert rc == 0
    out = tmp_path / f"copy.{ext}"
    try:
        assert lib.HVXwrite(m.ptr, str(out).encode()) == 0, m.error()
        rc, back = read_model(lib, lib_env, out)
        assert rc == 0, lib.HVXgeterrormsg(lib_env)
        try:
            assert snapshot(back, names=ext == "mps") == snapshot(m, names=ext == "mps")
        finally:
            back.free()
    finally:
        m.free()


# ---------------------------------------------------------------- through the module

halvexpy = pytest.importorskip("halvexpy")
def test_module_reads_solves_and_writes_an_instance(tmp_path, env):
    import json
    m = halvexpy.read(str(INSTANCES / "afiro.mps"), env)
    assert (m.NumConstrs, m.NumVars, m.NumNZs) == (27, 32, 83)
    m.optimize()
    assert m.ObjVal == pytest.approx(-464.75314286, rel=1e-6)
    assert json.loads(m.getJSONSolution())["SolutionInfo"]["Status"] == 2
    m.write(str(tmp_path / "afiro.lp"))
    back = halvexpy.read(str(tmp_path / "afiro.lp"), env)
    assert (back.NumConstrs, back.NumVars, back.NumNZs) == (27, 32, 83)
    back.dispose()
    m.dispose()


def test_module_read_failure_carries_the_library_message(tmp_path, env):
    (tmp_path / "bad.lp").write_text("Minimize\n x +\nEnd\n")
    with pytest.raises(halvexpy.HalvexError) as err:
        halvexpy.read(str(tmp_path / "bad.lp"), env)
    assert err.value.errno == 0
    assert "bad.lp" in err.value.message and "line 3" in err.value.message
