// problem.cpp: checks over the solver-neutral problem.
#include "solve/adapters/problem.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvx::solve {

bool sos_satisfied(const Problem &p, std::span<const double> x, double tol)
{
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        std::vector<std::pair<double, int>> members;
        for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
            members.push_back({p.sos_weight[t], p.sos_index[t]});
        std::sort(members.begin(), members.end());
        int first = -1;
        for (int t = 0; t < static_cast<int>(members.size()); ++t)
            if (std::fabs(x[members[t].second]) > tol) {
                if (first < 0)
                    first = t;
                if (t - first >= p.sos_type[k])
                    return false;
            }
    }
    return true;
}

}   // namespace hvx::solve
