#include "engine/net/io_thread.h"

#include <exception>
#include <string>

#include "engine/log/log.h"

namespace engine::net {

IoThread::IoThread() : work_(asio::make_work_guard(context_)), thread_([this] { run(); }) {}

IoThread::~IoThread() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

IoThread& IoThread::shared() {
    static IoThread instance;
    return instance;
}

void IoThread::run() {
    // A handler that throws must not end the thread: later completions still need it.
    for (;;) {
        try {
            context_.run();
            return;
        } catch (const std::exception& e) {
            log_error(std::string("engine.net: a socket completion threw: ") + e.what());
        } catch (...) {
            log_error("engine.net: a socket completion threw");
        }
    }
}

}  // namespace engine::net
