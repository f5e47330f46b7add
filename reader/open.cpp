// Opening a table: the header, the field table, the field names, the first
// block of the chain and the memo file.
#include <cstring>
#include <optional>

#include "base/file_ids.h"
#include "base/pdx_data.h"
#include "base/table_layout.h"
#include "cells/types.h"
#include "reader/reader.h"
#include "stream/char_stream.h"
#include "stream/scramble.h"

namespace {

using namespace pdx;

// The entry for a file id: one of VwPdxId's three, or of the later ones;
// null for any other id.
const PdxIdEntry *id_entry(int16_t file_id) {
    for (int i = 0; i < 3; ++i) {
        if (VwPdxId[i].fileId == static_cast<uint16_t>(file_id)) return &VwPdxId[i];
    }
    for (const PdxIdEntry &e : kMoreFileIds) {
        if (e.fileId == static_cast<uint16_t>(file_id)) return &e;
    }
    return nullptr;
}

// The file information of a file id: its type name.  False, with nothing
// written, for an id this library does not read.
bool fill_file_info(int file_id, PdxFileInfo *info) {
    const PdxIdEntry *entry = id_entry(static_cast<int16_t>(file_id));
    if (entry == nullptr) return false;
    info->fileClass = 122;
    info->flags = 1;
    std::memcpy(info->typeName, entry->name, sizeof info->typeName);
    return true;
}

// A byte read past the end of the file counts as 0xFF.
uint8_t get_byte(CharStream *s) { return static_cast<uint8_t>(VwCharGetc(s)); }

// The reads of the header.  A read that fails leaves the stream at its end
// only until the next seek: each seek notes it first, so a header not read
// whole is refused rather than taken as what the missing bytes read as.
class HeaderReads {
public:
    explicit HeaderReads(CharStream *s) : s_(s) {}
    void seek(uint32_t to) {
        failed_ |= char_failed(s_);
        VwCharSeek(s_, to, 0);
    }
    bool failed() const { return failed_ || char_failed(s_); }

private:
    CharStream *s_;
    bool failed_ = false;
};

// What the header says beyond the members of PdxData.
struct Header {
    uint16_t first_block;  // the block the chain starts at, as the header names it
    bool encrypted;
    // The check value of the password, when the four bytes were all there.
    uint32_t check;
};

bool long_layout(const PdxData *d) { return d->version >= layout::kFirstLongLayoutVersion; }

// The header: sizes, counts, the version and the encryption bytes.  Null
// for a header no table has: blocks kept as 0 bytes, more fields than
// PdxData holds.
std::optional<Header> read_header(PdxData *d, HeaderReads &reads) {
    CharStream *s = d->tableStream;
    d->recordSize = fget_short(d);
    d->headerSize = fget_short(d);
    VwCharGetc(s);  // file type
    d->blockSize = static_cast<uint16_t>(get_byte(s) << 10);
    d->recordCount = fget_short(d);
    d->recordCountHigh = fget_short(d);
    fget_short(d);  // next free block
    fget_short(d);  // blocks in the file
    Header header{fget_short(d), false, 0};
    // Block sizes are kept in 16 bits: 64 KiB and its multiples come out 0.
    if (d->blockSize == 0) return std::nullopt;

    reads.seek(layout::kFieldCount);
    d->fieldCount = static_cast<int16_t>(fget_short(d));
    if (d->fieldCount > PDX_MAX_FIELDS) return std::nullopt;

    reads.seek(layout::kVersion);
    d->version = get_byte(s);

    reads.seek(long_layout(d) ? layout::kEncryptionLong : layout::kEncryptionShort);
    bool whole = true;
    for (uint32_t i = 0; i < layout::kEncryptionSize; ++i) {
        const int c = VwCharGetc(s);
        header.encrypted |= c != 0;
        whole &= c != kEndOfData;
        header.check |= static_cast<uint32_t>(c & 0xFF) << (8 * i);
    }
    if (!whole) header.check = 0;
    return header;
}

// The field table: each field's type, size and display width.  Notes in
// hasMemo whether the table has memo fields; true when it has BLOB fields.
bool read_field_table(PdxData *d, HeaderReads &reads) {
    CharStream *s = d->tableStream;
    reads.seek(long_layout(d) ? layout::kFieldInfoLong : layout::kFieldInfoShort);
    d->hasMemo = 0;
    d->blobMemoName = 0;
    bool blobs = false;
    for (int16_t i = 0; i < d->fieldCount; ++i) {
        PdxField &f = d->fields[i];
        f.type = get_byte(s);
        f.size = get_byte(s);
        f.width = display_width(d, f.type, f.size);
        const TypeRule *rule = type_rule(d->version, f.type);
        if (rule != nullptr && rule->info.value == PDX_VALUE_MEMO) d->hasMemo = 1;
        blobs |= rule != nullptr && rule->info.value == PDX_VALUE_BLOB;
    }
    return blobs;
}

// Widens each field's width to its name's length.  The names end at a zero
// byte or at the end of the file, which ends the pass.
void widen_to_names(PdxData *d) {
    CharStream *s = d->tableStream;
    int c = 0;
    for (int16_t i = 0; i < d->fieldCount && c != kEndOfData; ++i) {
        int16_t n = 0;
        for (c = VwCharGetc(s); c != 0 && c != kEndOfData; c = VwCharGetc(s)) {
            if (n < INT16_MAX) ++n;
        }
        if (n > d->fields[i].width) d->fields[i].width = n;
    }
}

// The field names: where they lie (namesPos), from the pointers that follow
// the field table, and the widths they widen.
void read_field_names(PdxData *d, HeaderReads &reads) {
    const uint32_t after_pointers =
        VwCharTell(d->tableStream) + layout::kNamePointerSize * static_cast<uint32_t>(d->fieldCount + 1);
    if (d->version >= layout::kFirstVersion5) {
        // The pointers are left from memory; the table name has a fixed room.
        const uint32_t room = d->version >= layout::kFirstVersion7 ? layout::kTableNameRoom7
                                                                   : layout::kTableNameRoom5;
        d->namesPos = static_cast<int16_t>(after_pointers + room);
    } else {
        // The first field name lies as far behind the table name as the first
        // field-name pointer lies behind the table-name pointer.
        const uint16_t table_name_ptr = fget_short(d);
        fget_short(d);
        const uint16_t field_name_ptr = fget_short(d);
        d->namesPos = static_cast<int16_t>(field_name_ptr - table_name_ptr + after_pointers);
    }
    reads.seek(static_cast<uint32_t>(static_cast<int32_t>(d->namesPos)));
    widen_to_names(d);
}

// The first block of the chain: the one the header names, when the file
// holds it.  The file's size bounds the walk; it is asked of the block file
// directly, so the stream's buffer stays, and its next refill puts the file
// back.
void enter_first_block(PdxData *d, uint16_t first_block) {
    d->tableFileSize = block_file_size(d->tableStream->block);
    d->firstBlockPos = d->headerSize;
    // Block numbers count from the block at firstBlockPos.
    d->firstBlock = first_block >= 1 && first_block <= blocks_in_file(d) ? first_block : 1;
    d->curBlock = d->firstBlock;
    d->blocksEntered = 0;
    const uint32_t first_pos = block_position(d, d->firstBlock);
    report_chain_step(d, enter_block(d, first_pos, 0), first_pos, 0);
}

// The memo file's name: the table's name with its next-to-last character,
// 'D' or 'd', turned into 'M'.  A name too long for memoName is replaced by
// its last component, which is then looked for beside the table file only:
// as a path it would name a file in the host's current directory.
bool derive_memo_name(const char *table_name, PdxData *d) {
    const char *name = table_name;
    size_t length = std::strlen(name);
    d->memoBesideTable = length >= sizeof d->memoName;
    if (d->memoBesideTable != 0) {
        name = last_component(table_name);
        length = std::strlen(name);
        if (length >= sizeof d->memoName) {
            d->memoName[0] = '\0';
            return false;
        }
    }
    std::memcpy(d->memoName, name, length + 1);
    if (length == 0) return false;
    char &examined = d->memoName[length >= 2 ? length - 2 : 0];
    if (examined != 'D' && examined != 'd') return false;
    examined = 'M';
    return true;
}

// The memo file.  A table with memo fields needs its name (false when none
// can be derived) and reads memo text from it only when it opens (hasMemo);
// one with BLOB fields alone keeps a name for whole values.
bool find_memo_file(PdxData *d, const char *file_name, bool blobs) {
    if (d->hasMemo != 0) {
        if (!derive_memo_name(file_name, d)) return false;
        if (pdx_open_up(d->memoName, d) == -1) {
            d->hasMemo = 0;
        } else {
            pdx_close_up(d);
        }
    } else if (blobs) {
        // Only whole values read a BLOB-only table's memo file; a name that
        // gives none does not refuse the table and leaves memoName alone.
        char kept[sizeof d->memoName];
        std::memcpy(kept, d->memoName, sizeof kept);
        const uint16_t beside = d->memoBesideTable;
        d->blobMemoName = derive_memo_name(file_name, d) ? 1 : 0;
        if (d->blobMemoName == 0) {
            std::memcpy(d->memoName, kept, sizeof kept);
            d->memoBesideTable = beside;
        }
        choose_memo_file_use(d);
    }
    return true;
}

}  // namespace

extern "C" int32_t VwStreamOpen(CharStream *s, int file_id, const char *file_name,
                                PdxFileInfo *info, PdxData *d) {
    // Until the table is accepted, every later call ends at once.
    d->tableState = 0;
    // The password serves this open alone.
    const uint32_t password = d->passwordCheck;
    d->passwordCheck = 0;
    if (!fill_file_info(file_id, info)) return PDX_OPEN_NOT_A_TABLE;
    // Nothing of the table read yet.
    set_records_read(d, 0);
    d->curField = 0;
    d->sequential = 0;
    d->tableStream = s;
    // The header is stored plain, whatever an earlier open of the stream found.
    if (s->key != 0) char_set_key(s, 0, 0, 0);
    HeaderReads reads(s);
    const std::optional<Header> header = read_header(d, reads);
    if (!header) return PDX_OPEN_NOT_A_TABLE;
    // With its password a protected table is read as a plain one: its data
    // blocks, from the first on, are descrambled as the stream reads them.
    const bool unlocked = header->encrypted && password != 0 && password == header->check;
    if (unlocked) char_set_key(s, header->check, d->headerSize, d->blockSize);
    const bool blobs = read_field_table(d, reads);
    read_field_names(d, reads);
    if (reads.failed()) return PDX_OPEN_NOT_A_TABLE;
    enter_first_block(d, header->first_block);
    if (!find_memo_file(d, file_name, blobs)) return PDX_OPEN_NOT_A_TABLE;
    d->recordPos = VwCharTell(s);
    // An encrypted table is set up as fully as a plain one: its fields can
    // be shown.
    d->tableState = PDX_STATE_OPEN;
    return header->encrypted && !unlocked ? PDX_OPEN_ENCRYPTED : 0;
}
