"""Helpers of the library file tests: reading, log capture, JSON solutions and a snapshot of a whole committed model."""
import ctypes as C

from lib_model_support import LOGFN, P, Model, ints


def read_model(lib, env, path):
    """(code, Model or None) of HVXreadmodel."""
    ptr = P()
    rc = lib.HVXreadmodel(env, str(path).encode(), C.byref(ptr))
    return rc, (Model(lib, ptr) if rc == 0 else None)


def listen(lib, m):
    """Collects the model's log lines into the returned list."""
    lines = []

    def cb(msg, _):
        lines.append(msg.decode())
        return 0

    m._logfn = LOGFN(cb)   # kept alive with the model helper
    assert lib.HVXsetlogcallbackfunc(m.ptr, m._logfn, None) == 0
    return lines


def json_solution(lib, m):
    text = C.c_void_p()
    rc = lib.HVXgetjsonsolution(m.ptr, C.byref(text))
    if rc:
        return rc, None
    try:
        return 0, C.string_at(text).decode()
    finally:
        lib.HVXfree(text)


def _list(m, name, typ, n):
    ind = ints(range(n))
    if typ == "s":
        out = (C.c_char_p * max(n, 1))()
        assert m.lib.HVXgetstrattrlist(m.ptr, name.encode(), n, ind, out) == 0, m.error()
        return [out[k].decode() for k in range(n)]
    if typ == "c":
        out = C.create_string_buffer(max(n, 1))
        assert m.lib.HVXgetcharattrlist(m.ptr, name.encode(), n, ind, out) == 0, m.error()
        return out.raw[:n].decode()
    out = (C.c_double * max(n, 1))() if typ == "d" else (C.c_int * max(n, 1))()
    fn = m.lib.HVXgetdblattrlist if typ == "d" else m.lib.HVXgetintattrlist
    assert fn(m.ptr, name.encode(), n, ind, out) == 0, m.error()
    return list(out[:n])


def snapshot(m, names=True):
    """Everything a model file carries, as plain Python values (Q terms keyed by unordered pair)."""
    lib = m.lib
    n, r = m.count("NumVars"), m.count("NumConstrs")
    snap = {key: m.count(key) for key in ("NumVars", "NumConstrs", "NumNZs", "NumQConstrs", "NumSOS",
                                          "ModelSense", "NumIntVars", "NumBinVars")}
    snap["ObjCon"] = m.get("ObjCon")[1]
    for name, typ in [("LB", "d"), ("UB", "d"), ("Obj", "d"), ("VType", "c")]:
        snap[name] = _list(m, name, typ, n)
    for name, typ in [("Sense", "c"), ("RHS", "d")]:
        snap[name] = _list(m, name, typ, r)
    if names:
        snap["VarName"] = _list(m, "VarName", "s", n)
        snap["ConstrName"] = _list(m, "ConstrName", "s", r)
    snap["rows"] = [m.row(i) for i in range(r)]
    nq = m.count("NumQNZs")
    qr, qc, qv, cnt = (C.c_int * max(nq, 1))(), (C.c_int * max(nq, 1))(), (C.c_double * max(nq, 1))(), C.c_int()
    assert lib.HVXgetq(m.ptr, C.byref(cnt), qr, qc, qv) == 0
    snap["Q"] = _pairs((qr[k], qc[k], qv[k]) for k in range(nq))
    snap["qconstrs"] = [_qconstr(m, k) for k in range(snap["NumQConstrs"])]
    if names:
        snap["QCName"] = _list(m, "QCName", "s", snap["NumQConstrs"])
    snap["sos"] = [_sos(m, k) for k in range(snap["NumSOS"])]
    return snap


def _pairs(terms):
    out = {}
    for i, j, v in terms:
        key = (min(i, j), max(i, j))
        out[key] = out.get(key, 0.0) + v
    return out


def _qconstr(m, k):
    nl, nq = C.c_int(), C.c_int()
    assert m.lib.HVXgetqconstr(m.ptr, k, C.byref(nl), None, None, C.byref(nq), None, None, None) == 0
    li, lv = (C.c_int * max(nl.value, 1))(), (C.c_double * max(nl.value, 1))()
    qr, qc, qv = (C.c_int * max(nq.value, 1))(), (C.c_int * max(nq.value, 1))(), (C.c_double * max(nq.value, 1))()
    assert m.lib.HVXgetqconstr(m.ptr, k, C.byref(nl), li, lv, C.byref(nq), qr, qc, qv) == 0
    return {"lin": sorted((li[t], lv[t]) for t in range(nl.value)),
            "quad": _pairs((qr[t], qc[t], qv[t]) for t in range(nq.value)),
            "sense": m.elem("QCSense", k, "c")[1], "rhs": m.elem("QCRHS", k, "d")[1]}


def _sos(m, k):
    n = C.c_int()
    assert m.lib.HVXgetsos(m.ptr, C.byref(n), None, None, None, None, k, 1) == 0
    typ, beg = C.c_int(), C.c_int()
    ind, wt = (C.c_int * max(n.value, 1))(), (C.c_double * max(n.value, 1))()
    assert m.lib.HVXgetsos(m.ptr, C.byref(n), C.byref(typ), C.byref(beg), ind, wt, k, 1) == 0
    return typ.value, list(zip(ind[:n.value], wt[:n.value]))
