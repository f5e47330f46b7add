// Where things lie in a Paradox table file, its data blocks and its memo
// file.  The reader and the test fixture builder both take their offsets from
// here, so a fixture cannot drift from what the reader expects.
#pragma once

#include <cstdint>

namespace pdx::layout {

// Table file header.
inline constexpr uint32_t kRecordSize = 0;      // u16
inline constexpr uint32_t kHeaderSize = 2;      // u16: data block 1 starts here
inline constexpr uint32_t kFileType = 4;        // u8, not used
inline constexpr uint32_t kBlockSizeKiB = 5;    // u8: block size / 1024
inline constexpr uint32_t kRecordCount = 6;     // u32
// Block counts that Paradox keeps; the reader needs only the first block of
// the chain, which is not always block 1.
inline constexpr uint32_t kNextFreeBlock = 10;  // u16
inline constexpr uint32_t kFileBlocks = 12;     // u16
inline constexpr uint32_t kFirstBlock = 14;     // u16: read right after the record count
inline constexpr uint32_t kLastBlock = 16;      // u16
inline constexpr uint32_t kFieldCount = 33;     // u16
inline constexpr uint32_t kKeyFieldCount = 35;  // u16: the leading fields that form a keyed table's key
inline constexpr uint32_t kEncryptionShort = 37;  // 4 bytes, versions below 5
inline constexpr uint32_t kChangeCount = 46;    // u8: what a .VAL beside the table was made for
inline constexpr uint32_t kVersion = 57;        // u8
inline constexpr uint32_t kFieldInfoShort = 88; // 2 bytes a field
inline constexpr uint32_t kEncryptionLong = 92; // 4 bytes, versions 5 and up
inline constexpr uint32_t kCodePage = 106;      // u16, version 4 tables
inline constexpr uint32_t kFieldInfoLong = 120;
inline constexpr uint32_t kEncryptionSize = 4;

// Version bytes of 5 and more carry the data header that moves the field
// info to 120 (Paradox 4.x writes 5 to 9; later versions more).
inline constexpr uint8_t kFirstLongLayoutVersion = 5;

// Version bytes 10 and 11 are Paradox 5, 12 Paradox 7: they add field types,
// and their table name takes a fixed room before the field names.
inline constexpr uint8_t kFirstVersion5 = 10;
inline constexpr uint8_t kFirstVersion7 = 12;
inline constexpr uint32_t kTableNameRoom5 = 79;   // also Paradox 4's
inline constexpr uint32_t kTableNameRoom7 = 261;
// A BCD value: 17 bytes whatever the size byte (its decimals) says.  Byte 0
// holds these two bits and the decimals; 32 digits follow, one a nibble.
inline constexpr uint32_t kBcdStoredSize = 17;
inline constexpr uint32_t kBcdDigits = 32;
inline constexpr uint8_t kBcdPositive = 0x80;  // clear: the digits are complemented
inline constexpr uint8_t kBcdPresent = 0x40;   // clear in an empty cell

// After the field info: a 4-byte table-name pointer, then one 4-byte pointer
// per field name; only the low halves of the first two are used.
inline constexpr uint32_t kNamePointerSize = 4;

// An index file's header (.PX, .Ynn, .YGn) is laid out as a table's, the
// record size its entries', with the root and depth of its tree.
inline constexpr uint32_t kIndexRootBlock = 0x1E;  // u16
inline constexpr uint32_t kIndexLevels = 0x20;     // u8; 0 for an empty tree
// A tree entry: the key's bytes, then the block, the count and a word not
// used, each stored as a short integer.
inline constexpr uint32_t kIndexEntryTail = 6;

// Data block header, at the start of every block.
inline constexpr uint32_t kBlockNext = 0;        // u16; 0 ends the chain
inline constexpr uint32_t kBlockPrev = 2;        // u16
inline constexpr uint32_t kBlockLastRecord = 4;  // u16, from the first record
inline constexpr uint32_t kBlockHeaderSize = 6;

// Memo field: a leader of size - 10 bytes, then this descriptor.
inline constexpr int kMemoDescriptorSize = 10;
// descriptor u32 at 0: low byte the pointer index, the rest the block offset
// u32 at 4: stored length; u16 at 8: modification number.
inline constexpr uint32_t kMemoBlockMask = 0xFFFFFF00u;
inline constexpr uint8_t kMemoSingleIndex = 0xFF;  // a memo in a block of its own

// Memo file (.MB).
inline constexpr uint32_t kMemoPointerTable = 12;  // from the block start
inline constexpr uint32_t kMemoPointerSize = 5;
inline constexpr uint32_t kMemoPointerRead = 4;    // bytes of an entry read
inline constexpr uint32_t kMemoDataUnit = 16;      // entry byte 0 counts these
inline constexpr uint32_t kMemoSingleData = 9;     // single-memo block: data offset
// A single-memo block's header: its type, a u16 count of 4 KiB blocks, the
// value's u32 length and its u16 modification number.
inline constexpr uint8_t kMemoSingleType = 2;
inline constexpr uint32_t kFmtMemoTextOffset = 44; // type 14: text after its prefix
inline constexpr uint32_t kFmtMemoOverhead = 166;  // type 14: stored length - text

}  // namespace pdx::layout
