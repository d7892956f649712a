#pragma once
// The client side of the game connection: connect, write frames, cut the received stream into
// frames, deliver one per step, reset on errors and overdue requests, and the heartbeat.
//
// Socket completions run on the I/O thread. They share with the main thread only the
// reassembly buffer and the received-frame queue (under the receive lock) and hand every state
// change to the main thread through the Loom. Each action checks, when it runs, that it belongs
// to the current connection; completions of an older connection change nothing.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "engine/net/tcp_client.h"
#include "engine/object/object.h"
#include "engine/object/ref.h"
#include "net/Loom.h"
#include "net/NetState.h"

class SendPacket;

class TcpNet : public engine::Object {
    ENGINE_CLASS(TcpNet)

public:
    using Bytes = std::vector<uint8_t>;
    static constexpr int32_t READ_BUFFER_SIZE = 8192;
    static constexpr float HEART_BEAT_INTERVAL = 10.0f;
    // A received frame length beyond this (or below 0) is a read error.
    static constexpr int32_t MAX_FRAME_LENGTH = 16 * 1024 * 1024;

    explicit TcpNet(engine::Ref<Loom> loom);
    ~TcpNet() override;

    void ConnectServer(const std::string& host, int32_t port);
    void ConnectServer();
    bool IsSameAddr(const std::string& host, int32_t port) const;
    void SendProto(int16_t opID, const Bytes& pbBytes, bool isTimeoutWhiteOpId);
    void OnUpdate();
    void ClearSendPool(bool isLoginOk);
    void OnApplicationPause(bool pauseStatus);
    void OnQuit();
    void Test(int32_t state);
    // e: the exception's text, empty for none.
    void Reset(NetState netState, const std::string& e);
    void OnData(const Bytes& enBody);

    bool IsConnect() const;
    bool forbidConnect() const;
    NetState CurNetState() const { return _link->state.load(std::memory_order_acquire); }
    bool HasLogin() const { return _hasLogin; }
    int16_t LastInternalID() const { return _internalID; }
    // Unread bytes in the reassembly buffer / frames waiting for the main thread.
    size_t leftLen() const;
    size_t PendingFrames() const;

    // Appends received bytes to a reassembly stream and moves every whole frame's body to frames;
    // throws on a frame length out of bounds (the stream is then cleared). Any thread.
    static void CutFrames(Bytes& stream, std::span<const uint8_t> bytes, std::deque<Bytes>& frames);

private:
    // What socket completions may touch; kept alive by completions still in flight.
    struct Link {
        std::mutex recvLock;
        std::shared_ptr<engine::net::TcpClient> client;  // written on the main thread under recvLock
        Bytes memStream;                                 // under recvLock
        std::deque<Bytes> rspDataQ;                      // under recvLock
        struct Failure {
            NetState state;
            std::string detail;
        };
        // Under recvLock: the first failure handed to the main thread whose reset has not run yet.
        std::optional<Failure> handedFailure;
        std::shared_ptr<Loom::List> loom;
        std::atomic<NetState> state{NetState::None};
        TcpNet* owner = nullptr;  // main thread only: cleared when the TcpNet dies
    };
    using Client = std::shared_ptr<engine::net::TcpClient>;

    // Callback thread only; no patch slots.
    static void OnConnect(const std::shared_ptr<Link>& link, const Client& client, std::error_code ec);
    static void OnRead(const std::shared_ptr<Link>& link, const Client& client, std::error_code ec,
                       std::span<const uint8_t> data);
    static void OnSend(const std::shared_ptr<Link>& link, const Client& client, SendPacket* packet,
                       std::error_code ec);
    static void CombineData(Link& link, std::span<const uint8_t> bytes);
    static void StartRead(const std::shared_ptr<Link>& link, const Client& client);
    // Under recvLock (lock order: receive lock, then the Loom's).
    static void HandReset(const std::shared_ptr<Link>& link, const Client& client, NetState state, std::string e);
    static void Hand(Link& link, Loom::Action action);

    int16_t internalID();

    int32_t _port = 0;
    std::string _host;
    engine::Ref<Loom> _loom;
    bool _hasLogin = false;
    std::shared_ptr<Link> _link;
    float _heartClock = 0;
    // The engine clock at the previous pump: the heartbeat counts real time once, not per fixed step.
    double _lastPumpTime = -1;
    int16_t _internalID = 0;
};
