"""Micro-benchmarks of the scalar expressions (not tests: nothing asserts).

Targets: quicksum over 10**6 prebuilt terms and LinExpr(coeffs, vars) with
10**6 terms each under 0.1 s; `expr += c * x` in a Python loop at most
0.25 us per term beyond the cost of the loop itself.

Run: .venv/bin/python bench/bench_expr.py
"""

import halvexpy
from timing import best, print_rows

N = 10 ** 6


def make_vars(n):
    var = halvexpy.Var
    return [var(None, i) for i in range(n)]


def main():
    if not isinstance(getattr(halvexpy, "Var", None), type):
        print("halvexpy binds no Var class yet; nothing to measure")
        return
    xs = make_vars(N)
    cs = [float(i % 7 + 1) for i in range(N)]
    rows = []

    rows.append(("LinExpr(coeffs, vars), 1e6 terms", best(lambda: halvexpy.LinExpr(cs, xs), 5), 0.1))
    if hasattr(halvexpy, "quicksum"):
        terms = [c * x for c, x in zip(cs, xs)]
        rows.append(("quicksum of 1e6 Var", best(lambda: halvexpy.quicksum(xs), 5), 0.1))
        rows.append(("quicksum of 1e6 one-term LinExpr", best(lambda: halvexpy.quicksum(terms), 5), 0.1))
        del terms

    def empty_loop():
        e = halvexpy.LinExpr()
        for c, x in zip(cs, xs):
            pass
        return e

    def add_loop():
        e = halvexpy.LinExpr()
        for c, x in zip(cs, xs):
            e += c * x
        return e

    # The two loops alternate so that both minima see the same machine load.
    base, full = float("inf"), float("inf")
    for _ in range(9):
        base = min(base, best(empty_loop, 1))
        full = min(full, best(add_loop, 1))
    per_term_us = (full - base) / N * 1e6
    rows.append(("expr += c * x, us per term beyond the loop", per_term_us, 0.25))

    def plus_chain():
        e = halvexpy.LinExpr()
        for x in xs[:200000]:
            e = e + x
        return e.size()
    rows.append(("e = e + x, 2e5 terms (chained)", best(plus_chain, 3), None))

    e = halvexpy.LinExpr(cs, xs)
    rows.append(("_normalize of 1e6 distinct terms", best(lambda: halvexpy.LinExpr(e)._normalize(), 3), None))
    rows.append(("e * 2.0 with 1e6 terms", best(lambda: e * 2.0, 3), None))

    print_rows(rows, unit=lambda name: "us" if "us per" in name else "s")


if __name__ == "__main__":
    main()
