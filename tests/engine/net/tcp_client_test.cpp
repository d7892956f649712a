// The engine's TCP client against a real server on 127.0.0.1 started by each test.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/tcp_client.h"

using namespace std::chrono_literals;
using engine::net::IoThread;
using engine::net::TcpClient;
using asio::ip::tcp;

namespace {

// Calls done on the calling thread about once a millisecond until it holds, so the predicate has
// to do its own locking. The deadline is looked at after a failed call, which means done runs at
// least once even with a limit of zero. A timeout is reported as false and left to the caller to
// assert on.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Accepts connections and records what each one receives; the test tells it what to send.
class Server {
public:
    // Port 0 makes the system pick a free port, which port() then reports. The first accept is
    // queued before the thread starts, and the work guard keeps run() from returning while nothing
    // is pending.
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), work_(asio::make_work_guard(io_)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        asio::post(io_, [this] {
            std::error_code ec;
            acceptor_.close(ec);
            for (auto& c : conns_) c->socket.close(ec);
        });
        work_.reset();
        io_.stop();
        // Handlers use this, the mutex and the connections, so the thread has to be finished
        // before the members are destroyed.
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

    // Counts connections accepted so far, open or not. Entries are not removed, so a connection
    // keeps its index, which is its place in the order of acceptance.
    size_t accepted() {
        std::lock_guard l(m_);
        return conns_.size();
    }
    // Returns a copy made under the lock, since the io thread may be appending. An index that has
    // not been accepted yet makes at() throw.
    std::vector<uint8_t> received(size_t i) {
        std::lock_guard l(m_);
        return conns_.at(i)->in;
    }
    void send(size_t i, std::vector<uint8_t> bytes) {
        auto c = conn(i);
        // async_write refers to the bytes without copying them, so they live in a shared vector
        // that the completion handler holds until the write is over. Posting keeps the socket in
        // use on the io thread alone.
        asio::post(io_, [c, b = std::make_shared<std::vector<uint8_t>>(std::move(bytes))] {
            asio::async_write(c->socket, asio::buffer(*b), [b](std::error_code, size_t) {});
        });
    }
    // Ends the sending direction only: the client reads an end of stream while this socket can
    // still receive.
    void half_close(size_t i) {
        auto c = conn(i);
        asio::post(io_, [c] {
            std::error_code ec;
            c->socket.shutdown(tcp::socket::shutdown_send, ec);
        });
    }
    // Closes with an RST instead of an orderly end.
    void reset_close(size_t i) {
        auto c = conn(i);
        asio::post(io_, [c] {
            std::error_code ec;
            // With linger on and a timeout of zero, close drops unsent data and resets the
            // connection.
            c->socket.set_option(asio::socket_base::linger(true, 0), ec);
            c->socket.close(ec);
        });
    }

private:
    // Shared between conns_ and the pending handlers, so the socket and the buffer that a read
    // writes into stay valid until that read completes.
    struct Conn {
        explicit Conn(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::vector<uint8_t> in;
        uint8_t buf[65536];
    };
    // The lock covers the lookup and the copy of the pointer; the socket is then used from a
    // posted handler without it.
    std::shared_ptr<Conn> conn(size_t i) {
        std::lock_guard l(m_);
        return conns_.at(i);
    }
    void accept() {
        auto c = std::make_shared<Conn>(io_);
        acceptor_.async_accept(c->socket, [this, c](std::error_code ec) {
            // An error, such as the acceptor being closed, ends the chain because no further
            // accept is started.
            if (ec) return;
            {
                std::lock_guard l(m_);
                conns_.push_back(c);
            }
            read(c);
            accept();
        });
    }
    void read(std::shared_ptr<Conn> c) {
        // One read is pending at a time per connection. The bytes are appended before the next
        // read starts, since that read fills the same buffer. An end of stream also arrives as an
        // error here and stops the loop, leaving what was received in place.
        c->socket.async_read_some(asio::buffer(c->buf), [this, c](std::error_code ec, size_t n) {
            if (ec) return;
            {
                std::lock_guard l(m_);
                c->in.insert(c->in.end(), c->buf, c->buf + n);
            }
            read(c);
        });
    }

    // Built first and destroyed last, because acceptor_ and work_ are made from it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::shared_ptr<Conn>> conns_;
};

// What the client's handlers saw, guarded for the test thread.
struct Events {
    std::mutex m;
    bool connect_done = false;
    std::error_code connect_error;
    std::vector<uint8_t> bytes;
    std::vector<size_t> read_sizes;
    bool read_ended = false;
    std::error_code read_error;
    std::vector<std::error_code> write_results;
    // Set with |= by the handlers, so one call on a wrong thread stays visible to the end of the
    // test.
    bool off_io_thread = false;

    // Runs f under the lock and passes on its result. The mutex is not recursive, so f must not
    // call with() again.
    template <class F>
    auto with(F f) {
        std::lock_guard l(m);
        return f();
    }
};

class TcpClientTest : public ::testing::Test {
protected:
    // Declared so that the server goes first: its closing completes reads that still touch ev.
    Events ev;
    IoThread io;
    Server server;

    // Waits for the connect handler to run, not for success, so callers check connect_error
    // themselves. connect_done is not cleared here: a test that calls this twice must reset it
    // first, or the second wait ends at once.
    std::shared_ptr<TcpClient> connect_client(int port) {
        auto c = TcpClient::create(io);
        c->async_connect("127.0.0.1", port, [this](std::error_code ec) {
            ev.with([&] {
                ev.off_io_thread |= !io.on_io_thread();
                ev.connect_error = ec;
                ev.connect_done = true;
            });
        });
        EXPECT_TRUE(eventually([&] { return ev.with([&] { return ev.connect_done; }); }));
        return c;
    }

    // Keeps one read pending until the stream ends or fails.
    void read_loop(const std::shared_ptr<TcpClient>& c) {
        // The handler holds a weak pointer, so the loop by itself does not keep the client alive.
        // No error together with empty data means the end of the stream.
        c->async_read([this, w = std::weak_ptr<TcpClient>(c)](std::error_code ec, std::span<const uint8_t> data) {
            bool again = ev.with([&] {
                ev.off_io_thread |= !io.on_io_thread();
                if (ec || data.empty()) {
                    ev.read_ended = true;
                    ev.read_error = ec;
                    return false;
                }
                ev.read_sizes.push_back(data.size());
                ev.bytes.insert(ev.bytes.end(), data.begin(), data.end());
                return true;
            });
            // The next read is started after with() has released the mutex, and is skipped once
            // the client is gone.
            if (auto c = w.lock(); again && c) read_loop(c);
        });
    }
    bool read_has_ended() {
        return eventually([&] { return ev.with([&] { return ev.read_ended; }); });
    }
};

TEST_F(TcpClientTest, ConnectsReadsInChunksOfAtMost8192AndRunsHandlersOnTheIoThread) {
    auto c = connect_client(server.port());
    ASSERT_FALSE(ev.connect_error) << ev.connect_error.message();
    EXPECT_TRUE(c->connected());
    // The client can see the connection before the server's accept handler has run, and send(0,
    // ...) needs that entry to exist.
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));

    std::vector<uint8_t> big(100000);
    // With i * 7 alone, the pattern would repeat every 256 bytes and all blocks of 8192 would look
    // alike. The i / 251 term shifts bytes 8192 apart by 32 or 33, so swapped or repeated chunks
    // show up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
    read_loop(c);
    server.send(0, big);
    // Waiting for at least the full size lets surplus bytes fail the comparison below instead of
    // running into the timeout.
    ASSERT_TRUE(eventually([&] { return ev.with([&] { return ev.bytes.size() >= big.size(); }); }));
    ev.with([&] {
        EXPECT_EQ(ev.bytes, big);
        for (size_t n : ev.read_sizes) EXPECT_LE(n, TcpClient::read_buffer_size);
        EXPECT_FALSE(ev.off_io_thread);
    });
}

TEST_F(TcpClientTest, QueuedWritesLeaveWholeAndInOrder) {
    auto c = connect_client(server.port());
    ASSERT_TRUE(c->connected());
    // Large buffers make partial socket writes likely, so interleaving would show.
    constexpr size_t count = 64, size = 256 * 1024;
    std::vector<std::vector<uint8_t>> bufs;
    // Buffer i is filled with i + 1, so the 64 buffers carry the values 1 to 64 and a byte tells
    // which one it came from.
    for (size_t i = 0; i < count; ++i) bufs.emplace_back(size, uint8_t(i + 1));
    for (auto& b : bufs)
        c->async_write(b, [this](std::error_code ec, size_t) { ev.with([&] { ev.write_results.push_back(ec); }); });

    // The accepted() check comes first because received(0) throws while there is no connection.
    // The total is 64 * 256 KiB = 16 MiB, hence the longer limit.
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.received(0).size() == count * size; }, 20s));
    auto got = server.received(0);
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < size; k += 4093) ASSERT_EQ(got[i * size + k], uint8_t(i + 1)) << "buffer " << i << " byte " << k;
    // The server may hold the last bytes before the client's final write handlers have run, so
    // their results are waited for separately.
    ASSERT_TRUE(eventually([&] { return ev.with([&] { return ev.write_results.size() == count; }); }));
    ev.with([&] {
        for (auto& r : ev.write_results) EXPECT_FALSE(r) << r.message();
    });
}

TEST_F(TcpClientTest, EndOfStreamAndResetBothEndTheConnectedReport) {
    struct Case {
        const char* name;
        bool reset;
    };
    for (Case k : {Case{"half close", false}, Case{"reset close", true}}) {
        SCOPED_TRACE(k.name);
        // Both cases share one fixture, and the flags of the first would satisfy the waits of the
        // second.
        ev.with([&] {
            ev.connect_done = ev.read_ended = false;
            ev.read_error = {};
        });
        // Taken before connecting, so it is the index the new connection will get: 0 in the first
        // case, 1 in the second.
        size_t index = server.accepted();
        auto c = connect_client(server.port());
        ASSERT_TRUE(eventually([&] { return server.accepted() == index + 1; }));
        read_loop(c);
        if (k.reset)
            server.reset_close(index);
        else
            server.half_close(index);
        ASSERT_TRUE(read_has_ended());
        ev.with([&] {
            if (k.reset)
                EXPECT_TRUE(ev.read_error) << "a reset is an error, not an end of stream";
            else
                EXPECT_FALSE(ev.read_error) << ev.read_error.message();
        });
        // close() was not called: the ended read alone makes the client report itself unconnected
        // and refuse new operations, even after a half close, where the server could still
        // receive.
        EXPECT_FALSE(c->connected());
        uint8_t b[1] = {1};
        EXPECT_THROW(c->async_write(b, [](std::error_code, size_t) {}), std::system_error);
        EXPECT_THROW(c->async_read([](std::error_code, std::span<const uint8_t>) {}), std::system_error);
    }
}

TEST_F(TcpClientTest, RefusedConnectReportsAnError) {
    int closed_port;
    {
        asio::io_context tmp;
        tcp::acceptor a(tmp, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // The system hands out a free port, and the acceptor closes at the end of the block, so
        // nothing listens there when the client tries it.
        closed_port = a.local_endpoint().port();
    }
    auto c = connect_client(closed_port);
    EXPECT_TRUE(ev.connect_error);
    EXPECT_FALSE(c->connected());
}

TEST_F(TcpClientTest, CloseFromTheMainThreadAbortsThePendingReadAndLeavesANewConnectionAlone) {
    auto old_client = connect_client(server.port());
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
    read_loop(old_client);
    old_client->close();
    // A second close must be harmless.
    old_client->close();
    EXPECT_FALSE(old_client->connected());
    ASSERT_TRUE(read_has_ended());
    EXPECT_EQ(ev.with([&] { return ev.read_error; }), asio::error::operation_aborted);
    // A closed client cannot be connected again; a new one has to be created.
    EXPECT_THROW(old_client->async_connect("127.0.0.1", server.port(), [](std::error_code) {}), std::logic_error);

    // A new connection has its own buffer and its own completions.
    std::vector<uint8_t> got;
    // got is filled on the io thread before done is set and read here after done was seen, so the
    // atomic orders the two accesses.
    std::atomic<bool> done{false};
    auto fresh = TcpClient::create(io);
    fresh->async_connect("127.0.0.1", server.port(), [&](std::error_code ec) {
        ASSERT_FALSE(ec);
        fresh->async_read([&](std::error_code ec, std::span<const uint8_t> d) {
            if (!ec) got.assign(d.begin(), d.end());
            done = true;
        });
    });
    ASSERT_TRUE(eventually([&] { return server.accepted() == 2; }));
    // Connection 0 belongs to the closed client. Its bytes are sent first, so they would turn up
    // in got if the two clients shared any reading state.
    server.send(0, {9, 9, 9});
    server.send(1, {1, 2, 3});
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(TcpClientTest, MisuseThrowsWhenStarted) {
    auto c = TcpClient::create(io);
    EXPECT_THROW(c->async_connect("127.0.0.1", 0, [](std::error_code) {}), std::invalid_argument);
    // 70000 does not fit in 16 bits and would wrap to 4464 if it were merely cast, so the range
    // has to be checked beforehand.
    EXPECT_THROW(c->async_connect("127.0.0.1", 70000, [](std::error_code) {}), std::invalid_argument);
    uint8_t b[1] = {0};
    EXPECT_THROW(c->async_write(b, [](std::error_code, size_t) {}), std::system_error) << "not connected yet";

    auto d = connect_client(server.port());
    ASSERT_TRUE(d->connected());
    d->async_read([](std::error_code, std::span<const uint8_t>) {});
    // The server sends nothing, so the first read is still pending, and a client allows one
    // pending read at a time.
    EXPECT_THROW(d->async_read([](std::error_code, std::span<const uint8_t>) {}), std::logic_error);
    d->close();
}

}  // namespace
