"""Running out of memory inside native code raises MemoryError, or is met
without one where the module can do without the memory.

Each case runs in a child interpreter whose address space is capped just
above what it already uses, so the allocation that fails is one made by the
module's C++ code; the child must end with MemoryError, never a signal.
"""
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="needs RLIMIT_AS")

PRELUDE = textwrap.dedent("""
    import resource
    import halvexpy

    def cap(extra_mb):
        with open("/proc/self/statm") as f:
            pages = int(f.read().split()[0])
        used = pages * resource.getpagesize()
        limit = used + extra_mb * 2 ** 20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    x = halvexpy.Var(None, 0)
    y = halvexpy.Var(None, 1)
""")

CASES = [
    pytest.param("""
        e = x + 2 * y
        cap(64)
        while True:
            e = e + e
    """, id="linexpr-add"),
    pytest.param("""
        e = x + 2 * y
        cap(64)
        while True:
            e += e
    """, id="linexpr-inplace-add"),
    pytest.param("""
        q = x * y + x
        cap(64)
        while True:
            q = q + q
    """, id="quadexpr-add"),
    pytest.param("""
        e = x + y
        cap(64)
        while True:
            e = e * 2.0 + e
    """, id="linexpr-multiply"),
    pytest.param("""
        n = 4 * 10 ** 6
        coeffs = [1.0] * n
        xs = [x] * n
        cap(16)
        halvexpy.LinExpr(coeffs, xs)
    """, id="linexpr-init"),
    pytest.param("""
        n = 4 * 10 ** 6
        coeffs = [1.0] * n
        xs = [x] * n
        cap(16)
        halvexpy.QuadExpr(halvexpy.LinExpr(coeffs, xs))
    """, id="quadexpr-init"),
]


@pytest.mark.parametrize("body", CASES)
def test_out_of_memory_raises_memory_error(body):
    code = PRELUDE + textwrap.dedent("""
        try:
        {}
        except MemoryError:
            raise SystemExit(3)
        raise SystemExit(0)
    """).format(textwrap.indent(textwrap.dedent(body), "    "))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 3, (proc.returncode, proc.stderr[-2000:])


def test_reads_without_memory_for_a_copy_ask_the_library():
    # A loop of single reads would copy the 10**6 values with one list call;
    # under the cap the copy (and its positions) cannot be allocated, so
    # every read asks the library instead, and none fails.
    code = PRELUDE + textwrap.dedent("""
        env = halvexpy.Env(params={"OutputFlag": 0})
        m = halvexpy.Model("capped", env)
        xs = m.addVars(10 ** 6, ub=1.0, obj=-1.0)
        m.optimize()
        vs = list(xs.values())
        cap(64)
        # Whatever the allocator keeps free is taken too, but for 2 MB.
        hog = []
        while True:
            try:
                hog.append(bytearray(2 ** 20))
            except MemoryError:
                break
        del hog[-2:]
        assert all(v.X == 1.0 for v in vs) and all(v.X == 1.0 for v in vs)
        print("read")
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0 and proc.stdout.strip() == "read", proc.stderr[-2000:]
