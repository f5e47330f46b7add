// The files beside a table: which are found, what their headers and checks
// say, and which are left out, and why.  Small fixtures show each decision;
// the real sets show the layouts read as their files hold them.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/table_layout.h"
#include "support/fixture.h"
#include "support/sibling_fixture.h"
#include "table_open.h"

namespace {

namespace fs = std::filesystem;
namespace L = pdx::layout;
using pdxtest::Bytes;
using pdxtest::check;
using pdxtest::index_file;
using pdxtest::IndexSpec;
using pdxtest::put16;
using pdxtest::put32;
using pdxtest::reference;
using pdxtest::val_file;

// The struct starts zeroed, so an entry that the call does not set is null instead of garbage.
RoutineTable routines() {
    RoutineTable r{};
    VwGetRtns(&r, PDX_LEVEL_DO_SPECIAL);
    return r;
}

// Opens the table, reads what lies beside it and lets the table go on return, so the tests work on
// a schema that outlives its table. The routines are fetched at the first call and shared by the
// later ones. A refusal is reported with EXPECT, because ASSERT returns nothing and cannot stand
// in a function that returns a value.
pdxhost::TableSchema schema_of(const std::string &path) {
    static const RoutineTable rt = routines();
    pdxhost::OpenTable table(rt, path, {});
    EXPECT_EQ(table.refusal(), nullptr) << path;
    return table.read_siblings();
}

// Gives a test an empty directory and the means to put a table and its siblings there. The process
// id in the name keeps tests that run at once in processes of their own apart; tests within one
// process use the same directory in turn.
class Siblings : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pdx-siblings-" + std::to_string(getpid()));
        // Clears what an earlier run under the same process id left behind. It also lets a test
        // call SetUp again to start over with an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // orders.db: OrderNo (long, key), CustNo (long), Qty (short); three records.
    std::string table(uint8_t change = 7) {
        // Writes the table that the siblings are judged against: three fields, a key of the first
        // one, and records (1, 11, 5), (2, 12, 5) and (3, 13, 5). The index cases depend on the
        // count of three, so a change here changes which index is stale.
        pdxtest::Table t;
        t.field(PDX_TYPE_LONG, 4, "OrderNo").field(PDX_TYPE_LONG, 4, "CustNo").field(PDX_TYPE_SHORT, 2, "Qty");
        t.key_fields(1);
        for (int i = 1; i <= 3; ++i) t.record({pdxtest::long_int(i), pdxtest::long_int(10 + i), pdxtest::short_int(5)});
        Bytes b = t.build();
        // The change count is set in the finished header. Checks made with val_file for 7 fit the
        // default; checks made for 6 are stale.
        b[L::kChangeCount] = change;
        return write("orders.db", b);
    }
    // Returns the full path, which the tests need because each reason for leaving a file out
    // starts with it.
    std::string write(const std::string &name, const Bytes &bytes) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(pdxtest::write_file(path, bytes));
        return path;
    }
};

// The fields of table() again, as type and size and then as names, for the checks files. They have
// to stay in step with the fields set there.
const std::vector<std::pair<uint8_t, uint8_t>> kTypes = {{PDX_TYPE_LONG, 4}, {PDX_TYPE_LONG, 4}, {PDX_TYPE_SHORT, 2}};
const std::vector<std::string> kNames = {"OrderNo", "CustNo", "Qty"};

// Each sibling, fresh or not, and what becomes of it: used, or left out
// with the reason a user reads.
TEST_F(Siblings, EachSiblingIsUsedOrLeftOutWithItsReason) {
    // A good index of CustNo, from which the faulty ones are derived by changing a part. Its first
    // number, 2, is CustNo counted from 1. Type 5 makes it a maintained index, which is used
    // without its record count deciding.
    const IndexSpec by_cust{5, 3, {{4, "CustNo"}, {4, "OrderNo"}, {3, "Blk Num"}}, {2, 2, 3}, 2, 0, ""};
    IndexSpec stale = by_cust;
    // Type 3 is an index that is not maintained, so its record count tells whether it is fresh: 2
    // against the table's 3 is stale. The copy below goes back to 3 records and is used.
    stale.type = 3;
    stale.records = 2;
    IndexSpec unmaintained_fresh = stale;
    unmaintained_fresh.records = 3;
    IndexSpec beyond = by_cust;
    beyond.numbers = {9, 2, 3};
    Bytes cut = index_file(by_cust);
    cut.resize(60);
    const Bytes names_past = [&] {
        Bytes b = index_file(by_cust);
        // The names start after two bytes for each of the three fields, 16 bytes more and the room
        // for the table's name. The sum holds for three fields only; an index of another number of
        // fields would need another offset.
        const size_t names = L::kFieldInfoLong + 3 * 2 + 4 * 4 + L::kTableNameRoom5;
        std::memset(b.data() + names, 'x', b.size() - names);  // no NUL ends the names
        return b;
    }();
    const Bytes fine = val_file(7, 11, 1, check(1, true), {}, kTypes, kNames);
    // The four bytes at offset 9 say where the footer is. 100000 lies far beyond the end of this
    // small file, while the rest stays as in the good one.
    const Bytes past_end = [&] {
        Bytes b = fine;
        put32(b, 9, 100000);
        return b;
    }();
    const Bytes run_past = val_file(7, 11, 2, check(1, true), {}, kTypes, kNames);  // two checks, one stored
    // Long enough that its length is not what rules it out: the byte at offset 1 is the version
    // byte that the expected reason names.
    const Bytes p3 = [] {
        Bytes b(376, 0);
        b[0] = 7;
        b[1] = 1;
        return b;
    }();
    // One sibling and its fate. The reason is the text after the path and a colon, and it is
    // compared only when the file is not used.
    struct Case {
        const char *what;
        const char *name;
        Bytes bytes;
        bool used;
        const char *reason;
    } cases[] = {
        {"a maintained index", "orders.X02", index_file(by_cust), true, ""},
        {"a non-maintained index of as many records", "orders.x02", index_file(unmaintained_fresh), true, ""},
        {"a non-maintained index of fewer records", "orders.X02", index_file(stale), false,
         "is stale: it is not maintained and holds 2 records of the table's 3"},
        {"an index of a field the table lacks", "orders.X02", index_file(beyond), false,
         "indexes field 9, which the table lacks"},
        {"a cut index header", "orders.X02", cut, false, "is too short for an index header"},
        {"index names without an end", "orders.X02", names_past, false,
         "has a damaged header: its field names end past it"},
        {"an index of one field, which leaves none for the block hint", "orders.X02",
         index_file({5, 3, {{4, "CustNo"}}, {2}, 1, 0, ""}), false, "has a damaged header: an index of 1 field"},
        {"a table stored as an index", "orders.XG0", [&] { IndexSpec s = by_cust; s.type = 2; return index_file(s); }(),
         false, "has the file type 2, not an index's"},
        {"checks of this change", "orders.VAL", fine, true, ""},
        {"checks of another change", "ORDERS.val", val_file(6, 11, 1, check(1, true), {}, kTypes, kNames), false,
         "is stale: made for change 6 of the table, which is at 7"},
        {"a footer past the end", "orders.VAL", past_end, false, "has a damaged header"},
        {"checks that run past their section", "orders.VAL", run_past, false,
         "has damaged checks: they run past their section"},
        {"the older layout", "orders.VAL", p3, false, "has the version byte 1, the layout of Paradox 3, which is not read"},
        {"an empty file", "orders.VAL", {}, false, "is too short for validity checks"},
    };
    for (const Case &c : cases) {
        // Each case needs a directory of its own. Without this the sibling of the case before
        // would still be there, and two files would be found where one is expected.
        SetUp();
        const std::string path = table();
        const std::string sibling = write(c.name, c.bytes);
        const pdxhost::TableSchema s = schema_of(path);
        // A file that is left out still counts as found, so this holds for every case, also for
        // names whose case differs from the table's, such as ORDERS.val.
        ASSERT_EQ(s.found.size(), 1u) << c.what;
        EXPECT_EQ(s.found[0].path, sibling) << c.what;
        // A case writes either an index or a checks file, so one of the two being there means that
        // its file was used.
        const bool used = !s.indexes.empty() || s.checks.has_value();
        EXPECT_EQ(used, c.used) << c.what;
        if (c.used) {
            // The text after << is evaluated only when the expectation fails, that is when the
            // list has a first element to show.
            EXPECT_TRUE(s.left_out.empty()) << c.what << ": " << s.left_out[0];
        } else {
            // Comparing the whole list also shows that a file gets one reason and not several.
            EXPECT_EQ(s.left_out, std::vector<std::string>{sibling + ": " + c.reason}) << c.what;
        }
    }
}

TEST_F(Siblings, APrimaryIndexBesideATableWithoutAKeyIsStale) {
    pdxtest::Table t;
    t.field(PDX_TYPE_LONG, 4, "A").record({pdxtest::long_int(1)});
    const std::string path = write("plain.db", t.build());
    // A header of one long key field and no blocks. It is filled in far enough to be read as a
    // primary index, so that the table's missing key is the reason given and not a damaged header.
    Bytes px(2048, 0);
    put16(px, L::kRecordSize, 10);
    put16(px, L::kHeaderSize, 2048);
    px[L::kFileType] = 1;
    px[L::kBlockSizeKiB] = 1;
    put16(px, L::kFieldCount, 1);
    px[L::kFieldInfoShort] = PDX_TYPE_LONG;
    px[L::kFieldInfoShort + 1] = 4;
    const std::string sibling = write("PLAIN.PX", px);
    const pdxhost::TableSchema s = schema_of(path);
    EXPECT_FALSE(s.primary);
    EXPECT_EQ(s.left_out, std::vector<std::string>{sibling + ": is stale: the table has no key"});
}

// One rule of each kind, as the checks give it back.
TEST_F(Siblings, EveryKindOfRuleIsReadBackForItsField) {
    const std::string path = table();
    Bytes checks;
    for (const Bytes &c : {check(1, true, {}, {}, {}, {}, "customer.db"),
                           check(2, false, pdxtest::short_int(1), pdxtest::short_int(99), pdxtest::short_int(5), "###")}) {
        // The checks lie end to end with nothing between them, and the count of 2 given to
        // val_file below has to match them.
        checks.insert(checks.end(), c.begin(), c.end());
    }
    Bytes rules;
    put16(rules, 0, 1);
    // The file counts fields from 1 and the schema from 0: field 2 here, CustNo, is read back as
    // 1, and field 1 of the parent as 0.
    const Bytes r = reference("RefCust", "customer.db", true, 2, 1);
    rules.insert(rules.end(), r.begin(), r.end());
    write("orders.VAL", val_file(7, 11, 2, checks, rules, kTypes, kNames));
    const pdxhost::TableSchema s = schema_of(path);
    ASSERT_TRUE(s.checks) << (s.left_out.empty() ? "" : s.left_out[0]);
    ASSERT_EQ(s.checks->fields.size(), 2u);
    const pdxhost::FieldCheck &cust = s.checks->fields[0];
    EXPECT_EQ(cust.field, 1u);
    EXPECT_TRUE(cust.required);
    EXPECT_EQ(cust.lookup, "customer.db");
    // A rule that the file does not state is absent, which differs from a rule with an empty
    // value.
    EXPECT_FALSE(cust.minimum || cust.maximum || cust.fallback);
    const pdxhost::FieldCheck &qty = s.checks->fields[1];
    EXPECT_EQ(qty.field, 2u);
    EXPECT_FALSE(qty.required);
    // The limits and the default are kept as the stored bytes of a cell, so they are compared with
    // the fixture's encoding of the number. Their decoded forms are checked apart from them.
    const auto as_bytes = [](const Bytes &b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(qty.minimum, as_bytes(pdxtest::short_int(1)));
    EXPECT_EQ(qty.maximum, as_bytes(pdxtest::short_int(99)));
    EXPECT_EQ(qty.fallback, as_bytes(pdxtest::short_int(5)));
    EXPECT_EQ(qty.picture, "###");
    // As the library decodes a cell of the field.
    EXPECT_EQ(qty.low.text, "1");
    EXPECT_EQ(qty.high.text, "99");
    EXPECT_EQ(qty.initial.text, "5");
    EXPECT_EQ(qty.initial.form, pdxhost::Value::Form::Number);
    // CustNo has no default, and its decoded form says so instead of showing a zero.
    EXPECT_EQ(cust.initial.form, pdxhost::Value::Form::Empty);
    ASSERT_EQ(s.checks->references.size(), 1u);
    const pdxhost::Reference &ref = s.checks->references[0];
    EXPECT_EQ(ref.name, "RefCust");
    EXPECT_EQ(ref.parent, "customer.db");
    EXPECT_TRUE(ref.cascade);
    EXPECT_EQ(ref.fields, std::vector<uint16_t>{1});
    EXPECT_EQ(ref.parent_fields, std::vector<uint16_t>{0});
}

TEST_F(Siblings, IndexOptionsAndTheSiblingsOrder) {
    const std::string path = table();
    // Indexes Qty and then CustNo. The high bit on the first number is not part of the field
    // number, which is read back as 3.
    write("orders.XG0", index_file({8, 3, {{4, "Qty"}, {4, "CustNo"}, {4, "OrderNo"}, {3, "Blk Num"}},
                                    {3 | 0x8000, 2, 3, 4}, 3, 0x21, "ByQtyCust"}));
    // All zeros, so it yields no index, yet it is listed among the files found.
    write("orders.YG0", Bytes(2048, 0));
    write("orders.x02", index_file({5, 3, {{4, "CustNo"}, {4, "OrderNo"}, {3, "Blk Num"}}, {2, 2, 3}, 2, 0, ""}));
    write("orders.Xzz", Bytes(10, 0));  // not an index's name
    write("other.X02", Bytes(10, 0));
    const pdxhost::TableSchema s = schema_of(path);
    std::vector<std::string> found;
    for (const auto &f : s.found) found.push_back(pdxhost::sibling_extension(f));
    // The order is that of the extensions and not the order of writing, and x02 is given in
    // capitals. The file of another table and the one with no index's name are missing.
    EXPECT_EQ(found, (std::vector<std::string>{"X02", "XG0", "YG0"}));
    ASSERT_EQ(s.indexes.size(), 2u);
    const pdxhost::IndexHeader &single = s.indexes[0].header;
    // Of the three fields in the file only CustNo is indexed; the table's key and the block hint
    // that follow it are dropped. The index below likewise keeps two of its four.
    EXPECT_EQ(single.indexed, std::vector<uint16_t>{2});
    EXPECT_TRUE(single.maintained);
    EXPECT_FALSE(single.descending || single.unique || single.case_insensitive);
    const pdxhost::IndexHeader &named = s.indexes[1].header;
    EXPECT_EQ(named.indexed, (std::vector<uint16_t>{3, 2}));
    EXPECT_EQ(named.name, "ByQtyCust");
    EXPECT_EQ(named.sort_order, "ascii");
    EXPECT_TRUE(named.descending && named.unique && named.case_insensitive);
}

// An .Xnn holds records, not tree entries: its blocks are not read as a
// tree's, however small its records.
TEST_F(Siblings, OnlyATreesBlocksAreRead) {
    Bytes file = index_file({5, 3, {{4, "CustNo"}, {4, "OrderNo"}, {3, "Blk Num"}}, {2, 2, 3}, 2, 0, ""});
    // With these bytes the file does hold something after its header, so that the refusal comes
    // from the file type and not from a block that is not there.
    file.resize(file.size() + 1024, 0);  // block 1: one record at offset 0
    const std::string path = write("orders.X02", file);
    pdxhost::IndexFile x(pdxhost::local_files().open(path), path, 1);
    // The header by itself is good; the error appears only once a block is asked for.
    ASSERT_EQ(x.error(), "");
    std::vector<pdxhost::IndexEntry> entries;
    EXPECT_FALSE(x.read_block(1, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(x.error(), "has no tree blocks: its file type is 5");
}

std::string real(const std::string &name) { return std::string(PDX_REALDB_DIR "/schema/") + name; }

// The real sets: the indexes, checks and references their files state.
TEST(RealSiblings, TheSetsReadAsTheirFilesState) {
    // This one file stands for all the sets: when it is there, the test expects the others too.
    if (access(real("dbdemos/orders.db").c_str(), R_OK) != 0) GTEST_SKIP() << "no " << real("dbdemos");
    const pdxhost::TableSchema orders = schema_of(real("dbdemos/orders.db"));
    EXPECT_TRUE(orders.left_out.empty()) << orders.left_out[0];
    ASSERT_TRUE(orders.primary);
    EXPECT_EQ(orders.primary->indexed, std::vector<uint16_t>{1});
    ASSERT_EQ(orders.indexes.size(), 1u);
    // Index headers count fields from 1 and checks from 0, so CustNo is 2 here and 1 in the checks
    // and the reference below.
    EXPECT_EQ(orders.indexes[0].header.indexed, std::vector<uint16_t>{2});
    ASSERT_TRUE(orders.checks);
    std::vector<uint16_t> required;
    for (const auto &c : orders.checks->fields) {
        if (c.required) required.push_back(c.field);
    }
    EXPECT_EQ(required, (std::vector<uint16_t>{1, 4}));  // CustNo, EmpNo
    ASSERT_EQ(orders.checks->references.size(), 1u);
    EXPECT_EQ(orders.checks->references[0].parent, "customer.db");
    EXPECT_FALSE(orders.checks->references[0].cascade);
    EXPECT_EQ(orders.checks->references[0].fields, std::vector<uint16_t>{1});

    const pdxhost::TableSchema items = schema_of(real("dbdemos/items.db"));
    ASSERT_TRUE(items.checks);
    std::vector<std::string> parents;
    for (const auto &r : items.checks->references) parents.push_back(r.parent);
    // Sorted because the order of the references in the file is not what is tested.
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(parents, (std::vector<std::string>{"orders.db", "parts.db"}));
    ASSERT_EQ(items.indexes.size(), 2u);
    EXPECT_EQ(items.indexes[1].header.name, "ByOrderNo");
    EXPECT_TRUE(items.indexes[1].header.case_insensitive);

    const pdxhost::TableSchema customer = schema_of(real("dbdemos/customer.db"));
    ASSERT_EQ(customer.indexes.size(), 1u);
    EXPECT_EQ(customer.indexes[0].header.name, "ByCompany");
    EXPECT_EQ(customer.indexes[0].header.indexed, std::vector<uint16_t>{2});

    const pdxhost::TableSchema hort = schema_of(real("hortfrut/tbl_ContaCorrente.db"));
    ASSERT_TRUE(hort.checks) << hort.left_out[0];
    EXPECT_EQ(hort.checks->version, 12);
    ASSERT_EQ(hort.checks->fields.size(), 2u);
    // A default of a text field and a minimum of a number, decoded as their cells.
    EXPECT_EQ(hort.checks->fields[0].initial.text, "N");
    EXPECT_EQ(hort.checks->fields[1].low.text, "0");
    EXPECT_EQ(hort.checks->fields[1].low.form, pdxhost::Value::Form::Number);

    // A real file of the older layout: the table still opens, its checks are left out, and the
    // reason is searched for without the directory before it.
    const pdxhost::TableSchema films = schema_of(real("mtdemo/FILMS.DB"));
    EXPECT_FALSE(films.checks);
    ASSERT_EQ(films.left_out.size(), 1u);
    EXPECT_NE(films.left_out[0].find("FILMS.VAL: has the version byte 1"), std::string::npos);
}

// The tree of a real primary index: the root's counts add up to the table's
// records, and each entry points at a block of the table.
TEST(RealSiblings, APrimaryIndexTreeCountsTheTablesRecords) {
    if (access(real("dbdemos/orders.px").c_str(), R_OK) != 0) GTEST_SKIP() << "no " << real("dbdemos");
    pdxhost::IndexFile px(pdxhost::local_files().open(real("dbdemos/orders.px")), real("dbdemos/orders.px"), 1);
    ASSERT_EQ(px.error(), "");
    // With one level the root's entries point straight at the table's blocks, so adding up their
    // counts gives all the records. A deeper tree would have to be followed down first.
    EXPECT_EQ(px.header().levels, 1);
    std::vector<pdxhost::IndexEntry> entries;
    ASSERT_TRUE(px.read_block(px.header().root_block, entries)) << px.error();
    uint32_t records = 0;
    for (const auto &e : entries) {
        records += e.count;
        EXPECT_EQ(e.key.size(), 8u);
        // Blocks are numbered from 1, so a 0 would point at none.
        EXPECT_GE(e.block, 1u);
    }
    EXPECT_EQ(records, 205u);
    // A block beyond the file is refused with its number in the error, also after a block was read
    // well.
    EXPECT_FALSE(px.read_block(999, entries));
    EXPECT_EQ(px.error(), "has no block 999");
}

}  // namespace
