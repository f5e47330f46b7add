// What every part of pdxcat shares: its exit statuses and the failure that
// ends a run with one line on stderr.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "error.h"

namespace pdxcat {

// pdxcat is a host of the filter: the host layer's names are its own.
using namespace pdxhost;

enum ExitStatus {
    kExitOk = 0,
    kExitFailure = 1,     // I/O errors, bad options, no loadable filter
    kExitNotATable = 2,   // not a table of a version the filter reads
    kExitEncrypted = 3,   // protected by a password: none given, or a wrong one
    kExitDamaged = 4,     // read, but the table or its memo file is damaged or
                          // incomplete: what was printed is true, stderr says
                          // what is missing
    kExitBatch = 5,       // several tables, and one was refused or failed
};

// The bytes pdxcat reads of a table file at a time: pdxcat_plain, the
// benchmark's plain host, is built with 0 (every read of the library one
// read of the file).
#ifndef PDXCAT_READ_WINDOW
#define PDXCAT_READ_WINDOW 65536
#endif
inline constexpr uint32_t kReadWindow = PDXCAT_READ_WINDOW;

// Thrown to end the run: main prints "pdxcat: <message>" and exits with status.
struct Failure {
    int status;
    std::string message;
};

// One line on standard error, "pdxcat: WHAT", after what standard output
// holds so far; of a file, "pdxcat: FILE: WHAT".  Every warning and error
// of pdxcat goes this way.
inline void say(const std::string &what) {
    std::fflush(stdout);
    std::fprintf(stderr, "pdxcat: %s\n", what.c_str());
}
inline void say(const std::string &file, const std::string &what) { say(file + ": " + what); }

// The failure an error of the host layer makes.
inline Failure failure(const Error &e) {
    switch (e.kind) {
    case Error::Kind::NotATable: return {kExitNotATable, e.message};
    case Error::Kind::Encrypted:
        return {kExitEncrypted, e.file + " is protected by a password (--password-file, PDXCAT_PASSWORD)"};
    case Error::Kind::WrongPassword: return {kExitEncrypted, e.message};
    default: return {kExitFailure, e.message};
    }
}

}  // namespace pdxcat
