// Protected tables: the password request, the open's check against the
// header, and the reading of the descrambled blocks by an unpleasant host.
// The real protected tables serve (their password is 123); pxlib's tables
// try block sizes and memo files (tests/conformance).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/memory_host.h"

namespace {

using namespace pdxtest;

int32_t give_password(Session &s, const std::string &password) {
    PdxRequest r = pdx_request(PDX_REQ_PASSWORD, s.data, 0);
    r.items = password.data();
    r.count = static_cast<uint32_t>(password.size());
    return pdx_send(s.rt.VwDoSpecial, &r);
}

struct Protected {
    const char *file;
    int file_id;
    std::vector<std::vector<std::string>> records;
};
const Protected kTables[] = {
    {"p35-pdxdriver-encrypted35.db", PDX_FILE_ID_V35, {{"1", "Test 1"}, {"2", "Test2"}}},
    {"v57/p50-pdxdriver-encrypt-encrypted.db", PDX_FILE_ID_V5,
     {{"1", "Value 1"}, {"2", "Value 2"}, {"3", "Value 3"}, {"4", "Last one"}}},
};

// Every reading road gives the records, however little the host delivers a
// read: the walk, each record again by its offset, and a saved position.
TEST(Password, OpensAndReadsAsAPlainTable) {
    for (const Protected &p : kTables) {
        const auto real = real_table(p.file);
        if (!real) GTEST_SKIP() << "no " << p.file;
        for (uint32_t max_read : {0u, 1u, 7u, 100u, 300u}) {
            SCOPED_TRACE(testing::Message() << p.file << ", reads of at most " << max_read);
            MemoryDisk disk;
            disk.put("t.db", real->table);
            disk.max_read = max_read;
            Session s(disk, "t.db");
            ASSERT_EQ(give_password(s, "123"), PDX_REQ_DONE);
            EXPECT_NE(s.data->passwordCheck, 0u);
            ASSERT_EQ(s.open(p.file_id), 0);
            EXPECT_EQ(s.data->passwordCheck, 0u);  // kept for the open alone
            s.section();
            s.read();
            ASSERT_EQ(s.rec.records(), p.records);
            const std::vector<uint32_t> offsets = s.rec.mark_offsets();

            s.rec.calls.clear();
            for (auto at = offsets.rbegin(); at != offsets.rend(); ++at) s.rt.VwStreamReadRecord(s.stream, *at, s.data);
            std::vector<std::vector<std::string>> backwards(p.records.rbegin(), p.records.rend());
            EXPECT_EQ(s.rec.records(), backwards);

            // Back to the second record from a saved position.
            MemoryDisk again;
            again.put("t.db", real->table);
            again.max_read = max_read;
            Session t(again, "t.db");
            ASSERT_EQ(give_password(t, "123"), PDX_REQ_DONE);
            ASSERT_EQ(t.open(p.file_id), 0);
            t.rec.on_mark = [](uintptr_t kind, uintptr_t, size_t) { return intptr_t{kind == PDX_MARK_RECORD}; };
            t.read();
            uint8_t saved[PDX_SAVE_AREA_SIZE];
            t.rt.VwStreamTell(t.stream, &t.data->streamPos);
            t.rt.VwGetData(saved, t.data);
            t.rec.on_mark = nullptr;
            t.read();
            t.rec.calls.clear();
            t.rt.VwSetData(saved, t.data);
            t.rt.VwStreamSeek(t.stream, &t.data->streamPos);
            t.read();
            EXPECT_EQ(t.rec.records(), std::vector(p.records.begin() + 1, p.records.end()));
        }
    }
}

// Without the request, or with any other password, the open is the one of
// old: -4, and the record left byte for byte as it was.
TEST(Password, AWrongOneChangesNothing) {
    for (const Protected &p : kTables) {
        const auto real = real_table(p.file);
        if (!real) GTEST_SKIP() << "no " << p.file;
        const auto opened = [&](const std::string *password) {
            MemoryDisk disk;
            disk.put("t.db", real->table);
            Session s(disk, "t.db");
            if (password != nullptr) give_password(s, *password);
            EXPECT_EQ(s.open(p.file_id), PDX_OPEN_ENCRYPTED);
            EXPECT_EQ(s.stream->key, 0u);
            const auto *bytes = reinterpret_cast<const uint8_t *>(s.data);
            std::vector<uint8_t> record(bytes, bytes + sizeof(PdxData));
            // Pointers differ from session to session.
            for (size_t at : {offsetof(PdxData, tableStream), offsetof(PdxData, memoStream)}) {
                std::memset(record.data() + at, 0, sizeof(void *));
            }
            return std::pair{record, disk.log.size()};
        };
        const auto plain = opened(nullptr);
        for (const std::string &wrong : {std::string("124"), std::string("12"), std::string("1234"),
                                        std::string("0123"), std::string("123\0", 4), std::string("ABC")}) {
            SCOPED_TRACE(p.file + (": " + wrong));
            EXPECT_EQ(opened(&wrong), plain);
        }
    }
}

// The request answers only with a table, a password of 1 to 255 bytes, and
// outside a reading; a refused one leaves no password behind.
TEST(Password, RequestsOutOfBoundsAreRefused) {
    MemoryDisk disk;
    const auto real = real_table(kTables[0].file);
    if (!real) GTEST_SKIP() << "no " << kTables[0].file;
    disk.put("t.db", real->table);
    Session s(disk, "t.db");
    const std::string longest(PDX_PASSWORD_MAX, 'x');
    struct Case {
        const char *what;
        PdxData *data;
        const void *items;
        uint32_t count;
        int32_t status;
    } cases[] = {
        {"no table", nullptr, "123", 3, PDX_REQ_REFUSED},
        {"no bytes", s.data, nullptr, 3, PDX_REQ_REFUSED},
        {"empty", s.data, "", 0, PDX_REQ_REFUSED},
        {"too long", s.data, longest.c_str(), PDX_PASSWORD_MAX + 1, PDX_REQ_REFUSED},
        {"longest", s.data, longest.c_str(), PDX_PASSWORD_MAX, PDX_REQ_DONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.data->passwordCheck = 0;
        PdxRequest r = pdx_request(PDX_REQ_PASSWORD, c.data, 0);
        r.items = c.items;
        r.count = c.count;
        EXPECT_EQ(pdx_send(s.rt.VwDoSpecial, &r), c.status);
        EXPECT_EQ(s.data->passwordCheck != 0, c.status == PDX_REQ_DONE);
    }
    // From an SO routine, while the table is read.
    ASSERT_EQ(give_password(s, "123"), PDX_REQ_DONE);
    ASSERT_EQ(s.open(kTables[0].file_id), 0);
    int32_t during = PDX_REQ_DONE;
    s.rec.on_mark = [&](uintptr_t, uintptr_t, size_t) {
        during = give_password(s, "123");
        return intptr_t{0};
    };
    s.read();
    EXPECT_EQ(during, PDX_REQ_REFUSED);
    EXPECT_EQ(s.data->passwordCheck, 0u);
}

// A stream opened again reads its header plain, whatever the open before
// found: the password served that open only.
TEST(Password, ServesOneOpen) {
    const auto real = real_table(kTables[0].file);
    if (!real) GTEST_SKIP() << "no " << kTables[0].file;
    MemoryDisk disk;
    disk.put("t.db", real->table);
    Session s(disk, "t.db");
    ASSERT_EQ(give_password(s, "123"), PDX_REQ_DONE);
    ASSERT_EQ(s.open(kTables[0].file_id), 0);
    VwCharSeek(s.stream, 0, 0);
    EXPECT_EQ(s.open(kTables[0].file_id), PDX_OPEN_ENCRYPTED);
    ASSERT_EQ(give_password(s, "123"), PDX_REQ_DONE);
    VwCharSeek(s.stream, 0, 0);
    ASSERT_EQ(s.open(kTables[0].file_id), 0);
    s.read();
    EXPECT_EQ(s.rec.records(), kTables[0].records);
}

}  // namespace
