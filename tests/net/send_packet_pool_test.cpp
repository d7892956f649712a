// The request pool: pending requests, reuse of idle packets, duplicates, time-outs.
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "engine/reflect/patch.h"
#include "net/EncryptHelper.h"
#include "net/SendPacketPool.h"

using Bytes = std::vector<uint8_t>;
using engine::Ref;

namespace {

// Checks the request pool through its static functions, with time moved by hand on the app's
// clock. Requests enter through Get, leave through Release or Clear, and the same packet objects
// then come back for later requests, so many checks compare pointers. The pool's lists, white list
// and hooks are class-wide and outlive a test; SetUp therefore begins with no idle packets and
// TearDown resets the lists and hooks. Notices raised by CheckTimeout are collected in order
// through the TimeoutChanged hook.
class PoolTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        SendPacketPool::TimeoutChanged = [this](bool on) { notices.push_back(on); };
        // The pool is class-wide: park packets left idle by earlier tests so reuse is observable.
        while (SendPacketPool::IdleCount() > 0) {
            // Get takes an idle packet and BeginWrite keeps it from going idle again, so each pass
            // lowers the idle count and the loop ends.
            parked.push_back(SendPacketPool::Get(1, 1, {}));
            parked.back()->BeginWrite();
        }
        SendPacketPool::Clear();
        // Baseline for later checks, since the parked packets count as writing too.
        parked_writing = SendPacketPool::WritingCount();
        // A send at time 0 is never timed; start the clock later, as a real run does.
        advance(1);
    }
    void TearDown() override {
        // Ending the writes first makes the parked packets reusable for later tests.
        for (auto& p : parked) p->EndWrite();
        SendPacketPool::Clear();
        SendPacketPool::DuplicatedSendWhiteOpIds.clear();
        // The hook captures this fixture, so it must not outlive it.
        SendPacketPool::TimeoutChanged = {};
        SendPacketPool::FrameEncoder = {};
        AppTest::TearDown();
    }
    void advance(double s) { app().clock().advance(s); }
    // The 3-byte payload gives a 12-byte frame: 4 bytes of numbers plus 3 make 7, padded to 8,
    // plus the 4-byte length.
    static Ref<SendPacket> send(int16_t seq, int16_t op) { return SendPacketPool::Get(seq, op, Bytes{1, 2, 3}); }

    std::vector<bool> notices;
    std::vector<Ref<SendPacket>> parked;
    size_t parked_writing = 0;
};

TEST_F(PoolTest, PayloadFillingTheWholeBufferGrowsItForTheFrameAndLogs) {
    // With the 4 bytes of numbers the plaintext is exactly 1048576 bytes. Padding always adds at
    // least one byte, so the cipher is 1048584 and the frame 1048588, 12 more than the buffer
    // holds.
    Bytes payload(1048572, 0x5A);
    auto p = SendPacketPool::Get(3, 9, payload);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Length(), 1048588);
    EXPECT_EQ(p->Buffer().size(), 1048588u);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "TcpNet.SendPacket.Apply, send opID 9 bytes (1048588) is out of buffer size 1048576"));

    // Skips the length prefix, which is not encrypted. In the plaintext the sequence number starts
    // at byte 0 and the message number at byte 2, low byte first.
    Bytes body(p->Buffer().begin() + 4, p->Buffer().begin() + p->Length());
    int32_t n = 0;
    auto* plain = Common::Utils::EncryptHelper::DecryptDES(body, Bytes{'W', 'q', '7', '#', 'r', 'P', 'z', '%'}, n);
    ASSERT_TRUE(plain);
    ASSERT_EQ(n, 1048576);
    EXPECT_EQ((*plain)[0], 3);
    EXPECT_EQ((*plain)[2], 9);
    EXPECT_EQ((*plain)[n - 1], 0x5A);

    // The grown buffer stays with the packet when it is reused.
    SendPacketPool::Release(3);
    // Length, not the buffer's size, tells how much of a reused buffer is the current frame.
    auto again = send(4, 9);
    EXPECT_EQ(again.get(), p.get());
    EXPECT_EQ(again->Buffer().size(), 1048588u);
    EXPECT_EQ(again->Length(), 12);
}

TEST_F(PoolTest, ReleaseRecyclesTheFirstMatchAndIdlePacketsAreReusedInReleaseOrder) {
    auto a = send(1, 10), b = send(2, 11), c = send(3, 12);
    // No pending request has these numbers, so all three stay listed.
    SendPacketPool::Release(0);
    SendPacketPool::Release(-5);
    SendPacketPool::Release(77);
    EXPECT_EQ(SendPacketPool::WorkList().size(), 3u);

    // Releasing 3 before 1 queues c ahead of a, the order in which the next two sends get them.
    // The third send finds nothing idle and needs a new packet.
    SendPacketPool::Release(3);
    SendPacketPool::Release(1);
    EXPECT_EQ(a->SeqID(), 0);
    EXPECT_EQ(a->OpID(), 0);
    EXPECT_EQ(a->SendTime(), 0);
    EXPECT_EQ(a->Length(), 12) << "the length stays";
    ASSERT_EQ(SendPacketPool::WorkList().size(), 1u);
    EXPECT_EQ(SendPacketPool::WorkList()[0].get(), b.get());
    EXPECT_EQ(send(4, 13).get(), c.get());
    EXPECT_EQ(send(5, 14).get(), a.get());
    EXPECT_NE(send(6, 15).get(), b.get()) << "a pending packet is never handed out";
}

TEST_F(PoolTest, DuplicateMessageNumbersAreRefusedUnlessWhiteListed) {
    send(1, 40);
    EXPECT_FALSE(SendPacketPool::IsValidOpID(40));
    EXPECT_TRUE(SendPacketPool::IsValidOpID(41));
    SendPacketPool::Release(1);
    EXPECT_TRUE(SendPacketPool::IsValidOpID(40));

    SendPacketPool::DuplicatedSendWhiteOpIds = {40};
    send(2, 40);
    EXPECT_TRUE(SendPacketPool::IsValidOpID(40));
    send(3, 40);
    EXPECT_EQ(SendPacketPool::WorkList().size(), 2u);
}

TEST_F(PoolTest, OverdueRequestResetsBeforeAndAfterLoginNamingTheOldest) {
    for (bool login : {false, true}) {
        SCOPED_TRACE(login ? "logged in" : "not logged in");
        log.clear();
        send(1, 21);
        send(2, 22);  // same send time: the first in list order is the oldest
        // Steps of 0.5 and 0.25 are exact in binary, so the 30 s limit is hit exactly. In the
        // first pass the sends are at 1 and 1.5, the checks at 31 and 31.25.
        advance(0.5);
        send(3, 23);
        advance(29.5);
        EXPECT_FALSE(SendPacketPool::CheckTimeout(login)) << "30 s is not more than 30 s";
        advance(0.25);
        EXPECT_TRUE(SendPacketPool::CheckTimeout(login));
        ASSERT_EQ(log.count(engine::LogLevel::error), login ? 2u : 1u) << "after login the 10 s notice came first";
        EXPECT_EQ(log.lines().back().text, login ? "TcpNet.CheckTimeout, unlogin: message 21 timeout send:31.25 cur:61.5"
                                                 : "TcpNet.CheckTimeout, unlogin: message 21 timeout send:1 cur:31.25");
        SendPacketPool::Clear();
        EXPECT_TRUE(SendPacketPool::WorkList().empty());
        EXPECT_FALSE(SendPacketPool::CheckTimeout(login));
        notices.clear();
    }
}

TEST_F(PoolTest, WaitNoticeOnlyAfterLoginOnceOnAndOnceOff) {
    send(1, 30);
    // Past the 10 s notice but short of the 30 s reset.
    advance(20);
    EXPECT_FALSE(SendPacketPool::CheckTimeout(false));
    EXPECT_TRUE(notices.empty()) << "no notice before login";

    EXPECT_FALSE(SendPacketPool::CheckTimeout(true));
    EXPECT_FALSE(SendPacketPool::CheckTimeout(true));
    EXPECT_EQ(notices, std::vector<bool>{true});
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "TcpNet.CheckTimeout, message 30 timeout"));

    send(2, 31);  // a fresh request alone keeps no notice on
    // Request 2 was sent at the current time, so with request 1 gone nothing is overdue and the
    // notice turns off, once.
    SendPacketPool::Release(1);
    EXPECT_FALSE(SendPacketPool::CheckTimeout(true));
    EXPECT_FALSE(SendPacketPool::CheckTimeout(true));
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));

    // Clear turns the notice off without telling the scripts.
    advance(11);
    SendPacketPool::CheckTimeout(true);
    ASSERT_EQ(notices.size(), 3u);
    SendPacketPool::Clear();
    EXPECT_FALSE(SendPacketPool::CheckTimeout(true));
    EXPECT_EQ(notices.size(), 3u);
    send(3, 32);
    advance(11);
    SendPacketPool::CheckTimeout(true);
    // A flag left on by Clear would have swallowed the fourth notice, as only changes are
    // reported.
    EXPECT_EQ(notices, (std::vector<bool>{true, false, true, true})) << "the flag was off after Clear";
}

TEST_F(PoolTest, PacketStillBeingWrittenIsNotReusedUntilItsWriteEnds) {
    auto p = send(1, 50);
    p->BeginWrite();
    // The request stops being pending at once, but p is held back while its bytes may still be
    // read by the write.
    SendPacketPool::Release(1);
    auto q = send(2, 51);
    EXPECT_NE(q.get(), p.get());
    SendPacketPool::Release(2);
    EXPECT_EQ(SendPacketPool::WritingCount(), parked_writing + 1);

    // The join guarantees the write has ended before the next Get looks for a packet.
    std::thread([&] { p->EndWrite(); }).join();  // writes end on the socket thread
    // q went idle first, so it comes first; p follows once its write has ended.
    EXPECT_EQ(send(3, 52).get(), q.get());
    EXPECT_EQ(send(4, 53).get(), p.get());
    EXPECT_EQ(SendPacketPool::WritingCount(), parked_writing);

    // Clear parks writing packets the same way.
    auto r = send(5, 54);
    r->BeginWrite();
    SendPacketPool::Clear();
    // Clear leaves only q and p idle, so four sends go past them and would reach r if it were
    // available.
    for (int i = 0; i < 4; ++i) EXPECT_NE(send(int16_t(10 + i), int16_t(60 + i)).get(), r.get());
}

TEST_F(PoolTest, FrameThatCannotBeBuiltIsNotPending) {
    SendPacketPool::FrameEncoder = [](const Bytes&, int32_t, int32_t& n) -> const Bytes* {
        n = 0;
        return nullptr;
    };
    EXPECT_FALSE(send(1, 70));
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
    EXPECT_TRUE(SendPacketPool::IsValidOpID(70));
    // The packet taken for the failed frame goes back to the idle list instead of being lost.
    EXPECT_EQ(SendPacketPool::IdleCount(), 1u);
}

TEST_F(PoolTest, PatchSlotReplacesAPoolMethod) {
    // Registering twice must still leave one usable class entry and slot.
    register_net_types();
    register_net_types();
    auto* cls = engine::reflect::Registry::instance().find("SendPacketPool");
    ASSERT_TRUE(cls);
    auto* slot = cls->find_patch_slot("IsValidOpID");
    ASSERT_TRUE(slot);
    struct AlwaysFalse : engine::reflect::Callable {
        std::vector<engine::reflect::Value> call(std::span<const engine::reflect::Value>) override {
            return {engine::reflect::Value(false)};
        }
    };
    slot->fill(std::make_shared<AlwaysFalse>());
    // Nothing is pending, so the method itself would answer true; false can only come from the
    // slot.
    EXPECT_FALSE(SendPacketPool::IsValidOpID(99));
    // The registry is a process-wide singleton, so a filled slot would carry over into later
    // tests.
    slot->clear();
    EXPECT_TRUE(SendPacketPool::IsValidOpID(99));
}

}  // namespace
