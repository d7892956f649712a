/*
 * Serves content folders and two configurable texts over HTTP from a background thread, and can
 * misbehave on chosen paths. A request first meets the pre-routing handler, which counts it and
 * looks up a fault; the GET and POST routes run only if that fault made no answer. Handler threads
 * and callers share the texts, faults, counters and stop flag under one mutex, and a condition
 * variable cuts deliberate delays short when the server stops. The command line parser only fills
 * in options; creating and starting a server is left to its caller.
 */
#include "cdn_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace cdn {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload turns a failed lookup into nullopt instead of an exception;
    // directories end here too.
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file inserts nothing and gives an empty string, which callers can tell apart from
    // nullopt.
    ss << in.rdbuf();
    return ss.str();
}

// A content name from a URL: relative, "/" separated, no empty, "." or ".." segment.
bool safe_name(const std::string& name) {
    // A NUL would cut the path short in system calls, and a backslash is a separator on some
    // platforms.
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        // A leading or trailing slash yields an empty segment, so "/a" and "a/" are refused. This
        // matters because joining an absolute name to a root folder would discard the root.
        size_t end = name.find('/', start);
        std::string seg = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

int port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// Shuts the server's accepted connections down (those of one client port, or all with -1):
// httplib hands no socket to handlers, so they are found by their port numbers.
void shutdown_connections(int server_port, int client_port) {
    // If the folder cannot be opened, the iterator starts at its end and no connection is touched.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(e.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t n = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) continue;
        n = sizeof peer;
        // The listening socket has no peer and drops out here; descriptors that are not sockets
        // already failed above.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;
        // Uses shutdown, not close: httplib still owns the descriptor and closes it after seeing
        // the stream end. Client sockets in this same process have the server's port as peer, not
        // as local port, so they are spared.
        if (port_of(local) == server_port && (client_port < 0 || port_of(peer) == client_port)) ::shutdown(fd, SHUT_RDWR);
    }
}

// httplib listens with a backlog of 5: a client opening many connections at once would see
// its connects dropped and retried a second later.
struct HttpServer : httplib::Server {
    // Calling listen again on the bound socket only changes its backlog, so this must run after
    // the bind.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

// State behind Server. The mutex guards the stop flag, faults, counters and both texts; options
// and port are read without it, as they are set before the listening thread starts.
struct Server::Impl {
    Options options;
    HttpServer http;
    std::thread thread;
    // Stays -1 until a bind succeeds, and keeps its value after stop().
    int port = -1;

    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    // Path pattern and its fault; a pattern ending in "*" matches by prefix. set_fault keeps at
    // most one entry per pattern.
    std::vector<std::pair<std::string, Fault>> faults;
    std::map<std::string, int> counts;
    int total = 0;
    std::string update_config;
    std::string channel_answer;

    std::string base_url() const { return "http://" + options.host + ":" + std::to_string(port); }

    // Works on a copy, so the stored text keeps its placeholder and each answer gets the port that
    // is bound by then.
    std::string with_server(std::string text) const {
        replace_all(text, "{server}", base_url());
        return text;
    }

    // Counts the request and takes the fault that applies to it.
    std::optional<Fault> arrive(const std::string& path) {
        // Held over both choice and countdown, so a fault with one use left hits exactly one of
        // several simultaneous requests.
        std::lock_guard lock(m);
        ++counts[path];
        ++total;
        auto best = faults.end();
        size_t best_len = 0;
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            const std::string& p = it->first;
            bool prefix = !p.empty() && p.back() == '*';
            size_t len = prefix ? p.size() - 1 : p.size();
            bool hit = prefix ? starts_with(path, p.substr(0, len)) : path == p;
            // An exact path beats any prefix; a longer prefix beats a shorter one.
            size_t rank = prefix ? len : std::string::npos;
            if (hit && (best == faults.end() || rank > best_len)) {
                best = it;
                best_len = rank;
            }
        }
        if (best == faults.end()) return std::nullopt;
        // Copied first, because the erase below invalidates the iterator. A positive count drops
        // per use and removes the entry at 0; a negative one never runs out.
        Fault f = best->second;
        if (best->second.times > 0 && --best->second.times == 0) faults.erase(best);
        return f;
    }

    // The predicate ends the wait at once if the server is already stopping, and ignores spurious
    // wake-ups.
    void wait(std::chrono::milliseconds d) {
        std::unique_lock lock(m);
        cv.wait_for(lock, d, [&] { return stopping; });
    }

    std::optional<std::string> content(const std::string& path) const {
        // The added slash keeps "/cdn-standby/x" from matching the primary prefix "/cdn".
        const std::string primary = std::string(primary_prefix) + "/";
        const std::string standby = std::string(standby_prefix) + "/";
        std::filesystem::path root;
        std::string name;
        if (starts_with(path, primary)) {
            root = options.primary_root;
            name = path.substr(primary.size());
        } else if (starts_with(path, standby)) {
            root = options.standby_root.empty() ? options.primary_root : options.standby_root;
            name = path.substr(standby.size());
        }
        // The root is empty for a path under neither prefix and also when no folder was
        // configured; both end as 404.
        if (root.empty() || !safe_name(name)) return std::nullopt;
        return read_file(root / name);
    }

    void answer_get(const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        bool is_update = starts_with(path, "/update/");
        bool is_channel = path == "/channel";
        if (is_update || is_channel) {
            std::string text;
            {
                // Copies the text under the lock, so a setter may replace it while the answer is
                // being built.
                std::lock_guard lock(m);
                text = is_update ? update_config : channel_answer;
            }
            // An empty text counts as not configured.
            if (text.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(with_server(std::move(text)), is_channel ? "application/json" : "text/plain");
            return;
        }
        if (auto body = content(path)) {
            res.set_content(std::move(*body), "application/octet-stream");
            return;
        }
        res.status = 404;
    }

    // Applies a fault; true when it made the answer.
    bool apply(const Fault& f, const httplib::Request& req, httplib::Response& res) {
        // The delay comes before every kind, so kind none with a delay gives a slow but otherwise
        // normal answer.
        if (f.delay.count() > 0) wait(f.delay);
        switch (f.kind) {
            case Fault::Kind::none:
                return false;
            case Fault::Kind::status:
                res.status = f.status;
                return true;
            case Fault::Kind::empty_body:
                res.status = 200;
                res.set_content("", "application/octet-stream");
                return true;
            case Fault::Kind::drop:
                shutdown_connections(req.local_port, req.remote_port);
                return true;
            case Fault::Kind::short_body:
            case Fault::Kind::stall:
            case Fault::Kind::trickle: {
                // Builds the regular answer first, then takes its body away so that the provider
                // below can dole it out.
                answer_get(req, res);
                std::string body = std::move(res.body);
                res.body.clear();
                size_t sent = f.kind == Fault::Kind::trickle ? body.size() : std::min(f.bytes_sent, body.size());
                // Announces more than is sent, so the client notices the cut: with a body of 100
                // bytes, bytes_sent 40 sends 40 of 100 announced, and bytes_sent 500 sends 100 of
                // 101.
                size_t announced = f.kind == Fault::Kind::trickle ? body.size() : std::max(body.size(), sent + 1);
                // Replaces a 404 from answer_get too: a missing file becomes a 200 with an empty
                // body that breaks off.
                res.status = 200;
                // httplib calls the provider after this handler has returned, with the offset
                // advanced by what was written, so the fault and body are captured by value.
                res.set_content_provider(
                    announced, "application/octet-stream",
                    [this, f, body = std::move(body), sent](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (offset >= sent) {
                            if (f.kind == Fault::Kind::stall) wait(std::chrono::hours(1));
                            return false;  // closes the connection
                        }
                        if (f.kind == Fault::Kind::trickle) {
                            // One byte per interval: 3 bytes at 100 ms take about 300 ms.
                            wait(f.interval);
                            length = 1;
                        }
                        return sink.write(body.data() + offset, std::min(length, sent - offset));
                    });
                return true;
            }
        }
        return false;
    }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // The texts get their own copies because setters change them under the mutex, while options
    // stay untouched and need no lock.
    impl_->update_config = impl_->options.update_config;
    impl_->channel_answer = impl_->options.channel_answer;
    auto* d = impl_.get();
    // Address reuse only: httplib's default also shares the port with another listener, which
    // would let a stale server on a fixed port answer half the requests.
    d->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Threads for many open connections: an idle keep-alive connection holds its thread, and a client
    // downloading many files side by side must not wait for them to time out.
    d->http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Runs before method and route are matched, so POSTs and unknown paths are counted and can be
    // faulted as well.
    d->http.set_pre_routing_handler([d](const httplib::Request& req, httplib::Response& res) {
        auto fault = d->arrive(req.path);
        if (fault && d->apply(*fault, req, res)) return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    d->http.Get(".*", [d](const httplib::Request& req, httplib::Response& res) { d->answer_get(req, res); });
    d->http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // Body "a=1" sent as text/plain comes back as "text/plain", a line break, then "a=1".
        res.set_content(req.get_header_value("Content-Type") + "\n" + req.body, "text/plain");
    });
}

// Destroying a thread that is still joinable would terminate the process.
Server::~Server() { stop(); }

// Returns false if the address cannot be bound, and true without doing anything if already
// running.
bool Server::start() {
    auto& d = *impl_;
    if (d.thread.joinable()) return true;
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard lock(d.m);
        // Cleared for a start after a stop; otherwise every fault delay would end immediately.
        d.stopping = false;
    }
    if (d.options.port == 0) {
        d.port = d.http.bind_to_any_port(d.options.host);
        if (d.port < 0) return false;
    } else {
        if (!d.http.bind_to_port(d.options.host, d.options.port)) return false;
        d.port = d.options.port;
    }
    d.http.widen_backlog();
    d.thread = std::thread([&d] { d.http.listen_after_bind(); });
    // httplib's stop() does nothing until the loop runs, so a stop right after start would hang.
    while (!d.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Server::stop() {
    auto& d = *impl_;
    if (!d.thread.joinable()) return;
    {
        std::lock_guard lock(d.m);
        // Set under the lock, so a waiter between its check and its sleep cannot miss the
        // notification. It has to precede the join, since a stalled handler would otherwise hold
        // its pool thread.
        d.stopping = true;
    }
    d.cv.notify_all();
    d.http.stop();
    // Idle keep-alive connections would hold their threads for the keep-alive time-out.
    shutdown_connections(d.port, -1);
    // Leaves the thread not joinable, which is how start() and a second stop() recognise a stopped
    // server.
    d.thread.join();
}

int Server::port() const { return impl_->port; }
std::string Server::base_url() const { return impl_->base_url(); }

void Server::set_update_config(std::string text) {
    std::lock_guard lock(impl_->m);
    impl_->update_config = std::move(text);
}

void Server::set_channel_answer(std::string text) {
    std::lock_guard lock(impl_->m);
    impl_->channel_answer = std::move(text);
}

void Server::set_fault(std::string path, Fault fault) {
    std::lock_guard lock(impl_->m);
    auto& v = impl_->faults;
    // Removes the pattern's old entry first, so a fault with times 0 simply clears it.
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& e) { return e.first == path; }), v.end());
    if (fault.times != 0) v.emplace_back(std::move(path), fault);
}

void Server::clear_faults() {
    std::lock_guard lock(impl_->m);
    // Faults already handed to a request are copies and run to their end.
    impl_->faults.clear();
}

// Takes a literal request path, not a pattern; an unseen path gives 0 without adding an entry.
int Server::request_count(const std::string& path) const {
    std::lock_guard lock(impl_->m);
    auto it = impl_->counts.find(path);
    return it == impl_->counts.end() ? 0 : it->second;
}

int Server::total_requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->total;
}

void Server::reset_counts() {
    std::lock_guard lock(impl_->m);
    impl_->counts.clear();
    impl_->total = 0;
}

std::string usage() {
    return "usage: cdn-server [options]\n"
           "Serves content folders, the update configuration and the channel answer over HTTP.\n"
           "  --root DIR          primary root, served under /cdn/\n"
           "  --standby-root DIR  standby root, served under /cdn-standby/ (default: the primary root)\n"
           "  --config FILE       update configuration, answered under /update/\n"
           "  --config-text TEXT  the same, given inline\n"
           "  --channel TEXT      channel service answer, served at /channel\n"
           "  --host ADDR         address to listen on (default 127.0.0.1)\n"
           "  --port N            port (default 0: any free port, printed at start)\n"
           "  --help              this text\n"
           "\"{server}\" in the configuration and the channel answer becomes http://<host>:<port>.\n";
}

// Stops at the first problem or help request, leaving later arguments unread. When options repeat,
// the last one wins, also between --config and --config-text.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            cl.help = true;
            return cl;
        }
        // An option added here needs its own branch below, or its value would be parsed as the
        // port.
        static const char* const with_value[] = {"--root", "--standby-root", "--config", "--config-text",
                                                 "--channel", "--host", "--port"};
        if (std::find(std::begin(with_value), std::end(with_value), a) == std::end(with_value)) {
            cl.error = "unknown argument " + a;
            return cl;
        }
        if (i + 1 >= args.size()) {
            cl.error = "missing value after " + a;
            return cl;
        }
        // The next argument is taken whatever it looks like, so "--root --port" makes "--port" the
        // root.
        const std::string& v = args[++i];
        if (a == "--root") {
            cl.options.primary_root = v;
        } else if (a == "--standby-root") {
            cl.options.standby_root = v;
        } else if (a == "--config") {
            // Read once, here; later changes to the file do not reach the server.
            auto text = read_file(v);
            if (!text) {
                cl.error = "cannot read " + v;
                return cl;
            }
            cl.options.update_config = std::move(*text);
        } else if (a == "--config-text") {
            cl.options.update_config = v;
        } else if (a == "--channel") {
            cl.options.channel_answer = v;
        } else if (a == "--host") {
            cl.options.host = v;
        } else {  // --port
            try {
                size_t used = 0;
                cl.options.port = std::stoi(v, &used);
                // stoi stops at the first non-digit: "80x" gives 80 with 2 of 3 characters used
                // and is refused. The throw shares the error path with text that is no number.
                if (used != v.size() || cl.options.port < 0 || cl.options.port > 65535) throw std::out_of_range(v);
            } catch (...) {
                cl.error = "bad port " + v;
                return cl;
            }
        }
    }
    return cl;
}

}  // namespace cdn
