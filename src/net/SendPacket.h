#pragma once
// One request's frame buffer and its tracking data; pooled by SendPacketPool, never dropped.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/object/object.h"

class SendPacket : public engine::Object {
    ENGINE_CLASS(SendPacket)

public:
    using Bytes = std::vector<uint8_t>;
    static constexpr int32_t BUFFER_SIZE = 1048576;

    SendPacket();

    // Builds the frame: length, then the enciphered sequence number, message number and payload.
    // False when the cipher yields nothing (it has logged why).
    bool Apply(int16_t seqID, int16_t opID, const Bytes& pbBytes);
    // Back to idle: sequence number, message number and send time 0; buffer and length stay.
    void Recycle();

    // The frame is the first Length() bytes.
    const Bytes& Buffer() const { return _buffer; }
    int32_t Length() const;
    int16_t SeqID() const;
    int16_t OpID() const;
    float SendTime() const;

    // An asynchronous write of the frame is under way; the buffer must stay as it is. Begin on the
    // main thread before starting the write; End from any thread once the write has ended.
    void BeginWrite() noexcept { _writing.store(true, std::memory_order_relaxed); }
    void EndWrite() noexcept { _writing.store(false, std::memory_order_release); }
    bool IsWriting() const noexcept { return _writing.load(std::memory_order_acquire); }

private:
    Bytes _buffer;
    int16_t _seqID = 0;
    int16_t _opID = 0;
    float _sendTime = 0;
    int32_t _length = 0;
    std::atomic<bool> _writing{false};
};
