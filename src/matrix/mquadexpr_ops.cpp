// mquadexpr_ops.cpp: MQuadExpr.sum, the sums over axes of a matrix
// quadratic expression.
//
// The linear part is summed by MLinExpr.sum; the quadratic terms of every
// receiver element go to the result element it falls into, in row-major
// order of the receiver.  Nothing is merged,
// normalised or dropped, and one QuadExpr is made per result element only:
// the terms are gathered in C++ and each result element is made whole.
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "expr/expr_api.h"

namespace halvexpy {

using namespace matrix;

namespace matrix::quad {

namespace {

const char kSumDoc[] = "ROUTINE:\n  sum(axis=None)\n\n"
                       "PURPOSE:\n  Sum the elements of this matrix quadratic expression.\n\n"
                       "ARGUMENTS:\n"
                       "  axis (int, optional): Sum along the specified axis.  The default None\n"
                       "    sums along all axes of this MQuadExpr.\n\n"
                       "RETURN VALUE:\n  An MQuadExpr representing the sum.\n\n"
                       "EXAMPLE:\n"
                       "  expr = 2 * model.addMVar((2, 2))**2 - 1\n"
                       "  expr.sum(axis=0)   # sums along axis 0\n"
                       "  expr.sum(axis=1)   # sums along axis 1\n"
                       "  expr.sum()         # sums over all elements, the result is 0-D";

PyObject *MQuadExpr_sum(PyObject *self, PyObject *axis)
{
    if (!numpy_ready() || convert_to_full(self) < 0)
        return nullptr;
    Ref qearr = Ref::steal(get(self, "_qearr"));
    if (!qearr)
        return nullptr;
    if (!PyArray_Check(qearr.get())) {
        PyErr_SetString(PyExc_TypeError, "MQuadExpr._qearr must be a numpy.ndarray");
        return nullptr;
    }
    PyArrayObject *src = as_array(qearr.get());
    std::vector<int> axes;
    if (!sum_axes(axis, PyArray_NDIM(src), axes))
        return nullptr;
    std::vector<npy_intp> rdims, target;
    reduction_targets(src, axes, rdims, target);

    Ref ndle = Ref::steal(get(self, "_ndle"));
    Ref le_sum = ndle ? Ref::steal(call_method(ndle, "sum", {axis})) : Ref();
    Ref le_shape = le_sum ? Ref::steal(get(le_sum, "shape")) : Ref();
    if (!le_shape)
        return nullptr;
    std::vector<npy_intp> le_dims;
    if (!dims_of(le_shape, le_dims) || !check(le_dims == rdims))
        return nullptr;
    Ref kw = Ref::steal(Py_BuildValue("{s:O}", "force_full", Py_True));
    Ref from = kw ? Ref::steal(get(mquadexpr_class(), "_from_mlinexpr")) : Ref();
    Ref result = from ? Ref::steal(invoke(from, {le_sum.get()}, kw)) : Ref();
    Ref flat = result ? Ref::steal(call_method(self, "_flatten", {})) : Ref();
    if (!flat)
        return nullptr;
    Ref sc = Ref::steal(PyArray_FROMANY(qearr.get(), NPY_OBJECT, 0, 0, NPY_ARRAY_CARRAY));
    if (!sc)
        return nullptr;
    PyObject **s_items = static_cast<PyObject **>(PyArray_DATA(as_array(sc.get())));
    const npy_intp n = PyArray_SIZE(as_array(sc.get()));
    // Every source's terms, read once; the snapshots hold the variables
    // while the result elements are made.
    std::vector<expr::QuadraticTerms> terms(static_cast<size_t>(n));
    for (npy_intp i = 0; i < n; ++i) {
        PyObject *s = s_items[i] ? s_items[i] : Py_None;
        if (!expr::is_quadexpr(s)) {
            PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to QuadExpr", Py_TYPE(s)->tp_name);
            return nullptr;
        }
        if (expr::read_quadratic(s, terms[static_cast<size_t>(i)]) < 0)
            return nullptr;
    }
    npy_intp rsize = 1;
    for (npy_intp d : rdims)
        rsize *= d;
    // Sources by target, in the receiver's row-major order.
    std::vector<npy_intp> first(static_cast<size_t>(rsize) + 1, 0);
    for (npy_intp i = 0; i < n; ++i)
        ++first[static_cast<size_t>(target[static_cast<size_t>(i)]) + 1];
    for (size_t k = 1; k < first.size(); ++k)
        first[k] += first[k - 1];
    std::vector<npy_intp> order(static_cast<size_t>(n)), fill(first.begin(), first.end() - 1);
    for (npy_intp i = 0; i < n; ++i)
        order[static_cast<size_t>(fill[static_cast<size_t>(target[static_cast<size_t>(i)])]++)] = i;
    std::vector<double> coeffs;
    std::vector<PyObject *> vars1, vars2;
    Ref rq = Ref::steal(object_array(rdims, [&](npy_intp t) -> PyObject * {
        coeffs.clear();
        vars1.clear();
        vars2.clear();
        for (npy_intp k = first[static_cast<size_t>(t)]; k < first[static_cast<size_t>(t) + 1];
             ++k) {
            const expr::QuadraticTerms &q =
                terms[static_cast<size_t>(order[static_cast<size_t>(k)])];
            coeffs.insert(coeffs.end(), q.coeffs.begin(), q.coeffs.end());
            vars1.insert(vars1.end(), q.vars1.begin(), q.vars1.end());
            vars2.insert(vars2.end(), q.vars2.begin(), q.vars2.end());
        }
        return expr::new_quadexpr(0.0, 0, nullptr, nullptr, coeffs.size(), coeffs.data(),
                                  vars1.data(), vars2.data());
    }));
    if (!rq || put(result, "_qearr", rq) < 0)
        return nullptr;
    return result.release();
}

}   // namespace

void sum_member(ClassBuilder &b)
{
    b.method({"sum", Forward<MQuadExpr_sum>, {"self", "axis=None"}, kSumDoc});
}

}   // namespace matrix::quad

}   // namespace halvexpy
