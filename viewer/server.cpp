// The HTTP side: cpp-httplib's server, a thread for each request of a pool
// of threads, and the routes.  A request names a table by its name in the
// listing and nothing else: no part of a path is ever handed to the file
// system.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "catalog.h"
#include "error.h"
#include "html.h"
#include "pages.h"
#include "viewer.h"

extern char **environ;

namespace pdxview {

namespace {

// Requests served at once: a client that keeps its connection holds a
// thread only until kKeepAliveSeconds pass without a request.
constexpr size_t kThreads = 64;
constexpr time_t kKeepAliveSeconds = 2;

constexpr const char kHtml[] = "text/html; charset=utf-8";

// A decimal query value within [min, max]; nullopt when absent or not one.
std::optional<uint64_t> number_param(const httplib::Request &req, const char *name, uint64_t min, uint64_t max) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string v = req.get_param_value(name);
    uint64_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    return std::clamp(n, min, max);
}

// The segments of the request's path, each decoded on its own; none when
// one decodes to a separator, a zero byte, "." or "..", which no name of
// the listing holds or is.
std::optional<std::vector<std::string>> segments(const std::string &target) {
    const std::string path = target.substr(0, target.find('?'));
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> out;
    for (size_t start = 1;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string segment = httplib::detail::decode_url(path.substr(start, end - start), false);
        if (segment.find_first_of(std::string("/\\\0", 3)) != std::string::npos || segment == "." ||
            segment == "..") {
            return std::nullopt;
        }
        out.push_back(std::move(segment));
        if (end == path.size()) return out;
        start = end + 1;
    }
}

// Server time of the answer in a Server-Timing header, which the
// benchmark reads.
class Timer {
public:
    void stamp(httplib::Response &res) const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
        char value[48];
        std::snprintf(value, sizeof value, "page;dur=%.3f", static_cast<double>(us.count()) / 1000.0);
        res.set_header("Server-Timing", value);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class Routes {
public:
    Routes(Catalog &catalog, std::string folder) : catalog_(catalog), folder_(std::move(folder)) {}

    // The Host headers answered; any when none is named.  A page of another
    // site that a name of its own led to the loopback address (DNS
    // rebinding) names its own host, and is refused.
    void answer_only(std::vector<std::string> hosts) { hosts_ = std::move(hosts); }

    void answer(const httplib::Request &req, httplib::Response &res) {
        const Timer timer;
        if (!hosts_.empty() &&
            std::find(hosts_.begin(), hosts_.end(), req.get_header_value("Host")) == hosts_.end()) {
            res.status = 403;
            res.set_content(message_page("refused", "This viewer answers only to its own address."), kHtml);
            return;
        }
        const std::optional<std::vector<std::string>> path = segments(req.target);
        const size_t n = path ? path->size() : 0;
        const auto is = [&](size_t i, const char *word) { return i < n && (*path)[i] == word; };
        if (n == 1 && is(0, "")) {
            folder(req, res);
        } else if (n == 1 && is(0, "style.css")) {
            res.set_content(kStyleSheet, "text/css; charset=utf-8");
        } else if (n == 1 && is(0, "keys.js")) {
            res.set_content(kKeysScript, "text/javascript; charset=utf-8");
        } else if ((n == 2 || n == 3) && is(0, "t")) {
            table(req, res, (*path)[1], n == 3 ? (*path)[2] : "");
        } else {
            not_found(res);
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        // Should a value ever slip through unescaped, no script of a page
        // runs but the viewer's own.
        res.set_header("Content-Security-Policy", "default-src 'self'");
        timer.stamp(res);
    }

private:
    Catalog &catalog_;
    std::string folder_;
    std::vector<std::string> hosts_;

    static void not_found(httplib::Response &res) {
        res.status = 404;
        res.set_content(message_page("not found", "No table of this folder has that name."), kHtml);
    }

    void folder(const httplib::Request &req, httplib::Response &res) {
        std::string trouble;
        Listing listing;
        try {
            listing = catalog_.refresh();
        } catch (const pdxhost::Error &e) {
            trouble = e.message;
            listing = catalog_.listing();
        }
        const size_t sort = static_cast<size_t>(number_param(req, "sort", 0, 1000).value_or(0));
        res.set_content(folder_page({folder_, listing, sort, req.has_param("desc"), trouble}), kHtml);
    }

    // /t/NAME, /t/NAME/memo, /t/NAME/blob, /t/NAME/download.FORMAT
    void table(const httplib::Request &req, httplib::Response &res, const std::string &name, const std::string &what) {
        const std::shared_ptr<TableView> view = catalog_.table(name);
        if (view == nullptr || !view->present()) return not_found(res);
        std::shared_ptr<const Description> d;
        try {
            d = view->describe();
        } catch (const pdxhost::Error &e) {
            res.status = 500;
            res.set_content(message_page(name, e.message), kHtml);
            return;
        }
        if (what.empty()) return page(req, res, *view, *d);
        if (what == "memo" || what == "blob") return cell(req, res, *view, *d, what == "memo");
        for (const auto &[extension, format] : kDownloads) {
            if (what == std::string("download.") + extension && catalog_.host().can_download(format)) {
                return download(res, view, format, extension);
            }
        }
        not_found(res);
    }

    static constexpr std::pair<const char *, Download> kDownloads[] = {
        {"csv", Download::Csv}, {"jsonl", Download::Jsonl}, {"sqlite", Download::Sqlite}};

    std::vector<Download> downloads() const {
        std::vector<Download> can;
        for (const auto &[extension, format] : kDownloads) {
            if (catalog_.host().can_download(format)) can.push_back(format);
        }
        return can;
    }

    void page(const httplib::Request &req, httplib::Response &res, TableView &view, const Description &d) {
        const uint64_t size = number_param(req, "size", kMinPageSize, kMaxPageSize).value_or(kPageSize);
        // A first record past the ones there are shows the last page's start.
        const uint64_t most = std::max<uint64_t>(d.facts.record_count, 1);
        uint64_t from = number_param(req, "from", 1, most).value_or(1);
        std::vector<ShownRecord> records;
        std::optional<pdxhost::CellText> text;
        const auto keep = [&](const WalkedRecord &w) {
            if (!text) text.emplace(w.decoder, w.date_base);
            records.push_back(shown(w, d, *text));
        };
        WalkResult walk;
        try {
            walk = view.walk(from, size, keep);
            // Fewer records than the header says: the page of the last one.
            if (records.empty() && walk.total && *walk.total > 0 && from > *walk.total) {
                from = (*walk.total - 1) / size * size + 1;
                walk = view.walk(from, size, keep);
            }
        } catch (const pdxhost::Error &e) {
            walk.stopped = e.message;
        }
        const uint64_t count = walk.total.value_or(d.facts.record_count);
        const std::vector<SchemaSection> schema = catalog_.host().schema(view.listed());
        const std::vector<Download> can = downloads();
        res.set_content(table_page({view.listed(), d, from, size, count, records, walk, schema, can}), kHtml);
    }

    void cell(const httplib::Request &req, httplib::Response &res, TableView &view, const Description &d, bool memo) {
        const std::optional<uint64_t> number = number_param(req, "record", 1, UINT32_MAX);
        const std::optional<uint64_t> field = number_param(req, "field", 0, UINT32_MAX);
        if (!number || !field || *field >= d.columns.size()) return not_found(res);
        const size_t f = static_cast<size_t>(*field);
        const uint8_t value = d.columns[f].value;
        if (memo ? value != PDX_VALUE_MEMO : value != PDX_VALUE_BLOB) return not_found(res);
        std::optional<std::string> bytes;
        try {
            view.record(*number, [&](const WalkedRecord &w) {
                const pdxhost::Cell &c = w.record.cells[f];
                if (c.kind == pdxhost::Cell::Kind::Empty) return;
                bytes = memo ? w.decoder.to_utf8(c.bytes) : std::string(c.bytes);
            });
        } catch (const pdxhost::Error &e) {
            res.status = 500;
            res.set_content(message_page(view.listed().name, e.message), kHtml);
            return;
        }
        if (!bytes) return not_found(res);
        if (memo) {
            res.set_content(memo_page(view.listed(), d, *number, f, *bytes), kHtml);
        } else if (d.columns[f].type_code == PDX_TYPE_GRAPHIC && is_bitmap(*bytes)) {
            res.set_content(*bytes, "image/bmp");
        } else {
            res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" +
                                                      url_encoded(view.listed().name + "-" + std::to_string(*number) +
                                                                  "-" + d.columns[f].name + ".bin"));
            res.set_content(*bytes, "application/octet-stream");
        }
    }

    void download(httplib::Response &res, const std::shared_ptr<TableView> &view, Download format,
                  const char *extension) {
        static constexpr const char *kTypes[] = {"text/csv; charset=utf-8", "application/jsonl; charset=utf-8",
                                                 "application/vnd.sqlite3"};
        res.set_header("Content-Disposition",
                       "attachment; filename*=UTF-8''" + url_encoded(view->listed().name + "." + extension));
        Host &host = catalog_.host();
        // The export runs as the client takes its bytes; one that ends
        // badly ends the answer short, without its last chunk.
        res.set_chunked_content_provider(kTypes[static_cast<int>(format)],
                                         [&host, view, format](size_t, httplib::DataSink &sink) {
                                             const bool whole = host.download(
                                                 view->listed(), format,
                                                 [&sink](const char *p, size_t n) { return sink.write(p, n); });
                                             if (whole) sink.done();
                                             return whole;
                                         });
    }
};

bool loopback(const std::string &address) {
    return address == "localhost" || address == "::1" || address.compare(0, 4, "127.") == 0;
}

void open_browser(const std::string &url) {
    const char *argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t child;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::fprintf(stderr, "pdxcat: --open: no xdg-open to start a browser with; open %s\n", url.c_str());
        return;
    }
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

}  // namespace

int serve(Host &host, const std::string &folder, const ServeOptions &options) {
    // SIGINT and SIGTERM are waited for by one thread; every other thread,
    // the server's among them, has them blocked.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A client that goes away mid-answer is no reason to end.
    signal(SIGPIPE, SIG_IGN);

    Catalog catalog(host);
    Routes routes(catalog, folder);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.Get(".*", [&routes](const httplib::Request &req, httplib::Response &res) { routes.answer(req, res); });

    const int port = options.port == 0 ? server.bind_to_any_port(options.address)
                                       : (server.bind_to_port(options.address, options.port) ? options.port : -1);
    if (port < 0) {
        std::fprintf(stderr, "pdxcat: cannot listen on %s:%d: %s\n", options.address.c_str(), options.port,
                     std::strerror(errno));
        return 1;
    }
    const bool v6 = options.address.find(':') != std::string::npos;
    const std::string url =
        "http://" + (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(port) + "/";
    if (loopback(options.address)) {
        const std::string at = ":" + std::to_string(port);
        routes.answer_only({"localhost" + at, "127.0.0.1" + at, "[::1]" + at,
                            (v6 ? "[" + options.address + "]" : options.address) + at});
    } else {
        std::fprintf(stderr,
                     "pdxcat: listening on %s, not on the loopback address: whoever reaches it can read these "
                     "tables\n",
                     options.address.c_str());
    }
    std::printf("pdxcat: serving %s at %s\n", folder.c_str(), url.c_str());
    std::fflush(stdout);

    std::thread waiter([&server, &ending] {
        int signum = 0;
        sigwait(&ending, &signum);
        server.stop();
    });
    if (options.open) open_browser(url);
    const bool served = server.listen_after_bind();
    // listen_after_bind ends only through stop(), which the waiter calls; a
    // failure of the server itself wakes the waiter with a signal of ours.
    if (!served) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return served ? 0 : 1;
}

}  // namespace pdxview
