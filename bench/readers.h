// The three ways the benchmark reads a table: the bytes alone (the limit),
// the library through its routine table, and pxlib.  Each returns what it
// folded, so that the work cannot be optimised away.
#pragma once

#include <cstdint>
#include <string>

namespace pdxbench {

struct ReadResult {
    uint64_t checksum = 0;
    uint64_t records = 0;  // 0 for the limit
    uint64_t bytes = 0;    // the table file and its memo file, for MB/s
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
// preview.
ReadResult read_filter(const std::string &path, bool whole = false);

// pxlib record by record with PX_get_record and PX_get_data_*; with
// blob_path empty, memo fields are folded from their leader only.
ReadResult read_pxlib(const std::string &path, const std::string &blob_path);
bool have_pxlib();

}  // namespace pdxbench
