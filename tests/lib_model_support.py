"""ctypes access to the solver library for the library tests: the one signature table, bound on a private handle."""
import ctypes as C

INF = 1e100
UNDEF = 1e101
P = C.c_void_p
IP = C.POINTER(C.c_int)
DP = C.POINTER(C.c_double)
SP = C.POINTER(C.c_size_t)
LOGFN = C.CFUNCTYPE(C.c_int, C.c_char_p, C.c_void_p)
CBFN = C.CFUNCTYPE(C.c_int, C.c_void_p, C.c_void_p, C.c_int, C.c_void_p)

SIGNATURES = {
    # environments
    "HVXemptyenvadvinternal": (C.c_int, [C.POINTER(P), C.c_int, C.c_int, C.c_int, C.c_int] + [P] * 7),
    "HVXstartenv": (C.c_int, [P]),
    "HVXfreeenv": (None, [P]),
    "HVXsetlogcallbackfuncenv": (C.c_int, [P, LOGFN, P]),
    "HVXmsg": (None, [P, C.c_char_p]),
    "HVXgeterrormsg": (C.c_char_p, [P]),
    "HVXisContainer": (C.c_int, []),
    "HVXgetcommstats": (C.c_int, [P] + [DP] * 6),
    # parameters
    "HVXgetnumparams": (C.c_int, [P]),
    "HVXgetparamname": (C.c_int, [P, C.c_int, C.POINTER(C.c_char_p)]),
    "HVXgetparamtype": (C.c_int, [P, C.c_char_p]),
    "HVXgetparamflags": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetintparaminfo": (C.c_int, [P, C.c_char_p, IP, IP, IP, IP]),
    "HVXgetdblparaminfo": (C.c_int, [P, C.c_char_p, DP, DP, DP, DP]),
    "HVXgetstrparaminfo": (C.c_int, [P, C.c_char_p, C.c_char_p, C.c_char_p]),
    "HVXgetlongstrparam": (C.c_int, [P, C.c_char_p, C.c_char_p, C.c_int, IP]),
    "HVXsetintparam": (C.c_int, [P, C.c_char_p, C.c_int]),
    "HVXsetdblparam": (C.c_int, [P, C.c_char_p, C.c_double]),
    "HVXsetstrparam": (C.c_int, [P, C.c_char_p, C.c_char_p]),
    "HVXresetparams": (C.c_int, [P]),
    "HVXreadparams": (C.c_int, [P, C.c_char_p]),
    "HVXwriteparams": (C.c_int, [P, C.c_char_p]),
    # models
    "HVXnewmodel": (C.c_int, [P, C.POINTER(P), C.c_char_p, C.c_int, DP, DP, DP, C.c_char_p, C.POINTER(C.c_char_p)]),
    "HVXgetenv": (P, [P]),
    "HVXsetlogcallbackfunc": (C.c_int, [P, LOGFN, P]),
    "HVXgetmerrormsg": (C.c_char_p, [P]),
    "HVXfreemodel": (C.c_int, [P]),
    "HVXupdatemodel": (C.c_int, [P]),
    "HVXdelvars": (C.c_int, [P, C.c_int, IP]),
    "HVXdelconstrs": (C.c_int, [P, C.c_int, IP]),
    "HVXdelsos": (C.c_int, [P, C.c_int, IP]),
    "HVXdelqconstrs": (C.c_int, [P, C.c_int, IP]),
    "HVXdelgenconstrs": (C.c_int, [P, C.c_int, IP]),
    "HVXreset": (C.c_int, [P, C.c_int]),
    "HVXcopymodeltoenv": (C.c_int, [P, P, C.POINTER(P)]),
    # building
    "HVXaddvar": (C.c_int, [P, C.c_int, IP, DP, C.c_double, C.c_double, C.c_double, C.c_char, C.c_char_p]),
    "HVXaddvars": (C.c_int, [P, C.c_int, C.c_int, IP, IP, DP, DP, DP, DP, C.c_char_p, C.POINTER(C.c_char_p)]),
    "HVXaddconstr": (C.c_int, [P, C.c_int, IP, DP, C.c_char, C.c_double, C.c_char_p]),
    "HVXaddconstrs": (C.c_int, [P, C.c_int, C.c_int, IP, IP, DP, C.c_char_p, DP, C.POINTER(C.c_char_p)]),
    "HVXaddrangeconstr": (C.c_int, [P, C.c_int, IP, DP, C.c_double, C.c_double, C.c_char_p]),
    "HVXaddqconstr": (C.c_int, [P, C.c_int, IP, DP, C.c_int, IP, IP, DP, C.c_char, C.c_double, C.c_char_p]),
    "HVXchgcoeffs": (C.c_int, [P, C.c_int, IP, IP, DP]),
    "HVXclean2": (C.c_int, [IP, IP, DP]),
    "HVXclean3": (C.c_int, [IP, IP, IP, DP]),
    "HVXaddsos": (C.c_int, [P, C.c_int, C.c_int, IP, IP, IP, DP]),
    "HVXaddgenconstrAbs": (C.c_int, [P, C.c_char_p, C.c_int, C.c_int]),
    # readers
    "HVXgetvarbyname": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetconstrbyname": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetcoeff": (C.c_int, [P, C.c_int, C.c_int, DP]),
    "HVXXgetvars": (C.c_int, [P, SP, SP, IP, DP, C.c_int, C.c_int]),
    "HVXXgetconstrs": (C.c_int, [P, SP, SP, IP, DP, C.c_int, C.c_int]),
    "HVXgetconstrs": (C.c_int, [P, IP, IP, IP, DP, C.c_int, C.c_int]),
    "HVXgetqconstr": (C.c_int, [P, C.c_int, IP, IP, DP, IP, IP, IP, DP]),
    "HVXgetsos": (C.c_int, [P, IP, IP, IP, IP, DP, C.c_int, C.c_int]),
    # objectives
    "HVXsetobjective": (C.c_int, [P, C.c_int, C.c_double, C.c_int, IP, DP, C.c_int, IP, IP, DP]),
    "HVXsetobjectiven": (C.c_int, [P, C.c_int, C.c_int, C.c_double, C.c_double, C.c_double, C.c_char_p,
                                   C.c_double, C.c_int, IP, DP]),
    "HVXgetq": (C.c_int, [P, IP, IP, IP, DP]),
    "HVXsetpwlobj": (C.c_int, [P, C.c_int, C.c_int, DP, DP]),
    "HVXgetpwlobj": (C.c_int, [P, C.c_int, IP, DP, DP]),
    # attributes
    "HVXgetattrinfo": (C.c_int, [P, C.c_char_p, IP, IP, IP]),
    "HVXgetnumattributes": (C.c_int, [P]),
    "HVXgetattrname": (C.c_int, [P, C.c_int, C.POINTER(C.c_char_p)]),
    "HVXgetintattr": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetdblattr": (C.c_int, [P, C.c_char_p, DP]),
    "HVXgetstrattr": (C.c_int, [P, C.c_char_p, C.POINTER(C.c_char_p)]),
    "HVXsetintattr": (C.c_int, [P, C.c_char_p, C.c_int]),
    "HVXsetdblattr": (C.c_int, [P, C.c_char_p, C.c_double]),
    "HVXsetstrattr": (C.c_int, [P, C.c_char_p, C.c_char_p]),
    "HVXgetcharattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.POINTER(C.c_char)]),
    "HVXgetintattrelement": (C.c_int, [P, C.c_char_p, C.c_int, IP]),
    "HVXgetdblattrelement": (C.c_int, [P, C.c_char_p, C.c_int, DP]),
    "HVXgetstrattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.POINTER(C.c_char_p)]),
    "HVXsetcharattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.c_char]),
    "HVXsetintattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.c_int]),
    "HVXsetdblattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.c_double]),
    "HVXsetstrattrelement": (C.c_int, [P, C.c_char_p, C.c_int, C.c_char_p]),
    "HVXgetcharattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, C.c_char_p]),
    "HVXgetintattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, IP]),
    "HVXgetdblattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, DP]),
    "HVXgetstrattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, C.POINTER(C.c_char_p)]),
    "HVXsetcharattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, C.c_char_p]),
    "HVXsetintattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, IP]),
    "HVXsetdblattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, DP]),
    "HVXsetstrattrlist": (C.c_int, [P, C.c_char_p, C.c_int, IP, C.POINTER(C.c_char_p)]),
    "HVXprefetchattr": (C.c_int, [P, C.c_char_p]),
    "HVXisattravailable": (C.c_int, [P, C.c_char_p]),
    # solving and callbacks
    "HVXsetcallbackfunc": (C.c_int, [P, CBFN, P]),
    "HVXsetsignal": (None, [P]),
    "HVXoptimize": (C.c_int, [P]),
    "HVXterminate": (None, [P]),
    "HVXgetcbwhatinfo": (C.c_int, [P, C.c_int, IP, IP]),
    "HVXcbget": (C.c_int, [P, C.c_int, C.c_int, P]),
    "HVXcbsolution": (C.c_int, [P, DP, DP]),
    "HVXcbcut": (C.c_int, [P, C.c_int, IP, DP, C.c_char, C.c_double]),
    "HVXcblazy": (C.c_int, [P, C.c_int, IP, DP, C.c_char, C.c_double]),
    "HVXcbproceed": (C.c_int, [P]),
    "HVXcbstoponemultiobj": (C.c_int, [P, P, C.c_int]),
    # IIS and tuning
    "HVXcomputeIIS": (C.c_int, [P]),
    "HVXtunemodels": (C.c_int, [P, C.c_int, C.POINTER(P)]),
    "HVXgettuneenv": (P, [P, C.c_int]),
    "HVXdiscardtuneenvs": (None, [P]),
    # files
    "HVXreadmodel": (C.c_int, [P, C.c_char_p, C.POINTER(P)]),
    "HVXread": (C.c_int, [P, C.c_char_p]),
    "HVXwrite": (C.c_int, [P, C.c_char_p]),
    "HVXismodelfile": (C.c_int, [C.c_char_p]),
    "HVXisattrfile": (C.c_int, [C.c_char_p]),
    "HVXgetjsonsolution": (C.c_int, [P, C.POINTER(P)]),
    "HVXfree": (None, [P]),
    # derived models, tuning and solve environments
    "HVXrelaxmodel": (C.c_int, [P, C.POINTER(P)]),
    "HVXfixmodel": (C.c_int, [P, C.POINTER(P)]),
    "HVXconverttofixed": (C.c_int, [P]),
    "HVXfeasrelax": (C.c_int, [P, C.c_int, C.c_int, DP, DP, DP, DP]),
    "HVXgettuneresult": (C.c_int, [P, C.c_int]),
    "HVXgetmultiobjenv": (P, [P, C.c_int]),
    "HVXdiscardmultiobjenvs": (None, [P]),
    "HVXsingularvectors": (C.c_int, [P, DP, DP]),
    # batch requests
    "HVXoptimizebatch": (C.c_int, [P, C.c_char_p]),
    "HVXgetbatch": (C.c_int, [P, C.c_char_p, C.POINTER(P)]),
    "HVXgetbatchenv": (P, [P]),
    "HVXgetbatchattrflags": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetbatchintattr": (C.c_int, [P, C.c_char_p, IP]),
    "HVXgetbatchstrattr": (C.c_int, [P, C.c_char_p, C.POINTER(C.c_char_p)]),
    "HVXgetnumbatchattributes": (C.c_int, [P]),
    "HVXgetbatchattrname": (C.c_int, [P, C.c_int, C.POINTER(C.c_char_p)]),
    "HVXupdatebatch": (C.c_int, [P]),
    "HVXfreebatch": (C.c_int, [P]),
}


def bind(libhvx):
    """A private handle on the library with every signature set, so no test file changes another's."""
    lib = C.CDLL(libhvx._name)
    for name, (restype, argtypes) in SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    return lib


def ints(values):
    values = list(values)
    return (C.c_int * max(len(values), 1))(*values)


def dbls(values):
    values = list(values)
    return (C.c_double * max(len(values), 1))(*values)


def new_env(lib, quiet=False):
    """A started environment; quiet ones have OutputFlag 0."""
    env = P()
    assert lib.HVXemptyenvadvinternal(C.byref(env), 0, 11, 0, 3, *[None] * 7) == 0
    assert lib.HVXstartenv(env) == 0
    if quiet:
        lib.HVXsetintparam(env, b"OutputFlag", 0)
    return env


class Model:
    """Thin helper over one library model: each call returns the library's code (and value)."""

    TYPES = {"c": 0, "i": 1, "d": 2, "s": 3}

    def __init__(self, lib, ptr):
        self.lib, self.ptr = lib, ptr

    @classmethod
    def create(cls, lib, env, name=b"m"):
        ptr = P()
        assert lib.HVXnewmodel(env, C.byref(ptr), name, 0, None, None, None, None, None) == 0
        return cls(lib, ptr)

    # ---- building
    def addvar(self, lb=0.0, ub=INF, obj=0.0, vtype=b"C", name=None, col=()):
        rows, vals = [r for r, _ in col], [v for _, v in col]
        return self.lib.HVXaddvar(self.ptr, len(col), ints(rows), dbls(vals), obj, lb, ub, vtype,
                                  name.encode() if isinstance(name, str) else name)

    def addconstr(self, terms, sense=b"<", rhs=0.0, name=None):
        idx, vals = [j for j, _ in terms], [v for _, v in terms]
        return self.lib.HVXaddconstr(self.ptr, len(terms), ints(idx), dbls(vals), sense, rhs,
                                     name.encode() if isinstance(name, str) else name)

    def addconstrs(self, rows, senses, rhs, names=None, starts=None):
        """Rows as lists of (index, value) terms, packed as the bulk call takes them."""
        terms = [t for row in rows for t in row]
        if starts is None:
            starts = [sum(len(r) for r in rows[:i]) for i in range(len(rows))]
        named = (C.c_char_p * len(names))(*[n.encode() for n in names]) if names else None
        return self.lib.HVXaddconstrs(self.ptr, len(rows), len(terms), ints(starts),
                                      ints(j for j, _ in terms), dbls(v for _, v in terms),
                                      senses, dbls(rhs), named)

    def addrange(self, terms, lower, upper, name=None):
        idx, vals = [j for j, _ in terms], [v for _, v in terms]
        return self.lib.HVXaddrangeconstr(self.ptr, len(terms), ints(idx), dbls(vals), lower, upper,
                                          name.encode() if isinstance(name, str) else name)

    def addqconstr(self, lin, quad, sense=b"<", rhs=0.0, name=b""):
        return self.lib.HVXaddqconstr(
            self.ptr, len(lin), ints(j for j, _ in lin), dbls(v for _, v in lin),
            len(quad), ints(i for i, _, _ in quad), ints(j for _, j, _ in quad), dbls(v for _, _, v in quad),
            sense, rhs, name)

    def addsos(self, sostype, members, weights=None):
        weights = weights or [float(k + 1) for k in range(len(members))]
        return self.lib.HVXaddsos(self.ptr, 1, len(members), ints([sostype]), ints([0]), ints(members),
                                  dbls(weights))

    def update(self):
        return self.lib.HVXupdatemodel(self.ptr)

    def delete(self, kind, *indices):
        fn = {"var": "HVXdelvars", "constr": "HVXdelconstrs", "sos": "HVXdelsos",
              "qconstr": "HVXdelqconstrs", "genconstr": "HVXdelgenconstrs"}[kind]
        return getattr(self.lib, fn)(self.ptr, len(indices), ints(indices))

    def setparam(self, name, value):
        return self.lib.HVXsetintparam(self.lib.HVXgetenv(self.ptr), name.encode(), value)

    # ---- attributes
    def get(self, name):
        """Model attribute by its library type: (code, value)."""
        kind, typ = C.c_int(), C.c_int()
        rc = self.lib.HVXgetattrinfo(self.ptr, name.encode(), C.byref(typ), C.byref(kind), None)
        if rc:
            return rc, None
        out = [C.c_char(), C.c_int(), C.c_double(), C.c_char_p()][typ.value]
        fn = [None, self.lib.HVXgetintattr, self.lib.HVXgetdblattr, self.lib.HVXgetstrattr][typ.value]
        rc = fn(self.ptr, name.encode(), C.byref(out))
        return rc, out.value

    def elem(self, name, i, typ):
        out = {"c": C.c_char(b"?"), "i": C.c_int(-99), "d": C.c_double(-99.0), "s": C.c_char_p(b"?")}[typ]
        fn = {"c": self.lib.HVXgetcharattrelement, "i": self.lib.HVXgetintattrelement,
              "d": self.lib.HVXgetdblattrelement, "s": self.lib.HVXgetstrattrelement}[typ]
        rc = fn(self.ptr, name.encode(), i, C.byref(out))
        return rc, out.value

    def setelem(self, name, i, value, typ):
        fn = {"c": self.lib.HVXsetcharattrelement, "i": self.lib.HVXsetintattrelement,
              "d": self.lib.HVXsetdblattrelement, "s": self.lib.HVXsetstrattrelement}[typ]
        return fn(self.ptr, name.encode(), i, value)

    def values(self, name, typ, n=None):
        """Every committed object's value (after a successful read)."""
        kind = C.c_int()
        self.lib.HVXgetattrinfo(self.ptr, name.encode(), None, C.byref(kind), None)
        if n is None:
            count = {1: "NumVars", 2: "NumConstrs", 3: "NumSOS", 4: "NumQConstrs", 5: "NumGenConstrs"}
            n = self.get(count[kind.value])[1]
        out = []
        for i in range(n):
            rc, v = self.elem(name, i, typ)
            assert rc == 0, self.error()
            out.append(v.decode() if typ == "s" else v)
        return out

    def count(self, name):
        rc, v = self.get(name)
        assert rc == 0, self.error()
        return v

    def row(self, i):
        n = C.c_size_t()
        assert self.lib.HVXXgetconstrs(self.ptr, C.byref(n), None, None, None, i, 1) == 0
        beg = (C.c_size_t * 1)()
        ind, val = (C.c_int * max(n.value, 1))(), (C.c_double * max(n.value, 1))()
        assert self.lib.HVXXgetconstrs(self.ptr, C.byref(n), beg, ind, val, i, 1) == 0
        return [(ind[k], val[k]) for k in range(n.value)]

    def error(self):
        return self.lib.HVXgetmerrormsg(self.ptr).decode()

    def free(self):
        return self.lib.HVXfreemodel(self.ptr)
