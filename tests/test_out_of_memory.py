"""Running out of memory inside native code raises MemoryError.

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
