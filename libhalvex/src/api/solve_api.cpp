// Solving entry points: optimize, IIS, the solver callback, termination.
//
// The solve reports its callback points; each becomes one call of the
// installed entry with fresh callback data (registry/cbdata.hpp) that dies
// when the entry returns.
#include <cstring>
#include <string>

#include "api/entry.hpp"
#include "formats/data_files.hpp"
#include "formats/text.hpp"
#include "halvex.h"
#include "registry/cbdata.hpp"
#include "solve/iis.hpp"
#include "solve/optimize.hpp"
#include "store/env.hpp"

namespace {

// Calls the model's callback once per reported point.
hvx::solve::Listener callback_listener(HVXmodel *model, hvx::ModelData &m)
{
    return [model, &m](const hvx::solve::Event &ev) {
        if (!m.callback || ev.where == hvx::solve::kIncumbent)
            return;
        // Retired when the callback returns: a pointer kept past it is refused.
        auto *cb = hvx::registry::make<hvx::CbData>();
        cb->model = model;
        cb->where = ev.where;
        cb->runtime = ev.runtime;
        cb->ncols = static_cast<int>(m.img.vars.n);
        if (const hvx::solve::Progress *p = ev.progress) {
            cb->has_progress = true;
            cb->itercount = p->itercount;
            cb->objval = p->objval;
            cb->objbound = p->objbound;
            cb->nodecount = p->nodecount;
            cb->solution = p->solution;
            cb->solution_len = p->ncols;
        }
        if (const hvx::solve::SearchState *st = ev.search) {
            cb->in_search = true;
            cb->solcount = st->solcount;
            cb->best_obj = st->best_obj;
            cb->best_bound = st->best_bound;
            cb->nodecount = st->nodecount;
            cb->nodes_left = st->nodes_left;
            cb->itercount = st->itercount;
            cb->cutcount = st->cutcount;
        }
        if (hvx::solve::NodeView *node = ev.node) {
            cb->node = node;
            cb->node_obj = node->objval;
            cb->lp_status = node->lp_status;
            cb->branch_col = node->branch_col;
            if (node->kind == hvx::solve::NodeView::kCandidate ||
                node->lp_status == hvx::solve::kOptimal) {
                cb->solution = node->x;
                cb->solution_len = node->ncols;
            }
        }
        cb->actions = ev.actions;
        if (ev.message)
            cb->message = *ev.message;
        if (ev.iis)
            std::memcpy(cb->iis, ev.iis, sizeof cb->iis);
        cb->objcnt = ev.objcnt;
        cb->open_scenarios = ev.open_scenarios;
        cb->passes = ev.passes;
        m.callback(model, cb, ev.where, m.cb_usrdata);
        cb->solution = nullptr;
        cb->node = nullptr;
        cb->actions = nullptr;
        cb->passes = nullptr;
        cb->message.clear();
        hvx::registry::retire(cb);
    };
}

}   // namespace

extern "C" {

int HVXsetcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata)
{
    return hvx::enter_model(model, "HVXsetcallbackfunc", hvx::Access::kRead,
                            [&](hvx::ModelData &m) {
                                m.callback = cb;
                                m.cb_usrdata = cb ? usrdata : nullptr;
                            });
}

void HVXsetsignal(HVXmodel *model)
{
    if (hvx::live(model) && model->data)
        model->data->sigint_armed.store(true);
}

void HVXterminate(HVXmodel *model)
{
    if (hvx::live(model) && model->data)
        model->data->terminate.store(true);
}

int HVXoptimize(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXoptimize", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        // ResultFile names a file written after the solve; SolFiles the
        // files written during it, <SolFiles>_<n>.sol for the n-th new
        // incumbent (from 0).
        const std::string result_file = hvx::get_str_param(*m.env, "ResultFile");
        const std::string sol_files = hvx::get_str_param(*m.env, "SolFiles");
        if (!result_file.empty() && !hvx::fmt::writable_file(result_file))
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT,
                      "ResultFile '" + hvx::fmt::printable(result_file) +
                          "': unknown file type (.sol, .json, .mps, .lp, .bas, .mst, .hnt, "
                          ".ord, .attr, .prm or .ilp, optionally followed by .gz)");
        const hvx::solve::Listener callbacks = callback_listener(model, m);
        int written = 0;
        std::string unwritten;   // the first file that could not be written, and why
        const hvx::solve::Listener listen = [&](const hvx::solve::Event &ev) {
            if (ev.where != hvx::solve::kIncumbent)
                return callbacks(ev);
            if (sol_files.empty() || !unwritten.empty() || !ev.progress)
                return;
            // A file that cannot be written stops the files, not the solve;
            // the call fails once the solve is over.
            try {
                hvx::fmt::write_solution_file(m, sol_files + "_" + std::to_string(written) + ".sol",
                                              ev.progress->solution, ev.progress->objval);
                ++written;
            } catch (const hvx::Error &e) {
                unwritten = e.text;
            }
        };
        hvx::solve::run_optimize(m, listen);
        if (!unwritten.empty())
            hvx::fail(HVX_ERROR_FILE_WRITE, "SolFiles: " + unwritten);
        if (result_file.empty())
            return;
        // What the solve left nothing of (no solution, no basis) is said in
        // the log; a file that cannot be written fails the call.
        try {
            hvx::fmt::write_any_file(m, result_file);
        } catch (const hvx::Error &e) {
            if (e.code != HVX_ERROR_DATA_NOT_AVAILABLE)
                throw;
            hvx::log_line(*m.env, "ResultFile " + hvx::fmt::printable(result_file) +
                                      " not written: " + e.text);
        }
    });
}

int HVXcomputeIIS(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXcomputeIIS", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        hvx::solve::run_iis(m, callback_listener(model, m));
    });
}

}   // extern "C"
