#pragma once
// An asynchronous TCP client: one object per connection, all completions on the I/O thread.
//
// Resolve and connect try every resolved address in turn. Reads fill the connection's own
// 8192-byte buffer, one read at a time. Writes send whole buffers in the order they were asked
// for; a queue keeps two writes from interleaving on the wire. Calls may come from any thread;
// handlers always run on the I/O thread and are also destroyed there.
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "engine/net/io_thread.h"

namespace engine::net {

class TcpClient : public std::enable_shared_from_this<TcpClient> {
    struct Private {};

public:
    static constexpr size_t read_buffer_size = 8192;

    // error empty: connected.
    using ConnectHandler = std::function<void(std::error_code error)>;
    // error empty and data empty: the peer ended its stream. data lives only during the call.
    using ReadHandler = std::function<void(std::error_code error, std::span<const uint8_t> data)>;
    // bytes: how much of the buffer went out (all of it when error is empty).
    using WriteHandler = std::function<void(std::error_code error, size_t bytes)>;

    static std::shared_ptr<TcpClient> create(IoThread& io = IoThread::shared());
    TcpClient(Private, IoThread& io);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolves host (a name or an address) and connects with no delay (Nagle off).
    // Throws std::invalid_argument for a port outside 1..65535 and std::logic_error when this
    // client has already been asked to connect or has been closed.
    void async_connect(std::string host, int port, ConnectHandler handler);

    // Reads up to read_buffer_size bytes. Throws std::system_error (not_connected) when the
    // client does not report itself connected and std::logic_error while a read is pending.
    void async_read(ReadHandler handler);

    // Writes the whole buffer, which the caller keeps unchanged until the handler has run.
    // Throws std::system_error (not_connected) when the client does not report itself connected.
    void async_write(std::span<const uint8_t> data, WriteHandler handler);

    // Closes the socket; pending and queued operations complete with operation_aborted.
    // Safe from any thread, any number of times.
    void close();

    // Connected, and since then no end of stream, no error and no close.
    bool connected() const noexcept { return connected_.load(std::memory_order_acquire); }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

private:
    struct PendingWrite {
        std::span<const uint8_t> data;
        WriteHandler handler;
    };

    void lose_connection() noexcept { connected_.store(false, std::memory_order_release); }
    void start_next_write();
    void fail_queued_writes(std::error_code error);

    asio::io_context& context_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    // Touched on the I/O thread only.
    std::deque<PendingWrite> writes_;
    bool writing_ = false;
    uint8_t read_buffer_[read_buffer_size];

    std::atomic<bool> connect_started_{false};
    std::atomic<bool> reading_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace engine::net
