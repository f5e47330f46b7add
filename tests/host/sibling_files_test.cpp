// The memo file beside a table, read a record at a time as the GDAL driver
// reads: the library opens it for each reading and closes it after, and the
// host keeps it open between, also when it was found under another case
// than the library asks for (parts.mb for parts.Mb).
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "table_open.h"

namespace {

// The local files, each open counted by path.
class CountingFiles final : public pdxhost::FileSystem {
public:
    explicit CountingFiles(bool ignores_case) : ignores_case_(ignores_case) {}
    std::unique_ptr<pdxhost::RawFile> open(const std::string &path) override {
        std::unique_ptr<pdxhost::RawFile> file = pdxhost::local_files().open(path);
        if (file != nullptr) ++opens[path];
        return file;
    }
    bool entries(const std::string &dir, std::vector<std::string> &names) override {
        return pdxhost::local_files().entries(dir, names);
    }
    bool ignores_case() const override { return ignores_case_; }
    std::map<std::string, int> opens;

private:
    bool ignores_case_;
};

TEST(SiblingFiles, AMemoFileFoundUnderAnotherCaseIsOpenedOnceForAReadingInSteps) {
    RoutineTable routines{};
    VwGetRtns(&routines, PDX_LEVEL_DO_SPECIAL);
    for (const bool ignores_case : {false, true}) {
        CountingFiles files(ignores_case);
        pdxhost::OpenTable table(routines, SAMPLES_DIR "/parts.db",
                                 {{}, true, pdxhost::kFileWindow, &files, {}});
        ASSERT_EQ(table.refusal(), nullptr);
        ASSERT_EQ(table.memo().state, pdxhost::MemoFile::State::Found);
        EXPECT_EQ(table.memo().path, SAMPLES_DIR "/parts.mb");
        size_t records = 0, memos = 0;
        for (size_t before = SIZE_MAX; before != records;) {
            before = records;
            table.session().read(1, [&](const pdxhost::Record &record) {
                ++records;
                memos += record.cells[6].bytes.empty() ? 0 : 1;
            });
        }
        EXPECT_EQ(records, 12u) << ignores_case;
        EXPECT_GT(memos, 0u) << ignores_case;
        EXPECT_EQ(files.opens, (std::map<std::string, int>{{SAMPLES_DIR "/parts.db", 1}, {SAMPLES_DIR "/parts.mb", 1}}))
            << ignores_case;
    }
}

}  // namespace
