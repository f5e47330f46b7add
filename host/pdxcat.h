// What every part of pdxcat shares: its exit statuses and the failure that
// ends a run with one line on stderr.
#pragma once

#include <string>

namespace pdxcat {

enum ExitStatus {
    kExitOk = 0,
    kExitFailure = 1,     // I/O errors, bad options, no loadable filter
    kExitNotATable = 2,   // not a table of a version the filter reads
    kExitEncrypted = 3,
    kExitDamaged = 4,     // read, but the table or its memo file is damaged or
                          // incomplete: what was printed is true, stderr says
                          // what is missing
};

// Thrown to end the run: main prints "pdxcat: <message>" and exits with status.
struct Failure {
    int status;
    std::string message;
};

}  // namespace pdxcat
