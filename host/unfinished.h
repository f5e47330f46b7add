// Output files that are not yet whole (a table's .partial file, the BLOB
// files of a table in progress): a SIGINT, SIGTERM or SIGHUP removes them
// before pdxcat ends.
#pragma once

#include <string>

namespace pdxcat {

// Blocks the three signals in every thread and waits for them on one of its
// own; called before any other thread starts.
void remove_unfinished_on_signals();

// From the moment `path` may exist on disk until it is whole or removed.
void unfinished(const std::string &path);
void finished(const std::string &path);

}  // namespace pdxcat
