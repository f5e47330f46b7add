// Writes the sample table parts.db and its memo file parts.mb into the
// directory given: a parts list with a field of every type that the filter
// reads, empty cells of each, memos kept in the table and in the memo file,
// and two data blocks.  Text is in code page 437.
//   usage: make_sample DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "support/fixture.h"

using namespace pdxtest;

namespace {

// These widths serve twice, in the field definitions and in the cells of each record, and the two
// must agree. A memo cell ends in a 10-byte descriptor, so Notes leaves 20 bytes for text within
// the table and Drawing leaves 10.
constexpr uint8_t kPart = 8, kDescription = 30, kNotes = 30, kDrawing = 20;

// A 2 x 2 pixel, 24-bit BMP: what a graphic field of the memo file holds.
std::string tiny_bitmap() {
    // The sizes depend on each other: 14 + 40 header bytes put the pixels at offset 54. A row of
    // two 3-byte pixels is padded from 6 to 8 bytes, so two rows take 16 and the file 70.
    const unsigned char bmp[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                        // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,  // info header
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0};            // pixels
    // The length is passed because the data holds zero bytes; as a C string it would end after
    // three bytes.
    return std::string(reinterpret_cast<const char *>(bmp), sizeof bmp);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample DIRECTORY\n");
        return 1;
    }
    const std::string dir = argv[1];

    Table t;
    // The order of these calls is the order in which every record must give its cells.
    t.table_name("parts.db")
        .field(PDX_TYPE_TEXT, kPart, "Part")
        .field(PDX_TYPE_TEXT, kDescription, "Description")
        .field(PDX_TYPE_DATE, 4, "Added")
        .field(PDX_TYPE_SHORT, 2, "Stock")
        .field(PDX_TYPE_MONEY, 8, "Price")
        .field(PDX_TYPE_NUMBER, 8, "Weight kg")
        .field(PDX_TYPE_MEMO, kNotes, "Notes")
        .field(PDX_TYPE_GRAPHIC, kDrawing, "Drawing");

    MemoFile mb;
    const std::string drawing = tiny_bitmap();
    // Captures by reference: each call appends to both t and mb, so the two files must be written
    // after the last part.
    const auto part = [&](const char *no, const char *description, Bytes added, Bytes stock, Bytes price,
                          Bytes weight, const std::string &notes, bool with_drawing) {
        // Braces evaluate left to right, so a part's notes enter mb before its drawing.
        t.record({text(no, kPart), text(description, kDescription), std::move(added), std::move(stock),
                  std::move(price), std::move(weight), mb.add(notes, kNotes),
                  with_drawing ? mb.add(drawing, kDrawing) : empty(kDrawing)});
    };
    const auto on = [](int y, int m, int d) { return date(day_number(y, m, d)); };

    part("B-1001", "Hex bolt M8 x 40, zinc", on(2019, 3, 14), short_int(1200), number(0.35), number(0.021),
         "Zinc plated.", true);
    part("B-1002", "Hex bolt M10 x 60", on(2019, 3, 14), short_int(640), number(0.6), number(0.047),
         "Grade 8.8.\r\nSold in boxes of 50.", false);
    part("W-2001", "Washer \xAB\" nylon", on(2020, 1, 2), short_int(5000), number(0.05), number(0.001), "",
         false);
    // An empty stock cell, unlike the stored zero of X-9999.
    part("S-3001", "Spring, 40\xF8 bend", on(2021, 7, 30), empty(2), number(1.25), number(0.012),
         "Stainless steel 1.4310.\r\nSpring rate 2.5 N/mm,\r\nfree length 40 mm.", true);
    part("C-4001", "", on(2022, 11, 5), short_int(12), number(12.5), number(0.1),
         "Description to follow.", false);
    // The literal is split because F is a hex digit and would be read as part of the escape; the C
    // of T-6001 is split off likewise.
    part("C-4002", "Capacitor 47 \xE6" "F", on(2024, 2, 29), short_int(-3), number(0.18), number(0.002),
         "Back-ordered: the supplier ships in March.", false);
    part("H-5001", "Hinge, brass \"Caf\x82\"", empty(4), short_int(75), number(4.9), number(0.08),
         "Pairs only.", true);
    // Far longer than the 20 bytes a Notes cell can hold, with a blank line inside.
    part("H-5002", "Hinge, steel", on(2023, 5, 17), short_int(20), number(3.1), number(0.075),
         "Fits doors up to 25 kg.\r\n\r\nMounting instructions:\r\n1. Mark the holes with the template.\r\n"
         "2. Pre-drill 3 mm.\r\n3. Fix with the screws supplied (4 x 20 mm, countersunk).\r\n"
         "Do not over-tighten: the brass bushings crack.",
         false);
    part("T-6001", "Thermostat 5-40\xF8" "C", on(2023, 9, 1), short_int(8), empty(8), number(0.25),
         "Price on request.", false);
    part("T-6002", "Thermostat cover", on(2023, 9, 1), short_int(30), number(2), empty(8), "Grey ABS.", false);
    // 32767 is the largest signed 16-bit value.
    part("G-7001", "Gasket 1\xAB\" EPDM", on(2018, 12, 31), short_int(32767), number(1299.99), number(2.5e-05),
         "Sold by the metre.\r\nCut to length on request.", true);
    part("X-9999", "Discontinued fitting", on(1999, 12, 31), short_int(0), number(-0.01), number(0),
         "Credit note only.", false);

    // If the table cannot be written, the memo file is not tried.
    if (!write_file(dir + "/parts.db", t.build()) || !write_file(dir + "/parts.mb", mb.bytes())) {
        std::perror(("make_sample: " + dir).c_str());
        return 1;
    }
    return 0;
}
