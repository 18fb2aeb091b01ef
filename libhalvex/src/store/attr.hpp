// attr.hpp: the attribute table and the attribute engine.
//
// One row per attribute (name, type, object kind, settable, availability,
// selector, whether an applied write discards the solution), in the
// library's enumeration order, built from hvx_attr_table.inc.  Names are matched without regard to case.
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
    kScenario,   // multi-scenario results: after a multi-scenario solve
    kTune,   // after tuning (0 before)
    kNever,   // not computed
    kRays,   // Farkas / unbounded ray data from the solve
    kRanging,   // sensitivity ranges of an LP
    kBound,   // a solution, or a MIP search that ended with a finite bound
    kKappa,   // an optimal LP basis that the kept HiGHS instance holds
    kBarrier,   // an LP solved by interior point: its iterate before crossover
    kPresolve,   // a linear model that HiGHS presolves, after a solve
    kQuadDuals,   // duals of the quadratic constraints of a continuous model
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

enum AttrId : int {
#define HVX_ATTR(name, type, kind, settable, avail, sel, data, group, summary) kA##name,
#include "hvx_attr_table.inc"
#undef HVX_ATTR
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
