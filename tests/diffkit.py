"""Differential testing kit: seeded small models, references that share none
of the library's code, and a checker of returned points.

A model is a plain dict (the layout of tests/data/wrong_answers/README.md):

    sense      1 minimise, -1 maximise
    vars       [lb, ub, vtype] per variable, vtype in C B I S N; |bound| >= 1e100 is infinite
    obj        linear objective, objcon its constant, Q [[i, j, q]] objective terms q*x_i*x_j
    rows       [indices, values, lo, hi]: lo <= a.x <= hi
    qcons      [indices, values, [[i, j, q]], sense, rhs]
    sos        [type, indices, weights]
    gen        general constraints: {"k": max|min|abs|and|or|norm|ind|pwl, "r": result, ...}
    pwlobj     [j, xs, ys]: a piecewise-linear objective term of variable j

and, beyond the file format, `multi` ([coefs, constant, priority, weight] per objective, in
place of `obj`), `lazy` (rows given by cbLazy at MIPSOL instead of being in the model), and
`call` ("solve", "relax", "fixed", or [relaxobjtype, minrelax, vrelax, crelax] for feasRelaxS).

`run_library` builds and solves a model through halvexpy, `reference` solves it with
PySCIPOpt (or by enumeration when every variable is integer and the domains are small),
`violations` checks a point against the model as written, and `judge` compares the two
answers and says agree / wrong / refused / reference error / tolerance.
"""
import itertools
import math
import random

import numpy as np

BIG = 1e100
FEAS_TOL = 1e-6     # absolute, for bounds, rows, sets and general constraints
INT_TOL = 1e-5      # integrality, as the solvers' default
OBJ_REL = 1e-6
OBJ_ABS = 1e-6
MIP_GAP = 1e-4      # the default relative MIPGap: OPTIMAL means a gap within it
HUGE = 1e19         # a value this large in an answer is a stand-in for infinity
REFUSALS = (10020, 10024)

DEFINITE = ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")


def inf(v):
    return abs(v) >= BIG


def is_int(vtype):
    return vtype in "BIN"


# ------------------------------------------------------------------ objective and checker

def _pwl_value(xs, ys, t):
    """The piecewise-linear function through (xs, ys), extended by its end slopes."""
    n = len(xs)
    if n == 1:
        return ys[0]
    if t <= xs[0]:
        k = 0
    elif t >= xs[-1]:
        k = n - 2
    else:
        k = max(i for i in range(n - 1) if xs[i] <= t)
        while k < n - 2 and xs[k + 1] <= t:
            k += 1
    if xs[k + 1] == xs[k]:
        return ys[k + 1]
    return ys[k] + (ys[k + 1] - ys[k]) * (t - xs[k]) / (xs[k + 1] - xs[k])


def objectives(md, x):
    """Values of every objective at x: [obj] or one per entry of `multi`."""
    if md.get("multi"):
        return [sum(c * v for c, v in zip(coefs, x)) + con for coefs, con, *_ in md["multi"]]
    val = md.get("objcon", 0.0) + sum(c * v for c, v in zip(md["obj"], x))
    val += sum(q * x[i] * x[j] for i, j, q in md.get("Q", []))
    val += sum(_pwl_value(xs, ys, x[j]) for j, xs, ys in md.get("pwlobj", []))
    return [val]


def blended(md, values):
    """The one figure the optimum is judged by: the objective, or the weighted sum of several
    objectives that share a priority."""
    if not md.get("multi"):
        return values[0]
    return sum(w * v for (_, _, _, w), v in zip(md["multi"], values))


def _row_value(idx, val, x):
    return sum(a * x[i] for i, a in zip(idx, val))


def _qrow_value(idx, val, quad, x):
    return _row_value(idx, val, x) + sum(q * x[i] * x[j] for i, j, q in quad)


def violations(md, x, tol=FEAS_TOL, int_tol=INT_TOL, rows=None):
    """What the point x breaks in the model as written, as (amount, text) pairs."""
    out = []

    def over(amount, text, scale=1.0):
        if amount > tol:
            out.append((amount, text, scale))

    for j, (lb, ub, vt) in enumerate(md["vars"]):
        v = x[j]
        if not math.isfinite(v) or abs(v) >= HUGE:
            out.append((math.inf, f"x{j} = {v}", 1.0))
            continue
        if vt in "SN" and abs(v) <= tol:
            continue
        if not inf(lb):
            over(lb - v, f"x{j} = {v} below {lb}")
        if not inf(ub):
            over(v - ub, f"x{j} = {v} above {ub}")
        if is_int(vt) and abs(v - round(v)) > int_tol:
            out.append((abs(v - round(v)), f"x{j} = {v} not integral", 1.0))
    for k, (idx, val, lo, hi) in enumerate(md.get("rows", []) if rows is None else rows):
        a = _row_value(idx, val, x)
        scale = max([1.0] + [abs(c * x[i]) for i, c in zip(idx, val)])
        if not inf(lo):
            over(lo - a, f"row {k}: {a} < {lo}", scale)
        if not inf(hi):
            over(a - hi, f"row {k}: {a} > {hi}", scale)
    for k, (idx, val, quad, sense, rhs) in enumerate(md.get("qcons", [])):
        a = _qrow_value(idx, val, quad, x)
        scale = max([1.0, abs(rhs)] + [abs(c * x[i]) for i, c in zip(idx, val)]
                    + [abs(q * x[i] * x[j]) for i, j, q in quad])
        if sense in "<=":
            over(a - rhs, f"qcon {k}: {a} > {rhs}", scale)
        if sense in ">=":
            over(rhs - a, f"qcon {k}: {a} < {rhs}", scale)
    for k, (typ, idx, _w) in enumerate(md.get("sos", [])):
        nz = [p for p, i in enumerate(idx) if abs(x[i]) > tol]
        if typ == 1 and len(nz) > 1:
            out.append((1.0, f"sos1 {k}: {len(nz)} nonzero", 1.0))
        if typ == 2 and (len(nz) > 2 or (len(nz) == 2 and nz[1] != nz[0] + 1)):
            out.append((1.0, f"sos2 {k}: nonzero at {nz}", 1.0))
    for k, g in enumerate(md.get("gen", [])):
        amount = _gen_violation(g, x, tol)
        over(amount, f"gen {k} ({g['k']}): off by {amount:g}")
    return out


def _gen_violation(g, x, tol):
    kind = g["k"]
    if kind == "ind":
        if abs(x[g["r"]] - g["bv"]) > 0.5:
            return 0.0
        a = _row_value(g["idx"], g["val"], x)
        s, rhs = g["sense"], g["rhs"]
        return max(a - rhs if s in "<=" else 0.0, rhs - a if s in ">=" else 0.0)
    r = x[g["r"]]
    if kind == "pwl":
        return abs(r - _pwl_value(g["xs"], g["ys"], x[g["x"]]))
    xs = [x[i] for i in g["xs"]]
    if kind == "max":
        want = max(xs + ([g["c"]] if g.get("c") is not None else []))
    elif kind == "min":
        want = min(xs + ([g["c"]] if g.get("c") is not None else []))
    elif kind == "abs":
        want = abs(xs[0])
    elif kind == "and":
        want = 1.0 if all(v > 0.5 for v in xs) else 0.0
    elif kind == "or":
        want = 1.0 if any(v > 0.5 for v in xs) else 0.0
    elif kind == "norm":
        which = g["which"]
        if which == 1:
            want = sum(abs(v) for v in xs)
        elif which == 2:
            want = math.sqrt(sum(v * v for v in xs))
        else:
            want = max(abs(v) for v in xs)
    else:
        raise ValueError(kind)
    return abs(r - want)


def has_huge(values):
    return any(not math.isfinite(v) or abs(v) >= HUGE for v in values)


# ------------------------------------------------------------------ the library side

class Answer:
    """What a solver said: status (a name), objective, point, and notes."""

    def __init__(self, status, obj=None, x=None, error=None, extra=None):
        self.status, self.obj, self.x, self.error = status, obj, x, error
        self.extra = extra or {}

    def __repr__(self):
        return f"Answer({self.status}, obj={self.obj}, error={self.error}, extra={self.extra})"


def build_library(hp, env, md, skip_rows=()):
    """The model built through halvexpy's public API; returns (model, variables)."""
    HVX = hp.HVX
    INF = HVX.INFINITY
    m = hp.Model("diff", env=env)
    conv = {"C": HVX.CONTINUOUS, "B": HVX.BINARY, "I": HVX.INTEGER,
            "S": HVX.SEMICONT, "N": HVX.SEMIINT}
    xv = [m.addVar(lb=-INF if inf(lb) else lb, ub=INF if inf(ub) else ub, vtype=conv[vt],
                   name=f"x{j}") for j, (lb, ub, vt) in enumerate(md["vars"])]

    def lin(idx, val):
        return hp.LinExpr(list(val), [xv[i] for i in idx])

    for k, (idx, val, lo, hi) in enumerate(md.get("rows", [])):
        if k in skip_rows:
            continue
        e = lin(idx, val)
        if lo == hi:
            m.addLConstr(e, HVX.EQUAL, lo)
            continue
        if not inf(lo):
            m.addLConstr(e, HVX.GREATER_EQUAL, lo)
        if not inf(hi):
            m.addLConstr(e, HVX.LESS_EQUAL, hi)
    for idx, val, quad, sense, rhs in md.get("qcons", []):
        q = hp.QuadExpr(lin(idx, val))
        for i, j, c in quad:
            q.add(xv[i] * xv[j], c)
        m.addQConstr(q, {"<": HVX.LESS_EQUAL, ">": HVX.GREATER_EQUAL, "=": HVX.EQUAL}[sense], rhs)
    for typ, idx, w in md.get("sos", []):
        m.addSOS(HVX.SOS_TYPE1 if typ == 1 else HVX.SOS_TYPE2, [xv[i] for i in idx], list(w))
    for g in md.get("gen", []):
        kind = g["k"]
        r = xv[g["r"]]
        if kind == "max":
            m.addGenConstrMax(r, [xv[i] for i in g["xs"]], constant=g.get("c"))
        elif kind == "min":
            m.addGenConstrMin(r, [xv[i] for i in g["xs"]], constant=g.get("c"))
        elif kind == "abs":
            m.addGenConstrAbs(r, xv[g["xs"][0]])
        elif kind == "and":
            m.addGenConstrAnd(r, [xv[i] for i in g["xs"]])
        elif kind == "or":
            m.addGenConstrOr(r, [xv[i] for i in g["xs"]])
        elif kind == "norm":
            which = HVX.INFINITY if inf(g["which"]) else g["which"]
            m.addGenConstrNorm(r, [xv[i] for i in g["xs"]], which)
        elif kind == "ind":
            sense = {"<": HVX.LESS_EQUAL, ">": HVX.GREATER_EQUAL, "=": HVX.EQUAL}[g["sense"]]
            m.addGenConstrIndicator(r, bool(g["bv"]), lin(g["idx"], g["val"]), sense, g["rhs"])
        elif kind == "pwl":
            m.addGenConstrPWL(xv[g["x"]], r, list(g["xs"]), list(g["ys"]))
        else:
            raise ValueError(kind)
    sense = HVX.MINIMIZE if md["sense"] == 1 else HVX.MAXIMIZE
    if md.get("multi"):
        m.ModelSense = sense
        for k, (coefs, con, prio, weight) in enumerate(md["multi"]):
            m.setObjectiveN(lin(range(len(coefs)), coefs) + con, k, priority=prio, weight=weight)
    else:
        e = lin(range(len(md["obj"])), md["obj"]) + md.get("objcon", 0.0)
        if md.get("Q"):
            q = hp.QuadExpr(e)
            for i, j, c in md["Q"]:
                q.add(xv[i] * xv[j], c)
            e = q
        m.setObjective(e, sense)
        for j, xs, ys in md.get("pwlobj", []):
            m.setPWLObj(xv[j], list(xs), list(ys))
    return m, xv


_STATUS_NAMES = ("OPTIMAL", "INFEASIBLE", "INF_OR_UNBD", "UNBOUNDED", "NUMERIC", "SUBOPTIMAL",
                 "TIME_LIMIT", "ITERATION_LIMIT", "NODE_LIMIT", "INTERRUPTED", "LOADED")


def _status_name(HVX, code):
    for name in _STATUS_NAMES:
        if getattr(HVX, name, None) == code:
            return name
    return f"STATUS_{code}"


def _collect(hp, m, xv, md, extra=None):
    HVX = hp.HVX
    status = _status_name(HVX, m.Status)
    extra = dict(extra or {})
    if m.SolCount > 0:
        x = [v.X for v in xv]
        obj = m.ObjVal
        if m.IsMIP:
            try:
                extra.setdefault("bound", m.ObjBound)
            except hp.HalvexError:
                pass
        if md.get("multi"):
            vals = []
            for k in range(len(md["multi"])):
                m.Params.ObjNumber = k
                vals.append(m.ObjNVal)
            m.Params.ObjNumber = 0
            extra["objn"] = vals
        return Answer(status, obj, x, extra=extra)
    return Answer(status, extra=extra)


def run_library(hp, env, md, time_limit=20.0):
    """Build md through halvexpy, make its call, and return the Answer (a HalvexError raised
    on the way becomes status ERROR with its errno)."""
    HVX = hp.HVX
    call = md.get("call", "solve")
    m = None
    try:
        lazy = set(md.get("lazy", []))
        m, xv = build_library(hp, env, md, skip_rows=lazy)
        m.Params.TimeLimit = time_limit
        for name, value in md.get("params", {}).items():
            setattr(m.Params, name, value)
        if lazy:
            m.Params.LazyConstraints = 1
            m.Params.Threads = 1
            held = [md["rows"][k] for k in sorted(lazy)]
            accepted = []

            def cb(model, where):
                if where != HVX.Callback.MIPSOL:
                    return
                vals = model.cbGetSolution(xv)
                cut = False
                for idx, val, lo, hi in held:
                    a = _row_value(idx, val, vals)
                    e = hp.LinExpr(list(val), [xv[i] for i in idx])
                    if not inf(lo) and a < lo - 1e-6:
                        model.cbLazy(e >= lo)
                        cut = True
                    if not inf(hi) and a > hi + 1e-6:
                        model.cbLazy(e <= hi)
                        cut = True
                if not cut:
                    accepted.append(list(vals))

            m.optimize(cb)
            return _collect(hp, m, xv, md, {"accepted": accepted})
        if call == "solve":
            m.optimize()
            return _collect(hp, m, xv, md)
        if call == "relax":
            m.update()          # a copy takes the model as of its last update
            r = m.relax()
            try:
                r.Params.TimeLimit = time_limit
                r.optimize()
                return _collect(hp, r, r.getVars()[:len(xv)], md)
            finally:
                r.dispose()
        if call == "fixed":
            m.optimize()
            first = _collect(hp, m, xv, md)
            if first.status != "OPTIMAL":
                return first
            f = m.fixed()
            try:
                f.optimize()
                second = _collect(hp, f, f.getVars()[:len(xv)], md)
            finally:
                f.dispose()
            first.extra["fixed"] = second
            return first
        relaxobjtype, minrelax, vrelax, crelax = call
        returned = m.feasRelaxS(relaxobjtype, minrelax, vrelax, crelax)
        m.optimize()
        ans = _collect(hp, m, xv, md, {"returned": returned})
        if ans.x is not None:
            ans.extra["relaxed_obj"] = m.ObjVal
        return ans
    except hp.HalvexError as e:
        return Answer("ERROR", error=(e.errno, str(e)))
    finally:
        if m is not None:
            m.dispose()


# ------------------------------------------------------------------ references

def _strict_count(md, x, vrelax, crelax, tol=1e-8):
    """The rows (and bounds when vrelax) that x breaks by more than tol."""
    amounts = relaxation_measure(md, x, 0, vrelax, crelax, parts=True)
    return sum(1 for a in amounts if a > tol)


def relaxation_measure(md, x, relaxobjtype, vrelax=False, crelax=True, parts=False):
    """How far x is from the model's rows (and bounds when vrelax): the sum of violations,
    their squares, or their count (violations above FEAS_TOL)."""
    amounts = []
    if crelax:
        for idx, val, lo, hi in md["rows"]:
            a = _row_value(idx, val, x)
            amounts.append(max(0.0, (lo - a) if not inf(lo) else 0.0, (a - hi) if not inf(hi) else 0.0))
    if vrelax:
        for j, (lb, ub, _vt) in enumerate(md["vars"]):
            amounts.append(max(0.0, (lb - x[j]) if not inf(lb) else 0.0,
                               (x[j] - ub) if not inf(ub) else 0.0))
    if parts:
        return amounts
    if relaxobjtype == 0:
        return sum(amounts)
    if relaxobjtype == 1:
        return sum(a * a for a in amounts)
    return sum(1 for a in amounts if a > FEAS_TOL)


def enumerable(md, limit=4096):
    """True when every variable is integer with a small finite domain and the model has
    only rows, quadratic terms, sets and AND/OR constraints."""
    if md.get("call", "solve") != "solve" or md.get("lazy") or md.get("pwlobj"):
        return False
    if any(g["k"] not in ("and", "or") for g in md.get("gen", [])):
        return False
    size = 1
    for lb, ub, vt in md["vars"]:
        if vt not in "BI" or inf(lb) or inf(ub):
            return False
        size *= int(math.floor(ub) - math.ceil(lb) + 1)
        if size > limit:
            return False
    return size > 0


def enumerate_reference(md):
    """The exact optimum of a small pure-integer model, objectives compared in priority
    order (larger first) when there are several; returns an Answer."""
    domains = [range(int(math.ceil(lb)), int(math.floor(ub)) + 1) for lb, ub, _ in md["vars"]]
    pts = np.array(list(itertools.product(*domains)), dtype=float).reshape(-1, len(domains))
    ok = np.ones(len(pts), dtype=bool)
    for idx, val, lo, hi in md.get("rows", []):
        a = pts[:, idx] @ np.array(val, dtype=float) if idx else np.zeros(len(pts))
        if not inf(lo):
            ok &= a >= lo - 1e-9
        if not inf(hi):
            ok &= a <= hi + 1e-9
    for idx, val, quad, sense, rhs in md.get("qcons", []):
        a = pts[:, idx] @ np.array(val, dtype=float) if idx else np.zeros(len(pts))
        for i, j, q in quad:
            a = a + q * pts[:, i] * pts[:, j]
        if sense in "<=":
            ok &= a <= rhs + 1e-9
        if sense in ">=":
            ok &= a >= rhs - 1e-9
    for typ, idx, _w in md.get("sos", []):
        nz = pts[:, idx] != 0
        cnt = nz.sum(axis=1)
        if typ == 1:
            ok &= cnt <= 1
        else:
            adj = np.zeros(len(pts), dtype=bool)
            for p in range(len(idx) - 1):
                adj |= nz[:, p] & nz[:, p + 1]
            ok &= (cnt <= 1) | ((cnt == 2) & adj)
    for g in md.get("gen", []):
        ops = pts[:, g["xs"]] > 0.5
        want = ops.all(axis=1) if g["k"] == "and" else ops.any(axis=1)
        ok &= pts[:, g["r"]] == want
    pts = pts[ok]
    if len(pts) == 0:
        return Answer("INFEASIBLE")
    sense = md["sense"]
    if md.get("multi"):
        objs = [pts @ np.array(c, dtype=float) + con for c, con, _p, _w in md["multi"]]
        prios = sorted({p for _c, _con, p, _w in md["multi"]}, reverse=True)
        keys = []
        for p in prios:
            keys.append(sum(w * o for (_c, _con, pp, w), o in zip(md["multi"], objs) if pp == p))
        keep = np.ones(len(pts), dtype=bool)
        for key in keys:
            k = np.where(keep, key * sense, np.inf)
            best = k.min()
            keep &= k <= best + 1e-9
        j = int(np.argmax(keep))
        x = list(pts[j])
        return Answer("OPTIMAL", blended(md, objectives(md, x)), x,
                      extra={"lex": [float(k[j]) for k in keys], "prios": prios})
    vals = pts @ np.array(md["obj"], dtype=float) + md.get("objcon", 0.0)
    for i, j, q in md.get("Q", []):
        vals = vals + q * pts[:, i] * pts[:, j]
    j = int(np.argmin(vals * sense))
    return Answer("OPTIMAL", float(vals[j]), list(pts[j]))


def _scip_model(md, relax_integrality=False, count_relax=None, measure_cap=None, feastol=1e-7):
    """md as a PySCIPOpt model written independently of the library: semi-continuous
    variables with a binary each, MAX/MIN/ABS with indicator constraints, NORM with
    auxiliaries, piecewise-linear parts with SOS2 weights, a quadratic objective through an
    epigraph variable.  Returns (scip model, variables, objective expression)."""
    import pyscipopt as ps
    s = ps.Model()
    s.hideOutput()
    s.setParam("limits/time", 10.0)
    s.setParam("limits/gap", 0.0)
    s.setParam("limits/absgap", 0.0)
    s.setParam("numerics/feastol", feastol)
    sinf = s.infinity()

    def b(v):
        return None if inf(v) else v

    xv = []
    for j, (lb, ub, vt) in enumerate(md["vars"]):
        if relax_integrality:
            vt = {"B": "C", "I": "C", "N": "S"}.get(vt, vt)
        if vt in "SN":
            lo, hi = (0.0 if inf(lb) else lb), ub
            x = s.addVar(f"x{j}", vtype="I" if vt == "N" else "C",
                         lb=min(0.0, lo), ub=None if inf(hi) else max(0.0, hi))
            z = s.addVar(f"z{j}", vtype="B")
            # z = 1: x in [lo, hi]; z = 0: x = 0
            if lo > 0:
                s.addConsIndicator(-x <= -lo, z)
            s.addConsIndicator(x <= 0, z, activeone=False)
            if lo < 0:
                s.addConsIndicator(-x <= 0, z, activeone=False)
            xv.append(x)
            continue
        xv.append(s.addVar(f"x{j}", vtype={"C": "C", "B": "B", "I": "I"}[vt], lb=b(lb), ub=b(ub)))

    def lin(idx, val):
        return ps.quicksum(a * xv[i] for i, a in zip(idx, val))

    rows = md.get("rows", [])
    slack_terms = []
    for k, (idx, val, lo, hi) in enumerate(rows):
        e = lin(idx, val)
        if count_relax is not None:
            sp = s.addVar(f"sp{k}", lb=0)
            sm = s.addVar(f"sm{k}", lb=0)
            e = e + sp - sm
            slack_terms.append((k, sp, sm))
        if lo == hi:
            s.addCons(e == lo)
            continue
        if not inf(lo):
            s.addCons(e >= lo)
        if not inf(hi):
            s.addCons(e <= hi)
    for idx, val, quad, sense, rhs in md.get("qcons", []):
        e = lin(idx, val) + ps.quicksum(q * xv[i] * xv[j] for i, j, q in quad)
        if sense in "<":
            s.addCons(e <= rhs)
        elif sense in ">":
            s.addCons(e >= rhs)
        else:
            s.addCons(e == rhs)
    for typ, idx, w in md.get("sos", []):
        add = s.addConsSOS1 if typ == 1 else s.addConsSOS2
        add([xv[i] for i in idx], list(w))

    def pwl(xvar, xs, ys, name):
        lam = [s.addVar(f"{name}l{p}", lb=0, ub=1) for p in range(len(xs))]
        y = s.addVar(f"{name}y", lb=None)
        s.addCons(ps.quicksum(lam) == 1)
        s.addCons(xvar == ps.quicksum(l * a for l, a in zip(lam, xs)))
        s.addCons(y == ps.quicksum(l * a for l, a in zip(lam, ys)))
        s.addConsSOS2(lam, list(range(1, len(xs) + 1)))
        return y

    def absvar(xvar, name):
        a = s.addVar(f"{name}a", lb=0)
        z = s.addVar(f"{name}z", vtype="B")
        s.addCons(a - xvar >= 0)
        s.addCons(a + xvar >= 0)
        s.addConsIndicator(a - xvar <= 0, z)
        s.addConsIndicator(a + xvar <= 0, z, activeone=False)
        return a

    def maxof(r, ops, name, sign=1):
        zs = [s.addVar(f"{name}z{p}", vtype="B") for p in range(len(ops))]
        for z, o in zip(zs, ops):
            if sign == 1:
                s.addCons(r - o >= 0)
                s.addConsIndicator(r - o <= 0, z)
            else:
                s.addCons(r - o <= 0)
                s.addConsIndicator(o - r <= 0, z)
        s.addCons(ps.quicksum(zs) == 1)

    for k, g in enumerate(md.get("gen", [])):
        kind, r = g["k"], xv[g["r"]]
        name = f"g{k}"
        if kind in ("max", "min"):
            ops = [xv[i] for i in g["xs"]]
            if g.get("c") is not None:
                ops.append(s.addVar(f"{name}c", lb=g["c"], ub=g["c"]))
            maxof(r, ops, name, 1 if kind == "max" else -1)
        elif kind == "abs":
            a = absvar(xv[g["xs"][0]], name)
            s.addCons(r == a)
        elif kind == "and":
            s.addConsAnd([xv[i] for i in g["xs"]], r)
        elif kind == "or":
            s.addConsOr([xv[i] for i in g["xs"]], r)
        elif kind == "norm":
            ops = [xv[i] for i in g["xs"]]
            which = g["which"]
            if which == 2:
                s.addCons(r >= 0)
                s.addCons(r * r == ps.quicksum(o * o for o in ops))
            else:
                absv = [absvar(o, f"{name}_{p}") for p, o in enumerate(ops)]
                if which == 1:
                    s.addCons(r == ps.quicksum(absv))
                else:
                    maxof(r, absv, name)
        elif kind == "ind":
            e = lin(g["idx"], g["val"])
            one = bool(g["bv"])
            rhs = g["rhs"]
            if g["sense"] in "<=":
                s.addConsIndicator(e <= rhs, r, activeone=one)
            if g["sense"] in ">=":
                s.addConsIndicator(-e <= -rhs, r, activeone=one)
        elif kind == "pwl":
            y = pwl(xv[g["x"]], g["xs"], g["ys"], name)
            s.addCons(r == y)

    if count_relax is not None:
        kind_ = count_relax
        if kind_ == 0:
            f = ps.quicksum(sp + sm for _k, sp, sm in slack_terms)
        elif kind_ == 1:
            f = ps.quicksum(sp * sp + sm * sm for _k, sp, sm in slack_terms)
        else:
            zs = []
            for k, sp, sm in slack_terms:
                z = s.addVar(f"cz{k}", vtype="B")
                s.addConsIndicator(sp + sm <= 0, z, activeone=False)
                zs.append(z)
            f = ps.quicksum(zs)
        if measure_cap is None:
            return s, xv, f, 1
        s.addCons(f <= measure_cap)     # the least relaxation, then the model's objective
    if md.get("multi"):
        f = ps.quicksum(w * (lin(range(len(c)), c) + con) for c, con, _p, w in md["multi"])
    else:
        f = lin(range(len(md["obj"])), md["obj"]) + md.get("objcon", 0.0)
        if md.get("Q"):
            f = f + ps.quicksum(q * xv[i] * xv[j] for i, j, q in md["Q"])
        for j, xs, ys in md.get("pwlobj", []):
            f = f + pwl(xv[j], xs, ys, f"po{j}")
    return s, xv, f, md["sense"]


def _scip_solve(s, xv, f, sense, objective=True, bound=None):
    """Set the objective (an epigraph variable when it is not linear) and solve."""
    import pyscipopt as ps
    if objective:
        try:
            lin_f = ps.Expr() + f
            degree = lin_f.degree()
        except Exception:
            degree = 3
        if degree <= 1:
            s.setObjective(f, "minimize" if sense == 1 else "maximize")
        else:
            t = s.addVar("epi", lb=None)
            s.addCons(t >= f if sense == 1 else t <= f)
            s.setObjective(t, "minimize" if sense == 1 else "maximize")
    if bound is not None:
        s.addCons(f <= bound if sense == 1 else f >= bound)
    s.optimize()
    return s.getStatus()


def _widened(md, eps):
    """md with each linear row's finite sides moved out by eps."""
    return dict(md, rows=[[idx, val, lo if inf(lo) else lo - eps, hi if inf(hi) else hi + eps]
                          for idx, val, lo, hi in md["rows"]])


def _narrowed(md, eps):
    """md with the sides of its inequality rows and the bounds of its continuous variables
    moved in by eps (equality rows as they are)."""
    def side(v, step):
        return v if inf(v) else v + step
    return dict(md, rows=[[idx, val, lo, hi] if lo == hi else [idx, val, side(lo, eps), side(hi, -eps)]
                          for idx, val, lo, hi in md["rows"]],
                vars=[[lb, ub, vt] if vt != "C" or lb == ub else [side(lb, eps), side(ub, -eps), vt]
                      for lb, ub, vt in md["vars"]])


def _boxed(md, box):
    return dict(md, vars=[[-box if inf(lb) else lb, box if inf(ub) else ub, vt]
                          for lb, ub, vt in md["vars"]])


def _inside(md, x, box):
    return all(abs(v) < box / 2 for (lb, ub, _vt), v in zip(md["vars"], x) if inf(lb) or inf(ub))


def _two_boxes(md, kw):
    """The optimum in a box 100 times larger than another: the same (the optimum), far
    better (unbounded), or None when neither holds."""
    small = scip_reference(_boxed(md, 1e3), box=True, **kw)
    large = scip_reference(_boxed(md, 1e5), box=True, **kw)
    if small.status == large.status == "OPTIMAL":
        if _close(small.obj, large.obj):
            return small        # a box 100 times larger finds nothing better
        if (large.obj - small.obj) * md["sense"] < -1.0:
            return Answer("UNBOUNDED", x=large.x)
    return None


def _three_boxes(md, kw):
    """General constraints over free variables, where PySCIPOpt fails unboxed (its LP
    solver, a time limit) or ends at an optimum a far better point refutes: the model in
    boxes of 1e3, 1e5 and 1e7.  The optimum of a box that a box 100 times larger does not
    beat is the optimum; one that each larger box beats by more than 1 is unbounded (the
    larger box's point); else (a larger box worse than a smaller one among them) None.  Two boxes alone would call a model unbounded whose
    optimum lies between them (free integers on a sparse lattice, an optimum at 2,821)."""
    got = [scip_reference(_boxed(md, box), **kw) for box in (1e3, 1e5, 1e7)]
    if any(g.status != "OPTIMAL" for g in got[1:]):
        return None
    # A larger box holds every point of a smaller one: an optimum worse than the smaller
    # box's is the reference failing in the larger box (an indicator's relaxation over 1e5).
    if any(got[k].status == "OPTIMAL" and _better(md, got[k].obj, got[k + 1].obj)
           for k in range(2)):
        return None
    if got[0].status == "OPTIMAL" and _close(got[0].obj, got[1].obj):
        return got[0]
    if _close(got[1].obj, got[2].obj):
        return got[1]
    steps = [(got[k + 1].obj - got[k].obj) * md["sense"] for k in range(2)
             if got[k].status == "OPTIMAL"]
    if got[0].status == "OPTIMAL" and all(step < -1.0 for step in steps):
        return Answer("UNBOUNDED", x=got[2].x)
    return None


def _boxes_apply(md, kw):
    """The model is one for _three_boxes(): linear, with general constraints over
    variables without a finite bound, solved without a box so far."""
    nonlinear = bool(md.get("Q") or md.get("qcons") or md.get("pwlobj") or kw)
    return (not nonlinear and bool(md.get("gen")) and not md.get("lazy")
            and any(inf(lb) or inf(ub) for lb, ub, _vt in md["vars"]))


def scip_reference(md, **kw):
    """The optimum by PySCIPOpt: an Answer with status OPTIMAL / INFEASIBLE / UNBOUNDED (an
    infeasible-or-unbounded verdict is settled by a solve without objective), or ERROR.

    PySCIPOpt proves no unboundedness of a nonlinear model and is slow on free variables
    there: a convex continuous model is solved in a box first (an optimum inside the box is
    the optimum), and a nonlinear model it cannot finish is solved in two boxes (the same
    optimum inside both: optimal; a better one in the larger box: unbounded)."""
    nonlinear = bool(md.get("Q") or md.get("qcons") or kw.get("count_relax") == 1
                     or any(g["k"] == "norm" and g["which"] == 2 for g in md.get("gen", [])))
    free = any(inf(lb) or inf(ub) for lb, ub, _vt in md["vars"])
    if "box" not in kw and nonlinear and free:
        convex = (not md.get("sos") and not md.get("gen") and not md.get("lazy")
                  and (kw.get("relax_integrality") or all(vt == "C" for *_b, vt in md["vars"])))
        if convex:
            got = scip_reference(_boxed(md, 1e4), box=True, **kw)
            if got.status == "OPTIMAL" and _inside(md, got.x, 1e4):
                return got
            if got.status == "OPTIMAL":
                # the optimum of a convex model lies at the box: two boxes settle it, as the
                # solve without a box may stop at a point the boxed one already beats
                settled = _two_boxes(md, kw)
                if settled is not None:
                    return settled
        got = scip_reference(md, box=True, **kw)
        if got.status == "OPTIMAL" and not _inside(md, got.x, 1e5):
            # an optimum far out along a free direction: PySCIPOpt's own cap, not a proof
            got = Answer("ERROR", error="scip: optimum at its own bound (timelimit-like)")
        if got.status != "ERROR" or "timelimit" not in str(got.error):
            return got
        return _two_boxes(md, kw) or got
    if "box" not in kw and _boxes_apply(md, kw):
        got = scip_reference(md, box=True)
        if got.status == "ERROR":
            return _three_boxes(md, {"box": True}) or got
        return got
    kw.pop("box", None)
    try:
        s, xv, f, sense = _scip_model(md, **kw)
        st = _scip_solve(s, xv, f, sense)
        if st == "optimal":
            sol = s.getBestSol()
            x = [s.getSolVal(sol, v) for v in xv]
            return Answer("OPTIMAL", s.getObjVal(), x)
        if st in ("infeasible", "unbounded", "inforunbd"):
            s2, xv2, f2, sense2 = _scip_model(md, **kw)
            st2 = _scip_solve(s2, xv2, f2, sense2, objective=False)
            if st2 == "infeasible":
                return Answer("INFEASIBLE")
            if st2 == "optimal":
                return Answer("UNBOUNDED", x=[s2.getSolVal(s2.getBestSol(), v) for v in xv2])
            return Answer("ERROR", error=f"scip: {st} then {st2}")
        return Answer("ERROR", error=f"scip: {st}")
    except Exception as e:  # the reference's own failure, not the library's
        return Answer("ERROR", error=f"scip raised {type(e).__name__}: {e}")


def scip_beats(md, sense_bound, presolve=True, **kw):
    """A point of the model at least as good as sense_bound, by PySCIPOpt, or None.  With
    presolve False its presolve is off: at a loose feastol, presolve's bound tightening
    can still call a model infeasible that a point within the tolerance meets."""
    try:
        import pyscipopt as ps
        s, xv, f, sense = _scip_model(md, **kw)
        if not presolve:
            s.setPresolve(ps.SCIP_PARAMSETTING.OFF)
        st = _scip_solve(s, xv, f, sense, objective=False, bound=sense_bound)
        if st == "optimal":
            return [s.getSolVal(s.getBestSol(), v) for v in xv]
    except Exception:
        pass
    return None


def _count_items(md, vrelax, crelax):
    """What a count relaxation may break: its rows (crelax) and finite bounds (vrelax)."""
    items = [("row", k) for k in range(len(md["rows"]))] if crelax else []
    if vrelax:
        for j, (lb, ub, _vt) in enumerate(md["vars"]):
            items += [("lb", j)] * (not inf(lb)) + [("ub", j)] * (not inf(ub))
    return items


def _within(md, x, dropped, vrelax, crelax, widen):
    """x keeps every item not dropped within widen, the bounds that are not relaxed and
    integrality as the checker holds them."""
    held = dict(md, rows=[] if crelax else md["rows"],
                vars=[[-BIG if vrelax else lb, BIG if vrelax else ub, vt] for lb, ub, vt in md["vars"]])
    if violations(held, x):
        return False
    for kind, k in _count_items(md, vrelax, crelax):
        if (kind, k) in dropped:
            continue
        if kind == "row":
            idx, val, lo, hi = md["rows"][k]
            a = _row_value(idx, val, x)
            amount = max(0.0, (lo - a) if not inf(lo) else 0.0, (a - hi) if not inf(hi) else 0.0)
        elif kind == "lb":
            amount = md["vars"][k][0] - x[k]
        else:
            amount = x[k] - md["vars"][k][1]
        if amount > widen:
            return False
    return True


def _subset_point(md, dropped, vrelax, crelax, widen, objective=False, reach=1e6):
    """A point that breaks nothing but the dropped items by more than widen (and those by at
    most reach, FeasRelaxBigM), by PySCIPOpt (the best one when objective), checked against
    the model as written: (point, objective), None when there is none, "unbounded", or
    "unsure" when PySCIPOpt's point breaks what it should hold."""
    import pyscipopt as ps
    for shrink in (1.0, 0.5, 0.0):
        w = widen * shrink
        s = ps.Model()
        s.hideOutput()
        s.setParam("limits/time", 10.0)
        s.setParam("numerics/feastol", 1e-9)
        s.setParam("limits/gap", 0.0)
        s.setParam("limits/absgap", 0.0)
        xv = []
        for j, (lb, ub, vt) in enumerate(md["vars"]):
            if vrelax:
                lb = None if inf(lb) else lb - (reach if ("lb", j) in dropped else w)
                ub = None if inf(ub) else ub + (reach if ("ub", j) in dropped else w)
            else:
                lb, ub = (None if inf(lb) else lb), (None if inf(ub) else ub)
            xv.append(s.addVar(f"x{j}", vtype="I" if is_int(vt) else "C", lb=lb, ub=ub))
        for k, (idx, val, lo, hi) in enumerate(md["rows"]):
            e = ps.quicksum(a * xv[i] for i, a in zip(idx, val))
            ww = (reach if ("row", k) in dropped else w) if crelax else 0.0
            if not inf(lo):
                s.addCons(e >= lo - ww)
            if not inf(hi):
                s.addCons(e <= hi + ww)
        if objective:
            f = ps.quicksum(c * v for c, v in zip(md["obj"], xv)) + md.get("objcon", 0.0)
            s.setObjective(f, "minimize" if md["sense"] == 1 else "maximize")
        s.optimize()
        st = s.getStatus()
        if st == "infeasible":
            return None
        if objective and st in ("unbounded", "inforunbd"):
            return "unbounded"
        if st != "optimal":
            return ("unsure", st)
        x = [s.getSolVal(s.getBestSol(), v) for v in xv]
        if _within(md, x, dropped, vrelax, crelax, widen):
            return x, s.getObjVal()
    return ("unsure", "point breaks the model")


def count_reference(md, limit=3000):
    """The least count of a count relaxation (feasRelaxS with relaxobjtype 2), exactly: the
    fewest rows (and bounds) whose violation beyond FEAS_TOL leaves the rest of the model
    feasible within FEAS_TOL, every choice decided by PySCIPOpt and its point checked as
    written.  A switch in a solver's model lets a violation through at its tolerance (a
    big-M switch at 1e-9 of weight 1e6, or the relative tolerances of a row of magnitude
    3e4): only points recounted as written bound the least from above, and only the
    choices of one fewer item, each found infeasible, bound it from below.  With minrelax,
    `second` is the best objective over every choice of the least size, the rows that stay
    held as written (within FEAS_TOL / 100, else FEAS_TOL / 2, where nothing holds them exactly).  Falls back to
    the indicator model of PySCIPOpt where the model has more than rows or the choices are
    too many."""
    relaxobjtype, minrelax, vrelax, crelax = md["call"]
    if md.get("qcons") or md.get("sos") or md.get("gen") or md.get("Q") or md.get("pwlobj"):
        return scip_reference(md, count_relax=relaxobjtype)
    items = _count_items(md, vrelax, crelax)
    first = scip_reference(md, count_relax=relaxobjtype)
    best_x = None
    if first.status == "OPTIMAL" and first.x is not None:
        x = first.x[:len(md["vars"])]
        if _within(md, x, set(items), vrelax, crelax, 0.0):
            best_x = x
    if best_x is None:
        got = _subset_point(md, set(items), vrelax, crelax, FEAS_TOL)
        if got is None:
            return Answer("INFEASIBLE")
        if got[0] == "unsure":
            return Answer("ERROR", error=f"count reference: no checked point ({got[1]})")
        best_x = got[0]
    least = relaxation_measure(md, best_x, 2, vrelax, crelax)
    while least > 0:
        if math.comb(len(items), least - 1) > limit:
            return Answer("ERROR", error="count reference: too many choices")
        found = None
        for choice in itertools.combinations(items, least - 1):
            got = _subset_point(md, set(choice), vrelax, crelax, FEAS_TOL)
            if got is not None and got[0] == "unsure":
                return Answer("ERROR", error=f"count reference: unsure of {choice} ({got[1]})")
            if got is not None:
                found = got[0]
                break
        if found is None:
            break
        best_x, least = found, relaxation_measure(md, found, 2, vrelax, crelax)
    ans = Answer("OPTIMAL", float(least), best_x)
    if minrelax:
        if math.comb(len(items), least) > limit:
            return Answer("ERROR", error="count reference: too many choices")
        best = None
        for choice in itertools.combinations(items, least):
            # the least widening at which a checked point is found: rows of coefficients
            # 1e-3 bent by FEAS_TOL / 4 moved the objective 2e-4 past an answer holding them
            # within 5e-8
            for widen in (0.0, FEAS_TOL / 100, FEAS_TOL / 2, FEAS_TOL):
                got = _subset_point(md, set(choice), vrelax, crelax, widen, objective=True)
                if got is not None and got[0] != "unsure":
                    break
            if got == "unbounded":
                best = "unbounded"
                break
            if got is not None and got[0] == "unsure":
                return Answer("ERROR", error=f"count reference: unsure of {choice} ({got[1]})")
            if got is not None and (best is None or (got[1] - best[1]) * md["sense"] < 0):
                best = got
        if best == "unbounded":
            ans.extra["second"] = Answer("UNBOUNDED")
        elif best is not None:
            ans.extra["second"] = Answer("OPTIMAL", best[1], best[0])
        else:
            ans.extra["second"] = Answer("ERROR", error="count reference: no second phase")
    return ans


# ------------------------------------------------------------------ strictly convex, free integers

def _objective_form(md):
    """(Q, c, k) with sense * f(x) = x'Qx + c'x + k over every variable, Q symmetric."""
    n = len(md["vars"])
    Q = np.zeros((n, n))
    for i, j, q in md.get("Q", []):
        Q[i, j] += q / 2
        Q[j, i] += q / 2
    sense = md["sense"]
    return sense * Q, sense * np.array(md["obj"], dtype=float), sense * md.get("objcon", 0.0)


def _level_box(md, level):
    """Per variable the range of {x : sense * f(x) <= level}, an ellipsoid as Q is positive
    definite: centre x* = -Q^-1 c / 2, and |x_i - x*_i| <= r sqrt((Q^-1)_ii) with
    r^2 = level - f(x*).  Widened outward by a margin; None when the level is below f(x*)."""
    Q, c, k = _objective_form(md)
    Qi = np.linalg.inv(Q)
    centre = -Qi @ c / 2
    r2 = level - (centre @ Q @ centre + c @ centre + k)
    if r2 < -1e-6 * max(1.0, abs(level)):
        return None
    half = np.sqrt(max(r2, 0.0) * np.diag(Qi)) * (1 + 1e-6) + 1e-4
    return [(float(a - h), float(a + h)) for a, h in zip(centre, half)]


def _support_lps(md):
    """The continuous relaxation of md (integrality and sets dropped) with each set held to
    one member or none, the others at 0: per choice, the range of every variable over its
    rows and bounds (by PySCIPOpt as an LP), or None when the choice has no point.  The
    model's points lie in the union of those polyhedra.  None when there are too many
    choices or an LP ends without a verdict."""
    import pyscipopt as ps
    choices = [[None] + list(idx) for _typ, idx, _w in md["sos"]]
    if math.prod(len(c) for c in choices) > 300:
        return None
    out = []
    n = len(md["vars"])
    for pick in itertools.product(*choices):
        zero = {j for (_t, idx, _w), on in zip(md["sos"], pick) for j in idx if j != on}
        if set(pick) & zero:
            out.append(None)
            continue
        ranges = []
        for j in range(n):
            lohi = []
            for sense in ("minimize", "maximize"):
                s = ps.Model()
                s.hideOutput()
                xv = [s.addVar(f"x{t}", lb=0.0 if t in zero else (None if inf(lb) else lb),
                               ub=0.0 if t in zero else (None if inf(ub) else ub))
                      for t, (lb, ub, _vt) in enumerate(md["vars"])]
                for idx, val, lo, hi in md["rows"]:
                    e = ps.quicksum(a * xv[i] for i, a in zip(idx, val))
                    if not inf(lo):
                        s.addCons(e >= lo)
                    if not inf(hi):
                        s.addCons(e <= hi)
                s.setObjective(xv[j], sense)
                s.optimize()
                st = s.getStatus()
                if st == "infeasible":
                    lohi = None
                    break
                if st == "optimal":
                    lohi.append(s.getObjVal())
                elif st in ("unbounded", "inforunbd"):
                    lohi.append(-BIG if sense == "minimize" else BIG)
                else:
                    return None
            if lohi is None:
                ranges = None
                break
            ranges.append(tuple(lohi))
        out.append(ranges)
    return out


def _no_integer_solution(md):
    """A row over integers alone, of integer coefficients, that no integer point meets:
    an equality whose side the coefficients' gcd does not divide."""
    for idx, val, lo, hi in md["rows"]:
        if lo != hi or not idx or not all(is_int(md["vars"][i][2]) for i in idx):
            continue
        if all(float(v).is_integer() for v in val) and float(lo).is_integer():
            g = 0
            for v in val:
                g = math.gcd(g, int(abs(v)))
            if g and int(lo) % g:
                return True
    return False


def _scip_in_box(md, box):
    """md with every variable held to box (its own bounds where tighter), by PySCIPOpt."""
    boxed = dict(md, vars=[[max(lb, a) if not inf(lb) else a, min(ub, b) if not inf(ub) else b, vt]
                           for (lb, ub, vt), (a, b) in zip(md["vars"], box)])
    if any(lb > ub for lb, ub, _vt in boxed["vars"]):
        return Answer("INFEASIBLE")
    return scip_reference(boxed, box=True)


def sosfree_reference(md, reach=100.0):
    """The exact optimum of a strictly convex model (sense * f positive definite) over
    variables without finite bounds: PySCIPOpt in the box [-reach, reach] finds a point x0
    (checked against the model as written); every point at least as good lies in the
    ellipsoid {sense * f <= sense * f(x0)}, whose bounding box PySCIPOpt then solves in.
    Without a point in the box the model is infeasible only where that is proved: the
    continuous relaxation has no point under any choice of the sets' members, an equality
    over integers has none by divisibility, or the choices that have points bound every
    variable and PySCIPOpt finds nothing within that box."""
    n = len(md["vars"])
    if _no_integer_solution(md):
        return Answer("INFEASIBLE")
    first = _scip_in_box(md, [(-reach, reach)] * n)
    if first.status == "ERROR":
        return first
    if first.status == "OPTIMAL" and not violations(md, first.x):
        Q, c, k = _objective_form(md)
        x0 = np.array(first.x)
        box = _level_box(md, float(x0 @ Q @ x0 + c @ x0 + k))
        if box is None:
            return Answer("ERROR", error="sosfree reference: level below the ellipsoid's centre")
        if all(-reach < a and b < reach for a, b in box):
            return first          # the whole level set lies inside the first box
        return _scip_in_box(md, box)
    if first.status not in ("INFEASIBLE", "OPTIMAL"):
        return Answer("ERROR", error=f"sosfree reference: {first.status} in the box")
    choices = _support_lps(md)
    if choices is None:
        return Answer("ERROR", error="sosfree reference: the sets' choices undecided")
    held = [ch for ch in choices if ch is not None]
    if not held:
        return Answer("INFEASIBLE")
    if any(inf(a) or inf(b) for ch in held for a, b in ch):
        return Answer("ERROR", error="sosfree reference: no point in the box, none proved")
    box = [(math.floor(min(ch[j][0] for ch in held)) - 1, math.ceil(max(ch[j][1] for ch in held)) + 1)
           for j in range(n)]
    got = _scip_in_box(md, box)
    if got.status == "OPTIMAL" and violations(md, got.x):
        return Answer("ERROR", error="sosfree reference: its point breaks the model")
    return got


def reference(md):
    """The reference answer for md's call: enumeration where it applies (cross-checked by
    PySCIPOpt when both run), else PySCIPOpt."""
    call = md.get("call", "solve")
    if isinstance(call, list):
        relaxobjtype = call[0]
        if relaxobjtype == 2:
            return count_reference(md)
        return scip_reference(md, count_relax=relaxobjtype)
    if call == "relax":
        return scip_reference(md, relax_integrality=True)
    if md.get("kind") == "sosfree":
        return sosfree_reference(md)
    if enumerable(md):
        return enumerate_reference(md)
    return scip_reference(md)


# ------------------------------------------------------------------ judging

def _close(a, b):
    return abs(a - b) <= OBJ_ABS + OBJ_REL * max(1.0, abs(b))


def _within_mip_gap(md, relaxobjtype, a, b):
    """The second phase of a relaxation that is a MIP (a count, or integer variables) ends
    OPTIMAL within the default MIPGap: a and b that close are both right."""
    mip = relaxobjtype == 2 or any(is_int(vt) for *_b, vt in md["vars"])
    return mip and abs(a - b) <= MIP_GAP * max(abs(a), abs(b))


def _searched(md):
    """The model is solved by a branch-and-bound search (integers, sets, general
    constraints or a piecewise-linear objective), which stops within MIPGap."""
    return (any(is_int(vt) for *_b, vt in md["vars"]) or bool(md.get("sos"))
            or bool(md.get("gen")) or bool(md.get("pwlobj")))


def _better(md, a, b):
    """a is better than b by more than the tolerance, in the model's sense."""
    return not _close(a, b) and (a < b if md["sense"] == 1 else a > b)


def judge(md, ans, ref):
    """('agree' | 'wrong' | 'refused' | 'reference error' | 'tolerance', reason)."""
    call = md.get("call", "solve")
    if ans.status == "ERROR":
        code = ans.error[0]
        if code in REFUSALS and not md.get("exact"):
            return "refused", f"{code}: {ans.error[1]}"
        return "wrong", f"error {ans.error}"
    if ans.obj is not None and has_huge([ans.obj] + list(ans.x)):
        return "wrong", f"a stand-in for infinity in the answer: obj {ans.obj}"
    if ref.status == "ERROR":
        return "reference error", str(ref.error)
    if isinstance(call, list):
        return _judge_feasrelax(md, ans, ref)

    checked = md if call != "relax" else dict(md, vars=[[lb, ub, "C" if vt in "BI" else vt]
                                                         for lb, ub, vt in md["vars"]])
    if ans.status == "OPTIMAL" and ans.x is None:
        return "wrong", "OPTIMAL without a solution"
    point_faults = violations(checked, ans.x) if ans.x is not None else []
    if ans.x is not None and point_faults:
        worst = max(point_faults)
        if not all(amount <= FEAS_TOL * scale for amount, _t, scale in point_faults):
            return "wrong", f"{ans.status} point breaks the model: {worst[1]}"
        # within 1e-6 of the row's magnitude: the solver's own scaled tolerance
        # A reference that finds nothing as good at its own tight tolerance says the same.
        verdict, reason = _judge_answer(md, ans, ref, checked)
        if verdict in ("agree", "reference error"):
            return "tolerance", f"{ans.status} point off by {worst[0]:.3g}: {worst[1]}"
        return verdict, reason
    if ans.x is not None:
        own = blended(md, objectives(md, ans.x))
        figure = ans.obj
        if md.get("multi"):
            figure = blended(md, ans.extra["objn"])
            for k, (v, w) in enumerate(zip(ans.extra["objn"], objectives(md, ans.x))):
                if not _close(v, w):
                    return "wrong", f"ObjNVal {k} = {v}, the point gives {w}"
        if not _close(figure, own):
            return "wrong", f"ObjVal {figure} but the point gives {own}"
    return _judge_answer(md, ans, ref, checked)


def _judge_answer(md, ans, ref, checked):
    """The status and optimum against the reference's."""
    call = md.get("call", "solve")
    if ans.status == "OPTIMAL":
        if ref.status == "OPTIMAL":
            if md.get("multi") and "lex" in ref.extra:
                return _judge_lex(md, ans, ref)
            got = blended(md, objectives(md, ans.x))
            if ref.x is not None and "lex" not in ref.extra:
                # the reference's optimum recomputed from its point, as the library's is
                ref = Answer(ref.status, blended(md, objectives(md, ref.x)), ref.x, extra=ref.extra)
            if _close(got, ref.obj):
                return _judge_extras(md, ans)
            if _better(md, got, ref.obj):
                return "reference error", f"library {got} better than reference {ref.obj}"
            if ref.x is not None and violations(checked, ref.x):
                return "tolerance", f"reference {ref.obj} needs more than {FEAS_TOL}"
            if (ref.x is not None and abs(got - ref.obj) <= 1e-5 * max(1.0, abs(ref.obj))
                    and violations(checked, ref.x, tol=1e-9)):
                # the reference's edge comes from rows held only to the absolute tolerance
                return "tolerance", f"reference {ref.obj} leans on the tolerance of its rows"
            if ref.x is not None and violations(checked, ref.x, tol=1e-9) and call == "solve":
                # a row with a large dual turns a lean of 1e-8 into more: the reference held
                # to 1e-9 decides
                tight = scip_reference(md, feastol=1e-9)
                if tight.status == "OPTIMAL" and not _better(md, tight.obj, got):
                    return "tolerance", (f"reference {ref.obj} leans on the tolerance of its "
                                         f"rows; held to 1e-9 it gives {tight.obj}")
                if tight.status == "OPTIMAL" and not violations(checked, ans.x, tol=1e-9):
                    # so steep a row that even 1e-9 moves the optimum by more than 1e-6: the
                    # reference held inside its sides by 1e-9 meets the rows exactly, and the
                    # optimum as written lies between the two
                    inner = scip_reference(_narrowed(md, 1e-9), feastol=1e-10)
                    if inner.status == "OPTIMAL" and not _better(md, inner.obj, got):
                        return "tolerance", (f"reference {ref.obj} leans on the tolerance of "
                                             f"its rows; it gives {inner.obj} to {tight.obj} "
                                             f"held inside them or to 1e-9")
            if _searched(md) and abs(got - ref.obj) <= MIP_GAP * max(abs(got), abs(ref.obj)):
                # OPTIMAL means a gap within the default MIPGap: the bound decides
                bound = ans.extra.get("bound")
                if bound is None or not _better(md, ref.obj, bound):
                    return "tolerance", f"OPTIMAL {got} within the default MIPGap of {ref.obj}"
            return "wrong", f"OPTIMAL {got}, reference optimum {ref.obj}"
        if ref.status == "INFEASIBLE":
            return "reference error", "reference infeasible, library point checks"
        # The reference says unbounded: confirm with a point far better than the answer.
        target = ans.obj - md["sense"] * 1e3 * max(1.0, abs(ans.obj))
        far = scip_beats(md, target, relax_integrality=(call == "relax"))
        if far is not None and not violations(checked, far):
            return "wrong", f"OPTIMAL {ans.obj}, unbounded (a point at {target} exists)"
        return "reference error", "reference unbounded, not confirmed"
    if ans.status in ("INFEASIBLE", "UNBOUNDED", "INF_OR_UNBD"):
        if ref.status == "OPTIMAL":
            if ref.x is not None and violations(checked, ref.x):
                return "tolerance", f"library {ans.status}, reference point needs more than 1e-6"
            if ans.status == "INFEASIBLE" and _feasible_only_within_tolerance(md, checked, ref):
                return "tolerance", ("library INFEASIBLE, the reference's point leans on the "
                                     "tolerance of its rows and held to 1e-9 none exists")
            if ans.status in ("UNBOUNDED", "INF_OR_UNBD"):
                # The reference's optimum is refuted by a feasible point far better than it.
                target = ref.obj - md["sense"] * 1e3 * max(1.0, abs(ref.obj))
                far = scip_beats(md, target, relax_integrality=(call == "relax"))
                if far is not None and not violations(checked, far):
                    boxed = _three_boxes(md, {"box": True}) if _boxes_apply(md, {}) else None
                    if boxed is not None and boxed.status == "UNBOUNDED" \
                            and not violations(checked, boxed.x):
                        return "agree", ""
                    return "reference error", f"reference optimum {ref.obj}, a point at {target} exists"
            return "wrong", f"{ans.status}, reference optimum {ref.obj}"
        if ans.status == ref.status:
            return "agree", ""
        if ans.status == "INF_OR_UNBD":
            if md.get("params", {}).get("DualReductions") == 0:
                return "wrong", f"INF_OR_UNBD with DualReductions 0, reference {ref.status}"
            return "agree", ""
        if ref.status == "UNBOUNDED" and ref.x is not None and violations(checked, ref.x):
            return "tolerance", "reference's feasible point needs more than 1e-6"
        if (ans.status == "INFEASIBLE" and ref.status == "UNBOUNDED"
                and _feasible_only_within_tolerance(md, checked, ref)):
            return "tolerance", ("library INFEASIBLE, the reference's point leans on the "
                                 "tolerance of its rows and held to 1e-9 none exists")
        if ref.status == "UNBOUNDED" and not any(inf(lb) or inf(ub) for lb, ub, _vt in md["vars"]):
            return "reference error", "reference unbounded with every variable bounded"
        if ans.status == "UNBOUNDED" and ref.status == "INFEASIBLE":
            # infeasible only with rows held tighter than 1e-6: a point within the tolerances
            # far better than any bound confirms the answer (found by the reference at that
            # tolerance, or a candidate the callback accepted moved far along one column)
            target = -md["sense"] * 1e6
            far = scip_beats(md, target, feastol=FEAS_TOL, relax_integrality=(call == "relax"))
            if far is None or violations(checked, far):
                # the rows widened by half the tolerance and held tight: a point of that
                # model meets the model as written within the tolerance
                far = scip_beats(_widened(md, FEAS_TOL / 2), target, presolve=False,
                                 feastol=1e-9, relax_integrality=(call == "relax"))
            if far is not None and not violations(checked, far):
                return "tolerance", f"reference INFEASIBLE, a point at {target} within {FEAS_TOL}"
            for p in ans.extra.get("accepted", []):
                if _far_along_a_column(md, checked, p, target):
                    return "tolerance", (f"reference INFEASIBLE, an accepted candidate moved "
                                         f"along a column reaches {target} within {FEAS_TOL}")
        return "wrong", f"{ans.status}, reference {ref.status}"
    return "wrong", f"status {ans.status}, reference {ref.status} {ref.obj}"


def _feasible_only_within_tolerance(md, checked, ref):
    """The reference's point needs the tolerance of the rows, and the reference held to
    1e-9 finds no point: the model is infeasible as written and feasible within the
    tolerance, where either verdict holds."""
    return (ref.x is not None and bool(violations(checked, ref.x, tol=1e-9))
            and scip_reference(md, feastol=1e-9).status == "INFEASIBLE")


def _far_along_a_column(md, checked, p, target):
    """A point p that passes the check and, moved along one column without a bound that
    way, reaches target (in the model's sense) and still passes."""
    if violations(checked, p):
        return False
    for j, (lb, ub, _vt) in enumerate(md["vars"]):
        for side, bound in ((1, ub), (-1, lb)):
            if not inf(bound):
                continue
            q = list(p)
            q[j] = side * abs(target)
            if not violations(checked, q) and not _better(md, target, blended(md, objectives(md, q))):
                return True
    return False


def _judge_lex(md, ans, ref):
    prios = ref.extra["prios"]
    got = []
    vals = objectives(md, ans.x)
    for p in prios:
        got.append(sum(w * v for (_c, _con, pp, w), v in zip(md["multi"], vals) if pp == p))
    for g, r in zip(got, ref.extra["lex"]):
        g, r = g * md["sense"], r * md["sense"]
        if g > r + 1e-6:
            return "wrong", f"objectives {got}, best by priority {ref.extra['lex']} (times sense)"
        if g < r - 1e-6:
            return "reference error", "library better by priority"
    return "agree", ""


def _judge_extras(md, ans):
    fixed = ans.extra.get("fixed")
    if fixed is not None:
        if fixed.status != "OPTIMAL":
            return "wrong", f"fixed model {fixed.status}"
        if violations(dict(md, vars=[[lb, ub, "C"] for lb, ub, _ in md["vars"]]), fixed.x):
            return "wrong", "fixed model's point breaks the model"
        if not _close(fixed.obj, ans.obj):
            return "wrong", f"fixed model {fixed.obj}, model {ans.obj}"
    accepted = ans.extra.get("accepted")
    if accepted is not None and md.get("lazy"):
        if not any(max(abs(a - b) for a, b in zip(p, ans.x)) <= 1e-6 for p in accepted):
            return "wrong", "X is none of the candidates the callback accepted"
    return "agree", ""


def _judge_feasrelax(md, ans, ref):
    relaxobjtype, minrelax, vrelax, crelax = md["call"]
    if ref.status != "OPTIMAL":
        return "reference error", f"relaxation reference {ref.status}"
    least = ref.obj
    scale = OBJ_ABS * 10 + 1e-5 * max(1.0, abs(least))
    second = None
    if minrelax:
        # the least measure as the reference found it: the second phase may not be better.
        # Held to PySCIPOpt's usual tolerance, relative to the measure, a sum of 11 took
        # 6e-8 more than its cap and the objective 4e-4 from it (rows of coefficients 1e-3).
        second = ref.extra.get("second") or scip_reference(
            md, count_relax=relaxobjtype, measure_cap=least + 1e-9 * max(1.0, abs(least)),
            feastol=1e-9)
        if ans.status in ("UNBOUNDED", "INF_OR_UNBD") and second.status == "UNBOUNDED":
            return "agree", ""
    if ans.status != "OPTIMAL":
        return "wrong", f"relaxed model {ans.status}, least measure {ref.obj}"
    # what is not relaxed: the bounds unless vrelax, integrality
    plain = dict(md, rows=[] if crelax else md["rows"],
                 vars=[[-BIG if vrelax else lb, BIG if vrelax else ub, vt]
                       for lb, ub, vt in md["vars"]])
    bad = violations(plain, ans.x)
    if bad:
        return "wrong", f"relaxed point breaks a bound or set: {max(bad)[1]}"
    measure = relaxation_measure(md, ans.x, relaxobjtype, vrelax, crelax)
    if measure < least - scale:
        return "reference error", f"point's measure {measure} below the reference's {least}"
    if measure > least + scale:
        if ref.x is not None:
            # a least count the reference reached by rows it holds to its own, looser,
            # tolerance: its point, measured as written, is no better than the answer
            own = relaxation_measure(md, ref.x[:len(md["vars"])], relaxobjtype, vrelax, crelax)
            if own >= measure - scale:
                return "tolerance", f"reference's least {least} measures {own} as written"
            # a least count that holds only with rows met to FEAS_TOL (a violation of 7e-7
            # the library counts, as it holds those it does not count to FEAS_TOL / 2)
            if relaxobjtype == 2:
                strict = _strict_count(md, ref.x[:len(md["vars"])], vrelax, crelax)
                if strict >= measure - 0.5:
                    return "tolerance", (f"point's count {measure}, least {least} at {FEAS_TOL}, "
                                         f"{strict} above 1e-8")
        # without minrelax the relaxed model is the one solved: a MIP stops within its
        # MIPGap, so long as its bound is not beyond the least
        bound = ans.extra.get("bound")
        if (not minrelax and _within_mip_gap(md, relaxobjtype, measure, least)
                and (bound is None or bound <= least + scale)):
            return "tolerance", f"point's measure {measure} within the default MIPGap of {least}"
        return "wrong", f"point's measure {measure}, least {least}"
    if minrelax:
        if abs(ans.extra["returned"] - least) > scale:
            if relaxobjtype == 2 and ref.x is not None:
                # a least count that holds only with rows met to FEAS_TOL: counted with
                # violations above 1e-8, the reference's own point reaches the returned count
                strict = _strict_count(md, ref.x[:len(md["vars"])], vrelax, crelax)
                if strict >= ans.extra["returned"] - 0.5:
                    return "tolerance", (f"returned {ans.extra['returned']}, least {least} at "
                                         f"{FEAS_TOL}, {strict} above 1e-8")
            return "wrong", f"returned {ans.extra['returned']}, least {least}"
        own = objectives(md, ans.x)[0]
        if not _close(ans.obj, own):
            return "wrong", f"ObjVal {ans.obj} but the point gives {own}"
        if second.status == "OPTIMAL" and not _close(own, second.obj):
            if _better(md, own, second.obj):
                return "tolerance", f"second phase {own} better than {second.obj}, at the least measure"
            if _within_mip_gap(md, relaxobjtype, own, second.obj):
                return "tolerance", f"second phase {own} within the default MIPGap of {second.obj}"
            return "wrong", f"second phase {own}, reference {second.obj}"
    elif abs(ans.extra["relaxed_obj"] - least) > scale:
        return "wrong", f"relaxed ObjVal {ans.extra['relaxed_obj']}, least {least}"
    return "agree", ""


def check(hp, env, md, time_limit=20.0):
    """Solve md both ways; returns (verdict, reason, answer, reference)."""
    ans = run_library(hp, env, md, time_limit)
    ref = reference(md)
    verdict, reason = judge(md, ans, ref)
    return verdict, reason, ans, ref


# ------------------------------------------------------------------ the generator

KINDS = ("lp", "mip", "qp", "miqp", "qcp", "miqcp", "cone", "sos1", "sos2", "semicont",
         "max", "min", "abs", "and", "or", "norm", "indicator", "pwl", "pwlobj", "multiobj",
         "feasrelax", "fixed", "relax", "lazy", "binqp", "binqcp", "bincvx", "genfree",
         "sosfree")


class _Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def coef(self):
        r = self.r
        return r.choice([r.randint(-9, 9) or 1, round(r.uniform(-10, 10), 3)])

    def var(self, vt="C", shape=None):
        r = self.r
        shape = shape or r.choices(["box", "box", "box", "lower", "upper", "free", "fixed"],
                                   k=1)[0]
        lo = r.randint(-10, 5)
        hi = lo + r.randint(1, 12)
        if vt == "B":
            return [0.0, 1.0, "B"]
        if shape == "box":
            return [float(lo), float(hi), vt]
        if shape == "lower":
            return [float(lo), BIG, vt]
        if shape == "upper":
            return [-BIG, float(hi), vt]
        if shape == "fixed":
            return [float(lo), float(lo), vt]
        return [-BIG, BIG, vt]

    def point(self, vars_):
        """A point inside the bounds, to put the rows' sides around."""
        out = []
        for lb, ub, vt in vars_:
            a = lb if not inf(lb) else (ub - 5 if not inf(ub) else -5)
            b = ub if not inf(ub) else a + 10
            v = self.r.uniform(a, b)
            if is_int(vt) or vt in "SN":
                v = float(round(v))
                v = min(max(v, a), b)
            out.append(v)
        return out

    def rows(self, vars_, x0, count, density=0.6):
        r = self.r
        n = len(vars_)
        rows = []
        for _ in range(count):
            idx = sorted(r.sample(range(n), max(1, min(n, int(round(density * n * r.random())) + 1))))
            val = [float(self.coef()) for _ in idx]
            a = _row_value(idx, val, x0)
            kind = r.choice(["<", ">", "=", "range", "<", ">"])
            slack = r.choice([0.0, r.uniform(0, 5)])
            lo, hi = -BIG, BIG
            if kind in ("<", "range"):
                hi = round(a + slack, 4)
            if kind in (">", "range"):
                lo = round(a - slack, 4)
            if kind == "=":
                lo = hi = round(a, 4)
                if any(is_int(vars_[i][2]) for i in idx) and any(vars_[i][2] == "C" for i in idx) is False:
                    lo = hi = round(a)
            rows.append([idx, val, lo, hi])
        if rows and r.random() < 0.2:  # a duplicate row, degenerate
            rows.append(list(rows[r.randrange(len(rows))]))
        if rows and r.random() < 0.15:  # a row scaled up or down
            k = r.randrange(len(rows))
            f = r.choice([1e3, 1e-3])
            idx, val, lo, hi = rows[k]
            rows[k] = [idx, [v * f for v in val], lo if inf(lo) else lo * f, hi if inf(hi) else hi * f]
        if rows and r.random() < 0.08:  # infeasible on purpose: the same left side, apart
            idx, val, lo, hi = rows[0]
            a = _row_value(idx, val, x0)
            rows.append([idx, val, round(a + 3, 4), BIG])
            rows.append([idx, val, -BIG, round(a - 3, 4)])
        return rows

    def base(self, n, vt_choices, rows=None, obj_density=0.7, sense=None, shape=None, width=None):
        r = self.r
        vars_ = [self.var(r.choice(vt_choices), shape) for _ in range(n)]
        if width is not None:
            for v in vars_:
                if v[2] != "B":
                    v[0] = float(r.randint(-width, 0))
                    v[1] = v[0] + r.randint(0, width)
        x0 = self.point(vars_)
        nrows = r.randint(0, 4) if rows is None else rows
        md = {"sense": sense or r.choice([1, -1]), "vars": vars_,
              "obj": [float(self.coef()) if r.random() < obj_density else 0.0 for _ in range(n)],
              "objcon": float(r.choice([0, 0, r.randint(-5, 5)])), "Q": [],
              "rows": self.rows(vars_, x0, nrows), "qcons": [], "sos": [], "gen": [],
              "pwlobj": []}
        if r.random() < 0.06 and "C" in vt_choices:
            # unbounded on purpose: a column in no row, pushed towards its infinite side
            md["vars"].append([0.0, BIG, "C"])
            md["obj"].append(float(-md["sense"] * r.randint(1, 5)))
            x0.append(0.0)
        return md, x0

    def psd(self, idx, scale=1.0):
        """[[i, j, q]] of a positive semidefinite form over idx (L L^T, upper triangle)."""
        r = self.r
        k = len(idx)
        rank = r.randint(1, k)
        L = [[r.randint(-3, 3) for _ in range(rank)] for _ in range(k)]
        out = []
        for a in range(k):
            for b in range(a, k):
                v = sum(L[a][t] * L[b][t] for t in range(rank))
                if a != b:
                    v *= 2
                if v:
                    out.append([idx[a], idx[b], scale * v])
        if not out:
            out.append([idx[0], idx[0], scale])
        return out

    def exact_products(self, md, count, dense=0.5):
        """[[i, j, q]] of up to `count` products, each with a binary factor or between
        integers and bounded columns (never two continuous columns): an exact linear form
        exists for each, whatever its sign."""
        r = self.r
        vars_ = md["vars"]
        n = len(vars_)
        pairs = [(i, j) for i in range(n) for j in range(i, n)
                 if not (vars_[i][2] == "C" and vars_[j][2] == "C")
                 and not (i == j and vars_[i][2] == "C")]
        r.shuffle(pairs)
        out = [[i, j, float(r.randint(-6, 6) or 3)] for i, j in pairs[:count]
               if r.random() < dense or len(pairs) <= 2]
        return out or [[pairs[0][0], pairs[0][1], 2.0]]

    def mixed_vars(self, nb, ints=0, conts=0):
        """Binaries first, then integers and continuous columns, all of finite bounds."""
        r = self.r
        out = [[0.0, 1.0, "B"] for _ in range(nb)]
        for vt, k in (("I", ints), ("C", conts)):
            for _ in range(k):
                lo = r.randint(-3, 2)
                out.append([float(lo), float(lo + r.randint(1, 4)), vt])
        return out

    def convex_obj(self, md):
        n = len(md["vars"])
        idx = sorted(self.r.sample(range(n), self.r.randint(1, n)))
        md["Q"] = self.psd(idx, md["sense"] * self.r.choice([0.5, 1.0, 0.25]))

    def convex_qcon(self, md, x0):
        n = len(md["vars"])
        idx = sorted(self.r.sample(range(n), self.r.randint(1, min(3, n))))
        quad = self.psd(idx, self.r.choice([0.5, 1.0]))
        lidx = sorted(self.r.sample(range(n), self.r.randint(0, min(2, n))))
        lval = [float(self.coef()) for _ in lidx]
        a = _qrow_value(lidx, lval, quad, x0)
        rhs = round(a + self.r.choice([0.0, 1.0, 10.0]) + 1e-3, 3)
        if self.r.random() < 0.5:
            md["qcons"].append([lidx, lval, quad, "<", rhs])
        else:
            md["qcons"].append([lidx, [-v for v in lval], [[i, j, -q] for i, j, q in quad], ">", -rhs])

    def free_sos_qp(self):
        """A strictly convex quadratic objective over a few integers without finite bounds
        (and now and then continuous columns), a few rows, one or two SOS1 sets over the
        integers.  The rows are put around an integer point that keeps the sets; now and
        then they clash (two sides apart) or an equality over integers has no integer
        point (its side not a multiple of the coefficients' gcd)."""
        r = self.r
        ni, nc = r.randint(3, 8), r.choice([0, 0, 0, 1, 2])
        n = ni + nc
        vars_ = [[-BIG, BIG, "I"] for _ in range(ni)]
        vars_ += [[-BIG, BIG, "C"] if r.random() < 0.5 else [float(r.randint(-8, 0)),
                                                            float(r.randint(1, 8)), "C"]
                  for _ in range(nc)]
        sets = []
        for _ in range(r.randint(1, 2)):
            idx = sorted(r.sample(range(ni), r.randint(2, min(4, ni))))
            sets.append([1, idx, sorted(r.sample(range(1, 30), len(idx)))])
        x0 = [float(r.randint(-6, 6)) for _ in range(ni)]
        x0 += [round(r.uniform(max(lb, -5), min(ub, 5)), 3) for lb, ub, _vt in vars_[ni:]]
        for _t, idx, _w in sets:
            keep = r.choice(idx + [None])
            for j in idx:
                if j != keep:
                    x0[j] = 0.0
        # x'Qx = |L'x|^2 + sum d_i x_i^2: positive definite
        rank = r.randint(1, n)
        L = [[r.randint(-2, 2) for _ in range(rank)] for _ in range(n)]
        d = [r.choice([0.5, 1, 1, 2, 3]) for _ in range(n)]
        sense = r.choice([1, 1, -1])
        Q = []
        for a in range(n):
            for b in range(a, n):
                v = sum(L[a][t] * L[b][t] for t in range(rank)) * (1 if a == b else 2)
                v += d[a] if a == b else 0
                if v:
                    Q.append([a, b, float(sense * v)])
        # the unconstrained optimum near a point of its own, which the sets often forbid
        target = [r.uniform(-8, 8) for _ in range(n)]
        Qm = np.zeros((n, n))
        for a, b, v in Q:
            Qm[a, b] += v / 2
            Qm[b, a] += v / 2
        obj = [float(round(v)) for v in -2 * Qm @ np.array(target)]
        rows = []
        for _ in range(r.randint(1, 4)):
            idx = sorted(r.sample(range(n), r.randint(1, min(n, 4))))
            integral = all(j < ni for j in idx)
            val = [float(r.randint(-6, 6) or 1) if integral or r.random() < 0.5
                   else round(r.uniform(-6, 6), 2) for _ in idx]
            a = _row_value(idx, val, x0)
            what = r.choice(["<", ">", "<", ">", "range", "="])
            if what == "=" and not integral:
                what = "range"
            lo, hi = -BIG, BIG
            slack = r.choice([0.0, float(r.randint(1, 6))])
            if what in ("<", "range"):
                hi = round(a + slack, 4)
            if what in (">", "range"):
                lo = round(a - slack, 4)
            if what == "=":
                lo = hi = a
            rows.append([idx, val, lo, hi])
        if r.random() < 0.06:   # clashing sides: infeasible
            idx, val, _lo, _hi = rows[0]
            a = _row_value(idx, val, x0)
            rows.append([idx, val, round(a + 3, 4), BIG])
            rows.append([idx, val, -BIG, round(a - 3, 4)])
        if r.random() < 0.06:   # no integer point: 2 x + 4 y = odd
            idx = sorted(r.sample(range(ni), 2))
            rows.append([idx, [2.0, float(r.choice([-4, 4, 6]))], 1.0 + 2 * r.randint(-3, 3),
                         1.0 + 2 * r.randint(-3, 3)])
            rows[-1][3] = rows[-1][2]
        md = {"sense": sense, "vars": vars_, "obj": obj, "objcon": 0.0, "Q": Q, "rows": rows,
              "qcons": [], "sos": sets, "gen": [], "pwlobj": []}
        return md, x0

    def free_gencons(self, n, count):
        """Indicators, ABS, MAX and MIN over variables mostly without finite bounds (integer
        and continuous), beside a few rows: their reformulation has no big-M to lean on."""
        r = self.r
        md, x0 = self.base(n, "CCI", rows=r.randint(0, 3),
                           shape=r.choice(["free", "free", None]))
        for _ in range(count):
            what = r.choice(["ind", "ind", "abs", "max", "min"])
            rv = len(md["vars"])
            if what == "ind":
                md["vars"].append([0.0, 1.0, "B"])
                md["obj"].append(float(self.coef()) if r.random() < 0.5 else 0.0)
                idx = sorted(r.sample(range(n), r.randint(1, min(3, n))))
                val = [float(self.coef()) for _ in idx]
                a = _row_value(idx, val, x0)
                md["gen"].append({"k": "ind", "r": rv, "bv": r.choice([0, 1]), "idx": idx,
                                  "val": val, "sense": r.choice("<>="),
                                  "rhs": round(a + r.uniform(-8, 8), 3)})
                x0.append(0.0)
                continue
            md["vars"].append([-BIG, BIG, "C"])
            xs = sorted(r.sample(range(n), 1 if what == "abs" else r.randint(1, min(3, n))))
            # the result pushed either way by the objective: a binary form is needed
            md["obj"].append(float(self.coef()))
            x0.append(0.0)
            if what == "abs":
                md["gen"].append({"k": "abs", "r": rv, "xs": xs})
            else:
                md["gen"].append({"k": what, "r": rv, "xs": xs,
                                  "c": None if r.random() < 0.5 else float(r.randint(-5, 5))})
        return md, x0



def _finite(md, j, lo=-10.0, hi=10.0):
    lb, ub, vt = md["vars"][j]
    md["vars"][j] = [lo if inf(lb) else lb, hi if inf(ub) else ub, vt]
    if md["vars"][j][0] > md["vars"][j][1]:
        md["vars"][j] = [md["vars"][j][1], md["vars"][j][1], vt]


def generate(kind, seed):
    """One seeded model of the given kind."""
    g = _Gen(f"{kind}:{seed}")
    r = g.r
    n = r.randint(2, 5)
    if kind == "lp":
        md, _ = g.base(n, "C")
        if r.random() < 0.15:
            md["params"] = {"DualReductions": 0}   # asks for a definite verdict
    elif kind == "mip":
        # half of them pure integer over small domains, which enumeration solves exactly
        md, _ = g.base(n, "CIIB") if r.random() < 0.5 else g.base(n, "IIB", width=3, shape="box")
        if r.random() < 0.15:
            md["params"] = {"DualReductions": 0}
    elif kind in ("qp", "miqp"):
        if kind == "miqp" and r.random() < 0.5:
            md, _ = g.base(n, "IIB", width=3, shape="box")
        else:
            md, _ = g.base(n, "C" if kind == "qp" else "CIB")
        g.convex_obj(md)
    elif kind in ("qcp", "miqcp"):
        small = kind == "miqcp" and r.random() < 0.5
        md, x0 = g.base(n, "C" if kind == "qcp" else ("IIB" if small else "CIB"),
                        rows=r.randint(0, 2), width=3 if small else None,
                        shape="box" if small else None)
        for _ in range(r.randint(1, 2)):
            g.convex_qcon(md, x0)
        if r.random() < 0.4:
            g.convex_obj(md)
    elif kind == "cone":
        md, x0 = g.base(n, "C", rows=r.randint(0, 2))
        t = len(md["vars"])
        md["vars"].append([0.0, BIG if r.random() < 0.5 else float(r.randint(3, 20)), "C"])
        md["obj"].append(float(md["sense"] * -r.randint(1, 3)))
        xs = sorted(r.sample(range(n), r.randint(1, min(3, n))))
        md["qcons"].append([[], [], [[i, i, 1.0] for i in xs] + [[t, t, -1.0]], "<", 0.0])
    elif kind in ("sos1", "sos2"):
        md, _ = g.base(n + 1, "CCI", rows=r.randint(0, 3))
        k = 1 if kind == "sos1" else 2
        for _ in range(r.randint(1, 2)):
            idx = r.sample(range(n + 1), r.randint(2, min(4, n + 1)))
            for j in idx:
                lb, ub, vt = md["vars"][j]
                # members mostly bounded and non-negative; now and then one without an upper bound
                md["vars"][j] = [max(0.0, lb) if not inf(lb) else 0.0,
                                 BIG if r.random() < 0.1 else (ub if not inf(ub) and ub > 0 else float(r.randint(1, 10))), vt]
            md["sos"].append([k, idx, sorted(r.sample(range(1, 50), len(idx)))])
    elif kind == "semicont":
        md, _ = g.base(n, "CSN", rows=r.randint(1, 3))
        for j, (lb, ub, vt) in enumerate(md["vars"]):
            if vt in "SN":
                lo = float(r.randint(1, 4))
                md["vars"][j] = [lo, lo + r.randint(0, 6), vt]
    elif kind in ("max", "min", "abs", "norm"):
        md, _ = g.base(n, "CCI", rows=r.randint(0, 2), shape="box")
        rv = len(md["vars"])
        md["vars"].append([-100.0, 100.0, "C"] if r.random() < 0.7 else
                          ([0.0, BIG, "C"] if kind in ("abs", "norm") else [-BIG, BIG, "C"]))
        md["obj"].append(float(g.coef()))
        xs = sorted(r.sample(range(n), r.randint(1, min(3, n))))
        if kind in ("max", "min"):
            md["gen"].append({"k": kind, "r": rv, "xs": xs,
                              "c": None if r.random() < 0.5 else float(r.randint(-5, 5))})
            if not inf(md["vars"][rv][1]) and False:
                pass
        elif kind == "abs":
            md["gen"].append({"k": "abs", "r": rv, "xs": xs[:1]})
        else:
            md["gen"].append({"k": "norm", "r": rv, "xs": xs, "which": r.choice([1, 2, BIG])})
            if md["gen"][-1]["which"] == 2:
                md["vars"][rv] = [0.0, 100.0, "C"]
                md["obj"][rv] = -md["sense"] * abs(md["obj"][rv])   # towards the cone's side
    elif kind in ("and", "or"):
        md, _ = g.base(n, "B", rows=r.randint(0, 2))
        rv = len(md["vars"])
        md["vars"].append([0.0, 1.0, "B"])
        md["obj"].append(float(g.coef()))
        md["gen"].append({"k": kind, "r": rv, "xs": sorted(r.sample(range(n), r.randint(1, n)))})
    elif kind == "indicator":
        md, x0 = g.base(n, "CCI", rows=r.randint(0, 2))
        for j in range(n):
            if r.random() < 0.85:
                _finite(md, j)
        for _ in range(r.randint(1, 2)):
            bv = len(md["vars"])
            md["vars"].append([0.0, 1.0, "B"])
            md["obj"].append(float(g.coef()))
            idx = sorted(r.sample(range(n), r.randint(1, min(3, n))))
            val = [float(g.coef()) for _ in idx]
            a = _row_value(idx, val, x0)
            md["gen"].append({"k": "ind", "r": bv, "bv": r.choice([0, 1]), "idx": idx, "val": val,
                              "sense": r.choice("<>="), "rhs": round(a + r.uniform(-8, 8), 3)})
    elif kind == "pwl":
        md, _ = g.base(n, "CCI", rows=r.randint(0, 2))
        j = r.randrange(n)
        k = r.randint(2, 5)
        xs = sorted(r.sample(range(-10, 11), k))
        md["vars"][j] = [float(xs[0]), float(xs[-1]), md["vars"][j][2]]
        rv = len(md["vars"])
        md["vars"].append([-BIG, BIG, "C"] if r.random() < 0.5 else [-100.0, 100.0, "C"])
        md["obj"].append(float(g.coef()))
        md["gen"].append({"k": "pwl", "x": j, "r": rv, "xs": [float(v) for v in xs],
                          "ys": [float(r.randint(-10, 10)) for _ in xs]})
    elif kind == "pwlobj":
        md, _ = g.base(n, "CCI", rows=r.randint(0, 3))
        for j in r.sample(range(n), r.randint(1, min(2, n))):
            k = r.randint(2, 5)
            xs = sorted(r.sample(range(-10, 11), k))
            ys = [float(r.randint(-10, 10)) for _ in xs]
            md["vars"][j] = [float(xs[0]), float(xs[-1]), md["vars"][j][2]]
            md["obj"][j] = 0.0
            md["pwlobj"].append([j, [float(v) for v in xs], ys])
    elif kind == "multiobj":
        md, _ = g.base(n, "I" if r.random() < 0.6 else "CI", rows=r.randint(1, 3), width=4)
        k = r.randint(2, 3)
        hierarchical = all(vt in "BI" for _lb, _ub, vt in md["vars"])
        md["multi"] = [[[float(r.randint(-5, 5)) for _ in range(n)], float(r.randint(-3, 3)),
                        r.randint(0, 2) if hierarchical else 0,
                        float(r.choice([1, 1, 2, -1, 0.5]))] for _ in range(k)]
        md["obj"] = [0.0] * n
    elif kind == "feasrelax":
        md, _ = g.base(n, "CCI", rows=r.randint(2, 5), shape="box")
        # rows that clash now and then: the relaxation has something to do
        for _ in range(r.randint(1, 2)):
            idx = sorted(r.sample(range(n), r.randint(1, min(2, n))))
            val = [float(g.coef()) for _ in idx]
            md["rows"].append([idx, val, float(r.randint(-30, 30)), BIG])
            md["rows"].append([idx, val, -BIG, float(r.randint(-30, 30))])
        typ = r.choice([0, 0, 1, 2, 2])
        minrelax = r.random() < 0.5 and typ != 1
        if typ == 1 and any(vt != "C" for *_b, vt in md["vars"]):
            md["vars"] = [[lb, ub, "C"] for lb, ub, _vt in md["vars"]]
        md["call"] = [typ, minrelax, False, True]
    elif kind in ("fixed", "relax"):
        md, _ = g.base(n, "CIIB", rows=r.randint(1, 4))
        md["call"] = kind
    elif kind == "lazy":
        md, _ = g.base(n + 1, "IIBC", rows=r.randint(3, 6), shape="box")
        md["lazy"] = sorted(r.sample(range(len(md["rows"])), r.randint(1, len(md["rows"]) // 2 + 1)))
    elif kind in ("binqp", "binqcp"):
        # Non-convex products with a binary factor, or of integers and bounded columns:
        # each has an exact linear form, so a refusal is an error.  Half of them over
        # binaries and small integers only (enumeration decides).
        small = r.random() < 0.5
        vars_ = g.mixed_vars(r.randint(2, 6), r.randint(0, 2), 0 if small else r.randint(1, 2))
        x0 = g.point(vars_)
        md = {"sense": r.choice([1, -1]), "vars": vars_,
              "obj": [float(g.coef()) if r.random() < 0.5 else 0.0 for _ in vars_],
              "objcon": 0.0, "Q": [], "rows": g.rows(vars_, x0, r.randint(0, 3)), "qcons": [],
              "sos": [], "gen": [], "pwlobj": [], "exact": True}
        if kind == "binqp":
            md["Q"] = g.exact_products(md, r.randint(2, 10))
        else:
            for _ in range(r.randint(1, 2)):
                quad = g.exact_products(md, r.randint(1, 5))
                lidx = sorted(r.sample(range(len(vars_)), r.randint(0, 2)))
                lval = [float(g.coef()) for _ in lidx]
                a = _qrow_value(lidx, lval, quad, x0)
                sense = r.choice("<>=") if all(is_int(vars_[j][2]) for j in
                                               {t for i, j, _q in quad for t in (i, j)} | set(lidx)) \
                    else r.choice("<>")
                shift = 0.0 if sense == "=" else r.choice([0.0, 1.0, 3.0])
                md["qcons"].append([lidx, lval, quad, sense,
                                    round(a + (shift if sense == "<" else -shift), 3)])
            if r.random() < 0.4:
                md["Q"] = g.exact_products(md, r.randint(1, 4))
    elif kind == "bincvx":
        # Convex rows and objectives over binaries: a cone of binary terms at most the
        # square of a costed column, squares of affine forms in binaries at most a
        # column, a convex form over binaries as the objective.
        nb = r.randint(3, 7)
        vars_ = g.mixed_vars(nb)
        md = {"sense": 1, "vars": vars_, "obj": [float(g.coef()) for _ in vars_],
              "objcon": 0.0, "Q": [], "rows": [], "qcons": [], "sos": [], "gen": [],
              "pwlobj": [], "exact": True}
        x0 = g.point(vars_)
        md["rows"] = g.rows(vars_, x0, r.randint(1, 3))
        for _ in range(r.randint(1, 3)):
            what = r.choice(["cone", "square", "norm"])
            t = len(md["vars"])
            md["vars"].append([0.0, BIG if r.random() < 0.5 else 100.0, "C"])
            md["obj"].append(float(r.randint(1, 9)))
            xs = sorted(r.sample(range(nb), r.randint(1, nb)))
            if what == "cone":
                quad = [[i, i, float(r.randint(1, 50))] for i in xs] + [[t, t, -1.0]]
                md["qcons"].append([[], [], quad, "<", 0.0])
            elif what == "square":
                # (sum_k a_k x_k + c)^2 <= t
                a = {i: float(r.choice([-2, -1, 1, 1, 2])) for i in xs[:3]}
                c = float(r.randint(-2, 1))
                quad = [[i, j, a[i] * a[j] * (1 if i == j else 2)] for i in a for j in a if i <= j]
                md["qcons"].append([[t] + list(a), [-1.0] + [2 * c * v for v in a.values()],
                                    quad, "<", -c * c])
            else:
                md["gen"].append({"k": "norm", "r": t, "xs": xs, "which": 2})
        if r.random() < 0.5:
            md["Q"] = g.psd(sorted(r.sample(range(nb), r.randint(2, nb))), r.choice([0.5, 1.0]))
    elif kind == "genfree":
        md, x0 = g.free_gencons(n, r.randint(1, 4))
    elif kind == "sosfree":
        md, _ = g.free_sos_qp()
    else:
        raise ValueError(kind)
    md.setdefault("call", "solve")
    md["kind"] = kind
    md["seed"] = seed
    return md


def from_case(case):
    """A wrong-answers case file's model, with its call, in the kit's form."""
    md = dict(case["model"])
    call = case["call"]
    if call.startswith("feasRelaxS("):
        args = call[len("feasRelaxS("):call.index(")")].split(",")
        md["call"] = [int(args[0])] + [a.strip() == "True" for a in args[1:]]
    else:
        md["call"] = "solve"
    if "lazy" in case:
        md["lazy"] = list(case["lazy"])
    return md


def shrink(hp, env, md, time_limit=20.0, rounds=3):
    """A smaller model that the library still answers wrongly (same first word of the
    reason): rows, quadratic terms, sets, general constraints and objective terms dropped one
    at a time while the fault holds.  For triage; returns (model, reason)."""
    import copy

    def fault(m):
        try:
            verdict, reason, _a, _r = check(hp, env, m, time_limit)
        except Exception:
            return None
        return reason if verdict == "wrong" else None

    first = fault(md)
    if first is None:
        return md, None
    key = first.split()[0]
    best, reason = copy.deepcopy(md), first
    for _ in range(rounds):
        changed = False
        for field in ("rows", "qcons", "sos", "gen", "Q", "pwlobj", "lazy"):
            k = 0
            while k < len(best.get(field) or []):
                trial = copy.deepcopy(best)
                del trial[field][k]
                if field == "rows" and trial.get("lazy"):
                    trial["lazy"] = [i - (i > k) for i in trial["lazy"] if i != k]
                got = fault(trial)
                if got is not None and got.split()[0] == key:
                    best, reason, changed = trial, got, True
                else:
                    k += 1
        for j, c in enumerate(best.get("obj", [])):
            if c:
                trial = copy.deepcopy(best)
                trial["obj"][j] = 0.0
                got = fault(trial)
                if got is not None and got.split()[0] == key:
                    best, reason, changed = trial, got, True
        if not changed:
            break
    return best, reason
