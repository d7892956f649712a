/*
 * Drives RtCoMgr through the fixture's frame loop and pins the frame in which a routine resumes
 * after each kind of wait, and what stopping, throwing or starting inside a step does to the walk
 * over the list. Small routines write frame numbers into variables owned by the test body, with -1
 * meaning not resumed yet. Tests begin in frame 0 of a fresh world, so a logged number equals the
 * steps taken so far. The last two tests turn to the shared RtCoMgr and MonoCoMgr objects instead
 * of the fixture's scheduler.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "boot/Launcher.h"
#include "core/MonoCoMgr.h"
#include "core/RtCoMgr.h"
#include "core/Wait_AO.h"
#include "core/Wait_Co.h"
#include "core/Wait_Frame.h"
#include "core/Wait_Sec.h"
#include "core/Wait_WebReq.h"
#include "support/app_fixture.h"

namespace {

using engine::Routine;

int64_t frame() { return engine::app().time().frame_count; }

// The wait is a by-value parameter, so the coroutine frame keeps it alive; resumed is a bare
// pointer and must outlive the routine.
Routine wait_on(std::shared_ptr<IWait> w, int64_t* resumed) {
    co_yield w;
    *resumed = frame();
}
Routine wait_none(int64_t* resumed) {
    co_yield nullptr;
    *resumed = frame();
}
// Yields something that is not an IWait. The not_a_wait case expects it to cost one frame, as
// nullptr does, and not five seconds.
Routine wait_engine_seconds(int64_t* resumed) {
    co_yield engine::WaitSeconds{5};
    *resumed = frame();
}
// Yields n times, noting each frame it runs in.
Routine steps(int n, std::vector<int64_t>* log) {
    // n yields give n + 1 entries: steps(2) started in frame 0 logs 0, 1, 2, while steps(0) logs
    // once and is over within Start.
    for (int i = 0; i < n; ++i) {
        log->push_back(frame());
        co_yield nullptr;
    }
    log->push_back(frame());
}
// Never yields, so an exception from fn surfaces while the routine is being started. The co_return
// is what makes this a coroutine.
Routine body(std::function<void()> fn) {
    fn();
    co_return;
}

// A fresh world with a scheduler of its own on "[RtCo]", driven by the real loop.
class RtCoTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        mgr.emplace();
    }
    void TearDown() override {
        // The scheduler goes before the world that holds its object, the reverse of SetUp.
        mgr.reset();
        AppTest::TearDown();
    }
    std::optional<RtCoMgr> mgr;
};

struct TimingCase {
    const char* name;
    // A factory and not a ready routine, because each routine needs the address of the running
    // test's own variable.
    std::function<Routine(int64_t*)> make;
    int64_t resumed_in;  // frame, started in frame 0
};

class RtCoTiming : public RtCoTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(RtCoTiming, ResumesInTheExpectedFrame) {
    int64_t resumed = -1;
    ASSERT_TRUE(mgr->Start(GetParam().make(&resumed)).get());
    EXPECT_EQ(resumed, -1);
    // Six frames outlast the slowest case, so a late resume shows up as a wrong number.
    step(6, 0.02f);
    EXPECT_EQ(resumed, GetParam().resumed_in);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RtCoTiming,
    ::testing::Values(
        TimingCase{"none", [](int64_t* r) { return wait_none(r); }, 1},
        TimingCase{"not_a_wait", [](int64_t* r) { return wait_engine_seconds(r); }, 1},
        TimingCase{"frame0", [](int64_t* r) { return wait_on(std::make_shared<Wait_Frame>(0), r); }, 1},
        TimingCase{"frame1", [](int64_t* r) { return wait_on(std::make_shared<Wait_Frame>(1), r); }, 1},
        TimingCase{"frame3", [](int64_t* r) { return wait_on(std::make_shared<Wait_Frame>(3), r); }, 3},
        // 0.02 per frame: the sum reaches 0.05 in frame 3.
        TimingCase{"sec_0_05", [](int64_t* r) { return wait_on(std::make_shared<Wait_Sec>(0.05f), r); }, 3},
        TimingCase{"sec_0", [](int64_t* r) { return wait_on(std::make_shared<Wait_Sec>(0.0f), r); }, 1},
        TimingCase{"co_none", [](int64_t* r) { return wait_on(std::make_shared<Wait_Co>(nullptr), r); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty frames at scale 0 add nothing to the wait. At scale 2, frame 21 brings the sum to 0.04,
// still short of 0.05, and frame 22 brings it to 0.08.
TEST_F(RtCoTest, SecondsCountScaledTime) {
    int64_t resumed = -1;
    mgr->Start(wait_on(std::make_shared<Wait_Sec>(0.05f), &resumed));
    engine::app().time().time_scale = 0;
    step(20);
    EXPECT_EQ(resumed, -1);
    engine::app().time().time_scale = 2;
    step(2);  // 0.04 per frame now
    EXPECT_EQ(resumed, 22);
}

TEST_F(RtCoTest, FirstStepRunsInStartAndFinishedRoutinesAreNotListed) {
    std::vector<int64_t> ran;
    // A routine that ends in its first step leaves nothing to hold on to, so Start returns null.
    EXPECT_EQ(mgr->Start(steps(0, &ran)).get(), nullptr);
    EXPECT_EQ(ran, (std::vector<int64_t>{0}));
    EXPECT_EQ(mgr->Count(), 0);

    auto co = mgr->Start(steps(2, &ran));
    EXPECT_EQ(mgr->Count(), 1);
    step(3);
    EXPECT_EQ(ran, (std::vector<int64_t>{0, 0, 1, 2}));
    EXPECT_FALSE(co->ie.valid());
    EXPECT_EQ(mgr->Count(), 0);
}

TEST_F(RtCoTest, StartedDuringAStepWaitsForTheNextFrame) {
    std::vector<int64_t> inner;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame, so
    // outer must stay in scope while its routine can still be stepped.
    auto outer = [&]() -> Routine {
        co_yield nullptr;
        mgr->Start(steps(1, &inner));
    };
    mgr->Start(outer());
    step(2);
    // The 1 comes from the first step inside Start. Had the walk of frame 1 also reached the new
    // entry, the log would hold 1 twice.
    EXPECT_EQ(inner, (std::vector<int64_t>{1, 2}));
}

TEST_F(RtCoTest, WaitingOnAnotherRoutine) {
    // The waiter listed first sees the end one frame late; listed after, in the same frame.
    std::vector<int64_t> target_log;
    int64_t early = -1, late = -1;
    std::shared_ptr<Wait_Co> w1 = std::make_shared<Wait_Co>(nullptr);
    mgr->Start(wait_on(w1, &early));
    auto target = mgr->Start(steps(2, &target_log));
    mgr->Start(wait_on(std::make_shared<Wait_Co>(target), &late));
    // The waiter has to be started before its target exists, so the target is filled in here,
    // before the first step. Left null, the wait would be over in frame 1.
    w1->co = target;
    step(4);
    EXPECT_EQ(target_log.back(), 2);
    EXPECT_EQ(late, 2);
    EXPECT_EQ(early, 3);
}

TEST_F(RtCoTest, StoppedRoutinesNeverResumeAndTheirWaitNeverEnds) {
    std::vector<int64_t> ran;
    int64_t resumed = -1;
    auto co = mgr->Start(steps(5, &ran));
    mgr->Start(wait_on(std::make_shared<Wait_Co>(co), &resumed));
    mgr->Stop(co);
    mgr->Stop(co);       // not listed any more: ignored
    mgr->Stop(nullptr);  // ignored
    step(8);
    EXPECT_EQ(ran, (std::vector<int64_t>{0}));
    // Stopping leaves ie valid, unlike finishing, so a Wait_Co on this routine has no end to see.
    EXPECT_TRUE(co->ie.valid());
    EXPECT_EQ(resumed, -1);
}

TEST_F(RtCoTest, StopAllInsideAStep) {
    std::vector<int64_t> after, restarted;
    int resumes_of_stopper = 0;
    auto stopper = [&]() -> Routine {
        co_yield nullptr;
        // Drops the running routine too, so its next yield is its last. The routine started right
        // after is listed anew and must survive the clearing.
        mgr->StopAll();
        mgr->Start(steps(1, &restarted));
        co_yield nullptr;
        ++resumes_of_stopper;
    };
    mgr->Start(stopper());
    mgr->Start(steps(5, &after));
    step(3);
    EXPECT_EQ(resumes_of_stopper, 0);
    EXPECT_EQ(after, (std::vector<int64_t>{0}));          // the walk ended after the stopper
    EXPECT_EQ(restarted, (std::vector<int64_t>{1, 2}));  // first step at once, then next frame
    EXPECT_EQ(mgr->Count(), 0);
}

TEST_F(RtCoTest, ARoutineThatStopsItselfAndFinishesIsRemovedOnce) {
    engine::Ref<CoWrap> self;
    std::vector<int64_t> other;
    // Yields first so that self is assigned by the time Stop reads it; in the first step, inside
    // Start, it would still be null.
    auto r = [&]() -> Routine {
        co_yield nullptr;
        mgr->Stop(self);
    };
    self = mgr->Start(r());
    mgr->Start(steps(3, &other));
    step(4);
    // A second removal could take out the neighbour or make the walk skip it; the unbroken log
    // shows neither happened.
    EXPECT_EQ(other, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(mgr->Count(), 0);
    EXPECT_FALSE(self->ie.valid());
}

TEST_F(RtCoTest, AnErrorEndsTheStepTheWalkAndTheRoutine) {
    std::vector<int64_t> after;
    int64_t waiter = -1;
    auto thrower = []() -> Routine {
        co_yield nullptr;
        throw std::runtime_error("boom");
    };
    // An error in the first step goes straight to the caller of Start, whereas later steps have no
    // such caller and their errors are logged.
    EXPECT_THROW(mgr->Start(body([] { throw std::runtime_error("first"); })), std::runtime_error);
    EXPECT_EQ(mgr->Count(), 0);

    auto bad = mgr->Start(thrower());
    mgr->Start(wait_on(std::make_shared<Wait_Co>(bad), &waiter));
    mgr->Start(steps(3, &after));
    step(1);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "boom"));
    EXPECT_EQ(after, (std::vector<int64_t>{0}));  // the rest of frame 1's walk did not run
    step(1);
    EXPECT_FALSE(bad->ie.valid());  // reported finished at its next step, then removed
    EXPECT_EQ(waiter, 2);
    EXPECT_EQ(after, (std::vector<int64_t>{0, 2}));
    // Only steps(3) is left: having lost frame 1, it has logged twice and still has two entries to
    // write.
    EXPECT_EQ(mgr->Count(), 1);
}

TEST_F(RtCoTest, WaitsOnOperations) {
    struct Request : IWebRequest {
        engine::Ref<engine::AsyncOperation> op = engine::make_object<engine::AsyncOperation>();
        int sent = 0;
        engine::Ref<engine::AsyncOperation> SendWebRequest() override {
            ++sent;
            return op;
        }
    };
    auto req = std::make_shared<Request>();
    auto ao = engine::make_object<engine::AsyncOperation>();
    int64_t web = -1, op = -1, broken = -1;
    auto wait = std::make_shared<Wait_WebReq>(req);
    EXPECT_EQ(req->sent, 1);  // sent when the wait is made
    mgr->Start(wait_on(wait, &web));
    mgr->Start(wait_on(std::make_shared<Wait_AO>(ao), &op));
    mgr->Start(wait_on(std::make_shared<Wait_AO>(nullptr), &broken));
    step(2);
    // Both operations complete between frames 2 and 3, so both waits end in frame 3.
    ao->complete();
    req->op->complete();
    step(1);
    EXPECT_EQ(op, 3);
    EXPECT_EQ(web, 3);
    step(2);
    EXPECT_EQ(broken, -1);
    // The wait without an operation logs one error per frame and never ends: 2 + 1 + 2 steps make
    // five.
    EXPECT_EQ(log.count(engine::LogLevel::error), 5u);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "Wait_AO.Tick, the operation is none or destroyed"));
}

TEST_F(RtCoTest, TheClassWideSchedulerLivesOnAKeptObject) {
    // The fixture's scheduler and world are dropped first, so that the object found below can only
    // be the one made by the class-wide scheduler.
    mgr.reset();
    engine::World::get().reset();
    RtCoMgr& s = RtCoMgr::_();
    EXPECT_EQ(&s, &RtCoMgr::_());
    auto* go = world().find("[RtCo]");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->scene(), world().kept_scene());
    auto& reserved = Launcher::reserveObj;
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), "[RtCo]"), reserved.end());

    std::vector<int64_t> ran;
    s.Start(steps(10, &ran));
    step(2);
    EXPECT_EQ(ran.size(), 3u);
    // Quitting empties the list.
    engine::app().send_quit();
    EXPECT_EQ(s.Count(), 0);
}

TEST_F(RtCoTest, MonoCoMgrLendsEngineRoutines) {
    MonoCoMgr* m = MonoCoMgr::Instance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, MonoCoMgr::Instance());
    EXPECT_EQ(m->game_object()->name(), "MonoCoMgr");
    EXPECT_EQ(m->game_object()->hide_flags(), 61u);
    std::vector<int64_t> ran;
    // Run by the engine on the component, not by RtCoMgr, yet with the same timing: the first step
    // runs at once, then one per frame.
    engine::start_routine(*m, steps(2, &ran));
    step(2);
    EXPECT_EQ(ran, (std::vector<int64_t>{0, 1, 2}));
}

}  // namespace
