/*
 * Builds in memory the bytes of a secondary index header and of a .VAL file, with the field checks
 * and integrity rules that go into the latter. The little-endian put helpers grow the buffer as
 * they write, so the builders mostly advance a running offset. The outputs of check and reference
 * are concatenated by the caller and handed to val_file, which places them and records where they
 * start.
 */
#include "support/sibling_fixture.h"

#include <cstring>

#include "base/table_layout.h"

namespace pdxtest {

namespace L = pdx::layout;

void put16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void put_text(Bytes &b, size_t at, const std::string &s) {
    if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
    // The NUL isn't copied: it is a zero already there or added by the resize, so the target range
    // must still be zeroed.
    std::memcpy(b.data() + at, s.data(), s.size());
}

Bytes index_file(const IndexSpec &s) {
    Bytes b(2048, 0);
    put16(b, L::kRecordSize, static_cast<uint16_t>(4 * s.fields.size()));
    put16(b, L::kHeaderSize, 2048);
    b[L::kFileType] = s.type;
    b[L::kBlockSizeKiB] = 1;
    put32(b, L::kRecordCount, s.records);
    put16(b, L::kFieldCount, static_cast<uint16_t>(s.fields.size()));
    put16(b, 0x23, s.stated);
    b[L::kVersion] = 9;
    b[0x55] = s.options;
    size_t at = L::kFieldInfoLong;
    for (const auto &[type, name] : s.fields) {
        b[at++] = type;
        b[at++] = 4;
    }
    // Skips one 4-byte pointer per field plus one more, left zero, and the table name's room.
    at += 4 * (s.fields.size() + 1) + L::kTableNameRoom5;
    for (const auto &[type, name] : s.fields) {
        put_text(b, at, name);
        at += name.size() + 1;
    }
    for (const uint16_t n : s.numbers) put16(b, at, n), at += 2;
    put_text(b, at, "ascii");
    put_text(b, at + 6, s.name);
    // Growth past the header is cut off, keeping the 2048 bytes the header size states; no data
    // blocks follow, whatever the record count.
    b.resize(2048);
    return b;
}

Bytes val_file(uint8_t change, uint8_t version, uint8_t count, const Bytes &checks, const Bytes &rules,
               const std::vector<std::pair<uint8_t, uint8_t>> &types, const std::vector<std::string> &names) {
    Bytes b(0x35, 0);
    b[0] = change;
    b[1] = version;
    b[2] = count;
    b.insert(b.end(), checks.begin(), checks.end());
    // Taken before the rules are appended, so it is their offset; 0 stands for no rules.
    const size_t references = rules.empty() ? 0 : b.size();
    b.insert(b.end(), rules.begin(), rules.end());
    const size_t footer = b.size();
    put32(b, 9, static_cast<uint32_t>(footer));
    put32(b, 13, static_cast<uint32_t>(references));
    put16(b, footer, static_cast<uint16_t>(types.size()));
    // Two types put the pairs at footer + 10: 2 bytes of count, 4 left zero, then 2 zero bytes per
    // type.
    size_t at = footer + 6 + 2 * types.size();
    b.resize(at);
    for (const auto &[type, size] : types) b.push_back(type), b.push_back(size);
    at = b.size() + (version >= 12 ? L::kTableNameRoom7 : L::kTableNameRoom5);
    for (const std::string &n : names) put_text(b, at, n), at += n.size() + 1;
    return b;
}

Bytes check(uint8_t field, bool required, const Bytes &minimum, const Bytes &maximum, const Bytes &fallback,
            const std::string &picture, const std::string &lookup) {
    Bytes b(28, 0);
    b[0] = field;
    // The length counts the NUL: a picture of "##" gives 3.
    b[1] = static_cast<uint8_t>(picture.empty() ? 0 : picture.size() + 1);
    b[2] = required ? 1 : 0;
    // Flags sit 4 bytes apart from offset 4, so maximum (3) is at 16; slot 1 stays zero.
    const auto mark = [&](int k, bool on) { b[4 + 4 * k] = on ? 1 : 0; };
    mark(0, !lookup.empty());
    mark(2, !minimum.empty());
    mark(3, !maximum.empty());
    mark(4, !fallback.empty());
    mark(5, !picture.empty());
    if (!lookup.empty()) {
        // A fixed 80 bytes, zero-padded, which the lookup name must fit.
        Bytes name(26 + 54, 0);
        std::memcpy(name.data(), lookup.data(), lookup.size());
        b.insert(b.end(), name.begin(), name.end());
    }
    // Absent values take no bytes, so only the flags tell which ones follow.
    for (const Bytes *v : {&minimum, &maximum, &fallback}) b.insert(b.end(), v->begin(), v->end());
    if (!picture.empty()) {
        b.insert(b.end(), picture.begin(), picture.end());
        b.push_back(0);
    }
    return b;
}

Bytes reference(const std::string &name, const std::string &parent, bool cascade, uint16_t mine, uint16_t theirs) {
    Bytes b(0x1E0, 0);
    put_text(b, 0, name);
    put_text(b, 0xD4, parent);
    b[0x19A] = cascade ? 1 : 0;
    put16(b, 0x19E, 1);
    put16(b, 0x1A0, mine);
    put16(b, 0x1C0, theirs);
    // Keeps each rule at 480 bytes, so rules can be laid end to end.
    b.resize(0x1E0);
    return b;
}

}  // namespace pdxtest
