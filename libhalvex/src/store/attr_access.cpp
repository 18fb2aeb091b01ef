// attr_access.cpp: typed reads and queued writes of attributes.
//
// A read resolves the name (10004), checks the type and the kind of the call
// (10003), the object index (10006 out of range, 10005 pending), the
// availability (10005) and the selector (10006), and only then writes its
// output: a failed read writes nothing.  A write runs the same name, index
// and value checks and queues an op; a list write queues all of its ops or
// none.
#include <iterator>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "registry/error.hpp"
#include "store/attr.hpp"
#include "store/env.hpp"

namespace hvx {

namespace {

// Upper limit for writes of NumStart, NumObj and NumScenarios. The update sizes a vector to the
// count written, so this bounds what one write can make it allocate.
constexpr int kMaxSelectorCount = 100000;

const char *type_word(int t)
{
    // Indexed directly by the AttrType value, so the order has to stay kTypeChar 0, kTypeInt 1,
    // kTypeDbl 2, kTypeStr 3. There is no range check.
    static const char *const w[] = {"char", "int", "double", "string"};
    return w[t];
}

// Wording for error messages. The kind code is the array index, so this list and the one in
// kind_plural must keep the same order as the object kinds.
const char *kind_word(int k)
{
    static const char *const w[] = {"model",
                                    "variable",
                                    "linear constraint",
                                    "SOS",
                                    "quadratic constraint",
                                    "general constraint"};
    return w[k];
}

const char *kind_plural(int k)
{
    static const char *const w[] = {"models",
                                    "variables",
                                    "linear constraints",
                                    "SOS constraints",
                                    "quadratic constraints",
                                    "general constraints"};
    return w[k];
}

std::string quoted(const AttrDef &d) { return std::string("attribute '") + d.name + "'"; }

// Maps a C++ value type to its attribute type code. The primary template has no definition, so a
// get or set instantiated for another type does not compile. Strings need two entries because
// reads hand out char * and writes take const char *.
template <class T> struct TypeCode;
template <> struct TypeCode<char> {
    static constexpr int v = kTypeChar;
};
template <> struct TypeCode<int> {
    static constexpr int v = kTypeInt;
};
template <> struct TypeCode<double> {
    static constexpr int v = kTypeDbl;
};
template <> struct TypeCode<char *> {
    static constexpr int v = kTypeStr;
};
template <> struct TypeCode<const char *> {
    static constexpr int v = kTypeStr;
};

int lookup(const char *name)
{
    // find_attr takes a string_view, which cannot be built from a null pointer, so NULL has to be
    // refused before the search.
    if (!name)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL attribute name");
    int id = find_attr(name);
    if (id < 0)
        fail(HVX_ERROR_UNKNOWN_ATTRIBUTE, std::string("unknown attribute '") + name + "'");
    return id;
}

// The id of `name` for a call of data type `type` on the model (element
// false) or on objects (element true).
int resolve(const char *name, int type, bool element)
{
    int id = lookup(name);
    const AttrDef &d = attr_def(id);
    // The type must match exactly: an int attribute is not readable through the double call, and
    // nothing is converted. The type is tested before the kind, so a call that is wrong in both
    // reports the type.
    if (d.type != type)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             quoted(d) + " is of type " + type_word(d.type) + ", not " + type_word(type));
    if (element && d.kind == kObjModel)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             quoted(d) + " is a model attribute, not an object attribute");
    if (!element && d.kind != kObjModel)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             quoted(d) + " is a " + kind_word(d.kind) + " attribute, not a model attribute");
    return id;
}

// A model without an env reads 0 for each selector, which means the first copy of the attribute.
int param(const ModelData &m, const char *name) { return m.env ? get_int_param(*m.env, name) : 0; }

const char *selector_param(Sel s)
{
    switch (s) {
    case Sel::kObj: return "ObjNumber";
    case Sel::kScen: return "ScenarioNumber";
    case Sel::kSoln: return "SolutionNumber";
    case Sel::kStart: return "StartNumber";
    // Sel::kNone ends up here, but prepare_read and prepare_write both return 0 for it without
    // asking for a parameter name.
    default: return "";
    }
}

// Selector value checked against `limit` copies of the attribute.
int checked_selector(const ModelData &m, const AttrDef &d, int limit)
{
    int sel = param(m, selector_param(d.sel));
    // Valid selectors run from 0 to limit - 1. With three copies 0, 1 and 2 pass; with a limit of
    // 0 even the default 0 is refused.
    if (sel < 0 || sel >= limit)
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE,
             std::string(selector_param(d.sel)) + " " + std::to_string(sel) + " out of range for " +
                 quoted(d) + " (" + std::to_string(limit) + " available)");
    return sel;
}

// Looks at flags and states only and computes nothing. A result whose computation is deferred
// counts as available until an attempt has failed, which is what lets a read get as far as trying
// it.
bool available(const ModelData &m, const AttrDef &d, int id)
{
    const Solution &s = m.sol;
    switch (d.avail) {
    case Avail::kAlways:
    case Avail::kTune: return true;
    case Avail::kSolution:
    case Avail::kMultiObj: return s.sol_count >= 1;
    case Avail::kBound: return s.sol_count >= 1 || s.has_bound;
    // Kappa and KappaExact have separate stored values: -1 stands for not computed yet and -2 for
    // tried without success, so only -2 makes the attribute unavailable.
    case Avail::kKappa: return s.kappa_basis && (id == kAKappa ? s.kappa : s.kappa_exact) != -2;
    case Avail::kDuals: return s.has_duals;
    case Avail::kBasis: return s.has_basis;
    case Avail::kIis: return s.has_iis;
    // settle_deferred clears ranging_deferred on the first read, after which has_ranging alone
    // decides.
    case Avail::kRanging: return s.has_ranging || s.ranging_deferred;
    case Avail::kRays: return id == kAUnbdRay ? s.has_unbd_ray : s.has_farkas;
    case Avail::kScenario: return s.has_scen;
    // The state is 0 before the first attempt, 1 after a success and -1 after a failure. The same
    // coding serves the presolve status below.
    case Avail::kBarrier: return s.has_bar_x || (s.bar_x_source && s.bar_x_state >= 0);
    case Avail::kPresolve: return s.pre_stat_source && s.pre_stat_state >= 0;
    case Avail::kQuadDuals: return s.has_duals && !s.qcpi.empty();
    case Avail::kNever: return false;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new Avail value lacks a case.
    return false;
}

const char *unavailable_reason(Avail a)
{
    switch (a) {
    case Avail::kSolution:
    case Avail::kMultiObj:
    case Avail::kBound: return "no solution available";
    case Avail::kDuals: return "no dual values available";
    case Avail::kBasis: return "no basis available";
    case Avail::kIis: return "no IIS available";
    case Avail::kRanging: return "no sensitivity information available";
    case Avail::kRays: return "no ray information available";
    case Avail::kScenario: return "no multi-scenario solve results available";
    case Avail::kKappa:
        return "no optimal simplex basis of an LP solved on HiGHS available (KappaExact: at "
               "most 2000 rows)";
    case Avail::kBarrier:
        return "no barrier solution available (an LP solved by the barrier method, Method 2, "
               "with crossover)";
    case Avail::kPresolve:
        return "no presolve status available (a linear model solved on HiGHS that presolve "
               "does not find infeasible or unbounded)";
    case Avail::kQuadDuals:
        return "not computed for this model (dual values of quadratic constraints come from a "
               "continuous model with convex quadratic constraints solved to optimality)";
    default: return "not computed by this library";
    }
}

// Results deferred to their first read are computed before it.
void settle_deferred(ModelData &m, int id)
{
    Solution &s = m.sol;
    if (attr_def(id).avail == Avail::kBarrier) {
        // State 0 is the only one that starts the computation, and either outcome leaves it, so
        // the source runs at most once per solution state. A failure is remembered as -1 and makes
        // available() refuse this and later reads.
        if (!s.has_bar_x && s.bar_x_source && s.bar_x_state == 0) {
            s.bar_x_state = s.bar_x_source(m, s.bar_x) ? 1 : -1;
            s.has_bar_x = s.bar_x_state == 1;
        }
        return;
    }
    if (attr_def(id).avail == Avail::kPresolve) {
        if (s.pre_stat_source && s.pre_stat_state == 0)
            s.pre_stat_state = s.pre_stat_source(m, s.var_pre_stat) ? 1 : -1;
        return;
    }
    if (attr_def(id).avail == Avail::kKappa) {
        double &v = id == kAKappa ? s.kappa : s.kappa_exact;
        // The exact and the estimated number are computed independently, each when its own
        // attribute is first read.
        if (s.kappa_basis && v == -1) {
            v = m.kept_solver ? m.kept_solver->condition(id == kAKappaExact) : -2;
            // A negative answer, such as the -1 a solver state returns when it holds no instance,
            // is stored as -2. Left at -1 it would look untried and be computed again on each
            // read.
            if (v < 0)
                v = -2;
        }
        return;
    }
    if (attr_def(id).avail != Avail::kRanging || !s.ranging_deferred)
        return;
    // Cleared before the call so that the ranges are tried once. If the kept solver delivers none,
    // or there is no kept solver, the read goes on to prepare_read, where has_ranging decides.
    s.ranging_deferred = false;
    if (m.kept_solver)
        m.kept_solver->fill_ranging(s);
}

// Availability, then the selector; returns the selector value.
int prepare_read(const ModelData &m, int id)
{
    const AttrDef &d = attr_def(id);
    // Availability comes before the selector, so a model without a solution reports 10005 whatever
    // SolutionNumber holds, instead of an index error against zero solutions.
    if (!available(m, d, id))
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, quoted(d) + ": " + unavailable_reason(d.avail));
    const Image &g = m.img;
    switch (d.sel) {
    case Sel::kNone: return 0;
    case Sel::kObj: {
        // NumObj may be 0, but objective 0 still exists, so ObjNumber 0 stays valid.
        int sel = checked_selector(m, d, std::max(g.num_obj, 1));
        // The solve may have stored fewer values than there are objectives: with three objectives
        // and two values, ObjNumber 2 passes the selector check and fails here. A single objective
        // is read from obj_val and needs no entry.
        if (id == kAObjNVal && g.num_obj > 1 && size_t(sel) >= m.sol.objn_val.size())
            fail(HVX_ERROR_DATA_NOT_AVAILABLE, quoted(d) + ": no multi-objective values available");
        return sel;
    }
    case Sel::kScen: {
        // Unlike objectives and starts there is no minimum of one: with no scenarios there is no
        // copy to select, and ScenarioNumber 0 is out of range too.
        int sel = checked_selector(m, d, g.num_scen);
        // Scenario data lives in the image and scenario results in the solution, with separate
        // lengths. The selector was checked against the image, so result attributes need a second
        // check against the solution before they are indexed.
        if (d.avail == Avail::kScenario) {
            const auto &sc = m.sol.scen;
            if (size_t(sel) >= sc.size())
                fail(HVX_ERROR_DATA_NOT_AVAILABLE,
                     quoted(d) + ": scenario " + std::to_string(sel) + " was not solved");
            // Only the point needs has_x. The objective value and bound of a scenario can be read
            // without one.
            if (id == kAScenNX && !sc[size_t(sel)].has_x)
                fail(HVX_ERROR_DATA_NOT_AVAILABLE,
                     quoted(d) + ": scenario " + std::to_string(sel) + " has no solution");
        }
        return sel;
    }
    // Selector 0 is the main solution and k is pool entry k - 1, so sol_count includes the main
    // solution.
    case Sel::kSoln: return checked_selector(m, d, m.sol.sol_count);
    case Sel::kStart: return checked_selector(m, d, std::max(g.num_start, 1));
    }
    return 0;
}

// Selectors are checked against the queued counts, not the committed ones. A caller can therefore
// set NumObj to 3 and write to objective 2 before any update. The selector returned is stored in
// the op, so changing the parameter afterwards does not redirect a queued write.
int prepare_write(const ModelData &m, const AttrDef &d)
{
    const Pending &p = m.pend;
    switch (d.sel) {
    case Sel::kObj: return checked_selector(m, d, std::max(p.num_obj, 1));
    case Sel::kScen: return checked_selector(m, d, p.num_scen);
    case Sel::kStart: return checked_selector(m, d, std::max(p.num_start, 1));
    default: return 0;
    }
}

int gen_type(const ModelData &m, size_t i)
{
    // Indices run through the committed constraints and on into the pending ones: with 5
    // committed, index 6 is pend.gencons[1]. The caller must have checked i against the extended
    // count, as neither access checks it.
    size_t n = m.img.gencons.size();
    return i < n ? m.img.gencons[i].type : m.pend.gencons[i - n].type;
}

// Depends on the order of the attribute table: the function attributes must stay contiguous from
// FuncPieceError to FuncNonlinear, and an unrelated attribute inserted between them would be
// treated as one of them.
bool is_func_attr(int id) { return id >= kAFuncPieceError && id <= kAFuncNonlinear; }

void check_func_kind(const ModelData &m, int id, size_t i)
{
    // is_func_attr has to come first: for other attributes i may be a variable or row index, which
    // gen_type would wrongly use on the general constraints.
    if (is_func_attr(id) && !is_function_kind(gen_type(m, i)))
        fail(HVX_ERROR_INVALID_ARGUMENT, quoted(attr_def(id)) +
                                             " applies to function constraints only "
                                             "(general constraint " +
                                             std::to_string(i) + " is of type " +
                                             std::to_string(gen_type(m, i)) + ")");
}

// An object index in range for the attribute; a read also needs the object
// to be past the update.
void check_object_index(const ModelData &m, int id, long long i, bool read)
{
    const int kind = attr_def(id).kind;
    // The extended count includes objects still waiting for the update. The sign is tested before
    // the cast to size_t, which would turn -1 into a huge number.
    size_t ext = m.ext_count(kind);
    if (i < 0 || size_t(i) >= ext)
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE, std::string(kind_word(kind)) + " index " +
                                               std::to_string(i) + " out of range (" +
                                               std::to_string(ext) + " " + kind_plural(kind) + ")");
    // With 10 committed and 2 pending variables, index 11 can be written but a read gives 10005,
    // while index 12 gives 10006 for both.
    if (read && size_t(i) >= m.count(kind))
        fail(HVX_ERROR_DATA_NOT_AVAILABLE,
             std::string(kind_word(kind)) + " " + std::to_string(i) + " is awaiting model update");
    // Must follow the range check, because looking up the constraint type indexes the vectors
    // without a check of its own.
    check_func_kind(m, id, size_t(i));
}

void check_read_index(const ModelData &m, int id, long long i)
{
    check_object_index(m, id, i, true);
}
void check_write_index(const ModelData &m, int id, long long i)
{
    check_object_index(m, id, i, false);
}

// Result vectors may be empty or shorter than the model. An entry beyond the end reads as 0
// instead of running past the vector, so a missing vector cannot be told from zeros here;
// availability has to be settled before.
double at(const std::vector<double> &v, size_t i) { return i < v.size() ? v[i] : 0.0; }
int at(const std::vector<int> &v, size_t i) { return i < v.size() ? v[i] : 0; }
int at(const std::vector<char> &v, size_t i) { return i < v.size() ? v[i] : 0; }

// Returns 1 when the slopes of the piecewise-linear objective never fall from one segment to the
// next, and 0 for a variable without such an objective. Points (0,0), (1,1), (2,3) have slopes 1
// and 2 and give 1; points (0,0), (1,2), (2,3) have slopes 2 and 1 and give 0.
int pwl_convex(const Image &g, size_t j)
{
    auto it = g.pwl.find(int(j));
    if (it == g.pwl.end())
        return 0;
    const Pwl &f = it->second;
    // Lets the first slope pass whatever its sign. Equal neighbouring slopes pass as well, so a
    // straight line counts as convex.
    double prev = -INFINITY;
    for (size_t k = 1; k < f.x.size(); ++k) {
        // Equal x values also have to leave before the division below, which would divide by zero.
        if (f.x[k] == f.x[k - 1])
            return 0;   // a jump is not convex
        double slope = (f.y[k] - f.y[k - 1]) / (f.x[k] - f.x[k - 1]);
        if (slope < prev)
            return 0;
        prev = slope;
    }
    return 1;
}

// ---------------------------------------------------------------- reads

char read_char(const ModelData &m, int id, size_t i)
{
    // The readers trust i and sel: the callers have checked both. Each readable attribute in the
    // table needs a case in the reader of its type, or a read of it ends in the internal error
    // after the switch.
    switch (id) {
    case kAVType: return m.img.vars.vtype.get(i);
    case kASense: return m.img.row_sense(i);
    case kAQCSense: return m.img.qconstrs[i].sense;
    }
    fail(HVX_ERROR_INTERNAL, "no char reader");
}

int read_int(const ModelData &m, int id, size_t i, int sel)
{
    const Image &g = m.img;
    const Solution &s = m.sol;
    // Nonzero counts are kept wider than int. A count above INT_MAX is an error instead of a
    // wrapped number; for the linear matrix DNumNZs returns the same count as a double without
    // this limit.
    auto big = [&](int64_t v) {
        if (v > INT_MAX)
            fail(HVX_ERROR_EXCEED_2B_NONZEROS, quoted(attr_def(id)) + " exceeds the int range");
        return int(v);
    };
    switch (id) {
    case kANumConstrs: return int(g.rows.n);
    case kANumVars: return int(g.vars.n);
    case kANumSOS: return int(g.sos.size());
    case kANumQConstrs: return int(g.qconstrs.size());
    case kANumGenConstrs: return int(g.gencons.size());
    case kANumNZs: return big(g.nnz);
    case kANumQNZs: return big(int64_t(g.q.size()));
    case kANumQCNZs: return big(m.model_stats().num_qcnz);
    case kANumIntVars: return m.model_stats().num_int;
    case kANumBinVars: return m.model_stats().num_bin;
    case kANumPWLObjVars: return m.model_stats().num_pwl;
    case kAModelSense: return g.sense;
    case kAIsMIP: return m.model_stats().discrete ? 1 : 0;
    // A model with quadratic constraints reports IsQCP and not IsQP, even when its objective is
    // quadratic too.
    case kAIsQP: return !g.q.empty() && g.qconstrs.empty() ? 1 : 0;
    case kAIsQCP: return g.qconstrs.empty() ? 0 : 1;
    case kAIsMultiObj: return g.num_obj > 1 ? 1 : 0;
    case kAIISMinimal: return s.iis_minimal;
    case kAStatus: return s.status;
    case kASolCount: return s.sol_count;
    case kABarIterCount: return m.stats.bar_iter_count;
    case kANumStart: return g.num_start;
    case kATuneResultCount: return m.tune_result_count;
    case kAFingerprint: return int(m.fingerprint());
    case kAConcurrentWinMethod: return -1;
    // variables
    case kAVarHintPri: return g.vars.hint_pri.get(i);
    case kABranchPriority: return g.vars.branch_pri.get(i);
    case kAPartition: return g.vars.partition.get(i);
    // Reads give the basis of the last solution. A written VBasis is stored in vars.vbasis and a
    // written CBasis in rows.cbasis, so neither is what these cases return.
    case kAVBasis: return at(s.vbasis, i);
    case kAVarPreStat: return at(s.var_pre_stat, i);
    case kAPWLObjCvx: return pwl_convex(g, i);
    case kAPoolIgnore: return g.vars.pool_ignore.get(i);
    case kAIISLB: return at(s.iis_lb, i);
    case kAIISUB: return at(s.iis_ub, i);
    case kAIISLBForce: return g.vars.iis_lb_force.get(i);
    case kAIISUBForce: return g.vars.iis_ub_force.get(i);
    // linear constraints
    case kACBasis: return at(s.cbasis, i);
    case kAIISConstr: return at(s.iis_constr, i);
    case kAIISConstrForce: return g.rows.iis_force.get(i);
    case kALazy: return g.rows.lazy.get(i);
    // SOS, quadratic and general constraints
    case kAIISSOS: return at(s.iis_sos, i);
    case kAIISSOSForce: return g.sos[i].iis_force;
    case kAIISQConstr: return at(s.iis_qconstr, i);
    case kAIISQConstrForce: return g.qconstrs[i].iis_force;
    case kAGenConstrType: return g.gencons[i].type;
    case kAIISGenConstr: return at(s.iis_genconstr, i);
    case kAIISGenConstrForce: return g.gencons[i].iis_force;
    case kAFuncPieces: return g.gencons[i].func_pieces;
    case kAFuncNonlinear: return g.gencons[i].func_nonlinear;
    // solution quality
    case kABoundVioIndex:
    // The plain name and its S variant share one case here and in read_dbl, so both return the
    // same figure.
    case kABoundSVioIndex: return m.quality().bound_idx;
    case kAConstrVioIndex:
    case kAConstrSVioIndex: return m.quality().constr_idx;
    case kAConstrResidualIndex:
    case kAConstrSResidualIndex: return m.quality().resid_idx;
    case kADualVioIndex:
    case kADualSVioIndex: return m.quality().dual_idx;
    case kADualResidualIndex:
    case kADualSResidualIndex: return m.quality().dresid_idx;
    case kAComplVioIndex: return m.quality().compl_idx;
    case kAIntVioIndex: return m.quality().int_idx;
    // multiple objectives and scenarios
    case kAObjNPriority: return g.objn[size_t(sel)].priority;
    case kANumObj: return g.num_obj;
    case kANumScenarios: return g.num_scen;
    }
    fail(HVX_ERROR_INTERNAL, "no int reader for " + quoted(attr_def(id)));
}

double read_dbl(const ModelData &m, int id, size_t i, int sel)
{
    const Image &g = m.img;
    const Solution &s = m.sol;
    switch (id) {
    case kADNumNZs: return double(g.nnz);
    case kAObjCon: return g.objcon;
    case kAMaxCoeff: return m.model_stats().max_coeff;
    case kAMinCoeff: return m.model_stats().min_coeff;
    case kAMaxBound: return m.model_stats().max_bound;
    case kAMinBound: return m.model_stats().min_bound;
    case kAMaxObjCoeff: return m.model_stats().max_obj;
    case kAMinObjCoeff: return m.model_stats().min_obj;
    case kAMaxRHS: return m.model_stats().max_rhs;
    case kAMinRHS: return m.model_stats().min_rhs;
    case kAMaxQCRHS: return m.model_stats().max_qcrhs;
    case kAMinQCRHS: return m.model_stats().min_qcrhs;
    case kAMaxQCCoeff: return m.model_stats().max_qccoeff;
    case kAMinQCCoeff: return m.model_stats().min_qccoeff;
    case kAMaxQCLCoeff: return m.model_stats().max_qclcoeff;
    case kAMinQCLCoeff: return m.model_stats().min_qclcoeff;
    case kAMaxQObjCoeff: return m.model_stats().max_qobj;
    case kAMinQObjCoeff: return m.model_stats().min_qobj;
    case kAObjVal: return s.obj_val;
    case kAKappa: return s.kappa;
    case kAKappaExact: return s.kappa_exact;
    case kAObjBound: return s.obj_bound;
    case kAObjBoundC: return s.obj_bound_c;
    case kAPoolObjBound: return s.pool_obj_bound;
    // Selector 0 is the main solution, which is not repeated in the pool: SolutionNumber 3 reads
    // pool_obj[2]. Xn below uses the same shift by one.
    case kAPoolObjVal: return sel == 0 ? s.obj_val : at(s.pool_obj, size_t(sel - 1));
    case kAMIPGap: return s.mip_gap;
    case kARuntime: return m.stats.runtime;
    case kAWork: return m.stats.work;
    case kAIterCount: return m.stats.iter_count;
    case kANodeCount: return m.stats.node_count;
    case kAFarkasProof: return s.farkas_proof;
    // variables
    case kALB: return g.vars.lb.get(i);
    case kAUB: return g.vars.ub.get(i);
    case kAObj: return g.vars.obj.get(i);
    case kAX: return at(s.x, i);
    case kABarX: return at(s.bar_x, i);
    case kARC: return at(s.rc, i);
    case kAXn:
        if (sel == 0)
            return at(s.x, i);
        // The pool may hold fewer points than sol_count suggests; a missing point reads as zeros.
        return size_t(sel - 1) < s.pool_x.size() ? at(s.pool_x[size_t(sel - 1)], i) : 0.0;
    // Indexed without a check: prepare_read kept sel below max(num_start, 1), which is also the
    // length a NumStart write gives to starts. The two must stay in step.
    case kAStart: return g.starts[size_t(sel)].get(i);
    case kAVarHintVal: return g.vars.hint_val.get(i);
    case kASAObjLow: return at(s.sa_obj_low, i);
    case kASAObjUp: return at(s.sa_obj_up, i);
    case kASALBLow: return at(s.sa_lb_low, i);
    case kASALBUp: return at(s.sa_lb_up, i);
    case kASAUBLow: return at(s.sa_ub_low, i);
    case kASAUBUp: return at(s.sa_ub_up, i);
    case kAUnbdRay: return at(s.unbd_ray, i);
    case kAPStart: return g.vars.pstart.get(i);
    case kAPreFixVal: return g.vars.prefix_val.get(i);
    // linear constraints
    case kARHS: return g.row_rhs(i);
    case kAPi: return at(s.pi, i);
    case kASlack: return m.slack(i);
    case kASARHSLow: return at(s.sa_rhs_low, i);
    case kASARHSUp: return at(s.sa_rhs_up, i);
    case kAFarkasDual: return at(s.farkas_dual, i);
    case kADStart: return g.rows.dstart.get(i);
    // quadratic and general constraints
    case kAQCRHS: return g.qconstrs[i].rhs;
    case kAQCSlack: return m.qc_slack(i);
    case kAQCPi: return at(s.qcpi, i);
    case kAFuncPieceError: return g.gencons[i].func_piece_error;
    case kAFuncPieceLength: return g.gencons[i].func_piece_length;
    case kAFuncPieceRatio: return g.gencons[i].func_piece_ratio;
    // solution quality
    case kAMaxVio: {
        const Quality &q = m.quality();
        // Only primal violations count: bounds, constraints and integrality. Dual and
        // complementarity violations have their own attributes and do not enter the maximum.
        return std::max({q.bound_vio, q.constr_vio, q.int_vio});
    }
    case kABoundVio:
    case kABoundSVio: return m.quality().bound_vio;
    case kABoundVioSum:
    case kABoundSVioSum: return m.quality().bound_sum;
    case kAConstrVio:
    case kAConstrSVio: return m.quality().constr_vio;
    case kAConstrVioSum:
    case kAConstrSVioSum: return m.quality().constr_sum;
    case kAConstrResidual:
    case kAConstrSResidual: return m.quality().resid;
    case kAConstrResidualSum:
    case kAConstrSResidualSum: return m.quality().resid_sum;
    case kADualVio:
    case kADualSVio: return m.quality().dual_vio;
    case kADualVioSum:
    case kADualSVioSum: return m.quality().dual_sum;
    case kADualResidual:
    case kADualSResidual: return m.quality().dresid;
    case kADualResidualSum:
    case kADualSResidualSum: return m.quality().dresid_sum;
    case kAComplVio: return m.quality().compl_vio;
    case kAComplVioSum: return m.quality().compl_sum;
    case kAIntVio: return m.quality().int_vio;
    case kAIntVioSum: return m.quality().int_sum;
    // multiple objectives and scenarios
    case kAObjN: return sel == 0 ? g.vars.obj.get(i) : g.objn[size_t(sel)].coef.get(i);
    // Objective 0 has no coefficients or constant of its own in objn. It shares storage with Obj
    // and ObjCon, so ObjNumber 0 and the plain attributes show the same data.
    case kAObjNCon: return sel == 0 ? g.objcon : g.objn[size_t(sel)].con;
    // Weight, tolerances, priority and name are read from objn for objective 0 as well, so objn
    // needs at least one entry even for a single objective.
    case kAObjNWeight: return g.objn[size_t(sel)].weight;
    case kAObjNRelTol: return g.objn[size_t(sel)].reltol;
    case kAObjNAbsTol: return g.objn[size_t(sel)].abstol;
    // With one objective the value is the ordinary objective value, which is why prepare_read asks
    // for objn_val entries only when there are several.
    case kAObjNVal: return g.num_obj > 1 ? at(s.objn_val, size_t(sel)) : s.obj_val;
    case kAScenNLB: return g.scen[size_t(sel)].lb.get(i);
    // Scenario data is returned as stored. An entry that holds kUndef comes back as kUndef and is
    // not replaced by the base model's value.
    case kAScenNUB: return g.scen[size_t(sel)].ub.get(i);
    case kAScenNObj: return g.scen[size_t(sel)].obj.get(i);
    case kAScenNRHS: return g.scen[size_t(sel)].rhs.get(i);
    case kAScenNX: return at(s.scen[size_t(sel)].x, i);
    case kAScenNObjVal: return s.scen[size_t(sel)].obj_val;
    case kAScenNObjBound: return s.scen[size_t(sel)].obj_bound;
    }
    fail(HVX_ERROR_INTERNAL, "no double reader for " + quoted(attr_def(id)));
}

void read_str(const ModelData &m, int id, size_t i, int sel, std::string &out)
{
    const Image &g = m.img;
    // Scratch space for the name functions. The text is copied into out before buf goes out of
    // scope, so the caller holds a string that does not depend on it.
    std::string buf;
    switch (id) {
    case kAModelName: out = g.name; return;
    case kAVarName: out = m.var_name(i, buf); return;
    case kAVTag: out = g.vars.tag.get(i); return;
    case kAConstrName: out = m.row_name(i, buf); return;
    case kACTag: out = g.rows.tag.get(i); return;
    case kAQCName: out = m.qc_name(i, buf); return;
    case kAQCTag: out = g.qconstrs[i].tag; return;
    case kAGenConstrName: out = m.gc_name(i, buf); return;
    case kAObjNName: out = g.objn[size_t(sel)].name; return;
    case kAScenNName: out = g.scen[size_t(sel)].name; return;
    }
    fail(HVX_ERROR_INTERNAL, "no string reader for " + quoted(attr_def(id)));
}

void read_into(ModelData &m, int id, size_t i, int /*sel*/, char *out)
{
    *out = read_char(m, id, i);
}
void read_into(ModelData &m, int id, size_t i, int sel, int *out)
{
    *out = read_int(m, id, i, sel);
}
void read_into(ModelData &m, int id, size_t i, int sel, double *out)
{
    *out = read_dbl(m, id, i, sel);
}
void read_into(ModelData &m, int id, size_t i, int sel, char **out)
{
    // The caller receives a pointer into a buffer the model owns: it must not be freed, and the
    // next single string read overwrites it. List reads use out_texts instead.
    read_str(m, id, i, sel, m.out_text);
    *out = m.out_text.data();
}

// ---------------------------------------------------------------- write checks

void bad_value(int id, const std::string &why)
{
    // Ends in a throw, so the checks that call it do not go on with the refused value.
    fail(HVX_ERROR_INVALID_ARGUMENT, "invalid value for " + quoted(attr_def(id)) + ": " + why);
}

// Runs while the op is built, so a bad value is reported by the call that wrote it and not later
// by the update, which stores values without checking them again.
void check_int(int id, int v)
{
    auto in = [&](int lo, int hi) {
        if (v < lo || v > hi)
            bad_value(id, std::to_string(v) + " (expected " + std::to_string(lo) + " to " +
                              std::to_string(hi) + ")");
    };
    switch (id) {
    case kAModelSense:
        if (v != 1 && v != -1)
            bad_value(id, std::to_string(v) + " (expected 1 or -1)");
        break;
    case kANumStart:
    case kANumObj:
    // 0 is accepted. The update still keeps one start and one objective in that case, but no
    // scenario.
    case kANumScenarios: in(0, kMaxSelectorCount); break;
    case kAVBasis: in(-3, 0); break;
    case kACBasis: in(-1, 0); break;
    case kAPoolIgnore: in(0, 1); break;
    case kAIISLBForce:
    case kAIISUBForce:
    case kAIISConstrForce:
    case kAIISSOSForce:
    case kAIISQConstrForce:
    case kAIISGenConstrForce: in(-1, 1); break;
    case kALazy: in(0, 3); break;
    case kAFuncPieces: in(-2, INT_MAX); break;
    case kAFuncNonlinear: in(0, 1); break;
    default: break;   // priorities, partitions: any int
    }
}

// Returns the value to store, which may differ from the one passed in, so callers must use the
// result.
double check_dbl(int id, double v)
{
    // Has to come first: comparisons with NaN are false, so it would slip through the range checks
    // below.
    if (std::isnan(v))
        bad_value(id, "NaN");
    auto in = [&](double lo, double hi) {
        // Both ends are allowed: a FuncPieceError of exactly 1e-6 passes.
        if (v < lo || v > hi)
            bad_value(id, std::to_string(v) + " (expected " + std::to_string(lo) + " to " +
                              std::to_string(hi) + ")");
        return v;
    };
    // Values at or beyond infinity are stored as plus or minus kInf, so later code meets one
    // infinity. kUndef is itself above kInf and must be let through unchanged: 1e200 becomes kInf,
    // while 1e101 stays 1e101 and keeps its meaning of no value.
    auto clamp_inf = [&] { return v >= kInf && v != kUndef ? kInf : (v <= -kInf ? -kInf : v); };
    switch (id) {
    case kALB:
    case kAUB:
    case kARHS:
    case kAQCRHS: return checked_bound(v, attr_def(id).name);
    case kAObj:
    case kAObjCon:
    case kAObjN:
    case kAObjNCon: return checked_coef(v, attr_def(id).name);
    // kUndef is tested before the bound check, which would otherwise treat it as an ordinary large
    // number and lose the mark for no scenario value.
    case kAScenNLB:
    case kAScenNUB:
    case kAScenNRHS: return v == kUndef ? v : checked_bound(v, attr_def(id).name);
    case kAScenNObj: return v == kUndef ? v : checked_coef(v, attr_def(id).name);
    case kAObjNWeight:
        // An infinite weight is refused, whereas an infinite tolerance below is accepted and cut
        // to kInf.
        if (std::fabs(v) >= kInf)
            bad_value(id, "infinite");
        return v;
    case kAObjNRelTol:
    case kAObjNAbsTol:
        if (v < 0)
            bad_value(id, "negative");
        return v >= kInf ? kInf : v;
    case kAFuncPieceError: return in(1e-6, 1e6);
    case kAFuncPieceLength: return in(1e-5, 1e6);
    case kAFuncPieceRatio: return in(-1.0, 1.0);
    default: return clamp_inf();   // starts, hints, fixing values: 1e101 = none
    }
}

char check_char(int id, char c)
{
    // Of the char attributes only VType holds a variable type; the others are senses. The op
    // stores the char returned here, not the one passed in.
    return id == kAVType ? checked_vtype(c) : checked_sense(c, attr_def(id).name);
}

// Builds the op of one write (value checked); strings go to `strs`.
Op make_op(int id, int elem, int sel, char v, std::vector<std::string> &)
{
    Op op{OpKind::kAttr, int16_t(id), elem, sel};
    // An op has no char field. The char travels in ival and apply_attr_write casts it back.
    op.ival = check_char(id, v);
    return op;
}
Op make_op(int id, int elem, int sel, int v, std::vector<std::string> &)
{
    check_int(id, v);
    Op op{OpKind::kAttr, int16_t(id), elem, sel};
    op.ival = v;
    return op;
}
Op make_op(int id, int elem, int sel, double v, std::vector<std::string> &)
{
    Op op{OpKind::kAttr, int16_t(id), elem, sel};
    op.dval = check_dbl(id, v);
    return op;
}
Op make_op(int id, int elem, int sel, const char *v, std::vector<std::string> &strs)
{
    Op op{OpKind::kAttr, int16_t(id), elem, sel};
    // Taken before the text is appended, so it is the index the new text will have. An index is
    // used and not a pointer because strs may reallocate while more writes are queued. A NULL text
    // is stored as an empty one.
    op.sidx = uint32_t(strs.size());
    strs.emplace_back(v ? v : "");
    return op;
}

// Records what the ops queued from position `first` of the log change (their
// values were checked when they were built).
void note_queued(ModelData &m, int id, size_t first)
{
    Pending &p = m.pend;
    // Nothing was queued, so the change flags stay as they are, and ops.back() below is not
    // reached on a possibly empty log.
    if (p.ops.size() == first)
        return;
    // The flag depends on the attribute's table entry, not on whether the new value differs from
    // the stored one.
    if (attr_def(id).data)
        p.data_changed = true;
    if (id == kAVarName || id == kAConstrName)
        p.names_changed = true;
    // The pending counts must move now and not at the update, because prepare_write checks the
    // selectors of the writes that follow against them.
    const Op &last = p.ops.back();
    if (id == kANumObj)
        p.num_obj = last.ival;
    else if (id == kANumScenarios)
        p.num_scen = last.ival;
    else if (id == kANumStart)
        p.num_start = last.ival;
}

// Builds the ops of a write straight into the model's log; a value refused
// part-way takes back everything this write queued.
template <class Build> void queue(ModelData &m, int id, size_t count, Build &&build)
{
    Pending &p = m.pend;
    // Positions and not iterators, since appending may move the storage. They mark the state to
    // return to if a value is refused.
    const size_t first = p.ops.size(), first_str = p.strs.size();
    try {
        // With 8 ops in a log of capacity 8, one more write reserves 16 and not 9. Reserving only
        // what is needed would allow a reallocation on each single write.
        if (p.ops.capacity() < first + count)   // geometric, so single writes stay amortised
            p.ops.reserve(std::max(first + count, 2 * p.ops.capacity()));
        for (size_t k = 0; k < count; ++k)
            p.ops.push_back(build(k, p.strs));
    } catch (...) {
        // If the third of five values is refused, the two ops already queued are removed together
        // with their texts. Both logs are cut, so the string indices of earlier ops stay right and
        // no unused text remains.
        p.ops.resize(first);
        p.strs.resize(first_str);
        throw;
    }
    // Only after the whole write has succeeded, so a refused write changes neither the flags nor
    // the pending counts.
    note_queued(m, id, first);
}

void check_settable(const AttrDef &d)
{
    if (!d.settable)
        fail(HVX_ERROR_INVALID_ARGUMENT, quoted(d) + " cannot be set (read-only)");
}

// ---------------------------------------------------------------- templates

// The length and arrays of a list call; false when there is nothing to do.
bool check_list_args(int len, const int *ind, const void *values)
{
    // A negative length is an error. Length 0 returns before the pointer test, so an empty list
    // may come with NULL arrays; the name and type were already checked by the caller's resolve.
    if (len < 0)
        fail(HVX_ERROR_INVALID_ARGUMENT, "negative length " + std::to_string(len));
    if (len == 0)
        return false;
    if (!ind || !values)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL index or value array");
    return true;
}

// One value: the model's (per_object false; it sits at element 0) or one
// object's.
template <class T>
void get_one(ModelData &m, const char *name, bool per_object, int element, T *out)
{
    int id = resolve(name, TypeCode<T>::v, per_object);
    if (!out)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL value pointer");
    // The index is checked before any deferred result is computed, so a call with a bad index does
    // not start an expensive computation.
    if (per_object)
        check_read_index(m, id, element);
    // Must precede prepare_read: a deferred computation that fails changes the state, and only
    // then does the availability check refuse the read instead of returning an empty result.
    settle_deferred(m, id);
    int sel = prepare_read(m, id);
    // Read into a local first, so an error thrown by the reader, such as a count above the int
    // range, leaves the caller's variable untouched.
    T value{};
    read_into(m, id, size_t(element), sel, &value);
    *out = value;
}

template <class T> void get_list(ModelData &m, const char *name, int len, const int *ind, T *out)
{
    int id = resolve(name, TypeCode<T>::v, true);
    if (!check_list_args(len, ind, out))
        return;
    // All indices are checked before the first value is stored, so a bad last index leaves the
    // whole output array as it was.
    for (int k = 0; k < len; ++k)
        check_read_index(m, id, ind[k]);
    settle_deferred(m, id);
    int sel = prepare_read(m, id);
    if constexpr (TypeCode<T>::v == kTypeStr) {
        // every text stays valid until the next call on the model
        m.out_texts.clear();
        // Sized once, before any pointer is taken. Growing the vector later could move the strings
        // and leave the pointers already handed out dangling.
        m.out_texts.resize(size_t(len));
        for (int k = 0; k < len; ++k)
            read_str(m, id, size_t(ind[k]), sel, m.out_texts[size_t(k)]);
        // A second pass, so the caller's array receives pointers only after all texts have been
        // read without an error.
        for (int k = 0; k < len; ++k)
            out[k] = m.out_texts[size_t(k)].data();
    } else {
        // Values go straight to the output without a copy, relying on the index, availability and
        // selector checks already passed for the whole list.
        for (int k = 0; k < len; ++k)
            read_into(m, id, size_t(ind[k]), sel, &out[k]);
    }
}

// Same split as get_one.
template <class T>
void set_one(ModelData &m, const char *name, bool per_object, int element, T value)
{
    int id = resolve(name, TypeCode<T>::v, per_object);
    const AttrDef &d = attr_def(id);
    // Comes before the index check, so a read-only attribute is reported as such even when the
    // index is wrong too.
    check_settable(d);
    if (per_object)
        check_write_index(m, id, element);
    int sel = prepare_write(m, d);
    // Goes through the same queue as a list write, with one op. For a model attribute the element
    // is 0.
    queue(m, id, 1, [&](size_t, std::vector<std::string> &strs) {
        return make_op(id, element, sel, value, strs);
    });
}

template <class T>
void set_list(ModelData &m, const char *name, int len, const int *ind, const T *values)
{
    int id = resolve(name, TypeCode<T>::v, true);
    const AttrDef &d = attr_def(id);
    check_settable(d);
    if (!check_list_args(len, ind, values))
        return;
    // Indices are checked here, before anything is queued; values are checked inside queue, which
    // undoes a partial write. An index that occurs twice queues two ops, and the later value wins
    // when they are applied in order.
    for (int k = 0; k < len; ++k)
        check_write_index(m, id, ind[k]);
    int sel = prepare_write(m, d);
    queue(m, id, size_t(len), [&](size_t k, std::vector<std::string> &strs) {
        return make_op(id, ind[k], sel, values[k], strs);
    });
}

}   // namespace

// ---------------------------------------------------------------- entry points of the engine

void attr_info(const char *name, int *type, int *kind, int *settable)
{
    // lookup throws for an unknown name before any output is written. Each output pointer may be
    // NULL when the caller does not need that part.
    const AttrDef &d = attr_def(lookup(name));
    if (type)
        *type = d.type;
    if (kind)
        *kind = d.kind;
    if (settable)
        *settable = d.settable ? 1 : 0;
}

void attr_known(const char *name) { lookup(name); }

double attr_checked_value(const char *name, double v) { return check_dbl(lookup(name), v); }

bool attr_available(const ModelData &m, const char *name)
{
    if (!name)
        return false;
    // Uses find_attr and not lookup, so an unknown name gives false instead of an exception.
    int id = find_attr(name);
    if (id < 0)
        return false;
    try {
        // Called only to see whether it throws. The answer therefore depends on the current
        // selector too: with 3 solutions and SolutionNumber 5, Xn is reported as unavailable.
        // Deferred results are not computed here and go by their present state.
        prepare_read(m, id);
        return true;
    } catch (const Error &) {
        return false;
    }
}

void attr_get(ModelData &m, const char *n, int *o) { get_one(m, n, false, 0, o); }
void attr_get(ModelData &m, const char *n, double *o) { get_one(m, n, false, 0, o); }
void attr_get(ModelData &m, const char *n, char **o) { get_one(m, n, false, 0, o); }
void attr_get_element(ModelData &m, const char *n, int e, char *o) { get_one(m, n, true, e, o); }
void attr_get_element(ModelData &m, const char *n, int e, int *o) { get_one(m, n, true, e, o); }
void attr_get_element(ModelData &m, const char *n, int e, double *o) { get_one(m, n, true, e, o); }
void attr_get_element(ModelData &m, const char *n, int e, char **o) { get_one(m, n, true, e, o); }
void attr_get_list(ModelData &m, const char *n, int l, const int *i, char *o)
{
    get_list(m, n, l, i, o);
}
void attr_get_list(ModelData &m, const char *n, int l, const int *i, int *o)
{
    get_list(m, n, l, i, o);
}
void attr_get_list(ModelData &m, const char *n, int l, const int *i, double *o)
{
    get_list(m, n, l, i, o);
}
void attr_get_list(ModelData &m, const char *n, int l, const int *i, char **o)
{
    get_list(m, n, l, i, o);
}

void attr_set(ModelData &m, const char *n, int v) { set_one(m, n, false, 0, v); }
void attr_set(ModelData &m, const char *n, double v) { set_one(m, n, false, 0, v); }
void attr_set(ModelData &m, const char *n, const char *v) { set_one(m, n, false, 0, v); }
void attr_set_element(ModelData &m, const char *n, int e, char v) { set_one(m, n, true, e, v); }
void attr_set_element(ModelData &m, const char *n, int e, int v) { set_one(m, n, true, e, v); }
void attr_set_element(ModelData &m, const char *n, int e, double v) { set_one(m, n, true, e, v); }
void attr_set_element(ModelData &m, const char *n, int e, const char *v)
{
    set_one(m, n, true, e, v);
}
void attr_set_list(ModelData &m, const char *n, int l, const int *i, const char *v)
{
    set_list(m, n, l, i, v);
}
void attr_set_list(ModelData &m, const char *n, int l, const int *i, const int *v)
{
    set_list(m, n, l, i, v);
}
void attr_set_list(ModelData &m, const char *n, int l, const int *i, const double *v)
{
    set_list(m, n, l, i, v);
}
void attr_set_list(ModelData &m, const char *n, int l, const int *i, char *const *v)
{
    // The type is named explicitly so that the const char * versions of TypeCode and make_op are
    // used. The cast only adds const: the texts are copied into the log and not modified.
    set_list<const char *>(m, n, l, i, const_cast<const char *const *>(v));
}

// ---------------------------------------------------------------- applying writes

void apply_attr_write(ModelData &m, const Op &op)
{
    Image &g = m.img;
    // The index was checked against committed plus pending objects, so the update must have added
    // the pending ones to the image before it applies the op. The vectors of SOS, quadratic and
    // general constraints below are indexed without a further check.
    const size_t i = size_t(op.elem);
    const size_t nv = g.vars.n, nr = g.rows.n;
    const size_t sel = size_t(op.sel);
    static const std::string kNone;
    // Only string ops carry a valid sidx, so the text log is not touched for other types. kNone is
    // static and gives the reference something to bind to in that case.
    const std::string &str = attr_def(op.attr).type == kTypeStr ? m.pend.strs[op.sidx] : kNone;
    auto &v = g.vars;
    auto &r = g.rows;
    switch (op.attr) {
    case kAModelName: g.name = str; break;
    case kAModelSense: g.sense = op.ival; break;
    case kAObjCon: g.objcon = op.dval; break;
    case kANumStart:
        g.num_start = op.ival;
        // Going from 1 to 3 starts keeps the first and adds two whose entries default to kUndef;
        // going down drops the last ones. One column stays even for a count of 0, as ObjNumber's
        // counterpart StartNumber 0 remains valid.
        g.starts.resize(size_t(std::max(op.ival, 1)), Column<double>(kUndef));
        for (auto &s : g.starts)
            s.resize(nv);
        break;
    case kANumObj:
        g.num_obj = op.ival;
        // Dropped objectives lose their data, and raising the count again brings back defaults.
        // Entry 0 stays even for a count of 0, since it holds the priority, weight and tolerances
        // of the main objective.
        g.objn.resize(size_t(std::max(op.ival, 1)));
        break;
    case kANumScenarios:
        g.num_scen = op.ival;
        // No minimum of one, in line with the selector checks. check_int has already refused
        // negative counts, which the cast would turn into a huge size.
        g.scen.resize(size_t(op.ival));
        break;
    // variables
    case kALB: v.lb.set(i, op.dval, nv); break;
    case kAUB: v.ub.set(i, op.dval, nv); break;
    case kAObj: v.obj.set(i, op.dval, nv); break;
    case kAVType: v.vtype.set(i, char(op.ival), nv); break;
    case kAVarName: v.name.set(i, str, nv); break;
    case kAStart:
        // A selector beyond the present starts is skipped without an error.
        if (sel < g.starts.size())
            g.starts[sel].set(i, op.dval, nv);
        break;
    case kAVarHintVal: v.hint_val.set(i, op.dval, nv); break;
    case kAVarHintPri: v.hint_pri.set(i, op.ival, nv); break;
    case kABranchPriority: v.branch_pri.set(i, op.ival, nv); break;
    case kAPartition: v.partition.set(i, op.ival, nv); break;
    case kAVBasis: v.vbasis.set(i, op.ival, nv); break;
    case kAPoolIgnore: v.pool_ignore.set(i, op.ival, nv); break;
    case kAIISLBForce: v.iis_lb_force.set(i, op.ival, nv); break;
    case kAIISUBForce: v.iis_ub_force.set(i, op.ival, nv); break;
    case kAPStart: v.pstart.set(i, op.dval, nv); break;
    case kAPreFixVal: v.prefix_val.set(i, op.dval, nv); break;
    case kAVTag: v.tag.set(i, str, nv); break;
    // linear constraints: a Sense or RHS write makes a two-sided row one-sided
    case kASense:
    case kARHS: {
        // Both current values are taken before the range is cleared, then the written one is
        // replaced and the other kept as reads reported it. Writing RHS 7 to a row that reads as
        // '<' with 4 leaves '<' with 7 and range 0.
        char sense = g.row_sense(i);
        double rhs = g.row_rhs(i);
        if (op.attr == kASense)
            sense = char(op.ival);
        else
            rhs = op.dval;
        r.range.set(i, 0, nr);
        r.sense.set(i, sense, nr);
        r.rhs.set(i, rhs, nr);
        break;
    }
    case kAConstrName: r.name.set(i, str, nr); break;
    case kACBasis: r.cbasis.set(i, op.ival, nr); break;
    case kAIISConstrForce: r.iis_force.set(i, op.ival, nr); break;
    case kADStart: r.dstart.set(i, op.dval, nr); break;
    case kALazy: r.lazy.set(i, op.ival, nr); break;
    case kACTag: r.tag.set(i, str, nr); break;
    // other kinds
    case kAIISSOSForce: g.sos[i].iis_force = op.ival; break;
    case kAQCSense: g.qconstrs[i].sense = char(op.ival); break;
    case kAQCRHS: g.qconstrs[i].rhs = op.dval; break;
    case kAQCName: g.qconstrs[i].name = str; break;
    case kAIISQConstrForce: g.qconstrs[i].iis_force = op.ival; break;
    case kAQCTag: g.qconstrs[i].tag = str; break;
    case kAGenConstrName: g.gencons[i].name = str; break;
    case kAIISGenConstrForce: g.gencons[i].iis_force = op.ival; break;
    case kAFuncPieceError: g.gencons[i].func_piece_error = op.dval; break;
    case kAFuncPieceLength: g.gencons[i].func_piece_length = op.dval; break;
    case kAFuncPieceRatio: g.gencons[i].func_piece_ratio = op.dval; break;
    case kAFuncPieces: g.gencons[i].func_pieces = op.ival; break;
    case kAFuncNonlinear: g.gencons[i].func_nonlinear = op.ival; break;
    // multiple objectives and scenarios (the selector was checked in call order)
    case kAObjN:
        // Same storage as Obj, so writes through either name overwrite each other and the later op
        // wins.
        if (sel == 0)
            v.obj.set(i, op.dval, nv);
        else if (sel < g.objn.size())
            g.objn[sel].coef.set(i, op.dval, nv);
        break;
    case kAObjNCon:
        if (sel == 0)
            g.objcon = op.dval;
        else if (sel < g.objn.size())
            g.objn[sel].con = op.dval;
        break;
    case kAObjNPriority:
    case kAObjNWeight:
    case kAObjNRelTol:
    case kAObjNAbsTol:
    case kAObjNName: {
        // Unlike coefficients and constant, these fields live in objn for selector 0 as well, so
        // there is no special case for it.
        if (sel >= g.objn.size())
            break;
        Objective &o = g.objn[sel];
        if (op.attr == kAObjNPriority)
            o.priority = op.ival;
        else if (op.attr == kAObjNWeight)
            o.weight = op.dval;
        else if (op.attr == kAObjNRelTol)
            o.reltol = op.dval;
        else if (op.attr == kAObjNAbsTol)
            o.abstol = op.dval;
        else
            o.name = str;
        break;
    }
    case kAScenNLB:
    case kAScenNUB:
    case kAScenNObj:
    case kAScenNRHS:
    case kAScenNName: {
        // The scenario list can be empty, so the selector has to be tested before the reference is
        // taken, even for 0.
        if (sel >= g.scen.size())
            break;
        Scenario &s = g.scen[sel];
        if (op.attr == kAScenNLB)
            s.lb.set(i, op.dval, nv);
        else if (op.attr == kAScenNUB)
            s.ub.set(i, op.dval, nv);
        else if (op.attr == kAScenNObj)
            s.obj.set(i, op.dval, nv);
        else if (op.attr == kAScenNRHS)
            s.rhs.set(i, op.dval, nr);
        else
            s.name = str;
        break;
    }
    // An attribute without a case is ignored silently, so a new settable attribute needs its own
    // case here or its queued writes have no effect.
    default: break;
    }
}

}   // namespace hvx
