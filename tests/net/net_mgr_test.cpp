// The network manager: the key exchange against the game server, pinned key derivation, the
// script functions resolved at Init and the soft restart's clean-up.
#include <gtest/gtest.h>

#include "net_fixture.h"

using namespace net_test;
using engine::LogLevel;

namespace {

uint64_t ModPow(uint64_t b, uint64_t e, uint64_t m) {
    uint64_t r = 1;
    for (b %= m; e; e >>= 1, b = b * b % m)
        if (e & 1) r = r * b % m;
    return r;
}

Bytes Hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

using MgrTest = NetTest;

// Vectors from python's pow() and the openssl command line, e.g. printf '\x01\x86\xa0' | openssl md5.
TEST(KeyDerivation, PinnedVectors) {
    struct Case {
        uint64_t server, x;
        const char* key;
    };
    const Case cases[] = {
        {1, 5, "55a54008ad1ba589"},                  // s = 1: the single byte 01
        {10, 5, "5fcab72ffb983fec"},                 // s = 0x0186a0: leading zero dropped
        {987654321, 123456789, "a149af0857b79110"},  // s = 0x54467889
        {2147483587, 7, "93b885adfe0da089"},         // v = p: s = 0, the single byte 00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(NetMgr::DeriveKey(c.server, c.x), Hex(c.key));
    }
}

TEST_F(MgrTest, KeyExchangeWithTheServerSwitchesBothDirectionsToTheDerivedKey) {
    Connect();
    const int64_t y = mgr().PublicValue();
    EXPECT_EQ(uint64_t(y), ModPow(3, kClientPrivate, 2147483587));
    EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(y));
    EXPECT_FALSE(mgr().IsConnect());

    mgr().SendProto(1, Text(std::to_string(y)));
    ASSERT_TRUE(PumpUntil([&] { return List("msgs").rfind("1=", 0) == 0; }));
    EXPECT_EQ(List("msgs"), "1=" + std::to_string(ModPow(3, kServerPrivate, 2147483587)));
    mgr().RefreshEncryptKey(std::stoll(List("msgs").substr(2)));
    EXPECT_TRUE(mgr().IsConnect());
    const Bytes derived = NetMgr::DeriveKey(ModPow(3, kServerPrivate, 2147483587), kClientPrivate);
    EXPECT_EQ(mgr().EncryptKey(), derived);
    auto serverKey = server.exchanged_key(0);
    ASSERT_TRUE(serverKey);
    EXPECT_EQ(Bytes(serverKey->begin(), serverKey->end()), derived);

    mgr().SendProto(5, Text("after"));
    ASSERT_TRUE(PumpUntil([&] { return List("msgs").ends_with(",5=after"); }));
    EXPECT_EQ(server.undecodable(0), 0u);

    // A reset undoes it; the next connect raises the same public value.
    mgr().Disconnect();
    EXPECT_FALSE(mgr().IsConnect());
    EXPECT_EQ(mgr().EncryptKey(), kBuiltin);
    env.run("events = {}");
    Connect();
    EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(y));
    EXPECT_EQ(mgr().EncryptKey(), kBuiltin);
}

TEST_F(MgrTest, APrivateValueIsRedrawnUntilInRangeAndANewManagerDrawsAgain) {
    mgr().Clear();
    std::vector<uint32_t> draws = {0u, 0x7FFFFFC2u, 0xFFFFFFFFu /* masked to 31 bits: p + 60 */, 0x80000002u};
    size_t next = 0;
    NetMgr::Random31 = [&] { return draws.at(next++); };
    MakeManager();
    // 0 and p - 1 are refused; 0xFFFFFFFF masks to 2^31 - 1 > p; 0x80000002 masks to 2.
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(mgr().PublicValue(), 9);

    // The secure source: a new manager gets a new value (with overwhelming likelihood).
    NetMgr::Random31 = {};
    mgr().Clear();
    MakeManager();
    const int64_t a = mgr().PublicValue();
    mgr().Clear();
    MakeManager();
    const int64_t b = mgr().PublicValue();
    EXPECT_NE(a, b);
    EXPECT_GT(a, 0);
}

TEST_F(MgrTest, InitResolvesScriptsOnceAndMissingOnesAreSkipped) {
    EXPECT_EQ(SendPacketPool::DuplicatedSendWhiteOpIds, (std::vector<int16_t>{7}));
    EXPECT_EQ(NetMgr::TimeoutWhiteOpIds, (std::vector<int16_t>{8}));
    // Replaced later: not seen.
    env.run("function net.parseMsg(op, body) msgs[#msgs + 1] = 'late' end");
    Connect();
    server.send(0, Frame{0, 3, Text("x")});
    ASSERT_TRUE(PumpUntil([&] { return List("msgs") == "3=x"; }));

    // No functions and no lists: nothing is called, nothing is exempt.
    mgr().Clear();
    env.run("net = {} Events = nil msgs = {} events = {}");
    MakeManager();
    EXPECT_TRUE(SendPacketPool::DuplicatedSendWhiteOpIds.empty());
    EXPECT_TRUE(NetMgr::TimeoutWhiteOpIds.empty());
    mgr().Connect("127.0.0.1", server.port());
    ASSERT_TRUE(Server::wait_until([&] { return server.accepted() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return tcp().CurNetState() == NetState::Connected; }));
    server.send(server.accepted() - 1, Frame{0, 3, Text("y")});
    ASSERT_TRUE(Server::wait_until([&] { return tcp().PendingFrames() == 1; }));
    mgr().Update();
    EXPECT_EQ(tcp().PendingFrames(), 0u);
    EXPECT_EQ(List("msgs"), "");
    EXPECT_EQ(List("events"), "");
}

TEST_F(MgrTest, ClearSilencesTheScriptsDropsTheManagerAndReleasesItsFunctions) {
    Login();
    server.withhold(50);
    mgr().SendProto(50, {});
    const int delegates = env.live_delegates();
    engine::Ref<NetMgr> old = NetMgr::_;
    old->Clear();
    EXPECT_FALSE(NetMgr::_);
    EXPECT_TRUE(old->IsDisposed());
    EXPECT_EQ(env.live_delegates(), delegates - 4);
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
    EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.Reset, current state ForceQuit, exception msg "));
    // Nothing reaches the scripts any more, whatever the old manager is asked.
    const std::string events = List("events");
    old->OnConnectComplete(true);
    old->OnDispatchErr(true);
    old->OnTimeoutChange(true);
    old->Update();
    EXPECT_EQ(List("events"), events);
    EXPECT_EQ(List("waits"), "");
    EXPECT_TRUE(Server::wait_until([&] { return !server.is_open(0); }));
}

// Every reply reaches the scripts once and in order; nothing is pending at the end.
TEST_F(MgrTest, TenThousandRequestsThroughTheServer) {
    Login();
    constexpr int total = 10000;
    int sent = 0;
    auto received = [&] { return int(*env.run("return #msgs").at(0).value().get_if<int64_t>()); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received() < total && std::chrono::steady_clock::now() < end) {
        // Op 7 may be pending more than once; keep a small window in flight.
        while (sent < total && sent - received() < 16) mgr().SendProto(7, Text(std::to_string(sent++)));
        mgr().Update();
    }
    ASSERT_EQ(received(), total);
    auto ordered = env.run(R"(
        for i = 1, #msgs do if msgs[i] ~= "7=" .. (i - 1) then return false end end
        return true)");
    EXPECT_EQ(*ordered.at(0).value().get_if<bool>(), true);
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
    EXPECT_EQ(tcp().PendingFrames(), 0u);
}

TEST_F(MgrTest, ScriptsEncodeAndDecodeWithTheFrameKeyAndGetTheLengths) {
    register_net_types();
    auto r = env.run(R"(
        local enc, n = CS.NetMgr._:Encode('hello world', 11)
        local dec, m = CS.NetMgr._:Decode(enc:sub(1, n))
        local bad, z = CS.NetMgr._:Encode('ab', 5)
        return n, dec:sub(1, m), tostring(bad) .. ' ' .. z)");
    ASSERT_EQ(r.size(), 3u);
    Bytes plain{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    int32_t len = 0;
    ASSERT_NE(mgr().Encode(plain, 11, len), nullptr);
    EXPECT_EQ(*r[0].value().get_if<int64_t>(), len);
    EXPECT_EQ(*r[1].value().get_if<std::string>(), "hello world");
    EXPECT_EQ(*r[2].value().get_if<std::string>(), "nil 0");
}

}  // namespace
