// cbc_common.hpp: what every file of the CBC adapter shares.
#pragma once

#include <cfloat>

namespace hvx::solve::cbc {

inline constexpr double kInf = 1e100;

// A bound as CBC takes it: the library's ±1e100 as CBC's infinity.
inline double to_cbc(double v)
{
    if (v >= kInf)
        return DBL_MAX;
    if (v <= -kInf)
        return -DBL_MAX;
    return v;
}

}   // namespace hvx::solve::cbc
