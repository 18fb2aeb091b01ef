// Readers of the committed model: names, coefficients, columns, rows,
// quadratic constraints, SOS, the quadratic objective and PWL objectives.
#include <climits>
#include <string>

#include "api/entry.hpp"
#include "halvex.h"

using hvx::Access;
using hvx::ModelData;
using hvx::Nz;

namespace {

void check_object(const ModelData &m, int kind, long long i, const char *what)
{
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. With 3 objects, index 2 passes and 3 is refused.
    size_t n = m.count(kind);
    if (i < 0 || size_t(i) >= n)
        hvx::fail(HVX_ERROR_INDEX_OUT_OF_RANGE, std::string(what) + " index " + std::to_string(i) +
                                                    " out of range (" + std::to_string(n) + ")");
}

void check_range(const ModelData &m, int kind, int start, int len, const char *what)
{
    if (len < 0)
        hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "negative length " + std::to_string(len));
    size_t n = m.count(kind);
    // The sum is formed in size_t because two large ints could overflow. With 4 objects, start 2
    // and len 3 give 5 and are refused as range 2..4. An empty range at the very end, start 4 and
    // len 0, is allowed.
    if (start < 0 || size_t(start) + size_t(len) > n)
        hvx::fail(HVX_ERROR_INDEX_OUT_OF_RANGE, std::string(what) + " range " +
                                                    std::to_string(start) + ".." +
                                                    std::to_string(long(start) + len - 1) +
                                                    " out of range (" + std::to_string(n) + ")");
}

// Rows or columns start..start+len-1 in the two-call pattern: counts always,
// arrays when given.
template <class Size, class Get>
void write_vectors(int start, int len, Size *numnzP, Size *beg, int *ind, double *val, Get get)
{
    // Runs over all the vectors and is at once the next start and the write position in ind and
    // val.
    size_t total = 0;
    for (int k = 0; k < len; ++k) {
        // get must set both pointers to a half-open range; an empty vector has b equal to e and
        // adds nothing.
        const Nz *b, *e;
        get(size_t(start + k), b, e);
        // Only len starts are written, with no closing entry. Vectors of 2, 0 and 3 nonzeros give
        // beg 0, 2, 2 and a count of 5, so the last vector ends at the count. Size(total) narrows
        // when Size is int, so such callers must check the total first.
        if (beg)
            beg[k] = Size(total);
        for (const Nz *z = b; z != e; ++z, ++total) {
            if (ind)
                ind[total] = z->j;
            if (val)
                val[total] = z->v;
        }
    }
    // Written even when no array was given, which is what makes the first, sizing call work.
    if (numnzP)
        *numnzP = Size(total);
}

}   // namespace

extern "C" {

int HVXgetvarbyname(HVXmodel *model, const char *name, int *indexP)
{
    return hvx::enter_model(model, "HVXgetvarbyname", Access::kRead, [&](ModelData &m) {
        if (!name || !indexP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL name or index pointer");
        *indexP = m.var_by_name(name);
    });
}

int HVXgetconstrbyname(HVXmodel *model, const char *name, int *indexP)
{
    return hvx::enter_model(model, "HVXgetconstrbyname", Access::kRead, [&](ModelData &m) {
        if (!name || !indexP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL name or index pointer");
        *indexP = m.row_by_name(name);
    });
}

int HVXgetcoeff(HVXmodel *model, int constr, int var, double *valP)
{
    return hvx::enter_model(model, "HVXgetcoeff", Access::kRead, [&](ModelData &m) {
        // Both indices are checked before the row is fetched, because the row access below relies
        // on them.
        check_object(m, hvx::kObjConstr, constr, "constraint");
        check_object(m, hvx::kObjVar, var, "variable");
        if (!valP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL value pointer");
        // A coefficient that is not stored reads as 0.0 and is no error.
        double v = 0.0;
        // Scans the row from its start and stops at the first match, so the cost grows with the
        // row's length. Reading a whole row is cheaper through HVXgetconstrs.
        for (const Nz &z : m.img.rows.nz.get(size_t(constr)))
            if (z.j == var) {
                v = z.v;
                break;
            }
        *valP = v;
    });
}

int HVXXgetvars(HVXmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval, int start,
                int len)
{
    return hvx::enter_model(model, "HVXXgetvars", Access::kRead, [&](ModelData &m) {
        check_range(m, hvx::kObjVar, start, len, "variable");
        // Counts and starts are size_t here, so no limit on the total is needed. Columns come from
        // m.column, whereas the row readers take them straight from the stored rows.
        write_vectors(start, len, numnzP, vbeg, vind, vval,
                      [&](size_t j, const Nz *&b, const Nz *&e) { m.column(j, b, e); });
    });
}

int HVXXgetconstrs(HVXmodel *model, size_t *numnzP, size_t *cbeg, int *cind, double *cval,
                   int start, int len)
{
    return hvx::enter_model(model, "HVXXgetconstrs", Access::kRead, [&](ModelData &m) {
        check_range(m, hvx::kObjConstr, start, len, "constraint");
        write_vectors(start, len, numnzP, cbeg, cind, cval,
                      [&](size_t i, const Nz *&b, const Nz *&e) {
                          // The pointers are used after this lambda returns, so row must be a
                          // reference to stored data; with a copy they would dangle.
                          const auto &row = m.img.rows.nz.get(i);
                          b = row.data();
                          e = row.data() + row.size();
                      });
    });
}

int HVXgetconstrs(HVXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval, int start,
                  int len)
{
    return hvx::enter_model(model, "HVXgetconstrs", Access::kRead, [&](ModelData &m) {
        check_range(m, hvx::kObjConstr, start, len, "constraint");
        size_t total = 0;
        // The total is taken in size_t before anything is written, so a refusal leaves the
        // caller's arrays untouched and the int starts in write_vectors cannot overflow.
        for (int k = 0; k < len; ++k)
            total += m.img.rows.nz.get(size_t(start + k)).size();
        if (total > size_t(INT_MAX))
            hvx::fail(HVX_ERROR_EXCEED_2B_NONZEROS, "more than 2^31-1 nonzeros requested");
        write_vectors(start, len, numnzP, cbeg, cind, cval,
                      [&](size_t i, const Nz *&b, const Nz *&e) {
                          const auto &row = m.img.rows.nz.get(i);
                          b = row.data();
                          e = row.data() + row.size();
                      });
    });
}

int HVXgetqconstr(HVXmodel *model, int qconstr, int *numlnzP, int *lind, double *lval, int *numqnzP,
                  int *qrow, int *qcol, double *qval)
{
    return hvx::enter_model(model, "HVXgetqconstr", Access::kRead, [&](ModelData &m) {
        check_object(m, hvx::kObjQConstr, qconstr, "quadratic constraint");
        const hvx::QConstr &qc = m.img.qconstrs[size_t(qconstr)];
        if (numlnzP)
            *numlnzP = int(qc.lin.size());
        // The linear part is a list of index and value pairs, and the quadratic part below a list
        // of row, column and value triples. Each has its own count, and any array may be left out.
        for (size_t k = 0; k < qc.lin.size(); ++k) {
            if (lind)
                lind[k] = qc.lin[k].j;
            if (lval)
                lval[k] = qc.lin[k].v;
        }
        if (numqnzP)
            *numqnzP = int(qc.quad.size());
        // Entry k of qrow, qcol and qval describes one term, so the three arrays need the same
        // length.
        for (size_t k = 0; k < qc.quad.size(); ++k) {
            if (qrow)
                qrow[k] = qc.quad[k].i;
            if (qcol)
                qcol[k] = qc.quad[k].j;
            if (qval)
                qval[k] = qc.quad[k].v;
        }
    });
}

int HVXgetsos(HVXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind, double *weight,
              int start, int len)
{
    return hvx::enter_model(model, "HVXgetsos", Access::kRead, [&](ModelData &m) {
        check_range(m, hvx::kObjSos, start, len, "SOS");
        // Plays the same part as in write_vectors: sets with 2 and 3 members give beg 0 and 2 and
        // a member count of 5.
        int total = 0;
        for (int k = 0; k < len; ++k) {
            const hvx::Sos &s = m.img.sos[size_t(start + k)];
            if (sostype)
                sostype[k] = s.type;
            if (beg)
                beg[k] = total;
            // Members are numbered by t within their set and by total across the output, so the
            // sets lie end to end in ind and weight.
            for (size_t t = 0; t < s.ind.size(); ++t, ++total) {
                if (ind)
                    ind[total] = s.ind[t];
                if (weight)
                    weight[total] = s.wt[t];
            }
        }
        if (nummembersP)
            *nummembersP = total;
    });
}

int HVXgetq(HVXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval)
{
    return hvx::enter_model(model, "HVXgetq", Access::kRead, [&](ModelData &m) {
        const auto &q = m.img.q;
        // Checked before the loop, so nothing is written when the count would not fit the int
        // output.
        if (q.size() > size_t(INT_MAX))
            hvx::fail(HVX_ERROR_EXCEED_2B_NONZEROS, "more than 2^31-1 quadratic terms");
        for (size_t k = 0; k < q.size(); ++k) {
            if (qrow)
                qrow[k] = q[k].i;
            if (qcol)
                qcol[k] = q[k].j;
            if (qval)
                qval[k] = q[k].v;
        }
        if (numqnzP)
            *numqnzP = int(q.size());
    });
}

int HVXgetpwlobj(HVXmodel *model, int var, int *nptsP, double *x, double *y)
{
    return hvx::enter_model(model, "HVXgetpwlobj", Access::kRead, [&](ModelData &m) {
        check_object(m, hvx::kObjVar, var, "variable");
        auto it = m.img.pwl.find(var);
        // A variable without an entry reports 0 points and succeeds. The loop then does not run,
        // so the end iterator is not dereferenced.
        size_t n = it == m.img.pwl.end() ? 0 : it->second.x.size();
        if (nptsP)
            *nptsP = int(n);
        // The x and y arrays are filled point by point, each only if given; both need room for the
        // reported count.
        for (size_t k = 0; k < n; ++k) {
            if (x)
                x[k] = it->second.x[k];
            if (y)
                y[k] = it->second.y[k];
        }
    });
}

}   // extern "C"
