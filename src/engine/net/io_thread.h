#pragma once
// The one background thread on which every socket completion of the TCP client runs.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <thread>

namespace engine::net {

class IoThread {
public:
    // Starts the thread at once.
    IoThread();
    // Stops the thread and joins it; completions not yet run are dropped without being called.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // The process-wide instance, started on first use.
    static IoThread& shared();

    asio::io_context& context() noexcept { return context_; }
    bool on_io_thread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace engine::net
