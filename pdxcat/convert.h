// One table's conversion: its open, its records to a writer or a database,
// and the damage the reading met.
#pragma once

#include "batch.h"
#include "filter_library.h"
#include "options.h"

namespace pdxcat {

// One table, read with `filter`, to `dest`; returns its exit status or
// throws Failure.
int convert(const Options &o, const FilterLibrary &filter, const TableJob &job, Destination &dest);

// Flushes standard output; throws Failure when it cannot be written.
void flush_output();

}  // namespace pdxcat
