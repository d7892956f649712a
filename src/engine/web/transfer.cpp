/*
 * Prepares a curl transfer, receives its data through callbacks and turns the outcome into a
 * status and one error text. The caller runs the handle between begin() and end(); meanwhile the
 * callbacks store the body, status line and sizes in the Transfer. Curl keeps pointers into that
 * Transfer, so it must stay at the same address until end() has released the handle. The stall
 * timeout is shared by the whole process and read in begin(), so a change affects only transfers
 * begun later.
 */
#include "engine/web/transfer.h"

#include "engine/web/web_request.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace engine::web {

namespace {
std::atomic<int> stall_seconds{30};
}

// Zero or a negative value is stored as 0, which switches the stall limits off.
void set_stall_timeout(int seconds) { stall_seconds.store(seconds > 0 ? seconds : 0); }
int stall_timeout() { return stall_seconds.load(); }

}  // namespace engine::web

namespace engine::web::detail {

void ensure_curl_init() {
    // Transfers may begin on several threads at once, and global initialisation must happen only
    // once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Returning a count other than len makes curl stop with a write error; the flags set beforehand
// tell end() which cause to report.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t.cancelled()) return 0;  // ends the transfer with a write error
    // With a limit of 100 and 90 bytes received, a chunk of 10 passes and one of 11 is refused
    // whole.
    if (t.max_body && t.received.load(std::memory_order_relaxed) + len > t.max_body) {
        t.too_large = true;
        return 0;
    }
    if (t.out) {
        if (std::fwrite(data, 1, len, t.out) != len) {
            t.write_failed = true;
            return 0;
        }
    } else {
        t.body.append(data, len);
    }
    t.received.fetch_add(len, std::memory_order_relaxed);
    if (t.on_write) t.on_write(len);
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    // The last status line wins: an interim "100 Continue" comes before the real one.
    if (len > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // The data has no terminating zero, so its length is passed along. "HTTP/1.1 404 Not
        // Found" is kept without its line ending, ready to serve as error text.
        t.status_line.assign(data, len);
        while (!t.status_line.empty() && (t.status_line.back() == '\r' || t.status_line.back() == '\n' ||
                                          t.status_line.back() == ' '))
            t.status_line.pop_back();
    }
    return len;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Curl passes 0 while the length is unknown, and expected is then left alone.
    if (dltotal > 0) t.expected.store(uint64_t(dltotal), std::memory_order_relaxed);
    // Curl also calls this while no data arrives, so a cancel takes effect on a silent connection;
    // non-zero aborts the transfer.
    return t.cancelled() ? 1 : 0;
}

}  // namespace

bool begin(Transfer& t) {
    ensure_curl_init();
    if (!t.file.empty()) {
        // The file is created or emptied before anything is sent, so a request that fails later
        // can leave an empty file.
        t.out = std::fopen(t.file.c_str(), "wb");
        if (!t.out) {
            t.error = "Cannot write file " + t.file.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    t.easy = curl_easy_init();
    if (!t.easy) {
        if (t.out) std::fclose(t.out);
        t.out = nullptr;
        t.error = "Cannot create a transfer";
        return false;
    }
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    // Keeps curl from using signals for timeouts, which would be unsafe with transfers on several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    // Curl calls the progress function only when this option is 0.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
    if (t.timeout_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, t.timeout_seconds);
    // Refused at once when the announced length is too large, else when the bytes pass the limit.
    if (t.max_body > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.max_body));
    // A server that trickles or stops sending without closing must not hold the transfer for ever.
    if (long stall = stall_timeout(); stall > 0) {
        // The speed limit ends a transfer that stays too slow for the whole stall period; the
        // connect timeout covers the phase before that.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, stall_min_bytes_per_second);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, stall);
    }
    if (t.method == Method::post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // Curl does not copy this buffer, so upload must stay unchanged until end(). The explicit
        // size lets the body contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.upload.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.upload.size()));
        t.headers = curl_slist_append(t.headers, ("Content-Type: " + t.content_type).c_str());
        // No "Expect: 100-continue" round trip before larger bodies.
        t.headers = curl_slist_append(t.headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    }
    return true;
}

void end(Transfer& t, CURLcode rc) {
    if (t.easy) {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        t.status = code;
    }
    // fclose comes before the rc test so that the file is closed whatever the result. It also
    // flushes, so a full disk may show up only here.
    if (t.out && std::fclose(t.out) != 0 && rc == CURLE_OK) t.error = "Cannot write file " + t.file.string();
    t.out = nullptr;
    // The first match decides: cancel, size limit, curl failure, then HTTP status. A cancel thus
    // wins even over a completed transfer, and a status of 400 or more is an error although curl
    // reports success.
    if (t.cancelled()) {
        t.error = aborted_error;
    } else if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        t.error = "Body larger than " + std::to_string(t.max_body) + " bytes";
    } else if (rc != CURLE_OK) {
        if (t.write_failed)
            t.error = "Cannot write file " + t.file.string();
        else
            t.error = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    } else if (t.error.empty() && t.status >= 400) {
        t.error = t.status_line.empty() ? "HTTP error " + std::to_string(t.status) : t.status_line;
    }
    if (t.easy) curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    // Freed after the handle that refers to the list; a null list is accepted.
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
}

}  // namespace engine::web::detail
