// Writes the tables the viewer's tests serve beside the real ones into the
// directory given:
//   hostile.db, hostile.mb  names and values that are markup, quotes, a cut
//                           cell, a zero byte; an empty text and an empty
//                           cell; a BLOB that is no picture
//   before.db, after.db     the same table before and after it changed
//   usage: pdx_viewer_tables DIRECTORY
#include <cstdio>
#include <string>

#include "support/fixture.h"

using namespace pdxtest;

namespace {

Table changing(int records) {
    Table t;
    t.version(12).field(PDX_TYPE_LONG, 4, "n").field(PDX_TYPE_TEXT, 20, "word");
    for (int i = 1; i <= records; ++i) t.record({long_int(i * 10), text("row " + std::to_string(i), 20)});
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdx_viewer_tables DIRECTORY\n");
        return 1;
    }
    const std::string dir = argv[1];
    Table t;
    t.table_name("hostile.db");
    t.field(PDX_TYPE_TEXT, 60, "<script>alert('name')</script>")
        .field(PDX_TYPE_TEXT, 60, "\"quoted\" & 'single'")
        .field(PDX_TYPE_MEMO, 20, "</td></tr></table>")
        .field(PDX_TYPE_BLOB, 10, "<b>binary</b>")
        .field(PDX_TYPE_SHORT, 2, "n");
    MemoFile mb;
    const std::string zero("with a \0 zero byte </td><script>alert(3)</script>", 49);
    t.record({text("<script>alert(1)</script>", 60), text("</td><td>\"x\" & 'y' &amp;", 60),
              mb.add(zero + "\nsecond line\nthird line\nfourth line </pre>", 20), mb.add("not a picture <i>", 10),
              short_int(1)});
    t.record({text("", 60), empty(60), empty(20), empty(10), empty(2)});
    t.record({text("<!-- open comment", 60), text("<img src=x onerror=alert(2)>", 60), mb.add("]]> \x8E", 20),
              empty(10), short_int(3)});
    if (!write_file(dir + "/hostile.db", t.build()) || !write_file(dir + "/hostile.mb", mb.bytes()) ||
        !write_file(dir + "/before.db", changing(3).build()) || !write_file(dir + "/after.db", changing(5).build())) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
