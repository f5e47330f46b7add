// Loading the filter library the way a viewer does: dlopen (LoadLibraryW on
// Windows) and one look-up of VwGetRtns.
#pragma once

#include <string>

#include "pdxfilter.h"

namespace pdxcat {

class FilterLibrary {
public:
    // Loads the library at `path`, or when `path` is empty the one beside
    // this executable.  Throws Failure when none can be loaded.
    explicit FilterLibrary(const std::string &path);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary &) = delete;
    FilterLibrary &operator=(const FilterLibrary &) = delete;

    const RoutineTable &routines() const { return routines_; }
    // The BLOB labels the library exports (PdxInit); throws Failure when it
    // exports none.
    const char (*blob_labels() const)[19];

private:
    void *handle_ = nullptr;
    RoutineTable routines_{};
};

}  // namespace pdxcat
