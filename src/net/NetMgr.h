#pragma once
// The single network manager the scripts use: the connection, the frame key with its
// Diffie-Hellman exchange, the script functions the network calls and the time-out white list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/object/object.h"
#include "engine/object/ref.h"
#include "engine/reflect/value.h"
#include "net/Loom.h"
#include "net/TcpNet.h"

namespace engine::lua {
class LuaEnv;
}

class NetMgr : public engine::Object {
    ENGINE_CLASS(NetMgr)

public:
    using Bytes = std::vector<uint8_t>;
    using LuaFunc = engine::reflect::Function;

    static inline engine::Ref<NetMgr> _{};
    static inline std::string quitReason{};
    // Requests with these message numbers are not tracked; empty counts as none.
    static inline std::vector<int16_t> TimeoutWhiteOpIds{};
    static inline const Bytes zeroByteArr{};
    static constexpr int32_t DH1PRIME = 0x7FFFFFC3;
    static constexpr int32_t DH1BASE = 3;

    LuaFunc luaPing;
    LuaFunc luaParseMsg;
    LuaFunc luaNetWait;
    LuaFunc luaSendEvent;

    NetMgr();
    ~NetMgr() override;

    void Init();
    void Update();
    void Connect(const std::string& ip, int32_t port);
    void Connect();
    void Disconnect();
    void SendProto(int16_t opId, const Bytes& bytes);
    void SendProto(int16_t opId);
    void RefreshEncryptKey(int64_t dhReceiveKey);
    void OnLoginOver(bool isOk);
    bool IsSameAddr(const std::string& host, int32_t port);
    bool IsConnect() const;
    bool IsDisposed() const;
    void OnApplicationPause(bool pauseStatus);
    void Clear();
    void ResetData();
    // The frame cipher under the current key; the shared buffer (valid until the next cipher call).
    const Bytes* Encode(const Bytes& bytes, int32_t size, int32_t& length);
    const Bytes* Decode(const Bytes& bytes, int32_t& length);
    void OnConnectComplete(bool state);
    void OnDispatchErr(bool hasLogin);
    void OnTimeoutChange(bool state);
    void Test(int32_t state);

    // The client's public value g^x mod p (never 0).
    int64_t PublicValue() const;
    const Bytes& EncryptKey() const { return _encryptKey; }
    TcpNet* Net() const { return _tcpNet.get(); }
    Loom* GetLoom() const { return _loom.get(); }

    // Test seams. Random31: the source of the private value (none: OpenSSL's secure generator).
    // ScriptEnv: where Init resolves the script functions (none: the Lua host's state).
    static inline std::function<uint32_t()> Random31{};
    static inline std::function<engine::lua::LuaEnv*()> ScriptEnv{};
    // The frame key for a private value and the server's public value.
    static Bytes DeriveKey(uint64_t serverValue, uint64_t privateValue);

private:
    struct DhMng {
        uint64_t p;
        uint64_t g;
        uint64_t x;
    };
    static uint64_t DrawPrivateValue();

    engine::Ref<Loom> _loom;
    engine::Ref<TcpNet> _tcpNet;
    Bytes _encryptKey;
    bool _isEncryptKeyFinish = false;
    std::optional<DhMng> _dhMng;
    bool _isDisposed = false;
};
