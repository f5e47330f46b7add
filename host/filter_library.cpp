/*
 * Loads the filter library at run time and fills the routine table through which it is called. The
 * constructor takes the path it is given, or else tries the places beside the executable and last
 * the loader's own search, then fetches VwGetRtns and checks the table it fills. A constructor
 * that returns leaves handle_ open and routines_ filled until the destructor closes the library;
 * one that fails throws Failure.
 */
#include "filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "pdxcat.h"

namespace pdxcat {

namespace {

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    const std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// Beside the executable when installed side by side, in the build tree's
// top (pdxcat lives in host/), or in the library directory of the prefix
// pdxcat is installed in.
std::vector<std::string> default_candidates() {
    const std::string dir = executable_dir();
    return {dir + "/libpdxfilter.so", dir + "/../libpdxfilter.so",
            dir + "/" PDXCAT_BIN_TO_LIB "/libpdxfilter.so.0"};
}

// Last, where the dynamic loader finds libraries by their soname.
constexpr const char *kSoname = "libpdxfilter.so.0";

}  // namespace

FilterLibrary::FilterLibrary(const std::string &path) {
    std::string loaded;
    if (!path.empty()) {
        // A bare name would be searched for on the library path; the option
        // names a file.
        loaded = path.find('/') == std::string::npos ? "./" + path : path;
        handle_ = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw Failure{kExitFailure, "cannot load the filter: " + std::string(dlerror())};
    } else {
        std::string tried;
        for (const std::string &candidate : default_candidates()) {
            // Only a missing file moves the search on; one that exists but does not load ends it
            // with the loader's reason.
            if (access(candidate.c_str(), F_OK) != 0) {
                tried += (tried.empty() ? "" : ", ") + candidate;
                continue;
            }
            handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle_ == nullptr) throw Failure{kExitFailure, "cannot load the filter: " + std::string(dlerror())};
            loaded = candidate;
            break;
        }
        if (handle_ == nullptr) {
            handle_ = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
            loaded = kSoname;
        }
        if (handle_ == nullptr) {
            throw Failure{kExitFailure, "cannot find libpdxfilter.so (tried " + tried + ", " + kSoname +
                                            "); name it with --filter PATH or PDXFILTER"};
        }
    }
    void *symbol = dlsym(handle_, "VwGetRtns");
    if (symbol == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here and in the check below.
        dlclose(handle_);
        throw Failure{kExitFailure, loaded + " is not a pdxfilter library: it has no VwGetRtns"};
    }
    reinterpret_cast<VwGetRtnsFn>(symbol)(&routines_, PDX_LEVEL_DO_SPECIAL);
    const RoutineTable &r = routines_;
    // VwDoSpecial is not among the routines required here, so a library that leaves it null still
    // loads.
    if (r.VwStreamOpen == nullptr || r.VwStreamSection == nullptr || r.VwStreamRead == nullptr ||
        r.VwStreamReadRecord == nullptr || r.VwAllocProc == nullptr || r.VwFreeProc == nullptr ||
        r.VwLocalUp == nullptr || r.VwLocalDown == nullptr || r.VwSetUser == nullptr ||
        r.VwSetSoRtn == nullptr || r.VwStreamClose == nullptr || r.VwStreamTell == nullptr ||
        r.VwStreamSeek == nullptr || r.VwGetData == nullptr || r.VwSetData == nullptr) {
        dlclose(handle_);
        throw Failure{kExitFailure, loaded + " left routines of its table empty"};
    }
}

FilterLibrary::~FilterLibrary() { dlclose(handle_); }

// Reads the symbol PdxInit as an array of 19-byte labels. The pointer leads into the library, so
// it must not outlive this object.
const char (*FilterLibrary::blob_labels() const)[19] {
    void *labels = dlsym(handle_, "PdxInit");
    if (labels == nullptr) throw Failure{kExitFailure, "the filter library exports no BLOB labels (PdxInit)"};
    return static_cast<const char (*)[19]>(labels);
}

}  // namespace pdxcat
