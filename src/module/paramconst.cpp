// paramconst.cpp: ParamConstClass, the parameter name table.
//
// One string constant per solver parameter, equal to its own name.  Values,
// ranges and defaults come from the library when a name is used.  The rows
// below are in definition order; each carries the docstring category it is
// listed under (a few are defined in one block and listed under another, a
// few are not listed at all), and the docstring is built from the same rows.
#include "module/const_tables.h"
#include "module/units.h"

#include <string>
#include <vector>

namespace halvexpy {

namespace {

// Docstring categories, in the order the docstring lists them.
enum class Cat {
    kTermination,
    kTolerances,
    kSimplex,
    kBarrier,
    kMIP,
    kPresolve,
    kTuning,
    kPool,
    kCuts,
    kDistributed,
    kCloud,
    kJobhost,
    kOther,
    kUnlisted,
};

const char *const kCatTitles[] = {
    "Termination", "Tolerances",
    "Simplex",     "Barrier",
    "MIP",         "Presolve",
    "Tuning",      "Multiple solutions",
    "MIP cuts",    "Distributed algorithms",
    "Cloud",       "Jobhost and the remote batch service",
    "Other",
};

struct ParamName {
    const char *name;
    Cat cat;
    const char *help;
};

const std::vector<ParamName> &param_names()
{
    using C = Cat;
    static const std::vector<ParamName> names = {
        // Termination
        {"BarIterLimit", C::kTermination, "barrier iteration limit"},
        {"Cutoff", C::kTermination, "objective cutoff"},
        {"IterationLimit", C::kTermination, "simplex iteration limit"},
        {"MemLimit", C::kTermination, "memory limit (GB) that ends the process"},
        {"NodeLimit", C::kTermination, "MIP node limit"},
        {"SoftMemLimit", C::kTermination, "memory limit (GB) that stops the optimization"},
        {"SolutionLimit", C::kTermination, "MIP solution limit"},
        {"TimeLimit", C::kTermination, "time limit (seconds)"},
        {"WorkLimit", C::kTermination, "deterministic work limit"},
        {"BestObjStop", C::kTermination, "stop once a solution this good is found"},
        {"BestBdStop", C::kTermination, "stop once the bound reaches this value"},
        // Tolerances
        {"BarConvTol", C::kTolerances, "barrier convergence tolerance"},
        {"BarQCPConvTol", C::kTolerances, "barrier QCP convergence tolerance"},
        {"FeasibilityTol", C::kTolerances, "primal feasibility tolerance"},
        {"IntFeasTol", C::kTolerances, "integer feasibility tolerance"},
        {"MarkowitzTol", C::kTolerances, "threshold pivoting tolerance"},
        {"MIPGap", C::kTolerances, "relative MIP optimality gap"},
        {"MIPGapAbs", C::kTolerances, "absolute MIP optimality gap"},
        {"OptimalityTol", C::kTolerances, "dual feasibility tolerance"},
        {"PSDTol", C::kTolerances, "positive semi-definite tolerance"},
        // Simplex
        {"InfUnbdInfo", C::kSimplex, "extra information on infeasible or unbounded models"},
        {"LPWarmStart", C::kSimplex, "use of a warm start"},
        {"NetworkAlg", C::kSimplex, "network simplex"},
        {"NormAdjust", C::kSimplex, "simplex pricing norm"},
        {"ObjScale", C::kSimplex, "objective scaling"},
        {"PerturbValue", C::kSimplex, "simplex perturbation magnitude"},
        {"Quad", C::kSimplex, "quad precision computation in simplex"},
        {"ScaleFlag", C::kSimplex, "model scaling"},
        {"Sifting", C::kSimplex, "sifting within dual simplex"},
        {"SiftMethod", C::kSimplex, "LP method used to solve sifting sub-problems"},
        {"SimplexPricing", C::kSimplex, "simplex variable pricing strategy"},
        {"SolutionTarget", C::kSimplex, "solution target for LP"},
        // Barrier
        {"BarCorrectors", C::kBarrier, "central correction limit"},
        {"BarHomogeneous", C::kBarrier, "homogeneous barrier algorithm selection"},
        {"BarOrder", C::kBarrier, "barrier ordering algorithm"},
        {"Crossover", C::kBarrier, "barrier crossover strategy"},
        {"CrossoverBasis", C::kBarrier, "crossover initial basis construction"},
        {"QCPDual", C::kBarrier, "compute duals of QCP models"},
        // MIP
        {"BranchDir", C::kMIP, "branch direction preference"},
        {"DegenMoves", C::kMIP, "degenerate simplex moves"},
        {"ConcurrentJobs", C::kMIP, "enables distributed concurrent solver"},
        {"ConcurrentMIP", C::kMIP, "enables concurrent MIP solver"},
        {"Disconnected", C::kOther, "exploit disconnected components"},
        {"DistributedMIPJobs", C::kUnlisted, "enables distributed MIP solver"},
        {"Heuristics", C::kMIP, "effort spent on MIP heuristics"},
        {"ImproveStartGap", C::kMIP, "switch to solution improvement at this gap"},
        {"ImproveStartNodes", C::kMIP, "switch to solution improvement after this many nodes"},
        {"ImproveStartTime", C::kMIP, "switch to solution improvement after this time"},
        {"MinRelNodes", C::kMIP, "minimum relaxation heuristic nodes"},
        {"MIPFocus", C::kMIP, "set the focus of the MIP solver"},
        {"MIQCPMethod", C::kMIP, "method used to solve MIQCP models"},
        {"NLPHeur", C::kMIP, "nonlinear heuristics"},
        {"NodefileDir", C::kMIP, "directory for MIP node files"},
        {"NodefileStart", C::kMIP, "memory (GB) used before writing MIP node files"},
        {"NodeMethod", C::kMIP, "method used to solve MIP node relaxations"},
        {"NonConvex", C::kMIP, "handling of non-convex quadratic terms"},
        {"NoRelHeurTime", C::kMIP, "time spent in the no-relaxation heuristic"},
        {"NoRelHeurWork", C::kMIP, "work spent in the no-relaxation heuristic"},
        {"OBBT", C::kMIP, "optimization-based bound tightening"},
        {"PartitionPlace", C::kMIP, "when the partition heuristic runs"},
        {"PumpPasses", C::kMIP, "feasibility pump heuristic passes"},
        {"RINS", C::kMIP, "RINS heuristic frequency"},
        {"SolFiles", C::kMIP, "location to store intermediate solution files"},
        {"SolutionNumber", C::kMIP, "sub-optimal MIP solution to retrieve"},
        {"SubMIPNodes", C::kMIP, "nodes explored by the sub-MIP heuristics"},
        {"Symmetry", C::kMIP, "symmetry detection"},
        {"VarBranch", C::kMIP, "branch variable selection strategy"},
        {"ZeroObjNodes", C::kMIP, "zero objective heuristic nodes"},
        // Tuning
        {"TuneCriterion", C::kTuning, "tuning criterion"},
        {"TuneJobs", C::kTuning, "distributed tuning job count"},
        {"TuneDynamicJobs", C::kTuning, "dynamic distributed tuning job count"},
        {"TuneMetric", C::kTuning, "how tuning combines results of several trials"},
        {"TuneOutput", C::kTuning, "tuning output level"},
        {"TuneResults", C::kTuning, "number of improved parameter sets returned"},
        {"TuneTimeLimit", C::kTuning, "time limit for tuning"},
        {"TuneTrials", C::kTuning, "trials for each parameter set"},
        {"TuneCleanup", C::kTuning, "time spent cleaning up the tuning result"},
        {"TuneTargetMIPGap", C::kTuning, "MIP gap that tuning aims for"},
        {"TuneTargetTime", C::kTuning, "time that tuning aims for"},
        // Multiple solutions
        {"PoolSearchMode", C::kPool, "how the solution pool is filled"},
        {"PoolSolutions", C::kPool, "number of solutions kept in the pool"},
        {"PoolGap", C::kPool, "relative gap of solutions kept in the pool"},
        {"PoolGapAbs", C::kPool, "absolute gap of solutions kept in the pool"},
        // MIP cuts
        {"BQPCuts", C::kCuts, "BQP cut generation"},
        {"Cuts", C::kCuts, "global cut generation control"},
        {"CliqueCuts", C::kCuts, "clique cut generation"},
        {"CoverCuts", C::kCuts, "cover cut generation"},
        {"FlowCoverCuts", C::kCuts, "flow cover cut generation"},
        {"FlowPathCuts", C::kCuts, "flow path cut generation"},
        {"GUBCoverCuts", C::kCuts, "GUB cover cut generation"},
        {"ImpliedCuts", C::kCuts, "implied bound cut generation"},
        {"InfProofCuts", C::kCuts, "infeasibility proof cut generation"},
        {"MIPSepCuts", C::kCuts, "MIP separation cut generation"},
        {"MIRCuts", C::kCuts, "MIR cut generation"},
        {"ModKCuts", C::kCuts, "mod-k cut generation"},
        {"NetworkCuts", C::kCuts, "network cut generation"},
        {"ProjImpliedCuts", C::kCuts, "projected implied bound cut generation"},
        {"PSDCuts", C::kCuts, "PSD cut generation"},
        {"LiftProjectCuts", C::kCuts, "lift-and-project cut generation"},
        {"MixingCuts", C::kCuts, "mixing cut generation"},
        {"RelaxLiftCuts", C::kCuts, "relax-and-lift cut generation"},
        {"RLTCuts", C::kCuts, "RLT cut generation"},
        {"StrongCGCuts", C::kCuts, "strong Chvatal-Gomory cut generation"},
        {"SubMIPCuts", C::kCuts, "sub-MIP cut generation"},
        {"ZeroHalfCuts", C::kCuts, "zero-half cut generation"},
        {"CutAggPasses", C::kCuts, "constraint aggregation passes in cut generation"},
        {"CutPasses", C::kCuts, "root cutting plane pass limit"},
        {"GomoryPasses", C::kCuts, "root Gomory cut pass limit"},
        // Distributed algorithms, cloud, Jobhost and the remote batch service
        {"WorkerPassword", C::kDistributed, "password of the distributed worker cluster"},
        {"WorkerPool", C::kDistributed, "pool of distributed workers"},
        {"Jobhost", C::kJobhost, "list of Jobhost servers"},
        {"ServerPassword", C::kJobhost, "client password of the Jobhost servers"},
        {"ServerTimeout", C::kJobhost, "network timeout (seconds)"},
        {"JHRouter", C::kJobhost, "router for the Jobhost servers"},
        {"JHGroup", C::kJobhost, "group placement request for the job"},
        {"JHPriority", C::kJobhost, "job priority"},
        {"JHQueueTimeout", C::kJobhost, "timeout for a job waiting in the queue"},
        {"JHTLSInsecure", C::kJobhost, "use TLS without checking certificates"},
        {"JHAppName", C::kJobhost, "application name of the job"},
        {"JHClientLog", C::kJobhost, "client-side log level"},
        {"JHIdleTimeout", C::kJobhost, "idle time before a job is stopped"},
        {"CloudPool", C::kCloud, "cloud pool to use"},
        {"CloudHost", C::kUnlisted, "cloud host"},
        {"JobID", C::kUnlisted, "job identifier"},
        {"JHAPIAccessID", C::kJobhost, "access identifier for the Jobhost API"},
        {"JHAPISecret", C::kJobhost, "secret key for the Jobhost API"},
        {"JHAuthToken", C::kJobhost, "authentication token for the Jobhost API"},
        {"JHBatchMode", C::kJobhost, "submit optimizations as batch requests"},
        {"JHManager", C::kJobhost, "URL of the Jobhost manager"},
        {"UserName", C::kJobhost, "user name for the Jobhost manager"},
        // Presolve and other
        {"AggFill", C::kPresolve, "allowed fill during presolve aggregation"},
        {"Aggregate", C::kPresolve, "presolve aggregation control"},
        {"DisplayInterval", C::kOther, "frequency of log lines (seconds)"},
        {"DualReductions", C::kPresolve, "disables dual reductions in presolve"},
        {"FeasRelaxBigM", C::kOther, "big-M value of the feasibility relaxation"},
        {"FuncMaxVal", C::kOther, "maximum value of x and y in function constraints"},
        {"FuncNonlinear", C::kOther, "treat function constraints as nonlinear"},
        {"FuncPieceError", C::kOther, "error allowed in function approximations"},
        {"FuncPieceLength", C::kOther, "piece length of function approximations"},
        {"FuncPieceRatio", C::kOther, "where function approximations lie"},
        {"FuncPieces", C::kOther, "how function approximation pieces are chosen"},
        {"IISMethod", C::kOther, "IIS method"},
        {"IntegralityFocus", C::kMIP, "set the integrality focus"},
        {"JSONSolDetail", C::kOther, "detail of the JSON solution"},
        {"LazyConstraints", C::kOther, "programs that add lazy constraints must set this"},
        {"LogFile", C::kOther, "log file name"},
        {"LogToConsole", C::kOther, "console logging"},
        {"Method", C::kOther, "algorithm used to solve continuous models"},
        {"ConcurrentMethod", C::kOther, "methods run by the concurrent solver"},
        {"NumericFocus", C::kOther, "set the numerical focus"},
        {"MultiObjMethod", C::kOther, "warm-start method for multi-objective models"},
        {"MultiObjPre", C::kOther, "presolve for multi-objective models"},
        {"IgnoreNames", C::kOther, "ignore the names of variables and constraints"},
        {"ObjNumber", C::kOther, "objective selected for the ObjN attributes"},
        {"OutputFlag", C::kOther, "solver output control"},
        {"PreCrush", C::kPresolve, "presolve constraint option"},
        {"PreDepRow", C::kPresolve, "presolve dependent row reduction"},
        {"PreDual", C::kPresolve, "presolve dualization"},
        {"PrePasses", C::kPresolve, "presolve pass limit"},
        {"PreQLinearize", C::kPresolve, "presolve Q matrix linearization"},
        {"Presolve", C::kPresolve, "presolve level"},
        {"PreSOS1BigM", C::kPresolve, "big-M for SOS1 reformulation"},
        {"PreSOS1Encoding", C::kPresolve, "encoding used for SOS1 reformulation"},
        {"PreSOS2BigM", C::kPresolve, "big-M for SOS2 reformulation"},
        {"PreSOS2Encoding", C::kPresolve, "encoding used for SOS2 reformulation"},
        {"PreSparsify", C::kPresolve, "presolve sparsify reduction"},
        {"PreMIQCPForm", C::kPresolve, "format of the presolved MIQCP model"},
        {"Record", C::kOther, "record API calls"},
        {"ResultFile", C::kOther, "result file written after optimization"},
        {"ScenarioNumber", C::kOther, "scenario selected for the ScenN attributes"},
        {"Seed", C::kOther, "random number seed"},
        {"StartNodeLimit", C::kMIP, "node limit for completing a MIP start"},
        {"StartNumber", C::kMIP, "MIP start selected for the Start attribute"},
        {"Threads", C::kOther, "number of parallel threads to use"},
        {"UpdateMode", C::kOther, "how new variables and constraints become usable"},
    };
    return names;
}

std::string param_doc()
{
    std::string doc = "Halvex parameter names.\n"
                      "\n"
                      "Parameters control the optimization.  Every parameter has a default\n"
                      "value; change it with setParam() (or Model.setParam(), Env.setParam(),\n"
                      "model.Params) and read its value, range and default with getParamInfo().\n";
    for (int c = 0; c < static_cast<int>(Cat::kUnlisted); ++c) {
        doc += "\n";
        doc += kCatTitles[c];
        doc += ":\n";
        for (const ParamName &p : param_names())
            if (static_cast<int>(p.cat) == c)
                append_listing(doc, p.name, p.help, 20);
    }
    doc += "\n"
           "A parameter is named through this class (HVX.Param.TimeLimit) or by its\n"
           "name as a string (\"TimeLimit\").  Names may hold the wildcards '*' and\n"
           "'?', and case is ignored.  paramHelp(), which also takes wildcards, shows\n"
           "the help of a parameter.\n";
    return doc;
}

constexpr char kParamWrite[] = "Modifying Halvex parameter constant not allowed";

}   // namespace

int unit_paramconst(PyObject *module)
{
    std::string doc = param_doc();
    ClassBuilder b("ParamConstClass", doc.c_str());
    b.method({"__setattr__", refusing_setattr<kParamWrite>, {"self", "name", "value"}});
    for (const ParamName &p : param_names())
        add_name_constant(b, p.name);
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
