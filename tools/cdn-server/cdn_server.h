#pragma once
// The CDN test server: content folders, the remote update configuration and the channel
// package service answer over HTTP, with faults that tests inject per path.
//
//   GET  /cdn/<name>          a file of the primary root
//   GET  /cdn-standby/<name>  a file of the standby root
//   GET  /update/<anything>   the update configuration text
//   GET  /channel             the channel service answer
//   POST /echo                the request's content type, a line feed, and its body
//
// "{server}" in the configuration and the channel answer becomes the server's base URL
// ("http://127.0.0.1:<port>"), so a configuration can name this server's own roots.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdn {

inline constexpr const char* primary_prefix = "/cdn";
inline constexpr const char* standby_prefix = "/cdn-standby";

struct Fault {
    enum class Kind { none, status, empty_body, short_body, drop, stall, trickle };
    Kind kind = Kind::none;
    int status = 0;                      // Kind::status
    size_t bytes_sent = 0;               // Kind::short_body: bytes of the answer sent before the connection closes
    std::chrono::milliseconds delay{0};  // waited before answering, whatever the kind
    int times = -1;                      // requests it applies to; -1 for all
    std::chrono::milliseconds interval{0};  // Kind::trickle: between two bytes

    static Fault http_status(int code) { return {Kind::status, code}; }
    static Fault empty() { return {Kind::empty_body}; }
    // The full length is announced, only the first `sent` bytes arrive.
    static Fault short_body(size_t sent) { return {Kind::short_body, 0, sent}; }
    // The connection closes before any answer.
    static Fault dropped() { return {Kind::drop}; }
    static Fault delayed(std::chrono::milliseconds d) { return {Kind::none, 0, 0, d}; }
    // The full length is announced, the first `sent` bytes arrive, then nothing until the server
    // stops; the connection stays open.
    static Fault stalled(size_t sent) { return {Kind::stall, 0, sent}; }
    // The answer arrives one byte at a time, `every` apart.
    static Fault trickled(std::chrono::milliseconds every) {
        Fault f{Kind::trickle};
        f.interval = every;
        return f;
    }
    Fault& only(int n) {
        times = n;
        return *this;
    }
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::filesystem::path primary_root;
    std::filesystem::path standby_root;  // empty: the primary root
    std::string update_config;           // empty: /update/ answers 404
    std::string channel_answer;          // empty: /channel answers 404
};

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and serves on threads of its own; false when the address cannot be bound.
    bool start();
    // Ends waiting delays, stops serving and joins. Also done by the destructor.
    void stop();
    int port() const;
    std::string base_url() const;

    void set_update_config(std::string text);
    void set_channel_answer(std::string text);

    // `path` is a URL path without query ("/cdn/1/_mossAB/a.u3d"); one ending in "*" matches
    // every path that starts with the rest. A later fault for the same path replaces the earlier.
    void set_fault(std::string path, Fault fault);
    void clear_faults();

    // Requests that arrived for a path (query ignored), faulty answers included.
    int request_count(const std::string& path) const;
    int total_requests() const;
    void reset_counts();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The executable's command line: the options, or an error text, or the wish for --help.
struct CommandLine {
    Options options;
    std::string error;
    bool help = false;
};
CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage();

}  // namespace cdn
