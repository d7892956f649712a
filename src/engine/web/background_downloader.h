#pragma once
// The platform's background downloader: given a local root, a remote root and a list of names
// with their expected sizes, it fetches every file on threads of its own and counts files and
// bytes. A file lands under its name only after an HTTP success with the expected size (written
// to a temporary file first, then renamed), and only then is "{name}," appended to the record
// file. Failed files are counted as gone through and left out of the record. The names of one
// list are distinct (they come from a manifest).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::web {

class BackgroundDownloader {
public:
    BackgroundDownloader();
    ~BackgroundDownloader();  // as clear()
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    // Returns at once. A call while a list is still being fetched stops that one first.
    void download_files(std::string local_root, std::string remote_root, std::vector<std::string> names,
                        std::vector<int64_t> sizes, std::string record_path);
    // Bytes received in this list so far.
    int64_t down_size() const;
    // Files gone through so far; reaches names.size() when the list is over.
    int down_idx() const;
    // Stops the work and joins the threads; a file in flight is not recorded.
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The URL of a content name under a remote root: each path segment percent-escaped, "/" kept.
std::string content_url(const std::string& remote_root, const std::string& name);

}  // namespace engine::web
