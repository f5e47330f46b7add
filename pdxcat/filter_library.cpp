/*
 * Loads the filter library and asks its VwGetRtns to fill the table of routines the program then
 * calls through. The constructor ends with both a handle and a table or throws Failure; as no
 * destructor runs for an object whose constructor throws, each check after the load unloads the
 * library itself. The BLOB labels point into the library, so they last only as long as the object.
 */
#include "filter_library.h"

#include <vector>

#include "pdxcat.h"
#include "platform.h"
#include "system.h"

namespace pdxcat {

namespace {

// A name without a directory would be searched for on the loader's path;
// the option names a file.
std::string as_file_path(const std::string &path) {
    return platform::name_start(path) == 0 ? "./" + path : path;
}

}  // namespace

FilterLibrary::FilterLibrary(const std::string &path) {
    std::string loaded;
    std::string error;
    if (!path.empty()) {
        loaded = as_file_path(path);
        handle_ = system::load_library(loaded, error);
        if (handle_ == nullptr) throw Failure{kExitFailure, "cannot load the filter: " + error};
    } else {
        const std::vector<std::string> candidates = system::library_candidates();
        std::string tried;
        for (const std::string &candidate : candidates) {
            // The last candidate goes to the loader without a test that it exists, and its failure
            // falls through to the message listing the places tried. An earlier one that exists
            // but does not load ends the search with the loader's own error, so it is not silently
            // passed over.
            const bool last = &candidate == &candidates.back();
            if (!last && !platform::exists(candidate)) {
                tried += (tried.empty() ? "" : ", ") + candidate;
                continue;
            }
            handle_ = system::load_library(candidate, error);
            if (handle_ == nullptr && !last) throw Failure{kExitFailure, "cannot load the filter: " + error};
            loaded = candidate;
            break;
        }
        if (handle_ == nullptr) {
            throw Failure{kExitFailure, std::string("cannot find ") + system::kLibraryName + " (tried " + tried +
                                            ", " + candidates.back() + "); name it with --filter PATH or PDXFILTER"};
        }
    }
    void *symbol = system::library_symbol(handle_, "VwGetRtns");
    if (symbol == nullptr) {
        system::unload_library(handle_);
        throw Failure{kExitFailure, loaded + " is not a pdxfilter library: it has no VwGetRtns"};
    }
    reinterpret_cast<VwGetRtnsFn>(symbol)(&routines_, PDX_LEVEL_DO_SPECIAL);
    const RoutineTable &r = routines_;
    // The table starts zeroed, so a routine the library did not fill in is still null here.
    if (r.VwStreamOpen == nullptr || r.VwStreamSection == nullptr || r.VwStreamRead == nullptr ||
        r.VwStreamReadRecord == nullptr || r.VwAllocProc == nullptr || r.VwFreeProc == nullptr ||
        r.VwLocalUp == nullptr || r.VwLocalDown == nullptr || r.VwSetUser == nullptr ||
        r.VwSetSoRtn == nullptr || r.VwStreamClose == nullptr || r.VwStreamTell == nullptr ||
        r.VwStreamSeek == nullptr || r.VwGetData == nullptr || r.VwSetData == nullptr) {
        system::unload_library(handle_);
        throw Failure{kExitFailure, loaded + " left routines of its table empty"};
    }
}

FilterLibrary::~FilterLibrary() { system::unload_library(handle_); }

const char (*FilterLibrary::blob_labels() const)[19] {
    // PdxInit is taken as data, the address of rows of 19 characters, and is not called.
    void *labels = system::library_symbol(handle_, "PdxInit");
    if (labels == nullptr) throw Failure{kExitFailure, "the filter library exports no BLOB labels (PdxInit)"};
    return static_cast<const char (*)[19]>(labels);
}

}  // namespace pdxcat
