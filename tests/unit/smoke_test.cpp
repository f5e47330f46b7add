/*
 * Runs the library from end to end on tables built in memory, once with text, number and date
 * fields and once with memos kept in a second file. Each test puts its files on a MemoryDisk,
 * opens the table through a Session, and then compares the records the Recorder rebuilt from the
 * host calls, as text. The open has to succeed before anything is read.
 */
#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

TEST(Smoke, ReadsATableWithEveryFixedType) {
    Table t;
    t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_SHORT, 2, "Qty").field(PDX_TYPE_DATE, 4, "When")
        .field(PDX_TYPE_NUMBER, 8, "Price");
    t.record({text("Bolt", 10), short_int(-300), date(day_number(2024, 2, 29)), number(1.5)});
    t.record({text("", 10), empty(2), empty(4), empty(8)});
    MemoryDisk disk;
    disk.put("dir/t.db", t.build());
    Session s(disk, "dir/t.db");
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    const auto recs = s.rec.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], (std::vector<std::string>{"Bolt", "-300", std::to_string(day_number(2024, 2, 29)), "1.5"}));
    // An empty text field gives an empty string, while the other types show "-".
    EXPECT_EQ(recs[1], (std::vector<std::string>{"", "-", "-", "-"}));
    EXPECT_TRUE(s.rec.user_words_ok);
}

TEST(Smoke, MemosFromTheMemoFile) {
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 20, "Notes");
    const std::string longer(300, 'x');
    t.record({mb.add("short", 20)});
    t.record({mb.add(longer, 20)});
    t.record({mb.add(std::string(5000, 'y'), 20)});
    MemoryDisk disk;
    disk.put("T.DB", t.build());
    disk.put("T.MB", mb.bytes());
    Session s(disk, "T.DB");
    ASSERT_EQ(s.open(), 0);
    // Reading needs no section call before it.
    s.read();
    const auto recs = s.rec.records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0][0], "short");
    EXPECT_EQ(recs[1][0], longer);
    // Of the 5000 characters, only the first 510 arrive.
    EXPECT_EQ(recs[2][0], std::string(510, 'y'));
    EXPECT_EQ(disk.open_count(), 1);  // only the table file stays open
}
