// The filter's face towards the host: routine table, information items, the
// stream data record, SO registration, user words and the exported data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/pdx_data.h"
#include "pdxfilter.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

// Fills a buffer before a call. Comparing the whole buffer afterwards then shows two things at
// once: that the expected bytes were written and that nothing beyond them was. Being non-zero, it
// also reveals a zero that was stored.
constexpr uint8_t kUntouched = 0xEE;

// Copies the object's bytes in the machine's own order, with the width taken from the type:
// uint16_t{28} gives two bytes. T can also be deduced as an array, so three uint16_t ids give six
// bytes.
template <typename T>
Bytes bytes_of(const T &value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

Bytes bytes_of(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return Bytes(b, b + n);
}

// A PdxData whose every byte says where it is, so that a stray write shows.
struct PatternedData {
    // The record comes from VwAllocProc and is released through VwFreeProc as the deleter, so it
    // stays paired with the library's own allocator even when an assertion leaves the test early.
    std::unique_ptr<PdxData, void (*)(PdxData *)> d{VwAllocProc(), VwFreeProc};
    PatternedData() {
        auto *b = reinterpret_cast<uint8_t *>(d.get());
        // Byte 0 becomes 1, byte 1 becomes 8, and byte 37 wraps from 260 to 4. As 7 is odd, 256
        // neighbouring bytes all differ, so copying from a slightly wrong offset shows as well.
        for (size_t i = 0; i < sizeof(PdxData); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Returns a copy, so a snapshot taken before a call stays as it was while the record changes.
    Bytes bytes() const { return bytes_of(d.get(), sizeof(PdxData)); }
};

// Distinct routine values that are only stored, never called.
PdxRoutine marker(int k) { return reinterpret_cast<PdxRoutine>(static_cast<uintptr_t>(0x10000 + 16 * k)); }

// Binds a block file and leaves every SO slot holding SODummy.
void bind(PdxData *d, MemoryDisk &disk) {
    disk.put("t.db", Bytes(16, 0));
    CharStream *s = nullptr;
    // The 16 zero bytes are not a table and need not be one: VwLocalUp only wraps the file, and
    // its resetting of the slots is what the callers want.
    VwLocalUp(disk.open("t.db"), &s, d);
    VwCharToBlock(s);
}

}  // namespace

// ------------------------------------------------------------ routine table

TEST(RoutineTable, SlotsForEveryInterfaceLevel) {
    // 18 and 19 lie on either side of the level at which the last slot appears; 0 and 65535 are
    // the ends of the 16-bit range.
    for (const unsigned level : {0u, 18u, 19u, 65535u}) {
        SCOPED_TRACE(level);
        RoutineTable t;
        std::memset(&t, kUntouched, sizeof t);
        VwGetRtns(&t, static_cast<uint16_t>(level));
        EXPECT_EQ(t.VwStreamOpen, &VwStreamOpen);
        EXPECT_EQ(t.VwStreamSection, &VwStreamSection);
        EXPECT_EQ(t.VwStreamRead, &VwStreamRead);
        EXPECT_EQ(t.VwStreamTell, &VwStreamTell);
        EXPECT_EQ(t.VwStreamSeek, &VwStreamSeek);
        EXPECT_EQ(t.VwGetInfo, &VwGetInfo);
        EXPECT_EQ(t.VwGetData, &VwGetData);
        EXPECT_EQ(t.VwSetData, &VwSetData);
        EXPECT_EQ(t.VwLocalUp, &VwLocalUp);
        EXPECT_EQ(t.VwLocalDown, &VwLocalDown);
        EXPECT_EQ(t.VwAllocProc, &VwAllocProc);
        EXPECT_EQ(t.VwFreeProc, &VwFreeProc);
        EXPECT_EQ(t.VwSetUser, &VwSetUser);
        EXPECT_EQ(t.VwSetSoRtn, &VwSetSoRtn);
        EXPECT_EQ(t.VwStreamClose, &VwStreamClose);
        // The table was filled with 0xEE beforehand, so a null here proves that VwGetRtns stored
        // it and did not merely skip the slot.
        EXPECT_EQ(t.unused15, nullptr);
        EXPECT_EQ(t.unused16, nullptr);
        EXPECT_EQ(t.VwStreamReadRecord, &VwStreamReadRecord);
        if (level >= 19) {
            EXPECT_EQ(t.VwDoSpecial, &VwDoSpecial);
        } else {
            // Below level 19 the slot must keep its fill, since a write here would overrun a table
            // that ends at slot 17. It is compared as bytes because the fill is not a usable
            // routine value.
            EXPECT_EQ(bytes_of(t.VwDoSpecial), Bytes(sizeof t.VwDoSpecial, kUntouched)) << "slot 18 written";
        }
    }
}

// -------------------------------------------------------- information items

namespace {

struct InfoCase {
    uint32_t item;
    // The exact answer, whose length counts as much as its value: an item answered with four bytes
    // instead of two fails the comparison.
    Bytes written;
};

// Several values have to agree with other tests here: item 1 is the 28 bytes of the save area,
// item 3 the size of PdxInit, item 5 the size of VwPdxId, and items 6 and 7 the count and ids of
// its used entries. A change to one of these needs the same change there.
std::vector<InfoCase> fixed_items() {
    const uint16_t ids[3] = {1206, 1207, 1217};
    return {
        {1, bytes_of(uint16_t{28})},
        {2, bytes_of(static_cast<uint16_t>(offsetof(PdxData, soRoutines)))},
        {3, bytes_of(uint16_t{57})},
        {4, bytes_of(uint16_t{400})},
        {5, bytes_of(uint16_t{440})},
        {6, bytes_of(uint16_t{3})},
        {7, bytes_of(ids)},
        {10, bytes_of(uint16_t{0})},
        {11, bytes_of(uint16_t{0})},
        {12, bytes_of(uint32_t{0x12345678})},
        // Only the low 16 bits of the item number count.
        {65537, bytes_of(uint16_t{28})},
        {0x10000 + 12, bytes_of(uint32_t{0x12345678})},
    };
}

// Asks for an item into a buffer of untouched bytes; returns the result and
// the buffer.
uint16_t ask(uint32_t item, Bytes &buffer) {
    // 32 bytes are more than the longest answer, the 12 bytes of the date, so there is room behind
    // each answer to notice an overrun.
    buffer.assign(32, kUntouched);
    return VwGetInfo(buffer.data(), item, 0);
}

}  // namespace

TEST(Info, FixedItemsWriteExactlyTheirBytes) {
    for (const InfoCase &c : fixed_items()) {
        SCOPED_TRACE(c.item);
        Bytes buffer;
        ASSERT_EQ(ask(c.item, buffer), 1);
        Bytes expected = c.written;
        // Pads the expectation with the fill byte up to 32 bytes. Item 1, for example, expects two
        // bytes of value followed by thirty of 0xEE.
        expected.resize(buffer.size(), kUntouched);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(Info, SoRoutinesOffsetIs1924WithFourBytePointers) {
    Bytes buffer;
    ASSERT_EQ(ask(2, buffer), 1);
    uint16_t offset;
    std::memcpy(&offset, buffer.data(), sizeof offset);
    EXPECT_EQ(offset, offsetof(PdxData, soRoutines));
    // The fixed number holds only where pointers have four bytes. On other builds the answer just
    // has to match offsetof.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(offset, 1924);
    }
}

TEST(Info, BuildDateAndTimeInTheirForms) {
    Bytes date;
    ASSERT_EQ(ask(8, date), 1);
    // The form is that of the __DATE__ macro, such as "Jan  5 2000": 11 characters and a
    // terminating zero, which leaves 20 of the 32 bytes untouched. The terminator is asserted
    // before the text is used.
    ASSERT_EQ(date[11], 0);
    EXPECT_EQ(Bytes(date.begin() + 12, date.end()), Bytes(20, kUntouched));
    const std::string d(date.begin(), date.begin() + 11);
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    for (const char *m : kMonths) month |= d.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << d;
    EXPECT_EQ(d[3], ' ');
    // A day below 10 is padded with a space and not a zero, so '0' is not accepted here.
    EXPECT_TRUE(d[4] == ' ' || (d[4] >= '1' && d[4] <= '3')) << d;
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // can have.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[5]))) << d;
    EXPECT_EQ(d[6], ' ');
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[i]))) << d;

    Bytes time;
    ASSERT_EQ(ask(9, time), 1);
    // Eight characters as hh:mm:ss and a terminating zero make 9 bytes, so 23 stay untouched.
    ASSERT_EQ(time[8], 0);
    EXPECT_EQ(Bytes(time.begin() + 9, time.end()), Bytes(23, kUntouched));
    const std::string t(time.begin(), time.begin() + 8);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
    for (const int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    EXPECT_LE(std::stoi(t.substr(0, 2)), 23);
    EXPECT_LE(std::stoi(t.substr(3, 2)), 59);
    // 60 is allowed because a clock may show a leap second.
    EXPECT_LE(std::stoi(t.substr(6, 2)), 60);
}

TEST(Info, UnknownItemsWriteNothing) {
    // The large numbers are unknown after the cut to 16 bits too: 65536 becomes 0, 65549 becomes
    // 13 and 0xFFFFFFFF becomes 65535.
    for (const uint32_t item : {0u, 13u, 14u, 15u, 99u, 255u, 400u, 65535u, 65536u, 65549u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(item);
        Bytes buffer;
        EXPECT_EQ(ask(item, buffer), 0);
        EXPECT_EQ(buffer, Bytes(32, kUntouched));
    }
}

// ------------------------------------------------------------- SO routines

TEST(SoRoutines, EachIdHasItsSlot) {
    struct Case {
        int id;
        int slot;
    };
    // In these cases the slot is the id minus one, except for a rotation in the middle: 14 goes to
    // slot 15, 15 to slot 13 and 16 to slot 14. Code that indexes soRoutines directly has to
    // follow this mapping.
    const Case cases[] = {{1, 0},   {13, 12}, {14, 15}, {15, 13}, {16, 14},
                          {17, 16}, {65, 64}, {0x10000 + 14, 15}};  // the id is 16 bits
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        PatternedData p;
        MemoryDisk disk;
        bind(p.d.get(), disk);
        // The snapshot has to come after bind, which itself changes the record. From here on the
        // only difference allowed is the one slot patched in below.
        Bytes expected = p.bytes();
        VwSetSoRtn(c.id, marker(1), p.d.get());
        const PdxRoutine routine = marker(1);
        std::memcpy(expected.data() + offsetof(PdxData, soRoutines) + c.slot * sizeof(PdxRoutine), &routine,
                    sizeof routine);
        EXPECT_EQ(p.bytes(), expected);
    }
}

TEST(SoRoutines, IdsOutsideOneTo65ChangeNothing) {
    // 0 and 66 are the nearest ids outside the range, and 0x10000 is cut to 0. The record is not
    // bound here, so its slots still hold the byte pattern and any store into them would show.
    for (const int id : {0, 66, -1, -32768, 32767, 0x10000}) {
        SCOPED_TRACE(id);
        PatternedData p;
        const Bytes before = p.bytes();
        VwSetSoRtn(id, marker(1), p.d.get());
        EXPECT_EQ(p.bytes(), before);
    }
}

TEST(SoRoutines, NullRegistersSODummyAndTheLastRegistrationWins) {
    PatternedData p;
    MemoryDisk disk;
    bind(p.d.get(), disk);
    VwSetSoRtn(17, marker(1), p.d.get());
    VwSetSoRtn(17, marker(2), p.d.get());
    EXPECT_EQ(p.d->soRoutines[16], marker(2));
    // Passing null takes a routine back out, yet the slot goes on holding something that can be
    // called.
    VwSetSoRtn(17, nullptr, p.d.get());
    EXPECT_EQ(p.d->soRoutines[16], &SODummy);
}

TEST(LocalUp, ResetsEverySlotAndTouchesNothingElse) {
    PatternedData p;
    // Set before the snapshot, so the user words are part of what VwLocalUp must preserve. A host
    // may therefore set them before it wraps the file.
    VwSetUser(~uintptr_t{0} - 1, uintptr_t{0x5EC0DD}, p.d.get());
    for (int id = 1; id <= PDX_SO_COUNT; ++id) VwSetSoRtn(id, marker(id), p.d.get());
    // The expectation starts as a copy of the record and is then patched with just the parts
    // VwLocalUp may change: the routine slots, valueMode and the members from damageRoutine
    // onwards.
    Bytes expected = p.bytes();
    for (size_t k = 0; k < PDX_SO_COUNT; ++k) {
        const PdxRoutine dummy = &SODummy;
        std::memcpy(expected.data() + offsetof(PdxData, soRoutines) + k * sizeof(PdxRoutine), &dummy, sizeof dummy);
    }
    const uint16_t preview = PDX_VALUES_PREVIEW;  // every table starts as a preview
    std::memcpy(expected.data() + offsetof(PdxData, valueMode), &preview, sizeof preview);
    // and without a damage routine or an open table.
    PdxData cleared;
    // clear_extensions runs on a copy, because the real record must still hold its old bytes when
    // VwLocalUp is called.
    std::memcpy(&cleared, p.d.get(), sizeof cleared);
    pdx::clear_extensions(&cleared);
    const size_t extensions = offsetof(PdxData, damageRoutine);
    // Takes over the bytes from damageRoutine to the end of the record. If clear_extensions
    // changed anything before that offset, it would not reach the expectation and the comparison
    // would fail only if VwLocalUp changed it too.
    std::memcpy(expected.data() + extensions, reinterpret_cast<const uint8_t *>(&cleared) + extensions,
                sizeof(PdxData) - extensions);

    MemoryDisk disk;
    disk.put("t.db", Bytes(5000, 1));
    BlockFile *file = disk.open("t.db");
    CharStream *s = nullptr;
    VwLocalUp(file, &s, p.d.get());
    EXPECT_EQ(p.bytes(), expected);
    EXPECT_EQ(p.d->soUser1, ~uintptr_t{0} - 1);
    EXPECT_EQ(p.d->soUser2, uintptr_t{0x5EC0DD});

    // A fresh stream at offset 0; wrapping asks nothing of the file.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->block, file);
    EXPECT_EQ(VwCharTell(s), 0u);
    EXPECT_TRUE(disk.log.empty());

    BlockFile *back = nullptr;
    // VwLocalDown hands the file back through its second argument and accepts a null record. The
    // file stays open because it belongs to the host, which has to close it.
    VwLocalDown(s, &back, nullptr);
    EXPECT_EQ(back, file);
    EXPECT_EQ(disk.open_count(), 1) << "the host's file was closed";
    EXPECT_TRUE(disk.log.empty());
}

// --------------------------------------------------------------- save area

// Untagged command words, whatever the other words are (values, or
// pointers to a few KiB of the host's memory), change nothing anywhere.
TEST(DoSpecial, UntaggedCommandsWriteNothing) {
    constexpr size_t kCanary = 4096;
    std::vector<Bytes> canaries(5, Bytes(kCanary, kUntouched));
    PatternedData p;
    const Bytes record = p.bytes();
    std::vector<uintptr_t> words;
    // Stores the addresses of the canaries' contents. They stay valid because neither the vector
    // nor its buffers are resized afterwards.
    for (Bytes &c : canaries) words.push_back(reinterpret_cast<uintptr_t>(c.data()));
    const uintptr_t record_word = reinterpret_cast<uintptr_t>(p.d.get());
    const uintptr_t value_sets[][5] = {
        {record_word, PDX_VALUES_WHOLE, 0, 0, 0},
        {record_word, words[1], words[2], words[3], words[4]},
        {words[0], words[1], words[2], words[3], words[4]},
        {words[0], 1, 1, 1, 1},
        {0, 0, 0, 0, 0},
    };
    // The last two commands are near misses of the tag, one too high and shifted down by 8 bits,
    // so only an exact match may count as tagged. 0x10001 would turn into 1 if the command were
    // cut to 16 bits.
    for (uintptr_t command : {uintptr_t{0}, uintptr_t{1}, uintptr_t{2}, uintptr_t{3}, uintptr_t{0x10001},
                              uintptr_t{PDX_SPECIAL_TAG} + 1, uintptr_t{PDX_SPECIAL_TAG >> 8}}) {
        for (const auto &v : value_sets) {
            SCOPED_TRACE(testing::Message() << command << " " << v[0]);
            VwDoSpecial(command, v[0], v[1], v[2], v[3], v[4]);
            for (const Bytes &c : canaries) EXPECT_EQ(c, Bytes(kCanary, kUntouched));
            EXPECT_EQ(p.bytes(), record);
        }
    }
}

// A tagged request whose record is smaller than the library's is refused
// without a byte written: its size is read first.
TEST(DoSpecial, ARequestTooSmallIsNotWritten) {
    for (uint32_t command : {PDX_REQ_LEVEL, PDX_REQ_DAMAGE_KINDS}) {
        // The sizes run from nothing up to one byte short of a full PdxRequest, which is the
        // closest value that must still be refused.
        for (uint32_t size : {0u, 4u, static_cast<uint32_t>(sizeof(PdxRequest) - 1)}) {
            SCOPED_TRACE(testing::Message() << command << " " << size);
            // The memory is larger than the size the request claims, so a wrong write lands in the
            // test's own buffer and shows up in the comparison.
            Bytes raw(sizeof(PdxRequest) + 64, kUntouched);
            PdxRequest r = pdx_request(command, nullptr, 0);
            r.size = size;
            std::memcpy(raw.data(), &r, sizeof r);
            const Bytes before = raw;
            VwDoSpecial(PDX_SPECIAL_TAG, reinterpret_cast<uintptr_t>(raw.data()), 0, 0, 0, 0);
            EXPECT_EQ(raw, before);
        }
    }
    // Passes by returning: the null address must be noticed before the size is read through it.
    VwDoSpecial(PDX_SPECIAL_TAG, 0, 0, 0, 0, 0);  // no request at all
}

// Each request: its status, what it hands out, and the record's bytes it
// changes (only valueMode or damageRoutine).
TEST(DoSpecial, RequestsAnswerAndChangeOnlyTheirMember) {
    struct Case {
        uint32_t command, value;
        bool with_record;
        int32_t status;
        size_t changed;  // offset of the member set, or kNone
        // The value expected at that offset, held in 64 bits so that it can carry either a mode or
        // a routine pointer.
        uint64_t member;
    };
    // No member can have this offset, whereas 0 would be a valid one.
    constexpr size_t kNone = SIZE_MAX;
    const PdxRoutine routine = marker(3);
    // Requests that set a member need a record and are refused without one, while the level is
    // answered without. Of the modes tried, 2 is refused and must leave valueMode alone.
    const Case cases[] = {
        {PDX_REQ_LEVEL, 0, false, PDX_REQ_DONE, kNone, 0},
        {PDX_REQ_VALUES, PDX_VALUES_WHOLE, true, PDX_REQ_DONE, offsetof(PdxData, valueMode), PDX_VALUES_WHOLE},
        {PDX_REQ_VALUES, PDX_VALUES_PREVIEW, true, PDX_REQ_DONE, offsetof(PdxData, valueMode), PDX_VALUES_PREVIEW},
        {PDX_REQ_VALUES, 2, true, PDX_REQ_REFUSED, kNone, 0},
        {PDX_REQ_VALUES, PDX_VALUES_WHOLE, false, PDX_REQ_REFUSED, kNone, 0},
        {PDX_REQ_DAMAGE, 0, true, PDX_REQ_DONE, offsetof(PdxData, damageRoutine), reinterpret_cast<uintptr_t>(routine)},
        {PDX_REQ_DAMAGE, 0, false, PDX_REQ_REFUSED, kNone, 0},
        {PDX_REQ_DAMAGE_KINDS, 0, true, PDX_REQ_DONE, kNone, 0},
        {0, 0, true, PDX_REQ_REFUSED, kNone, 0},
        {99, 0, true, PDX_REQ_REFUSED, kNone, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.value);
        PatternedData p;
        p.d->blobMemoName = 0;  // a table with memo fields, or none at all
        p.d->tableState = 0;    // no reading runs
        // Taken after the two members above are set, so that those assignments do not count as
        // changes made by the request.
        Bytes expected = p.bytes();
        if (c.changed != kNone) {
            const size_t width = c.changed == offsetof(PdxData, valueMode) ? 2 : sizeof(PdxRoutine);
            // Copies the first 2 or pointer-size bytes of a 64-bit value, which are its low bytes
            // on a little-endian machine.
            std::memcpy(expected.data() + c.changed, &c.member, width);
        }
        PdxRequest r = pdx_request(c.command, c.with_record ? p.d.get() : nullptr, c.value);
        // Every request carries the routine, so those other than PDX_REQ_DAMAGE also prove that
        // they do not store it.
        r.routine = routine;
        EXPECT_EQ(pdx_send(VwDoSpecial, &r), c.status);
        EXPECT_EQ(p.bytes(), expected);
        if (c.command == PDX_REQ_LEVEL) {
            // The request went in with value 0, so the 2 must have been put there by the library.
            EXPECT_EQ(r.value, 2u);
        }
    }
}

TEST(DoSpecial, ListsTheLaterFileIdsAndTheTypes) {
    PdxRequest ids = pdx_request(PDX_REQ_FILE_IDS, nullptr, 0);
    ASSERT_EQ(pdx_send(VwDoSpecial, &ids), PDX_REQ_DONE);
    // The items stay the library's own: the test reads count entries through the pointer and does
    // not free them.
    const auto *list = static_cast<const uint16_t *>(ids.items);
    EXPECT_EQ(std::vector<uint16_t>(list, list + ids.count), (std::vector<uint16_t>{1218, 1219}));

    PdxRequest types = pdx_request(PDX_REQ_TYPES, nullptr, 0);
    ASSERT_EQ(pdx_send(VwDoSpecial, &types), PDX_REQ_DONE);
    const auto *t = static_cast<const PdxTypeInfo *>(types.items);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < types.count; ++i) {
        names.push_back(std::to_string(t[i].type) + " " + t[i].name + " " + std::to_string(t[i].firstVersion));
    }
    // The order is part of the expectation. The types present from version 0 come first and those
    // from version 10 after them, so the type numbers do not simply rise.
    EXPECT_EQ(names, (std::vector<std::string>{"1 text 0", "2 date 0", "3 short 0", "5 money 0", "6 number 0",
                                               "12 memo 0", "13 binary 0", "14 formatted memo 0", "15 OLE 0",
                                               "16 graphic 0", "4 long 10", "9 logical 10", "20 time 10",
                                               "21 timestamp 10", "22 autoincrement 10", "23 BCD 10",
                                               "24 bytes 10"}));
}

// Every damage kind once, in order (entry k - 1 is kind k), with the words
// a host composes its lines from; the kinds after which no record follows
// are those the damage routine's description says end the walk.
TEST(DoSpecial, ServesTheDamageKinds) {
    PdxRequest r = pdx_request(PDX_REQ_DAMAGE_KINDS, nullptr, 0);
    ASSERT_EQ(pdx_send(VwDoSpecial, &r), PDX_REQ_DONE);
    // The last kind's number doubles as the count, which works only while PDX_DAMAGE_TABLE_READ
    // stays the highest kind and the numbering has no gaps.
    ASSERT_EQ(r.count, uint32_t{PDX_DAMAGE_TABLE_READ});
    const auto *kinds = static_cast<const PdxDamageInfo *>(r.items);
    std::vector<uint16_t> ending;
    for (uint32_t i = 0; i < r.count; ++i) {
        const PdxDamageInfo &k = kinds[i];
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(k.kind, i + 1);
        EXPECT_GE(k.scope, PDX_DAMAGE_SCOPE_CELL);
        EXPECT_LE(k.scope, PDX_DAMAGE_SCOPE_READ);
        for (const char *w : {k.one, k.many, k.words}) {
            ASSERT_NE(w, nullptr);
            EXPECT_GT(std::strlen(w), 0u);
        }
        if (k.endsWalk != 0) ending.push_back(k.kind);
    }
    EXPECT_EQ(ending, (std::vector<uint16_t>{PDX_DAMAGE_RECORD_CUT, PDX_DAMAGE_CHAIN_END, PDX_DAMAGE_CHAIN_LOOP,
                                             PDX_DAMAGE_CHAIN_OUTSIDE, PDX_DAMAGE_TABLE_READ}));
    // Kinds count from 1 and the array from 0, hence the minus one.
    EXPECT_STREQ(kinds[PDX_DAMAGE_MEMO_OUTSIDE - 1].words, "outside the memo file, read as empty");
}

TEST(SaveArea, GetDataCopiesOutBytes0To27) {
    PatternedData p;
    const Bytes before = p.bytes();
    Bytes out(64, kUntouched);
    VwGetData(out.data(), p.d.get());
    Bytes expected(before.begin(), before.begin() + 28);
    // The output is 64 bytes long, so the 36 after the save area must keep their fill.
    expected.resize(64, kUntouched);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(p.bytes(), before);
}

TEST(SaveArea, SetDataWritesBytes0To27Only) {
    PatternedData p;
    Bytes expected = p.bytes();
    // The source holds more than 28 bytes, all different from zero, so copying too much would
    // alter the record from byte 28 on.
    const Bytes in(64, 0x3C);
    VwSetData(in.data(), p.d.get());
    std::fill(expected.begin(), expected.begin() + 28, 0x3C);
    EXPECT_EQ(p.bytes(), expected);
}

TEST(SaveArea, GetThenSetLeavesTheRecordAsItWas) {
    PatternedData p;
    const Bytes before = p.bytes();
    uint8_t area[28];
    VwGetData(area, p.d.get());
    VwSetData(area, p.d.get());
    EXPECT_EQ(p.bytes(), before);
}

// -------------------------------------------------------------- allocation

TEST(Allocation, RecordOfTheLayoutsSizeAndNullFreeIsHarmless) {
    PdxData *d = VwAllocProc();
    ASSERT_NE(d, nullptr);
    std::memset(d, 0, sizeof *d);  // every byte of the record is there
    VwFreeProc(d);
    VwFreeProc(nullptr);
}

TEST(Allocation, SUAllocGivesZeroBytes) {
    for (const uint32_t size : {1u, 100u, 5000u}) {
        SCOPED_TRACE(size);
        // Leave dirty memory behind for the allocator to hand out again.
        void *dirty = std::malloc(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xFF, size);
        std::free(dirty);
        // The block is released with std::free below, so SUAlloc has to return memory that free
        // accepts.
        auto *p = static_cast<uint8_t *>(SUAlloc(size, 12345));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + size), Bytes(size, 0));
        std::free(p);
    }
}

// ----------------------------------------------------------- exported data

TEST(ExportedData, FileIdsAndTypeNames) {
    // Ten entries of 44 bytes each. The three used ones come first and the other seven must be
    // zero throughout.
    ASSERT_EQ(sizeof VwPdxId, 440u);
    struct Entry {
        uint16_t id;
        const char *name;
    };
    const Entry used[] = {{1206, "Paradox Version 2/3"}, {1207, "Paradox Version 3.5"}, {1217, "Paradox Version 4"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VwPdxId[i].fileId, used[i].id);
        EXPECT_EQ(VwPdxId[i].fileClass, 122);
        Bytes name(41, 0);
        std::memcpy(name.data(), used[i].name, std::strlen(used[i].name));
        EXPECT_EQ(bytes_of(VwPdxId[i].name, 41), name) << "zero-padded";
    }
    for (int i = 3; i < 10; ++i) EXPECT_EQ(bytes_of(VwPdxId[i]), Bytes(44, 0)) << "entry " << i;
}

TEST(ExportedData, BlobLabelsAndInitDataOffset) {
    // Three labels of 19 bytes each make 57. The first is 13 characters, 4 spaces and 2 zeros; the
    // last shows only one zero because the literal's own terminator supplies the other.
    const char expected[57] = "<BLOB Binary>    \0\0<BLOB OLE Object>\0\0<BLOB Graphic>   \0";
    ASSERT_EQ(sizeof PdxInit, 57u);
    EXPECT_EQ(bytes_of(PdxInit, 57), bytes_of(expected, 57));
    EXPECT_EQ(InitDataOffset, offsetof(PdxData, initData));
    if (sizeof(void *) == 4) {
        EXPECT_EQ(InitDataOffset, 1867u);
    }
}

// ---------------------------------------------------------------- user words

namespace {

struct MarkSeen {
    uintptr_t user1 = 0, user2 = 0;
    std::vector<uintptr_t> kinds;
};
// A registered routine is a plain function pointer and cannot capture anything, so note_mark finds
// its results here. It must point to a live MarkSeen before reading starts.
MarkSeen *g_seen = nullptr;

intptr_t note_mark(uintptr_t kind, uintptr_t, uintptr_t user1, uintptr_t user2) {
    g_seen->user1 = user1;
    g_seen->user2 = user2;
    g_seen->kinds.push_back(kind);
    // With 0 as the answer the reading goes on, which is why the test sees the marks of all three
    // records.
    return 0;
}

int cells_seen = 0;
void count_cell(const void *, uintptr_t, uintptr_t) { ++cells_seen; }

Bytes three_records() {
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "N");
    for (int16_t i = 1; i <= 3; ++i) t.record({short_int(i)});
    return t.build();
}

// Opens the table on a fresh record with no SO routine but the given ones.
struct BareSession {
    // Declared first and therefore destroyed last; the destructor below still needs it to close
    // the file.
    MemoryDisk disk;
    PdxData *d = VwAllocProc();
    CharStream *s = nullptr;
    PdxFileInfo info{};
    explicit BareSession(const Bytes &table) {
        // VwLocalUp has to come after this fill, since it replaces the garbage in the routine
        // slots with SODummy before anything can call them.
        std::memset(d, 0xA5, sizeof *d);  // the record comes uncleared
        disk.put("t.db", table);
        VwLocalUp(disk.open("t.db"), &s, d);
    }
    int32_t open() { return VwStreamOpen(s, PDX_FILE_ID_V4, "t.db", &info, d); }
    ~BareSession() {
        // Gets the host's file back out of the stream, closes it as its owner and only then frees
        // the record.
        BlockFile *f = VwCharToBlock(s);
        f->close(f);
        VwFreeProc(d);
    }
};

}  // namespace

TEST(UserWords, ReachTheSoRoutinesUnchangedAtFullWidth) {
    MarkSeen seen;
    g_seen = &seen;
    BareSession b(three_records());
    ASSERT_EQ(b.open(), 0);
    // Registration has to follow VwLocalUp, which the constructor runs, because that call resets
    // every slot.
    VwSetSoRtn(PDX_SO_MARK, reinterpret_cast<PdxRoutine>(note_mark), b.d);
    // A host's own context pointer, and a word with every high bit set.
    const uintptr_t context = reinterpret_cast<uintptr_t>(&seen);
    // The low 16 bits become 0xF0F0 and all higher ones stay set, so a word cut to a narrower type
    // on the way would no longer compare equal.
    const uintptr_t wide = ~uintptr_t{0} ^ 0x0F0F;
    VwSetUser(context, wide, b.d);
    VwStreamRead(b.s, b.d);
    // Three records bring three marks of kind 5, followed by one of kind 2.
    EXPECT_EQ(seen.kinds, (std::vector<uintptr_t>{5, 5, 5, 2}));
    EXPECT_EQ(seen.user1, context);
    EXPECT_EQ(seen.user2, wide);
    g_seen = nullptr;
}

TEST(UserWords, UnregisteredMarkLetsReadingGoOn) {
    // The counter is global and keeps its value between tests, so it starts again here.
    cells_seen = 0;
    BareSession b(three_records());
    ASSERT_EQ(b.open(), 0);
    VwSetSoRtn(PDX_SO_CELL, reinterpret_cast<PdxRoutine>(count_cell), b.d);
    VwStreamRead(b.s, b.d);
    // Three records with one field each give three cells. The mark slot still holds SODummy, whose
    // answer must not stop the reading after the first record.
    EXPECT_EQ(cells_seen, 3);
}
