// model.hpp: the model store behind every HVXmodel.
//
// Two states live side by side:
//
//  * the committed image (`ModelData::img`): what every read returns, what
//    the solver solves and what the file writers write.  Its containers hold
//    exactly the committed objects, so their sizes are the committed counts.
//  * the pending state (`ModelData::pend`): new objects in pending stores,
//    deletion marks, and one ordered log of every other change (attribute
//    writes, coefficient changes, objective replacements, the column entries
//    of new variables).
//
// `update()` appends the pending objects, replays the log in call order,
// applies the deletions, appends the range slack columns and commits.  Its
// cost follows the size of the change; only deletions touch the whole
// matrix.  Model data changes discard the solution when they are applied.
//
// Numbering before an update ("extended" numbering): each kind counts its
// committed objects from 0, then its pending objects in add order.  Every
// index a modifying call receives is in that numbering; deletion marks do
// not renumber anything until the update.
//
// For the solver and the file formats:
//   - read `img` (committed) only; `img.vars.n`, `img.rows.n` and the vector
//     sizes give the counts.  Per-object values: `img.vars.lb.get(j)` and so
//     on (columns in model_column.hpp).  Row bounds: `row_lo(i)`,
//     `row_hi(i)` (two-sided rows included); effective names: `var_name`,
//     `row_name`, `qc_name`, `gc_name`.  Columns: `column(j, b, e)`.
//   - an implicit update is `m.update()`.
//   - results go into `m.sol` (see `Solution`); `m.stats` keeps run counters.
//     Call `m.results_changed()` after writing a new solution (drops cached
//     quality figures).  `m.discard_solution()` returns to LOADED.
//   - set `solving`/`solve_thread` around a solve (see enter_model in
//     api/entry.hpp).
//   - general-constraint builders fill a `GenConstr` (layout below) and call
//     `m.add_genconstr(rec)`; readers use `m.genconstr(i)`.
//   - a new model body: make_shared<ModelData>(), `env = clone_env(...)`,
//     then the building calls and `update()`; copies: `copy_committed()`.
//   - every call on a model runs through `enter_model` (api/entry.hpp)
//     so that calls during a running solve are refused consistently.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvex.h"
#include "store/model_column.hpp"
#include "store/objects.hpp"

namespace hvx {

inline constexpr double kInf = 1e100;   // stored form of an infinite value
inline constexpr double kUndef = 1e101;   // "not given"
inline constexpr int kNoBasis = 1;   // warm-start basis entry not given

// Object kinds, as the attribute engine numbers them.
enum ObjKind : int {
    kObjModel = 0,
    kObjVar = 1,
    kObjConstr = 2,
    kObjSos = 3,
    kObjQConstr = 4,
    kObjGenConstr = 5
};
inline constexpr int kNumObjKinds = 6;

// General-constraint kinds (the value of GenConstrType).
enum GenKind : int {
    kGenMax = 0,
    kGenMin,
    kGenAbs,
    kGenAnd,
    kGenOr,
    kGenNorm,
    kGenIndicator,
    kGenPwl,
    kGenPoly,
    kGenExp,
    kGenExpA,
    kGenLog,
    kGenLogA,
    kGenPow,
    kGenSin,
    kGenCos,
    kGenTan,
    kGenLogistic
};
inline bool is_function_kind(int type) { return type >= kGenPoly && type <= kGenLogistic; }

struct Nz {   // one stored coefficient of a row
    int j;
    double v;
    friend bool operator==(const Nz &, const Nz &) = default;
};

struct QTerm {   // v * x_i * x_j
    int i, j;
    double v;
};

// ---------------------------------------------------------------- variables

// X(member, type, default) for every per-variable column.
#define HVX_VAR_COLUMNS(X)              \
    X(lb, double, 0.0)                  \
    X(ub, double, kInf)                 \
    X(obj, double, 0.0)                 \
    X(vtype, char, 'C')                 \
    X(name, std::string, std::string()) \
    X(hint_val, double, kUndef)         \
    X(hint_pri, int, 0)                 \
    X(branch_pri, int, 0)               \
    X(partition, int, 0)                \
    X(vbasis, int, kNoBasis)            \
    X(pool_ignore, int, 0)              \
    X(iis_lb_force, int, -1)            \
    X(iis_ub_force, int, -1)            \
    X(pstart, double, kUndef)           \
    X(prefix_val, double, kUndef)       \
    X(tag, std::string, std::string())

#define HVX_DECLARE_COLUMN(m, T, d) Column<T> m{d};
#define HVX_VISIT_COLUMN(m, T, d) f(m);
#define HVX_VISIT_COLUMN2(m, T, d) f(m, o.m);

struct VarStore {
    size_t n = 0;   // number of variables
    HVX_VAR_COLUMNS(HVX_DECLARE_COLUMN)
    // `name` "" means unnamed; `vbasis` is the warm-start basis written by
    // the user (kNoBasis = not given), not the basis of a solve.

    template <class F> void each(F &&f) { HVX_VAR_COLUMNS(HVX_VISIT_COLUMN) }
    template <class F> void each(VarStore &o, F &&f) { HVX_VAR_COLUMNS(HVX_VISIT_COLUMN2) }
};

// ---------------------------------------------------------------- linear rows

#define HVX_ROW_COLUMNS(X)                    \
    X(nz, std::vector<Nz>, std::vector<Nz>()) \
    X(sense, char, '<')                       \
    X(rhs, double, 0.0)                       \
    X(range, char, 0)                         \
    X(range_lo, double, 0.0)                  \
    X(range_hi, double, 0.0)                  \
    X(name, std::string, std::string())       \
    X(cbasis, int, kNoBasis)                  \
    X(iis_force, int, -1)                     \
    X(dstart, double, kUndef)                 \
    X(lazy, int, 0)                           \
    X(tag, std::string, std::string())

struct RowStore {
    size_t n = 0;   // number of rows
    HVX_ROW_COLUMNS(HVX_DECLARE_COLUMN)
    // `nz`: the row's coefficients in stored order (variable positions,
    // no repeats, no zeros).  `range` 1 marks a two-sided row
    // range_lo <= a x <= range_hi (a range added without slack column);
    // its `sense`/`rhs` are then derived (see Image::row_sense).

    template <class F> void each(F &&f) { HVX_ROW_COLUMNS(HVX_VISIT_COLUMN) }
    template <class F> void each(RowStore &o, F &&f) { HVX_ROW_COLUMNS(HVX_VISIT_COLUMN2) }
};

// ---------------------------------------------------------------- other kinds

struct QConstr {
    std::vector<Nz> lin;   // linear part, stored order, no repeats, no zeros
    std::vector<QTerm> quad;   // identical (i, j) merged; (i, j) and (j, i) apart
    char sense = '<';
    double rhs = 0.0;
    std::string name;   // "" = unnamed
    std::string tag;
    int iis_force = -1;
};

struct Sos {
    int type = 1;   // 1 or 2
    std::vector<int> ind;   // members as given
    std::vector<double> wt;   // one weight per member, distinct
    int iis_force = -1;
};

// One general constraint.
//   refs  - structural variables.  When one is deleted the constraint turns
//           `dangling` (its readers then refuse) and that ref becomes -1.
//   vars  - operand variables; deleted ones drop out, with their `vals` entry.
//   vals  - one coefficient per operand (indicator), else empty.
//   data  - kind-specific numbers.
// Layout per kind (the quality figures and the readers rely on it):
//   MAX, MIN        refs {resvar}         vars operands  data {constant}
//   ABS             refs {resvar, argvar}
//   AND, OR         refs {resvar}         vars operands
//   NORM            refs {resvar}         vars operands  data {which}
//   INDICATOR       refs {binvar}         vars, vals     data {binval, rhs}, sense
//   PWL             refs {xvar, yvar}     data {x_0..x_n-1, y_0..y_n-1}
//   POLY            refs {xvar, yvar}     data {p_0..p_n-1} (highest power first)
//   EXPA, LOGA, POW refs {xvar, yvar}     data {a}
//   other functions refs {xvar, yvar}
struct GenConstr {
    int type = kGenMax;
    std::string name;   // "" = unnamed
    std::vector<int> refs;
    std::vector<int> vars;
    std::vector<double> vals;
    std::vector<double> data;
    char sense = 0;
    // function-constraint attributes (kinds 8 to 17 only)
    double func_piece_error = 1e-3;
    double func_piece_length = 1e-2;
    double func_piece_ratio = -1.0;
    int func_pieces = 0;
    int func_nonlinear = 0;
    int iis_force = -1;
    bool dangling = false;
};

struct Pwl {   // piecewise-linear objective of one variable
    std::vector<double> x, y;
};

// Objective k of a multi-objective model.  Objective 0 is the primary one:
// its coefficients are VarStore::obj and its constant Image::objcon, so only
// its other fields are used here.
struct Objective {
    Column<double> coef{0.0};   // per variable (k >= 1)
    double con = 0.0;   // k >= 1
    int priority = 0;
    double weight = 1.0;
    double reltol = 0.0;
    double abstol = 1e-6;
    std::string name;
};

struct Scenario {
    Column<double> lb{kUndef}, ub{kUndef}, obj{kUndef};   // per variable, kUndef = base value
    Column<double> rhs{kUndef};   // per row
    std::string name;
};

// ---------------------------------------------------------------- committed image

struct Image {
    std::string name;   // ModelName
    int sense = 1;   // ModelSense
    double objcon = 0.0;   // ObjCon
    VarStore vars;
    RowStore rows;
    std::vector<QTerm> q;   // quadratic objective, stored order
    std::vector<QConstr> qconstrs;
    std::vector<Sos> sos;
    std::vector<GenConstr> gencons;
    std::map<int, Pwl> pwl;   // variable -> piecewise-linear objective
    int num_obj = 0;   // NumObj
    std::vector<Objective> objn;   // max(num_obj, 1) entries
    int num_scen = 0;   // NumScenarios
    std::vector<Scenario> scen;   // num_scen entries
    int num_start = 0;   // NumStart
    std::vector<Column<double>> starts;   // max(num_start, 1) Start vectors (kUndef = none)
    int64_t nnz = 0;   // stored linear nonzeros

    Image();

    // Effective Sense / RHS of a row (two-sided rows read as one-sided).
    char row_sense(size_t i) const;
    double row_rhs(size_t i) const;
    // Bounds of a row: lo <= a x <= hi, with -kInf/kInf for a missing side.
    double row_lo(size_t i) const;
    double row_hi(size_t i) const;

    // Calls f(column) for every column indexed by variable, resp. row.
    template <class F> void each_var_column(F &&f);
    template <class F> void each_row_column(F &&f);
};

template <class F> void Image::each_var_column(F &&f)
{
    vars.each(f);
    for (auto &o : objn)
        f(o.coef);
    for (auto &s : scen) {
        f(s.lb);
        f(s.ub);
        f(s.obj);
    }
    for (auto &s : starts)
        f(s);
}

template <class F> void Image::each_row_column(F &&f)
{
    rows.each(f);
    for (auto &s : scen)
        f(s.rhs);
}

// ---------------------------------------------------------------- pending state

enum class OpKind : uint8_t {
    kAttr,   // attribute write: attr, elem, sel, ival/dval/sidx
    kColNz,   // coefficient of a new variable's column: elem row, sel var, dval
    kChgCoeff,   // coefficient change: elem row, sel var, dval (0 removes)
    kObjective,   // objective replacement: sidx indexes Pending::objs
    kPwlObj,   // elem var, sidx indexes Pending::pwls (empty = remove)
};

struct Op {
    OpKind kind;
    int16_t attr = 0;
    int32_t elem = 0;
    int32_t sel = 0;   // ObjNumber / ScenarioNumber / StartNumber of an attribute write
    int32_t ival = 0;   // int and char values
    uint32_t sidx = 0;   // string values: index into Pending::strs
    double dval = 0.0;
};

struct ObjectiveChange {   // HVXsetobjective (index -1) or HVXsetobjectiven
    int index = -1;
    int sense = 0;   // 0 keeps ModelSense
    double constant = 0.0;
    size_t nvars = 0;   // variables at the time of the call
    std::vector<Nz> lin;   // merged, zeros dropped
    std::vector<QTerm> q;   // merged, zeros dropped (primary only)
    int priority = 0;
    double weight = 1.0, abstol = 1e-6, reltol = 0.0;
    std::string name;
};

struct RangeSlack {   // a counted range row awaiting its column
    int row;   // extended row index
    double lower, upper;
};

struct Pending {
    VarStore vars;   // new variables, appended at the update
    RowStore rows;   // new rows (entries in extended variable numbering)
    std::vector<QConstr> qconstrs;
    std::vector<Sos> sos;
    std::vector<GenConstr> gencons;
    std::vector<RangeSlack> ranges;
    std::vector<Op> ops;
    std::vector<std::string> strs;
    std::vector<ObjectiveChange> objs;
    std::vector<Pwl> pwls;
    std::vector<uint8_t> del[kNumObjKinds];   // deletion marks per kind (extended numbering)
    size_t ndel = 0;
    bool data_changed = false;   // something that discards the solution
    bool matrix_changed = false;   // coefficients changed (column cache)
    bool names_changed = false;   // variable or row names changed (name index)
    int update_mode = -1;   // UpdateMode latched since the last update (-1: not yet)
    // Working values of the selector counts, so that writes made after a
    // pending NumObj/NumScenarios/NumStart change are checked against it.
    int num_obj = 0, num_scen = 0, num_start = 0;

    bool empty() const
    {
        return vars.n == 0 && rows.n == 0 && qconstrs.empty() && sos.empty() && gencons.empty() &&
               ops.empty() && ndel == 0;
    }
};

// ---------------------------------------------------------------- results

// One scenario of a multi-scenario solve: its objective value and bound
// (+-1e100 when it has none) and, when it has one, its solution.
struct ScenarioResult {
    bool has_x = false;
    double obj_val = 0.0, obj_bound = 0.0;
    std::vector<double> x;
};

// What a solve leaves behind.  The solver fills it; reads check the flags
// (a vector read past its end gives 0, never memory outside it).  Vectors
// are indexed by committed position.  Duals follow the minimisation sign
// convention of model_quality.cpp, negated for maximisation.
struct ModelData;

struct Solution {
    int status = 1;   // 1 LOADED
    int sol_count = 0;   // X, ObjVal... readable when >= 1
    // A MIP search stopped without a solution but with a finite bound:
    // ObjBound, ObjBoundC and MIPGap (infinite) are readable.
    bool has_bound = false;
    double obj_val = 0.0, obj_bound = 0.0, obj_bound_c = 0.0, pool_obj_bound = 0.0, mip_gap = 0.0;
    std::vector<double> x;   // best solution (Xn for SolutionNumber 0)
    std::vector<std::vector<double>> pool_x;   // solutions 1 .. sol_count-1
    std::vector<double> pool_obj;   // their objective values
    std::vector<double> slack;   // optional; computed from x when empty
    std::vector<double> qc_slack;   // optional; computed from x when empty
    bool has_duals = false;
    std::vector<double> pi, rc;
    std::vector<double> qcpi;   // per quadratic constraint; empty when not computed
    std::vector<double> bar_x;   // the interior-point iterate before crossover
    bool has_bar_x = false;
    // After a run with crossover the iterate is computed on first read by
    // bar_x_source (a run without crossover; the solve layer's); false when
    // it cannot be.
    bool (*bar_x_source)(const ModelData &, std::vector<double> &) = nullptr;
    int bar_x_state = 0;   // 0 not computed, 1 computed, -1 cannot be
    // Per variable: 0 kept in the presolved model, -1 removed by presolve.
    // Computed on first read by pre_stat_source (the solve layer's; null
    // when the solve had no presolve to report); false when it cannot be.
    bool (*pre_stat_source)(const ModelData &, std::vector<int> &) = nullptr;
    int pre_stat_state = 0;   // 0 not computed, 1 computed, -1 cannot be
    std::vector<int> var_pre_stat;
    bool has_basis = false;
    std::vector<int> vbasis, cbasis;
    bool has_iis = false;
    int iis_minimal = 0;
    std::vector<char> iis_lb, iis_ub, iis_constr, iis_sos, iis_qconstr, iis_genconstr;
    bool has_ranging = false;
    bool ranging_deferred = false;   // the kept solver state gives them on first read
    // The kept solver state holds this solution's optimal LP basis; its
    // condition numbers are computed on first read (-1 until then, -2 when
    // they cannot be had).
    bool kappa_basis = false;
    double kappa = -1, kappa_exact = -1;
    std::vector<double> sa_obj_low, sa_obj_up, sa_lb_low, sa_lb_up, sa_ub_low, sa_ub_up, sa_rhs_low,
        sa_rhs_up;
    bool has_farkas = false;
    double farkas_proof = 0.0;
    std::vector<double> farkas_dual;
    bool has_unbd_ray = false;
    std::vector<double> unbd_ray;
    std::vector<double> objn_val;   // multi-objective solve: one value per objective
    bool has_scen = false;   // a multi-scenario solve ran: one entry per scenario
    std::vector<ScenarioResult> scen;
};

// Counters of the last optimize; they survive a discarded solution.
struct RunStats {
    double runtime = 0.0, work = 0.0, iter_count = 0.0, node_count = 0.0;
    int bar_iter_count = 0;
};

// Figures of the solution-quality attributes (computed on demand).
struct Quality {
    double bound_vio = 0, bound_sum = 0;
    int bound_idx = 0;
    double constr_vio = 0, constr_sum = 0;
    int constr_idx = 0;
    double resid = 0, resid_sum = 0;
    int resid_idx = 0;
    double int_vio = 0, int_sum = 0;
    int int_idx = 0;
    bool duals = false;
    double dual_vio = 0, dual_sum = 0;
    int dual_idx = 0;
    double dresid = 0, dresid_sum = 0;
    int dresid_idx = 0;
    double compl_vio = 0, compl_sum = 0;
    int compl_idx = 0;
};

// Figures of the model statistics attributes (computed on demand).  A
// Min/Max pair is 0 when nothing qualifies.
struct ModelStats {
    double max_coeff = 0, min_coeff = 0, max_bound = 0, min_bound = 0, max_obj = 0, min_obj = 0,
           max_rhs = 0, min_rhs = 0, max_qcrhs = 0, min_qcrhs = 0, max_qccoeff = 0, min_qccoeff = 0,
           max_qclcoeff = 0, min_qclcoeff = 0, max_qobj = 0, min_qobj = 0;
    int num_int = 0, num_bin = 0, num_pwl = 0;
    int64_t num_qcnz = 0;
    bool discrete = false;   // a B, I, S or N variable, an SOS or a general constraint
};

// Areas that keep their own data on a model (tuning results, solve envs)
// derive from this; the model destroys it when it is freed or reset.
struct ModelExtension {
    virtual ~ModelExtension() = default;
};

struct Solution;

// The solver state a model keeps between solves (the solve layer's own).
// Results that most solves never have read are computed from it on first
// request, while it still holds the solve that produced them.
struct SolverState : ModelExtension {
    // The sensitivity ranges of `s`, the solution of its last solve.
    virtual void fill_ranging(Solution &s) = 0;
    // See KeptSolver::condition.
    virtual double condition(bool exact) = 0;
};

// ---------------------------------------------------------------- the model

struct ModelData {
    ModelData() = default;
    ModelData(const ModelData &) = delete;
    ModelData &operator=(const ModelData &) = delete;
    ~ModelData();

    HVXenv *env = nullptr;   // the model's own environment (owned)
    HVXenv *creator = nullptr;   // the env the model was made on; may be freed: check before use
    Image img;
    Pending pend;
    Solution sol;
    RunStats stats;
    int tune_result_count = 0;
    std::shared_ptr<ModelExtension> tune;   // tuning area
    std::shared_ptr<ModelExtension> solve_envs;   // multi-objective / concurrent envs
    // The solver instance kept between solves of this model, with what it
    // was last given (the solve layer's own; dropped with the model).
    std::unique_ptr<SolverState> kept_solver;
    // Where each column and each row stood when the kept instance last took
    // the model: updates drop the entries of what they remove, and objects
    // past the end were added since.  Empty until that first hand-over.
    std::vector<int> solved_cols, solved_rows;

    HVXcallbackfn callback = nullptr;   // never copied
    void *cb_usrdata = nullptr;
    std::atomic<bool> solving{false};   // set by the solver around a solve
    std::thread::id solve_thread;
    std::atomic<bool> terminate{false};
    std::atomic<bool> sigint_armed{false};   // Ctrl-C ends the next solve (HVXsetsignal)

    // Library-owned texts handed out by the string getters; valid until the
    // next call on this model.
    std::string out_text;
    std::vector<std::string> out_texts;

    // ---- counts
    size_t count(int kind) const;   // committed
    size_t ext_count(int kind) const;   // committed + pending

    // ---- building (all checks first: a refused call adds nothing)
    void add_var(int numnz, const int *vind, const double *vval, double obj, double lb, double ub,
                 char vtype, const char *name);
    void add_vars(int numvars, int numnz, const int *vbeg, const int *vind, const double *vval,
                  const double *obj, const double *lb, const double *ub, const char *vtype,
                  const char *const *names);
    void add_constr(int numnz, const int *cind, const double *cval, char sense, double rhs,
                    const char *name);
    void add_constrs(int numconstrs, int numnz, const int *cbeg, const int *cind,
                     const double *cval, const char *sense, const double *rhs,
                     const char *const *names);
    void add_range(int numnz, const int *cind, const double *cval, double lower, double upper,
                   const char *name);
    void add_qconstr(int numlnz, const int *lind, const double *lval, int numqnz, const int *qrow,
                     const int *qcol, const double *qval, char sense, double rhs, const char *name);
    void add_sos(int numsos, int nummembers, const int *types, const int *beg, const int *ind,
                 const double *weight);
    // Checks every variable index of `rec` (refs and vars) and queues it.
    void add_genconstr(GenConstr rec);
    void chg_coeffs(int cnt, const int *cind, const int *vind, const double *val);
    void set_objective(int sense, double constant, int lnz, const int *lind, const double *lval,
                       int qnz, const int *qrow, const int *qcol, const double *qval);
    void set_objective_n(int index, int priority, double weight, double abstol, double reltol,
                         const char *name, double constant, int lnz, const int *lind,
                         const double *lval);
    void set_pwl_obj(int var, int npts, const double *x, const double *y);
    void mark_deleted(int kind, int num, const int *ind);

    // ---- state changes
    void update();   // never fails on a valid model
    void discard_solution();
    void results_changed() { quality_.reset(); }
    // The solver put back model data it had changed for a while (the
    // scenarios of a solve): figures computed meanwhile are dropped.
    void data_restored() { invalidate_caches(false, false, true); }
    void reset(bool clearall);
    // A new model body with the committed image only (no env, no solution).
    std::unique_ptr<ModelData> copy_committed() const;

    // Committed general constraint i for the readers: 10006 out of range,
    // 10005 when it refers to a deleted variable.
    const GenConstr &genconstr(long long i) const;

    // ---- committed reads
    const Quality &quality() const;   // needs sol.sol_count >= 1
    const ModelStats &model_stats() const;
    double slack(size_t row) const;   // Slack (needs a solution)
    double qc_slack(size_t qc) const;   // QCSlack (needs a solution)
    std::string_view var_name(size_t j, std::string &buf) const;   // effective names
    std::string_view row_name(size_t i, std::string &buf) const;
    std::string_view qc_name(size_t i, std::string &buf) const;
    std::string_view gc_name(size_t i, std::string &buf) const;
    int var_by_name(std::string_view name) const;   // -1 when absent
    int row_by_name(std::string_view name) const;
    // Column j in ascending row order (built once per committed state).
    void column(size_t j, const Nz *&begin, const Nz *&end) const;
    uint32_t fingerprint() const;

    // UpdateMode latched for this update round (read on first need).
    int latched_update_mode();

    // Scratch marker indexed by variable, all -1 between uses.
    std::vector<int> &var_marker(size_t n);

private:
    void invalidate_caches(bool matrix, bool names, bool data);
    void apply_ops();
    void apply_objective(const ObjectiveChange &c);
    void apply_deletions();
    void delete_vars(const std::vector<uint8_t> &mark);

    mutable std::unique_ptr<Quality> quality_;
    mutable std::unique_ptr<ModelStats> stats_;
    mutable std::vector<size_t> col_beg_;   // column cache (CSC of the committed rows)
    mutable std::vector<Nz> col_nz_;   // Nz::j holds the row
    mutable bool col_valid_ = false;
    mutable std::unique_ptr<std::unordered_map<std::string_view, int>> var_names_, row_names_;
    std::vector<int> marker_;
};

// Throws unless `v` is a usable value: NaN always refused; an infinite
// (|v| >= 1e100) bound is stored as +-1e100, an infinite coefficient refused.
double checked_bound(double v, const char *what);
double checked_coef(double v, const char *what);
char checked_sense(char c, const char *what);
char checked_vtype(char c);

}   // namespace hvx
