/*
 * Runs the game connection across two sides. Socket callbacks cut received bytes into frames under
 * recvLock and queue state changes as Loom actions, while OnUpdate takes frames out, decodes them
 * and calls the script. Both sides share a Link, which callbacks hold weakly and check against
 * their own client, so late results of an earlier connection are dropped. Failures end in Reset,
 * which closes the client, empties the queues and the send pool, and then notifies NetMgr.
 */
#include "net/TcpNet.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "net/NetMgr.h"
#include "net/SendPacketPool.h"

using engine::net::TcpClient;

namespace {

// A received frame length out of bounds: the stream cannot be trusted any further.
struct FrameLengthError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the lowest byte first, matching the way SendPacket writes its length: 10 00 00 00 in hex
// gives 16. The top byte is shifted as unsigned so that a set high bit yields a negative number.
int32_t GetInt32(const uint8_t* at) {
    return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

int16_t GetInt16(const uint8_t* at) { return int16_t(uint16_t(at[0] | at[1] << 8)); }

}  // namespace

// Test can cast an arbitrary number to NetState, so a value such as 42 reaches the end and prints
// as Unknown.
std::string_view NetStateName(NetState state) {
    switch (state) {
        case NetState::None: return "None";
        case NetState::Connecting: return "Connecting";
        case NetState::Connected: return "Connected";
        case NetState::ForceQuit: return "ForceQuit";
        case NetState::Err_OnConnect: return "Err_OnConnect";
        case NetState::Err_BeginConnect: return "Err_BeginConnect";
        case NetState::Err_OnRead: return "Err_OnRead";
        case NetState::Err_BeginWrite: return "Err_BeginWrite";
        case NetState::Err_OnSend: return "Err_OnSend";
        case NetState::ReadZero: return "ReadZero";
        case NetState::Req_Life_Max: return "Req_Life_Max";
    }
    return "Unknown";
}

// The Link is a separate shared object because queued actions may outlive this one; they reach it
// only through owner, which the destructor sets to null.
TcpNet::TcpNet(engine::Ref<Loom> loom) : _loom(std::move(loom)), _link(std::make_shared<Link>()) {
    _link->loom = _loom->Shared();
    _link->owner = this;
    ENGINE_PATCH_CTOR(_loom);
}

// Clearing owner turns actions still queued into no-ops. The client is moved out under recvLock
// but closed after the lock is released, since the read and connect callbacks take the same lock.
TcpNet::~TcpNet() {
    _link->owner = nullptr;
    Client old;
    {
        std::lock_guard g(_link->recvLock);
        old = std::move(_link->client);
    }
    if (old) old->close();
}

bool TcpNet::IsConnect() const {
    ENGINE_PATCH(&TcpNet::IsConnect);
    return CurNetState() == NetState::Connected;
}

bool TcpNet::forbidConnect() const {
    ENGINE_PATCH(&TcpNet::forbidConnect);
    const NetState s = CurNetState();
    return s == NetState::Connecting || s == NetState::Connected;
}

size_t TcpNet::leftLen() const {
    std::lock_guard g(_link->recvLock);
    return _link->memStream.size();
}

size_t TcpNet::PendingFrames() const {
    std::lock_guard g(_link->recvLock);
    return _link->rspDataQ.size();
}

// Counts up and goes from 32767 back to 1, skipping 0 and the negative numbers that
// SendPacketPool::Release ignores.
int16_t TcpNet::internalID() {
    _internalID = _internalID >= 32767 ? int16_t(1) : int16_t(_internalID + 1);
    return _internalID;
}

// Does nothing while connecting or connected. Reset runs first because it drops the old client and
// would drop the new one too; the new client is stored before the connect starts because OnConnect
// ignores a client that is not the current one.
void TcpNet::ConnectServer(const std::string& host, int32_t port) {
    ENGINE_PATCH(static_cast<void (TcpNet::*)(const std::string&, int32_t)>(&TcpNet::ConnectServer), host, port);
    if (forbidConnect()) return;
    _host = host;
    _port = port;
    Reset(NetState::Connecting, "");
    auto client = TcpClient::create();
    {
        std::lock_guard g(_link->recvLock);
        _link->client = client;
    }
    try {
        // Weak references keep a pending connect from holding the Link or the client alive; if
        // either is gone, the result is ignored.
        std::weak_ptr<Link> weak = _link;
        client->async_connect(host, port, [weak, c = std::weak_ptr<TcpClient>(client)](std::error_code ec) {
            auto link = weak.lock();
            auto client = c.lock();
            if (link && client) OnConnect(link, client, ec);
        });
    } catch (const std::exception& e) {
        // A connect that throws at once gets no callback, so the failure is reported here and
        // reaches OnConnectComplete(false) through Reset.
        Reset(NetState::Err_BeginConnect, e.what());
    }
}

void TcpNet::ConnectServer() {
    ENGINE_PATCH(static_cast<void (TcpNet::*)()>(&TcpNet::ConnectServer));
    ConnectServer(_host, _port);
}

// Before an address has been set there is nothing to differ from, so the answer is true.
bool TcpNet::IsSameAddr(const std::string& host, int32_t port) const {
    ENGINE_PATCH(&TcpNet::IsSameAddr, host, port);
    if (_host.empty() || _port == 0) return true;
    return host == _host && port == _port;
}

// Socket callbacks call this with recvLock held, so the order is recvLock, then the Loom lock.
// Actions take recvLock themselves and must therefore run after the Loom lock has been released.
void TcpNet::Hand(Link& link, Loom::Action action) {
    std::lock_guard g(link.loom->lock);
    link.loom->list.push_back(std::move(action));
}

// The caller must hold recvLock, which guards handedFailure. Only the first failure is noted, so a
// follow-up error cannot hide its cause; the note lets SendProto report that cause if it fails
// before this action has run.
void TcpNet::HandReset(const std::shared_ptr<Link>& link, const Client& client, NetState state, std::string e) {
    if (!link->handedFailure) link->handedFailure = Link::Failure{state, e};
    Hand(*link, [link, client, state, e = std::move(e)] {
        TcpNet* self = link->owner;
        // Only the connection that failed may be reset by its failure.
        if (!self || self->_link->client != client) return;
        {
            std::lock_guard g(link->recvLock);
            link->handedFailure.reset();
        }
        self->Reset(state, e);
    });
}

// Starts a single read. OnRead starts the next one only after storing the bytes of this one, which
// keeps the stream in order.
void TcpNet::StartRead(const std::shared_ptr<Link>& link, const Client& client) {
    std::weak_ptr<Link> weak = link;
    client->async_read([weak, c = std::weak_ptr<TcpClient>(client)](std::error_code ec, std::span<const uint8_t> data) {
        auto link = weak.lock();
        auto client = c.lock();
        if (link && client) OnRead(link, client, ec, data);
    });
}

void TcpNet::OnConnect(const std::shared_ptr<Link>& link, const Client& client, std::error_code ec) {
    std::lock_guard g(link->recvLock);
    if (link->client != client) return;
    if (ec) {
        HandReset(link, client, NetState::Err_OnConnect, ec.message());
        return;
    }
    try {
        // Reading begins before the state becomes Connected. Frames that arrive in between wait in
        // the queue, because OnUpdate takes none until then.
        StartRead(link, client);
    } catch (const std::exception& e) {
        HandReset(link, client, NetState::Err_OnConnect, e.what());
        return;
    }
    // The client is compared again because a reset may have come between queuing and running. The
    // state is stored before OnConnectComplete, so a request sent from that call passes the check
    // in SendProto.
    Hand(*link, [link, client] {
        TcpNet* self = link->owner;
        if (!self || self->_link->client != client) return;
        link->state.store(NetState::Connected, std::memory_order_release);
        if (NetMgr::_) NetMgr::_->OnConnectComplete(true);
    });
}

void TcpNet::OnRead(const std::shared_ptr<Link>& link, const Client& client, std::error_code ec,
                    std::span<const uint8_t> data) {
    std::lock_guard g(link->recvLock);
    // A read of a connection reset or closed since it started: its bytes are dropped.
    if (link->client != client) return;
    if (ec) {
        HandReset(link, client, NetState::Err_OnRead, ec.message());
        return;
    }
    // A read that succeeds with no bytes means the other side has closed the stream.
    if (data.empty()) {
        HandReset(link, client, NetState::ReadZero, "");
        return;
    }
    try {
        CombineData(*link, data);
        StartRead(link, client);
    } catch (const FrameLengthError& e) {
        HandReset(link, client, NetState::Err_OnRead, e.what());
        // Closed so that the reset is not refused for a client that still reports itself connected.
        client->close();
    } catch (const std::exception& e) {
        HandReset(link, client, NetState::Err_OnRead, e.what());
    }
}

void TcpNet::CombineData(Link& link, std::span<const uint8_t> bytes) { CutFrames(link.memStream, bytes, link.rspDataQ); }

// Appends the new bytes and cuts off every complete frame. For 02 00 00 00 AA BB 03 00 in hex, n
// is 2, AA BB becomes a frame and pos moves to 6; the two bytes left are too few for a length and
// stay for the next read. A length of zero gives an empty frame once another byte follows, and
// OnData ignores it.
void TcpNet::CutFrames(Bytes& s, std::span<const uint8_t> bytes, std::deque<Bytes>& frames) {
    s.insert(s.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    while (s.size() - pos >= 4) {
        const int32_t n = GetInt32(s.data() + pos);
        // Checked before the conversion to size_t, where a negative length would become huge. The
        // leftover bytes are dropped because the next frame's start can no longer be found.
        if (n < 0 || n > MAX_FRAME_LENGTH) {
            s.clear();
            throw FrameLengthError("received frame length " + std::to_string(n) + " is out of bounds");
        }
        const size_t rest = s.size() - pos - 4;
        // A frame is cut once its length and at least one more byte are present.
        if (rest == 0 || rest < size_t(n)) break;
        frames.emplace_back(s.begin() + long(pos) + 4, s.begin() + long(pos) + 4 + n);
        pos += 4 + size_t(n);
    }
    // Erasing once after the loop moves the remaining bytes a single time, however many frames
    // were cut.
    s.erase(s.begin(), s.begin() + long(pos));
}

// The write ends last and on failure too; until then the pool will not hand the buffer to another
// request. The raw pointer stays valid because the pool keeps its packets.
void TcpNet::OnSend(const std::shared_ptr<Link>& link, const Client& client, SendPacket* packet, std::error_code ec) {
    if (ec) {
        std::lock_guard g(link->recvLock);
        if (link->client == client) HandReset(link, client, NetState::Err_OnSend, ec.message());
    }
    packet->EndWrite();
}

// Needs a connected state and no pending request with the same message number, unless the pool's
// white list allows it; otherwise it logs and sends nothing. Later failures, including a frame
// that cannot be built, go to Reset.
void TcpNet::SendProto(int16_t opID, const Bytes& pbBytes, bool isTimeoutWhiteOpId) {
    ENGINE_PATCH(&TcpNet::SendProto, opID, pbBytes, isTimeoutWhiteOpId);
    if (CurNetState() != NetState::Connected) {
        OrluneLog::LogErrorFormat("TcpNet.SendProto, send fail: not connect");
        return;
    }
    if (!SendPacketPool::IsValidOpID(opID)) {
        OrluneLog::LogErrorFormat("TcpNet.SendProto, send fail: last request with the same opid has not received");
        return;
    }
    try {
        auto packet = SendPacketPool::Get(internalID(), opID, pbBytes);
        if (!packet) throw std::runtime_error("the frame could not be built");
        Client client = _link->client;
        if (!client) throw std::runtime_error("no connection");
        // Marked before the write starts, since completion may come on another thread at once and
        // a later mark would never be cleared. If starting the write throws, no completion
        // follows, so the mark is taken back here.
        packet->BeginWrite();
        try {
            std::weak_ptr<Link> weak = _link;
            SendPacket* raw = packet.get();  // the pool keeps every packet alive
            client->async_write(std::span<const uint8_t>(packet->Buffer().data(), size_t(packet->Length())),
                                [weak, c = std::weak_ptr<TcpClient>(client), raw](std::error_code ec, size_t) {
                                    auto link = weak.lock();
                                    auto client = c.lock();
                                    if (link && client)
                                        OnSend(link, client, raw, ec);
                                    else
                                        raw->EndWrite();
                                });
        } catch (...) {
            packet->EndWrite();
            throw;
        }
        // Released at once, the request is not timed and does not block its message number. The
        // packet still waits for its write to end before it is reused.
        if (isTimeoutWhiteOpId) SendPacketPool::Release(packet->SeqID());
    } catch (const std::exception& e) {
        // A failure the I/O thread met first (a bad frame length closes the connection under
        // this write) is the cause; the write only failed because of it.
        std::optional<Link::Failure> first;
        {
            std::lock_guard g(_link->recvLock);
            first = std::exchange(_link->handedFailure, std::nullopt);
        }
        if (first)
            Reset(first->state, first->detail);
        else
            Reset(NetState::Err_BeginWrite, e.what());
    }
}

// Each call handles at most one received frame, then checks time-outs, then the heartbeat. The
// first call has no earlier time and counts a delta of zero.
void TcpNet::OnUpdate() {
    ENGINE_PATCH(&TcpNet::OnUpdate);
    const double now = engine::app().clock().since_startup();
    const float delta = _lastPumpTime < 0 ? 0.0f : float(now - _lastPumpTime);
    _lastPumpTime = now;

    if (CurNetState() == NetState::Connected) {
        Bytes body;
        bool has = false;
        {
            // The lock covers only the removal from the queue; OnData runs without it because the
            // script may send or reset, which takes the lock again.
            std::lock_guard g(_link->recvLock);
            if (!_link->rspDataQ.empty()) {
                body = std::move(_link->rspDataQ.front());
                _link->rspDataQ.pop_front();
                has = true;
            }
        }
        if (has) OnData(body);
    }
    // Checked after the frame was handled, so an answer taken in this call releases its request
    // before its age is judged.
    if (SendPacketPool::CheckTimeout(_hasLogin)) {
        Reset(NetState::Req_Life_Max, "");
        return;
    }
    if (!_hasLogin) return;
    _heartClock += delta;
    if (_heartClock >= HEART_BEAT_INTERVAL) {
        // Set to zero rather than reduced by the interval, so a long gap between calls leads to
        // one ping, not a burst.
        _heartClock = 0;
        if (NetMgr::_ && NetMgr::_->luaPing) NetMgr::_->luaPing->call(std::span<const engine::reflect::Value>());
    }
}

// Decoded data starts with two 16-bit numbers, so a length of 14 leaves a payload of 10 bytes, and
// anything under 4 is dropped. The local reference keeps the manager alive during the script call.
void TcpNet::OnData(const Bytes& enBody) {
    ENGINE_PATCH(&TcpNet::OnData, enBody);
    if (enBody.empty()) return;
    engine::Ref<NetMgr> mgr = NetMgr::_;
    if (!mgr) return;
    int32_t length = 0;
    const Bytes* plain = mgr->Decode(enBody, length);
    if (!plain || length < 4) return;
    const int16_t seqID = GetInt16(plain->data());
    const int16_t opID = GetInt16(plain->data() + 2);
    // Copied out at once: the cipher's buffer is shared.
    std::string payload(reinterpret_cast<const char*>(plain->data()) + 4, size_t(length) - 4);
    // Released before the script sees the message, so its handler can send the same message number
    // again straight away.
    SendPacketPool::Release(seqID);
    if (!mgr->luaParseMsg) return;
    const engine::reflect::Value args[] = {engine::reflect::Value(int64_t(opID)), engine::reflect::Value(std::move(payload))};
    mgr->luaParseMsg->call(args);
}

void TcpNet::ClearSendPool(bool isLoginOk) {
    ENGINE_PATCH(&TcpNet::ClearSendPool, isLoginOk);
    _hasLogin = isLoginOk;
    // A full clock makes the next OnUpdate ping at once after a login instead of waiting a whole
    // interval.
    _heartClock = HEART_BEAT_INTERVAL;
    SendPacketPool::Clear();
}

// Acts only on resume: pending requests are dropped so that time spent paused cannot count as a
// time-out, and a ping is due at once.
void TcpNet::OnApplicationPause(bool pauseStatus) {
    ENGINE_PATCH(&TcpNet::OnApplicationPause, pauseStatus);
    if (pauseStatus) return;
    _heartClock = HEART_BEAT_INTERVAL;
    SendPacketPool::Clear();
}

void TcpNet::OnQuit() {
    ENGINE_PATCH(&TcpNet::OnQuit);
    Reset(NetState::ForceQuit, "");
}

void TcpNet::Test(int32_t state) {
    ENGINE_PATCH(&TcpNet::Test, state);
    Reset(NetState(state), "");
}

// Sets the state, tears the connection down and then reports it. States 3 to 10 are logged;
// connect failures call OnConnectComplete(false), and 6 to 10 call OnDispatchErr. None, Connecting
// and ForceQuit notify neither.
void TcpNet::Reset(NetState netState, const std::string& e) {
    ENGINE_PATCH(&TcpNet::Reset, netState, e);
    const std::string detail = e.empty() ? std::string() : "\ndetail: " + e;
    const auto v = int32_t(netState);
    const Client& client = _link->client;
    if (v >= 6 && v <= 9) {
        const bool exists = client != nullptr;
        const bool connected = exists && client->connected();
        OrluneLog::LogErrorFormat("TcpNet.Reset, new state {0}, tcpClient ok? {2}, tcpClient.Connected? {3}, exception msg {1}",
                                  std::string(NetStateName(netState)), detail, exists, connected);
        // Read, write and send failures are refused while the client still reports itself
        // connected: state, queues and pending requests all stay. Req_Life_Max, being 10, takes
        // the other branch and resets even a connected client.
        if (connected) return;
        _link->state.store(netState, std::memory_order_release);
        OrluneLog::LogErrorFormat("TcpNet.Reset, current state {0}, exception msg {1}", std::string(NetStateName(netState)), detail);
    } else {
        _link->state.store(netState, std::memory_order_release);
        if (v >= 3)
            OrluneLog::LogErrorFormat("TcpNet.Reset, current state {0}, exception msg {1}", std::string(NetStateName(netState)), detail);
    }

    Client old;
    {
        // Once the client is swapped out under the lock, a callback still under way finds a
        // mismatch and cannot add bytes to the cleared queues.
        std::lock_guard g(_link->recvLock);
        _link->memStream.clear();
        _link->rspDataQ.clear();
        _link->handedFailure.reset();
        old = std::move(_link->client);
        _link->client = nullptr;
    }
    if (old) old->close();
    SendPacketPool::Clear();
    _heartClock = 0;
    if (NetMgr::_) NetMgr::_->ResetData();
    // Saved before it is cleared, because OnDispatchErr needs to know whether a login was active
    // when the connection failed.
    const bool hadLogin = _hasLogin;
    _hasLogin = false;

    // Notices come last, so a handler that connects again starts from a finished reset and nothing
    // here overwrites the new connection.
    if (netState == NetState::Err_OnConnect || netState == NetState::Err_BeginConnect) {
        if (NetMgr::_) NetMgr::_->OnConnectComplete(false);
    } else if (v >= 6 && v <= 10) {
        OrluneLog::LogErrorFormat("TcpNet.OnNetStateChanged, current error state {0}", std::string(NetStateName(netState)));
        if (NetMgr::_) NetMgr::_->OnDispatchErr(hadLogin);
    }
}
