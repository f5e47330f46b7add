// One Paradox table as an OGR layer, read through the library's routine
// table with the host layer: a session over the table file, read through
// GDAL's virtual files, its cells turned into OGR fields.  A layer keeps
// its table's files open only while it is among the layers of its dataset
// read last, so that a directory of thousands of tables is read within a
// process's limit on open files.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "ogrsf_frmts.h"

#include "table_open.h"
#include "values.h"

namespace pdxogr {

// The open options, as they apply to every table of a dataset.
struct TableOptions {
    std::string encoding;   // ENCODING: empty for the header's code page
    bool whole = true;      // MEMOS=WHOLE: memos whole, BLOBs as bytes
    bool strict = false;    // STRICT: damage is an error and ends the reading
    bool bcd_text = false;  // BCD=TEXT: BCD fields as strings of their exact digits
    std::optional<std::string> password;  // PASSWORD: for the protected tables
};

class ParadoxLayer;

// The layers of one dataset whose tables have their files open (each the
// table and at most its memo file), the one read last first.
class OpenTables {
public:
    // `layer` reads: it goes first, and past the limit the layer read
    // longest ago closes its table.
    void use(ParadoxLayer &layer);
    // `layer` goes.
    void drop(const ParadoxLayer &layer);

private:
    static constexpr size_t kLimit = 32;
    std::vector<ParadoxLayer *> recent_;
};

class ParadoxLayer final : public OGRLayer {
public:
    // Opens the table at `path` in `files` as the layer `name`, its open
    // files counted in `open`.  nullptr after a CPLError of `level` when it
    // is not a table the library reads, is encrypted or cannot be read.
    static std::unique_ptr<ParadoxLayer> open(const std::string &path, const std::string &name,
                                              const TableOptions &options, pdxhost::FileSystem &files,
                                              OpenTables &open, CPLErr level);
    ~ParadoxLayer() override;
    ParadoxLayer(const ParadoxLayer &) = delete;
    ParadoxLayer &operator=(const ParadoxLayer &) = delete;

    OGRFeatureDefn *GetLayerDefn() override { return defn_; }
    void ResetReading() override;
    OGRFeature *GetNextFeature() override;
    OGRFeature *GetFeature(GIntBig fid) override;
    GIntBig GetFeatureCount(int force) override;
    int TestCapability(const char *capability) override;

    // Closes the table's files (for OpenTables); the next read opens them
    // again and goes on where the reading stood.
    void close_table();

    // The table's file path, and what its sibling files state, read at
    // the first open.
    const std::string &path() const { return path_; }
    const pdxhost::TableSchema &siblings() const { return siblings_; }

private:
    // Records between two saved reading positions.
    static constexpr GIntBig kCheckpointStride = 1000;

    ParadoxLayer(const std::string &path, const std::string &name, const TableOptions &options,
                 pdxhost::FileSystem &files, OpenTables &open);

    std::string path_;
    TableOptions options_;
    pdxhost::FileSystem &files_;
    OpenTables &open_tables_;
    std::unique_ptr<pdxhost::OpenTable> table_;   // nullptr while its files are closed
    pdxhost::Session *session_ = nullptr;         // the table's
    std::optional<pdxhost::CellText> cell_text_;  // over the table's decoder
    pdxhost::TableFacts facts_{};
    OGRFeatureDefn *defn_ = nullptr;
    pdxhost::TableSchema siblings_;
    // Where the reading stands while the table's files are closed.
    pdxhost::Session::Position resume_{};

    // checkpoints_[k] is the reading position of record k * stride + 1.
    std::vector<pdxhost::Session::Position> checkpoints_;
    GIntBig next_fid_ = 1;  // the record number the walk delivers next
    bool at_end_ = false;
    bool damaged_ = false;       // a value of the record being read
    bool walk_damaged_ = false;  // what follows the record being read
    std::set<std::pair<uintptr_t, intptr_t>> reported_;  // damage kinds and fields
    std::set<std::string> troubles_;
    // Damage the open reports, before the table is there to name it.
    std::vector<std::tuple<uintptr_t, intptr_t, uintptr_t>> opening_damage_;

    // Opens the table, the first time describing it: false after a CPLError
    // of `level`.
    bool open_table(CPLErr level);
    // The table open, again where the reading stood if it was closed; false
    // when it cannot be opened again.
    bool use_table();
    void add_fields();
    // Reads the next record, into *feature unless feature is null; false at
    // the end, and with STRICT at damage.
    bool read_record(OGRFeature **feature);
    OGRFeature *next_record();
    class FeatureCells;
    void set_cell(OGRFeature &feature, int index, const pdxhost::Cell &cell);
    // Every report of damage: a warning, or with STRICT an error.  The
    // library's damage routine, and trouble the host meets itself.
    void on_damage(uintptr_t kind, intptr_t field, uintptr_t position);
    void report_trouble(const std::string &what);
    // The reading from `position`, where record `fid` is next; a position
    // the library cannot go back to ends the reading.  A closed table goes
    // there when it is opened again.
    void seek(const pdxhost::Session::Position &position, GIntBig fid, bool at_end);
    void seek_to(size_t checkpoint);
};

}  // namespace pdxogr
