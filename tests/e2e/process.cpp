#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char **environ;

namespace e2e {

Running start_piped(const std::vector<std::string> &args, int fd) {
    std::vector<std::string> argv_s = {PDXCAT_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PDXCAT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    return {pid, ends[0]};
}

int finish(const Running &p) {
    int status = 0;
    const pid_t waited = waitpid(p.pid, &status, 0);
    close(p.pipe);
    return waited == p.pid ? status : -1;
}

Outcome run(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of argv_s, so that vector must be complete first: growing
    // it later could move the strings.
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char **e = environ; *e != nullptr; ++e) {
        // The ten characters compared include the "=", so a variable whose name merely begins with
        // PDXFILTER is kept.
        if (std::strncmp(*e, "PDXFILTER=", 10) != 0) env_s.push_back(*e);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both streams go to files, so that neither can fill a pipe.
    ScratchDir io;
    const std::string out_path = io.path("out"), err_path = io.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome r;
    // posix_spawn returns the error number itself instead of setting errno. The result keeps
    // status -1.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
        return r;
    }
    int status = 0;
    // A child ended by a signal fails WIFEXITED and also leaves -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

Outcome pdxcat(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return run(PDXCAT_PATH, args, env);
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "pdxcat-e2e-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The overload with an error code keeps the destructor from throwing.
    std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchDir::put(const std::string &name, const pdxtest::Bytes &bytes) const {
    return put(name, std::string(bytes.begin(), bytes.end()));
}

std::string ScratchDir::put(const std::string &name, const std::string &bytes) const {
    const std::string p = path(name);
    // The temporary stream closes at the end of this statement, before a caller can use the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace e2e
