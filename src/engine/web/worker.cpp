/*
 * Runs asynchronous transfers on one background thread that drives a single curl multi handle.
 * Callers queue a transfer under a mutex and wake the thread, which takes the whole queue, starts
 * or rejects each entry, lets curl work and marks the ended ones finished. The list of running
 * transfers is local to the loop, so easy handles are added and removed on that thread alone.
 * Stopping joins the thread before the multi handle is freed.
 */
#include "engine/web/worker.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::web::detail {

namespace {

class Worker {
public:
    void submit(std::shared_ptr<Transfer> t) {
        std::lock_guard lock(m_);
        if (closed_) {
            // After the final stop no thread may start again, so the transfer ends here; the error
            // is written before the release store that publishes it.
            t->error = aborted_error;
            t->finished.store(true, std::memory_order_release);
            return;
        }
        if (!thread_.joinable()) {
            ensure_curl_init();
            multi_ = curl_multi_init();
            stopping_ = false;
            thread_ = std::thread([this] { run(); });
        }
        incoming_.push_back(std::move(t));
        curl_multi_wakeup(multi_);
    }

    void wake() {
        std::lock_guard lock(m_);
        if (multi_) curl_multi_wakeup(multi_);
    }

    void stop(bool for_good) {
        std::unique_lock lock(m_);
        closed_ = closed_ || for_good;
        if (!thread_.joinable()) return;
        stopping_ = true;
        curl_multi_wakeup(multi_);
        // The lock is dropped for the join because run() takes it on each pass and could not reach
        // its exit otherwise.
        lock.unlock();
        thread_.join();
        lock.lock();
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }

private:
    static void finish(const std::shared_ptr<Transfer>& t) { t->finished.store(true, std::memory_order_release); }

    void remove(std::vector<std::shared_ptr<Transfer>>& active, size_t i, CURLcode rc) {
        // This copy keeps the transfer alive after the erase. finished is set last, once end() has
        // run, since a thread that sees it may read the results.
        auto t = active[i];
        active.erase(active.begin() + long(i));
        curl_multi_remove_handle(multi_, t->easy);
        end(*t, rc);
        finish(t);
    }

    void run() {
        std::vector<std::shared_ptr<Transfer>> active;
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> fresh;
            bool stop;
            {
                std::lock_guard lock(m_);
                fresh.swap(incoming_);
                stop = stopping_;
            }
            for (auto& t : fresh) {
                if (stop || t->cancelled()) {
                    t->error = aborted_error;
                    finish(t);
                } else if (!begin(*t)) {
                    finish(t);
                } else {
                    curl_multi_add_handle(multi_, t->easy);
                    active.push_back(std::move(t));
                }
            }
            // Backwards, because remove() erases entry i and shifts those behind it.
            for (size_t i = active.size(); i-- > 0;) {
                if (stop) active[i]->cancel.store(true, std::memory_order_relaxed);
                if (active[i]->cancelled()) remove(active, i, CURLE_ABORTED_BY_CALLBACK);
            }
            if (stop) return;

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = std::find_if(active.begin(), active.end(), [&](auto& t) { return t->easy == msg->easy_handle; });
                if (it != active.end()) remove(active, size_t(it - active.begin()), msg->data.result);
            }
            // Sleeps up to 1000 ms; socket activity or a wakeup ends it sooner, and a wakeup sent
            // before the call still counts.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    std::mutex m_;
    std::vector<std::shared_ptr<Transfer>> incoming_;
    std::thread thread_;
    CURLM* multi_ = nullptr;
    bool stopping_ = false;
    bool closed_ = false;
};

// Never destroyed, so requests released during static destruction still find it.
Worker& worker() {
    static Worker* w = new Worker;
    return *w;
}

// Joins the thread at process end; later requests finish at once as aborted.
struct JoinAtExit {
    ~JoinAtExit() { worker().stop(true); }
} join_at_exit;

}  // namespace

void submit(std::shared_ptr<Transfer> t) { worker().submit(std::move(t)); }
void wake() { worker().wake(); }
void stop_worker() { worker().stop(false); }

}  // namespace engine::web::detail
