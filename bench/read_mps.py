"""Reading a large MPS file through the library: about a million nonzeros.

Run with the project's venv after `make install`:  .venv/bin/python bench/read_mps.py [--keep]
Writes the file once into a temporary folder, then times HVXreadmodel (and,
for comparison, HVXwrite of the same model) a few times and prints the best.
"""
import ctypes as C
import importlib.util
import os
import random
import sys
import tempfile
import time

ROWS, COLS, PER_COL = 100_000, 200_000, 5      # 1,000,000 nonzeros


def library():
    spec = importlib.util.find_spec("halvexpy")
    lib = C.CDLL(os.path.join(os.path.dirname(spec.origin), ".libs", "libhalvex110.so"))
    P = C.c_void_p
    for name, res, args in [
        ("HVXemptyenvadvinternal", C.c_int, [C.POINTER(P), C.c_int, C.c_int, C.c_int, C.c_int] + [P] * 7),
        ("HVXstartenv", C.c_int, [P]), ("HVXfreeenv", None, [P]),
        ("HVXsetintparam", C.c_int, [P, C.c_char_p, C.c_int]),
        ("HVXreadmodel", C.c_int, [P, C.c_char_p, C.POINTER(P)]),
        ("HVXwrite", C.c_int, [P, C.c_char_p]), ("HVXfreemodel", C.c_int, [P]),
        ("HVXgetintattr", C.c_int, [P, C.c_char_p, C.POINTER(C.c_int)]),
        ("HVXgeterrormsg", C.c_char_p, [P]),
    ]:
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


def write_instance(path):
    rnd = random.Random(1)
    with open(path, "w") as f:
        f.write("NAME big\nROWS\n N obj\n")
        f.writelines(f" L r{i}\n" for i in range(ROWS))
        f.write("COLUMNS\n")
        for j in range(COLS):
            f.write(f"    x{j}  obj  {rnd.uniform(-5, 5):.6g}\n")
            f.writelines(f"    x{j}  r{r}  {rnd.uniform(-10, 10):.6g}\n" for r in rnd.sample(range(ROWS), PER_COL))
        f.write("RHS\n")
        f.writelines(f"    rhs  r{i}  {rnd.uniform(1, 100):.6g}\n" for i in range(ROWS))
        f.write("BOUNDS\n")
        f.writelines(f" UP bnd  x{j}  {rnd.uniform(1, 10):.6g}\n" for j in range(0, COLS, 2))
        f.write("ENDATA\n")


def main():
    lib = library()
    env = C.c_void_p()
    assert lib.HVXemptyenvadvinternal(C.byref(env), 0, 11, 0, 3, *[None] * 7) == 0
    assert lib.HVXstartenv(env) == 0
    lib.HVXsetintparam(env, b"OutputFlag", 0)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.mps")
        write_instance(path)
        print(f"file: {os.path.getsize(path) / 1e6:.1f} MB, {COLS * PER_COL:,} nonzeros")
        best_read = best_write = float("inf")
        for _ in range(3):
            model = C.c_void_p()
            t = time.perf_counter()
            rc = lib.HVXreadmodel(env, path.encode(), C.byref(model))
            best_read = min(best_read, time.perf_counter() - t)
            assert rc == 0, lib.HVXgeterrormsg(env)
            nz = C.c_int()
            lib.HVXgetintattr(model, b"NumNZs", C.byref(nz))
            assert nz.value == COLS * PER_COL
            t = time.perf_counter()
            assert lib.HVXwrite(model, os.path.join(tmp, "copy.mps").encode()) == 0
            best_write = min(best_write, time.perf_counter() - t)
            lib.HVXfreemodel(model)
        print(f"HVXreadmodel: {best_read:.3f} s (best of 3)")
        print(f"HVXwrite:     {best_write:.3f} s (best of 3)")
    lib.HVXfreeenv(env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
