/*
 * Moves packets between three lists: pending requests, idle packets, and released packets whose
 * write has not ended. Get takes an idle packet or makes one, builds the frame and appends it to
 * the pending list; Release and Clear take it out again. A released packet goes straight to idle
 * or waits until CollectWritten, run at the start of Get, finds its write finished. CheckTimeout
 * judges the connection by the oldest pending request.
 */
#include "net/SendPacketPool.h"

#include <algorithm>
#include <mutex>

#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "net/EncryptHelper.h"
#include "net/FrameSettings.h"

using engine::Ref;

// The built-in key is copied into a vector on the first call without an encoder and kept from then
// on. A null result passes through Apply to Get, which then returns an empty reference.
const SendPacketPool::Bytes* SendPacketPool::Encode(const Bytes& bytes, int32_t size, int32_t& length) {
    if (FrameEncoder) return FrameEncoder(bytes, size, length);
    static const Bytes builtin(FrameSettings::BuiltinKey.begin(), FrameSettings::BuiltinKey.end());
    return Common::Utils::EncryptHelper::EncryptDES(bytes, size, builtin, length);
}

void SendPacketPool::ToIdle(Ref<SendPacket> packet) {
    // A frame still being written keeps its buffer until the write has ended.
    if (packet->IsWriting())
        _writingList.push_back(std::move(packet));
    else
        _idleQueue.push_back(std::move(packet));
}

// The first loop takes finished packets off the front cheaply. The second scans the rest, so with
// writes A, B, C where only B has ended, B becomes idle while A and C keep waiting.
void SendPacketPool::CollectWritten() {
    while (!_writingList.empty() && !_writingList.front()->IsWriting()) {
        _idleQueue.push_back(std::move(_writingList.front()));
        _writingList.pop_front();
    }
    // Writes end in send order on one connection, but one of an older connection may lag behind.
    for (auto it = _writingList.begin(); it != _writingList.end();) {
        if ((*it)->IsWriting()) {
            ++it;
        } else {
            _idleQueue.push_back(std::move(*it));
            it = _writingList.erase(it);
        }
    }
}

Ref<SendPacket> SendPacketPool::Get(int16_t seqID, int16_t opID, const Bytes& pbBytes) {
    ENGINE_PATCH_STATIC(&SendPacketPool::Get, seqID, opID, pbBytes);
    CollectWritten();
    Ref<SendPacket> packet;
    if (_idleQueue.empty()) {
        packet = engine::make_object<SendPacket>();
    } else {
        packet = std::move(_idleQueue.front());
        _idleQueue.pop_front();
    }
    // A failed packet never enters the pending list, so it can neither block its message number
    // nor time out.
    if (!packet->Apply(seqID, opID, pbBytes)) {
        packet->Recycle();
        _idleQueue.push_back(std::move(packet));
        return {};
    }
    // The pool keeps its own reference beside the one returned, so the packet outlives the
    // caller's use of it.
    _workList.push_back(packet);
    return packet;
}

// Zero is the number of a recycled packet, so it matches no request; an unknown number is ignored
// too, which makes a second release harmless.
void SendPacketPool::Release(int16_t seqID) {
    ENGINE_PATCH_STATIC(&SendPacketPool::Release, seqID);
    if (seqID <= 0) return;
    auto it = std::find_if(_workList.begin(), _workList.end(), [&](const Ref<SendPacket>& p) { return p->SeqID() == seqID; });
    if (it == _workList.end()) return;
    Ref<SendPacket> packet = std::move(*it);
    _workList.erase(it);
    packet->Recycle();
    ToIdle(std::move(packet));
}

bool SendPacketPool::IsValidOpID(int16_t opId) {
    ENGINE_PATCH_STATIC(&SendPacketPool::IsValidOpID, opId);
    if (std::find(DuplicatedSendWhiteOpIds.begin(), DuplicatedSendWhiteOpIds.end(), opId) != DuplicatedSendWhiteOpIds.end())
        return true;
    return std::none_of(_workList.begin(), _workList.end(), [&](const Ref<SendPacket>& p) { return p->OpID() == opId; });
}

// With the default limits and a login, an age of 12 seconds reports true to TimeoutChanged once,
// and a later age of 3 reports false. At 31 seconds the result is true with or without a login.
bool SendPacketPool::CheckTimeout(bool hasLogin) {
    ENGINE_PATCH_STATIC(&SendPacketPool::CheckTimeout, hasLogin);
    const float now = float(engine::app().clock().since_startup());
    const SendPacket* oldest = nullptr;
    // Starting below zero keeps an empty pending list under both limits, so oldest is not read
    // while null as long as the limits are not negative.
    float age = -1;
    for (auto& p : _workList) {
        if (p->SendTime() == 0) continue;
        const float a = now - p->SendTime();
        if (a > age) {
            age = a;
            oldest = p.get();
        }
    }
    if (age > DISCONNECT_SECONDS) {
        OrluneLog::LogErrorFormat("TcpNet.CheckTimeout, unlogin: message {0} timeout send:{1} cur:{2}", oldest->OpID(),
                                  oldest->SendTime(), now);
        return true;
    }
    if (!hasLogin) return false;
    if (age > TIME_OUT_SECONDS) {
        // The flag limits the log line and the notice to the moment the wait begins, not every
        // call while it lasts.
        if (!_timeoutFlag) {
            _timeoutFlag = true;
            OrluneLog::LogErrorFormat("TcpNet.CheckTimeout, message {0} timeout", oldest->OpID());
            if (TimeoutChanged) TimeoutChanged(true);
        }
        return false;
    }
    if (_timeoutFlag) {
        _timeoutFlag = false;
        if (TimeoutChanged) TimeoutChanged(false);
    }
    return false;
}

// Empties the pending list without telling TimeoutChanged; packets still being written go to the
// waiting list, so their buffers stay untouched.
void SendPacketPool::Clear() {
    ENGINE_PATCH_STATIC(&SendPacketPool::Clear);
    auto pending = std::move(_workList);
    _workList.clear();
    for (auto& p : pending) {
        p->Recycle();
        ToIdle(std::move(p));
    }
    _timeoutFlag = false;
}

void register_net_connection_types();

// The once flag makes later calls do nothing. DecryptDES is described twice, and the casts pick
// which overload each entry binds.
void register_net_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        using engine::reflect::Class;
        using Common::Utils::EncryptHelper;
        Class<EncryptHelper>("Common.Utils.EncryptHelper")
            .exported(false)
            .static_method<&EncryptHelper::EncryptDES>("EncryptDES")
            .static_method<static_cast<const EncryptHelper::Bytes* (*)(const EncryptHelper::Bytes&, int32_t, int32_t, const EncryptHelper::Bytes&, int32_t&)>(&EncryptHelper::DecryptDES)>("DecryptDES")
            .static_method<static_cast<const EncryptHelper::Bytes* (*)(const EncryptHelper::Bytes&, const EncryptHelper::Bytes&, int32_t&)>(&EncryptHelper::DecryptDES)>("DecryptDES")
            .static_method<&EncryptHelper::EnsureShareBufferCapacity>("EnsureShareBufferCapacity");
        Class<SendPacket>("SendPacket")
            .exported(false)
            .ctor<>()
            .method<&SendPacket::Apply>("Apply")
            .method<&SendPacket::Recycle>("Recycle")
            .property<&SendPacket::Length>("Length")
            .property<&SendPacket::SeqID>("SeqID")
            .property<&SendPacket::OpID>("OpID")
            .property<&SendPacket::SendTime>("SendTime");
        Class<SendPacketPool>("SendPacketPool")
            .exported(false)
            .static_field<&SendPacketPool::TIME_OUT_SECONDS>("TIME_OUT_SECONDS")
            .static_field<&SendPacketPool::DISCONNECT_SECONDS>("DISCONNECT_SECONDS")
            .static_field<&SendPacketPool::DuplicatedSendWhiteOpIds>("DuplicatedSendWhiteOpIds")
            .static_method<&SendPacketPool::Get>("Get")
            .static_method<&SendPacketPool::Release>("Release")
            .static_method<&SendPacketPool::IsValidOpID>("IsValidOpID")
            .static_method<&SendPacketPool::CheckTimeout>("CheckTimeout")
            .static_method<&SendPacketPool::Clear>("Clear");
        register_net_connection_types();
    });
}
