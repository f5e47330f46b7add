// Output files that are not yet whole (a table's .partial file, the BLOB
// files of a table in progress): a SIGINT, SIGTERM or SIGHUP removes them
// before pdxcat ends.
#pragma once

#include <functional>
#include <string>

namespace pdxcat {

// Blocks the three signals in every thread and waits for them on one of its
// own; called before any other thread starts.
void remove_unfinished_on_signals();

// Makes the file `path` with `create`, which says whether it made it, and
// notes it as unfinished, with no removal by a signal between the two.
bool create_unfinished(const std::string &path, const std::function<bool()> &create);
// The file is whole, or removed.
void finished(const std::string &path);

}  // namespace pdxcat
