#include "unfinished.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace pdxcat {

namespace {

std::mutex paths_mutex;
std::vector<std::string> paths;

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

}  // namespace

void remove_unfinished_on_signals() {
    const sigset_t set = ending_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    // A thread that takes the signal as an ordinary call can take the lock
    // and remove the files; a handler could do neither safely.
    std::thread([set] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        {
            const std::lock_guard<std::mutex> lock(paths_mutex);
            for (const std::string &p : paths) unlink(p.c_str());
            paths.clear();
            // The files stay unmade: no thread adds one while this ends the
            // process with the signal's own status.
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
        }
    }).detach();
}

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
