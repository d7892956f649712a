#pragma once
// A game server on 127.0.0.1 that speaks the protocol: length-prefixed DES-CBC frames, the key
// exchange, echo of requests with their sequence numbers, and faults a test asks for.
//
// Key exchange: a request with message number Config::key_exchange_op carries the client's public
// value as decimal text. The reply, under the key in force, carries the server's public value the
// same way; every later frame of that connection, both ways, uses the derived key.
//
// Connections are numbered from 0 in the order they were accepted. Every call is thread-safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_cipher.h"

namespace game_server {

struct Frame {
    int16_t seq = 0;
    int16_t op = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

struct Config {
    uint16_t port = 0;  // 0: any free port
    Key key;            // the built-in frame key (the build setting unless changed)
    Key iv;
    int16_t key_exchange_op = 1;
    // 0: drawn at random. Fixed only in tests that pin the derived key.
    uint32_t private_value = 0;
    // Longer frame bodies, and negative lengths, close the connection.
    int32_t max_frame_length = 16 * 1024 * 1024;
    Config();
};

enum class CloseKind { orderly, half, reset };

class Server {
public:
    explicit Server(Config config = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const;
    uint64_t public_value() const;

    // Replies to requests: echoed at once (the default), after a delay, or never.
    void set_echo(bool on);
    void set_reply_delay(int16_t op, std::chrono::milliseconds delay);
    void withhold(int16_t op, bool on = true);
    // Frames sent to every new connection right after accept, before it sends anything.
    void set_on_accept(std::vector<Frame> frames);

    size_t accepted() const;
    bool is_open(size_t conn) const;
    // Whole requests decoded so far on a connection, in order.
    std::vector<Frame> received(size_t conn) const;
    // Frames that did not decipher under the connection's key, or were under 4 bytes.
    size_t undecodable(size_t conn) const;
    // The connection was closed because of a frame length out of bounds.
    bool closed_for_bad_length(size_t conn) const;
    std::optional<Key> exchanged_key(size_t conn) const;

    // Sends one frame under the connection's current key (a reply or an unsolicited push).
    void send(size_t conn, Frame frame);
    // The bytes of one frame under the connection's current key.
    Bytes frame_bytes(size_t conn, const Frame& frame);
    // Raw bytes: in one write, or in writes of `chunk` bytes with `gap` between them.
    void send_raw(size_t conn, Bytes bytes, size_t chunk = 0, std::chrono::milliseconds gap = {});
    void close(size_t conn, CloseKind how);

    // Polls pred until it holds or the limit passes.
    static bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace game_server
