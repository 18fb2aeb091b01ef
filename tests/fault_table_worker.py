"""Runs one group of the fault table in its own process: every public method
of a class called with bad arguments (None, NaN, infinities, huge integers,
wrong types, objects of a foreign, disposed or removed model), on live,
disposed and foreign objects.

    python fault_table_worker.py GROUP PROGRESS_FILE

Each case is written to PROGRESS_FILE before it runs, so that a crash names
its case.  Every Python exception counts as a refusal, which is fine, except
SystemError (an exception lost or invented in C) and MemoryError (a count
that should have been refused before allocating).  After the cases of one
method the live model must still be consistent.  Findings are printed as
JSON, one per line, then "DONE <cases>".
"""
import io
import json
import math
import os
import sys
import warnings

import halvexpy as hp
from halvexpy import HVX

warnings.simplefilter("ignore")


def optional(model, method, *args, **kw):
    fn = getattr(model, method, None)
    return fn(*args, **kw) if fn is not None else None


class Fixture:
    """A live model with one object of each kind, a foreign model, a disposed
    model, and objects of each that outlive their use."""

    def __init__(self):
        self.env = hp.Env(params={"OutputFlag": 0})
        m = self.m = hp.Model("live", self.env)
        self.x = m.addVar(lb=0, ub=4, obj=1, name="x")
        self.y = m.addVar(vtype=HVX.INTEGER, ub=3, name="y")
        self.z = m.addVar(vtype=HVX.BINARY, name="z")
        self.c = m.addConstr(self.x + self.y <= 5, name="c")
        # Kinds the model cannot build yet are left out.
        self.q = optional(m, "addQConstr", self.x * self.x + self.y <= 9, name="q")
        self.sos = optional(m, "addSOS", HVX.SOS_TYPE1, [self.x, self.y], [1, 2])
        self.gen = optional(m, "addGenConstrMax", self.z, [self.x, self.y])
        self.gone = m.addVar(name="gone")
        m.update()
        m.remove(self.gone)
        m.update()
        self.lin = 2 * self.x + self.y + 1
        self.quad = self.x * self.y + self.x
        self.col = hp.Column([1.0], [self.c])
        self.td = m.addVars(2, 2, name="t")
        self.tl = hp.tuplelist([(1, 2), (1, 3), (2, 3)])

        # Matrix objects, where the matrix layer has them.
        self.mv = hp.MVar.fromlist([self.x, self.y, self.z]) if hasattr(hp, "MVar") else None
        self.mlin = self.mv * 2 + 1 if self.mv is not None else None
        self.mquad = self.mv * self.mv if self.mv is not None else None
        self.mc = hp.MConstr.fromlist([self.c]) if hasattr(hp, "MConstr") else None

        f = self.f = hp.Model("foreign", self.env)
        self.fx = f.addVar(name="fx")
        self.fc = f.addConstr(self.fx >= 1, name="fc")
        f.update()
        self.flin = self.fx + 1

        d = self.d = hp.Model("disposed", self.env)
        self.dx = d.addVar(name="dx")
        self.dc = d.addConstr(self.dx <= 1, name="dc")
        d.update()
        self.dlin = self.dx * 2
        d.dispose()

    def bad_values(self):
        return [
            ("None", None), ("nan", math.nan), ("inf", math.inf), ("-inf", -math.inf),
            ("2**31", 2**31), ("-2**31-1", -2**31 - 1), ("2**63", 2**63), ("-2**63", -2**63),
            ("2**100", 2**100), ("-1", -1), ("1e30", 1e30), ("empty-str", ""), ("str", "x"),
            ("bad-bytes", b"\xff\xfe"), ("list", []), ("nested", [[None]]), ("dict", {}),
            ("object", object()), ("foreign-var", self.fx), ("foreign-constr", self.fc),
            ("foreign-expr", self.flin), ("disposed-var", self.dx), ("disposed-constr", self.dc),
            ("disposed-expr", self.dlin), ("removed-var", self.gone), ("disposed-model", self.d),
        ]

    def consistent(self):
        m = self.m
        m.update()
        pairs = [("getVars", "NumVars"), ("getConstrs", "NumConstrs"),
                 ("getQConstrs", "NumQConstrs"), ("getSOSs", "NumSOS"),
                 ("getGenConstrs", "NumGenConstrs")]
        return all(len(getattr(m, get)()) == getattr(m, count)
                   for get, count in pairs if hasattr(m, get))


# Operators of the expression-like classes, called like methods.
OPERATORS = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
             "__truediv__", "__pow__", "__le__", "__ge__", "__eq__", "__iadd__", "__isub__",
             "__imul__", "__getitem__", "__neg__", "__matmul__", "__rmatmul__", "__setitem__"]
# Attributes written with every bad value, read on dead objects.
VAR_ATTRS = ["LB", "UB", "Obj", "VType", "VarName", "Start", "X"]
CONSTR_ATTRS = ["RHS", "Sense", "ConstrName", "Pi"]
MODEL_ATTRS = ["ModelSense", "ObjCon", "ModelName", "NumVars", "ObjVal"]

# Calls with a bad value in a place a plain call by arity never reaches.
STRUCTURED = {
    "model": [
        ("setAttr('LB', [x], [v])", lambda fx, v: fx.m.setAttr("LB", [fx.x], [v])),
        ("setAttr('LB', [v], [1])", lambda fx, v: fx.m.setAttr("LB", [v], [1.0])),
        ("setAttr('Obj', v)", lambda fx, v: fx.m.setAttr("Obj", v)),
        ("getAttr('LB', [v])", lambda fx, v: fx.m.getAttr("LB", [v])),
        ("getAttr('LB', v)", lambda fx, v: fx.m.getAttr("LB", v)),
        ("addVar(lb=v)", lambda fx, v: fx.m.addVar(lb=v)),
        ("addVar(obj=v)", lambda fx, v: fx.m.addVar(obj=v)),
        ("addVar(vtype=v)", lambda fx, v: fx.m.addVar(vtype=v)),
        ("addVar(name=v)", lambda fx, v: fx.m.addVar(name=v)),
        ("addVars(2, lb=v)", lambda fx, v: fx.m.addVars(2, lb=v)),
        ("addVars(2, name=v)", lambda fx, v: fx.m.addVars(2, name=v)),
        ("addConstr(x <= v)", lambda fx, v: fx.m.addConstr(fx.x <= v)),
        ("addConstr(x + v >= 1)", lambda fx, v: fx.m.addConstr(fx.x + v >= 1)),
        ("addLConstr(x, '<', v)", lambda fx, v: fx.m.addLConstr(fx.x, "<", v)),
        ("addLConstr(x, v, 1)", lambda fx, v: fx.m.addLConstr(fx.x, v, 1)),
        ("addRange(x, v, 1)", lambda fx, v: fx.m.addRange(fx.x, v, 1)),
        ("addRange(x, 0, v)", lambda fx, v: fx.m.addRange(fx.x, 0, v)),
        ("addRange(x + v, 0, 1)", lambda fx, v: fx.m.addRange(fx.x + v, 0, 1)),
        ("addQConstr(x * x <= v)", lambda fx, v: fx.m.addQConstr(fx.x * fx.x <= v)),
        ("setObjective(x * v)", lambda fx, v: fx.m.setObjective(fx.x * v)),
        ("setObjective(x, v)", lambda fx, v: fx.m.setObjective(fx.x, v)),
        ("chgCoeff(c, x, v)", lambda fx, v: fx.m.chgCoeff(fx.c, fx.x, v)),
        ("chgCoeff(c, v, 1)", lambda fx, v: fx.m.chgCoeff(fx.c, v, 1.0)),
        ("getCoeff(c, v)", lambda fx, v: fx.m.getCoeff(fx.c, v)),
        ("getRow(v)", lambda fx, v: fx.m.getRow(v)),
        ("getCol(v)", lambda fx, v: fx.m.getCol(v)),
        ("remove(v)", lambda fx, v: fx.m.remove(v)),
        ("remove([x, v])", lambda fx, v: fx.m.remove([fx.x, v])),
        ("setParam('TimeLimit', v)", lambda fx, v: fx.m.setParam("TimeLimit", v)),
        ("setParam(v, 1)", lambda fx, v: fx.m.setParam(v, 1)),
        ("Params.Threads = v", lambda fx, v: setattr(fx.m.Params, "Threads", v)),
        ("getVarByName(v)", lambda fx, v: fx.m.getVarByName(v)),
        ("addVars(v, 2)", lambda fx, v: fx.m.addVars(v, 2)),
        ("optimize(v)", lambda fx, v: fx.m.optimize(v)),
    ],
    "expr": [
        ("LinExpr(v)", lambda fx, v: hp.LinExpr(v)),
        ("LinExpr([v], [x])", lambda fx, v: hp.LinExpr([v], [fx.x])),
        ("LinExpr([1], [v])", lambda fx, v: hp.LinExpr([1.0], [v])),
        ("lin.addTerms([v], [x])", lambda fx, v: fx.lin.addTerms([v], [fx.x])),
        ("lin.addTerms(v, x)", lambda fx, v: fx.lin.addTerms(v, fx.x)),
        ("lin.getVar(v)", lambda fx, v: fx.lin.getVar(v)),
        ("lin.getCoeff(v)", lambda fx, v: fx.lin.getCoeff(v)),
        ("lin.remove(v)", lambda fx, v: fx.lin.remove(v)),
        ("quad.getVar1(v)", lambda fx, v: fx.quad.getVar1(v)),
        ("quad.addTerms([v], [x], [x])", lambda fx, v: fx.quad.addTerms([v], [fx.x], [fx.x])),
        ("quicksum([x, v])", lambda fx, v: hp.quicksum([fx.x, v])),
        ("Column([v], [c])", lambda fx, v: hp.Column([v], [fx.c])),
        ("Column([1], [v])", lambda fx, v: hp.Column([1.0], [v])),
    ],
    "matrix": [
        ("MVar.fromlist(v)", lambda fx, v: hp.MVar.fromlist(v)),
        ("MVar.fromlist([x, v])", lambda fx, v: hp.MVar.fromlist([fx.x, v])),
        ("mvar.reshape(v)", lambda fx, v: fx.mv.reshape(v)),
        ("mvar.reshape(3, v)", lambda fx, v: fx.mv.reshape(3, v)),
        ("mvar[v]", lambda fx, v: fx.mv[v]),
        ("mvar[v:]", lambda fx, v: fx.mv[v:]),
        ("mvar.sum(v)", lambda fx, v: fx.mv.sum(v)),
        ("mvar.setAttr('LB', v)", lambda fx, v: fx.mv.setAttr("LB", v)),
        ("mvar.getAttr(v)", lambda fx, v: fx.mv.getAttr(v)),
        ("mvar @ [v]*3", lambda fx, v: fx.mv @ [v] * 3),
        ("mvar * [v]*3", lambda fx, v: fx.mv * ([v] * 3)),
        ("mvar <= [v]*3", lambda fx, v: fx.mv <= [v] * 3),
        ("m.addConstr(mvar <= v)", lambda fx, v: fx.m.addConstr(fx.mv <= v)),
        ("m.addConstr(mlin == v)", lambda fx, v: fx.m.addConstr(fx.mlin == v)),
        ("MLinExpr.zeros(v)", lambda fx, v: hp.MLinExpr.zeros(v)),
        ("MQuadExpr.zeros(v)", lambda fx, v: hp.MQuadExpr.zeros(v)),
        ("mlin.sum(v)", lambda fx, v: fx.mlin.sum(v)),
        ("mconstr.setAttr('RHS', v)", lambda fx, v: fx.mc.setAttr("RHS", v)),
    ],
    "containers": [
        ("tupledict[v]", lambda fx, v: fx.td[v]),
        ("tupledict.select(v, v)", lambda fx, v: fx.td.select(v, v)),
        ("tupledict.sum(v, '*')", lambda fx, v: fx.td.sum(v, "*")),
        ("tupledict.prod({v: 1})", lambda fx, v: fx.td.prod({v: 1})),
        ("tuplelist[v]", lambda fx, v: fx.tl[v]),
        ("tuplelist.select(v, '*')", lambda fx, v: fx.tl.select(v, "*")),
        ("tuplelist(v)", lambda fx, v: hp.tuplelist(v)),
        ("tupledict(v)", lambda fx, v: hp.tupledict(v)),
        ("multidict({1: v})", lambda fx, v: hp.multidict({1: v})),
    ],
}

# Never called: it runs a shell command.
SKIP = {"system"}
DISPOSING = {"dispose", "close"}


def methods(obj):
    """Public methods of the object's class (module functions for the module)."""
    if obj is hp:
        return [n for n in dir(hp) if not n.startswith("_") and n not in SKIP
                and callable(getattr(hp, n)) and not isinstance(getattr(hp, n), type)
                and getattr(getattr(hp, n), "__module__", "halvexpy") in ("halvexpy", None)]
    cls = type(obj)
    return [n for n in dir(cls) if not n.startswith("_") and n not in SKIP
            and callable(getattr(cls, n, None))]


def targets(fx, group):
    """(label, object whose methods are called, extra method names)."""
    live = {
        "model": [("model", fx.m)],
        "var": [("var", fx.x), ("removed-var", fx.gone)],
        "constr": [(label, o) for label, o in
                   (("constr", fx.c), ("qconstr", fx.q), ("sos", fx.sos), ("genconstr", fx.gen))
                   if o is not None],
        "expr": [("linexpr", fx.lin), ("quadexpr", fx.quad), ("column", fx.col)],
        "containers": [("tupledict", fx.td), ("tuplelist", fx.tl)],
        "env": [("env", fx.env)],
        "disposed": [("disposed-model", fx.d), ("disposed-var", fx.dx),
                     ("disposed-constr", fx.dc), ("disposed-expr", fx.dlin)],
        "module": [("module", hp)],
        "matrix": [(label, o) for label, o in (("mvar", fx.mv), ("mlinexpr", fx.mlin),
                                               ("mquadexpr", fx.mquad), ("mconstr", fx.mc))
                   if o is not None],
    }
    return live[group]


def run_group(group, progress):
    findings, cases = [], 0
    sink = io.StringIO()

    def call(label, fn, args):
        nonlocal cases
        cases += 1
        progress.write(f"{label}\n")
        progress.flush()
        real_out, real_err = sys.stdout, sys.stderr
        sys.stdout = sys.stderr = sink
        try:
            fn(*args)
        except (SystemError, MemoryError) as e:
            findings.append({"case": label, "error": f"{type(e).__name__}: {e}"})
        except Exception:
            pass
        finally:
            sys.stdout, sys.stderr = real_out, real_err
            sink.seek(0)
            sink.truncate()

    probe = Fixture()
    for tlabel, _ in targets(probe, group):
        names = methods(_)
        if tlabel in ("linexpr", "quadexpr", "var", "disposed-var", "disposed-expr", "mvar",
                      "mlinexpr", "mquadexpr"):
            names = names + OPERATORS
        for name in names:
            # A fresh fixture per method: a method that disposes or empties
            # its object leaves the next one a clean start.
            fx = Fixture()
            obj = dict(targets(fx, group))[tlabel]
            fn = getattr(obj, name, None)
            if fn is None:
                continue
            call(f"{tlabel}.{name}()", fn, ())
            for vlabel, v in fx.bad_values():
                for arity in (1, 2, 3):
                    call(f"{tlabel}.{name}({', '.join([vlabel] * arity)})", fn, (v,) * arity)
                # A bad value after a sensible first argument.
                call(f"{tlabel}.{name}(x, {vlabel})", fn, (fx.x, v))
            # A method that disposes the model leaves nothing to check.
            if group not in ("disposed", "module", "env") and name not in DISPOSING:
                try:
                    ok = fx.consistent()
                except Exception as e:   # noqa: BLE001 - any failure here is a finding
                    ok = False
                    findings.append({"case": f"{tlabel}.{name}: update", "error": repr(e)})
                if not ok:
                    findings.append({"case": f"{tlabel}.{name}", "error": "model inconsistent"})
        # Attribute reads and writes.
        fx = Fixture()
        if tlabel == group or (group, tlabel) in (("expr", "linexpr"), ("containers", "tupledict"),
                                                  ("matrix", "mvar")):
            for clabel, case in STRUCTURED.get(group, []):
                for vlabel, v in fx.bad_values():
                    call(f"{clabel} [v={vlabel}]",
                         case, (fx, v))
            if group in ("model", "matrix") and not fx.consistent():
                findings.append({"case": "model structured calls", "error": "model inconsistent"})
            fx = Fixture()
        obj = dict(targets(fx, group))[tlabel]
        attrs = (VAR_ATTRS if "var" in tlabel else CONSTR_ATTRS if "constr" in tlabel
                 else MODEL_ATTRS if "model" in tlabel else [])
        for a in attrs:
            call(f"{tlabel}.{a} read", getattr, (obj, a))
            for vlabel, v in fx.bad_values():
                call(f"{tlabel}.{a} = {vlabel}", setattr, (obj, a, v))
        if attrs and group not in ("disposed",):
            if not fx.consistent():
                findings.append({"case": f"{tlabel} attributes", "error": "model inconsistent"})
    return findings, cases


def limit_memory():
    """A count that slips through unrefused then fails with MemoryError (a
    finding) instead of taking the machine's memory.  Under AddressSanitizer,
    which reserves far more address space, its own RSS limit does that."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return
    import resource
    limit = 8 << 30
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if soft == resource.RLIM_INFINITY or soft > limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))


def main():
    limit_memory()
    group, progress_path = sys.argv[1], sys.argv[2]
    os.chdir(os.path.dirname(os.path.abspath(progress_path)))
    with open(progress_path, "w") as progress:
        findings, cases = run_group(group, progress)
    for f in findings:
        print(json.dumps(f))
    print(f"DONE {cases}")


if __name__ == "__main__":
    main()
