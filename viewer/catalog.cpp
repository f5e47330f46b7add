/*
 * Reads numbered records of tables through pooled sessions and remembers what earlier reads
 * learned, so that later ones start nearer. The catalog keeps a view for each listed table, and a
 * view points to a shared state that belongs to one stamp of the file. A request takes that state,
 * borrows a session, reads with no lock held, merges what it found under the state's mutex and
 * gives the session back. Only present() replaces a state whose stamp has changed, so call it
 * before reads that must see a changed file; requests already running finish on the old state.
 */
#include "catalog.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "damage.h"
#include "error.h"
#include "platform.h"
#include "table_open.h"

namespace pdxview {

namespace {

using pdxhost::Session;

// Sessions of one table kept open for the next requests.
constexpr size_t kIdleSessions = 8;

// What says that a file is the one read before: the same file, of the same
// size, written last at the same time.
struct Stamp {
    uint64_t device, index, size;
    int64_t modified;
    bool operator==(const Stamp &) const = default;
};

// Gives nothing when the facts or the write time cannot be had or the path is no regular file;
// present() takes that as the table being gone.
std::optional<Stamp> stamp_of(const std::string &path) {
    pdxhost::platform::FileFacts facts;
    if (!pdxhost::platform::facts_of(path, facts) || !facts.regular) return std::nullopt;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(std::filesystem::path(path), error);
    if (error) return std::nullopt;
    // The file clock's tick differs between platforms, so the time is brought to nanoseconds
    // before it is stored as a plain integer.
    return Stamp{facts.device, facts.index, facts.size,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count()};
}

std::shared_ptr<const Description> description_of(pdxhost::OpenTable &table) {
    auto d = std::make_shared<Description>();
    d->type_name = table.type_name();
    d->facts = table.facts();
    d->encoding = table.encoding();
    d->encoding_note = table.encoding_note();
    // A refused table keeps its facts and encoding but gets no columns, and its session is not
    // touched.
    if (const pdxhost::Error *refusal = table.refusal()) {
        d->refusal = refusal->message;
        return d;
    }
    for (const pdxhost::Field &f : table.session().fields()) {
        d->columns.push_back({table.decoder().to_utf8(f.name),
                              f.info != nullptr ? f.info->name : "type " + std::to_string(f.type), f.def.width, f.type,
                              pdxhost::value_of(f)});
    }
    return d;
}

}  // namespace

// A session of the table, and where the damage it meets goes while a
// request holds it.
struct TableView::Lease {
    std::unique_ptr<pdxhost::OpenTable> table;
    // Null while the lease is idle or being opened; the damage callback then drops what it is
    // told.
    pdxhost::DamageLog *log = nullptr;
    uint64_t base = 0;  // the records before the reading's first
};

// The table as its file was when it was last read: what the file changes
// is dropped with it.
struct TableView::State {
    explicit State(IdleSessions &all) : counted(all) {}
    // Takes off only the sessions still in the pool, since borrow() has already uncounted those
    // that are out.
    ~State() { counted.count -= idle.size(); }
    IdleSessions &counted;
    std::optional<Stamp> stamp;
    std::mutex mutex;
    // Set by the first borrow() that opens a session, so it is never null once a caller has held a
    // lease of this state.
    std::shared_ptr<const Description> description;
    // checkpoints[k]: the reading position before record k * kStride + 1.
    std::vector<Session::Position> checkpoints;
    std::optional<uint64_t> total;
    // offsets[n - 1]: the file offset of record n, of every record walked.
    std::vector<uint32_t> offsets;
    // Used as a stack under the mutex; each entry is counted once in the shared count.
    std::vector<std::unique_ptr<Lease>> idle;
};

TableView::TableView(const RoutineTable &routines, ListedTable listed, IdleSessions &idle)
    : routines_(routines), listed_(std::move(listed)), idle_(idle) {}

TableView::~TableView() = default;

bool TableView::present() {
    const std::optional<Stamp> now = stamp_of(listed_.file);
    if (!now) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Replacing the pointer leaves the old state to the requests that hold it; its sessions close
    // when the last of them lets go.
    if (state_ == nullptr || state_->stamp != now) {
        state_ = std::make_shared<State>(idle_);
        state_->stamp = now;
    }
    return true;
}

std::shared_ptr<TableView::State> TableView::state() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == nullptr) {
        state_ = std::make_shared<State>(idle_);
        state_->stamp = stamp_of(listed_.file);
    }
    return state_;
}

// Hands out a pooled session or opens a new one. The opening runs outside the lock, so several
// requests may open at once; the checks for null and empty below let only the first store the
// description and the starting position.
std::unique_ptr<TableView::Lease> TableView::borrow(const std::shared_ptr<State> &state) {
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->idle.empty()) {
            std::unique_ptr<Lease> lease = std::move(state->idle.back());
            state->idle.pop_back();
            --idle_.count;
            return lease;
        }
    }
    auto lease = std::make_unique<Lease>();
    // The callback keeps the plain pointer because the lease object stays at its address while the
    // unique_ptr to it moves.
    Lease *l = lease.get();
    pdxhost::OpenRequest request{{}, true, pdxhost::kFileWindow, nullptr,
                                 [l](uintptr_t kind, intptr_t field, uintptr_t position) {
                                     if (l->log == nullptr) return;
                                     // The table pointer is still null while OpenTable is being
                                     // constructed. Later the number is that of the record being
                                     // read: with base 200 and 4 records handed, damage is logged
                                     // for record 205.
                                     const uint64_t handed = l->table ? l->table->session().records_handed() : 0;
                                     l->log->add(kind, field, static_cast<uint32_t>(position), l->base + handed + 1);
                                 }};
    lease->table = std::make_unique<pdxhost::OpenTable>(routines_, listed_.file, request);
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (state->description == nullptr) state->description = description_of(*lease->table);
    if (state->checkpoints.empty() && lease->table->refusal() == nullptr) {
        state->checkpoints.push_back(lease->table->session().tell());
    }
    return lease;
}

void TableView::give_back(State &state, std::unique_ptr<Lease> lease) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.idle.size() >= kIdleSessions) return;
    // Each table locks only its own state, so the place is claimed by the atomic increment itself
    // and returned if it was one too many: at 63 the session is kept and the count becomes 64, at
    // 64 it is closed.
    if (idle_.count++ >= IdleSessions::kLimit) {
        --idle_.count;
        return;  // closed: every table's sessions kept are enough
    }
    state.idle.push_back(std::move(lease));
}

std::shared_ptr<const Description> TableView::describe() {
    const std::shared_ptr<State> s = state();
    {
        const std::lock_guard<std::mutex> lock(s->mutex);
        if (s->description != nullptr) return s->description;
    }
    // Opening a session is what fills in the description; the session then goes to the pool for
    // the next request.
    give_back(*s, borrow(s));
    const std::lock_guard<std::mutex> lock(s->mutex);
    return s->description;
}

WalkResult TableView::walk(uint64_t from, uint64_t count, const std::function<void(const WalkedRecord &)> &each) {
    const std::shared_ptr<State> s = state();
    std::unique_ptr<Lease> lease = borrow(s);
    WalkResult result;
    std::shared_ptr<const Description> description;
    Session::Position start{};
    uint64_t at = 1;  // the number of the record the reading stands before
    {
        const std::lock_guard<std::mutex> lock(s->mutex);
        description = s->description;
        result.total = s->total;
        if (!s->checkpoints.empty()) {
            // With from = 250 the wanted checkpoint is 249 / 100 = 2, so reading starts at record
            // 201. If only one has been saved, k falls to 0 and the walk starts at record 1.
            const size_t k = std::min<uint64_t>((from - 1) / kStride, s->checkpoints.size() - 1);
            start = s->checkpoints[k];
            at = k * kStride + 1;
        }
    }
    if (!description->refusal.empty()) {
        give_back(*s, std::move(lease));
        return result;
    }
    pdxhost::OpenTable &table = *lease->table;
    Session &session = table.session();
    pdxhost::DamageLog log;
    lease->log = &log;
    const uint64_t end = from + count;
    const uint64_t first = at;
    std::vector<uint32_t> offsets;  // of the records from `first`
    bool sound = true;
    try {
        session.seek(start);
        while (at < end) {
            if ((at - 1) % kStride == 0) {
                const Session::Position here = session.tell();
                const std::lock_guard<std::mutex> lock(s->mutex);
                // Only the next checkpoint in order is added, so the index keeps matching the
                // record number even if another walk has saved this one meanwhile.
                if ((at - 1) / kStride == s->checkpoints.size()) s->checkpoints.push_back(here);
            }
            // Reads stop at stride borders so that a position can be saved there: from 201 the
            // border is 301, and with end = 300 only 201 to 299 are read.
            const uint64_t until = std::min(end, (at - 1) / kStride * kStride + kStride + 1);
            lease->base = at - 1;
            uint64_t n = at;
            session.read(until - at, [&](const pdxhost::Record &r) {
                // Records between the checkpoint and from are read for their offsets but not
                // handed on.
                if (n >= from) each({n, r, table.decoder(), session.date_base()});
                offsets.push_back(r.offset);
                ++n;
            });
            at = n;
            if (at < until) break;  // the end of the table, or a read that failed
        }
    } catch (const pdxhost::Error &e) {
        result.stopped = e.message;
        sound = false;
    }
    // A failed read may also just hand out fewer records, so this is asked before a short read is
    // taken as the end of the table.
    if (!table.read_error().empty()) {
        result.stopped = table.read_error();
        sound = false;
    } else if (sound && at < end) {
        // A table of 250 records read for 201 to 300 stops at 251, giving 250. If the last record
        // asked for is the table's last, the end is not noticed and the total stays as it was.
        result.total = at - 1;
    }
    {
        const std::lock_guard<std::mutex> lock(s->mutex);
        if (result.total) s->total = result.total;
        const uint64_t known = s->offsets.size();
        // The list must stay without gaps, as its index is the record number. With 150 known and a
        // walk from 101, the first 50 offsets are skipped; a walk starting beyond 151 adds
        // nothing.
        if (known + 1 >= first && known + 1 < first + offsets.size()) {
            s->offsets.insert(s->offsets.end(), offsets.begin() + static_cast<ptrdiff_t>(known + 1 - first),
                              offsets.end());
        }
    }
    std::vector<std::string> names;
    for (const Description::Column &c : description->columns) names.push_back(c.name);
    const pdxhost::DamageContext context{pdxhost::damage_kinds(routines_), names, description->facts.record_count,
                                         at - 1, pdxhost::memo_trouble(table.memo())};
    result.damage = log.lines(context);
    // The log is local to this call, so the pointer must be cleared before another request can
    // borrow the lease.
    lease->log = nullptr;
    // A session whose reading failed is not trusted with another.
    if (sound) give_back(*s, std::move(lease));
    return result;
}

WalkResult TableView::record(uint64_t number, const std::function<void(const WalkedRecord &)> &each) {
    const std::shared_ptr<State> s = state();
    std::optional<uint32_t> offset;
    {
        const std::lock_guard<std::mutex> lock(s->mutex);
        if (number >= 1 && number <= s->offsets.size()) offset = s->offsets[number - 1];
    }
    // A refused table has no offsets either, so it comes this way and gets walk()'s empty result.
    if (!offset) return walk(number, 1, each);
    std::unique_ptr<Lease> lease = borrow(s);
    pdxhost::OpenTable &table = *lease->table;
    WalkResult result;
    try {
        // The direct read fills in neither damage nor total, and a failure returns without giving
        // the session back, which closes it.
        table.session().read_record(*offset, [&](const pdxhost::Record &r) {
            each({number, r, table.decoder(), table.session().date_base()});
        });
    } catch (const pdxhost::Error &e) {
        result.stopped = e.message;
        return result;
    }
    if (!table.read_error().empty()) {
        result.stopped = table.read_error();
        return result;
    }
    give_back(*s, std::move(lease));
    return result;
}

Catalog::Catalog(Host &host) : host_(host) { take(host_.list()); }

Listing Catalog::refresh() {
    // The folder is read before the lock is taken, and if that throws, the old listing and tables
    // stay.
    take(host_.list());
    return listing();
}

Listing Catalog::listing() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return listing_;
}

void Catalog::take(Listing listing) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::shared_ptr<TableView>> tables;
    for (const ListedTable &t : listing.tables) {
        const auto known = tables_.find(t.name);
        // A table with the same name and file keeps its view, and with it the positions and
        // sessions found so far.
        if (known != tables_.end() && known->second->listed().file == t.file) {
            tables[t.name] = known->second;
        } else {
            tables[t.name] = std::make_shared<TableView>(host_.routines(), t, idle_);
        }
    }
    // Both change under one lock, so they match. A view dropped here lives on while a request
    // still holds it.
    tables_ = std::move(tables);
    listing_ = std::move(listing);
}

std::shared_ptr<TableView> Catalog::table(const std::string &name) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tables_.find(name);
    return found != tables_.end() ? found->second : nullptr;
}

}  // namespace pdxview
