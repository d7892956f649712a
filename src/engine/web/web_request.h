#pragma once
// Web requests over http:// and file://: the transfer runs on the web layer's thread, and the
// main thread learns of its end by polling. Requests and forms are main-thread objects.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/object/object.h"
#include "engine/scene/async_operation.h"

namespace engine::web {

namespace detail {
struct Transfer;
}

// Every transfer of the web layer (requests and blocking downloads) fails when it receives less
// than stall_min_bytes_per_second over this many seconds, and a connect fails after as long; a
// transfer that keeps receiving has no limit on its whole time. 30 s unless set; 0 turns it off.
inline constexpr long stall_min_bytes_per_second = 100;
void set_stall_timeout(int seconds);
int stall_timeout();

// Fields of a form POST, sent as application/x-www-form-urlencoded.
class WebForm : public Object {
    ENGINE_CLASS(WebForm)
public:
    void add_field(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    // "a=1&b=x+y": letters, digits and "-_.*" stay, a space becomes "+", every other byte "%XX".
    std::string encode() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

class WebRequest : public Object {
    ENGINE_CLASS(WebRequest)
public:
    static Ref<WebRequest> get(std::string url);
    static Ref<WebRequest> post_form(std::string url, const WebForm& form);
    static Ref<WebRequest> post(std::string url, std::string body, std::string content_type);
    ~WebRequest() override;  // in flight: the transfer is aborted

    // Before send. Seconds for the whole transfer; 0 or less: no time-out.
    void set_timeout(int seconds) { timeout_ = seconds; }
    int timeout() const { return timeout_; }
    // Before send. The body goes into this file (created or replaced) instead of memory;
    // the file holds what the server sent, error answers included.
    void set_download_file(std::filesystem::path path) { file_ = std::move(path); }
    const std::filesystem::path& download_file() const { return file_; }
    // Before send. A body of more bytes ends the transfer with an error; 0 (the default): no limit.
    void set_max_body_bytes(uint64_t bytes) { max_body_ = bytes; }
    uint64_t max_body_bytes() const { return max_body_; }

    // Starts the transfer. Its operation completes in the first poll() after the transfer ended,
    // so completion callbacks run on the thread calling poll(). Later calls return the same operation.
    Ref<AsyncOperation> send();
    // Ends the transfer; the request then finishes with the error "Request aborted".
    // Before send it finishes at once; after the end it does nothing.
    void abort();

    // Whether the transfer has ended, asked of the transfer itself (no poll() needed).
    bool is_done();
    bool is_sent() const { return bool(op_); }
    // The operation of send(), none before.
    const Ref<AsyncOperation>& operation() const { return op_; }

    const std::string& url() const { return url_; }
    // HTTP status, 0 for none (file://, no answer).
    long status() const { return status_; }
    // Empty on success; curl's text for a failed transfer, the status line for a status of 400 or more.
    const std::string& error() const { return error_; }
    // The body kept in memory (empty for a file download).
    const std::string& text() const { return body_; }
    std::vector<uint8_t> bytes() const { return {body_.begin(), body_.end()}; }
    uint64_t downloaded_bytes() const;
    // Received bytes over the announced length; 0 while unknown, 1 when done.
    float progress() const;

private:
    friend void poll();
    WebRequest() = default;
    void finish();

    std::string url_;
    int method_ = 0;
    std::string upload_;
    std::string content_type_;
    int timeout_ = 0;
    std::filesystem::path file_;
    uint64_t max_body_ = 0;

    Ref<AsyncOperation> op_;
    std::shared_ptr<detail::Transfer> transfer_;
    bool done_ = false;
    long status_ = 0;
    std::string error_;
    std::string body_;
    uint64_t received_ = 0;
};

// Completes the operations of ended transfers and updates the progress of the others. Main
// thread. The app's frame runs it (a frame hook installed by the first send or by
// register_web_types); code without frames calls it itself.
void poll();
// Aborts every transfer and joins the transfer thread (the requests finish as aborted); the
// next send starts it again. Main thread.
void shutdown();

// Registers WebForm and WebRequest for documents and scripts; safe to call more than once.
void register_web_types();

}  // namespace engine::web
