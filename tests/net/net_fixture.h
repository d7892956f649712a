#pragma once
// A network manager on a real Lua state, connected to the in-process game server on 127.0.0.1.
// The scripts record what the network calls into text lists that the tests read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "engine/lua/lua_env.h"
#include "game_server.h"
#include "net/EncryptHelper.h"
#include "net/NetMgr.h"
#include "net/SendPacketPool.h"

namespace net_test {

using Bytes = std::vector<uint8_t>;
using game_server::Frame;
using game_server::Server;

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Length(int32_t n) {
    auto u = uint32_t(n);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
inline const Bytes kBuiltin = Text("Wq7#rPz%");
// Fixed private values, so that derived keys (and a frame under the wrong key) are the same every run.
inline constexpr uint32_t kClientPrivate = 123456789;
inline constexpr uint32_t kServerPrivate = 987654321;

inline game_server::Config ServerConfig() {
    game_server::Config c;
    c.private_value = kServerPrivate;
    return c;
}

// A frame built with the client's cipher under the given key.
inline Bytes ClientFrame(int16_t seq, int16_t op, const Bytes& payload, const Bytes& key) {
    Bytes plain{uint8_t(uint16_t(seq)), uint8_t(uint16_t(seq) >> 8), uint8_t(uint16_t(op)), uint8_t(uint16_t(op) >> 8)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    int32_t n = 0;
    auto* c = Common::Utils::EncryptHelper::EncryptDES(plain, int32_t(plain.size()), key, n);
    Bytes out = Length(n);
    out.insert(out.end(), c->begin(), c->begin() + n);
    return out;
}

inline constexpr const char* kScripts = R"lua(
    events, msgs, waits, pings = {}, {}, {}, 0
    net = { duplicatedSendWhiteOp = { 7 }, timeoutWhiteOp = { 8 } }
    function net.ping() pings = pings + 1 end
    function net.parseMsg(op, body) msgs[#msgs + 1] = op .. "=" .. body end
    function net.netWait(on) waits[#waits + 1] = tostring(on) end
    Events = {}
    function Events.SendEvent(name, v) events[#events + 1] = name .. ":" .. tostring(v) end
)lua";

class NetTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        SendPacketPool::Clear();
        env.run(kScripts);
        NetMgr::ScriptEnv = [this] { return &env; };
        NetMgr::Random31 = [] { return kClientPrivate; };
        MakeManager();
        app().clock().advance(1);  // a send at time 0 is never timed
    }
    void TearDown() override {
        if (NetMgr::_) NetMgr::_->Clear();
        NetMgr::ScriptEnv = {};
        NetMgr::Random31 = {};
        SendPacketPool::Clear();
        SendPacketPool::DuplicatedSendWhiteOpIds.clear();
        NetMgr::TimeoutWhiteOpIds.clear();
        AppTest::TearDown();
    }
    void MakeManager() {
        NetMgr::_ = engine::make_object<NetMgr>();
        NetMgr::_->Init();
    }
    NetMgr& mgr() { return *NetMgr::_; }
    TcpNet& tcp() { return *NetMgr::_->Net(); }

    // The script list as "a,b,c".
    std::string List(const char* name) {
        auto r = env.run(std::string("return table.concat(") + name + ", ',')");
        return *r.at(0).value().get_if<std::string>();
    }
    int Pings() { return int(*env.run("return pings").at(0).value().get_if<int64_t>()); }

    // Pumps the manager until pred holds (bounded).
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (NetMgr::_) NetMgr::_->Update();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return pred();
    }
    // An error line that begins with prefix (the rest is an exception's text).
    bool Logged(std::string_view prefix) {
        for (auto& l : log.lines())
            if (l.level == engine::LogLevel::error && l.text.starts_with(prefix)) return true;
        return false;
    }
    bool HasEvent(const std::string& prefix) { return List("events").find(prefix) != std::string::npos; }

    // Connected with "ConnectCpl" seen.
    void Connect() {
        const size_t accepted = server.accepted();
        mgr().Connect("127.0.0.1", server.port());
        ASSERT_TRUE(Server::wait_until([&] { return server.accepted() > accepted; }));
        ASSERT_TRUE(PumpUntil([&] { return HasEvent("ConnectCpl:"); }));
        ASSERT_EQ(tcp().CurNetState(), NetState::Connected);
    }
    // Connect, then the key exchange through op 1 as the scripts would do it.
    void ConnectAndExchange() {
        Connect();
        mgr().SendProto(1, Text(std::to_string(mgr().PublicValue())));
        ASSERT_TRUE(PumpUntil([&] { return List("msgs").rfind("1=", 0) == 0; }));
        mgr().RefreshEncryptKey(std::stoll(List("msgs").substr(2)));
        env.run("msgs = {}");
    }
    void Login() {
        ConnectAndExchange();
        mgr().OnLoginOver(true);
    }

    engine::lua::LuaEnv env;
    Server server{ServerConfig()};
};

}  // namespace net_test
