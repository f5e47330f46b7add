// Block files and character streams, driven through the recording in-memory
// host: what the library asks of the host file is asserted call by call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "stream/char_stream.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

using Op = BlockCall::Op;

// Bytes whose value tells their offset apart within a few hundred bytes.
Bytes counting(size_t n) {
    // The factor 13 is odd, so 256 neighbouring bytes all differ, and i / 256 shifts each
    // following block: b[0] is 0, b[256] is 1 and b[2048] is 8. A buffer delivered twice or
    // skipped therefore shows.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return b;
}

// One host call, as the log holds it, compared by what matters.
struct Call {
    // For a read, a is the count asked for and b the count delivered; for a seek they are whence
    // and offset; for a tell b is the position.
    Op op;
    uint32_t a = 0, b = 0;
    int result = 0;
    bool operator==(const Call &o) const { return op == o.op && a == o.a && b == o.b && result == o.result; }
};

std::vector<Call> calls(const MemoryDisk &disk) {
    std::vector<Call> out;
    for (const BlockCall &c : disk.log) {
        // Opens and closes keep a and b at 0, so they compare by kind and result alone.
        Call k{c.op, 0, 0, c.result};
        if (c.op == Op::Read || c.op == Op::Seek) {
            k.a = c.a;
            k.b = c.b;
        } else if (c.op == Op::Tell) {
            k.b = c.b;
        }
        out.push_back(k);
    }
    return out;
}

void PrintTo(const Call &c, std::ostream *os) {
    // Indexed by the op, so the names must stand in the order of BlockCall::Op.
    static const char *const kNames[] = {"Close", "Read", "Seek", "Tell", "Open"};
    *os << kNames[c.op] << "(" << c.a << ", " << c.b << ")" << (c.result != 0 ? " failed" : "");
}

Call tell(uint32_t at) { return {Op::Tell, 0, at}; }
Call seek(uint32_t whence, uint32_t offset) { return {Op::Seek, whence, offset}; }
// A refill asks for a full buffer even near the end of the file; only the delivered count changes.
Call read(uint32_t delivered) { return {Op::Read, PDX_STREAM_BUFFER_SIZE, delivered}; }

// A stream over one file of the disk.
struct Stream {
    // Declared before the file and stream pointers, which refer to what it holds, and still alive
    // when the destructor body runs.
    MemoryDisk disk;
    Bytes content;
    BlockFile *file = nullptr;
    CharStream *s = nullptr;

    explicit Stream(Bytes bytes) : content(std::move(bytes)) {
        // The directory matters to the open tests: a file beside this one is looked up under
        // "dir/".
        disk.put("dir/f", content);
        file = disk.open("dir/f");
        s = VwBlockToChar(file);
    }
    // Gives up the stream without closing the file, so no close call reaches the host.
    ~Stream() { VwCharToBlock(s); }
    int getc() { return pdx::VwCharGetc(s); }
    // Reads n bytes; -1 for each that was not there.
    std::vector<int> take(size_t n) {
        std::vector<int> out;
        for (size_t i = 0; i < n; ++i) out.push_back(getc());
        return out;
    }
    // Offsets past the end give -1, as getc does, so a test can ask for more than the file holds
    // and check the end as well.
    std::vector<int> expected(size_t from, size_t n) const {
        std::vector<int> out;
        for (size_t i = from; i < from + n; ++i) out.push_back(i < content.size() ? content[i] : -1);
        return out;
    }
    // Resets the count, so nth is counted from here and starts at 1. Only that one call fails,
    // which lets a test go on to check the recovery.
    void fail(Op op, uint64_t nth = 1) {
        disk.fail_ops = {op};
        disk.counted_calls = 0;
        disk.fail_at = nth;
    }
};

// A snapshot of the buffer state. The pointer is compared by address, so even a move inside an
// unchanged buffer is noticed.
struct StreamFields {
    int16_t count;
    uint32_t bufLen, bufPos;
    const uint8_t *ptr;
    bool operator==(const StreamFields &o) const {
        return count == o.count && bufLen == o.bufLen && bufPos == o.bufPos && ptr == o.ptr;
    }
};
StreamFields fields(const CharStream *s) { return {s->count, s->bufLen, s->bufPos, s->ptr}; }

}  // namespace

// --------------------------------------------------------------- refills

TEST(CharStream, FreshStreamStandsAtZeroAndItsFirstReadMovesTheFileThere) {
    Stream st(counting(5000));
    EXPECT_EQ(VwCharTell(st.s), 0u);
    st.file->seek(st.file, 0, 100);  // the host left its file elsewhere
    st.disk.clear_log();
    EXPECT_EQ(st.getc(), st.content[0]);
    // The refill asks where the file stands, finds 100 in place of 0, and seeks before it reads.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{tell(100), seek(0, 0), read(2048)}));
    EXPECT_EQ(VwCharTell(st.s), 1u);
}

TEST(CharStream, RefillSeeksOnlyWhenTheFileStandsElsewhere) {
    Stream st(counting(5000));
    // One byte more than a buffer, which forces exactly one second refill. The file already stands
    // at 2048 then, so no seek appears in the log.
    EXPECT_EQ(st.take(2049), st.expected(0, 2049));
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{tell(0), read(2048), tell(2048), read(2048)}));
}

TEST(CharStream, ThreeByteFileThenEndOfDataForEver) {
    // The 0xFF byte must come out as 255, apart from the -1 that marks the end.
    Stream st({0x00, 0xFF, 0x7F});
    EXPECT_EQ(st.take(3), (std::vector<int>{0x00, 0xFF, 0x7F}));
    st.disk.clear_log();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(st.getc(), -1);
        EXPECT_EQ(VwCharTell(st.s), 3u);
        EXPECT_EQ(st.s->count, 0);
    }
    // Every read at the end asks the file again.
    EXPECT_EQ(st.disk.calls(Op::Read), 3u);
}

// A refill whose read fails, or whose seek back to the stream's position
// fails, looks like the end of the data, and stays so until the next seek:
// the bytes after it never come out shifted.
TEST(CharStream, FailedRefillIsTheEndUntilTheNextSeek) {
    for (const Op op : {Op::Read, Op::Seek}) {
        SCOPED_TRACE(op);
        Stream st(counting(5000));
        EXPECT_EQ(st.take(10), st.expected(0, 10));
        st.file->seek(st.file, 0, 0);  // the host moved its file: the refill must seek
        // Still inside the buffer, so the file stays at 0. After eight more bytes the buffer is
        // used up at 2048, and the refill needs a seek as well as a read, giving either one the
        // chance to fail.
        EXPECT_EQ(VwCharSeek(st.s, 2040, 0), 0);
        EXPECT_EQ(st.take(8), st.expected(2040, 8));
        st.fail(op);
        EXPECT_EQ(st.take(3), std::vector<int>(3, -1));
        EXPECT_EQ(VwCharTell(st.s), 2048u);
        EXPECT_EQ(st.s->count, 0);
        // At a true end each read asks the file again; after a failed refill none may, because a
        // later success would hide the gap.
        st.disk.clear_log();
        EXPECT_EQ(st.take(2000), std::vector<int>(2000, -1));
        EXPECT_TRUE(st.disk.log.empty()) << "the file asked again";
        EXPECT_EQ(VwCharSeek(st.s, 2049, 0), 0);
        // From 2049 there are 2951 bytes left, so the last 49 values are -1.
        EXPECT_EQ(st.take(3000), st.expected(2049, 3000));
    }
}

// A host that claims more bytes than it was asked for is held to what was
// asked: by the stream's refill and by VwBlockRead.
TEST(CharStream, HostThatClaimsMoreThanAskedIsHeldToTheRequest) {
    Stream st(counting(5000));
    st.disk.over_report = true;
    EXPECT_EQ(st.take(5001), st.expected(0, 5001));
    EXPECT_EQ(VwCharTell(st.s), 5000u);
    uint8_t buf[16];
    uint16_t got = 0;
    ASSERT_EQ(VwBlockSeek(st.file, 100, 0), 0);
    // The buffer has room for 16 bytes, but the count must come back as the 10 that were asked
    // for.
    EXPECT_EQ(VwBlockRead(st.file, buf, 10, &got), 0);
    EXPECT_EQ(got, 10);
}

TEST(CharStream, ShortReadsGiveTheSameBytes) {
    const Bytes content = counting(5000);
    // With a limit of 1 every byte needs its own refill; 7 and 100 put buffer edges at places that
    // are no multiple of the buffer size.
    for (const uint32_t max_read : {1u, 7u, 100u}) {
        SCOPED_TRACE(max_read);
        Stream st(content);
        st.disk.max_read = max_read;
        EXPECT_EQ(st.take(5001), st.expected(0, 5001));
        EXPECT_EQ(VwCharTell(st.s), 5000u);
        // Seeks in and out of the short buffers land on the right bytes.
        for (const uint32_t at : {4990u, 3u, 4u, 2047u, 2048u, 1000u, 1006u, 999u, 4999u}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(VwCharSeek(st.s, at, 0), 0);
            EXPECT_EQ(VwCharTell(st.s), at);
            // With reads of 7 bytes, taking 8 from 1000 leaves 1007 to 1013 in the buffer, so the
            // next target, 1006, lies just before it. At 4999 one byte is left and seven values
            // are -1.
            EXPECT_EQ(st.take(8), st.expected(at, 8));
        }
    }
}

// ---------------------------------------------------------------- seeks

TEST(CharSeek, InsideTheBufferCallsNoHost) {
    Stream st(counting(5000));
    st.getc();  // buffer: 0 to 2047
    st.disk.clear_log();
    // 2047 is the last buffered byte. Reading it uses the buffer up, and the seek to 0 must still
    // find the old bytes there.
    for (const uint32_t at : {100u, 2047u, 0u, 1u}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(VwCharSeek(st.s, at, 0), 0);
        EXPECT_EQ(VwCharTell(st.s), at);
        EXPECT_EQ(st.getc(), st.content[at]);
    }
    // Whence 1 from 2, back by 2; and whence values other than 1 and 2 count as 0.
    EXPECT_EQ(VwCharSeek(st.s, ~uint32_t{0} - 1, 1), 0);
    // The offset is 0xFFFFFFFE, and adding it to 2 wraps round to 0 in 32 bits.
    EXPECT_EQ(VwCharTell(st.s), 0u);
    EXPECT_EQ(VwCharSeek(st.s, 300, 7), 0);
    EXPECT_EQ(VwCharTell(st.s), 300u);
    EXPECT_EQ(VwCharSeek(st.s, 301, -1), 0);
    EXPECT_EQ(VwCharTell(st.s), 301u);
    // 0x10001 cut to 16 bits is 1, so the offset counts from the current position: 301 + 302 =
    // 603.
    EXPECT_EQ(VwCharSeek(st.s, 302, 0x10000 + 1), 0) << "whence is 16 bits";
    EXPECT_EQ(VwCharTell(st.s), 603u);
    EXPECT_TRUE(st.disk.log.empty());
}

TEST(CharSeek, PastTheBufferEmptiesItAndSeeksTheFile) {
    Stream st(counting(5000));
    st.getc();
    st.disk.clear_log();
    // The first offset behind the buffer, which holds 0 to 2047.
    EXPECT_EQ(VwCharSeek(st.s, 2048, 0), 0);
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{seek(0, 2048)}));
    EXPECT_EQ(st.s->bufLen, 0u);
    EXPECT_EQ(st.s->count, 0);
    EXPECT_EQ(VwCharTell(st.s), 2048u);
    st.disk.clear_log();
    EXPECT_EQ(st.getc(), st.content[2048]);
    // The refill checks the position even though the seek has just set it, and finds no second
    // seek necessary.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{tell(2048), read(2048)}));
}

// A fresh stream has an empty buffer, so not even its own position counts as inside it.
TEST(CharSeek, OnAFreshStreamEvenZeroGoesToTheFile) {
    Stream st(counting(10));
    EXPECT_EQ(VwCharSeek(st.s, 0, 0), 0);
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{seek(0, 0)}));
}

TEST(CharSeek, WhenceOneAfterTheWholeBufferStaysPut) {
    Stream st(counting(5000));
    st.take(2048);
    EXPECT_EQ(VwCharTell(st.s), 2048u);
    // The position equals the end of the buffer here, so the target is no longer a buffered byte.
    EXPECT_EQ(VwCharSeek(st.s, 0, 1), 0);
    EXPECT_EQ(VwCharTell(st.s), 2048u);
    EXPECT_EQ(st.take(3), st.expected(2048, 3));
}

TEST(CharSeek, FromTheEndInsideTheBufferMovesOnlyTheFile) {
    Stream st(counting(3000));
    st.getc();
    st.disk.clear_log();
    EXPECT_EQ(VwCharSeek(st.s, static_cast<uint32_t>(-2900), 2), 0);
    // Only the host knows the length, so the target is found by seeking from the end and asking
    // for the position: 3000 - 2900 = 100. That lies in the buffer, and no further call is needed.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{seek(2, static_cast<uint32_t>(-2900)), tell(100)}));
    EXPECT_EQ(VwCharTell(st.s), 100u);
    EXPECT_EQ(st.take(1948), st.expected(100, 1948));
    // The file stands at 100: the refill puts it back behind the buffer.
    st.disk.clear_log();
    EXPECT_EQ(st.getc(), st.content[2048]);
    // 952 is what remains of the file, 3000 - 2048.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{tell(100), seek(0, 2048), read(952)}));
}

TEST(CharSeek, FromTheEndOutsideTheBuffer) {
    Stream st(counting(3000));
    st.getc();
    st.disk.clear_log();
    EXPECT_EQ(VwCharSeek(st.s, static_cast<uint32_t>(-10), 2), 0);
    // The target 2990 is outside the buffer, so it is then handled like a seek from the start,
    // which adds the third call.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{seek(2, static_cast<uint32_t>(-10)), tell(2990), seek(0, 2990)}));
    EXPECT_EQ(st.take(11), st.expected(2990, 11));
}

TEST(CharSeek, FromTheEndFailingLeavesTheStreamUntouched) {
    for (const Op op : {Op::Seek, Op::Tell}) {
        SCOPED_TRACE(op);
        Stream st(counting(3000));
        st.take(10);
        // Taken in the middle of the buffer, so that a reset of the position would be visible.
        const StreamFields before = fields(st.s);
        st.fail(op);
        EXPECT_EQ(VwCharSeek(st.s, static_cast<uint32_t>(-5), 2), -1);
        EXPECT_EQ(fields(st.s), before);
        // When the tell fails, the host's file has already moved to 2995, but the stream goes on
        // with its buffered bytes from 10.
        EXPECT_EQ(st.take(3), st.expected(10, 3));
    }
}

TEST(CharSeek, FailingSeekLeavesTheStreamEmptyAtTheTarget) {
    Stream st(counting(5000));
    st.getc();
    st.fail(Op::Seek);
    // Unlike a failed seek from the end, this one knows its target and takes it as the new
    // position, even though the file did not follow.
    EXPECT_EQ(VwCharSeek(st.s, 2500, 0), -1);
    EXPECT_EQ(st.s->bufLen, 0u);
    EXPECT_EQ(st.s->count, 0);
    EXPECT_EQ(VwCharTell(st.s), 2500u);
    // The next read tries again from there.
    st.disk.clear_log();
    EXPECT_EQ(st.take(2), st.expected(2500, 2));
    // The file still stands at 2048 from the first refill, so the seek that failed is made again
    // here.
    EXPECT_EQ(calls(st.disk), (std::vector<Call>{tell(2048), seek(0, 2500), read(2048)}));
}

// ------------------------------------------------------------ fget_short

TEST(FgetShort, LittleEndianWithMinusOneForMissingBytes) {
    struct Case {
        Bytes file;
        uint16_t value;
    };
    // The values match the low byte plus 256 times the high byte, with -1 for a missing one, cut
    // to 16 bits. For an empty file that is -1 - 256 = -257, or 0xFEFF; with only 0x34 it is 52 -
    // 256 = -204, or 0xFF34.
    const Case cases[] = {
        {{0x34, 0x12}, 0x1234},
        {{0xFF, 0x80}, 0x80FF},
        {{}, 0xFEFF},      // both bytes -1
        {{0x34}, 0xFF34},  // only the low byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Stream st(c.file);
        auto d = std::make_unique<PdxData>();
        // The one member this test sets before the call.
        d->tableStream = st.s;
        EXPECT_EQ(fget_short(d.get()), c.value);
    }
}

// ------------------------------------------------------------ block layer

namespace {

struct OpenLog {
    uint32_t kind;
    std::string name;
    bool operator==(const OpenLog &o) const { return kind == o.kind && name == o.name; }
};
void PrintTo(const OpenLog &o, std::ostream *os) { *os << "open(" << o.kind << ", \"" << o.name << "\")"; }

// Picks out the opens the library asked of the host, in order. The file a test opens itself
// through disk.open is not in the log.
std::vector<OpenLog> opens(const MemoryDisk &disk) {
    std::vector<OpenLog> out;
    for (const BlockCall &c : disk.log) {
        if (c.op == Op::Open) out.push_back({c.a, c.name});
    }
    return out;
}

}  // namespace

TEST(BlockOpen, FullNameThenTheLastComponentBesideTheReference) {
    struct Case {
        const char *name;
        const char *sibling;
    };
    // A slash, a backslash and a colon each end a component, and the last of them counts, so
    // "a:b/c\d" leaves "d". A name without any is still tried twice, and "tables/" leads to a
    // second try with an empty name.
    const Case cases[] = {
        {"tables/stock", "stock"}, {"disk:stock", "stock"}, {"a\\b\\stock", "stock"},
        {"stock", "stock"},        {"tables/", ""},         {"/stock", "stock"},
        {"a:b/c\\d", "d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(Bytes{});
        st.disk.clear_log();
        EXPECT_EQ(VwBlockOpen(st.file, c.name, 0xFFFF), PDX_OPEN_FAILED);
        EXPECT_EQ(opens(st.disk), (std::vector<OpenLog>{{1, c.name}, {9, c.sibling}}));
        // Two opens and nothing else: a failed try leaves no file to close.
        EXPECT_EQ(st.disk.log.size(), 2u);
    }
}

TEST(BlockOpen, EachStepReturnsTheFileItOpened) {
    Stream st(Bytes{});
    // Both files share their last component, so the name of the opened file tells which step found
    // it.
    st.disk.put("tables/stock", counting(10));
    st.disk.put("dir/stock", counting(20));

    BlockFile *by_path = VwBlockOpen(st.file, "tables/stock", 0);
    ASSERT_NE(by_path, PDX_OPEN_FAILED);
    // The cast relies on the host's BlockFile being the start of a MemoryFile.
    EXPECT_EQ(reinterpret_cast<MemoryFile *>(by_path)->name, "tables/stock");

    st.disk.clear_log();
    BlockFile *beside = VwBlockOpen(st.file, "elsewhere/stock", 0);
    ASSERT_NE(beside, PDX_OPEN_FAILED);
    EXPECT_EQ(reinterpret_cast<MemoryFile *>(beside)->name, "dir/stock") << "beside dir/f";
    EXPECT_EQ(opens(st.disk), (std::vector<OpenLog>{{1, "elsewhere/stock"}, {9, "stock"}}));

    EXPECT_EQ(VwBlockClose(by_path), 0);
    EXPECT_EQ(VwBlockClose(beside), 0);
    // The one left open is the reference file, which the opens must not close.
    EXPECT_EQ(st.disk.open_count(), 1);
}

TEST(BlockOpen, EmptyNameAsksNothing) {
    Stream st(Bytes{});
    st.disk.clear_log();
    // An empty full name stops before the first try, whereas "tables/" above still asks for its
    // empty last component.
    EXPECT_EQ(VwBlockOpen(st.file, "", 0), PDX_OPEN_FAILED);
    EXPECT_TRUE(st.disk.log.empty());
}

// A host whose open slot answers success without handing a file has opened
// nothing: the open fails, and nothing is later closed or read through NULL.
TEST(BlockOpen, SuccessWithoutAFileIsAFailure) {
    BlockFile host{};
    int asked = 0;
    // The open slot is a plain function pointer, so the lambda cannot capture the counter and
    // reaches it through a static.
    static int *asked_at = nullptr;
    asked_at = &asked;
    host.open = [](BlockFile **result, uint32_t, const void *, uint32_t) {
        ++*asked_at;
        *result = nullptr;
        return 0;
    };
    EXPECT_EQ(VwBlockOpen(&host, "dir/t.mb", 0), PDX_OPEN_FAILED);
    EXPECT_EQ(asked, 2);  // by its path, then beside the reference
    CharStream *s = VwBlockToChar(&host);
    ASSERT_NE(s, nullptr);
    // The failure must pass through as PDX_OPEN_FAILED, not as a stream over a null file.
    EXPECT_EQ(VwCharBlockOpen(s, "t.mb", 0), PDX_OPEN_FAILED);
    // Gives up the stream without a close, which matters because this host has no close slot to
    // call.
    VwCharToBlock(s);
}

TEST(BlockOpen, LastComponentMustFitTheSiblingName) {
    const std::string fits(255, 'n');
    const std::string too_long(256, 'n');
    Stream st(Bytes{});
    // Placed only beside the reference, so the full name fails and the second step has to find it.
    st.disk.put("dir/" + fits, counting(1));

    st.disk.clear_log();
    BlockFile *f = VwBlockOpen(st.file, ("x/" + fits).c_str(), 0);
    ASSERT_NE(f, PDX_OPEN_FAILED);
    EXPECT_EQ(opens(st.disk), (std::vector<OpenLog>{{1, "x/" + fits}, {9, fits}}));
    VwBlockClose(f);

    st.disk.clear_log();
    EXPECT_EQ(VwBlockOpen(st.file, ("x/" + too_long).c_str(), 0), PDX_OPEN_FAILED);
    // The limit concerns only the second step: the full name, long as it is, is still tried once.
    EXPECT_EQ(opens(st.disk), (std::vector<OpenLog>{{1, "x/" + too_long}}));
}

TEST(BlockLayer, ReadSeekTellTurnSlotResultsIntoZeroOrMinusOne) {
    Stream st(counting(300));
    uint8_t buf[256];
    uint16_t got = 0;
    EXPECT_EQ(VwBlockSeek(st.file, 250, 0), 0);
    EXPECT_EQ(calls(st.disk).back(), seek(0, 250)) << "whence goes before the offset";
    EXPECT_EQ(VwBlockTell(st.file), 250u);
    EXPECT_EQ(VwBlockRead(st.file, buf, 256, &got), 0);
    // Only 50 bytes lie between 250 and the end at 300. A short read counts as success, and the
    // count alone tells how much arrived.
    EXPECT_EQ(got, 50);
    EXPECT_EQ(Bytes(buf, buf + 50), Bytes(st.content.begin() + 250, st.content.end()));
    EXPECT_EQ(VwBlockSeek(st.file, static_cast<uint32_t>(-300), 2), 0);
    EXPECT_EQ(VwBlockTell(st.file), 0u);

    st.fail(Op::Read);
    EXPECT_EQ(VwBlockRead(st.file, buf, 10, &got), -1);
    st.fail(Op::Seek);
    EXPECT_EQ(VwBlockSeek(st.file, 5, 0), -1);
    st.fail(Op::Tell);
    // A failed tell has no separate result, so the largest 32-bit value stands for the failure.
    EXPECT_EQ(VwBlockTell(st.file), 0xFFFFFFFFu);
}

namespace {
// At file scope because the close slot takes a plain function, which has no other way to report
// that it ran.
int closes = 0;
int failing_close(BlockFile *) {
    ++closes;
    return -7;
}
}  // namespace

TEST(BlockLayer, CloseAlwaysAnswersZero) {
    BlockFile f{};
    f.close = failing_close;
    closes = 0;
    // The slot's -7 is dropped, so a caller cannot learn from this result that closing failed.
    EXPECT_EQ(VwBlockClose(&f), 0);
    EXPECT_EQ(closes, 1);
}

// -------------------------------------------------- streams over new files

TEST(CharBlockOpen, NewStreamOverTheFileItOpensAndCloseClosesIt) {
    Stream st(counting(10));
    st.disk.put("dir/memo", counting(3000));
    // There is no file "memo" by that path, so it is found beside the reference as "dir/memo".
    CharStream *m = VwCharBlockOpen(st.s, "memo", 0);
    ASSERT_NE(m, PDX_OPEN_FAILED);
    // The new stream has its own file, so reading it does not move the one it was opened from.
    ASSERT_NE(m->block, st.file);
    EXPECT_EQ(VwCharTell(m), 0u);
    EXPECT_EQ(pdx::VwCharGetc(m), counting(3000)[0]);
    EXPECT_EQ(st.disk.open_count(), 2);
    st.disk.clear_log();
    EXPECT_EQ(VwCharBlockClose(m), 0);
    ASSERT_EQ(st.disk.log.size(), 1u);
    EXPECT_EQ(st.disk.log[0].op, Op::Close);
    EXPECT_NE(st.disk.log[0].file, reinterpret_cast<MemoryFile *>(st.file)->id) << "closed the reference";
    EXPECT_EQ(st.disk.open_count(), 1);

    EXPECT_EQ(VwCharBlockOpen(st.s, "absent", 0), PDX_OPEN_FAILED);
    EXPECT_EQ(VwCharBlockOpen(st.s, "", 0), PDX_OPEN_FAILED);
    // Neither failed open leaves a file behind.
    EXPECT_EQ(st.disk.open_count(), 1);
}

TEST(CharToBlock, HandsBackTheFileUnclosed) {
    MemoryDisk disk;
    disk.put("f", counting(10));
    BlockFile *file = disk.open("f");
    CharStream *s = VwBlockToChar(file);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VwCharToBlock(s), file);
    // Neither making the stream nor giving it up calls the host; the file goes back to the caller
    // still open.
    EXPECT_TRUE(disk.log.empty());
    EXPECT_EQ(disk.open_count(), 1);
}
