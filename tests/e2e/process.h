// Running pdxcat as a process, and a scratch directory for its tables.
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace e2e {

struct Outcome {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`, with the environment of the test minus
// PDXFILTER, plus `env` ("NAME=value" entries).
Outcome run(const std::string &program, const std::vector<std::string> &args,
        const std::vector<std::string> &env = {});

// Runs the pdxcat under test.
Outcome pdxcat(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// The pdxcat under test started with `args` and left running, its
// descriptor `fd` (standard output or error) a pipe that nobody reads until
// the test does: a pdxcat that writes enough there waits, at work.
struct Running {
    int pid = -1;
    int pipe = -1;  // the pipe's reading end
};
Running start_piped(const std::vector<std::string> &args, int fd);
// Waits for it (after the test's kill) and closes the pipe; the status as
// waitpid gives it.
int finish(const Running &p);

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // The path of `name` in the directory.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes `bytes` as `name` and returns its path.
    std::string put(const std::string &name, const pdxtest::Bytes &bytes) const;
    std::string put(const std::string &name, const std::string &bytes) const;

private:
    std::string dir_;
};

std::string read_file(const std::string &path);

}  // namespace e2e
