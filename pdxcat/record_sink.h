// Where the records of a table go when they are not printed: into an
// SQLite database or an SQL script.
#pragma once

#include <string>
#include <vector>

#include "pdxcat.h"
#include "recognise.h"
#include "session.h"
#include "siblings.h"
#include "text_decoder.h"

namespace pdxcat {

// One table as pdxcat has opened and described it.
struct TableMeta {
    const TableFacts &facts;
    const Session &session;
    const std::string &encoding;
    TextDecoder &decoder;
    bool offsets;  // a first column "offset"
    // What the files beside it say (indexes, checks, references); nullptr
    // when not asked (--no-constraints).
    const pdxhost::TableSchema *siblings;
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void begin(const TableMeta &table) = 0;
    virtual void record(const Record &r) = 0;
    // Where the cells go instead when the sink takes them as they arrive
    // (Session::stream), begun as record() is; nullptr: whole records.
    virtual CellSink *cells() { return nullptr; }
    // After the last record of a damaged table: what is missing, a line
    // each, for a sink that records it (SQLite's pdxcat_tables).
    virtual void problems(const std::vector<std::string> & /*lines*/) {}
};

}  // namespace pdxcat
