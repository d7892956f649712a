/*
 * Ties the connection to its frame cipher and to Lua. Init builds the Loom and the TcpNet that
 * shares it, looks up the script callbacks and installs the hooks SendPacketPool uses; Update then
 * pumps both objects. The key starts as the built-in one. A completed connect sends the public
 * value to the scripts as an event, and RefreshEncryptKey derives the session key from the
 * server's value, without which IsConnect stays false. Disconnect returns to the built-in key but
 * keeps the objects, while Clear releases them and silences the callbacks.
 */
#include "net/NetMgr.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "engine/lua/lua_env.h"
#include "engine/reflect/patch.h"
#include "net/EncryptHelper.h"
#include "net/FrameSettings.h"
#include "net/SendPacketPool.h"
#include "script/GameLuaEnv.h"

using Common::Utils::EncryptHelper;
using engine::reflect::Value;

namespace {

// Square-and-multiply: base is squared for each bit of exp and multiplied into the result where
// the bit is set. For 3^5 mod 7 the result goes 1, 3, 3, 5 while base goes 3, 2, 4. Starting from
// 1 % mod makes a modulus of 1 give 0; a modulus of 0 is not allowed.
uint64_t ModPow(uint64_t base, uint64_t exp, uint64_t mod) {
    // Operands stay below 2^31, so every product fits in 64 bits.
    uint64_t result = 1 % mod;
    base %= mod;
    while (exp) {
        if (exp & 1) result = result * base % mod;
        base = base * base % mod;
        exp >>= 1;
    }
    return result;
}

NetMgr::Bytes BuiltinKey() { return NetMgr::Bytes(FrameSettings::BuiltinKey.begin(), FrameSettings::BuiltinKey.end()); }

// A missing or non-table value is an empty list; entries that are not integers are skipped.
std::vector<int16_t> ReadOpIds(engine::lua::LuaEnv& env, std::string_view path) {
    std::vector<int16_t> ids;
    auto ref = env.global(path);
    if (ref.type() != LUA_TTABLE) return ids;
    lua_State* L = env.state();
    ref.push(L);
    // The raw length ignores metamethods. Each element is popped inside the loop and the table
    // after it, so the Lua stack ends as it began.
    const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        int isnum = 0;
        const lua_Integer v = lua_tointegerx(L, -1, &isnum);
        if (isnum) ids.push_back(int16_t(v));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return ids;
}

}  // namespace

NetMgr::NetMgr() { ENGINE_PATCH_CTOR(); }

NetMgr::~NetMgr() = default;

// Draws until the value lies in 1 to p - 2, redrawing the rest instead of folding it back, which
// would favour some values. Random31, when set, replaces OpenSSL's generator; it must sooner or
// later return a value in range or the loop does not end.
uint64_t NetMgr::DrawPrivateValue() {
    const uint64_t p = uint32_t(DH1PRIME);
    for (;;) {
        uint32_t r = 0;
        if (Random31) {
            r = Random31();
        } else if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) {
            throw std::runtime_error("NetMgr.ResetData, no secure random source");
        }
        const uint64_t x = r & 0x7FFFFFFFu;  // the bit length of p
        if (x > 0 && x < p - 1) return x;
    }
}

// Computes the shared secret and hashes it as big-endian bytes without leading zeros. A secret of
// 0x00012345 is hashed as 01 23 45, and 0 as a single 00 byte, because skip stops at 3. The server
// must hash the same bytes to reach the same key.
NetMgr::Bytes NetMgr::DeriveKey(uint64_t serverValue, uint64_t privateValue) {
    const uint64_t s = ModPow(serverValue, privateValue, uint32_t(DH1PRIME));
    uint8_t be[4] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
    size_t skip = 0;
    while (skip < 3 && be[skip] == 0) ++skip;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(be + skip, 4 - skip, digest, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("NetMgr.RefreshEncryptKey, MD5 failed");
    // The first 8 of MD5's 16 bytes, the exact key length EncryptHelper accepts.
    return Bytes(digest, digest + 8);
}

// May follow Clear: it lifts the disposed mark and builds a new Loom and TcpNet. The Loom comes
// first because the TcpNet is constructed with it.
void NetMgr::Init() {
    ENGINE_PATCH(&NetMgr::Init);
    _isDisposed = false;
    _loom = engine::make_object<Loom>();
    _tcpNet = engine::make_object<TcpNet>(_loom);
    ResetData();

    engine::lua::LuaEnv* env = nullptr;
    if (ScriptEnv)
        env = ScriptEnv();
    else if (GameLuaEnv::hasInstance)
        env = GameLuaEnv::Instance().luaEnv.get();
    // ScriptEnv takes precedence when set; otherwise the game's environment is used only if it
    // already exists. Without a live environment both exemption lists are emptied, so no ids from
    // an earlier run remain.
    if (env && !env->disposed()) {
        luaPing = env->function("net.ping");
        luaParseMsg = env->function("net.parseMsg");
        luaNetWait = env->function("net.netWait");
        SendPacketPool::DuplicatedSendWhiteOpIds = ReadOpIds(*env, "net.duplicatedSendWhiteOp");
        TimeoutWhiteOpIds = ReadOpIds(*env, "net.timeoutWhiteOp");
        luaSendEvent = env->function("Events.SendEvent");
    } else {
        SendPacketPool::DuplicatedSendWhiteOpIds.clear();
        TimeoutWhiteOpIds.clear();
    }

    // The pool reaches whichever manager is current; with none it uses the built-in key.
    SendPacketPool::FrameEncoder = [](const Bytes& bytes, int32_t size, int32_t& length) -> const Bytes* {
        if (NetMgr::_) return NetMgr::_->Encode(bytes, size, length);
        // Built on the first call that finds no manager, then reused.
        static const Bytes builtin = BuiltinKey();
        return EncryptHelper::EncryptDES(bytes, size, builtin, length);
    };
    // Like the encoder, this captures nothing and looks the manager up on each call, so it neither
    // keeps one alive nor refers to a replaced one. With no current manager the change is dropped.
    SendPacketPool::TimeoutChanged = [](bool state) {
        if (NetMgr::_) NetMgr::_->OnTimeoutChange(state);
    };
}

void NetMgr::Update() {
    ENGINE_PATCH(&NetMgr::Update);
    // Both are null before Init and after Clear, when a frame has nothing to pump.
    if (!_loom || !_tcpNet) return;
    _loom->OnUpdate();
    _tcpNet->OnUpdate();
}

void NetMgr::Connect(const std::string& ip, int32_t port) {
    ENGINE_PATCH(static_cast<void (NetMgr::*)(const std::string&, int32_t)>(&NetMgr::Connect), ip, port);
    if (_tcpNet) _tcpNet->ConnectServer(ip, port);
}

void NetMgr::Connect() {
    ENGINE_PATCH(static_cast<void (NetMgr::*)()>(&NetMgr::Connect));
    if (_tcpNet) _tcpNet->ConnectServer();
}

void NetMgr::Disconnect() {
    ENGINE_PATCH(&NetMgr::Disconnect);
    // The key and its finished flag are reset before the TcpNet quits, so IsConnect is already
    // false while OnQuit runs.
    ResetData();
    if (_tcpNet) _tcpNet->OnQuit();
}

void NetMgr::SendProto(int16_t opId, const Bytes& bytes) {
    ENGINE_PATCH(static_cast<void (NetMgr::*)(int16_t, const Bytes&)>(&NetMgr::SendProto), opId, bytes);
    if (!_tcpNet) return;
    // Ids on the script's timeout list are sent with the exempt flag. The list is static, so all
    // managers share it, and the latest Init decides its content.
    const bool exempt = std::find(TimeoutWhiteOpIds.begin(), TimeoutWhiteOpIds.end(), opId) != TimeoutWhiteOpIds.end();
    _tcpNet->SendProto(opId, bytes, exempt);
}

void NetMgr::SendProto(int16_t opId) {
    ENGINE_PATCH(static_cast<void (NetMgr::*)(int16_t)>(&NetMgr::SendProto), opId);
    SendProto(opId, zeroByteArr);
}

void NetMgr::RefreshEncryptKey(int64_t dhReceiveKey) {
    ENGINE_PATCH(&NetMgr::RefreshEncryptKey, dhReceiveKey);
    // Before any Init there is no private value, so one is drawn here. An existing one must stay,
    // since the server's answer belongs to the public value made from it.
    if (!_dhMng) ResetData();
    _encryptKey = DeriveKey(uint64_t(dhReceiveKey), _dhMng->x);
    // Set only after the key is in place; if DeriveKey throws, neither the key nor the flag
    // changes.
    _isEncryptKeyFinish = true;
}

void NetMgr::OnLoginOver(bool isOk) {
    ENGINE_PATCH(&NetMgr::OnLoginOver, isOk);
    if (_tcpNet) _tcpNet->ClearSendPool(isOk);
}

bool NetMgr::IsSameAddr(const std::string& host, int32_t port) {
    ENGINE_PATCH(&NetMgr::IsSameAddr, host, port);
    // With no TcpNet every address counts as the same one.
    return !_tcpNet || _tcpNet->IsSameAddr(host, port);
}

bool NetMgr::IsConnect() const {
    ENGINE_PATCH(&NetMgr::IsConnect);
    // An open socket is not enough: this stays false until RefreshEncryptKey has also run since
    // the last ResetData.
    return _tcpNet && _tcpNet->IsConnect() && _isEncryptKeyFinish;
}

bool NetMgr::IsDisposed() const {
    ENGINE_PATCH(&NetMgr::IsDisposed);
    return _isDisposed;
}

void NetMgr::OnApplicationPause(bool pauseStatus) {
    ENGINE_PATCH(&NetMgr::OnApplicationPause, pauseStatus);
    if (_tcpNet) _tcpNet->OnApplicationPause(pauseStatus);
}

void NetMgr::Clear() {
    ENGINE_PATCH(&NetMgr::Clear);
    engine::Ref<NetMgr> keep(this);  // NetMgr::_ may hold the last reference
    // Marked before OnQuit, so a connect, error or timeout callback that OnQuit sets off returns
    // early and does not call into Lua.
    _isDisposed = true;
    if (_tcpNet) _tcpNet->OnQuit();
    luaPing = nullptr;
    luaParseMsg = nullptr;
    luaNetWait = nullptr;
    luaSendEvent = nullptr;
    // Cleared only when it still points here, so disposing of a manager that has been replaced
    // leaves the new one current.
    if (NetMgr::_.get() == this) NetMgr::_ = nullptr;
    // Actions still waiting go with the Loom.
    _tcpNet = nullptr;
    _loom = nullptr;
}

void NetMgr::ResetData() {
    ENGINE_PATCH(&NetMgr::ResetData);
    _isEncryptKeyFinish = false;
    // The private value is drawn once and survives later resets, so PublicValue gives the same
    // number after a reconnect. Only the derived key is thrown away.
    if (!_dhMng) _dhMng = DhMng{uint32_t(DH1PRIME), uint64_t(DH1BASE), DrawPrivateValue()};
    _encryptKey = BuiltinKey();
}

const NetMgr::Bytes* NetMgr::Encode(const Bytes& bytes, int32_t size, int32_t& length) {
    ENGINE_PATCH(&NetMgr::Encode, bytes, size, length);
    // The result is EncryptHelper's shared buffer: the next Encode or Decode overwrites it, so use
    // or copy its first length bytes before that.
    return EncryptHelper::EncryptDES(bytes, size, _encryptKey, length);
}

const NetMgr::Bytes* NetMgr::Decode(const Bytes& bytes, int32_t& length) {
    ENGINE_PATCH(&NetMgr::Decode, bytes, length);
    return EncryptHelper::DecryptDES(bytes, _encryptKey, length);
}

// The base raised to the private value, modulo the prime: the half of the key exchange meant for
// the server. It is 0 while no private value has been drawn.
int64_t NetMgr::PublicValue() const {
    if (!_dhMng) return 0;
    return int64_t(ModPow(_dhMng->g, _dhMng->x, _dhMng->p));
}

void NetMgr::OnConnectComplete(bool state) {
    ENGINE_PATCH(&NetMgr::OnConnectComplete, state);
    if (_isDisposed || !luaSendEvent) return;
    // A failed connect passes 0 in place of the public value.
    const Value args[] = {Value("ConnectCpl"), Value(state ? PublicValue() : int64_t(0))};
    luaSendEvent->call(args);
}

void NetMgr::OnDispatchErr(bool hasLogin) {
    ENGINE_PATCH(&NetMgr::OnDispatchErr, hasLogin);
    if (_isDisposed || !luaSendEvent) return;
    const Value args[] = {Value("NetError"), Value(hasLogin)};
    luaSendEvent->call(args);
}

void NetMgr::OnTimeoutChange(bool state) {
    ENGINE_PATCH(&NetMgr::OnTimeoutChange, state);
    // Goes to the script's net.netWait function directly, unlike the two callbacks above, which
    // send a named event.
    if (_isDisposed || !luaNetWait) return;
    const Value args[] = {Value(state)};
    luaNetWait->call(args);
}

void NetMgr::Test(int32_t state) {
    ENGINE_PATCH(&NetMgr::Test, state);
    if (_tcpNet) _tcpNet->Test(state);
}

// Called from register_net_types.
void register_net_connection_types() {
    using engine::reflect::Class;
    Class<NetState>("NetState")
        .exported(false)
        .value("None", NetState::None)
        .value("Connecting", NetState::Connecting)
        .value("Connected", NetState::Connected)
        .value("ForceQuit", NetState::ForceQuit)
        .value("Err_OnConnect", NetState::Err_OnConnect)
        .value("Err_BeginConnect", NetState::Err_BeginConnect)
        .value("Err_OnRead", NetState::Err_OnRead)
        .value("Err_BeginWrite", NetState::Err_BeginWrite)
        .value("Err_OnSend", NetState::Err_OnSend)
        .value("ReadZero", NetState::ReadZero)
        .value("Req_Life_Max", NetState::Req_Life_Max);
    Class<Loom>("Loom").exported(false).ctor<>().method<&Loom::OnUpdate>("OnUpdate");
    // The constructor is registered with a Loom argument, matching how Init creates the object.
    Class<TcpNet>("TcpNet")
        .exported(false)
        .ctor<engine::Ref<Loom>>()
        .method<static_cast<void (TcpNet::*)(const std::string&, int32_t)>(&TcpNet::ConnectServer)>("ConnectServer")
        .method<static_cast<void (TcpNet::*)()>(&TcpNet::ConnectServer)>("ConnectServer")
        .method<&TcpNet::IsSameAddr>("IsSameAddr")
        .method<&TcpNet::SendProto>("SendProto")
        .method<&TcpNet::OnUpdate>("OnUpdate")
        .method<&TcpNet::ClearSendPool>("ClearSendPool")
        .method<&TcpNet::OnApplicationPause>("OnApplicationPause")
        .method<&TcpNet::OnQuit>("OnQuit")
        .method<&TcpNet::Test>("Test")
        .method<&TcpNet::Reset>("Reset")
        .method<&TcpNet::OnData>("OnData")
        .property<&TcpNet::IsConnect>("IsConnect")
        .property<&TcpNet::forbidConnect>("forbidConnect");
    // Connect and SendProto each appear twice under one name, once per overload. The static_cast
    // picks the overload, as the bare member name would be ambiguous; a changed signature must be
    // changed here and in the method's own patch line too.
    Class<NetMgr>("NetMgr")
        .ctor<>()
        .static_field<&NetMgr::_>("_")
        .static_field<&NetMgr::quitReason>("quitReason")
        .static_field<&NetMgr::TimeoutWhiteOpIds>("TimeoutWhiteOpIds")
        .field<&NetMgr::luaPing>("luaPing")
        .field<&NetMgr::luaParseMsg>("luaParseMsg")
        .field<&NetMgr::luaNetWait>("luaNetWait")
        .field<&NetMgr::luaSendEvent>("luaSendEvent")
        .method<&NetMgr::Init>("Init")
        .method<&NetMgr::Update>("Update")
        .method<static_cast<void (NetMgr::*)(const std::string&, int32_t)>(&NetMgr::Connect)>("Connect")
        .method<static_cast<void (NetMgr::*)()>(&NetMgr::Connect)>("Connect")
        .method<&NetMgr::Disconnect>("Disconnect")
        .method<static_cast<void (NetMgr::*)(int16_t, const NetMgr::Bytes&)>(&NetMgr::SendProto)>("SendProto")
        .method<static_cast<void (NetMgr::*)(int16_t)>(&NetMgr::SendProto)>("SendProto")
        .method<&NetMgr::RefreshEncryptKey>("RefreshEncryptKey")
        .method<&NetMgr::OnLoginOver>("OnLoginOver")
        .method<&NetMgr::IsSameAddr>("IsSameAddr")
        .property<&NetMgr::IsConnect>("IsConnect")
        .property<&NetMgr::IsDisposed>("IsDisposed")
        .method<&NetMgr::OnApplicationPause>("OnApplicationPause")
        .method<&NetMgr::Clear>("Clear")
        .method<&NetMgr::ResetData>("ResetData")
        .method<&NetMgr::OnConnectComplete>("OnConnectComplete")
        .method<&NetMgr::OnDispatchErr>("OnDispatchErr")
        .method<&NetMgr::OnTimeoutChange>("OnTimeoutChange")
        .method<&NetMgr::Encode>("Encode")
        .method<&NetMgr::Decode>("Decode")
        .method<&NetMgr::Test>("Test");
}
