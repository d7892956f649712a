#pragma once
// A blocking download on the calling thread, for code with a thread of its own (background
// downloaders). Safe on any thread; shares nothing with the asynchronous requests.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace engine::web {

struct DownloadOptions {
    int timeout_seconds = 0;                   // 0 or less: none
    const std::atomic<bool>* cancel = nullptr;  // set from anywhere: the download ends as aborted
    std::function<void(size_t)> on_write;       // after each chunk is written, with its length
};

struct DownloadResult {
    long status = 0;     // HTTP status, 0 for none
    std::string error;   // empty on success; as WebRequest::error
    uint64_t bytes = 0;  // written to the file
    bool ok() const { return error.empty(); }
};

// Writes the body of url into the file at path (created or replaced).
DownloadResult download_file(const std::string& url, const std::filesystem::path& path, const DownloadOptions& options = {});

}  // namespace engine::web
