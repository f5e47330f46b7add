// The password pdxcat hands to the protected tables of a run: one for
// every table, from --password, --password-file or PDXCAT_PASSWORD, else
// typed at the first protected table met while standard input is a
// terminal.
#pragma once

#include <optional>
#include <string>

namespace pdxcat {

// The first line of `path`, without its line end; throws Failure (status 1)
// when the file cannot be read.
std::string password_from_file(const std::string &path);

// The password typed for a protected table met without one: asked once a
// run, without echo, and only where standard input is a terminal that no
// table is read from; none when it is not, or nothing was typed.
std::optional<std::string> typed_password(const std::string &file);

}  // namespace pdxcat
