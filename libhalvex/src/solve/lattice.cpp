#include "solve/lattice.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace hvx::solve {

namespace {

constexpr double kInf = 1e100;
// Entries of the change of basis past this lose integrality in doubles.
constexpr double kMaxEntry = 1e12;

using Mat = std::vector<double>;   // n x n, row-major

// The lower-triangular l with l l' = a; false when a is not positive
// definite (a pivot below 1e-11 of the largest diagonal entry).
bool cholesky(const Mat &a, int n, Mat &l)
{
    l.assign(size_t(n) * size_t(n), 0.0);
    double top = 0.0;
    for (int i = 0; i < n; ++i)
        top = std::max(top, std::fabs(a[size_t(i * n + i)]));
    for (int j = 0; j < n; ++j) {
        double s = a[size_t(j * n + j)];
        for (int k = 0; k < j; ++k)
            s -= l[size_t(j * n + k)] * l[size_t(j * n + k)];
        if (!(s > 1e-11 * top))
            return false;
        const double d = std::sqrt(s);
        l[size_t(j * n + j)] = d;
        for (int i = j + 1; i < n; ++i) {
            double t = a[size_t(i * n + j)];
            for (int k = 0; k < j; ++k)
                t -= l[size_t(i * n + k)] * l[size_t(j * n + k)];
            l[size_t(i * n + j)] = t / d;
        }
    }
    return true;
}

// Solves (l l') x = b in place.
void cholesky_solve(const Mat &l, int n, std::vector<double> &b)
{
    for (int i = 0; i < n; ++i) {
        double s = b[size_t(i)];
        for (int k = 0; k < i; ++k)
            s -= l[size_t(i * n + k)] * b[size_t(k)];
        b[size_t(i)] = s / l[size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[size_t(i)];
        for (int k = i + 1; k < n; ++k)
            s -= l[size_t(k * n + i)] * b[size_t(k)];
        b[size_t(i)] = s / l[size_t(i * n + i)];
    }
}

// LLL reduction (factor 0.99) of the basis vectors b_0 .. b_{n-1} (rows of
// `b`); u (row-major) gets the unimodular change, reduced b_k = sum_j
// u[j][k] b_j.  False (u the identity) when its entries grow too large.
bool lll(Mat b, int n, Mat &u)
{
    auto identity = [&] {
        u.assign(size_t(n) * size_t(n), 0.0);
        for (int i = 0; i < n; ++i)
            u[size_t(i * n + i)] = 1.0;
    };
    identity();
    Mat mu(size_t(n) * size_t(n), 0.0);
    std::vector<double> norm(size_t(n), 0.0);   // squared Gram-Schmidt lengths
    auto dot = [&](int i, int j) {
        double s = 0;
        for (int t = 0; t < n; ++t)
            s += b[size_t(i * n + t)] * b[size_t(j * n + t)];
        return s;
    };
    auto orthogonalise = [&](int k) {
        double len = dot(k, k);
        for (int j = 0; j < k; ++j) {
            double s = dot(k, j);
            for (int i = 0; i < j; ++i)
                s -= mu[size_t(j * n + i)] * mu[size_t(k * n + i)] * norm[size_t(i)];
            mu[size_t(k * n + j)] = s / norm[size_t(j)];
            len -= mu[size_t(k * n + j)] * mu[size_t(k * n + j)] * norm[size_t(j)];
        }
        norm[size_t(k)] = len;
    };
    orthogonalise(0);
    long steps = 0;
    for (int k = 1; k < n;) {
        if (++steps > 200000L * n) {
            identity();
            return false;
        }
        orthogonalise(k);
        for (int j = k - 1; j >= 0; --j) {
            const double q = std::nearbyint(mu[size_t(k * n + j)]);
            if (q == 0.0)
                continue;
            for (int t = 0; t < n; ++t) {
                b[size_t(k * n + t)] -= q * b[size_t(j * n + t)];
                u[size_t(t * n + k)] -= q * u[size_t(t * n + j)];
                if (std::fabs(u[size_t(t * n + k)]) > kMaxEntry) {
                    identity();
                    return false;
                }
            }
            for (int i = 0; i < j; ++i)
                mu[size_t(k * n + i)] -= q * mu[size_t(j * n + i)];
            mu[size_t(k * n + j)] -= q;
        }
        const double m = mu[size_t(k * n + k - 1)];
        if (norm[size_t(k)] < (0.99 - m * m) * norm[size_t(k - 1)]) {
            for (int t = 0; t < n; ++t) {
                std::swap(b[size_t(k * n + t)], b[size_t((k - 1) * n + t)]);
                std::swap(u[size_t(t * n + k)], u[size_t(t * n + k - 1)]);
            }
            k = std::max(k - 1, 1);
            if (k == 1)
                orthogonalise(0);
            continue;
        }
        ++k;
    }
    return true;
}

// H of the objective's x'Hx in the problem's sense (minimised), n x n.
Mat hessian(const Problem &p)
{
    const int n = p.ncols;
    Mat h(size_t(n) * size_t(n), 0.0);
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        const int i = p.q_row[t], j = p.q_col[t];
        const double v = p.sense * p.q_val[t];
        if (i == j)
            h[size_t(i * n + i)] += v;
        else {
            h[size_t(i * n + j)] += v / 2;
            h[size_t(j * n + i)] += v / 2;
        }
    }
    return h;
}

struct Clock {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    double operator()() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

}   // namespace

bool lattice_problem(const Problem &p)
{
    if (p.ncols == 0 || p.nrows != 0 || p.q_val.empty() || !p.sos_type.empty() ||
        p.kind.size() != size_t(p.ncols))
        return false;
    for (int k : p.kind)
        if (k != int(VarKind::kInteger))
            return false;
    Mat l;
    return cholesky(hessian(p), p.ncols, l);
}

namespace {

// The search itself; with `boxed` false the columns' bounds are left out
// (the basis is then reduced).
Result search(const Problem &p, const Options &o, double max_nodes, bool boxed)
{
    const Clock clock;
    const int n = p.ncols;
    const size_t nn = size_t(n);
    Result r;
    r.is_mip = true;
    // g(x) = sense f(x) = x'Hx + c'x + sense offset, minimised.
    const Mat h = hessian(p);
    Mat l;
    std::vector<double> c(size_t(n), 0.0);
    for (int j = 0; j < n && size_t(j) < p.cost.size(); ++j)
        c[size_t(j)] = p.sense * p.cost[size_t(j)];
    if (!cholesky(h, n, l))
        return r;
    auto value = [&](const std::vector<double> &x) {   // f itself, in the model's sense
        double v = p.offset;
        for (int j = 0; j < n; ++j)
            v += p.cost[size_t(j)] * x[size_t(j)];
        for (size_t t = 0; t < p.q_val.size(); ++t)
            v += p.q_val[t] * x[size_t(p.q_row[t])] * x[size_t(p.q_col[t])];
        return v;
    };
    // The continuous minimiser x* = -H^-1 c / 2 and g there.
    std::vector<double> xs(nn);
    for (int j = 0; j < n; ++j)
        xs[size_t(j)] = -c[size_t(j)] / 2;
    cholesky_solve(l, n, xs);
    const double floor_value = value(xs);   // f(x*): the bound
    // The change of basis: x = U z.  The lattice's basis vectors are the
    // rows of l (||l'x||^2 = x'Hx).
    Mat u;
    if (boxed) {
        u.assign(size_t(n) * size_t(n), 0.0);
        for (int i = 0; i < n; ++i)
            u[size_t(i * n + i)] = 1.0;
    } else
        lll(l, n, u);
    // G = U'HU and z* = U^-1 x*, from G z* = -U'c / 2.
    Mat hu(size_t(n) * size_t(n), 0.0), g(size_t(n) * size_t(n), 0.0), lg;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const double hik = h[size_t(i * n + k)];
            if (hik != 0.0)
                for (int j = 0; j < n; ++j)
                    hu[size_t(i * n + j)] += hik * u[size_t(k * n + j)];
        }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const double uki = u[size_t(k * n + i)];
            if (uki != 0.0)
                for (int j = 0; j < n; ++j)
                    g[size_t(i * n + j)] += uki * hu[size_t(k * n + j)];
        }
    if (!cholesky(g, n, lg))
        return r;
    std::vector<double> zs(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < n; ++k)
            s += u[size_t(k * n + i)] * c[size_t(k)];
        zs[size_t(i)] = -s / 2;
    }
    cholesky_solve(lg, n, zs);
    // (z - z*)'G(z - z*) = sum_i d_i (z_i - centre_i)^2, centre_i from the
    // levels above i (z_{i+1} .. z_{n-1}), searched from n - 1 down.
    std::vector<double> d(nn), centre(nn), z(nn), step(nn), turn(nn), part(nn + 1, 0.0),
        nearest(nn), reach(nn), best_z(nn), lo(nn), hi(nn);
    for (int i = 0; i < n; ++i) {
        d[size_t(i)] = lg[size_t(i * n + i)] * lg[size_t(i * n + i)];
        lo[size_t(i)] = boxed ? p.col_lo[size_t(i)] : -kInf;
        hi[size_t(i)] = boxed ? p.col_hi[size_t(i)] : kInf;
        if (lo[size_t(i)] > -kInf)
            lo[size_t(i)] = std::ceil(lo[size_t(i)] - 1e-9);
        if (hi[size_t(i)] < kInf)
            hi[size_t(i)] = std::floor(hi[size_t(i)] + 1e-9);
        if (lo[size_t(i)] > hi[size_t(i)]) {
            r.status = kInfeasible;
            return r;
        }
    }
    double best = kInf;
    bool found = false;
    double nodes = 0;
    int status = kOptimal;
    // The level's values from the nearest to its centre outwards, within
    // the bounds: false when none is left.
    auto first = [&](int i) {
        double s = 0;
        for (int j = i + 1; j < n; ++j)
            s += lg[size_t(j * n + i)] * (z[size_t(j)] - zs[size_t(j)]);
        const double ci = zs[size_t(i)] - s / lg[size_t(i * n + i)];
        centre[size_t(i)] = ci;
        const double v = std::nearbyint(std::clamp(ci, -1e15, 1e15));
        nearest[size_t(i)] = v;
        reach[size_t(i)] = std::max(hi[size_t(i)] - v, v - lo[size_t(i)]);
        z[size_t(i)] = v;
        step[size_t(i)] = turn[size_t(i)] = ci >= v ? 1.0 : -1.0;
    };
    auto advance = [&](int i) {
        do {
            z[size_t(i)] += step[size_t(i)];
            turn[size_t(i)] = -turn[size_t(i)];
            step[size_t(i)] = turn[size_t(i)] - step[size_t(i)];
            if (std::fabs(z[size_t(i)] - nearest[size_t(i)]) > reach[size_t(i)])
                return false;
        } while (z[size_t(i)] < lo[size_t(i)] || z[size_t(i)] > hi[size_t(i)]);
        return true;
    };
    auto in_box = [&](int i) {
        return z[size_t(i)] >= lo[size_t(i)] && z[size_t(i)] <= hi[size_t(i)];
    };
    int i = n - 1;
    first(i);
    bool live = in_box(i) || advance(i);
    std::vector<double> x(nn);
    while (live) {
        if (++nodes > max_nodes && !found)
            return Result{};
        if (std::fmod(nodes, 4096.0) == 0.0) {
            if (clock() >= o.time_limit) {
                status = kTimeLimit;
                break;
            }
            if (o.interrupt && o.interrupt->load()) {
                status = kInterrupted;
                break;
            }
            if (nodes > max_nodes)
                return Result{};
        }
        const double e = z[size_t(i)] - centre[size_t(i)];
        const double at = part[size_t(i) + 1] + d[size_t(i)] * e * e;
        const double slack = 1e-9 * std::max(1.0, std::fabs(floor_value) + std::fabs(best));
        if (at < best - (found ? slack : 0.0)) {
            if (i > 0) {
                part[size_t(i)] = at;
                --i;
                first(i);
                if (in_box(i) || advance(i))
                    continue;
                ++i;   // no value within the bounds below: the next one here
            } else {
                best = at;
                best_z = z;
                found = true;
                if (o.on_incumbent) {
                    for (int a = 0; a < n; ++a) {
                        double s = 0;
                        for (int k = 0; k < n; ++k)
                            s += u[size_t(a * n + k)] * z[size_t(k)];
                        x[size_t(a)] = s;
                    }
                    o.on_incumbent(x.data(), n, value(x));
                }
            }
            if (advance(i))
                continue;
        }
        // The rest of this level is farther still: the next value above.
        for (++i; i < n && !advance(i); ++i) {
        }
        live = i < n;
    }
    r.nodecount = nodes;
    r.runtime = clock();
    if (!found) {
        r.status = status == kOptimal ? kInfeasible : status;
        r.objbound = floor_value;
        r.has_bound = status != kOptimal;
        return r;
    }
    r.x.assign(size_t(n), 0.0);
    for (int a = 0; a < n; ++a) {
        double s = 0;
        for (int k = 0; k < n; ++k)
            s += u[size_t(a * n + k)] * best_z[size_t(k)];
        r.x[size_t(a)] = s;
    }
    r.status = status;
    r.has_solution = true;
    r.solcount = 1;
    r.objval = value(r.x);
    r.objbound = status == kOptimal ? r.objval : floor_value;
    r.mipgap = status == kOptimal
                   ? 0.0
                   : std::fabs(r.objval - r.objbound) / std::max(1e-10, std::fabs(r.objval));
    return r;
}

}   // namespace

Result solve_lattice(const Problem &p, const Options &o, double max_nodes)
{
    const auto t0 = std::chrono::steady_clock::now();
    bool boxed = false;
    for (int j = 0; j < p.ncols; ++j)
        boxed = boxed || p.col_lo[size_t(j)] > -kInf || p.col_hi[size_t(j)] < kInf;
    if (!boxed)
        return search(p, o, max_nodes, false);
    // The optimum without the bounds, over the reduced basis, is the
    // optimum with them where it keeps them; else the search within them.
    // Its points may break the bounds: none is reported as an incumbent.
    Options unboxed = o;
    unboxed.on_incumbent = nullptr;
    Result free = search(p, unboxed, max_nodes / 4, false);
    bool inside = free.status == kOptimal && free.has_solution;
    for (int j = 0; j < p.ncols && inside; ++j)
        inside = free.x[size_t(j)] >= p.col_lo[size_t(j)] - 1e-9 &&
                 free.x[size_t(j)] <= p.col_hi[size_t(j)] + 1e-9;
    if (inside) {
        if (o.on_incumbent)
            o.on_incumbent(free.x.data(), p.ncols, free.objval);
        return free;
    }
    Options rest = o;
    rest.time_limit -= std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Result r = search(p, rest, max_nodes, true);
    r.nodecount += free.nodecount;
    return r;
}

}   // namespace hvx::solve
