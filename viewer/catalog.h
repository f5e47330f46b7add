// The tables the viewer serves: the folder's listing, and for each table
// the sessions that read its pages and the reading positions found so far.
// A request borrows a session of the table's pool (a new one when every
// session is busy), goes to the saved position nearest before its first
// record, walks to the end of its page, saving a position every kStride
// records it passes, and gives the session back: concurrent requests
// never wait for each other's walk, and no stretch of a table is walked
// twice to find a page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recognise.h"
#include "session.h"
#include "viewer.h"

namespace pdxview {

// What every page of a table shows of it, from its first open.
struct Description {
    struct Column {
        std::string name;  // UTF-8
        std::string type;  // the library's name of its type
        int width;         // the library's display width
        int16_t type_code;
        uint8_t value;     // PDX_VALUE_, 0 for a type without a decoder
    };
    std::string type_name;
    pdxhost::TableFacts facts{};
    std::string refusal;  // why the library does not read it; empty when it does
    std::string encoding;
    std::string encoding_note;
    std::vector<Column> columns;
};

// One record as the walk hands it to a page: its number from 1 and its
// file offset; its cells are valid during the call alone.
struct WalkedRecord {
    uint64_t number;
    const pdxhost::Record &record;
    pdxhost::TextDecoder &decoder;
    uintptr_t date_base;
};

// What a walk met besides its records.
struct WalkResult {
    std::vector<std::string> damage;  // lines in the library's words
    std::optional<uint64_t> total;    // the records of the table, once a walk has reached its end
    std::string stopped;              // why the reading stopped short, in words
};

// The sessions kept open for later requests, of every table: each holds
// the table's file and perhaps its memo file open, and a folder of many
// tables must stay within a process's limit on open files.
struct IdleSessions {
    std::atomic<size_t> count{0};
    static constexpr size_t kLimit = 64;
};

class TableView {
public:
    TableView(const RoutineTable &routines, ListedTable listed, IdleSessions &idle);
    ~TableView();
    TableView(const TableView &) = delete;
    TableView &operator=(const TableView &) = delete;

    const ListedTable &listed() const { return listed_; }
    // Whether the file is still there; a file changed since it was last
    // read is read afresh (its positions and sessions are dropped).
    bool present();
    // Throws pdxhost::Error when the table cannot be opened.
    std::shared_ptr<const Description> describe();
    // Records `from` (from 1) to `from + count - 1`, each handed to `each`;
    // nothing of a table the library refuses.  Throws pdxhost::Error when
    // the table cannot be opened.
    WalkResult walk(uint64_t from, uint64_t count, const std::function<void(const WalkedRecord &)> &each);
    // Record `number` alone: read at its offset when a walk has passed it,
    // else walked to.
    WalkResult record(uint64_t number, const std::function<void(const WalkedRecord &)> &each);

    // Records between two saved positions.
    static constexpr uint64_t kStride = 100;

private:
    struct Lease;
    struct State;

    const RoutineTable &routines_;
    const ListedTable listed_;
    IdleSessions &idle_;
    std::mutex mutex_;
    std::shared_ptr<State> state_;

    std::shared_ptr<State> state();
    std::unique_ptr<Lease> borrow(const std::shared_ptr<State> &state);
    void give_back(State &state, std::unique_ptr<Lease> lease);
};

class Catalog {
public:
    // Lists the folder; throws pdxhost::Error when it cannot be read.
    explicit Catalog(Host &host);

    Host &host() const { return host_; }
    // The folder listed afresh: new tables are added, tables no longer
    // there go.  Throws pdxhost::Error when it cannot be read.
    Listing refresh();
    Listing listing() const;
    // The table of the listing named `name` while its file is there; nullptr
    // for any other name.
    std::shared_ptr<TableView> table(const std::string &name) const;

private:
    Host &host_;
    IdleSessions idle_;
    mutable std::mutex mutex_;
    Listing listing_;
    std::map<std::string, std::shared_ptr<TableView>> tables_;

    void take(Listing listing);
};

}  // namespace pdxview
