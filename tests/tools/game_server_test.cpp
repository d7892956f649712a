// The game server in process on 127.0.0.1, driven through the engine's TCP client and the
// framework's cipher; key-derivation vectors come from the openssl command line
// (printf '\x6c\xde\x1e\x17' | openssl md5).
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/net/tcp_client.h"
#include "command_line.h"
#include "game_server.h"
#include "net/EncryptHelper.h"
#include "net/SendPacketPool.h"

using namespace std::chrono_literals;
using Common::Utils::EncryptHelper;
using game_server::CloseKind;
using game_server::Frame;
using game_server::Server;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Takes two digits at a time, so "549c" gives 0x54 and 0x9c. A lone last digit is dropped by the i
// + 1 bound, and std::stoi throws on a pair that does not start with a hex digit.
Bytes Hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
// The key both ends use until a key exchange has taken place, and so the default key of FrameBytes
// and Client::next.
const Bytes kBuiltin = Text("Wq7#rPz%");

// Four bytes, lowest first. The cast to unsigned lets negative lengths through as two's
// complement: -8 becomes f8 ff ff ff, which the length tests below send.
Bytes Length(int32_t n) {
    auto u = uint32_t(n);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// Built with the client's own cipher, so the server is checked against it.
Bytes FrameBytes(int16_t seq, int16_t op, const Bytes& payload, const Bytes& key = kBuiltin) {
    // Sequence number, then message number, two bytes each with the low byte first. Going through
    // uint16_t keeps the shift free of sign bits: -3 becomes fd ff.
    Bytes plain{uint8_t(uint16_t(seq)), uint8_t(uint16_t(seq) >> 8), uint8_t(uint16_t(op)), uint8_t(uint16_t(op) >> 8)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    int32_t n = 0;
    // The cipher reports its output size through n. Just the first n bytes are taken from the
    // returned buffer, and n is also the length prefix, which does not count its own four bytes.
    auto* c = EncryptHelper::EncryptDES(plain, int32_t(plain.size()), key, n);
    Bytes out = Length(n);
    out.insert(out.end(), c->begin(), c->begin() + n);
    return out;
}

// A client that keeps one read pending and collects the byte stream.
class Client {
public:
    // Blocks until the connect handler has run. The handler sets done last, so ok_ is settled and
    // the first read is already pending when the constructor returns. done lives on this stack
    // frame, which is why the wait cannot be left out.
    explicit Client(int port) : tcp_(engine::net::TcpClient::create()) {
        std::atomic<bool> done{false};
        tcp_->async_connect("127.0.0.1", port, [&](std::error_code ec) {
            ok_ = !ec;
            if (ok_) read();
            done = true;
        });
        Server::wait_until([&] { return done.load(); });
    }
    // The pending read refers to this object: wait until its aborted completion has run.
    ~Client() {
        tcp_->close();
        // A failed connect started no read, so ended_ would stay false and the wait would run to
        // its time limit.
        if (ok_) Server::wait_until([&] { return ended(); });
    }
    bool ok() const { return ok_; }
    engine::net::TcpClient& tcp() { return *tcp_; }

    void write(Bytes bytes) {
        // The completion handler holds a share of the buffer, so the bytes outlive this call until
        // the asynchronous write has finished.
        auto b = std::make_shared<Bytes>(std::move(bytes));
        tcp_->async_write(*b, [b](std::error_code, size_t) {});
    }
    // The next whole frame under key, or none within the limit.
    std::optional<Frame> next(const Bytes& key = kBuiltin, std::chrono::milliseconds limit = 5s) {
        Bytes body;
        // cut is the polled condition: it fails without touching the stream until a whole frame is
        // there, and the call that succeeds fills body.
        if (!Server::wait_until([&] { return cut(body); }, limit)) return std::nullopt;
        int32_t n = 0;
        auto* p = EncryptHelper::DecryptDES(body, key, n);
        // A body that does not decipher, or is too short for the four header bytes, gives a marker
        // frame no test expects. A comparison then fails differently from a timeout, which gives
        // nullopt.
        if (!p || n < 4) return Frame{-32768, -32768, {}};
        // The two bytes are joined unsigned and then narrowed, which restores the sign: fd ff is
        // 65533, read as -3.
        auto at = [&](int i) { return int16_t(uint16_t((*p)[size_t(i)] | (*p)[size_t(i) + 1] << 8)); };
        return Frame{at(0), at(2), Bytes(p->begin() + 4, p->begin() + n)};
    }
    bool ended() {
        std::lock_guard l(m_);
        return ended_;
    }
    std::error_code end_error() {
        std::lock_guard l(m_);
        return error_;
    }
    size_t reads() {
        std::lock_guard l(m_);
        return reads_;
    }

private:
    void read() {
        // Starts the next read from inside its own handler until the stream ends. m_ is still held
        // at that point and is not recursive, so async_read must not run its handler within the
        // call.
        tcp_->async_read([this](std::error_code ec, std::span<const uint8_t> d) {
            std::lock_guard l(m_);
            // Empty data without an error is the peer's regular end of stream. error_ then stays
            // clear, which is how the close test tells it from a reset.
            if (ec || d.empty()) {
                ended_ = true;
                error_ = ec;
                return;
            }
            ++reads_;
            in_.insert(in_.end(), d.begin(), d.end());
            read();
        });
    }
    // Takes one frame off the front of in_. Bytes after it stay for the next call, so frames that
    // arrive together come out one by one.
    bool cut(Bytes& body) {
        std::lock_guard l(m_);
        if (in_.size() < 4) return false;
        // The top byte is widened before its shift, because shifting it by 24 as an int could run
        // into the sign bit.
        int32_t n = int32_t(uint32_t(in_[0] | in_[1] << 8 | in_[2] << 16 | uint32_t(in_[3]) << 24));
        // The sign is checked before the conversion to size_t, where a negative length would turn
        // into a huge one. The subtraction cannot wrap, since four bytes are known to be present.
        if (n < 0 || in_.size() - 4 < size_t(n)) return false;
        body.assign(in_.begin() + 4, in_.begin() + 4 + n);
        in_.erase(in_.begin(), in_.begin() + 4 + n);
        return true;
    }

    std::shared_ptr<engine::net::TcpClient> tcp_;
    bool ok_ = false;
    // Guards the fields below, which the read handler changes while the test polls them.
    std::mutex m_;
    Bytes in_;
    bool ended_ = false;
    std::error_code error_;
    size_t reads_ = 0;
};

Frame F(int16_t seq, int16_t op, std::string_view payload) { return Frame{seq, op, Text(payload)}; }

TEST(GameServer, EchoesPooledRequestsWithTheirSequenceNumbersAndPushesFrames) {
    Server server;
    Client client(server.port());
    ASSERT_TRUE(client.ok());

    // The framework's own request road: a pooled packet, written whole, released by its reply.
    auto packet = SendPacketPool::Get(7, 100, Text("ping"));
    ASSERT_TRUE(packet);
    // Marks the packet as in use by the socket until the completion handler calls EndWrite.
    packet->BeginWrite();
    client.tcp().async_write(std::span(packet->Buffer().data(), size_t(packet->Length())),
                             [packet](std::error_code, size_t) { packet->EndWrite(); });
    auto reply = client.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, F(7, 100, "ping"));
    // Releasing by the number in the reply empties the work list only if the server returned the
    // request's own number.
    SendPacketPool::Release(reply->seq);
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
    ASSERT_TRUE(Server::wait_until([&] { return server.received(0).size() == 1; }));
    EXPECT_EQ(server.received(0)[0], F(7, 100, "ping"));

    server.send(0, F(0, 200, "push"));
    server.send(0, F(-3, 201, ""));
    EXPECT_EQ(client.next(), F(0, 200, "push"));
    EXPECT_EQ(client.next(), F(-3, 201, ""));
    // The reply can arrive before the write's completion handler has run, so the pool is cleared
    // only after the packet is no longer being written.
    ASSERT_TRUE(Server::wait_until([&] { return !packet->IsWriting(); }));
    SendPacketPool::Clear();
}

TEST(GameServer, DelayedRepliesComeLateAndWithheldOnesNever) {
    Server server;
    server.set_reply_delay(6, 150ms);
    server.withhold(5);
    Client client(server.port());
    ASSERT_TRUE(client.ok());
    client.write(FrameBytes(1, 5, Text("never")));
    client.write(FrameBytes(2, 6, Text("late")));
    client.write(FrameBytes(3, 7, Text("now")));
    EXPECT_EQ(client.next(), F(3, 7, "now"));
    EXPECT_EQ(client.next(), F(2, 6, "late"));
    // The server answers in arrival order, so a reply to 1 would have come before 3's.
    server.send(0, F(0, 9, "marker"));
    EXPECT_EQ(client.next(), F(0, 9, "marker"));
    // A withheld request is still recorded as received; just its answer is missing.
    EXPECT_EQ(server.received(0).size(), 3u);
}

TEST(GameServer, KeyExchangeDerivesTheKeyFromTheSharedValue) {
    struct Case {
        uint32_t server_private;
        std::string client_public;
        std::string key_hex;  // first 8 bytes of MD5 over the shared value's big-endian bytes
    };
    // The shared value is the client's public value raised to the server's private one: 2^5 = 32
    // and 1^99 = 1. Fixing the private value makes each key predictable.
    const Case cases[] = {
        {12345, "2074231403", "43549c3af62f46eb"},  // 3^777: shared 0x6cde1e17
        {5, "2", "7215ee9c7d9dc229"},               // shared 32: one byte
        {99, "1", "55a54008ad1ba589"},              // shared 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client_public);
        game_server::Config config;
        config.private_value = c.server_private;
        Server server(config);
        Client client(server.port());
        ASSERT_TRUE(client.ok());
        // Message number 1 carries the public value as decimal text. The answer is read with the
        // built-in key, so the switch to the new key takes effect after it.
        client.write(FrameBytes(1, 1, Text(c.client_public)));
        auto reply = client.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->seq, 1);
        EXPECT_EQ(reply->payload, Text(std::to_string(server.public_value())));
        auto derived = server.exchanged_key(0);
        ASSERT_TRUE(derived);
        EXPECT_EQ(Bytes(derived->begin(), derived->end()), Hex(c.key_hex));

        // From now on the derived key serves both ways; the built-in key no longer deciphers.
        const Bytes key = Hex(c.key_hex);
        // This frame is counted as undecodable and gets no answer, so the next frame the client
        // sees is the reply to 3.
        client.write(FrameBytes(2, 40, Text("old key")));
        client.write(FrameBytes(3, 41, Text("new key"), key));
        EXPECT_EQ(client.next(key), F(3, 41, "new key"));
        EXPECT_EQ(server.undecodable(0), 1u);
    }
}

TEST(GameServer, SplitAndCoalescedFramesAndAGreetingRightAfterAccept) {
    Server server;
    // Must be set before the client connects, because the greeting goes out on accept.
    server.set_on_accept({F(0, 1000, "welcome")});
    Client client(server.port());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.next(), F(0, 1000, "welcome"));

    ASSERT_TRUE(Server::wait_until([&] { return server.accepted() == 1; }));
    Bytes two = server.frame_bytes(0, F(0, 11, "first"));
    Bytes second = server.frame_bytes(0, F(0, 12, "second one"));
    two.insert(two.end(), second.begin(), second.end());
    const size_t reads_before = client.reads();
    // Sent in pieces of one byte with a pause between them. Whole frames would need at most two
    // reads, so more than two prove a split; the exact number depends on how TCP groups the bytes.
    server.send_raw(0, two, 1, 1ms);
    EXPECT_EQ(client.next(), F(0, 11, "first"));
    EXPECT_EQ(client.next(), F(0, 12, "second one"));
    EXPECT_GT(client.reads() - reads_before, 2u) << "the bytes came apart";

    Bytes three;
    for (int16_t i = 0; i < 3; ++i) {
        // Payloads of 0, 9 and 18 characters under the numbers 0, -1 and -2, joined into one send,
        // so the client has to find the frame borders itself.
        auto f = server.frame_bytes(0, F(int16_t(-i), 20, std::string(size_t(i) * 9, 'x')));
        three.insert(three.end(), f.begin(), f.end());
    }
    server.send_raw(0, three);
    for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(client.next(), F(int16_t(-i), 20, std::string(size_t(i) * 9, 'x')));
}

TEST(GameServer, HostileLengthsCloseTheConnectionAndBadBodiesAreDropped) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool closes;
    };
    // The announced 13 bytes really follow, so the frame is complete and the server can skip it;
    // the cipher's 8-byte blocks are what it fails on.
    Bytes ragged = Length(13);
    ragged.resize(4 + 13, 0x11);
    // Both refused lengths are multiples of 8, so sign and size alone cause the close.
    const Case cases[] = {
        {"negative length", Length(-8), true},
        {"length past the bound", Length(16 * 1024 * 1024 + 8), true},
        {"body not a multiple of 8", ragged, false},
        {"zero length", Length(0), false},
        {"body under a wrong key", FrameBytes(1, 2, Text("x"), Text("12345678")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        Client client(server.port());
        ASSERT_TRUE(client.ok());
        client.write(c.bytes);
        // After a hostile length the server may already have closed: only the others get a second frame.
        if (!c.closes) client.write(FrameBytes(9, 3, Text("after")));
        if (c.closes) {
            EXPECT_TRUE(Server::wait_until([&] { return client.ended(); }));
            EXPECT_TRUE(server.closed_for_bad_length(0));
        } else {
            // Getting this answer shows that the bad body was skipped by exactly its length and
            // the stream stayed in step.
            EXPECT_EQ(client.next(), F(9, 3, "after"));
            EXPECT_EQ(server.undecodable(0), 1u);
            EXPECT_TRUE(server.is_open(0));
        }
    }
}

TEST(GameServer, CloseKindsReachTheClientAsEndOfStreamOrError) {
    for (auto how : {CloseKind::orderly, CloseKind::half, CloseKind::reset}) {
        SCOPED_TRACE(int(how));
        Server server;
        Client client(server.port());
        ASSERT_TRUE(client.ok());
        // A TCP connect can complete before the server has accepted, and connection 0 must exist
        // before it is closed.
        ASSERT_TRUE(Server::wait_until([&] { return server.accepted() == 1; }));
        server.close(0, how);
        ASSERT_TRUE(Server::wait_until([&] { return client.ended(); }));
        // Orderly and half close both arrive as an empty read without an error; a reset is the one
        // that carries an error code.
        EXPECT_EQ(bool(client.end_error()), how == CloseKind::reset) << client.end_error().message();
        EXPECT_FALSE(client.tcp().connected());
    }
}

}  // namespace

namespace {

// The faults given on the command line act on a real server: a withheld message number gets no
// answer, a delayed one comes late, others are echoed.
TEST(GameServerCommandLine, FaultOptionsReachTheServer) {
    // Port 0 lets the system pick a free port, which the client then asks the server for.
    auto cl = game_server::parse_command_line({"--port", "0", "--delay", "7=150", "--withhold", "9"});
    ASSERT_EQ(cl.error, "");
    Server server(cl.config);
    // The faults are not part of the config, so they are applied separately, and before a client
    // can send anything.
    game_server::apply_faults(server, cl);
    Client client(server.port());
    ASSERT_TRUE(client.ok());
    client.write(FrameBytes(1, 9, Text("never")));
    client.write(FrameBytes(2, 7, Text("late")));
    client.write(FrameBytes(3, 5, Text("now")));
    EXPECT_EQ(client.next(), F(3, 5, "now"));
    EXPECT_EQ(client.next(), F(2, 7, "late"));
    // Replies keep arrival order apart from delays, so the marker coming next means request 1 was
    // not answered.
    server.send(0, F(0, 4, "marker"));
    EXPECT_EQ(client.next(), F(0, 4, "marker"));

    EXPECT_FALSE(game_server::parse_command_line({"--no-echo"}).echo);
    EXPECT_TRUE(game_server::parse_command_line({"--help"}).help);
    const std::string help = game_server::usage();
    for (const char* s : {"--withhold OP", "--delay OP=MS", "--no-echo", "message number 1", "mod 2147483587"})
        EXPECT_NE(help.find(s), std::string::npos) << s;

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Parse errors come back as text naming the offending argument. 70000 is above the highest
    // port, 65535, and a negative delay is refused like a missing one.
    for (const auto& b : std::vector<Bad>{{{"--port", "x"}, "bad port x"},
                                          {{"--port", "70000"}, "bad port 70000"},
                                          {{"--delay", "7"}, "--delay needs OP=MILLISECONDS, got 7"},
                                          {{"--delay", "7=-1"}, "--delay needs OP=MILLISECONDS, got 7=-1"},
                                          {{"--withhold"}, "missing value after --withhold"},
                                          {{"--echo"}, "unknown argument --echo"}})
        EXPECT_EQ(game_server::parse_command_line(b.args).error, b.error) << b.args[0];
}

}  // namespace
