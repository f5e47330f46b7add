#include "unfinished.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "system.h"

namespace pdxcat {

namespace {

std::mutex paths_mutex;
std::vector<std::string> paths;

// The files stay unmade: no thread adds one while `end` ends the process
// with the signal's own status.
void remove_and_end(const std::function<void()> &end) {
    const std::lock_guard<std::mutex> lock(paths_mutex);
    for (const std::string &p : paths) system::remove_file(p);
    paths.clear();
    end();
}

}  // namespace

void remove_unfinished_on_signals() { system::on_ending_signal(remove_and_end); }

bool create_unfinished(const std::string &path, const std::function<bool()> &create) {
    const std::lock_guard<std::mutex> lock(paths_mutex);
    if (!create()) return false;
    paths.push_back(path);
    return true;
}

void finished(const std::string &path) {
    const std::lock_guard<std::mutex> lock(paths_mutex);
    if (const auto at = std::find(paths.begin(), paths.end(), path); at != paths.end()) paths.erase(at);
}

}  // namespace pdxcat
