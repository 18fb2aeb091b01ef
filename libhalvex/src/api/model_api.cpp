// Model life cycle: creation, the model env, update, deletions, reset, copy
// and freeing.
#include "api/entry.hpp"
#include "halvex.h"
#include "store/env.hpp"

namespace {

// Shared last step of HVXnewmodel and HVXcopymodeltoenv. Callers finish the body first, so a
// failure while building it leaves no handle behind, and the handle has its data before anyone
// outside can see it.
HVXmodel *register_model(std::shared_ptr<hvx::ModelData> data)
{
    auto *h = hvx::registry::make<HVXmodel>();
    h->data = std::move(data);
    return h;
}

// One path for the five delete entries, which differ only in the object kind and in the name used
// for errors.
int delete_objects(HVXmodel *model, const char *fn, int kind, int numdel, int *ind)
{
    return hvx::enter_model(model, fn, hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { m.mark_deleted(kind, numdel, ind); });
}

}   // namespace

extern "C" {

int HVXnewmodel(HVXenv *env, HVXmodel **modelP, const char *Pname, int numvars, double *obj,
                double *lb, double *ub, char *vtype, char **varnames)
{
    // Done outside the wrapper so that a refused env handle also leaves the caller with NULL.
    if (modelP)
        *modelP = nullptr;
    return hvx::enter(env, hvx::Kind::kEnv, "HVXnewmodel", [&](HVXenv &e) {
        if (!modelP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL model pointer");
        if (!hvx::env_started(e))
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "environment has not been started");
        auto data = std::make_shared<hvx::ModelData>();
        // The model works on its own clone of the environment, while creator keeps the address of
        // the one passed in.
        data->env = hvx::clone_env(e);
        data->creator = &e;
        data->img.name = Pname ? Pname : "";
        // The 0 and the three null pointers mean that the new columns carry no coefficients.
        // update() then commits them at once, so a model created with 4 variables needs no
        // separate HVXupdatemodel call before they can be read.
        if (numvars != 0) {
            data->add_vars(numvars, 0, nullptr, nullptr, nullptr, obj, lb, ub, vtype, varnames);
            data->update();
        }
        *modelP = register_model(std::move(data));
    });
}

HVXenv *HVXgetenv(HVXmodel *model)
{
    // Goes around enter_model, so it also answers while a solve is running. The result is the
    // model's own env, not the creator's.
    if (hvx::check_handle(model, hvx::Kind::kModel, "HVXgetenv") || !model->data)
        return nullptr;
    return model->data->env;
}

int HVXsetlogcallbackfunc(HVXmodel *model, HVXlogfn cb, void *usrdata)
{
    return hvx::enter_model(model, "HVXsetlogcallbackfunc", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { hvx::set_log_callback(*m.env, cb, usrdata); });
}

int HVXfreemodel(HVXmodel *model)
{
    // A handle that fails the check counts as already freed, so the call reports success.
    if (hvx::check_handle(model, hvx::Kind::kModel, "HVXfreemodel"))
        return 0;
    // The handle is retired before the body (and with it the model env)
    // goes, so that no call reaches a body half gone; later calls are refused.
    std::shared_ptr<hvx::ModelData> body;
    // Moving the pointer into the outer variable keeps the body alive past the lambda, so it is
    // destroyed only on return, after the handle is retired.
    int rc = hvx::enter_model(model, "HVXfreemodel", hvx::Access::kWrite,
                              [&](hvx::ModelData &) { body = std::move(model->data); });
    // If a solve is running, enter_model refuses, nothing has been moved, and the model stays
    // usable.
    if (rc == 0)
        hvx::registry::retire(model);
    return rc;
}

int HVXupdatemodel(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXupdatemodel", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { m.update(); });
}

int HVXdelvars(HVXmodel *model, int numdel, int *ind)
{
    return delete_objects(model, "HVXdelvars", hvx::kObjVar, numdel, ind);
}

int HVXdelconstrs(HVXmodel *model, int numdel, int *ind)
{
    return delete_objects(model, "HVXdelconstrs", hvx::kObjConstr, numdel, ind);
}

int HVXdelsos(HVXmodel *model, int numdel, int *ind)
{
    return delete_objects(model, "HVXdelsos", hvx::kObjSos, numdel, ind);
}

int HVXdelqconstrs(HVXmodel *model, int numdel, int *ind)
{
    return delete_objects(model, "HVXdelqconstrs", hvx::kObjQConstr, numdel, ind);
}

int HVXdelgenconstrs(HVXmodel *model, int numdel, int *ind)
{
    return delete_objects(model, "HVXdelgenconstrs", hvx::kObjGenConstr, numdel, ind);
}

int HVXreset(HVXmodel *model, int clearall)
{
    // Any nonzero clearall counts as true.
    return hvx::enter_model(model, "HVXreset", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { m.reset(clearall != 0); });
}

int HVXcopymodeltoenv(HVXmodel *model, HVXenv *targetenv, HVXmodel **copyP)
{
    if (copyP)
        *copyP = nullptr;
    return hvx::enter_model(model, "HVXcopymodeltoenv", hvx::Access::kRead, [&](hvx::ModelData &m) {
        if (!copyP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL result pointer");
        HVXenv *base = m.env;
        if (targetenv) {
            // enter_model vets only the model handle, so the second handle needs its own check
            // before it is cloned from.
            if (!hvx::live(targetenv))
                hvx::fail(HVX_ERROR_NULL_ARGUMENT, "target environment is freed or unknown");
            base = targetenv;
        }
        std::shared_ptr<hvx::ModelData> copy = m.copy_committed();
        copy->env = hvx::clone_env(*base);
        // Without a target, the copy inherits the source's creator along with a clone of its env.
        copy->creator = targetenv ? targetenv : m.creator;
        *copyP = register_model(std::move(copy));
    });
}

}   // extern "C"
