// model_problem.hpp: the committed image of a model as the solvers take it,
// the options its env gives them, and the refusal of what they cannot take.
#pragma once

#include "solve/adapters/problem.hpp"
#include "store/model.hpp"
#include "store/params.hpp"

namespace hvx::solve {

// The committed image as a Problem.
Problem build_problem(const ModelData &m);

// The parameters every solve reads, looked up by name once: a re-solve
// reads them by number.
struct SolveParams {
    int time_limit = param_id("TimeLimit", kDblParam);
    int iteration_limit = param_id("IterationLimit", kDblParam);
    int node_limit = param_id("NodeLimit", kDblParam);
    int mip_gap = param_id("MIPGap", kDblParam);
    int mip_gap_abs = param_id("MIPGapAbs", kDblParam);
    int feasibility_tol = param_id("FeasibilityTol", kDblParam);
    int optimality_tol = param_id("OptimalityTol", kDblParam);
    int int_feas_tol = param_id("IntFeasTol", kDblParam);
    int bar_conv_tol = param_id("BarConvTol", kDblParam);
    int heuristics = param_id("Heuristics", kDblParam);
    int cutoff = param_id("Cutoff", kDblParam);
    int best_obj_stop = param_id("BestObjStop", kDblParam);
    int best_bd_stop = param_id("BestBdStop", kDblParam);
    int work_limit = param_id("WorkLimit", kDblParam);
    int psd_tol = param_id("PSDTol", kDblParam);
    int bar_iter_limit = param_id("BarIterLimit", kIntParam);
    int solution_limit = param_id("SolutionLimit", kIntParam);
    int threads = param_id("Threads", kIntParam);
    int seed = param_id("Seed", kIntParam);
    int method = param_id("Method", kIntParam);
    int presolve = param_id("Presolve", kIntParam);
    int crossover = param_id("Crossover", kIntParam);
    int dual_reductions = param_id("DualReductions", kIntParam);
    int inf_unbd_info = param_id("InfUnbdInfo", kIntParam);
    int display_interval = param_id("DisplayInterval", kIntParam);
    int output_flag = param_id("OutputFlag", kIntParam);
    int pool_search_mode = param_id("PoolSearchMode", kIntParam);
    int pool_solutions = param_id("PoolSolutions", kIntParam);
    int pool_gap = param_id("PoolGap", kDblParam);
    int pool_gap_abs = param_id("PoolGapAbs", kDblParam);
    int symmetry = param_id("Symmetry", kIntParam);
    int scale_flag = param_id("ScaleFlag", kIntParam);
    int cuts = param_id("Cuts", kIntParam);
    int clique_cuts = param_id("CliqueCuts", kIntParam);
    int cover_cuts = param_id("CoverCuts", kIntParam);
    int flow_cover_cuts = param_id("FlowCoverCuts", kIntParam);
    int implied_cuts = param_id("ImpliedCuts", kIntParam);
    int mir_cuts = param_id("MIRCuts", kIntParam);
    int lift_project_cuts = param_id("LiftProjectCuts", kIntParam);
    int zero_half_cuts = param_id("ZeroHalfCuts", kIntParam);
    int cut_passes = param_id("CutPasses", kIntParam);
    int mem_limit = param_id("MemLimit", kDblParam);
    int soft_mem_limit = param_id("SoftMemLimit", kDblParam);
    int mip_focus = param_id("MIPFocus", kIntParam);
    int var_branch = param_id("VarBranch", kIntParam);
    int numeric_focus = param_id("NumericFocus", kIntParam);
    int integrality_focus = param_id("IntegralityFocus", kIntParam);
    int feas_relax_bigm = param_id("FeasRelaxBigM", kDblParam);
    int tune_time_limit = param_id("TuneTimeLimit", kDblParam);
    int tune_trials = param_id("TuneTrials", kIntParam);
    int iis_method = param_id("IISMethod", kIntParam);
    int pre_q_linearize = param_id("PreQLinearize", kIntParam);
    int func_max_val = param_id("FuncMaxVal", kDblParam);
    int lazy_constraints = param_id("LazyConstraints", kIntParam);
};

const SolveParams &solve_params();

// The options of the model env, or of `env` when given (the env of one pass
// of a multi-objective solve).
Options build_options(const ModelData &m, const HVXenv *env = nullptr);

// Content that the chosen solver cannot take: refused with a text saying what.
void check_supported(const ModelData &m, bool cbc = false);

// The callers that solve one problem only (the feasibility relaxation)
// cannot take the scenarios of a model.
void check_single_scenario(const ModelData &m);

// The committed image as the solver takes it, the model env's options, and
// the refusal of content the solver cannot take (10024).
Problem committed_problem(const ModelData &m);
Options model_options(const ModelData &m);
void check_solvable(const ModelData &m);

}   // namespace hvx::solve
