/*
 * Turns a request into one outgoing frame inside a buffer that is reused from request to request.
 * Apply lays out the plain numbers and payload, hands them to the pool's cipher, then overwrites
 * the same buffer with the cipher length and cipher text. Recycle clears the values by which the
 * pool matches answers and measures age.
 */
#include "net/SendPacket.h"

#include <cstring>

#include "core/CompositeFormat.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "net/SendPacketPool.h"

namespace {

void PutInt16(uint8_t* at, int16_t v) {
    auto u = uint16_t(v);
    at[0] = uint8_t(u);
    at[1] = uint8_t(u >> 8);
}

// Lowest byte first, so 20 becomes 14 00 00 00 in hex; going through uint32_t keeps the shifts
// independent of the sign.
void PutInt32(uint8_t* at, int32_t v) {
    auto u = uint32_t(v);
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(u >> (8 * i));
}

}  // namespace

SendPacket::SendPacket() : _buffer(BUFFER_SIZE) { ENGINE_PATCH_CTOR(); }

bool SendPacket::Apply(int16_t seqID, int16_t opID, const Bytes& pbBytes) {
    ENGINE_PATCH(&SendPacket::Apply, seqID, opID, pbBytes);
    const size_t plain = pbBytes.size() + 4;
    if (plain > _buffer.size()) _buffer = Bytes(plain);
    // Zero until the frame is complete, so a failed cipher call leaves no length from an earlier
    // request.
    _length = 0;
    _seqID = seqID;
    _opID = opID;
    PutInt16(_buffer.data(), seqID);
    PutInt16(_buffer.data() + 2, opID);
    if (!pbBytes.empty()) std::memcpy(_buffer.data() + 4, pbBytes.data(), pbBytes.size());

    int32_t n = 0;
    const Bytes* cipher = SendPacketPool::Encode(_buffer, int32_t(plain), n);
    if (!cipher) return false;
    // With a 10-byte payload plain is 14; a cipher result of 16 bytes then makes a frame of 20.
    const size_t frame = size_t(n) + 4;
    if (frame > size_t(BUFFER_SIZE)) {
        const FormatArg args[] = {opID, int64_t(frame), BUFFER_SIZE};
        engine::log_error(CompositeFormat("TcpNet.SendPacket.Apply, send opID {0} bytes ({1}) is out of buffer size {2}", args));
    }
    if (frame > _buffer.size()) _buffer = Bytes(frame);
    PutInt32(_buffer.data(), n);
    std::memcpy(_buffer.data() + 4, cipher->data(), size_t(n));
    _length = int32_t(frame);
    _sendTime = float(engine::app().clock().since_startup());
    return true;
}

void SendPacket::Recycle() {
    ENGINE_PATCH(&SendPacket::Recycle);
    _seqID = 0;
    _opID = 0;
    _sendTime = 0;
}

int32_t SendPacket::Length() const {
    ENGINE_PATCH(&SendPacket::Length);
    return _length;
}

int16_t SendPacket::SeqID() const {
    ENGINE_PATCH(&SendPacket::SeqID);
    return _seqID;
}

int16_t SendPacket::OpID() const {
    ENGINE_PATCH(&SendPacket::OpID);
    return _opID;
}

float SendPacket::SendTime() const {
    ENGINE_PATCH(&SendPacket::SendTime);
    return _sendTime;
}
