/*
 * Runs one TCP connection by checking each request on the caller's thread, where misuse throws,
 * and posting the work to the I/O context. Connect, read and write steps then touch the resolver,
 * socket and write queue on that one thread, while atomic flags carry the state other threads ask
 * about. Posted work and completions hold a shared_ptr to the client, so it outlives its pending
 * operations. A connect must succeed before reads or writes are accepted, and close is final.
 */
#include "engine/net/tcp_client.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <stdexcept>

namespace engine::net {

// shared_from_this needs a shared_ptr owner, and the private tag keeps outside code from
// constructing a client without one.
std::shared_ptr<TcpClient> TcpClient::create(IoThread& io) { return std::make_shared<TcpClient>(Private{}, io); }

TcpClient::TcpClient(Private, IoThread& io) : context_(io.context()), resolver_(context_), socket_(context_) {}

TcpClient::~TcpClient() {
    // Only reached when no operation holds this object any more.
    std::error_code ignored;
    // The error_code overload keeps a failed close from throwing out of the destructor.
    socket_.close(ignored);
}

void TcpClient::async_connect(std::string host, int port, ConnectHandler handler) {
    if (port < 1 || port > 65535) throw std::invalid_argument("port out of range: " + std::to_string(port));
    if (closed()) throw std::logic_error("connect on a closed client");
    // Claimed last, so a call refused for its port or a closed client does not use up the single
    // attempt; a connect that fails later does.
    if (connect_started_.exchange(true)) throw std::logic_error("a client connects once");
    auto self = shared_from_this();
    asio::post(context_, [self, host = std::move(host), port, handler = std::move(handler)]() mutable {
        // close() may have run since the post. Going on would let asio::async_connect open the
        // closed socket again, hence the repeated checks below.
        if (self->closed()) {
            handler(asio::error::operation_aborted);
            return;
        }
        self->resolver_.async_resolve(
            host, std::to_string(port),
            [self, handler = std::move(handler)](std::error_code ec, asio::ip::tcp::resolver::results_type results) mutable {
                if (!ec && self->closed()) ec = asio::error::operation_aborted;
                if (ec) {
                    handler(ec);
                    return;
                }
                asio::async_connect(self->socket_, results,
                                    [self, handler = std::move(handler)](std::error_code ec, const asio::ip::tcp::endpoint&) {
                                        if (!ec && self->closed()) ec = asio::error::operation_aborted;
                                        // A failure to set the option becomes the result of the
                                        // connect, and connected_ stays false.
                                        if (!ec) self->socket_.set_option(asio::ip::tcp::no_delay(true), ec);
                                        if (!ec) {
                                            self->connected_.store(true, std::memory_order_release);
                                            // A close from another thread may have come in between.
                                            if (self->closed()) {
                                                // close() sets closed_ first and clears connected_
                                                // second. If that clear came before the store above,
                                                // the client would go on reporting itself connected,
                                                // so it is cleared again.
                                                self->lose_connection();
                                                ec = asio::error::operation_aborted;
                                            }
                                        }
                                        handler(ec);
                                    });
            });
    });
}

void TcpClient::async_read(ReadHandler handler) {
    if (!connected()) throw std::system_error(asio::error::not_connected);
    // The exchange lets one of two racing callers through; both would otherwise fill the same
    // buffer.
    if (reading_.exchange(true)) throw std::logic_error("a read is already pending");
    auto self = shared_from_this();
    asio::post(context_, [self, handler = std::move(handler)]() mutable {
        self->socket_.async_read_some(
            asio::buffer(self->read_buffer_), [self, handler = std::move(handler)](std::error_code ec, size_t n) {
                // Cleared before the handler so that it can ask for the next read. That read is
                // only posted, so it cannot overwrite the buffer while the handler still uses its
                // data.
                self->reading_.store(false, std::memory_order_release);
                // End of stream becomes success with n == 0, which the next line still counts as a
                // lost connection.
                if (ec == asio::error::eof) ec = {};
                if (ec || n == 0) self->lose_connection();
                handler(ec, ec ? std::span<const uint8_t>() : std::span<const uint8_t>(self->read_buffer_, n));
            });
    });
}

void TcpClient::async_write(std::span<const uint8_t> data, WriteHandler handler) {
    if (!connected()) throw std::system_error(asio::error::not_connected);
    auto self = shared_from_this();
    asio::post(context_, [self, data, handler = std::move(handler)]() mutable {
        if (self->closed()) {
            handler(asio::error::operation_aborted, 0);
            return;
        }
        self->writes_.push_back({data, std::move(handler)});
        // With a write in progress, its completion takes up the queue instead.
        if (!self->writing_) self->start_next_write();
    });
}

// Call on the I/O thread with a non-empty queue and no write in progress. The front entry stays
// queued until its whole buffer is sent or fails.
void TcpClient::start_next_write() {
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writes_.front().data.data(), writes_.front().data.size()),
                      [self](std::error_code ec, size_t n) {
                          auto done = std::move(self->writes_.front());
                          self->writes_.pop_front();
                          // Cleared before the handler runs: should the handler throw, the next
                          // async_write still finds the queue free to start.
                          self->writing_ = false;
                          if (ec) self->lose_connection();
                          done.handler(ec, n);
                          // The failing write reports its own error. With A, B and C queued and A
                          // failing after 10 bytes, A gets that error and 10, then B and C get
                          // operation_aborted and 0.
                          if (ec)
                              self->fail_queued_writes(asio::error::operation_aborted);
                          else if (!self->writes_.empty() && !self->writing_)
                              self->start_next_write();
                      });
}

void TcpClient::fail_queued_writes(std::error_code error) {
    while (!writes_.empty()) {
        auto w = std::move(writes_.front());
        writes_.pop_front();
        w.handler(error, 0);
    }
}

void TcpClient::close() {
    if (closed_.exchange(true)) return;
    // Done on the caller's thread, so new reads and writes are refused at once, before the posted
    // close has run.
    lose_connection();
    auto self = shared_from_this();
    asio::post(context_, [self] {
        self->resolver_.cancel();
        std::error_code ignored;
        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
        // Writes not yet handed to the socket; the one in progress completes by itself.
        if (!self->writing_) self->fail_queued_writes(asio::error::operation_aborted);
    });
}

}  // namespace engine::net
