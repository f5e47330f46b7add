#include "virtual_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpl_string.h"
#include "cpl_vsi.h"

namespace pdxogr {

namespace {

using pdxhost::platform::FileFacts;

// One open virtual file.  What it is was found when it was opened; a read
// costs a seek only where it does not go on from the one before.
class VirtualFile final : public pdxhost::RawFile {
public:
    VirtualFile(VSILFILE *file, const FileFacts &facts) : file_(file), facts_(facts) {}
    ~VirtualFile() override { VSIFCloseL(file_); }
    VirtualFile(const VirtualFile &) = delete;
    VirtualFile &operator=(const VirtualFile &) = delete;

    int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
        if (offset != position_ && VSIFSeekL(file_, offset, SEEK_SET) != 0) return failed();
        const size_t got = VSIFReadL(out, 1, wanted, file_);
        // Short of what was asked for only at the end of the file: the size
        // it had, or where GDAL found its end (a deflated member of a zip
        // archive read to its end is not at its end for VSIFEofL).
        if (got < wanted && offset + got < facts_.size && !VSIFEofL(file_)) return failed();
        position_ = offset + got;
        return static_cast<int64_t>(got);
    }
    bool facts(FileFacts &facts) override {
        facts = facts_;
        return true;
    }

private:
    static constexpr uint64_t kUnknown = UINT64_MAX;
    VSILFILE *file_;
    FileFacts facts_;
    uint64_t position_ = 0;  // where the next read without a seek reads

    // GDAL keeps no errno: a failed read or seek is an I/O error, and the
    // next read seeks.
    int64_t failed() {
        position_ = kUnknown;
        errno = EIO;
        return -1;
    }
};

}  // namespace

std::unique_ptr<pdxhost::RawFile> VirtualFiles::open(const std::string &path) {
    VSIStatBufL st;
    if (VSIStatExL(path.c_str(), &st, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG | VSI_STAT_SIZE_FLAG) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    if (VSI_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    errno = 0;
    VSILFILE *file = VSIFOpenL(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno == 0) errno = EIO;
        return nullptr;
    }
    FileFacts facts;
    facts.regular = VSI_ISREG(st.st_mode);
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.index = static_cast<uint64_t>(st.st_ino);
    return std::make_unique<VirtualFile>(file, facts);
}

bool VirtualFiles::entries(const std::string &dir, std::vector<std::string> &names) {
    if (const auto known = listed_.find(dir); known != listed_.end()) {
        names = known->second;
        return true;
    }
    const std::string where = dir.empty() ? "." : dir;
    char **list = VSIReadDir(where.c_str());
    if (list == nullptr) {
        // An empty directory lists as nothing, as a missing one does.
        VSIStatBufL st;
        if (VSIStatL(where.c_str(), &st) != 0 || !VSI_ISDIR(st.st_mode)) {
            errno = ENOENT;
            return false;
        }
    }
    std::vector<std::string> &listed = listed_[dir];
    for (char **entry = list; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strcmp(*entry, ".") != 0 && std::strcmp(*entry, "..") != 0) listed.emplace_back(*entry);
    }
    CSLDestroy(list);
    names = listed;
    return true;
}

}  // namespace pdxogr
