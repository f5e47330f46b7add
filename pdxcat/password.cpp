/*
 * Gets the run's password from the first line of a file or from one prompt on the terminal, whose
 * answer stays in function statics so that later callers get it without another prompt.
 */
#include "password.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pdxcat.h"
#include "system.h"
#include "table_input.h"

namespace pdxcat {

std::string password_from_file(const std::string &path) {
    try {
        return pdxhost::first_line_of(path);
    } catch (const pdxhost::Error &e) {
        throw Failure{kExitFailure, e.message};
    }
}

std::optional<std::string> typed_password(const std::string &file) {
    // Tables converted at once wait for the one answer.
    static std::mutex asking;
    static bool asked = false;
    static std::optional<std::string> answer;
    const std::lock_guard<std::mutex> lock(asking);
    if (!asked) {
        // Set whatever comes of the prompt: a failed read is remembered as no password.
        asked = true;
        std::string typed;
        if (system::is_terminal(stdin) && system::read_secret("Password for " + file + ": ", typed)) {
            answer = std::move(typed);
        }
    }
    return answer;
}

}  // namespace pdxcat
