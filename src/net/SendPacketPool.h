#pragma once
// The pending requests in send order, the idle packets, the duplicate-request check, release by
// sequence number and the request time-outs. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "engine/object/ref.h"
#include "net/SendPacket.h"

class SendPacketPool {
public:
    using Bytes = std::vector<uint8_t>;

    static inline float TIME_OUT_SECONDS = 10.0f;
    static inline float DISCONNECT_SECONDS = 30.0f;
    // Message numbers that may be sent again while one is pending; empty counts as none.
    static inline std::vector<int16_t> DuplicatedSendWhiteOpIds{};

    // Built and pending; none when the frame could not be built (the packet is idle again).
    static engine::Ref<SendPacket> Get(int16_t seqID, int16_t opID, const Bytes& pbBytes);
    static void Release(int16_t seqID);
    static bool IsValidOpID(int16_t opId);
    // True when a request is overdue and the connection must be reset.
    static bool CheckTimeout(bool hasLogin);
    static void Clear();

    // Installed by the network manager: its frame cipher (the built-in key while none is set) and
    // its wait-notice call.
    using Encoder = std::function<const Bytes*(const Bytes& bytes, int32_t size, int32_t& length)>;
    static inline Encoder FrameEncoder{};
    static inline std::function<void(bool)> TimeoutChanged{};

    static const std::vector<engine::Ref<SendPacket>>& WorkList() { return _workList; }
    static size_t IdleCount() { return _idleQueue.size(); }
    // Released while their write was under way; idle once it has ended.
    static size_t WritingCount() { return _writingList.size(); }

private:
    friend class SendPacket;
    static const Bytes* Encode(const Bytes& bytes, int32_t size, int32_t& length);
    static void ToIdle(engine::Ref<SendPacket> packet);
    static void CollectWritten();

    static inline std::vector<engine::Ref<SendPacket>> _workList{};
    static inline std::deque<engine::Ref<SendPacket>> _idleQueue{};
    static inline std::deque<engine::Ref<SendPacket>> _writingList{};
    static inline bool _timeoutFlag = false;
};

// Describes the protocol classes to the reflection registry; safe to call more than once.
void register_net_types();
