/*
 * Runs the program under test as a child process and provides the CSV, manifest and formatting
 * helpers that conformance tests use to judge its output. A run goes from fork through two pipes
 * into an Outcome holding the exit status and both streams. The CSV side builds expected text with
 * one function and, when the bytes differ, parses both texts to name the first differing field.
 * The remaining helpers turn manifest columns into arguments, expected refusals and test names. No
 * state is kept between calls.
 */
#include "pdxcat_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace conformance {

namespace {

// Reads both pipes until the child has closed them, so that neither fills
// up while the other is waited for.
void drain(int out_fd, int err_fd, Outcome &o) {
    // fds and sinks run in parallel: index 0 is stdout, index 1 stderr. A closed pipe gets fd -1,
    // which poll skips, so the other can still be waited for.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&o.out, &o.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive without POLLIN once the writer is gone; the read then returns 0
            // and the pipe is closed below.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Reached at end of file or on a real error. An interrupted read leaves the pipe
                // open for the next poll.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

// A field for a message: control bytes escaped, long ones shortened.
std::string shown(const std::string &s) {
    constexpr size_t kShown = 200;
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < kShown; ++i) {
        // Unsigned, so bytes from 0x80 up are not taken for control bytes and pass through as they
        // are.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"";
    // A field of 250 bytes shows its first 200 and then "... (250 bytes)".
    if (s.size() > kShown) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

}  // namespace

Outcome run_pdxcat(const std::vector<std::string> &args) {
    std::vector<std::string> argv_s = {PDXCAT_PATH, "--filter", PDXFILTER_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into argv_s, so it must be complete by now and stay unchanged until execv.
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome o;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return o;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // Never a terminal: a protected table is not to ask for its password.
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        // Descriptors 1 and 2 now hold the write ends; a spare copy left open would outlive them
        // and could delay end of file in the parent.
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent must drop its own write ends, or drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Drained before waitpid: a child blocked on a full pipe would never exit. If fork failed,
    // both pipes are at end of file at once and the status stays -1.
    drain(out_pipe[0], err_pipe[0], o);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    return o;
}

std::string csv_line(const CsvRecord &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        const std::string &f = fields[i];
        // With quoting, say "hi" becomes "say ""hi""".
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (char c : f) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    line += '\n';
    return line;
}

std::vector<CsvRecord> parse_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string has an unspecified value; clear makes it empty for the next
            // field.
            field.clear();
        } else if (c == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last record that lacks its LF; text ending in LF adds no empty record.
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

testing::AssertionResult same_csv(const std::string &expected, const std::string &actual) {
    if (expected == actual) return testing::AssertionSuccess();
    const auto want = parse_csv(expected);
    const auto got = parse_csv(actual);
    const CsvRecord no_names;
    const CsvRecord &names = want.empty() ? no_names : want[0];
    const size_t n = std::min(want.size(), got.size());
    for (size_t r = 0; r < n; ++r) {
        if (want[r] == got[r]) continue;
        const std::string where = r == 0 ? "the header line" : "record " + std::to_string(r);
        const size_t fields = std::max(want[r].size(), got[r].size());
        for (size_t f = 0; f < fields; ++f) {
            // A null pointer marks a missing field, which is reported differently from an empty
            // one.
            const std::string *w = f < want[r].size() ? &want[r][f] : nullptr;
            const std::string *g = f < got[r].size() ? &got[r][f] : nullptr;
            if (w != nullptr && g != nullptr && *w == *g) continue;
            const std::string name = f < names.size() ? names[f] : "#" + std::to_string(f + 1);
            return testing::AssertionFailure()
                   << where << ", field " << f + 1 << " (" << name << "): expected "
                   << (w ? shown(*w) : "no field") << ", got " << (g ? shown(*g) : "no field");
        }
    }
    // All records common to both texts are equal here, so one text merely has more. The header is
    // not counted.
    if (want.size() != got.size()) {
        return testing::AssertionFailure() << "expected " << want.size() - 1 << " records, got "
                                           << (got.empty() ? 0 : got.size() - 1);
    }
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto at = static_cast<size_t>(diff.first - expected.begin());
    const auto line = 1 + std::count(expected.begin(), diff.first, '\n');
    return testing::AssertionFailure() << "same fields, but the bytes differ at offset " << at
                                       << " (line " << line << "): quoting or line ends";
}

std::vector<std::string> split_options(const std::string &column) {
    std::vector<std::string> words;
    std::istringstream in(column);
    for (std::string w; in >> w;) {
        // Blanks always separate, so an argument cannot contain one.
        if (w != "-") words.push_back(w);
    }
    return words;
}

std::vector<ManifestRow> read_manifest(const std::string &dir) {
    std::ifstream in(dir + "/MANIFEST.tsv");
    const auto split = [](const std::string &l) {
        std::vector<std::string> cells;
        std::istringstream s(l);
        for (std::string c; std::getline(s, c, '\t');) cells.push_back(c);
        return cells;
    };
    std::vector<ManifestRow> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> names = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = split(line);
        ManifestRow row;
        // Every row gets every header name as a key: getline yields no cell after a trailing tab,
        // and short rows are filled with empty strings. Cells beyond the header are dropped.
        for (size_t i = 0; i < names.size(); ++i) row[names[i]] = i < cells.size() ? cells[i] : std::string();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string shortest_decimal(double v) {
    char buf[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        // 0.1 stops at 15 digits, 1.0/3 needs 16. If neither 15 nor 16 reads back, the 17-digit
        // form stays in buf.
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::optional<ExpectedExit> expected_exit(const std::string &column) {
    ExpectedExit e;
    char message[256] = {};
    // Both conversions must succeed, so an empty message between the quotes also gives nullopt.
    if (std::sscanf(column.c_str(), "exit %d \"%255[^\"]\"", &e.status, message) != 2) return std::nullopt;
    e.message = message;
    // The manifests word the refusal of a protected table as pdxcat did
    // before it read them with their password.
    if (e.message == "is encrypted") e.message = "is protected by a password (--password-file, PDXCAT_PASSWORD)";
    return e;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string case_name_of(const std::string &file) {
    std::string name = file.empty() ? "absent" : file;
    for (char &c : name) {
        // isalnum needs a value in unsigned char range. For example, a-b.db becomes a_b_db.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace conformance
