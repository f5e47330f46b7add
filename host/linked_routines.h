// The routine table of the library a host links at build time (the GDAL
// plugin, the SQLite extension), filled once; pdxcat and the Python
// package load their library at run time instead.
#pragma once

#include "pdxfilter.h"

namespace pdxhost {

inline const RoutineTable &linked_routines() {
    static const RoutineTable routines = [] {
        RoutineTable r{};
        VwGetRtns(&r, PDX_LEVEL_DO_SPECIAL);
        return r;
    }();
    return routines;
}

}  // namespace pdxhost
