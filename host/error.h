// What stops the host layer: why a table cannot be read, in words a host
// shows as they are.  Each host says it in its own way (pdxcat with an exit
// status, the GDAL driver with a CPLError, Python with an exception).
#pragma once

#include <string>

namespace pdxhost {

struct Error {
    enum class Kind {
        Io,         // a file cannot be opened, read or examined
        NotATable,  // not a Paradox table of a version the filter reads
        Encrypted,      // protected by a password, and none was given
        WrongPassword,  // protected, and the password given is not its own
        Filter,     // the filter library failed or stopped short
        Encoding,   // no converter knows the encoding asked for
    };
    Kind kind;
    std::string message;
    int error_number = 0;  // Io: the system's errno, where it gave one
    std::string file = {};  // Encrypted, WrongPassword: the table's path
};

}  // namespace pdxhost
