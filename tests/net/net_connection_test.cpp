// The connection against the in-process game server: reassembly, one frame per step, sending,
// time-outs, heartbeat and resets with their log lines and script events.
#include <gtest/gtest.h>

#include "net/Loom.h"
#include "net_fixture.h"

using namespace net_test;
using namespace std::chrono_literals;
using engine::LogLevel;

namespace {

// The helpers look at one side each: ServerFrame builds what the server sends, and Queued watches
// the client's queue of received frames.
class ConnectionTest : public NetTest {
protected:
    // A frame from the server under the connection's current key.
    Bytes ServerFrame(int16_t seq, int16_t op, std::string_view payload) {
        // Uses the key of the server's connection 0, so it suits tests that open a single
        // connection.
        return server.frame_bytes(0, Frame{seq, op, Text(payload)});
    }
    bool Queued(size_t frames) {
        // Waits without calling Update(), so frames pile up in the queue and none is delivered
        // meanwhile.
        return Server::wait_until([&] { return tcp().PendingFrames() == frames; });
    }
};

TEST(LoomTest, ARaisingActionEndsThePumpButLosesNothingBehindIt) {
    auto loom = engine::make_object<Loom>();
    std::string ran;
    loom->SyncToMain([&] { ran += "a"; });
    loom->SyncToMain([&] {
        ran += "b";
        throw std::runtime_error("script error");
    });
    loom->SyncToMain([&] {
        ran += "c";
        loom->SyncToMain([&] { ran += "d"; });  // handed over while the batch runs: next pump
    });
    // The pump stops at the throw, after "ab". The action that threw is used up, because the next
    // pump goes on with "c" and does not repeat "b".
    EXPECT_THROW(loom->OnUpdate(), std::runtime_error);
    EXPECT_EQ(ran, "ab");
    loom->OnUpdate();
    EXPECT_EQ(ran, "abc");
    loom->OnUpdate();
    EXPECT_EQ(ran, "abcd");
    EXPECT_EQ(loom->Pending(), 0u);
}

// Frames split at every byte, coalesced, and a lone length all come out whole, one per step.
TEST_F(ConnectionTest, ReassemblyDeliversWholeFramesOnePerStep) {
    Connect();
    // Split at every byte, length bytes included.
    server.send_raw(0, ServerFrame(0, 21, "split"), 1);
    ASSERT_TRUE(Queued(1));
    // Two frames in one write: both queued, delivered in two consecutive steps.
    Bytes two = ServerFrame(-3, 22, "first");
    Bytes second = ServerFrame(0, 23, "second");
    two.insert(two.end(), second.begin(), second.end());
    server.send_raw(0, two);
    // Three, because "split" is still waiting: no Update() has run since it arrived.
    ASSERT_TRUE(Queued(3));
    mgr().Update();
    EXPECT_EQ(List("msgs"), "21=split");
    mgr().Update();
    EXPECT_EQ(List("msgs"), "21=split,22=first");
    mgr().Update();
    EXPECT_EQ(List("msgs"), "21=split,22=first,23=second");
    // With the queue empty a further step changes nothing, so no message is delivered twice.
    mgr().Update();
    EXPECT_EQ(List("msgs"), "21=split,22=first,23=second");

    // A lone length, even 0, waits for one more byte.
    server.send_raw(0, Length(0));
    ASSERT_TRUE(Server::wait_until([&] { return tcp().leftLen() == 4; }));
    EXPECT_EQ(tcp().PendingFrames(), 0u);
    // The fifth byte lets the parser act on the length. The length 0 takes its 4 bytes and yields
    // a frame with an empty body, and the new byte stays behind as the start of the next length.
    server.send_raw(0, {0x00});
    ASSERT_TRUE(Queued(1));
    EXPECT_EQ(tcp().leftLen(), 1u);
    mgr().Update();  // an empty body is dropped
    EXPECT_EQ(tcp().PendingFrames(), 0u);
    EXPECT_EQ(List("msgs"), "21=split,22=first,23=second");
}

TEST_F(ConnectionTest, FramesArrivingBeforeTheConnectIsMarkedWaitForConnectCpl) {
    server.set_on_accept({Frame{0, 30, Text("hello")}});
    mgr().Connect("127.0.0.1", server.port());
    ASSERT_TRUE(Server::wait_until([&] { return server.accepted() == 1; }));
    // The frame is received and queued although no Update() has run yet, so the script side knows
    // neither of the connection nor of the message.
    ASSERT_TRUE(Queued(1));
    EXPECT_EQ(List("msgs"), "");
    mgr().Update();  // the connect's hand-over, then the frame
    EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(mgr().PublicValue()));
    EXPECT_EQ(List("msgs"), "30=hello");
}

TEST_F(ConnectionTest, RepliesReleaseTheirRequestPushesReleaseNothing) {
    ConnectAndExchange();
    // The server keeps back its answer to operation 40, so the request stays pending until the
    // test sends the reply by hand.
    server.withhold(40);
    mgr().SendProto(40, Text("q"));
    ASSERT_EQ(SendPacketPool::WorkList().size(), 1u);
    const int16_t seq = SendPacketPool::WorkList()[0]->SeqID();
    // Neither 0 nor the negated number of the request counts as its reply. Only a frame with
    // exactly the same sequence number takes it off the work list, as the last part shows.
    for (int16_t pushSeq : {int16_t(0), int16_t(-seq)}) {
        server.send(0, Frame{pushSeq, 41, Text("push")});
        ASSERT_TRUE(PumpUntil([&] { return tcp().PendingFrames() == 0 && List("msgs").ends_with("41=push"); }));
        EXPECT_EQ(SendPacketPool::WorkList().size(), 1u);
    }
    server.send(0, Frame{seq, 40, Text("reply")});
    ASSERT_TRUE(PumpUntil([&] { return List("msgs").ends_with("40=reply"); }));
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
}

// Out-of-bounds lengths close the connection as a read error; undecipherable bodies are dropped.
TEST_F(ConnectionTest, BadFrameLengthsResetAsReadErrors) {
    // A negative length, one just above the maximum, and the lowest 32-bit value.
    for (int32_t bad : {-1, TcpNet::MAX_FRAME_LENGTH + 1, int32_t(0x80000000)}) {
        SCOPED_TRACE(bad);
        log.clear();
        env.run("events = {}");
        Connect();
        // Every pass opens a new connection on the same server, so the newest one has the highest
        // index.
        const size_t conn = server.accepted() - 1;
        Bytes bytes = Length(bad);
        // A length alone is not looked at until one more byte follows, so this byte sets off the
        // check.
        bytes.push_back(0);
        server.send_raw(conn, bytes);
        ASSERT_TRUE(PumpUntil([&] { return HasEvent("NetError:"); }));
        EXPECT_EQ(tcp().CurNetState(), NetState::Err_OnRead);
        // The flag after NetError is the login state, false here because the test only connects.
        EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(mgr().PublicValue()) + ",NetError:false");
        EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.OnNetStateChanged, current error state Err_OnRead"));
        EXPECT_TRUE(Logged("TcpNet.Reset, current state Err_OnRead, exception msg \ndetail: received frame length " +
                           std::to_string(bad)));
        // The reset also throws away the bytes received so far, so nothing of them can leak into
        // the next connection.
        EXPECT_EQ(tcp().leftLen(), 0u);
        EXPECT_TRUE(Server::wait_until([&] { return !server.is_open(conn); }));
    }
}

// A bad length arrives while a request goes out: the read failure is the cause, not the write it breaks.
TEST_F(ConnectionTest, ReadFailureWinsOverTheWriteItBreaks) {
    Connect();
    const size_t conn = server.accepted() - 1;
    Bytes bytes = Length(-1);
    bytes.push_back(0);
    server.send_raw(conn, bytes);
    // The I/O thread has closed the connection; its reset waits for the main thread's pump.
    ASSERT_TRUE(Server::wait_until([&] { return !server.is_open(conn); }));
    // The state changes only when the main thread runs the reset, so it still reads Connected
    // although the socket is closed. This is the gap in which the send below happens.
    ASSERT_EQ(tcp().CurNetState(), NetState::Connected);
    mgr().SendProto(40, Text("x"));
    // The failing write makes the reset happen inside SendProto, without a pump, and it takes over
    // the read error that came first.
    EXPECT_EQ(tcp().CurNetState(), NetState::Err_OnRead);
    EXPECT_TRUE(Logged("TcpNet.Reset, current state Err_OnRead, exception msg \ndetail: received frame length -1"));
    EXPECT_FALSE(Logged("TcpNet.Reset, new state Err_BeginWrite"));
    // The condition is never true, so this pumps for the whole 20 ms and gives the waiting reset
    // its chance to run.
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));  // the handed-over reset changes nothing now
    // A single NetError shows that the late reset did not raise a second one.
    EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(mgr().PublicValue()) + ",NetError:false");
}

TEST_F(ConnectionTest, UndecipherableFramesAreDroppedAndTheRequestStaysPending) {
    ConnectAndExchange();
    server.withhold(42);
    mgr().SendProto(42, {});
    const int16_t seq = SendPacketPool::WorkList().at(0)->SeqID();
    Bytes odd = Length(12);  // not a multiple of 8
    // Four length bytes and 12 bytes of body make 16, so the frame is complete and fails only in
    // decryption.
    odd.resize(16, 0xAB);
    Bytes wrongKey = ClientFrame(seq, 42, Text("x"), kBuiltin);  // the key before the exchange
    for (const Bytes& b : {odd, wrongKey}) server.send_raw(0, b);
    // An empty queue alone could also mean that the frames have not arrived yet. Waiting for two
    // logged errors makes sure both were taken out and dropped.
    ASSERT_TRUE(PumpUntil([&] { return tcp().PendingFrames() == 0 && log.count(LogLevel::error) >= 2; }));
    EXPECT_EQ(List("msgs"), "");
    // The second frame names the sequence number of the request, but as it cannot be decrypted it
    // does not release it.
    EXPECT_EQ(SendPacketPool::WorkList().size(), 1u);
    EXPECT_EQ(tcp().CurNetState(), NetState::Connected);
}

TEST_F(ConnectionTest, SendRulesNotConnectedDuplicatesAndWhiteLists) {
    mgr().SendProto(5, Text("early"));
    EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.SendProto, send fail: not connect"));
    ConnectAndExchange();
    // Without echoes no reply arrives, so tracked requests stay on the work list and the repeat of
    // 5 meets a pending one.
    server.set_echo(false);
    log.clear();
    // 5: on neither list; 7: may be sent again while pending; 8: not tracked at all.
    for (int16_t op : {5, 5, 7, 7, 8, 8}) mgr().SendProto(op, Text("p"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.SendProto, send fail: last request with the same opid has not received"));
    std::vector<int16_t> pending;
    for (auto& p : SendPacketPool::WorkList()) pending.push_back(p->OpID());
    EXPECT_EQ(pending, (std::vector<int16_t>{5, 7, 7}));
    mgr().SendProto(9);  // no payload: the plaintext is the 4 header bytes only
    // Seven frames: the key exchange as operation 1, the five accepted sends, and operation 9.
    ASSERT_TRUE(Server::wait_until([&] { return server.received(0).size() == 7; }));
    auto got = server.received(0);
    std::vector<int16_t> ops, seqs;
    for (auto& f : got) ops.push_back(f.op), seqs.push_back(f.seq);
    EXPECT_EQ(ops, (std::vector<int16_t>{1, 5, 7, 7, 8, 8, 9}));
    // The numbers have no gap, so the refused send did not use one up.
    EXPECT_EQ(seqs, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(got.back().payload.empty());
}

TEST_F(ConnectionTest, SequenceNumbersWrapFrom32767To1) {
    // Connecting without the key exchange sends nothing, so the first packet of the loop gets
    // number 1.
    Connect();
    server.set_echo(false);
    for (int i = 0; i < 32768; ++i) {
        mgr().SendProto(8, {});  // untracked, so nothing stays pending
        // Packets whose write is in flight are not reused: let them drain now and then.
        if (i % 64 == 63) {
            ASSERT_TRUE(Server::wait_until([&] { return server.received(0).size() == size_t(i) + 1; }));
        }
    }
    EXPECT_EQ(tcp().LastInternalID(), 1);
    ASSERT_TRUE(Server::wait_until([&] { return server.received(0).size() == 32768; }, 20s));
    auto got = server.received(0);
    // Index 32766 is the 32767th packet and carries the highest number. The next one starts again
    // at 1, which skips 0 and the negative numbers.
    EXPECT_EQ(got[32766].seq, 32767);
    EXPECT_EQ(got[32767].seq, 1);
}

TEST_F(ConnectionTest, WaitNoticeAndOverdueResetFollowTheClock) {
    Login();
    server.withhold(50);
    mgr().SendProto(50, {});
    // 10.5 s without a reply is enough for the notice but far from the 30 s that cause a reset.
    app().clock().advance(10.5);
    mgr().Update();
    mgr().Update();
    // Two steps past the limit raise the notice once, not once per step.
    EXPECT_EQ(List("waits"), "true");
    EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.CheckTimeout, message 50 timeout"));
    const int16_t seq = SendPacketPool::WorkList().at(0)->SeqID();
    server.send(0, Frame{seq, 50, {}});
    // The late reply takes the notice back with "false".
    ASSERT_TRUE(PumpUntil([&] { return List("waits") == "true,false"; }));

    // Overdue past 30 s: reset with "NetError" carrying the login flag, nothing pending after.
    mgr().SendProto(50, {});
    app().clock().advance(30.5);
    mgr().Update();
    EXPECT_EQ(tcp().CurNetState(), NetState::Req_Life_Max);
    EXPECT_TRUE(List("events").ends_with(",NetError:true"));
    EXPECT_TRUE(SendPacketPool::WorkList().empty());
    // The event still reported true, so it carries the login state from before the reset cleared
    // it.
    EXPECT_FALSE(tcp().HasLogin());
}

TEST_F(ConnectionTest, BeforeLoginNoNoticeAndTheOverdueResetSaysFalse) {
    ConnectAndExchange();
    server.withhold(51);
    mgr().SendProto(51, {});
    // The same wait would raise the notice after a login; before it the script hears nothing.
    app().clock().advance(20);
    mgr().Update();
    EXPECT_EQ(List("waits"), "");
    // The two steps add up to 30.5 s, past the overdue limit, which applies with or without a
    // login.
    app().clock().advance(10.5);
    mgr().Update();
    EXPECT_TRUE(List("events").ends_with(",NetError:false"));
}

TEST_F(ConnectionTest, HeartbeatAtTheNextStepAfterLoginThenEveryTenSeconds) {
    ConnectAndExchange();
    app().clock().advance(30);
    mgr().Update();
    EXPECT_EQ(Pings(), 0);  // not logged in
    // No ping was sent during the 30 s before the login, and the first one goes out in the next
    // step without waiting for an interval.
    mgr().OnLoginOver(true);
    mgr().Update();
    EXPECT_EQ(Pings(), 1);
    app().clock().advance(9.9);
    mgr().Update();
    EXPECT_EQ(Pings(), 1);
    // 9.9 and 0.2 make 10.1 s since the last ping, just past the interval.
    app().clock().advance(0.2);
    mgr().Update();
    EXPECT_EQ(Pings(), 2);
    // Stepping frames drives the same clock; a resume makes it due at once.
    step(20, 0.5f);
    mgr().Update();
    EXPECT_EQ(Pings(), 3);
    mgr().OnApplicationPause(true);
    mgr().Update();
    // Pausing by itself sends nothing; only the resume makes the next ping due.
    EXPECT_EQ(Pings(), 3);
    mgr().OnApplicationPause(false);
    mgr().Update();
    EXPECT_EQ(Pings(), 4);
}

// Each reset state: its log lines and script event.
TEST_F(ConnectionTest, ForcedResetsLogAndRaiseByState) {
    struct Case {
        NetState state;
        bool login;
        std::string event;  // appended to the events after ConnectCpl
        bool logged;
    };
    // ForceQuit is logged but raises no event, and None is silent altogether. A failed connect
    // reports through ConnectCpl with 0 and not through NetError.
    const Case cases[] = {
        {NetState::Req_Life_Max, true, ",NetError:true", true},
        {NetState::Req_Life_Max, false, ",NetError:false", true},
        {NetState::ForceQuit, true, "", true},
        {NetState::Err_OnConnect, false, ",ConnectCpl:0", true},
        {NetState::None, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NetStateName(c.state)));
        env.run("events = {}");
        // Each pass connects afresh, which works only because the reset of the pass before has
        // left the client disconnected.
        c.login ? Login() : ConnectAndExchange();
        log.clear();
        // Setting up the connection raises events of its own, so the check compares against a
        // snapshot taken just before the reset.
        const std::string before = List("events");
        // The reset runs inside this call, so its results can be checked without a pump.
        mgr().Test(int32_t(c.state));
        EXPECT_EQ(tcp().CurNetState(), c.state);
        EXPECT_EQ(List("events"), before + c.event);
        EXPECT_EQ(log.contains(LogLevel::error, "TcpNet.Reset, current state " + std::string(NetStateName(c.state)) +
                                                    ", exception msg "),
                  c.logged);
        EXPECT_FALSE(mgr().IsConnect());
        // The exchanged key belongs to the old connection. The next one has to begin with the
        // built-in key again, or its exchange could not be read.
        EXPECT_EQ(mgr().EncryptKey(), kBuiltin);
    }
}

TEST_F(ConnectionTest, ReadErrorWhileTheClientIsStillConnectedOnlyLogs) {
    ConnectAndExchange();
    log.clear();
    // A reported read error does not end a connection whose client still counts as connected: one
    // log line, and state and connection stay as they are.
    mgr().Test(int32_t(NetState::Err_OnRead));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text,
              "TcpNet.Reset, new state Err_OnRead, tcpClient ok? True, tcpClient.Connected? True, exception msg ");
    EXPECT_EQ(tcp().CurNetState(), NetState::Connected);
    EXPECT_TRUE(mgr().IsConnect());
}

TEST_F(ConnectionTest, PeerClosesBecomeResetsWithTheirState) {
    // Both a half close and an orderly one show up as a read of zero bytes, while a connection
    // reset makes the read fail.
    const std::pair<game_server::CloseKind, NetState> cases[] = {
        {game_server::CloseKind::half, NetState::ReadZero},
        {game_server::CloseKind::orderly, NetState::ReadZero},
        {game_server::CloseKind::reset, NetState::Err_OnRead},
    };
    for (auto [how, state] : cases) {
        SCOPED_TRACE(std::string(NetStateName(state)));
        env.run("events = {}");
        Login();
        log.clear();
        server.close(server.accepted() - 1, how);
        ASSERT_TRUE(PumpUntil([&] { return HasEvent("NetError:"); }));
        EXPECT_EQ(tcp().CurNetState(), state);
        EXPECT_TRUE(List("events").ends_with(",NetError:true"));
        const std::string name(NetStateName(state));
        // Connected is False here, unlike in the test before, and so the reset is carried out and
        // not only logged.
        EXPECT_TRUE(Logged("TcpNet.Reset, new state " + name + ", tcpClient ok? True, tcpClient.Connected? False, exception msg"));
        EXPECT_TRUE(log.contains(LogLevel::error, "TcpNet.OnNetStateChanged, current error state " + name));
    }
}

TEST_F(ConnectionTest, FailedConnectsRaiseConnectCplZero) {
    uint16_t closedPort = 0;
    {
        // The server exists just long enough to obtain a port number. Once it is destroyed nobody
        // listens there, so the connect is refused.
        Server gone;
        closedPort = gone.port();
    }
    mgr().Connect("127.0.0.1", closedPort);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("ConnectCpl:"); }));
    EXPECT_EQ(List("events"), "ConnectCpl:0");
    EXPECT_EQ(tcp().CurNetState(), NetState::Err_OnConnect);

    mgr().Connect("127.0.0.1", 0);  // refused before it starts
    // The second event is there without a pump, as this failure is reported inside Connect()
    // itself.
    EXPECT_EQ(List("events"), "ConnectCpl:0,ConnectCpl:0");
    EXPECT_EQ(tcp().CurNetState(), NetState::Err_BeginConnect);
    EXPECT_TRUE(Logged("TcpNet.Reset, current state Err_BeginConnect, exception msg \ndetail: "));
}

TEST_F(ConnectionTest, ConnectWhileConnectingOrConnectedIsIgnoredSilently) {
    mgr().Connect("127.0.0.1", server.port());
    log.clear();
    // The first connect has not been marked complete yet, since no Update() has run in between.
    mgr().Connect("127.0.0.1", server.port());
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("ConnectCpl:"); }));
    mgr().Connect("127.0.0.1", server.port());
    mgr().Connect();
    EXPECT_TRUE(log.lines().empty());
    // One accepted connection shows that the repeated calls opened no others.
    EXPECT_TRUE(Server::wait_until([&] { return server.accepted() == 1; }));
    EXPECT_TRUE(mgr().IsSameAddr("127.0.0.1", server.port()));
    // The comparison is by the text of the address; the name is not resolved to 127.0.0.1.
    EXPECT_FALSE(mgr().IsSameAddr("localhost", server.port()));
}

// A completion of a connection that has since been replaced changes nothing.
TEST_F(ConnectionTest, AnOldConnectionsHandOverChangesNothing) {
    Connect();
    server.close(0, game_server::CloseKind::half);
    // The zero-byte read's reset is handed over but not yet run.
    ASSERT_TRUE(Server::wait_until([&] { return mgr().GetLoom()->Pending() >= 1; }));
    // The old connection is taken down while its reset is still waiting, so that reset will run
    // when a new connection is in place.
    mgr().Disconnect();
    log.clear();
    env.run("events = {}");
    Connect();
    mgr().Update();
    EXPECT_FALSE(Logged("TcpNet.Reset"));
    EXPECT_EQ(List("events"), "ConnectCpl:" + std::to_string(mgr().PublicValue()));
    EXPECT_EQ(tcp().CurNetState(), NetState::Connected);
    // Index 1 is the new connection on the server's side. A delivered message proves that it still
    // works after the old reset has run.
    server.send(1, Frame{0, 60, Text("new")});
    ASSERT_TRUE(PumpUntil([&] { return List("msgs") == "60=new"; }));
}

}  // namespace
