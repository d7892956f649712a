/*
 * Exercises the development components in a running test app: the tests build objects, step frames
 * and then check public fields or the captured log. Startup types are registered before each test,
 * because the scene document and the registry look components up by name. Where a component acts
 * on being enabled or started, its object can be held inactive until the fields are set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "boot/DevComponents.h"
#include "boot/StartupTypes.h"
#include "cdn_server.h"
#include "engine/scene/document.h"
#include "support/app_fixture.h"

using namespace engine;

namespace {

class DevComponents : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_startup_types();
    }
    std::vector<std::string> info() const {
        std::vector<std::string> out;
        for (auto& l : log.lines())
            if (l.level == LogLevel::info) out.push_back(l.text);
        return out;
    }
    int frame() const { return int(App::get().time().frame_count); }
};

TEST_F(DevComponents, EveryTypeAScenesMayNameIsThere) {
    auto roots = build_document(R"({"objects": [{"name": "Bench", "components": [
        {"type": "MemoryStats", "fields": {"isShow": true, "statsText": "mem"}},
        {"type": "MyTransform", "fields": {"width": 2, "step": 0.5}},
        {"type": "TestDestroy"}, {"type": "TestHttp"}, {"type": "Tester"}]}]})",
                                "bench.json");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->components().size(), 6u);  // with the transform
    EXPECT_TRUE(roots[0]->get_component<MemoryStats>()->isShow);
    EXPECT_EQ(roots[0]->get_component<MyTransform>()->step, 0.5f);
    for (const char* name : {"Base", "SettingsScriptableObject", "DisplayWithoutEdit"})
        EXPECT_NE(reflect::Registry::instance().find(name), nullptr) << name;
}

TEST_F(DevComponents, TestDestroyLogsItsFramesAndItsRoutineChain) {
    auto go = GameObject::create("T");
    auto* t = go->add_component<TestDestroy>();
    step();
    int f0 = frame();
    t->Test();
    step(5);
    t->Del();
    step();
    const std::string self = "T (TestDestroy)";
    auto n = [&](int d) { return std::to_string(f0 + d); };
    // With f0 = 1, Test, Test1 and __Test log in frame 1, before the routine first waits; Test2 to
    // Test4 then take a frame each, 2 to 4. Del is called after five steps, in frame 6, and the
    // destruction is logged a step later, in frame 7.
    std::vector<std::string> want = {"Start " + self + "/" + std::to_string(f0),
                                     "Test " + n(0),
                                     "Test1 " + n(0),
                                     "__Test " + n(0),
                                     "Test2 " + n(1),
                                     "Test3 " + n(2),
                                     "Test4 " + n(3),
                                     "Del " + self + "/" + n(5),
                                     "Destroy " + self + "/" + n(6)};
    // Compares the whole info log, so an extra or reordered line fails too.
    EXPECT_EQ(info(), want);
}

TEST_F(DevComponents, MemoryStatsShowsAndHidesItsParts) {
    auto go = GameObject::create("Stats");
    // Inactive while the component is added, so being enabled waits for set_active(true) below;
    // the label can be wired and shown first, which makes the hiding visible.
    go->set_active(false);
    auto* m = go->add_component<MemoryStats>();
    auto label = GameObject::create("Label", true);
    m->text = Ref<RichText>(label->add_component<RichText>());
    m->Show(true);
    EXPECT_TRUE(m->isShow);
    EXPECT_TRUE(label->active_self());
    go->set_active(true);  // enabled: hidden
    EXPECT_FALSE(m->isShow);
    EXPECT_FALSE(label->active_self());
}

TEST_F(DevComponents, MyTransformRecordsItsPlacementAndSamplesOnRequest) {
    auto go = GameObject::create("Geo");
    go->transform()->set_local_position({1, 2, 3});
    go->transform()->set_local_scale({2, 2, 2});
    auto* m = go->add_component<MyTransform>();
    m->width = 1;
    m->step = 0.5f;
    // A request flag: the component samples during the next step and clears it, so one setting
    // gives one sampling.
    m->test1 = true;
    step();
    EXPECT_EQ(m->position.y, 2);
    EXPECT_EQ(m->lossyScale.x, 2);
    EXPECT_FALSE(m->test1);
    // Width 1 in steps of 0.5 gives 1 / 0.5 + 1 = 3 points a side, 9 in all; index 4 = 1 * 3 + 1
    // is the middle one.
    ASSERT_EQ(m->coords.size(), 9u);  // a 3 x 3 grid
    EXPECT_EQ(m->diagonal.size(), 3u);
    EXPECT_EQ(m->distances[4], 0);     // the centre stays
    EXPECT_GT(m->distances[0], 0);
    EXPECT_LT(m->coords[0].x, 0);      // a corner is pushed outward
    EXPECT_EQ(m->colorRanges.size(), 3u);
}

TEST_F(DevComponents, TestHttpLogsEachAnswer) {
    testing_support::TempDir files;
    files.write("ping.txt", "pong");
    cdn::Options o;
    o.primary_root = files.path();
    // Declared after files, so the server is destroyed before the folder it serves.
    std::optional<cdn::Server> server;
    server.emplace(o);
    ASSERT_TRUE(server->start());
    auto go = GameObject::create("Http");
    go->set_active(false);
    go->add_component<TestHttp>()->url = server->base_url() + "/cdn/ping.txt";
    go->set_active(true);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto answers = [&] {
        int n = 0;
        for (auto& l : log.lines()) n += l.text.ends_with("ping.txt: pong");
        return n;
    };
    // Answers arrive over several frames; the loop ends at three or after 10 seconds, so a lost
    // answer fails the check below instead of hanging.
    while (answers() < 3 && std::chrono::steady_clock::now() < end) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(answers(), 3);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

}  // namespace
