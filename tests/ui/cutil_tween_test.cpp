// CUtil's tween wrappers over fixed frames: start, middle and end values, time scales, targets,
// loops and the refusals.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "boot/StartupTypes.h"
#include "core/CUtil.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/render/mesh.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui_fixture.h"
#include "ui/VisualWidgets.h"

namespace {

using namespace engine;

// Fixture for the wrapper tests. The tests step frames by hand, so a tween's progress follows from
// the number and length of the frames, not from the wall clock.
class TweenWrapperTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_startup_types();
    }
    void TearDown() override {
        // Some tests end with tweens still running, such as the breathing fade, and some callbacks
        // refer to locals of the test body. They are dropped here, before another frame can call
        // them.
        tween::clear();
        // The time scale belongs to the shared App, so the 0.5 set by one test would otherwise
        // slow the tweens of the next.
        App::get().time().time_scale = 1;
        UiTest::TearDown();
    }
};

using Values = std::vector<float>;

// One row of the table below. The start function prepares the object, starts the tween and hands
// back a reader, so the loop can check values of different kinds in the same way.
struct Case {
    const char* name;
    // Starts the tween (1 s, linear, no delay) on a fresh object; returns the reader of the value.
    std::function<std::function<Values()>(ui_testing::UiTest&, GameObject*)> start;
    // What the reader gives before the first frame and after the last. For the callback tweens,
    // from is the placeholder in the holder, not the start value of the tween.
    Values from, to;
};

// These flatten each type into a list of floats, so that one comparison serves all rows.
Values v3(Vector3 v) { return {v.x, v.y, v.z}; }
Values v2(Vector2 v) { return {v.x, v.y}; }
Values col(Color c) { return {c.r, c.g, c.b, c.a}; }

// The size check guards the indexing below. As an ASSERT in a helper it leaves only this function,
// and the calling test goes on.
void expect_near(const Values& got, const Values& want, const char* name, const char* when) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << name << " " << when << " [" << i << "]";
}

// With a linear ease the value at half time is the mean of both ends, which the table test relies
// on.
const int L = ease::linear;

TEST_F(TweenWrapperTest, EveryValueWrapperGoesFromTheCurrentValueToItsEnd) {
    const std::vector<Case> cases = {
        {"DOMove", [](auto&, GameObject* go) {
             go->transform()->set_position({1, 2, 3});
             CUtil::DOTween_DOMove(go->transform(), {3, 4, 5}, 1, 0, L, nullptr);
             return [go] { return v3(go->transform()->position()); };
         }, {1, 2, 3}, {3, 4, 5}},
        {"DOLocalMove", [](auto&, GameObject* go) {
             go->transform()->set_local_position({0, 0, 0});
             CUtil::DOTween_DOLocalMove(go->transform(), {10, -10, 0}, 1, 0, L, nullptr);
             return [go] { return v3(go->transform()->local_position()); };
         }, {0, 0, 0}, {10, -10, 0}},
        {"DOLocalMoveExt", [](auto&, GameObject* go) {
             CUtil::DOTween_DOLocalMoveExt(go->transform(), {0, 8, 0}, 1, 0, L, nullptr);
             return [go] { return v3(go->transform()->local_position()); };
         }, {0, 0, 0}, {0, 8, 0}},
        {"DOScaleExt", [](auto&, GameObject* go) {
             CUtil::DOTween_DOScaleExt(go->transform(), {3, 3, 1}, 1, 0, L, nullptr);
             return [go] { return v3(go->transform()->local_scale()); };
         }, {1, 1, 1}, {3, 3, 1}},
        {"DOScale", [](auto&, GameObject* go) {
             // Only x and y have somewhere to go: half way the scale is (0.5, 1.5, 1).
             CUtil::DOTween_DOScale(go->transform(), {0, 2, 1}, 1, 0, L, nullptr);
             return [go] { return v3(go->transform()->local_scale()); };
         }, {1, 1, 1}, {0, 2, 1}},
        {"DOAnchorMove", [](auto& t, GameObject* go) {
             t.rt(go)->set_anchored_position({4, 4});
             CUtil::DOTween_DOAnchorMove(go->transform(), {8, 0}, 1, 0, L);
             // The reader looks the rect up through the fixture at each call. Holding t by
             // reference is fine because the fixture outlives the loop.
             return [go, &t] { return v2(t.rt(go)->anchored_position()); };
         }, {4, 4}, {8, 0}},
        {"DOSize", [](auto& t, GameObject* go) {
             // No size is set here: the start of 10 by 20 is the size the loop gives to each row's
             // object.
             CUtil::DOTween_DOSize(go->transform(), {30, 40}, 1, 0, L);
             return [go, &t] { return v2(t.rt(go)->size_delta()); };
         }, {10, 20}, {30, 40}},
        {"DORotate the short way", [](auto&, GameObject* go) {
             // From 350 to 30 the short way is 40 degrees up through 0, not 320 down. The reader
             // folds angles above 180 to negative ones, so the row reads -10, 10, 30 and the mean
             // still holds.
             go->transform()->set_local_euler_angles({0, 0, 350});
             CUtil::DOTween_DORotate(go->transform(), {0, 0, 30}, 1, 0, L, nullptr);
             return [go] {
                 float z = go->transform()->local_euler_angles().z;
                 return Values{z > 180 ? z - 360 : z};
             };
         }, {-10}, {30}},
        {"DORotateQuaternion", [](auto&, GameObject* go) {
             CUtil::DOTween_DORotateQuaternion(go->transform(), Quaternion::euler(0, 0, 90), 1, 0, L);
             return [go] { return Values{go->transform()->local_euler_angles().z}; };
         }, {0}, {90}},
        {"DOColorUI", [](auto&, GameObject* go) {
             auto* img = go->add_component<Image>();
             CUtil::DOTween_DOColorUI(img, {0, 0.5f, 1, 0}, 1, L);
             return [img] { return col(img->color); };
         }, {1, 1, 1, 1}, {0, 0.5f, 1, 0}},
        {"DOFadeImage", [](auto&, GameObject* go) {
             auto* img = go->add_component<Image>();
             // A grey other than the default white shows that the fade moves alpha and leaves the
             // other three channels.
             img->color = {0.5f, 0.5f, 0.5f, 1};
             CUtil::DOTween_DOFadeImage(img, 0, 1, 0, L, nullptr);
             return [img] { return col(img->color); };
         }, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 0}},
        {"FillAmount", [](auto&, GameObject* go) {
             auto* img = go->add_component<Image>();
             CUtil::DOTween_FillAmount(img, 0.25f, 1, L);
             return [img] { return Values{img->fill_amount}; };
         }, {1}, {0.25f}},
        {"DOFadeMaterial", [](auto&, GameObject*) {
             // The wrapper gets a bare pointer. The reader's own reference keeps the material
             // alive while the frames run.
             auto m = make_object<Material>(Shader::find("UI/Default"));
             m->set_color("_Color", {1, 0, 0, 1});
             CUtil::DOTween_DOFadeMaterial(m.get(), 0.5f, 1, 0, L);
             return [m] { return col(m->get_color("_Color")); };
         }, {1, 0, 0, 1}, {1, 0, 0, 0.5f}},
        {"DOFloat", [](auto&, GameObject*) {
             auto m = make_object<Material>(Shader::find("UI/Default"));
             m->set_float("_Glow", 2);
             CUtil::DOTween_DOFloat(m.get(), 4, "_Glow", 1, 0, L);
             return [m] { return Values{m->get_float("_Glow")}; };
         }, {2}, {4}},
        {"DOUISize", [](auto& t, GameObject* go) {
             // This wrapper takes its start as an argument. The object is 10 by 20, yet the reader
             // must see 0 by 0 before any frame, so the start value is written by the call itself.
             CUtil::DOTween_DOUISize(t.rt(go), {0, 0}, {50, 100}, 1)->set_ease(L);
             return [go, &t] { return v2(t.rt(go)->size_delta()); };
         }, {0, 0}, {50, 100}},
        {"DOUIFade", [](auto&, GameObject* go) {
             auto* g = go->add_component<CanvasGroup>();
             CUtil::DOTween_DOUIFade(g, 0, 1, 1)->set_ease(L);
             return [g] { return Values{g->alpha}; };
         }, {0}, {1}},
        {"ChangeFloat", [](auto&, GameObject*) {
             // The callback and the reader share this float. As -1 lies outside 5 to 15, reading
             // it before the first frame proves that the call alone does not run the callback.
             auto got = std::make_shared<float>(-1);
             CUtil::DOTween_ChangeFloat(5, 15, 1, [got](float v) { *got = v; }, L);
             return [got] { return Values{*got}; };
         }, {-1}, {15}},
        {"ChangeVector3", [](auto&, GameObject*) {
             auto got = std::make_shared<Vector3>();
             CUtil::DOTween_ChangeVector3({1, 1, 1}, {3, 5, 7}, 1, [got](Vector3 v) { *got = v; }, L);
             return [got] { return v3(*got); };
         }, {0, 0, 0}, {3, 5, 7}},
        {"TO", [](auto&, GameObject*) {
             auto got = std::make_shared<float>(-1);
             // Counts down from 10 to 0. The false asks for a single run; the endless form is
             // tested further below.
             CUtil::DOTween_TO([got](float v) { *got = v; }, 10, 0, 1, L, false, nullptr);
             return [got] { return Values{*got}; };
         }, {-1}, {0}},
    };
    for (auto& c : cases) {
        auto* go = ui(c.name, {10, 20});
        auto read = c.start(*this, go);
        expect_near(read(), c.from, c.name, "before the first frame");
        // Two frames of a quarter second, half of the one-second tween.
        step(2, 0.25f);
        // The copy gives mid the right length for the loop in the last branch. For DOMove x that
        // loop yields (1 + 3) / 2 = 2.
        Values mid = c.from;
        // The value tweens whose callbacks hold nothing before the first write start from their own from.
        if (std::string(c.name) == "ChangeFloat") mid = {10};
        else if (std::string(c.name) == "ChangeVector3") mid = {2, 3, 4};
        else if (std::string(c.name) == "TO") mid = {5};
        else for (size_t i = 0; i < mid.size(); ++i) mid[i] = (c.from[i] + c.to[i]) / 2;
        expect_near(read(), mid, c.name, "half way");
        step(2, 0.25f);
        expect_near(read(), c.to, c.name, "at the end");
        // Half a second past the end the value must neither run on nor fall back.
        step(2, 0.25f);
        expect_near(read(), c.to, c.name, "after the end");
    }
}

TEST_F(TweenWrapperTest, DelaysUpdateCallbacksAndTimeScales) {
    auto* a = ui("a", {10, 10});
    auto* b = ui("b", {10, 10});
    int updates = 0;
    CUtil::DOTween_DOLocalMove(a->transform(), {10, 0, 0}, 1, 0.5f, L, [&] { ++updates; });
    // Set after the move was started, so the move has to follow the scale while it runs instead of
    // fixing it at the start.
    App::get().time().time_scale = 0.5f;
    CUtil::DOTween_DOScale(b->transform(), {2, 2, 2}, 1, 0, L, nullptr);
    step(2, 0.25f);  // the delay (scaled: 0.25 s of it) still runs
    // The update callback stays silent during the delay.
    EXPECT_EQ(updates, 0);
    step(2, 0.25f);
    // Now 1.5 s of real time and 0.75 s of scaled time have passed. The move spent 0.5 s on its
    // delay and played 0.25 s, a quarter of the way to 10.
    step(2, 0.25f);
    EXPECT_EQ(b->transform()->local_scale(), (Vector3{2, 2, 2}));  // unscaled: done in real time
    EXPECT_GT(updates, 0);
    EXPECT_NEAR(a->transform()->local_position().x, 2.5f, 1e-3f);  // 0.25 s of 1 s played
}

TEST_F(TweenWrapperTest, MeshRendererColourStartsFromTheBlockAndKeepsItsOtherValues) {
    auto go = GameObject::create("mesh", true);
    go->add_component<MeshFilter>();
    auto* r = go->add_component<MeshRenderer>();
    auto block = make_object<MaterialPropertyBlock>();
    block->set_color("_Color", {1, 0, 0, 1});
    block->set_float("_Cutoff", 0.3f);
    // The block overrides values for this renderer. The tween must start from its red and, when it
    // writes the colour, carry the unrelated _Cutoff along.
    r->set_property_block(block.get());
    CUtil::DOTween_DOColor(r, {0, 0, 1, 1}, 1, 0, L);
    step(2, 0.25f);
    MaterialPropertyBlock now;
    r->get_property_block(now);
    EXPECT_EQ(now.get_color("_Color"), (Color{0.5f, 0, 0.5f, 1}));
    EXPECT_FLOAT_EQ(now.get_float("_Cutoff"), 0.3f);
    step(2, 0.25f);
    r->get_property_block(now);
    EXPECT_EQ(now.get_color("_Color"), (Color{0, 0, 1, 1}));
}

TEST_F(TweenWrapperTest, BreathLoopsForEverAndTheEndlessToNeverCompletes) {
    auto* img = ui("img", {10, 10})->add_component<Image>();
    img->color.a = 0.8f;
    CUtil::DOTween_DOFadeBreathImage(img, 0, 1, L);
    bool completed = false;
    float last = -1;
    // The true makes it repeat without end, so the completion callback given last has no moment to
    // run.
    auto to = CUtil::DOTween_TO([&](float v) { last = v; }, 0, 1, 1, L, true, [&] { completed = true; });
    // One second takes alpha from its current 0.8 to 0; the next second brings it back, so a full
    // breath lasts two.
    step(4, 0.25f);
    EXPECT_NEAR(img->color.a, 0, 1e-3f);
    step(2, 0.25f);
    EXPECT_NEAR(img->color.a, 0.4f, 1e-3f);
    EXPECT_NEAR(last, 0.5f, 1e-3f);  // restarted from startValue
    step(2, 0.25f);
    EXPECT_NEAR(img->color.a, 0.8f, 1e-3f);
    EXPECT_EQ(img->color.r, 1);
    step(40, 0.25f);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(to->is_active());
    // Stopping the tween by hand does not count as completing it.
    to->kill();
    EXPECT_FALSE(completed);
}

TEST_F(TweenWrapperTest, MoveSectionSwingsAboutItsHinge) {
    auto* go = ui("arm", {10, 10});
    // A quarter turn with an arm of 100. The expected end fits a hinge at (0, -100): the arm
    // pointing up from it turns to point left, which takes the origin to (-100, -100).
    CUtil::DOTween_DOMoveSection(go->transform(), Quaternion::euler(0, 0, 90), 100, 1, 0, L);
    step(4, 0.25f);
    auto p = go->transform()->local_position();
    EXPECT_NEAR(p.x, -100, 1e-2f);
    EXPECT_NEAR(p.y, -100, 1e-2f);
}

TEST_F(TweenWrapperTest, PathsBezierAndShakesEndWhereTheyShould) {
    auto* a = ui("a", {10, 10});
    auto* b = ui("b", {10, 10});
    auto* c = ui("c", {10, 10});
    CUtil::DOTween_DOPath(a->transform(), {{10, 0, 0}, {10, 10, 0}}, 1, L);
    CUtil::DOTween_DOBezier2Move(b->transform(), {0, 10, 0}, {20, 0, 0}, 1, 0, L);
    // A start away from the origin tells returning to the start from being reset to zero.
    c->transform()->set_local_position({5, 5, 0});
    CUtil::DOShakePosition(c->transform(), 1, {3, 3, 0}, 10, 90, false, true, 0, L);
    step(2, 0.25f);
    auto mid = c->transform()->local_position();
    // Half way the shake is only held to its strength of 3 on each axis, with a little room for
    // rounding.
    EXPECT_LE(std::fabs(mid.x - 5), 3.01f);
    EXPECT_LE(std::fabs(mid.y - 5), 3.01f);
    step(2, 0.25f);
    EXPECT_EQ(a->transform()->position(), (Vector3{10, 10, 0}));
    EXPECT_EQ(b->transform()->position(), (Vector3{20, 0, 0}));
    EXPECT_EQ(c->transform()->local_position(), (Vector3{5, 5, 0}));
}

TEST_F(TweenWrapperTest, TargetsDecideWhatAKillByObjectStops) {
    auto* go = ui("mover", {10, 10});
    auto move = CUtil::DOTween_DOMove(go->transform(), {10, 0, 0}, 1, 0, L, nullptr);
    auto to = CUtil::DOTween_TO([](float) {}, 0, 1, 1, L, false, nullptr);
    // The move was started on the transform but is found by its game object. The TO has only a
    // callback, so no object leads to it and it survives; the result counts the tweens stopped.
    EXPECT_EQ(tween::kill(go), 1u);
    EXPECT_TRUE(move->killed());
    EXPECT_FALSE(to->killed());
}

TEST_F(TweenWrapperTest, MissingObjectsAndUnknownEasesStartNothing) {
    EXPECT_FALSE(CUtil::DOTween_DOMove(nullptr, {}, 1, 0, L, nullptr));
    EXPECT_FALSE(CUtil::DOTween_DOScale(nullptr, {}, 1, 0, L, nullptr));
    auto* img = ui("img", {10, 10})->add_component<Image>();
    // The nearest values outside the range on both sides, and one far above it.
    for (int bad : {-1, ease::last + 1, 99}) {
        log.clear();
        EXPECT_FALSE(CUtil::DOTween_DOFadeImage(img, 0, 1, 0, bad, nullptr)) << bad;
        EXPECT_FALSE(CUtil::DOTween_TO([](float) {}, 0, 1, 1, bad, false, nullptr)) << bad;
        // One error for each of the two refused calls; the log is emptied at the start of each
        // round.
        EXPECT_EQ(log.count(LogLevel::error), 2u) << bad;
    }
    EXPECT_EQ(tween::active_count(), 0u);
}

TEST_F(TweenWrapperTest, ScriptsCallTheWrappersWithTheirCallbacks) {
    auto* img = ui("img", {10, 10})->add_component<Image>();
    lua::LuaEnv env;
    lua::push_object(env.state(), img);
    lua_setglobal(env.state(), "img");
    env.run(R"(
        done = false
        CS.CUtil.DOTween_DOFadeImage(img, 0, 1, 0, 1, function() done = true end)
        values = {}
        CS.CUtil.DOTween_ChangeFloat(0, 2, 1, function(v) values[#values + 1] = v end, 1))");
    // Four quarter-second frames play both one-second tweens to their end, so the script's list
    // gets 0.5, 1, 1.5 and 2.
    step(4, 0.25f);
    auto r = env.run("return done, #values, values[#values]");
    EXPECT_TRUE(*r[0].value().get_if<bool>());
    EXPECT_EQ(*r[1].value().get_if<int64_t>(), 4);  // one write a frame
    EXPECT_DOUBLE_EQ(*r[2].value().get_if<double>(), 2.0);
    EXPECT_EQ(img->color.a, 0);
}

}  // namespace
