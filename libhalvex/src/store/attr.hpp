// attr.hpp: the attribute table and the attribute engine.
//
// One row per attribute (name, type, object kind, settable, availability,
// selector, whether an applied write discards the solution), in the
// library's enumeration order.  Names are matched without regard to case.
// Reads see the committed image; writes are checked at once and queued as
// ops that the next update applies in call order.
#pragma once

#include <string_view>

#include "store/model.hpp"

namespace hvx {

enum AttrType : int { kTypeChar = 0, kTypeInt = 1, kTypeDbl = 2, kTypeStr = 3 };

// When a read succeeds.
enum class Avail : char {
    kAlways,
    kSolution,   // SolCount >= 1
    kDuals,   // a continuous model solved with duals
    kBasis,   // a simplex basis
    kIis,   // after an IIS computation
    kMultiObj,   // multi-objective values (a single objective: as kSolution)
    kScenario,   // multi-scenario results: never available
    kTune,   // after tuning (0 before)
    kNever,   // not computed
    kRays,   // Farkas / unbounded ray data from the solve
    kRanging,   // sensitivity ranges of an LP
};

// Parameter of the model env that selects which copy of an attribute is meant.
enum class Sel : char { kNone, kObj, kScen, kSoln, kStart };

struct AttrDef {
    const char *name;
    int type;
    int kind;
    bool settable;
    Avail avail;
    Sel sel;
    bool data;   // an applied write is a model-data change
};

// F_(name, type, kind, settable, availability, selector, data)
#define HVX_ATTRS(F_)                             \
    F_(NumConstrs, I, 0, R, A, None, 0)           \
    F_(NumVars, I, 0, R, A, None, 0)              \
    F_(NumSOS, I, 0, R, A, None, 0)               \
    F_(NumQConstrs, I, 0, R, A, None, 0)          \
    F_(NumGenConstrs, I, 0, R, A, None, 0)        \
    F_(NumNZs, I, 0, R, A, None, 0)               \
    F_(DNumNZs, D, 0, R, A, None, 0)              \
    F_(NumQNZs, I, 0, R, A, None, 0)              \
    F_(NumQCNZs, I, 0, R, A, None, 0)             \
    F_(NumIntVars, I, 0, R, A, None, 0)           \
    F_(NumBinVars, I, 0, R, A, None, 0)           \
    F_(NumPWLObjVars, I, 0, R, A, None, 0)        \
    F_(ModelName, S, 0, W, A, None, 0)            \
    F_(ModelSense, I, 0, W, A, None, 1)           \
    F_(ObjCon, D, 0, W, A, None, 1)               \
    F_(IsMIP, I, 0, R, A, None, 0)                \
    F_(IsQP, I, 0, R, A, None, 0)                 \
    F_(IsQCP, I, 0, R, A, None, 0)                \
    F_(IsMultiObj, I, 0, R, A, None, 0)           \
    F_(IISMinimal, I, 0, R, I, None, 0)           \
    F_(Kappa, D, 0, R, N, None, 0)                \
    F_(KappaExact, D, 0, R, N, None, 0)           \
    F_(MaxCoeff, D, 0, R, A, None, 0)             \
    F_(MinCoeff, D, 0, R, A, None, 0)             \
    F_(MaxBound, D, 0, R, A, None, 0)             \
    F_(MinBound, D, 0, R, A, None, 0)             \
    F_(MaxObjCoeff, D, 0, R, A, None, 0)          \
    F_(MinObjCoeff, D, 0, R, A, None, 0)          \
    F_(MaxRHS, D, 0, R, A, None, 0)               \
    F_(MinRHS, D, 0, R, A, None, 0)               \
    F_(MaxQCRHS, D, 0, R, A, None, 0)             \
    F_(MinQCRHS, D, 0, R, A, None, 0)             \
    F_(MaxQCCoeff, D, 0, R, A, None, 0)           \
    F_(MinQCCoeff, D, 0, R, A, None, 0)           \
    F_(MaxQCLCoeff, D, 0, R, A, None, 0)          \
    F_(MinQCLCoeff, D, 0, R, A, None, 0)          \
    F_(MaxQObjCoeff, D, 0, R, A, None, 0)         \
    F_(MinQObjCoeff, D, 0, R, A, None, 0)         \
    F_(ObjVal, D, 0, R, S, None, 0)               \
    F_(ObjBound, D, 0, R, S, None, 0)             \
    F_(ObjBoundC, D, 0, R, S, None, 0)            \
    F_(PoolObjBound, D, 0, R, S, None, 0)         \
    F_(PoolObjVal, D, 0, R, S, Soln, 0)           \
    F_(MIPGap, D, 0, R, S, None, 0)               \
    F_(Runtime, D, 0, R, A, None, 0)              \
    F_(Work, D, 0, R, A, None, 0)                 \
    F_(Status, I, 0, R, A, None, 0)               \
    F_(SolCount, I, 0, R, A, None, 0)             \
    F_(IterCount, D, 0, R, A, None, 0)            \
    F_(NodeCount, D, 0, R, A, None, 0)            \
    F_(BarIterCount, I, 0, R, A, None, 0)         \
    F_(FarkasProof, D, 0, R, Y, None, 0)          \
    F_(NumStart, I, 0, W, A, None, 0)             \
    F_(TuneResultCount, I, 0, R, T, None, 0)      \
    F_(Fingerprint, I, 0, R, A, None, 0)          \
    F_(ConcurrentWinMethod, I, 0, R, A, None, 0)  \
    F_(LB, D, 1, W, A, None, 1)                   \
    F_(UB, D, 1, W, A, None, 1)                   \
    F_(Obj, D, 1, W, A, None, 1)                  \
    F_(VType, C, 1, W, A, None, 1)                \
    F_(VarName, S, 1, W, A, None, 0)              \
    F_(X, D, 1, R, S, None, 0)                    \
    F_(RC, D, 1, R, D, None, 0)                   \
    F_(Xn, D, 1, R, S, Soln, 0)                   \
    F_(BarX, D, 1, R, N, None, 0)                 \
    F_(Start, D, 1, W, A, Start, 0)               \
    F_(VarHintVal, D, 1, W, A, None, 0)           \
    F_(VarHintPri, I, 1, W, A, None, 0)           \
    F_(BranchPriority, I, 1, W, A, None, 0)       \
    F_(Partition, I, 1, W, A, None, 0)            \
    F_(VBasis, I, 1, W, B, None, 0)               \
    F_(PWLObjCvx, I, 1, R, A, None, 0)            \
    F_(PoolIgnore, I, 1, W, A, None, 0)           \
    F_(IISLB, I, 1, R, I, None, 0)                \
    F_(IISUB, I, 1, R, I, None, 0)                \
    F_(IISLBForce, I, 1, W, A, None, 0)           \
    F_(IISUBForce, I, 1, W, A, None, 0)           \
    F_(SAObjLow, D, 1, R, G, None, 0)             \
    F_(SAObjUp, D, 1, R, G, None, 0)              \
    F_(SALBLow, D, 1, R, G, None, 0)              \
    F_(SALBUp, D, 1, R, G, None, 0)               \
    F_(SAUBLow, D, 1, R, G, None, 0)              \
    F_(SAUBUp, D, 1, R, G, None, 0)               \
    F_(UnbdRay, D, 1, R, Y, None, 0)              \
    F_(PStart, D, 1, W, A, None, 0)               \
    F_(PreFixVal, D, 1, W, A, None, 0)            \
    F_(VarPreStat, I, 1, R, N, None, 0)           \
    F_(VTag, S, 1, W, A, None, 0)                 \
    F_(Sense, C, 2, W, A, None, 1)                \
    F_(RHS, D, 2, W, A, None, 1)                  \
    F_(ConstrName, S, 2, W, A, None, 0)           \
    F_(Pi, D, 2, R, D, None, 0)                   \
    F_(Slack, D, 2, R, S, None, 0)                \
    F_(CBasis, I, 2, W, B, None, 0)               \
    F_(IISConstr, I, 2, R, I, None, 0)            \
    F_(IISConstrForce, I, 2, W, A, None, 0)       \
    F_(SARHSLow, D, 2, R, G, None, 0)             \
    F_(SARHSUp, D, 2, R, G, None, 0)              \
    F_(FarkasDual, D, 2, R, Y, None, 0)           \
    F_(DStart, D, 2, W, A, None, 0)               \
    F_(Lazy, I, 2, W, A, None, 0)                 \
    F_(CTag, S, 2, W, A, None, 0)                 \
    F_(IISSOS, I, 3, R, I, None, 0)               \
    F_(IISSOSForce, I, 3, W, A, None, 0)          \
    F_(QCSense, C, 4, W, A, None, 1)              \
    F_(QCRHS, D, 4, W, A, None, 1)                \
    F_(QCName, S, 4, W, A, None, 0)               \
    F_(IISQConstr, I, 4, R, I, None, 0)           \
    F_(IISQConstrForce, I, 4, W, A, None, 0)      \
    F_(QCPi, D, 4, R, N, None, 0)                 \
    F_(QCSlack, D, 4, R, S, None, 0)              \
    F_(QCTag, S, 4, W, A, None, 0)                \
    F_(GenConstrType, I, 5, R, A, None, 0)        \
    F_(GenConstrName, S, 5, W, A, None, 0)        \
    F_(IISGenConstr, I, 5, R, I, None, 0)         \
    F_(IISGenConstrForce, I, 5, W, A, None, 0)    \
    F_(FuncPieceError, D, 5, W, A, None, 0)       \
    F_(FuncPieceLength, D, 5, W, A, None, 0)      \
    F_(FuncPieceRatio, D, 5, W, A, None, 0)       \
    F_(FuncPieces, I, 5, W, A, None, 0)           \
    F_(FuncNonlinear, I, 5, W, A, None, 0)        \
    F_(MaxVio, D, 0, R, S, None, 0)               \
    F_(BoundVio, D, 0, R, S, None, 0)             \
    F_(BoundSVio, D, 0, R, S, None, 0)            \
    F_(BoundVioIndex, I, 0, R, S, None, 0)        \
    F_(BoundSVioIndex, I, 0, R, S, None, 0)       \
    F_(BoundVioSum, D, 0, R, S, None, 0)          \
    F_(BoundSVioSum, D, 0, R, S, None, 0)         \
    F_(ConstrVio, D, 0, R, S, None, 0)            \
    F_(ConstrSVio, D, 0, R, S, None, 0)           \
    F_(ConstrVioIndex, I, 0, R, S, None, 0)       \
    F_(ConstrSVioIndex, I, 0, R, S, None, 0)      \
    F_(ConstrVioSum, D, 0, R, S, None, 0)         \
    F_(ConstrSVioSum, D, 0, R, S, None, 0)        \
    F_(ConstrResidual, D, 0, R, S, None, 0)       \
    F_(ConstrSResidual, D, 0, R, S, None, 0)      \
    F_(ConstrResidualIndex, I, 0, R, S, None, 0)  \
    F_(ConstrSResidualIndex, I, 0, R, S, None, 0) \
    F_(ConstrResidualSum, D, 0, R, S, None, 0)    \
    F_(ConstrSResidualSum, D, 0, R, S, None, 0)   \
    F_(DualVio, D, 0, R, D, None, 0)              \
    F_(DualSVio, D, 0, R, D, None, 0)             \
    F_(DualVioIndex, I, 0, R, D, None, 0)         \
    F_(DualSVioIndex, I, 0, R, D, None, 0)        \
    F_(DualVioSum, D, 0, R, D, None, 0)           \
    F_(DualSVioSum, D, 0, R, D, None, 0)          \
    F_(DualResidual, D, 0, R, D, None, 0)         \
    F_(DualSResidual, D, 0, R, D, None, 0)        \
    F_(DualResidualIndex, I, 0, R, D, None, 0)    \
    F_(DualSResidualIndex, I, 0, R, D, None, 0)   \
    F_(DualResidualSum, D, 0, R, D, None, 0)      \
    F_(DualSResidualSum, D, 0, R, D, None, 0)     \
    F_(ComplVio, D, 0, R, D, None, 0)             \
    F_(ComplVioIndex, I, 0, R, D, None, 0)        \
    F_(ComplVioSum, D, 0, R, D, None, 0)          \
    F_(IntVio, D, 0, R, S, None, 0)               \
    F_(IntVioIndex, I, 0, R, S, None, 0)          \
    F_(IntVioSum, D, 0, R, S, None, 0)            \
    F_(ObjN, D, 1, W, A, Obj, 1)                  \
    F_(ObjNCon, D, 0, W, A, Obj, 1)               \
    F_(ObjNPriority, I, 0, W, A, Obj, 1)          \
    F_(ObjNWeight, D, 0, W, A, Obj, 1)            \
    F_(ObjNRelTol, D, 0, W, A, Obj, 1)            \
    F_(ObjNAbsTol, D, 0, W, A, Obj, 1)            \
    F_(ObjNVal, D, 0, R, M, Obj, 0)               \
    F_(ObjNName, S, 0, W, A, Obj, 0)              \
    F_(NumObj, I, 0, W, A, None, 1)               \
    F_(ScenNLB, D, 1, W, A, Scen, 1)              \
    F_(ScenNUB, D, 1, W, A, Scen, 1)              \
    F_(ScenNObj, D, 1, W, A, Scen, 1)             \
    F_(ScenNRHS, D, 2, W, A, Scen, 1)             \
    F_(ScenNName, S, 0, W, A, Scen, 0)            \
    F_(ScenNX, D, 1, R, C, Scen, 0)               \
    F_(ScenNObjBound, D, 0, R, C, Scen, 0)        \
    F_(ScenNObjVal, D, 0, R, C, Scen, 0)          \
    F_(NumScenarios, I, 0, W, A, None, 1)

enum AttrId : int {
#define HVX_ATTR_ID(n, t, k, w, a, s, d) kA##n,
    HVX_ATTRS(HVX_ATTR_ID)
#undef HVX_ATTR_ID
        kNumAttrs
};

const AttrDef &attr_def(int id);
// Attribute id for a name (any case), or -1.
int find_attr(std::string_view name);

// ---- the engine (each throws Error with the cause; callers add the call name)

// Type, kind and settable flag; unknown name: 10004.
void attr_info(const char *name, int *type, int *kind, int *settable);
// 1 when a read of the attribute would succeed now.
bool attr_available(const ModelData &m, const char *name);
// A known name (10004 otherwise).
void attr_known(const char *name);
// The value a write of `v` to the double attribute `name` would store;
// throws as that write would.
double attr_checked_value(const char *name, double v);

void attr_get(ModelData &m, const char *name, int *out);
void attr_get(ModelData &m, const char *name, double *out);
void attr_get(ModelData &m, const char *name, char **out);
void attr_get_element(ModelData &m, const char *name, int element, char *out);
void attr_get_element(ModelData &m, const char *name, int element, int *out);
void attr_get_element(ModelData &m, const char *name, int element, double *out);
void attr_get_element(ModelData &m, const char *name, int element, char **out);
void attr_get_list(ModelData &m, const char *name, int len, const int *ind, char *out);
void attr_get_list(ModelData &m, const char *name, int len, const int *ind, int *out);
void attr_get_list(ModelData &m, const char *name, int len, const int *ind, double *out);
void attr_get_list(ModelData &m, const char *name, int len, const int *ind, char **out);

void attr_set(ModelData &m, const char *name, int value);
void attr_set(ModelData &m, const char *name, double value);
void attr_set(ModelData &m, const char *name, const char *value);
void attr_set_element(ModelData &m, const char *name, int element, char value);
void attr_set_element(ModelData &m, const char *name, int element, int value);
void attr_set_element(ModelData &m, const char *name, int element, double value);
void attr_set_element(ModelData &m, const char *name, int element, const char *value);
void attr_set_list(ModelData &m, const char *name, int len, const int *ind, const char *values);
void attr_set_list(ModelData &m, const char *name, int len, const int *ind, const int *values);
void attr_set_list(ModelData &m, const char *name, int len, const int *ind, const double *values);
void attr_set_list(ModelData &m, const char *name, int len, const int *ind, char *const *values);

// Applies a queued attribute write to the image (called by the update).
void apply_attr_write(ModelData &m, const Op &op);

}   // namespace hvx
