// Bounded random input with a fixed seed: random streams of frames and garbage against the
// connection's reassembly through the in-process server, and random bytes against the decoder.
// Each received stream is checked against a small model of the length-prefixed cutting.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "net_fixture.h"

using namespace net_test;
using Common::Utils::EncryptHelper;

namespace {

constexpr uint32_t kSeed = 0x5EED1234u;

int32_t Le32(const Bytes& s, size_t at) {
    return int32_t(uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24);
}

// What the reassembly must make of a stream received on a fresh buffer.
struct Model {
    std::vector<Bytes> frames;  // bodies cut, in order, before any length error
    bool lengthError = false;
    size_t leftover = 0;  // bytes kept waiting when there is no length error
};

Model Cut(const Bytes& s) {
    Model m;
    size_t pos = 0;
    while (s.size() - pos >= 4) {
        const int32_t n = Le32(s, pos);
        if (n < 0 || n > TcpNet::MAX_FRAME_LENGTH) {
            m.lengthError = true;
            return m;
        }
        const size_t rest = s.size() - pos - 4;
        if (rest == 0 || rest < size_t(n)) break;
        m.frames.emplace_back(s.begin() + long(pos) + 4, s.begin() + long(pos) + 4 + n);
        pos += 4 + size_t(n);
    }
    m.leftover = s.size() - pos;
    return m;
}

class FuzzTest : public NetTest {
protected:
    std::mt19937 rng{kSeed};

    uint32_t Uniform(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }
    Bytes RandomBytes(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(Uniform(0, 255));
        return b;
    }
    void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

    // The script record of a body as the client decodes it: "op=payload", or none.
    std::optional<std::string> Expected(const Bytes& body) {
        if (body.empty()) return std::nullopt;
        int32_t n = 0;
        const Bytes* plain = EncryptHelper::DecryptDES(body, mgr().EncryptKey(), n);
        if (!plain || n < 4) return std::nullopt;
        const auto op = int16_t(uint16_t((*plain)[2] | (*plain)[3] << 8));
        return std::to_string(op) + "=" + std::string(reinterpret_cast<const char*>(plain->data()) + 4, size_t(n) - 4);
    }
    size_t MsgCount() { return size_t(*env.run("return #msgs").at(0).value().get_if<int64_t>()); }
    std::vector<std::string> Msgs() {
        std::vector<std::string> out;
        const size_t n = MsgCount();
        for (size_t i = 1; i <= n; ++i)
            out.push_back(*env.run("return msgs[" + std::to_string(i) + "]").at(0).value().get_if<std::string>());
        return out;
    }
    // A hostile length: negative or beyond the limit.
    int32_t HostileLength() {
        switch (Uniform(0, 5)) {
            case 0: return -1;
            case 1: return int32_t(0x80000000u);
            case 2: return TcpNet::MAX_FRAME_LENGTH + 1;
            case 3: return 0x7FFFFFFF;
            case 4: return -int32_t(Uniform(1, 0x7FFFFFFF));
            default: return int32_t(Uniform(uint32_t(TcpNet::MAX_FRAME_LENGTH) + 1, 0x7FFFFFFF));
        }
    }
    // Writes the bytes in random pieces (a piece may be one byte).
    void SendSplit(size_t conn, const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t n = std::min(bytes.size() - at, size_t(Uniform(1, uint32_t(std::min<size_t>(bytes.size(), 97)))));
            server.send_raw(conn, Bytes(bytes.begin() + long(at), bytes.begin() + long(at + n)));
            at += n;
        }
    }
    // Pumps until pred holds and keeps holding for a few milliseconds (bytes may still be in flight).
    bool Settled(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (!PumpUntil(pred, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
                return false;
            const auto hold = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
            bool held = true;
            while (held && std::chrono::steady_clock::now() < hold) {
                mgr().Update();
                held = pred();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (held) return true;
        }
        return false;
    }
    void Reconnect() {
        env.run("events = {}");
        Connect();
    }
};

// Valid frames that arrive whole reach the scripts; the random tail after them is cut exactly as
// the model says: a hostile length resets as a read error, anything else keeps only its leftover.
TEST_F(FuzzTest, FuzzRandomStreamsThroughTheConnection) {
    constexpr int kIterations = 300;
    int resets = 0, stuck = 0, clean = 0;
    for (int it = 0; it < kIterations; ++it) {
        SCOPED_TRACE("iteration " + std::to_string(it));
        if (tcp().CurNetState() != NetState::Connected) {
            Reconnect();
            if (HasFatalFailure()) return;
        }
        const size_t conn = server.accepted() - 1;
        env.run("msgs = {}");
        log.clear();

        // Whole valid frames first, split anywhere; all of them must reach the scripts.
        std::vector<std::string> want;
        Bytes lead;
        for (uint32_t i = 0, k = Uniform(0, 3); i < k; ++i) {
            const auto op = int16_t(Uniform(0, 65535));
            Bytes payload = RandomBytes(Uniform(0, 40));
            Append(lead, server.frame_bytes(conn, Frame{0, op, payload}));
            want.push_back(std::to_string(op) + "=" + std::string(payload.begin(), payload.end()));
        }
        if (!lead.empty()) {
            SendSplit(conn, lead);
            ASSERT_TRUE(PumpUntil([&] { return MsgCount() == want.size(); })) << MsgCount() << " of " << want.size();
            ASSERT_EQ(Msgs(), want);
            EXPECT_EQ(tcp().leftLen(), 0u);
            EXPECT_EQ(tcp().PendingFrames(), 0u);
        }

        // The random tail: frames, well-framed garbage, raw garbage, hostile lengths, cut tails.
        Bytes tail;
        for (uint32_t i = 0, k = Uniform(1, 5); i < k; ++i) {
            switch (Uniform(0, 5)) {
                case 0: Append(tail, server.frame_bytes(conn, Frame{0, int16_t(Uniform(0, 65535)), RandomBytes(Uniform(0, 24))})); break;
                case 1: {  // a correct length, a random body (multiple of 8 half the time)
                    const uint32_t n = Uniform(0, 1) ? Uniform(0, 8) * 8 : Uniform(0, 70);
                    Append(tail, Length(int32_t(n)));
                    Append(tail, RandomBytes(n));
                    break;
                }
                case 2: Append(tail, RandomBytes(Uniform(1, 16))); break;
                case 3: Append(tail, Length(HostileLength())); Append(tail, RandomBytes(Uniform(0, 8))); break;
                case 4: {  // an in-bounds length whose body never fully arrives
                    const int32_t n = Uniform(0, 1) ? TcpNet::MAX_FRAME_LENGTH : int32_t(Uniform(64, 1 << 20));
                    Append(tail, Length(n));
                    Append(tail, RandomBytes(Uniform(0, 48)));
                    break;
                }
                default: Append(tail, Length(int32_t(Uniform(0, 3)))); break;  // a short frame
            }
        }
        const Model m = Cut(tail);
        std::vector<std::string> tailWant;
        for (const Bytes& f : m.frames)
            if (auto e = Expected(f)) tailWant.push_back(*e);
        SendSplit(conn, tail);

        if (m.lengthError) {
            ++resets;
            ASSERT_TRUE(PumpUntil([&] { return HasEvent("NetError:"); }));
            EXPECT_EQ(tcp().CurNetState(), NetState::Err_OnRead);
            EXPECT_TRUE(Logged("TcpNet.Reset, current state Err_OnRead, exception msg \ndetail: received frame length "));
            EXPECT_EQ(tcp().leftLen(), 0u);
            EXPECT_EQ(tcp().PendingFrames(), 0u);
            EXPECT_TRUE(Server::wait_until([&] { return server.closed_for_bad_length(conn) || !server.is_open(conn); }));
            // Frames cut before the bad length may be dropped by the reset, never altered or reordered.
            std::vector<std::string> got = Msgs();
            ASSERT_GE(got.size(), want.size());
            ASSERT_LE(got.size(), want.size() + tailWant.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], i < want.size() ? want[i] : tailWant[i - want.size()]);
        } else {
            want.insert(want.end(), tailWant.begin(), tailWant.end());
            // Done when every expected record is in and exactly the leftover waits (both only grow).
            ASSERT_TRUE(Settled([&] {
                return MsgCount() == want.size() && tcp().leftLen() == m.leftover && tcp().PendingFrames() == 0;
            })) << "msgs " << MsgCount() << "/" << want.size() << " left " << tcp().leftLen() << "/" << m.leftover;
            for (int i = 0; i < 5; ++i) mgr().Update();
            EXPECT_EQ(Msgs(), want);
            EXPECT_EQ(tcp().CurNetState(), NetState::Connected);
            EXPECT_EQ(tcp().leftLen(), m.leftover);
            EXPECT_EQ(tcp().PendingFrames(), 0u);
            EXPECT_FALSE(HasEvent("NetError:"));
            if (m.leftover > 0) {
                ++stuck;
                mgr().Disconnect();  // mid-frame: start the next stream on a fresh connection
                EXPECT_EQ(tcp().leftLen(), 0u);
                EXPECT_EQ(tcp().PendingFrames(), 0u);
            } else {
                ++clean;
            }
        }
        if (HasFatalFailure()) return;
    }
    // The seed exercises every outcome.
    EXPECT_GT(resets, 20);
    EXPECT_GT(stuck, 20);
    EXPECT_GT(clean, 20);
}

// Random bytes, keys and ranges to the decoder: nothing or a plausible plaintext, never a crash;
// a random plaintext always comes back whole.
TEST_F(FuzzTest, FuzzRandomBytesToTheDecoder) {
    constexpr int kIterations = 400;
    int decoded = 0;
    for (int it = 0; it < kIterations; ++it) {
        SCOPED_TRACE("iteration " + std::to_string(it));
        const uint32_t size = Uniform(0, 3) == 0 ? Uniform(0, 8) * 8 : Uniform(0, 300);
        const Bytes input = RandomBytes(size);
        const uint32_t keyKind = Uniform(0, 3);
        const Bytes key = keyKind == 0 ? mgr().EncryptKey() : keyKind == 1 ? RandomBytes(Uniform(0, 16)) : RandomBytes(8);

        int32_t n = -1;
        const Bytes* out = EncryptHelper::DecryptDES(input, key, n);
        if (!out) {
            EXPECT_EQ(n, 0);
        } else {
            ++decoded;
            EXPECT_EQ(key.size(), 8u);
            EXPECT_EQ(size % 8, 0u);
            EXPECT_GE(n, int32_t(size) - 8);
            EXPECT_LT(n, int32_t(size));
            EXPECT_GE(out->size(), size_t(n));
        }

        // A random range, in or out of the buffer.
        const auto start = int32_t(Uniform(0, size + 8)) - 4;
        const auto length = int32_t(Uniform(0, size + 8)) - 4;
        n = -1;
        out = EncryptHelper::DecryptDES(input, start, length, key, n);
        const bool inRange = start >= 0 && length >= 0 && size_t(start) + size_t(length) <= input.size();
        if (!out) {
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_TRUE(inRange);
            EXPECT_GE(n, length - 8);
            EXPECT_LT(n, length);
        }

        // Through the manager under its current key.
        n = -1;
        out = mgr().Decode(input, n);
        if (!out) {
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_EQ(size % 8, 0u);
            EXPECT_GE(n, int32_t(size) - 8);
            EXPECT_LT(n, int32_t(size));
        }

        // Round trip of a random plaintext under a random 8-byte key.
        const Bytes plain = RandomBytes(Uniform(0, 100));
        const Bytes k8 = RandomBytes(8);
        int32_t c = 0;
        const Bytes* enc = EncryptHelper::EncryptDES(plain, int32_t(plain.size()), k8, c);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(c % 8, 0);
        const Bytes cipher(enc->begin(), enc->begin() + c);
        int32_t p = 0;
        const Bytes* dec = EncryptHelper::DecryptDES(cipher, k8, p);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(Bytes(dec->begin(), dec->begin() + p), plain);
        if (it % 64 == 0) log.clear();
    }
    EXPECT_LT(decoded, kIterations);  // random input mostly fails the padding check
}

}  // namespace
