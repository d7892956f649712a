#pragma once
// One transfer's inputs, results and curl state. Internal to the web layer.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace engine::web::detail {

enum class Method { get, post };

struct Transfer {
    // Inputs, fixed before the transfer starts.
    std::string url;
    Method method = Method::get;
    std::string upload;        // POST body
    std::string content_type;  // POST body type
    long timeout_seconds = 0;  // 0: none
    std::filesystem::path file;  // empty: the body is kept in memory
    uint64_t max_body = 0;       // 0: no limit
    std::function<void(size_t)> on_write;  // after each chunk written, with its length

    // Results: written by the running thread, read by others once `finished` is set.
    long status = 0;
    std::string error;
    std::string body;

    // Read and written at any time.
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> expected{0};  // 0 when unknown
    std::atomic<bool> cancel{false};
    const std::atomic<bool>* external_cancel = nullptr;
    std::atomic<bool> finished{false};

    // Private to the running thread.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::FILE* out = nullptr;
    std::string status_line;
    bool write_failed = false;
    bool too_large = false;
    char errbuf[CURL_ERROR_SIZE] = {};

    bool cancelled() const noexcept {
        return cancel.load(std::memory_order_relaxed) ||
               (external_cancel && external_cancel->load(std::memory_order_relaxed));
    }
};

inline constexpr const char* aborted_error = "Request aborted";

void ensure_curl_init();
// Makes the easy handle and opens the target file; false (with the error set, nothing held) when it cannot start.
bool begin(Transfer& t);
// Takes the result of the easy handle, then releases the handle and closes the file.
void end(Transfer& t, CURLcode rc);

}  // namespace engine::web::detail
