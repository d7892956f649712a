/*
 * Runs one transfer to a file on the calling thread, copying the options into a local Transfer and
 * its outcome into the returned result.
 */
#include "engine/web/download.h"

#include "engine/web/transfer.h"

namespace engine::web {

DownloadResult download_file(const std::string& url, const std::filesystem::path& path, const DownloadOptions& options) {
    detail::Transfer t;
    t.url = url;
    t.file = path;
    t.timeout_seconds = options.timeout_seconds > 0 ? options.timeout_seconds : 0;
    t.external_cancel = options.cancel;
    t.on_write = options.on_write;
    DownloadResult r;
    // Checked before begin(), which would already empty an existing file at path.
    if (t.cancelled()) {
        r.error = detail::aborted_error;
        return r;
    }
    if (detail::begin(t)) detail::end(t, curl_easy_perform(t.easy));
    r.status = t.status;
    r.error = std::move(t.error);
    r.bytes = t.received.load(std::memory_order_relaxed);
    return r;
}

}  // namespace engine::web
