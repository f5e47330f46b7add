// --serve: the folder's tables in a browser, through the viewer, with
// pdxcat's listing and writers behind its folder page and its downloads.
#pragma once

#include "options.h"

namespace pdxcat {

// Serves o.serve until SIGINT or SIGTERM; the exit status.  Throws Failure
// when the folder cannot be listed.
int serve(const Options &o);

}  // namespace pdxcat
