/*
 * Wraps web transfers in request objects whose results are collected by polling. Sending copies
 * the inputs into a shared Transfer, hands it to the worker and lists the request as pending. Each
 * poll takes over the results of finished transfers, updates the progress of the others and then
 * completes the ended operations. Results are read only after the finished flag is seen. The
 * pending list holds raw pointers and has no lock, so sending, polling and destroying requests
 * must not overlap across threads.
 */
#include "engine/web/web_request.h"

#include <algorithm>
#include <exception>

#include "engine/app/app.h"
#include "engine/reflect/engine_types.h"
#include "engine/web/transfer.h"
#include "engine/web/worker.h"

namespace engine::web {

namespace {

// Requests sent and not yet handed to poll(); a request leaves it when destroyed.
std::vector<WebRequest*>& pending() {
    static std::vector<WebRequest*> v;
    return v;
}

// Every frame of the app polls, once anything was sent or the types were registered.
void install_frame_hook() {
    static bool installed = false;
    // Both send() and the type registration come here; the flag keeps poll from being hooked in
    // twice.
    if (installed) return;
    installed = true;
    App::get().add_frame_hook(&poll);
}

// Does nothing when the request is not listed, so the destructor can call it for requests never
// sent or already ended.
void forget(WebRequest* r) {
    auto& v = pending();
    v.erase(std::remove(v.begin(), v.end(), r), v.end());
}

}  // namespace

// Joins the fields in stored order. A field "q" with the value "a b&c" gives "q=a+b%26c", and a
// form without fields gives an empty string.
std::string WebForm::encode() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](const std::string& s) {
        for (unsigned char c : s) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '*') {
                out += char(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += '&';
        put(fields_[i].first);
        out += '=';
        put(fields_[i].second);
    }
    return out;
}

Ref<WebRequest> WebRequest::get(std::string url) {
    Ref<WebRequest> r(new WebRequest);
    r->url_ = std::move(url);
    return r;
}

Ref<WebRequest> WebRequest::post_form(std::string url, const WebForm& form) {
    return post(std::move(url), form.encode(), "application/x-www-form-urlencoded");
}

Ref<WebRequest> WebRequest::post(std::string url, std::string body, std::string content_type) {
    auto r = get(std::move(url));
    r->method_ = int(detail::Method::post);
    r->upload_ = std::move(body);
    r->content_type_ = std::move(content_type);
    return r;
}

// Leaves the pending list first, so that poll() cannot meet a dangling pointer. A running transfer
// is told to stop but not waited for; the shared ownership set up in send() lets it outlive the
// request.
WebRequest::~WebRequest() {
    forget(this);
    if (transfer_ && !transfer_->finished.load(std::memory_order_acquire)) {
        transfer_->cancel.store(true, std::memory_order_relaxed);
        detail::wake();
    }
}

Ref<AsyncOperation> WebRequest::send() {
    // A second send() returns the same operation and starts nothing new.
    if (op_) return op_;
    install_frame_hook();
    op_ = make_object<AsyncOperation>();
    // Listed even if already aborted, so that the next poll() completes the operation.
    pending().push_back(this);
    if (done_) return op_;  // aborted before sending
    auto t = std::make_shared<detail::Transfer>();
    t->url = url_;
    t->method = detail::Method(method_);
    // Copied rather than moved, so the request keeps its own inputs.
    t->upload = upload_;
    t->content_type = content_type_;
    t->timeout_seconds = std::max(timeout_, 0);
    t->file = file_;
    t->max_body = max_body_;
    // Stored before the submit call, which moves t away.
    transfer_ = t;
    detail::submit(std::move(t));
    return op_;
}

void WebRequest::abort() {
    if (done_) return;
    // Without a transfer nobody else would finish the request, so it ends on the spot. After
    // send() only the flag is set, and done_ stays false until the transfer has ended.
    if (!transfer_) {
        error_ = detail::aborted_error;
        done_ = true;
        return;
    }
    transfer_->cancel.store(true, std::memory_order_relaxed);
    detail::wake();
}

// More than a getter: the first call after the transfer ends also moves its results into the
// request. The acquire load must come before finish() reads those non-atomic fields.
bool WebRequest::is_done() {
    if (!done_ && transfer_ && transfer_->finished.load(std::memory_order_acquire)) finish();
    return done_;
}

// Runs once per transfer, since the strings are moved out and transfer_ is dropped. The byte count
// is saved first because downloaded_bytes() falls back to it afterwards.
void WebRequest::finish() {
    auto& t = *transfer_;
    status_ = t.status;
    error_ = std::move(t.error);
    body_ = std::move(t.body);
    received_ = t.received.load(std::memory_order_relaxed);
    done_ = true;
    transfer_.reset();
}

uint64_t WebRequest::downloaded_bytes() const {
    return transfer_ ? transfer_->received.load(std::memory_order_relaxed) : received_;
}

float WebRequest::progress() const {
    if (done_) return 1.0f;
    if (!transfer_) return 0.0f;
    uint64_t total = transfer_->expected.load(std::memory_order_relaxed);
    // An unknown length reports 0 and avoids a division by zero. With 50 of 200 bytes the result
    // is 0.25, and the cap holds it at 1 if more arrives than announced.
    if (total == 0) return 0.0f;
    return std::min(1.0f, float(double(transfer_->received.load(std::memory_order_relaxed)) / double(total)));
}

void poll() {
    // Held by reference, so a completion callback may drop or destroy any request.
    std::vector<Ref<WebRequest>> ended;
    for (WebRequest* r : pending()) {
        if (r->is_done())
            ended.emplace_back(r);
        else
            r->op_->set_progress(r->progress());
    }
    // All ended requests leave the list before the first callback runs, so a callback may send new
    // requests without disturbing a loop over pending().
    for (auto& r : ended) forget(r.get());
    // A throwing callback must not keep the other ended requests from completing.
    std::exception_ptr first_error;
    for (auto& r : ended) {
        try {
            r->op_->complete();
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    // Only the first exception reaches the caller; later ones are dropped.
    if (first_error) std::rethrow_exception(first_error);
}

void shutdown() { detail::stop_worker(); }

namespace {
Ref<WebRequest> script_get(std::string url) { return WebRequest::get(std::move(url)); }
Ref<WebRequest> script_post_form(std::string url, WebForm* form) {
    // A null form is sent as an empty body with the form content type, just like a form without
    // fields.
    return form ? WebRequest::post_form(std::move(url), *form) : WebRequest::post(std::move(url), "", "application/x-www-form-urlencoded");
}
Ref<WebRequest> script_post(std::string url, std::string body, std::string content_type) {
    return WebRequest::post(std::move(url), std::move(body), std::move(content_type));
}
void set_file(WebRequest* r, std::string path) { r->set_download_file(path); }
std::string error_of(WebRequest* r) { return r->error(); }
std::string text_of(WebRequest* r) { return r->text(); }
std::string url_of(WebRequest* r) { return r->url(); }
int64_t status_of(WebRequest* r) { return r->status(); }
int64_t bytes_of(WebRequest* r) { return int64_t(r->downloaded_bytes()); }
}  // namespace

void register_web_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_engine_types();
    install_frame_hook();
    using reflect::Class;
    Class<WebForm>::make<Object>("WebForm").ctor<>().method<&WebForm::add_field>("AddField");
    // No constructor is registered, so scripts obtain requests through Get, PostForm or Post.
    // Reading isDone runs is_done(), so a script can see the end of a transfer before poll()
    // completes its operation.
    Class<WebRequest>::make<Object>("WebRequest")
        .static_method<&script_get>("Get")
        .static_method<&script_post_form>("PostForm")
        .static_method<&script_post>("Post")
        .property<&WebRequest::timeout, &WebRequest::set_timeout>("timeout")
        .method<&set_file>("SetDownloadFile")
        .method<&WebRequest::send>("Send")
        .method<&WebRequest::abort>("Abort")
        .property<&WebRequest::is_done>("isDone")
        .property<&url_of>("url")
        .property<&status_of>("responseCode")
        .property<&error_of>("error")
        .property<&text_of>("text")
        .property<&WebRequest::bytes>("data")
        .property<&bytes_of>("downloadedBytes")
        .property<&WebRequest::progress>("progress");
}

}  // namespace engine::web
