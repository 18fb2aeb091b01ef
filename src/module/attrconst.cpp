// attrconst.cpp: AttrConstClass, the attribute name table.
//
// One string constant per solver attribute, equal to its own name, so that
// HVX.Attr.ObjVal can stand where "ObjVal" would.  The table knows names only;
// an attribute's object kind, type and access come from the library when the
// name is used.  The same rows give the constants (in this order) and the
// class docstring, so the two cannot drift apart.
#include "module/const_tables.h"
#include "module/units.h"

#include <string>
#include <vector>

namespace halvexpy {

namespace {

struct AttrName {
    const char *name;
    const char *help;   // nullptr: named only through its group
};

struct AttrGroup {
    const char *title;
    const char *example;   // how a reader reaches the group, or nullptr
    std::vector<AttrName> names;
};

const std::vector<AttrGroup> &attr_groups()
{
    static const std::vector<AttrGroup> groups = {
        {"General model attributes",
         "model.NumVars",
         {
             {"NumConstrs", "number of linear constraints"},
             {"NumVars", "number of variables"},
             {"NumSOS", "number of SOS constraints"},
             {"NumQConstrs", "number of quadratic constraints"},
             {"NumGenConstrs", "number of general constraints"},
             {"NumNZs", "number of nonzero coefficients in the linear constraints"},
             {"DNumNZs", "number of linear nonzeros, as a double"},
             {"NumQNZs", "number of nonzero quadratic objective terms"},
             {"NumQCNZs", "number of nonzero terms in the quadratic constraints"},
             {"NumIntVars", "number of integer variables (binaries included)"},
             {"NumBinVars", "number of binary variables"},
             {"NumPWLObjVars", "number of variables with a piecewise-linear objective"},
             {"ModelName", "model name"},
             {"ModelSense", "objective sense (1 minimize, -1 maximize)"},
             {"ObjCon", "constant term of the objective"},
             {"IsMIP", "1 when the model has discrete elements"},
             {"IsQP", "1 when the model has a quadratic objective"},
             {"IsQCP", "1 when the model has quadratic constraints"},
             {"IsMultiObj", "1 when the model has several objectives"},
             {"IISMinimal", "1 when the computed IIS is minimal"},
             {"Kappa", "estimated condition number of the optimal basis"},
             {"KappaExact", "exact condition number of the optimal basis"},
             {"MaxCoeff", "largest constraint matrix coefficient (absolute value)"},
             {"MinCoeff", "smallest nonzero constraint matrix coefficient (absolute value)"},
             {"MaxBound", "largest finite variable bound (absolute value)"},
             {"MinBound", "smallest nonzero variable bound (absolute value)"},
             {"MaxObjCoeff", "largest linear objective coefficient (absolute value)"},
             {"MinObjCoeff", "smallest nonzero linear objective coefficient (absolute value)"},
             {"MaxRHS", "largest linear constraint right-hand side (absolute value)"},
             {"MinRHS", "smallest nonzero linear right-hand side (absolute value)"},
             {"MaxQCRHS", "largest quadratic constraint right-hand side (absolute value)"},
             {"MinQCRHS", "smallest nonzero quadratic right-hand side (absolute value)"},
             {"MaxQCCoeff", "largest quadratic constraint coefficient (absolute value)"},
             {"MinQCCoeff", "smallest nonzero quadratic constraint coefficient"},
             {"MaxQCLCoeff", "largest linear coefficient of a quadratic constraint"},
             {"MinQCLCoeff", "smallest nonzero linear coefficient of a quadratic constraint"},
             {"MaxQObjCoeff", "largest quadratic objective coefficient (absolute value)"},
             {"MinQObjCoeff", "smallest nonzero quadratic objective coefficient"},
             {"ObjVal", "objective value of the current solution"},
             {"ObjBound", "best known bound on the optimal objective"},
             {"ObjBoundC", "best known bound, without rounding for integral objectives"},
             {"PoolObjBound", "bound on the objective of undiscovered pool solutions"},
             {"PoolObjVal", "objective value of the selected pool solution"},
             {"MIPGap", "relative gap of the current MIP solution"},
             {"Runtime", "wall-clock time of the last optimization, in seconds"},
             {"Work", "deterministic work spent in the last optimization"},
             {"Status", "optimization status (see HVX.Status)"},
             {"SolCount", "number of stored solutions"},
             {"IterCount", "simplex iterations of the last optimization"},
             {"NodeCount", "branch-and-cut nodes explored"},
             {"BarIterCount", "barrier iterations of the last optimization"},
             {"FarkasProof", "magnitude of infeasibility in the Farkas proof"},
             {"NumStart", "number of MIP starts"},
             {"TuneResultCount", "number of improved parameter sets found by tuning"},
             {"Fingerprint", "hash value of the model data"},
             {"ConcurrentWinMethod", "algorithm that won a concurrent solve"},
         }},
        {"Variable attributes",
         "var.X",
         {
             {"LB", "lower bound"},
             {"UB", "upper bound"},
             {"Obj", "linear objective coefficient"},
             {"VType", "variable type (see HVX.CONTINUOUS and its sisters)"},
             {"VarName", "variable name"},
             {"X", "value in the current solution"},
             {"RC", "reduced cost"},
             {"Xn", "value in the selected pool solution"},
             {"BarX", "value in the barrier solution before crossover"},
             {"Start", "MIP start value"},
             {"VarHintVal", "hint value for the MIP search"},
             {"VarHintPri", "priority of the hint value"},
             {"BranchPriority", "branching priority"},
             {"Partition", "partition number for the partition heuristic"},
             {"VBasis", "basis status (see HVX.BASIC and its sisters)"},
             {"PWLObjCvx", "1 when the piecewise-linear objective is convex"},
             {"PoolIgnore", "1 when the variable is ignored in telling pool solutions apart"},
             {"IISLB", "1 when the lower bound is in the IIS"},
             {"IISUB", "1 when the upper bound is in the IIS"},
             {"IISLBForce", "forces the lower bound into or out of the IIS"},
             {"IISUBForce", "forces the upper bound into or out of the IIS"},
             {"SAObjLow", "objective coefficient sensitivity, lower end"},
             {"SAObjUp", "objective coefficient sensitivity, upper end"},
             {"SALBLow", "lower bound sensitivity, lower end"},
             {"SALBUp", "lower bound sensitivity, upper end"},
             {"SAUBLow", "upper bound sensitivity, lower end"},
             {"SAUBUp", "upper bound sensitivity, upper end"},
             {"UnbdRay", "unbounded ray"},
             {"PStart", "primal start for the simplex method"},
             {"PreFixVal", "value that presolve fixes the variable to"},
             {"VarPreStat", "status of the variable in the presolved model"},
             {"VTag", "user tag of the variable"},
         }},
        {"Constraint attributes",
         "constr.Pi",
         {
             {"Sense", "constraint sense ('<', '>' or '=')"},
             {"RHS", "right-hand side"},
             {"ConstrName", "constraint name"},
             {"Pi", "dual value"},
             {"Slack", "slack in the current solution"},
             {"CBasis", "basis status"},
             {"IISConstr", "1 when the constraint is in the IIS"},
             {"IISConstrForce", "forces the constraint into or out of the IIS"},
             {"SARHSLow", "right-hand side sensitivity, lower end"},
             {"SARHSUp", "right-hand side sensitivity, upper end"},
             {"FarkasDual", "Farkas dual of an infeasible model"},
             {"DStart", "dual start for the simplex method"},
             {"Lazy", "lazy constraint level"},
             {"CTag", "user tag of the constraint"},
         }},
        {"SOS attributes",
         "sos.IISSOS",
         {
             {"IISSOS", "1 when the SOS constraint is in the IIS"},
             {"IISSOSForce", "forces the SOS constraint into or out of the IIS"},
         }},
        {"Quadratic constraint attributes",
         "qc.QCPi",
         {
             {"QCSense", "quadratic constraint sense ('<', '>' or '=')"},
             {"QCRHS", "right-hand side"},
             {"QCName", "quadratic constraint name"},
             {"IISQConstr", "1 when the quadratic constraint is in the IIS"},
             {"IISQConstrForce", "forces the quadratic constraint into or out of the IIS"},
             {"QCPi", "dual value"},
             {"QCSlack", "slack in the current solution"},
             {"QCTag", "user tag of the quadratic constraint"},
         }},
        {"General constraint attributes",
         "genconstr.GenConstrType",
         {
             {"GenConstrType", "general constraint type (see HVX.GENCONSTR_MAX and sisters)"},
             {"GenConstrName", "general constraint name"},
             {"IISGenConstr", "1 when the general constraint is in the IIS"},
             {"IISGenConstrForce", "forces the general constraint into or out of the IIS"},
         }},
        {"Function constraint attributes",
         "genconstr.FuncPieces",
         {
             {"FuncPieceError", "error allowed in the piecewise-linear approximation"},
             {"FuncPieceLength", "length of each approximation piece"},
             {"FuncPieceRatio", "where the approximation lies against the function"},
             {"FuncPieces", "how the approximation pieces are chosen"},
             {"FuncNonlinear", "1 to treat the function as nonlinear"},
         }},
        {"Solution quality attributes",
         "model.MaxVio",
         {
             {"MaxVio", nullptr},
             {"BoundVio", nullptr},
             {"BoundSVio", nullptr},
             {"BoundVioIndex", nullptr},
             {"BoundSVioIndex", nullptr},
             {"BoundVioSum", nullptr},
             {"BoundSVioSum", nullptr},
             {"ConstrVio", nullptr},
             {"ConstrSVio", nullptr},
             {"ConstrVioIndex", nullptr},
             {"ConstrSVioIndex", nullptr},
             {"ConstrVioSum", nullptr},
             {"ConstrSVioSum", nullptr},
             {"ConstrResidual", nullptr},
             {"ConstrSResidual", nullptr},
             {"ConstrResidualIndex", nullptr},
             {"ConstrSResidualIndex", nullptr},
             {"ConstrResidualSum", nullptr},
             {"ConstrSResidualSum", nullptr},
             {"DualVio", nullptr},
             {"DualSVio", nullptr},
             {"DualVioIndex", nullptr},
             {"DualSVioIndex", nullptr},
             {"DualVioSum", nullptr},
             {"DualSVioSum", nullptr},
             {"DualResidual", nullptr},
             {"DualSResidual", nullptr},
             {"DualResidualIndex", nullptr},
             {"DualSResidualIndex", nullptr},
             {"DualResidualSum", nullptr},
             {"DualSResidualSum", nullptr},
             {"ComplVio", nullptr},
             {"ComplVioIndex", nullptr},
             {"ComplVioSum", nullptr},
             {"IntVio", nullptr},
             {"IntVioIndex", nullptr},
             {"IntVioSum", nullptr},
         }},
        {"Multi-objective attributes",
         nullptr,
         {
             {"ObjN", "objective coefficients of the objective selected by ObjNumber"},
             {"ObjNCon", "constant term of the selected objective"},
             {"ObjNPriority", "priority of the selected objective"},
             {"ObjNWeight", "weight of the selected objective"},
             {"ObjNRelTol", "relative degradation allowed for the selected objective"},
             {"ObjNAbsTol", "absolute degradation allowed for the selected objective"},
             {"ObjNVal", "value of the selected objective in the current solution"},
             {"ObjNName", "name of the selected objective"},
             {"NumObj", "number of objectives"},
         }},
        {"Multi-scenario attributes",
         nullptr,
         {
             {"ScenNLB", "lower bound of a variable in the selected scenario"},
             {"ScenNUB", "upper bound of a variable in the selected scenario"},
             {"ScenNObj", "objective coefficient in the selected scenario"},
             {"ScenNRHS", "right-hand side in the selected scenario"},
             {"ScenNName", "name of the selected scenario"},
             {"ScenNX", "solution value in the selected scenario"},
             {"ScenNObjBound", "objective bound of the selected scenario"},
             {"ScenNObjVal", "objective value of the selected scenario"},
             {"NumScenarios", "number of scenarios"},
         }},
        {"Batch attributes",
         "batch.BatchStatus",
         {
             {"BatchErrorCode", "error code of a failed batch request"},
             {"BatchErrorMessage", "error message of a failed batch request"},
             {"BatchID", "identifier of the batch request"},
             {"BatchStatus", "status of the batch request (see HVX.BATCH_CREATED and sisters)"},
         }},
    };
    return groups;
}

std::string attr_doc()
{
    std::string doc = "Halvex attribute names.\n"
                      "\n"
                      "Attributes are read and assigned like ordinary Python attributes of a\n"
                      "model and of its objects (model.ObjVal, var.LB = 0.0).  Some attributes\n"
                      "can be assigned, others can only be read.  An assignment takes effect at\n"
                      "the next update() or optimize().  Attribute names are matched without\n"
                      "regard to case.  Each constant of this class is the attribute's name, so\n"
                      "HVX.Attr.ObjVal can stand wherever \"ObjVal\" can.\n";
    for (const AttrGroup &g : attr_groups()) {
        doc += "\n";
        doc += g.title;
        if (g.example) {
            doc += " (for example ";
            doc += g.example;
            doc += ")";
        }
        doc += ":\n";
        if (!g.names.front().help) {
            doc += "  Measures of the violations and residuals of the current solution\n"
                   "  (MaxVio, BoundVio, ConstrResidual, DualVio, IntVio and their sisters);\n"
                   "  see Model.printQuality().\n";
            continue;
        }
        for (const AttrName &a : g.names)
            append_listing(doc, a.name, a.help, 22);
    }
    return doc;
}

constexpr char kAttrWrite[] = "Modifying Halvex attribute constant not allowed";

}   // namespace

int unit_attrconst(PyObject *module)
{
    std::string doc = attr_doc();
    ClassBuilder b("AttrConstClass", doc.c_str());
    b.method({"__setattr__", refusing_setattr<kAttrWrite>, {"self", "name", "value"}});
    for (const AttrGroup &g : attr_groups())
        for (const AttrName &a : g.names)
            add_name_constant(b, a.name);
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
