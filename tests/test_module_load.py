"""What Python can observe of the module's load sequence: one module object
per process and interpreter, the capsule table, the tail bindings, recovery
from a failed load, and no NumPy or SciPy at import."""
import ctypes
import importlib
import subprocess
import sys
import textwrap

import pytest

import halvexpy


def run_python(code):
    """Runs `code` in a fresh interpreter; returns its stdout (fails on error)."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_second_import_and_reload_give_the_same_module():
    hvx = halvexpy.HVX
    assert importlib.import_module("halvexpy") is halvexpy
    assert importlib.reload(halvexpy) is halvexpy
    # The body did not run again: the classes it made are still the ones bound.
    assert halvexpy.HVX is hvx


def test_import_after_losing_sys_modules_entry_gives_the_same_module(monkeypatch):
    hvx = halvexpy.HVX
    monkeypatch.delitem(sys.modules, "halvexpy")
    again = importlib.import_module("halvexpy")
    assert again is halvexpy
    assert again.HVX is hvx


def test_module_attributes_from_the_tail():
    assert halvexpy.__doc__ is None
    assert halvexpy.__test__ == {} and type(halvexpy.__test__) is dict


def test_capsule_table():
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    table = halvexpy.__capi__
    assert {key: get_name(cap).decode() for key, cap in table.items()} == {
        "callbackstub": "int (__stdcall )(void *, void *, int, void *)",
        "logcallbackstub": "int (__stdcall )(char *, void *)",
    }
    assert list(table) == ["callbackstub", "logcallbackstub"]


@pytest.mark.parametrize("first", ["main", "subinterpreter"])
def test_only_one_interpreter_per_process_loads_the_module(first):
    # A shared-GIL subinterpreter reaches the module's own create hook.
    out = run_python(f"""
        try:
            import _interpreters as si          # 3.13: failures come back
            interp = si.create("legacy")

            def run(code):
                failed = si.run_string(interp, code)
                if failed is not None:
                    print(failed.formatted)     # "ImportError: ..."
        except ImportError:
            import _xxsubinterpreters as si     # 3.12: failures are raised
            interp = si.create(isolated=False)

            def run(code):
                try:
                    si.run_string(interp, code)
                except si.RunFailedError as exc:
                    print(exc)                  # "<class 'ImportError'>: ..."
        if {first!r} == "main":
            import halvexpy
            run("import halvexpy")
        else:
            run("import halvexpy")
            try:
                import halvexpy
            except ImportError as exc:
                print(type(exc).__name__ + ": " + str(exc))
    """)
    assert "ImportError" in out
    assert "Interpreter change detected - this module can only be loaded into one " \
           "interpreter per process." in out


def test_loaded_under_another_name_registers_halvexpy():
    out = run_python("""
        import importlib.util, sys
        origin = importlib.util.find_spec("halvexpy").origin
        spec = importlib.util.spec_from_file_location("alias.halvexpy", origin)
        mod = importlib.util.module_from_spec(spec)
        sys.modules[spec.name] = mod
        spec.loader.exec_module(mod)
        print(sys.modules["halvexpy"] is mod, mod.__name__)
        import halvexpy
        print(halvexpy is mod)
    """)
    assert out.split() == ["True", "alias.halvexpy", "True"]


def test_failed_load_leaves_the_process_unloaded():
    # `os` refused: the first unit fails, so does the import, with an entry
    # naming the module's initialisation; the next import starts afresh.
    out = run_python("""
        import sys, traceback
        saved = sys.modules["os"]
        sys.modules["os"] = None
        try:
            import halvexpy
        except ImportError as exc:
            failed = exc
        sys.modules["os"] = saved   # reading the entries' lines may need it
        names = [f.name for f in traceback.extract_tb(failed.__traceback__)]
        print("failed", "init halvexpy" in names, "halvexpy" in sys.modules)
        import halvexpy
        print("loaded", halvexpy.HVX.OPTIMAL, halvexpy.os is saved)
    """)
    assert out.split() == ["failed", "True", "False", "loaded", "2", "True"]


def test_imports_without_numpy_and_scipy():
    out = run_python("""
        import sys

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] in ("numpy", "scipy"):
                    raise ImportError("blocked: " + name)
                return None

        sys.meta_path.insert(0, Refuse())
        import halvexpy
        print(halvexpy.HVX.Attr.ObjVal, "numpy" in sys.modules, "scipy" in sys.modules)
    """)
    assert out.split() == ["ObjVal", "False", "False"]


def test_import_on_the_series_it_was_built_for_warns_nothing():
    # The version check compares with the series the module was compiled
    # for, so a build for this interpreter imports under -W error.
    r = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", "import halvexpy"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
