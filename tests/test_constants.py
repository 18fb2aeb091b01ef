"""The constants class HVX and its attribute, parameter, status, error and
callback tables: names, values, types, definition order and write guards."""
import ast
import inspect
import re

import pytest

import halvexpy
from halvexpy import (HVX, AttrConstClass, CallbackClass, ErrorConstClass, HalvexError,
                      ParamConstClass, StatusConstClass)


def _lines(text):
    return [ln for ln in text.splitlines() if ln.strip() and not ln.lstrip().startswith("#")]


def _words(text):
    return " ".join(_lines(text)).split()


def _pairs(text):
    """'NAME value NAME value ...' -> [(name, value)], values as Python literals."""
    w = _words(text)
    return [(w[i], ast.literal_eval(w[i + 1])) for i in range(0, len(w), 2)]


HVX_CONSTANTS = _pairs("""
    # Optimization status
    LOADED 1 OPTIMAL 2 INFEASIBLE 3 INF_OR_UNBD 4 UNBOUNDED 5 CUTOFF 6 ITERATION_LIMIT 7
    NODE_LIMIT 8 TIME_LIMIT 9 SOLUTION_LIMIT 10 INTERRUPTED 11 NUMERIC 12 SUBOPTIMAL 13
    INPROGRESS 14 USER_OBJ_LIMIT 15 WORK_LIMIT 16 MEM_LIMIT 17
    # Batch status
    BATCH_CREATED 1 BATCH_SUBMITTED 2 BATCH_ABORTED 3 BATCH_FAILED 4 BATCH_COMPLETED 5
    # Constraint sense
    LESS_EQUAL "<" GREATER_EQUAL ">" EQUAL "="
    # Variable types
    CONTINUOUS "C" BINARY "B" INTEGER "I" SEMICONT "S" SEMIINT "N"
    # Objective sense
    MINIMIZE 1 MAXIMIZE -1
    # SOS types
    SOS_TYPE1 1 SOS_TYPE2 2
    # General constraint types
    GENCONSTR_MAX 0 GENCONSTR_MIN 1 GENCONSTR_ABS 2 GENCONSTR_AND 3 GENCONSTR_OR 4
    GENCONSTR_NORM 5 GENCONSTR_INDICATOR 6 GENCONSTR_PWL 7 GENCONSTR_POLY 8 GENCONSTR_EXP 9
    GENCONSTR_EXPA 10 GENCONSTR_LOG 11 GENCONSTR_LOGA 12 GENCONSTR_POW 13 GENCONSTR_SIN 14
    GENCONSTR_COS 15 GENCONSTR_TAN 16 GENCONSTR_LOGISTIC 17
    # Basis status
    BASIC 0 NONBASIC_LOWER -1 NONBASIC_UPPER -2 SUPERBASIC -3
    # Special values
    INFINITY 1e100 UNDEFINED 1e101 MAXINT 2000000000
    # Size limits
    MAX_NAMELEN 255 MAX_STRLEN 512 MAX_TAGLEN 10240 MAX_CONCURRENT 64
    # Remote service port
    DEFAULT_JH_PORT 61000
    # Library version
    VERSION_MAJOR 11 VERSION_MINOR 0 VERSION_TECHNICAL 3
    # Error codes
    ERROR_OUT_OF_MEMORY 10001 ERROR_NULL_ARGUMENT 10002 ERROR_INVALID_ARGUMENT 10003
    ERROR_UNKNOWN_ATTRIBUTE 10004 ERROR_DATA_NOT_AVAILABLE 10005
    ERROR_INDEX_OUT_OF_RANGE 10006 ERROR_UNKNOWN_PARAMETER 10007
    ERROR_VALUE_OUT_OF_RANGE 10008 ERROR_CALLBACK 10011 ERROR_FILE_READ 10012
    ERROR_FILE_WRITE 10013 ERROR_NUMERIC 10014 ERROR_IIS_NOT_INFEASIBLE 10015
    ERROR_NOT_FOR_MIP 10016 ERROR_OPTIMIZATION_IN_PROGRESS 10017 ERROR_DUPLICATES 10018
    ERROR_NODEFILE 10019 ERROR_Q_NOT_PSD 10020 ERROR_QCP_EQUALITY_CONSTRAINT 10021
    ERROR_NETWORK 10022 ERROR_JOB_REJECTED 10023 ERROR_NOT_SUPPORTED 10024
    ERROR_EXCEED_2B_NONZEROS 10025 ERROR_INVALID_PIECEWISE_OBJ 10026
    ERROR_UPDATEMODE_CHANGE 10027 ERROR_CLOUD 10028 ERROR_MODEL_MODIFICATION 10029
    ERROR_JHWORKER 10030 ERROR_TUNE_MODEL_TYPES 10031 ERROR_SECURITY 10032
    ERROR_NOT_IN_MODEL 20001 ERROR_FAILED_TO_CREATE_MODEL 20002 ERROR_INTERNAL 20003
    # Cut levels
    CUTS_AUTO -1 CUTS_OFF 0 CUTS_CONSERVATIVE 1 CUTS_AGGRESSIVE 2 CUTS_VERYAGGRESSIVE 3
    # Presolve levels
    PRESOLVE_AUTO -1 PRESOLVE_OFF 0 PRESOLVE_CONSERVATIVE 1 PRESOLVE_AGGRESSIVE 2
    # Algorithms
    METHOD_NONE -1 METHOD_AUTO -1 METHOD_PRIMAL 0 METHOD_DUAL 1 METHOD_BARRIER 2
    METHOD_CONCURRENT 3 METHOD_DETERMINISTIC_CONCURRENT 4
    METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX 5
    # Homogeneous barrier
    BARHOMOGENEOUS_AUTO -1 BARHOMOGENEOUS_OFF 0 BARHOMOGENEOUS_ON 1
    # Barrier ordering
    BARORDER_AUTOMATIC -1 BARORDER_AMD 0 BARORDER_NESTEDDISSECTION 1
    # MIP focus
    MIPFOCUS_BALANCED 0 MIPFOCUS_FEASIBILITY 1 MIPFOCUS_OPTIMALITY 2 MIPFOCUS_BESTBOUND 3
    # Simplex pricing
    SIMPLEXPRICING_AUTO -1 SIMPLEXPRICING_PARTIAL 0 SIMPLEXPRICING_STEEPEST_EDGE 1
    SIMPLEXPRICING_DEVEX 2 SIMPLEXPRICING_STEEPEST_QUICK 3
    # Branching variable choice
    VARBRANCH_AUTO -1 VARBRANCH_PSEUDO_REDUCED 0 VARBRANCH_PSEUDO_SHADOW 1
    VARBRANCH_MAX_INFEAS 2 VARBRANCH_STRONG 3
    # Partition heuristic places
    PARTITION_EARLY 16 PARTITION_ROOTSTART 8 PARTITION_ROOTEND 4 PARTITION_NODES 2
    PARTITION_CLEANUP 1
    # MIP solution phase
    PHASE_MIP_NOREL 0 PHASE_MIP_SEARCH 1 PHASE_MIP_IMPROVE 2
    # Feasibility relaxation objective
    FEASRELAX_LINEAR 0 FEASRELAX_QUADRATIC 1 FEASRELAX_CARDINALITY 2
""")

CALLBACK_CODES = _pairs("""
    # Where codes
    POLLING 0 PRESOLVE 1 SIMPLEX 2 MIP 3 MIPSOL 4 MIPNODE 5 MESSAGE 6 BARRIER 7 MULTIOBJ 8
    IIS 9
    # Presolve what codes
    PRE_COLDEL 1000 PRE_ROWDEL 1001 PRE_SENCHG 1002 PRE_BNDCHG 1003 PRE_COECHG 1004
    # Simplex what codes
    SPX_ITRCNT 2000 SPX_OBJVAL 2001 SPX_PRIMINF 2002 SPX_DUALINF 2003 SPX_ISPERT 2004
    # Barrier what codes
    BARRIER_ITRCNT 7001 BARRIER_PRIMOBJ 7002 BARRIER_DUALOBJ 7003 BARRIER_PRIMINF 7004
    BARRIER_DUALINF 7005 BARRIER_COMPL 7006
    # MIP what codes
    MIP_OBJBST 3000 MIP_OBJBND 3001 MIP_NODCNT 3002 MIP_SOLCNT 3003 MIP_CUTCNT 3004
    MIP_NODLFT 3005 MIP_ITRCNT 3006 MIP_OPENSCENARIOS 3007 MIP_PHASE 3008
    # MIP solution what codes
    MIPSOL_SOL 4001 MIPSOL_OBJ 4002 MIPSOL_OBJBST 4003 MIPSOL_OBJBND 4004 MIPSOL_NODCNT 4005
    MIPSOL_SOLCNT 4006 MIPSOL_OPENSCENARIOS 4007 MIPSOL_PHASE 4008
    # MIP node what codes
    MIPNODE_STATUS 5001 MIPNODE_REL 5002 MIPNODE_OBJBST 5003 MIPNODE_OBJBND 5004
    MIPNODE_NODCNT 5005 MIPNODE_SOLCNT 5006 MIPNODE_BRVAR 5007 MIPNODE_OPENSCENARIOS 5008
    MIPNODE_PHASE 5009
    # Message and general what codes
    MSG_STRING 6001 RUNTIME 6002 WORK 6003
    # Multi-objective what codes
    MULTIOBJ_OBJCNT 8001 MULTIOBJ_SOLCNT 8002 MULTIOBJ_SOL 8003
    # IIS what codes
    IIS_CONSTRMIN 9001 IIS_CONSTRMAX 9002 IIS_CONSTRGUESS 9003 IIS_BOUNDMIN 9004
    IIS_BOUNDMAX 9005 IIS_BOUNDGUESS 9006
""")

ATTR_NAMES = _words("""
    # General model attributes
    NumConstrs NumVars NumSOS NumQConstrs NumGenConstrs NumNZs DNumNZs NumQNZs NumQCNZs
    NumIntVars NumBinVars NumPWLObjVars ModelName ModelSense ObjCon IsMIP IsQP IsQCP
    IsMultiObj IISMinimal Kappa KappaExact MaxCoeff MinCoeff MaxBound MinBound MaxObjCoeff
    MinObjCoeff MaxRHS MinRHS MaxQCRHS MinQCRHS MaxQCCoeff MinQCCoeff MaxQCLCoeff
    MinQCLCoeff MaxQObjCoeff MinQObjCoeff ObjVal ObjBound ObjBoundC PoolObjBound PoolObjVal
    MIPGap Runtime Work Status SolCount IterCount NodeCount BarIterCount FarkasProof
    NumStart TuneResultCount Fingerprint ConcurrentWinMethod
    # Variable attributes
    LB UB Obj VType VarName X RC Xn BarX Start VarHintVal VarHintPri BranchPriority
    Partition VBasis PWLObjCvx PoolIgnore IISLB IISUB IISLBForce IISUBForce SAObjLow SAObjUp
    SALBLow SALBUp SAUBLow SAUBUp UnbdRay PStart PreFixVal VarPreStat VTag
    # Constraint attributes
    Sense RHS ConstrName Pi Slack CBasis IISConstr IISConstrForce SARHSLow SARHSUp
    FarkasDual DStart Lazy CTag
    # SOS attributes
    IISSOS IISSOSForce
    # Quadratic constraint attributes
    QCSense QCRHS QCName IISQConstr IISQConstrForce QCPi QCSlack QCTag
    # General constraint attributes
    GenConstrType GenConstrName IISGenConstr IISGenConstrForce
    # Function constraint attributes
    FuncPieceError FuncPieceLength FuncPieceRatio FuncPieces FuncNonlinear
    # Solution quality attributes
    MaxVio BoundVio BoundSVio BoundVioIndex BoundSVioIndex BoundVioSum BoundSVioSum
    ConstrVio ConstrSVio ConstrVioIndex ConstrSVioIndex ConstrVioSum ConstrSVioSum
    ConstrResidual ConstrSResidual ConstrResidualIndex ConstrSResidualIndex
    ConstrResidualSum ConstrSResidualSum DualVio DualSVio DualVioIndex DualSVioIndex
    DualVioSum DualSVioSum DualResidual DualSResidual DualResidualIndex DualSResidualIndex
    DualResidualSum DualSResidualSum ComplVio ComplVioIndex ComplVioSum IntVio IntVioIndex
    IntVioSum
    # Multi-objective attributes
    ObjN ObjNCon ObjNPriority ObjNWeight ObjNRelTol ObjNAbsTol ObjNVal ObjNName NumObj
    # Multi-scenario attributes
    ScenNLB ScenNUB ScenNObj ScenNRHS ScenNName ScenNX ScenNObjBound ScenNObjVal
    NumScenarios
    # Batch attributes
    BatchErrorCode BatchErrorMessage BatchID BatchStatus
""")

PARAM_NAMES = _words("""
    # Termination
    BarIterLimit Cutoff IterationLimit MemLimit NodeLimit SoftMemLimit SolutionLimit
    TimeLimit WorkLimit BestObjStop BestBdStop
    # Tolerances
    BarConvTol BarQCPConvTol FeasibilityTol IntFeasTol MarkowitzTol MIPGap MIPGapAbs
    OptimalityTol PSDTol
    # Simplex
    InfUnbdInfo LPWarmStart NetworkAlg NormAdjust ObjScale PerturbValue Quad ScaleFlag
    Sifting SiftMethod SimplexPricing SolutionTarget
    # Barrier
    BarCorrectors BarHomogeneous BarOrder Crossover CrossoverBasis QCPDual
    # MIP
    BranchDir DegenMoves ConcurrentJobs ConcurrentMIP Disconnected DistributedMIPJobs
    Heuristics ImproveStartGap ImproveStartNodes ImproveStartTime MinRelNodes MIPFocus
    MIQCPMethod NLPHeur NodefileDir NodefileStart NodeMethod NonConvex NoRelHeurTime
    NoRelHeurWork OBBT PartitionPlace PumpPasses RINS SolFiles SolutionNumber SubMIPNodes
    Symmetry VarBranch ZeroObjNodes
    # Tuning
    TuneCriterion TuneJobs TuneDynamicJobs TuneMetric TuneOutput TuneResults TuneTimeLimit
    TuneTrials TuneCleanup TuneTargetMIPGap TuneTargetTime
    # Multiple solutions
    PoolSearchMode PoolSolutions PoolGap PoolGapAbs
    # MIP cuts
    BQPCuts Cuts CliqueCuts CoverCuts FlowCoverCuts FlowPathCuts GUBCoverCuts ImpliedCuts
    InfProofCuts MIPSepCuts MIRCuts ModKCuts NetworkCuts ProjImpliedCuts PSDCuts
    LiftProjectCuts MixingCuts RelaxLiftCuts RLTCuts StrongCGCuts SubMIPCuts ZeroHalfCuts
    CutAggPasses CutPasses GomoryPasses
    # Distributed algorithms, cloud, and Jobhost with the remote batch service
    WorkerPassword WorkerPool Jobhost ServerPassword ServerTimeout JHRouter JHGroup
    JHPriority JHQueueTimeout JHTLSInsecure JHAppName JHClientLog JHIdleTimeout CloudPool
    CloudHost JobID JHAPIAccessID JHAPISecret JHAuthToken JHBatchMode JHManager UserName
    # Presolve and Other
    AggFill Aggregate DisplayInterval DualReductions FeasRelaxBigM FuncMaxVal FuncNonlinear
    FuncPieceError FuncPieceLength FuncPieceRatio FuncPieces IISMethod IntegralityFocus
    JSONSolDetail LazyConstraints LogFile LogToConsole Method ConcurrentMethod NumericFocus
    MultiObjMethod MultiObjPre IgnoreNames ObjNumber OutputFlag PreCrush PreDepRow PreDual
    PrePasses PreQLinearize Presolve PreSOS1BigM PreSOS1Encoding PreSOS2BigM PreSOS2Encoding
    PreSparsify PreMIQCPForm Record ResultFile ScenarioNumber Seed StartNodeLimit
    StartNumber Threads UpdateMode
""")

STATUS_CODES = HVX_CONSTANTS[:17]
# The error table is HVX's error group without its prefix, less SECURITY.
ERROR_CODES = [(n[len("ERROR_"):], v) for n, v in HVX_CONSTANTS
               if n.startswith("ERROR_") and n != "ERROR_SECURITY"]
# Named in the attribute docstring only as a group.
QUALITY_ATTRS = ATTR_NAMES[ATTR_NAMES.index("MaxVio"):ATTR_NAMES.index("IntVioSum") + 1]
TABLE_NAMES = ["attr", "Attr", "param", "Param", "callback", "Callback",
               "error", "Error", "status", "Status"]


def own_members(cls):
    """Class namespace in definition order, without what type() adds."""
    return [k for k in vars(cls)
            if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]


# ---------------------------------------------------------------- contents

@pytest.mark.parametrize("cls, members, count", [
    pytest.param(HVX, TABLE_NAMES + [n for n, _ in HVX_CONSTANTS], 148, id="HVX"),
    pytest.param(AttrConstClass, ["__setattr__"] + ATTR_NAMES, 180, id="attr"),
    pytest.param(ParamConstClass, ["__setattr__"] + PARAM_NAMES, 175, id="param"),
    pytest.param(StatusConstClass, ["__setattr__"] + [n for n, _ in STATUS_CODES], 17,
                 id="status"),
    pytest.param(ErrorConstClass, [n for n, _ in ERROR_CODES], 32, id="error"),
    pytest.param(CallbackClass,
                 [n for n, _ in CALLBACK_CODES] + ["__init__", "_solnow", "callback"], 64,
                 id="callback"),
])
def test_namespace_in_definition_order(cls, members, count):
    assert own_members(cls) == members
    tables = 10 if cls is HVX else 0
    methods = ("_solnow", "callback") if cls is CallbackClass else ()
    assert len([m for m in members if not m.startswith("__") and m not in methods]) == \
        tables + count


@pytest.mark.parametrize("table, expected", [
    pytest.param(HVX, HVX_CONSTANTS, id="HVX"),
    pytest.param(HVX.Status, STATUS_CODES, id="status"),
    pytest.param(HVX.Error, ERROR_CODES, id="error"),
    pytest.param(HVX.Callback, CALLBACK_CODES, id="callback"),
    pytest.param(HVX.Attr, [(n, n) for n in ATTR_NAMES], id="attr"),
    pytest.param(HVX.Param, [(n, n) for n in PARAM_NAMES], id="param"),
])
def test_values_and_types(table, expected):
    got = [(n, getattr(table, n)) for n, _ in expected]
    assert got == expected
    # bool is an int, and 1.0 == 1: the types must match exactly too.
    assert [type(v) for _, v in got] == [type(v) for _, v in expected]


@pytest.mark.parametrize("names", [ATTR_NAMES, PARAM_NAMES], ids=["attr", "param"])
def test_names_unique_without_case(names):
    assert len({n.lower() for n in names}) == len(names)


def test_attr_and_param_tables_share_six_names():
    assert set(ATTR_NAMES) & set(PARAM_NAMES) == {
        "MIPGap", "FuncNonlinear", "FuncPieceError", "FuncPieceLength", "FuncPieceRatio",
        "FuncPieces"}


def test_what_codes_follow_their_where_code():
    where = dict(CALLBACK_CODES[:10])
    prefixes = {"PRE": "PRESOLVE", "SPX": "SIMPLEX", "MSG": "MESSAGE"}
    for name, code in CALLBACK_CODES[10:]:
        family = "MESSAGE" if name in ("RUNTIME", "WORK") else name.rsplit("_", 1)[0]
        family = prefixes.get(family, family)
        assert code // 1000 == where[family], name


@pytest.mark.parametrize("obj, name", [
    pytest.param(HVX, "INTERNAL", id="HVX.INTERNAL"),
    pytest.param(HVX.Error, "SECURITY", id="Error.SECURITY"),
    pytest.param(HVX.Attr, "objval", id="attr-case"),
    pytest.param(HVX.Param, "threads", id="param-case"),
    pytest.param(HVX.Status, "ERROR_NUMERIC", id="status-unknown"),
] + [pytest.param(HVX, n, id="HVX." + n) for n, _ in CALLBACK_CODES])
def test_names_a_table_does_not_hold(obj, name):
    with pytest.raises(AttributeError):
        getattr(obj, name)


# ---------------------------------------------------------------- classes

@pytest.mark.parametrize("cls", [HVX, AttrConstClass, ParamConstClass, StatusConstClass,
                                 ErrorConstClass, CallbackClass], ids=lambda c: c.__name__)
def test_plain_python_classes(cls):
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "halvexpy" and cls.__qualname__ == cls.__name__
    assert getattr(halvexpy, cls.__name__) is cls
    assert "__slots__" not in vars(cls) and "__delattr__" not in vars(cls)
    assert cls.__doc__


@pytest.mark.parametrize("lower", TABLE_NAMES[::2])
def test_each_table_instance_made_once_under_two_names(lower):
    assert getattr(HVX, lower) is getattr(HVX, lower.capitalize())


@pytest.mark.parametrize("name, cls", [
    ("Attr", AttrConstClass), ("Param", ParamConstClass), ("Callback", CallbackClass),
    ("Error", ErrorConstClass), ("Status", StatusConstClass)])
def test_table_instances(name, cls):
    table = getattr(HVX, name)
    assert type(table) is cls
    if cls is not CallbackClass:
        assert vars(table) == {}
        assert type(cls()) is cls            # default constructor, no arguments


@pytest.mark.parametrize("cls, present, absent", [
    pytest.param(HVX, ["BASIC", "LESS_EQUAL", "SEMIINT", "SOS_TYPE2", "GENCONSTR_TAN",
                       "HVX.attr", "HVX.error", "HVX.param", "HVX.status", "HVX.callback"],
                 ["GENCONSTR_LOGISTIC"], id="HVX"),
    pytest.param(AttrConstClass, [n for n in ATTR_NAMES if n not in QUALITY_ATTRS] +
                 ["printQuality"], ["BoundSVioIndex", "DualSResidualSum"], id="attr"),
    pytest.param(ParamConstClass,
                 [n for n in PARAM_NAMES if n not in ("DistributedMIPJobs", "CloudHost",
                                                      "JobID")] + ["paramHelp"],
                 ["DistributedMIPJobs", "CloudHost", "JobID"], id="param"),
    pytest.param(StatusConstClass, [n for n, _ in STATUS_CODES], [], id="status"),
    pytest.param(ErrorConstClass, [n for n, _ in ERROR_CODES if n != "UPDATEMODE_CHANGE"],
                 ["UPDATEMODE_CHANGE"], id="error"),
    pytest.param(CallbackClass, [n for n, _ in CALLBACK_CODES] +
                 ["cbGet", "cbGetSolution", "cbGetNodeRel", "cbSetSolution", "cbUseSolution",
                  "cbCut", "cbLazy", "cbProceed", "cbStopOneMultiObj"], [], id="callback"),
])
def test_docstring_lists(cls, present, absent):
    words = set(re.findall(r"[\w.]+", cls.__doc__)) | set(re.findall(r"\w+", cls.__doc__))
    assert [p for p in present if p not in words] == []
    assert [a for a in absent if a in words] == []


def test_param_docstring_categories_in_order():
    doc = ParamConstClass.__doc__
    heads = ["Termination", "Tolerances", "Simplex", "Barrier", "MIP:", "Presolve",
             "Tuning", "Multiple solutions", "MIP cuts", "Distributed algorithms", "Cloud",
             "Jobhost", "Other"]
    where = [doc.find("\n" + h) for h in heads]
    assert -1 not in where and where == sorted(where)
    # Names defined in one block and listed under another category.
    assert doc.index("Disconnected") > doc.index("\nOther")
    assert doc.index("\nMIP:") < doc.index("StartNumber") < doc.index("\nPresolve")


# ---------------------------------------------------------------- write guards

GUARDED = [
    pytest.param(HVX.Attr, "ObjVal", "Modifying Halvex attribute constant not allowed",
                 id="attr"),
    pytest.param(HVX.Param, "Threads", "Modifying Halvex parameter constant not allowed",
                 id="param"),
    pytest.param(HVX.Status, "OPTIMAL", "Modifying Halvex status constant not allowed",
                 id="status"),
]


@pytest.mark.parametrize("table, const, message", GUARDED)
@pytest.mark.parametrize("assign", [
    pytest.param(lambda t, c: setattr(t, c, 5), id="constant"),
    pytest.param(lambda t, c: setattr(t, "NoSuchName", 5), id="unknown-name"),
    pytest.param(lambda t, c: setattr(t, "_private", 5), id="underscore"),
    pytest.param(lambda t, c: type(t).__setattr__(t, name=c, value=5), id="keywords"),
])
def test_write_guard_refuses(table, const, message, assign):
    before = getattr(table, const)
    with pytest.raises(HalvexError) as info:
        assign(table, const)
    exc = info.value
    assert exc.errno == 0
    assert str(exc) == message
    assert exc.args == (0, message)
    assert vars(table) == {}
    assert getattr(table, const) == before


@pytest.mark.parametrize("table, const, message", GUARDED)
def test_write_guard_argument_count(table, const, message):
    with pytest.raises(TypeError):
        type(table).__setattr__(table, const)
    assert list(inspect.signature(type(table).__setattr__).parameters) == [
        "self", "name", "value"]


@pytest.mark.parametrize("table, const, message", GUARDED)
def test_del_through_instance_fails_and_constant_stays(table, const, message):
    with pytest.raises(AttributeError):
        delattr(table, const)
    assert getattr(table, const) == getattr(type(table), const)


@pytest.mark.parametrize("table, const, message", GUARDED)
def test_class_level_assignment_is_allowed(monkeypatch, table, const, message):
    monkeypatch.setattr(type(table), const, "rebound")
    assert getattr(table, const) == "rebound"


def test_guard_looks_the_error_class_up_when_it_runs(monkeypatch):
    class Replacement(Exception):
        def __init__(self, errno, message):
            super().__init__(errno, message)

    monkeypatch.setattr(halvexpy, "HalvexError", Replacement)
    with pytest.raises(Replacement):
        HVX.Status.OPTIMAL = 1
    monkeypatch.delattr(halvexpy, "HalvexError")
    with pytest.raises(NameError):
        HVX.Attr.ObjVal = 1


@pytest.mark.parametrize("table, name, hvx_name, code", [
    pytest.param(HVX.error, "CALLBACK", "ERROR_CALLBACK", 10011, id="error"),
    pytest.param(HVX.callback, "MIPSOL", None, 4, id="callback"),
])
def test_unguarded_tables_shadow_in_their_one_instance(table, name, hvx_name, code):
    try:
        setattr(table, name, 0)
        twins = [getattr(HVX, n) for n in TABLE_NAMES if getattr(HVX, n) is table]
        assert len(twins) == 2 and all(getattr(t, name) == 0 for t in twins)
        assert getattr(type(table), name) == code
        if hvx_name:
            assert getattr(HVX, hvx_name) == code
    finally:
        vars(table).pop(name, None)


def test_hvx_has_no_guard(monkeypatch):
    monkeypatch.setattr(HVX, "OPTIMAL", 99)
    assert HVX.OPTIMAL == 99
    assert HVX.Status.OPTIMAL == 2


# ---------------------------------------------------------------- CallbackClass

def test_callback_instance_of_hvx_reads_codes_only():
    assert vars(HVX.Callback) == {"_CallbackClass__cbfunc": None}
    assert list(inspect.signature(CallbackClass.__init__).parameters) == [
        "self", "model", "function"]


class _FakeModel:
    def __init__(self, numvars):
        self.numvars = numvars

    def getAttr(self, name):
        if isinstance(self.numvars, Exception):
            raise self.numvars
        assert name == "NumVars"
        return self.numvars


@pytest.mark.parametrize("model, expected_n", [
    pytest.param(None, None, id="no-model"),
    pytest.param(object(), None, id="not-a-model"),
    pytest.param(_FakeModel(7), 7, id="model"),
])
def test_callback_constructor(monkeypatch, model, expected_n):
    monkeypatch.setattr(halvexpy, "Model", _FakeModel, raising=False)
    func = lambda model, where: None                      # noqa: E731
    cb = CallbackClass(model, func)
    assert cb._CallbackClass__cbfunc is func
    assert getattr(cb, "_n", None) == expected_n
    assert ("_n" in vars(cb)) == (expected_n is not None)


def test_callback_constructor_errors(monkeypatch):
    monkeypatch.setattr(halvexpy, "Model", _FakeModel, raising=False)
    with pytest.raises(ZeroDivisionError):
        CallbackClass(_FakeModel(ZeroDivisionError()), None)
    with pytest.raises(TypeError):
        CallbackClass(None)
