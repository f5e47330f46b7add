// What pdxcat's own file object gives the library: memos over many pages
// from one memo file, files past 2 GiB, a file that shrinks while it is
// read, and the zero bytes of a memo file that belongs to another table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/table_layout.h"
#include "e2e/process.h"
#include "support/big_table.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

namespace L = pdx::layout;

// The memo file is opened again for every page of 1000 records; each memo
// must still come from its own place.
TEST(FileObject, MemosOverManyPages) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "i").field(PDX_TYPE_MEMO, 11, "m");
    std::string expected = "i,m\n";
    for (int i = 0; i < 2500; ++i) {
        const std::string memo = "memo " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
        t.record({short_int(static_cast<int16_t>(i)), mb.add(memo, 11)});
        expected += std::to_string(i) + "," + memo + "\n";
    }
    const std::string table = dir.put("t.db", t.build());
    dir.put("t.mb", mb.bytes());
    const Outcome r = pdxcat({table});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

// Blocks of 32 KiB: block 65535, the highest, lies just below 2 GiB, and the
// file goes on to 3 GiB (sparse).  A 32-bit build without large-file offsets
// could not even open it.
TEST(FileObject, ATableFilePast2GiB) {
    ScratchDir dir;
    const std::string table = dir.path("big.db");
    const std::string expected = write_table_past_2gib(table);
    ASSERT_FALSE(expected.empty()) << "cannot write " << table;
    const Outcome r = pdxcat({"--offsets", table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// pdxcat is held up by a full pipe early in the table, which is then cut to
// half its size: the records printed are a true beginning, and the run ends
// with an error, not as if the table had ended there.
TEST(FileObject, ATableThatShrinksWhileItIsRead) {
    ScratchDir dir;
    Table t;
    t.block_size_kib(4).field(PDX_TYPE_TEXT, 100, "t");
    std::string whole = "t\n";
    for (int i = 0; i < 100000; ++i) {
        const std::string line = "record " + std::to_string(i);
        t.record({text(line, 100)});
        whole += line + "\n";
    }
    const Bytes b = t.build();
    const std::string table = dir.put("t.db", b);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execl(PDXCAT_PATH, PDXCAT_PATH, "--filter", PDXFILTER_PATH, table.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buf[65536];
    ssize_t n = read(out[0], buf, 1);  // the table is open and being read
    ASSERT_EQ(n, 1);
    printed.append(buf, 1);
    ASSERT_EQ(truncate(table.c_str(), static_cast<off_t>(b.size() / 2)), 0);
    while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_LT(printed.size(), whole.size() / 2);
    EXPECT_EQ(whole.compare(0, printed.size(), printed), 0);
    EXPECT_EQ(printed.back(), '\n');
}

// Zero bytes in a memo's text show as \x00, as any byte the code page cannot
// convert, in every format.  Read through another table's memo file, whose
// entry does not match the descriptor, the memo is no memo: empty, and
// reported.
TEST(FileObject, ZeroBytesInAMemoAndAMemoFileOfAnotherTable) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 15, "m");
    t.record({mb.add(std::string("hello\0\0world", 12), 15, MemoFile::Place::SubAllocated)});
    const std::string table = dir.put("t.db", t.build());
    dir.put("t.mb", mb.bytes());
    EXPECT_EQ(pdxcat({"--format", "csv", table}).out, "m\nhello\\x00\\x00world\n");
    EXPECT_EQ(pdxcat({"--format", "jsonl", table}).out, "{\"m\":\"hello\\\\x00\\\\x00world\"}\n");

    MemoFile other;
    other.add("hello", 15, MemoFile::Place::SubAllocated);
    Table reads_other;
    reads_other.field(PDX_TYPE_MEMO, 15, "m");
    // The other file's first entry, read for 40 bytes.
    reads_other.record({memo_field("", 15, 4096, 40)});
    const std::string mismatched = dir.put("o.db", reads_other.build());
    dir.put("o.mb", other.bytes());
    const Outcome r = pdxcat({"--format", "csv", mismatched});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "m\n\"\"\n");
    EXPECT_EQ(r.err, "pdxcat: " + mismatched +
                         ": field m: 1 value whose length or modification number the memo file's entry does not "
                         "match, read as empty (in record 1, at offset " +
                         std::to_string(reads_other.record_offset(0)) + ")\n");
}

}  // namespace
