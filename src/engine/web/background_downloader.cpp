/*
 * Fetches a list of files on up to four threads that share one Impl. Starting a list stops the
 * previous workers, stores the new inputs, resets the counters and only then starts threads. Each
 * worker claims an index, downloads to a temporary file, checks the result, renames it and appends
 * the name to the record. The inputs change only while no worker runs, so workers read them
 * without a lock; the counters are atomic and a mutex guards the record.
 */
#include "engine/web/background_downloader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/bundle/naming.h"
#include "engine/log/log.h"
#include "engine/web/download.h"

namespace engine::web {

namespace {

// Small files are dominated by round trips, so a few connections side by side pay off.
constexpr size_t worker_count = 4;

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string content_url(const std::string& remote_root, const std::string& name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string url = remote_root;
    // An empty root also gets the slash, so the result then starts with "/".
    if (url.empty() || url.back() != '/') url += '/';
    // Reading bytes as unsigned keeps c >> 4 within 0 to 15 for non-ASCII bytes. A space (0x20)
    // becomes "%20", and a multi-byte character is escaped byte by byte.
    for (unsigned char c : name) {
        if (c == '/' || unreserved(c)) {
            url += char(c);
        } else {
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 15];
        }
    }
    return url;
}

struct BackgroundDownloader::Impl {
    std::string local_root, remote_root, record_path;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;

    std::atomic<bool> cancel{false};
    std::atomic<size_t> next{0};
    std::atomic<int64_t> received{0};
    std::atomic<int> done{0};
    std::mutex record_mutex;
    std::vector<std::thread> workers;

    void work() {
        while (!cancel.load()) {
            // The atomic increment gives each index to one worker only. At the end of the list
            // next runs past names.size(), which is harmless and ends each worker.
            const size_t i = next.fetch_add(1);
            if (i >= names.size()) return;
            fetch(i);
            // Counted only after the record is written: a full count means a complete record.
            done.fetch_add(1);
        }
    }

    void fetch(size_t i) {
        const std::string& name = names[i];
        if (auto problem = bundle::content_name_problem(name)) {
            log_error("BackgroundDownloader: refused name \"" + name + "\": " + *problem);
            return;
        }
        namespace fs = std::filesystem;
        const fs::path target = fs::path(local_root) / name;
        // One name per target: a copy left by a killed run is taken over when the file is fetched again.
        const fs::path temp = fs::path(target).concat(".part");
        // A name without a matching size gets -1, which the length check below turns into a
        // failure.
        const int64_t expected = i < sizes.size() ? sizes[i] : -1;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            log_error("BackgroundDownloader: cannot create the folder of " + name + ": " + ec.message());
            return;
        }
        DownloadOptions options;
        options.cancel = &cancel;
        // Bytes count as they are written and are not taken back if the file fails later, so the
        // total can exceed the size of the recorded files.
        options.on_write = [this](size_t n) { received.fetch_add(int64_t(n)); };
        const std::string url = content_url(remote_root, name);
        DownloadResult r = download_file(url, temp, options);
        // A download that came back ok just before the cancel goes on to the checks and can still
        // be recorded.
        if (cancel.load() && !r.ok()) {  // stopped, not failed
            fs::remove(temp, ec);
            return;
        }
        std::string why;
        if (!r.ok())
            why = r.error;
        else if (r.status < 200 || r.status >= 300)
            why = "HTTP status " + std::to_string(r.status);
        else if (expected < 0 || r.bytes != uint64_t(expected))
            why = "received " + std::to_string(r.bytes) + " bytes, expected " + std::to_string(expected);
        if (why.empty()) {
            // Reached only when transfer, status and length all passed, so a partial file never
            // gets the target name.
            fs::rename(temp, target, ec);
            if (ec) why = "cannot move into place: " + ec.message();
        }
        if (!why.empty()) {
            fs::remove(temp, ec);
            log_error("BackgroundDownloader: " + name + " from " + url + " failed: " + why);
            return;
        }
        // Workers finish in any order; the lock keeps their appends apart, and the record need not
        // follow the order of the list.
        std::lock_guard lock(record_mutex);
        std::ofstream out(record_path, std::ios::binary | std::ios::app);
        out << name << ',';
        // Flushing first lets the test below see a write error that buffering would hide.
        out.flush();
        if (!out) log_error("BackgroundDownloader: cannot append to the record " + record_path);
    }
};

BackgroundDownloader::BackgroundDownloader() : impl_(std::make_unique<Impl>()) {}

// Workers hold a reference to Impl, so they must be joined before it goes away.
BackgroundDownloader::~BackgroundDownloader() { clear(); }

void BackgroundDownloader::download_files(std::string local_root, std::string remote_root,
                                          std::vector<std::string> names, std::vector<int64_t> sizes,
                                          std::string record_path) {
    clear();
    auto& d = *impl_;
    d.local_root = std::move(local_root);
    d.remote_root = std::move(remote_root);
    d.names = std::move(names);
    d.sizes = std::move(sizes);
    d.record_path = std::move(record_path);
    // clear() leaves the flag set; without this reset the new workers would quit at once.
    d.cancel = false;
    d.next = 0;
    d.received = 0;
    d.done = 0;
    // Two names start two threads, and an empty list starts none.
    const size_t n = std::min(worker_count, d.names.size());
    for (size_t i = 0; i < n; ++i) d.workers.emplace_back([&d] { d.work(); });
}

int64_t BackgroundDownloader::down_size() const { return impl_->received.load(); }

int BackgroundDownloader::down_idx() const { return impl_->done.load(); }

void BackgroundDownloader::clear() {
    auto& d = *impl_;
    d.cancel = true;
    // Waits until each worker has noticed the flag, which a running download watches too.
    for (auto& t : d.workers) t.join();
    d.workers.clear();
}

}  // namespace engine::web
