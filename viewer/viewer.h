// The viewer: a folder of Paradox tables served to a browser as plain HTML,
// read through the host layer's one road, with the save area keeping the
// place of every page.  What it cannot know by itself (which tables a
// folder holds and what --list says of them, how a table is exported) the
// program that serves it supplies through Host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxview {

// One table of the folder as the listing names it.
struct ListedTable {
    std::string file;  // its path, the only one the viewer opens
    std::string name;  // unique in the listing: the name requests use
    std::vector<std::string> cells;  // what the listing says, a cell per column
};

struct Listing {
    std::vector<std::string> columns;
    std::vector<bool> numeric;  // by column: sorted as numbers
    std::vector<ListedTable> tables;
};

enum class Download { Csv, Jsonl, Sqlite };

// A titled group of lines in a table's schema panel (indexes, checks,
// references), as the program's readers of the sibling files give them.
struct SchemaSection {
    std::string title;
    std::vector<std::string> lines;
};

class Host {
public:
    virtual ~Host() = default;
    virtual const RoutineTable &routines() const = 0;
    // Every table of the folder, read afresh.  Throws pdxhost::Error when the
    // folder cannot be read.
    virtual Listing list() = 0;
    virtual bool can_download(Download format) const = 0;
    // The table exported as `format`, its bytes handed to `write` as they
    // are made; `write` answers false when the client has gone, which ends
    // the export.  Whether it ended well.
    virtual bool download(const ListedTable &table, Download format,
                          const std::function<bool(const char *, size_t)> &write) = 0;
    // The table's indexes, checks and references; nothing when none is read.
    virtual std::vector<SchemaSection> schema(const ListedTable &) { return {}; }
};

struct ServeOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: a free one
    bool open = false;  // start the desktop's browser on the folder page
};

// Serves the folder until SIGINT or SIGTERM, after printing the address on
// standard output ("Serving DIR at http://ADDRESS:PORT/").  Returns 0, or 1
// after a line on standard error when the address cannot be bound.
int serve(Host &host, const std::string &folder, const ServeOptions &options);

}  // namespace pdxview
