// The ways the benchmark reads a table: the bytes alone (the limits), the
// library through its routine table, and pxlib.  Each returns what it
// folded, so that the work cannot be optimised away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdxfilter.h"

#include "host_log.h"

namespace pdxbench {

struct ReadResult {
    uint64_t checksum = 0;
    uint64_t records = 0;  // 0 for the limit
    uint64_t bytes = 0;    // delivered by the reads of the host files, for MB/s
    bool ok = false;
};

// The bytes of a table file and of its memo file, if it has one.
uint64_t data_size(const std::string &path);

// Reads each file once in 2048-byte reads of the host file object and
// touches every byte.
ReadResult read_limit(const std::string &path);

// The whole walk: VwGetRtns, VwAllocProc, VwLocalUp, the SO routines,
// VwStreamOpen, VwStreamSection and VwStreamRead until the end mark; with
// `whole`, every byte of each memo and BLOB (VwDoSpecial) in place of the
// preview.  With `log`, the host calls go there too.
ReadResult read_filter(const std::string &path, bool whole = false, HostLog *log = nullptr);

// The host calls of one read_filter of the table, to replay.
HostLog filter_calls(const std::string &path);
// The same opens, closes, seeks and reads of the host file object, and
// every byte read touched: what the filter's reading costs with no decoding.
ReadResult read_replay(const HostLog &calls);

// The SO calls of one read_filter of the table (cells, text pieces and
// marks, with their values), recorded to be made again.
struct SoCalls {
    std::vector<uint8_t> calls;  // each call: its kind, then its value
    uint16_t kinds[PDX_MAX_FIELDS] = {};
    int fields = 0;
};
SoCalls filter_so_calls(const std::string &path);
// The same calls made of read_filter's SO routines, through pointers as the
// library makes them, with no reading or decoding: what the host's side of
// the walk costs.
ReadResult read_so_calls(const SoCalls &calls);

// What each field's values are, for the formatting floor: the form its
// text takes (Text: as the cell's bytes; pieces are written as hex).
enum class Form : uint8_t { Text, Integer, Number, Date, Logical, Time, Timestamp };
// The values of `calls` (a table whose fields are of `forms`) written as
// CSV lines by a plain loop with the best formatters at hand (std::to_chars
// for whole numbers, the host's for decimals, dates and times) into a 64 KiB
// buffer written to /dev/null: no choice of a writer, no quoting, no code
// page.  The checksum folds the bytes written.
ReadResult format_floor(const SoCalls &calls, const std::vector<Form> &forms);

// The least a walk of fixed1m can cost with this host: the filter's seeks
// and reads of the table, its five fields decoded by hand, and the
// filter's SO calls of the same host with the same values.  Not ok for a
// table of other fields.
ReadResult read_floor(const std::string &path);

// pxlib record by record with PX_get_record and PX_get_data_*; with
// blob_path empty, memo fields are folded from their leader only, else as
// the filter delivers them (at most 510 bytes of a longer memo, CR and LF
// as spaces, in pieces of 128).  pxlib 0.6.8 overruns a buffer on a memo
// file whose size is a multiple of 4 KiB; it is told the size plus one.
ReadResult read_pxlib(const std::string &path, const std::string &blob_path);
bool have_pxlib();

}  // namespace pdxbench
