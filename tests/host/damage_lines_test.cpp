// What every host says of the damage the library reports: one line a kind
// and field, in field order, with the count and the first record, in the
// library's words.
#include <gtest/gtest.h>

#include "damage.h"
#include "pdxfilter.h"

namespace {

// Asks the library for its routine table, as a host does, and finds the damage words through it.
// The table is a local that ends with this call, so the returned pointer must lead to storage
// outside it; the caller checks for null.
const PdxDamageInfo *library_words() {
    RoutineTable routines{};
    VwGetRtns(&routines, PDX_LEVEL_DO_SPECIAL);
    return pdxhost::damage_kinds(routines);
}

// One call of DamageLog::add, with the members in the order of its arguments.
struct Report {
    uintptr_t kind;
    // Index into the field names, from 0; -1 for damage that belongs to the table's walk and not
    // to a field.
    intptr_t field;
    uint32_t position;
    // Counted from 1 as the lines print it; 0 where the walk has no record numbers.
    uint64_t record;
};

TEST(DamageLines, OneLineAKindAndField) {
    const std::vector<std::string> fields = {"Name", "Notes", "Pic"};
    // The 9 and 2 must agree with the counts given to DamageContext below.
    const std::string promise = "the header promises 9 records; 2 were read: ";
    struct Case {
        // Shown on failure, but also read by the loop: the word "labels" in it hides field 2.
        const char *what;
        // Order matters: the first report of a kind and field gives the line its place, later ones
        // only raise the count. Pic at 2100, then 2200, gives 2 cells, the first at offset 2100.
        std::vector<Report> reports;
        std::vector<std::string> lines;
    } cases[] = {
        {"BCD cells of two fields, the later field first",
         {{PDX_DAMAGE_BCD_DIGITS, 2, 2100, 2}, {PDX_DAMAGE_BCD_DIGITS, 0, 2054, 1}, {PDX_DAMAGE_BCD_DIGITS, 2, 2200, 3}},
         {"field Name: 1 BCD cell with a digit above 9, read as empty (in record 1, at offset 2054)",
          "field Pic: 2 BCD cells with a digit above 9, read as empty (the first in record 2, at offset 2100)"}},
        {"memos cut, outside, another's and shared",
         {{PDX_DAMAGE_MEMO_CUT, 1, 2054, 1},
          {PDX_DAMAGE_MEMO_OUTSIDE, 1, 2064, 2},
          {PDX_DAMAGE_MEMO_MISMATCH, 1, 2074, 3},
          {PDX_DAMAGE_MEMO_SHARED, 1, 2084, 4},
          {PDX_DAMAGE_MEMO_SHARED, 1, 2094, 5}},
         {"field Notes: 1 value cut short by the end of the memo file, read as far as it goes (in record 1, at "
          "offset 2054)",
          "field Notes: 1 value outside the memo file, read as empty (in record 2, at offset 2064)",
          "field Notes: 1 value whose length or modification number the memo file's entry does not match, read as "
          "empty (in record 3, at offset 2074)",
          "field Notes: 2 values that other records gave already, past what the memo file holds, read as empty (the "
          "first in record 4, at offset 2084)"}},
        {"a missing memo file, one line for every field",
         {{PDX_DAMAGE_MEMO_MISSING, 1, 2054, 1}, {PDX_DAMAGE_MEMO_MISSING, 2, 2054, 1}},
         {"no memo file t.Mb; memo and BLOB cells hold only what the table keeps of them"}},
        {"the walk's ends, by --record (no record numbers)",
         {{PDX_DAMAGE_RECORD_CUT, -1, 3078, 0}},
         {promise + "the table file ends inside the record at offset 3078"}},
        {"a chain that ends, and records past their block",
         {{PDX_DAMAGE_RECORD_PLACE, -1, 3000, 3}, {PDX_DAMAGE_CHAIN_END, -1, 4096, 3}},
         {"1 block with records past the block's end; the reading goes on with the next block (at offset 3000)",
          promise + "the chain of blocks ends in the block at offset 4096"}},
        {"a chain that comes back", {{PDX_DAMAGE_CHAIN_LOOP, -1, 2048, 3}},
         {promise + "the chain of blocks comes back to the block at offset 2048"}},
        {"a chain that leads out", {{PDX_DAMAGE_CHAIN_OUTSIDE, -1, 9216, 3}},
         {promise + "the chain of blocks leads out of the file, to the block at offset 9216"}},
        {"failed reads are the file's message", {{PDX_DAMAGE_TABLE_READ, -1, 2048, 1}, {PDX_DAMAGE_MEMO_READ, 1, 2054, 1}},
         {}},
        {"BLOB cells printed as labels", {{PDX_DAMAGE_MEMO_OUTSIDE, 2, 2054, 1}, {PDX_DAMAGE_MEMO_MISSING, 2, 2054, 1}},
         {}},
    };
    // Without the words, lines would fall back to kind numbers and the cases would fail for the
    // wrong reason, so stop here.
    const PdxDamageInfo *words = library_words();
    ASSERT_NE(words, nullptr);
    for (const Case &c : cases) {
        // A fresh log for each case, or counts would carry over into the next.
        pdxhost::DamageLog log;
        for (const Report &r : c.reports) log.add(r.kind, r.field, r.position, r.record);
        const bool labels = std::string(c.what).find("labels") != std::string::npos;
        // One flag a field, in field order; a true one drops that field's memo reports, so the
        // labels case expects no lines.
        const std::vector<bool> unshown = {false, false, labels};
        const pdxhost::DamageContext table{words, fields, 9, 2, "no memo file t.Mb"};
        EXPECT_EQ(log.lines(table, unshown), c.lines) << c.what;
    }
}

// A library without the table of words: each kind by its number.
TEST(DamageLines, AKindTheLibraryGivesNoWordsFor) {
    pdxhost::DamageLog log;
    log.add(PDX_DAMAGE_MEMO_CUT, 1, 2054, 3);
    const std::vector<std::string> fields = {"Name", "Notes"};
    // Null words select the fallback, which gives kind, record and offset but leaves out the
    // field's name.
    EXPECT_EQ(log.lines({nullptr, fields, 9, 9, ""}),
              std::vector<std::string>{"damage of kind 2 (in record 3, at offset 2054)"});
}

}  // namespace
