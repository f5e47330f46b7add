#include "password.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pdxcat.h"
#include "system.h"

namespace pdxcat {

std::string password_from_file(const std::string &path) {
    FILE *f = system::open_input(path);
    if (f == nullptr) throw Failure{kExitFailure, path + ": " + std::strerror(errno)};
    std::string line;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) throw Failure{kExitFailure, path + ": " + std::strerror(error)};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> typed_password(const std::string &file) {
    // Tables converted at once wait for the one answer.
    static std::mutex asking;
    static bool asked = false;
    static std::optional<std::string> answer;
    const std::lock_guard<std::mutex> lock(asking);
    if (!asked) {
        asked = true;
        std::string typed;
        if (system::is_terminal(stdin) && system::read_secret("Password for " + file + ": ", typed)) {
            answer = std::move(typed);
        }
    }
    return answer;
}

}  // namespace pdxcat
