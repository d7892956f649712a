/*
 * Runs a game server on the loopback address that decrypts length-prefixed frames, records them,
 * and answers with a key exchange or an echo. One thread runs the io_context, where chains of
 * asynchronous accepts, reads and writes keep themselves going. Calls from other threads post
 * their socket work to that thread, while the mutex m guards the settings, the cipher and the
 * records of each connection. Replies are encoded under m and written after it is released.
 */
#include "game_server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "net/FrameSettings.h"

namespace game_server {

using asio::ip::tcp;

Config::Config() {
    for (size_t i = 0; i < 8; ++i) {
        key[i] = FrameSettings::BuiltinKey[i];
        iv[i] = FrameSettings::Iv[i];
    }
}

namespace {

// Low byte first, through uint16_t so that negative numbers keep their bits: -2 becomes FE FF.
void put16(Bytes& b, int16_t v) {
    b.push_back(uint8_t(uint16_t(v)));
    b.push_back(uint8_t(uint16_t(v) >> 8));
}

int16_t get16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// Draws 31 bits until the value lies in 1 to dh_prime - 2. Zero is refused because it would make
// the public value 1.
uint32_t draw_private() {
    for (;;) {
        uint32_t x = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&x), sizeof x) != 1) throw std::runtime_error("no random bytes");
        x &= 0x7FFFFFFF;
        if (x > 0 && x < dh_prime - 1) return x;
    }
}

Bytes decimal(uint64_t v) {
    auto s = std::to_string(v);
    return Bytes(s.begin(), s.end());
}

}  // namespace

struct Server::Impl {
    // Shared by conns and the pending handlers, so it outlives whichever lets go first. The
    // socket, writes and buf belong to the io thread; the other fields are read and changed under
    // m.
    struct Conn {
        explicit Conn(asio::io_context& io, Key k) : socket(io), key(k) {}
        tcp::socket socket;
        Key key;
        // Bytes received but not yet handled, at most an incomplete frame between two reads.
        Bytes in;
        std::vector<Frame> frames;
        size_t undecodable = 0;
        bool bad_length = false;
        bool open = true;
        // Empty until a key exchange succeeds, then the key derived last.
        std::optional<Key> exchanged;
        std::deque<std::shared_ptr<Bytes>> writes;  // io thread only
        uint8_t buf[8192];
    };

    // Declared first so that it is destroyed last, since the acceptor and the sockets refer to it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Config config;
    // x and y are set before the thread starts and not changed after, so they are read without m.
    uint32_t x = 0;
    uint64_t y = 0;
    std::thread thread;

    mutable std::mutex m;  // guards everything below and the cipher
    FrameCipher cipher;
    std::vector<std::shared_ptr<Conn>> conns;
    bool echo = true;
    std::map<int16_t, std::chrono::milliseconds> delays;
    std::set<int16_t> withheld;
    std::vector<Frame> on_accept;

    // The thread starts last, when everything its handlers use is ready, and accept() comes before
    // it so that run() has work and does not return at once. If opening or binding the port
    // throws, there is no thread yet to join.
    explicit Impl(Config c) : config(std::move(c)), cipher(config.iv) {
        // A private_value of zero asks for a random one.
        x = config.private_value ? config.private_value : draw_private();
        y = mod_pow(dh_base, x, dh_prime);
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), config.port);
        acceptor.open(at.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(at);
        acceptor.listen();
        accept();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        asio::post(io, [this] {
            std::error_code ec;
            acceptor.close(ec);
            std::lock_guard l(m);
            for (auto& c : conns) c->socket.close(ec);
        });
        io.stop();
        // The handlers use the members of Impl, so the thread has to end before they are
        // destroyed.
        thread.join();
    }

    // An index is the order of acceptance and stays valid after a close, because conns never
    // shrinks while the server runs. The lock is taken here, so the caller must not hold m.
    std::shared_ptr<Conn> at(size_t i) const {
        std::lock_guard l(m);
        if (i >= conns.size()) throw std::out_of_range("no connection " + std::to_string(i));
        return conns[i];
    }

    // Under m.
    Bytes encode(const Conn& c, const Frame& f) {
        // A payload of 3 bytes makes 7 plain bytes, which are padded to 8; out is then 12 bytes
        // long, starting with 08 00 00 00. The length counts the body without itself.
        Bytes plain;
        put16(plain, f.seq);
        put16(plain, f.op);
        plain.insert(plain.end(), f.payload.begin(), f.payload.end());
        auto body = cipher.encrypt(plain, c.key);
        if (!body) throw std::runtime_error("game server: encryption failed");
        auto n = uint32_t(body->size());
        Bytes out(4 + body->size());
        for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(n >> (8 * i));
        std::copy(body->begin(), body->end(), out.begin() + 4);
        return out;
    }

    // The connection object exists before its peer does, and the handler's copy of c keeps it
    // alive. Each success starts the next accept; an error, such as the acceptor being closed,
    // ends the chain.
    void accept() {
        auto c = std::make_shared<Conn>(io, config.key);
        acceptor.async_accept(c->socket, [this, c](std::error_code ec) {
            if (ec) return;
            c->socket.set_option(tcp::no_delay(true), ec);
            std::vector<Bytes> greet;
            {
                std::lock_guard l(m);
                conns.push_back(c);
                // The connection still has its starting key here, so the greeting frames are
                // encrypted under that one. They are queued before the first read starts, and so
                // go out ahead of any reply.
                for (auto& f : on_accept) greet.push_back(encode(*c, f));
            }
            for (auto& g : greet) write(c, std::make_shared<Bytes>(std::move(g)));
            read(c);
            accept();
        });
    }

    // One read is pending at a time, because buf is reused. An error, the peer's end of stream
    // included, marks the connection as not open and ends the chain.
    void read(const std::shared_ptr<Conn>& c) {
        c->socket.async_read_some(asio::buffer(c->buf), [this, c](std::error_code ec, size_t n) {
            if (ec) {
                std::lock_guard l(m);
                c->open = false;
                return;
            }
            if (received(c, n)) read(c);
        });
    }

    // Reassembles and handles whole frames; false when the connection was closed.
    bool received(const std::shared_ptr<Conn>& c, size_t n) {
        std::vector<std::pair<Bytes, std::chrono::milliseconds>> replies;
        bool keep = true;
        {
            std::lock_guard l(m);
            c->in.insert(c->in.end(), c->buf, c->buf + n);
            size_t pos = 0;
            // One read may bring part of a frame or several. With 20 bytes waiting and a first
            // length of 8, that frame is handled and pos becomes 12; if the next length is 16, its
            // 8 bytes present stay for the next read.
            while (c->in.size() - pos >= 4) {
                const uint8_t* p = c->in.data() + pos;
                const int32_t len = int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
                // The length is read as signed, so FF FF FF FF is -1 and is refused. Nothing after
                // a bad length can be split into frames, so the loop ends and the connection is
                // closed.
                if (len < 0 || len > config.max_frame_length) {
                    c->bad_length = true;
                    keep = false;
                    break;
                }
                if (c->in.size() - pos - 4 < size_t(len)) break;
                // The body pointer leads into c->in, so handle must not change that buffer.
                handle(*c, p + 4, size_t(len), replies);
                pos += 4 + size_t(len);
            }
            c->in.erase(c->in.begin(), c->in.begin() + std::ptrdiff_t(std::min(pos, c->in.size())));
            if (!keep) c->open = false;
        }
        for (auto& [bytes, delay] : replies) {
            auto b = std::make_shared<Bytes>(std::move(bytes));
            if (delay.count() <= 0) {
                write(c, b);
            } else {
                // The handler holds t because a timer that is destroyed cancels its wait.
                auto t = std::make_shared<asio::steady_timer>(io, delay);
                t->async_wait([this, c, b, t](std::error_code ec) {
                    if (!ec) write(c, b);
                });
            }
        }
        if (!keep) {
            std::error_code ec;
            c->socket.close(ec);
        }
        return keep;
    }

    // Under m.
    void handle(Conn& c, const uint8_t* body, size_t len, std::vector<std::pair<Bytes, std::chrono::milliseconds>>& replies) {
        auto plain = cipher.decrypt(body, len, c.key);
        // Four bytes are the least a frame can hold, its two 16-bit numbers. A body that fails is
        // counted and gets no answer, but the connection goes on.
        if (!plain || plain->size() < 4) {
            ++c.undecodable;
            return;
        }
        Frame f{get16(plain->data()), get16(plain->data() + 2), Bytes(plain->begin() + 4, plain->end())};
        // Recorded before any decision about the answer, so received() also shows withheld
        // requests and key exchanges.
        c.frames.push_back(f);
        if (f.op == config.key_exchange_op) {
            uint64_t client = 0;
            auto* s = reinterpret_cast<const char*>(f.payload.data());
            auto [end, err] = std::from_chars(s, s + f.payload.size(), client);
            // The whole payload has to be a decimal number. Otherwise the frame falls through and
            // is treated like any other request.
            if (err == std::errc() && end == s + f.payload.size()) {
                // Encoded before the key changes, since the client can only read this answer under
                // the old key. The return below keeps echo, delay and withhold from applying to a
                // key exchange.
                replies.push_back({encode(c, Frame{f.seq, f.op, decimal(y)}), {}});
                // Both sides reach the same value: a client with the private value 2 sends 9, and
                // 9^x equals the square of y, modulo dh_prime. The result is below 2^31, so the
                // cast loses nothing.
                c.key = cipher.derive_key(uint32_t(mod_pow(client, x, dh_prime)));
                c.exchanged = c.key;
                return;
            }
        }
        // Withholding wins over a delay for the same message number.
        if (withheld.count(f.op) || !echo) return;
        auto d = delays.find(f.op);
        // Encrypted now, so a delayed reply keeps the key that was in force when its request was
        // handled.
        replies.push_back({encode(c, f), d == delays.end() ? std::chrono::milliseconds{} : d->second});
    }

    // Any thread: queued so that two frames never interleave.
    void write(const std::shared_ptr<Conn>& c, std::shared_ptr<Bytes> bytes) {
        asio::post(io, [this, c, bytes] {
            c->writes.push_back(bytes);
            // A size of 1 means that no write was under way. Otherwise the handler of the running
            // write goes on to this one.
            if (c->writes.size() == 1) next_write(c);
        });
    }
    void next_write(const std::shared_ptr<Conn>& c) {
        // The front entry stays in the queue until the write ends, because the buffer refers to
        // its bytes.
        asio::async_write(c->socket, asio::buffer(*c->writes.front()), [this, c](std::error_code ec, size_t) {
            c->writes.pop_front();
            if (ec) {
                c->writes.clear();
                return;
            }
            if (!c->writes.empty()) next_write(c);
        });
    }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Server::~Server() = default;

// Asks the socket and not the config, so it gives the real port when the system chose one.
uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }
uint64_t Server::public_value() const { return impl_->y; }

void Server::set_echo(bool on) {
    std::lock_guard l(impl_->m);
    impl_->echo = on;
}
// Looked up when a request is handled, so replies already waiting keep their old delay. Zero or
// less means at once.
void Server::set_reply_delay(int16_t op, std::chrono::milliseconds delay) {
    std::lock_guard l(impl_->m);
    impl_->delays[op] = delay;
}
void Server::withhold(int16_t op, bool on) {
    std::lock_guard l(impl_->m);
    if (on)
        impl_->withheld.insert(op);
    else
        impl_->withheld.erase(op);
}
// Affects connections accepted from now on.
void Server::set_on_accept(std::vector<Frame> frames) {
    std::lock_guard l(impl_->m);
    impl_->on_accept = std::move(frames);
}

// Counts closed connections too, so the newest index is accepted() - 1.
size_t Server::accepted() const {
    std::lock_guard l(impl_->m);
    return impl_->conns.size();
}
bool Server::is_open(size_t conn) const {
    // at() takes and releases m itself; it has to come before the lock below, as m is not
    // recursive.
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    return c->open;
}
std::vector<Frame> Server::received(size_t conn) const {
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    // A copy, so the caller can go through it while more frames arrive.
    return c->frames;
}
size_t Server::undecodable(size_t conn) const {
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    return c->undecodable;
}
bool Server::closed_for_bad_length(size_t conn) const {
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    return c->bad_length;
}
std::optional<Key> Server::exchanged_key(size_t conn) const {
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    return c->exchanged;
}

// Encodes under the connection's current key without sending, for example to change the bytes and
// pass them to send_raw.
Bytes Server::frame_bytes(size_t conn, const Frame& frame) {
    auto c = impl_->at(conn);
    std::lock_guard l(impl_->m);
    return impl_->encode(*c, frame);
}

void Server::send(size_t conn, Frame frame) {
    auto c = impl_->at(conn);
    impl_->write(c, std::make_shared<Bytes>(frame_bytes(conn, frame)));
}

void Server::send_raw(size_t conn, Bytes bytes, size_t chunk, std::chrono::milliseconds gap) {
    auto c = impl_->at(conn);
    // Empty input also ends here, so parts below holds at least one chunk.
    if (chunk == 0 || chunk >= bytes.size()) {
        impl_->write(c, std::make_shared<Bytes>(std::move(bytes)));
        return;
    }
    // Each chunk its own write, spaced so that the peer reads them apart.
    auto parts = std::make_shared<std::deque<Bytes>>();
    // Ten bytes with a chunk of 4 become pieces of 4, 4 and 2.
    for (size_t i = 0; i < bytes.size(); i += chunk)
        parts->emplace_back(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), i + chunk)));
    auto* impl = impl_.get();
    // The function keeps only a weak pointer to itself, as a strong one would be a cycle that
    // never frees it.
    auto step = std::make_shared<std::function<void()>>();
    *step = [impl, c, parts, gap, w = std::weak_ptr<std::function<void()>>(step)] {
        impl->write(c, std::make_shared<Bytes>(std::move(parts->front())));
        parts->pop_front();
        if (parts->empty()) return;
        auto t = std::make_shared<asio::steady_timer>(impl->io, gap);
        auto next = w.lock();
        t->async_wait([t, next](std::error_code ec) {
            if (!ec && next) (*next)();
        });
    };
    // The chain holds itself through the pending timer until the last chunk.
    auto first = step;
    asio::post(impl_->io, [first] { (*first)(); });
}

void Server::close(size_t conn, CloseKind how) {
    auto c = impl_->at(conn);
    asio::post(impl_->io, [this, c, how] {
        std::error_code ec;
        switch (how) {
            case CloseKind::half:
                // Only the sending side ends; the pending read goes on and open stays as it is.
                c->socket.shutdown(tcp::socket::shutdown_send, ec);
                return;
            case CloseKind::reset:
                // Linger with a timeout of zero makes the close below send a reset.
                c->socket.set_option(asio::socket_base::linger(true, 0), ec);
                break;
            case CloseKind::orderly:
                c->socket.shutdown(tcp::socket::shutdown_both, ec);
                break;
        }
        c->socket.close(ec);
        std::lock_guard l(impl_->m);
        c->open = false;
    });
}

// Polls on the calling thread without holding m, so pred may call the server's own methods. It is
// tested at least once, and once more after the last sleep before time runs out.
bool Server::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace game_server
