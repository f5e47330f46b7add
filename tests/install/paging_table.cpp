// Writes a table of 250 records over several data blocks, with every field
// type, empty cells, memos in the leader, in the memo file and longer than a
// memo read, and the tab-separated text the minimal host must print for it:
//   paging_table DIR  ->  DIR/paging.db, DIR/paging.mb, DIR/paging.tsv, and
//   DIR/paging.offset with DIR/paging-reread.tsv: the file offset of one
//   record (its memo in the memo file) and what the host prints given it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixture.h"

using namespace pdxtest;

namespace {

constexpr int kRecords = 250;
constexpr uint8_t kMemoSize = 20;  // a leader of 10 bytes
constexpr int kReread = 137;

std::string format_double(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string iso_date(int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// What the host shows of a memo: CR and LF as spaces, at most 510 bytes of
// a memo longer than one 512-byte read.
std::string shown_memo(std::string memo) {
    for (char &c : memo) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return memo.size() > 512 ? memo.substr(0, 510) : memo;
}

void write(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: paging_table DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    Table t;
    t.field(PDX_TYPE_TEXT, 12, "Part").field(PDX_TYPE_DATE, 4, "Added").field(PDX_TYPE_SHORT, 2, "Qty")
        .field(PDX_TYPE_MONEY, 8, "Price").field(PDX_TYPE_NUMBER, 8, "Weight")
        .field(PDX_TYPE_MEMO, kMemoSize, "Notes").field(PDX_TYPE_GRAPHIC, 14, "Drawing");
    MemoFile mb;
    const std::string names = "Part\tAdded\tQty\tPrice\tWeight\tNotes\tDrawing\n";
    std::string expected, reread;
    for (int i = 0; i < kRecords; ++i) {
        const std::string part = i % 50 == 7 ? "" : "P-" + std::to_string(1000 + i);
        const int day = 1 + i % 28, month = 1 + i % 12, year = 1990 + i;
        const auto qty = static_cast<int16_t>(i * 131 - 16000);
        const double price = i * 1.25, weight = i / 8.0 - 10.0;
        std::string memo = i % 3 == 0   ? "bolt " + std::to_string(i)
                           : i % 3 == 1 ? "line one\r\nline two of memo " + std::to_string(i)
                                        : std::string(600, static_cast<char>('a' + i % 26));
        if (i % 60 == 11) memo.clear();
        const bool no_date = i % 37 == 5, no_qty = i % 41 == 6, no_price = i % 43 == 8,
                   no_weight = i % 47 == 9;
        t.record({text(part, 12), no_date ? empty(4) : date(day_number(year, month, day)),
                  no_qty ? empty(2) : short_int(qty), no_price ? empty(8) : number(price),
                  no_weight ? empty(8) : number(weight), mb.add(memo, kMemoSize), empty(14)});
        const std::string line = part + '\t' + (no_date ? "" : iso_date(year, month, day)) + '\t' +
                    (no_qty ? "" : std::to_string(qty)) + '\t' + (no_price ? "" : format_double(price)) +
                    '\t' + (no_weight ? "" : format_double(weight)) + '\t' + shown_memo(memo) + '\t' +
                    "<BLOB Graphic>   \n";
        expected += line;
        if (i == kReread) reread = line;
    }
    write(dir + "/paging.db", t.build());
    write(dir + "/paging.mb", mb.bytes());
    std::ofstream(dir + "/paging.tsv", std::ios::binary) << names << expected;
    std::ofstream(dir + "/paging.offset") << t.record_offset(kReread);
    std::ofstream(dir + "/paging-reread.tsv", std::ios::binary) << names << reread << expected;
    return 0;
}
