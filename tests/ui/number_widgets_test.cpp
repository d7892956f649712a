// The number widgets over fixed frames: the roll toward a target, the step-by-step count, and the
// progress bar's fills, follower and stars.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "engine/text/text_components.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui_fixture.h"
#include "ui/NumChange.h"
#include "ui/NumCountDown.h"
#include "ui/NumProgressBar.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

class NumberWidgets : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
    }
    void TearDown() override {
        tween::clear();
        UiTest::TearDown();
    }
    // A roller showing both a legacy and a rich text.
    NumChange* roller() {
        GameObject* go = ui("num", {200, 50});
        auto* n = go->add_component<NumChange>();
        n->text = Ref<Text>(ui("legacy", {200, 50}, {0.5f, 0.5f}, {}, go)->add_component<Text>());
        n->text1 = Ref<RichText>(ui("rich", {200, 50}, {0.5f, 0.5f}, {}, go)->add_component<RichText>());
        return n;
    }
};

// --- NumChange

// With frames of 0.05 s and t = 0.2 s each frame closes a quarter of the distance (truncated, at
// least 1) up to the switch point, then a quarter of (target - switch point).
TEST_F(NumberWidgets, RollClosesExponentiallyThenAtAConstantPace) {
    struct Case {
        int target;
        std::map<int, int> at;  // frame -> shown number
        int frames;             // frames until the roll stops
    };
    const Case cases[] = {
        {1000, {{1, 250}, {2, 437}, {3, 577}, {8, 898}, {9, 923}, {10, 948}, {12, 998}, {13, 1000}}, 14},
        {3, {{1, 1}, {2, 2}, {3, 3}}, 4},  // at least 1 a frame
        {-100, {{1, -25}, {2, -43}, {8, -88}, {9, -91}, {10, -93}, {14, -100}}, 15},
    };
    for (const Case& c : cases) {
        NumChange* n = roller();
        n->suffix = "pt";
        n->PlayAddNum(c.target);
        EXPECT_EQ(n->midNum, int(0.9 * c.target));
        int before = 0;
        for (int frame = 1; frame <= c.frames; ++frame) {
            step(1, 0.05f);
            if (auto it = c.at.find(frame); it != c.at.end()) { EXPECT_EQ(n->showNum, it->second) << frame; }
            if (n->showNum != c.target) { EXPECT_GE(std::abs(n->showNum - before), 1) << frame; }
            EXPECT_LE(std::abs(n->showNum), std::abs(c.target)) << "overshot at " << frame;
            before = n->showNum;
        }
        EXPECT_EQ(n->showNum, c.target);
        EXPECT_FALSE(n->start);
        EXPECT_EQ(n->text->text(), std::to_string(c.target) + "pt");
        EXPECT_EQ(n->text1->text(), std::to_string(c.target) + "pt");
    }
}

TEST_F(NumberWidgets, ZeroShowsAtOnceOnBothTexts) {
    NumChange* n = roller();
    n->PlayAddNum(40);
    step(30, 0.05f);
    ASSERT_FALSE(n->start);
    ASSERT_EQ(n->text->text(), "40");
    n->PlayAddNum(0);  // the roll is over: nothing else would write the legacy text
    EXPECT_EQ(n->showNum, 0);
    EXPECT_EQ(n->text1->text(), "0");
    EXPECT_EQ(n->text->text(), "0");
    step(2, 0.05f);
    EXPECT_EQ(n->text->text(), "0");
}

TEST_F(NumberWidgets, NoTimeConstantShowsTheTargetAtOnce) {
    NumChange* n = roller();
    n->t = 0;
    n->PlayAddNum(500);
    step(1, 0.05f);
    EXPECT_EQ(n->showNum, 500);
    EXPECT_EQ(n->text1->text(), "500");
    step(1, 0.05f);
    EXPECT_FALSE(n->start);
}

// --- NumCountDown

class CountDownTest : public NumberWidgets {
protected:
    NumCountDown* counter(const std::string& shown) {
        GameObject* go = ui("count", {100, 40});
        go->add_component<Text>()->set_text(shown);  // found on its own object
        auto* c = go->add_component<NumCountDown>();
        c->delta = 0.25f;
        return c;
    }
    std::string shown(NumCountDown* c) { return c->game_object()->get_component<Text>()->text(); }
};

TEST_F(CountDownTest, StepsOneByOneAfterTheDelay) {
    // Frames of 0.125 s: the delay of 0.5 s ends in frame 4, then a step every 0.25 s.
    NumCountDown* c = counter("5");
    c->delay = 0.5f;
    c->CountDown(2);
    EXPECT_EQ(c->cur, 5);
    const std::pair<int, const char*> frames[] = {{1, "5"}, {3, "5"}, {4, "4"}, {5, "4"},
                                                  {6, "3"}, {7, "3"}, {8, "2"}, {12, "2"}};
    int frame = 0;
    for (auto [at, text] : frames) {
        while (frame < at) {
            step(1, 0.125f);
            ++frame;
        }
        EXPECT_EQ(shown(c), text) << "frame " << at;
    }
    EXPECT_EQ(c->cur, 2);
    // Counting up from there, -1 keeps the target given last.
    c->target = 4;
    c->delay = 0;
    c->CountDown(-1);
    step(1, 0.125f);
    EXPECT_EQ(shown(c), "3");
    step(2, 0.125f);
    EXPECT_EQ(shown(c), "4");
}

TEST_F(CountDownTest, ASecondCountStopsTheFirst) {
    NumCountDown* c = counter("10");
    c->CountDown(0);
    step(1, 0.125f);
    ASSERT_EQ(shown(c), "9");
    c->CountDown(5);  // from 9, one routine only: one step per interval
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        step(1, 0.125f);
        seen.push_back(shown(c));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"8", "8", "7", "7", "6", "6", "5", "5"}));
}

TEST_F(CountDownTest, ATextThatIsNoIntegerEndsTheCallBeforeAnyStep) {
    for (const char* bad : {"", "abc", "1.5", "9999999999"}) {
        NumCountDown* c = counter(bad);
        c->cur = 7;
        EXPECT_ANY_THROW(c->CountDown(0)) << bad;
        step(3, 0.125f);
        EXPECT_EQ(shown(c), bad);
    }
    // A rich text alone serves as well, and no text at all does nothing.
    GameObject* go = ui("rich", {100, 40});
    go->add_component<RichText>()->set_text(" 3 ");
    auto* c = go->add_component<NumCountDown>();
    c->delta = 0.25f;
    c->CountDown(1);
    step(1, 0.125f);
    EXPECT_EQ(go->get_component<RichText>()->text(), "2");
    auto* bare = ui("bare", {10, 10})->add_component<NumCountDown>();
    bare->CountDown(3);
    EXPECT_EQ(bare->cur, 0);
}

// --- NumProgressBar

class ProgressBarTest : public NumberWidgets {
protected:
    void SetUp() override {
        NumberWidgets::SetUp();
        GameObject* go = ui("progress", {300, 40});
        pb = go->add_component<NumProgressBar>();
        GameObject* barGo = ui("bar", {200, 20}, {0, 0.5f}, {-100, 0, 0}, go);
        pb->bar = Ref<Image>(barGo->add_component<Image>());
        pb->bar->sprite = Sprite::create(texture(256, 16), {0, 0, 256, 16}, {0.5f, 0.5f});
        pb->text = Ref<RichText>(ui("num", {100, 40}, {0.5f, 0.5f}, {}, go)->add_component<RichText>());
        pb->fellowTarget = Ref<GameObject>(ui("tip", {10, 10}, {0.5f, 0.5f}, {}, barGo));
        pb->suffix = "%";
    }
    NumProgressBar* pb = nullptr;
};

TEST_F(ProgressBarTest, ImmediateValuesFillTheBarAndPlaceTheFollower) {
    struct Case {
        int max;
        bool reverse;
        int value;
        int cur;
        float fill;
        bool follower;
    };
    const Case cases[] = {
        {100, false, 30, 30, 0.3f, true},
        {100, true, 30, 70, 0.7f, true},
        {100, true, 130, 0, 0.0f, false},  // reversed values stop at 0
        {0, false, 5, 5, 1.0f, true},      // no maximum: a full bar
        {50, false, 0, 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        pb->max = c.max;
        pb->reverse = c.reverse;
        pb->SetNum(c.value, true);
        EXPECT_EQ(pb->cur, c.cur);
        EXPECT_EQ(pb->text->text(), std::to_string(c.cur) + "%");
        EXPECT_FLOAT_EQ(pb->bar->fill_amount, c.fill);
        EXPECT_EQ(pb->fellowTarget->active_self(), c.follower);
        EXPECT_FLOAT_EQ(pb->fellowTarget->transform()->local_position().x, 256 * c.fill);
        EXPECT_FLOAT_EQ(pb->GetPos(0).x, 256 * c.fill);
    }
    pb->SetNum(-1, true);  // keeps cur
    EXPECT_EQ(pb->cur, 0);
}

TEST_F(ProgressBarTest, AnimatedFillEasesAndTheFollowerKeepsToItsEnd) {
    pb->SetNum(20, true);
    pb->SetNum(60, false);
    EXPECT_FLOAT_EQ(pb->bar->fill_amount, 0.2f);
    step(10, 0.05f);  // half way: in-out quintic is at half too
    EXPECT_NEAR(pb->bar->fill_amount, 0.4f, 0.01f);
    EXPECT_FLOAT_EQ(pb->fellowTarget->transform()->local_position().x, 256 * pb->bar->fill_amount);
    step(4, 0.05f);
    EXPECT_FLOAT_EQ(pb->fellowTarget->transform()->local_position().x, 256 * pb->bar->fill_amount);
    step(10, 0.05f);
    EXPECT_FLOAT_EQ(pb->bar->fill_amount, 0.6f);
    // An immediate value stops the tween.
    pb->SetNum(90, false);
    step(3, 0.05f);
    pb->SetNum(10, true);
    step(30, 0.05f);
    EXPECT_FLOAT_EQ(pb->bar->fill_amount, 0.1f);
}

TEST_F(ProgressBarTest, NumberRollsAndPreviewShowsAForecast) {
    pb->numChange = Ref<NumChange>(pb->text->game_object()->add_component<NumChange>());
    pb->numChange->text1 = pb->text;
    pb->previewBar = Ref<Image>(ui("preview", {200, 20}, {0, 0.5f}, {}, pb->game_object())->add_component<Image>());
    pb->SetNum(40, false);
    EXPECT_EQ(pb->numChange->targetNum, 40);
    EXPECT_FLOAT_EQ(pb->previewBar->fill_amount, 0.4f);
    step(40, 0.05f);
    EXPECT_EQ(pb->text->text(), "40");
    pb->SetForecastNum(75, false);
    EXPECT_EQ(pb->cur, 40);
    EXPECT_EQ(pb->numChange->targetNum, 75);
    step(40, 0.05f);
    EXPECT_FLOAT_EQ(pb->previewBar->fill_amount, 0.75f);
    pb->SetForecastNum(10, true);
    EXPECT_FLOAT_EQ(pb->previewBar->fill_amount, 0.1f);
    // Destroyed mid-tween, it stops its fills.
    pb->SetNum(80, false);
    pb->SetForecastNum(90, false);
    step(2, 0.05f);
    Ref<Image> bar = pb->bar, preview = pb->previewBar;
    destroy(pb);
    step(1, 0.05f);  // gone at the end of this frame
    float barFill = bar->fill_amount, previewFill = preview->fill_amount;
    step(20, 0.05f);
    EXPECT_FLOAT_EQ(bar->fill_amount, barFill);
    EXPECT_FLOAT_EQ(preview->fill_amount, previewFill);
}

TEST_F(ProgressBarTest, StarsSitAtTheirValuesAlongTheBar) {
    GameObject* root = pb->game_object();
    GameObject* a = ui("scoreStar1", {10, 10}, {0.5f, 0.5f}, {0, 7, 0}, root);
    ui("other", {10, 10}, {0.5f, 0.5f}, {}, root);
    GameObject* b = ui("my_scoreStar", {10, 10}, {0.5f, 0.5f}, {0, -3, 0}, root);
    pb->GetStarNum();
    ASSERT_EQ(pb->subStar.size(), 2u);
    EXPECT_EQ(pb->subStar[0]->num, 1);
    EXPECT_EQ(pb->subStar[1]->obj.get(), b->transform());
    // The bar: x -100, width 200, pivot 0: a star of value v sits at -100 + v / 100 * 200.
    pb->SetStarNum(0, 25);
    pb->SetStarNum(1, 100);
    EXPECT_FLOAT_EQ(a->transform()->local_position().x, -50);
    EXPECT_FLOAT_EQ(a->transform()->local_position().y, 7);
    EXPECT_FLOAT_EQ(b->transform()->local_position().x, 100);
    EXPECT_EQ(pb->subStar[0]->num, 25);
    for (int bad : {-1, 2}) {
        pb->SetStarNum(bad, 50);
        EXPECT_TRUE(log.contains(LogLevel::error, "NumProgressBar.SetStarNum, star " + std::to_string(bad) + " NOT in 0..1"));
    }
    EXPECT_FLOAT_EQ(a->transform()->local_position().x, -50);
    // The test trigger refreshes the number and the stars.
    pb->subStar.clear();
    pb->test = true;
    step();
    EXPECT_FALSE(pb->test);
    EXPECT_EQ(pb->subStar.size(), 2u);
}

}  // namespace
