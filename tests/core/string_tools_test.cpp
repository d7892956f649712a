/*
 * Checks the number and time texts of StringTools and its pool, the curve functions of
 * BezierUtils, and the Bezier component that draws such a curve into a LineRenderer. The first two
 * are plain calls with fixed answers, while the component needs the app fixture because it redraws
 * during a frame step.
 */
#include <gtest/gtest.h>

#include "core/Bezier.h"
#include "core/BezierUtils.h"
#include "core/CoreTypes.h"
#include "core/StringTools.h"
#include "support/app_fixture.h"

namespace {

TEST(StringTools, NumbersTimesAndFrameRates) {
    auto st = StringToolsPool::Get();
    struct Case {
        // Copies the text, so later calls on the same tool cannot change an earlier result.
        std::string got, want;
    };
    // The second argument asks for a sign and the third leaves out the plus; zero never gets one.
    // The lowest int32 has no positive int32 counterpart, so its digits must be worked out in a
    // wider or unsigned type. Minutes are not folded into hours: 7500 / 60 = 125.
    const Case cases[] = {
        {st->Get(-5, false, false), "5"},
        {st->Get(-5, true, false), "-5"},
        {st->Get(5, true, false), "+5"},
        {st->Get(5, true, true), "5"},
        {st->Get(0, true, false), "0"},
        {st->Get(INT32_MIN, false, false), "2147483648"},
        {st->Get(123456789, true, true), "123456789"},
        {st->FormatTime(0), "00:00"},
        {st->FormatTime(59), "00:59"},
        {st->FormatTime(65), "01:05"},
        {st->FormatTime(600), "10:00"},
        {st->FormatTime(7500), "125:00"},
        {st->FormatFPS(0), "FPS:0"},
        {st->FormatFPS(60), "FPS:60"},
        {st->FormatFPS(999999), "FPS:999999"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Beyond the 10-character builder: an error, never an overrun.
    EXPECT_THROW(st->Get(-2147483647, true, false), std::length_error);
    // Four characters of prefix and seven digits make 11, one too many; 999999 above fills the ten
    // exactly.
    EXPECT_THROW(st->FormatFPS(1234567), std::length_error);
    // 600000000 / 60 is 10000000 minutes: eight digits plus :00 make 11 characters.
    EXPECT_THROW(st->FormatTime(600000000u), std::length_error);
    StringToolsPool::Recycle(st);
    StringToolsPool::Recycle(nullptr);
    EXPECT_EQ(StringToolsPool::Get(), st);
}

TEST(StringTools, ToCharArrayPadsSingleDigits) {
    char buf[StringTools::MAX_COUNT] = {};
    EXPECT_EQ(StringTools::ToCharArray(7, buf, 0, true), 2);
    EXPECT_EQ(std::string(buf, 2), "07");
    // The result is the count of characters written and not the end index: from index 3 it is
    // still 2.
    EXPECT_EQ(StringTools::ToCharArray(0, buf, 3, true), 2);
    EXPECT_EQ(std::string(buf + 3, 2), "00");
    EXPECT_EQ(StringTools::ToCharArray(0, buf, 0, false), 1);
    EXPECT_EQ(StringTools::ToCharArray(4294967295u, buf, 0, false), 10);
    EXPECT_EQ(std::string(buf, 10), "4294967295");
    // Three digits from index 8 would need index 10, one past the last.
    EXPECT_THROW(StringTools::ToCharArray(100, buf, 8, false), std::length_error);
}

TEST(BezierUtils, CurvesAndPath) {
    engine::Vector3 p0{0, 0, 0}, p1{1, 2, 0}, p2{2, 0, 0}, p3{3, 3, 3};
    EXPECT_EQ(BezierUtils::Bezier2(p0, p1, p2, 0), p0);
    // The weights at 0.5 are 0.25, 0.5 and 0.25: x = 0.5 * 1 + 0.25 * 2 = 1 and y = 0.5 * 2 = 1.
    EXPECT_EQ(BezierUtils::Bezier2(p0, p1, p2, 0.5f), (engine::Vector3{1, 1, 0}));
    EXPECT_EQ(BezierUtils::Bezier3(p0, p1, p2, p3, 1), p3);
    auto path = BezierUtils::Bezier2Path(p0, p1, p2);
    EXPECT_EQ(path.size(), 50u);
    EXPECT_EQ(path.back(), p2);
    // The path leaves out its start: 50 points run from 1/50 to 1.
    EXPECT_EQ(path.front(), BezierUtils::Bezier2(p0, p1, p2, 1.0f / 50));
}

class BezierTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_core_types();
    }
};

TEST_F(BezierTest, DrawsThroughTheControlPointsEachFrame) {
    auto go = engine::GameObject::create("curve");
    auto* line = go->add_component<engine::LineRenderer>();
    std::vector<engine::Ref<engine::Transform>> pts;
    for (float x : {0.0f, 1.0f, 2.0f}) {
        auto p = engine::GameObject::create("p");
        p->transform()->set_position({x, x == 1.0f ? 2.0f : 0.0f, 0});
        pts.emplace_back(p->transform());
    }
    auto* b = go->add_component<Bezier>();
    b->controlPoints = pts;
    b->layerOrder = 3;
    b->_segmentNum = 4;
    step();
    EXPECT_EQ(line->sorting_layer_id(), 3);
    ASSERT_EQ(line->position_count(), 4);
    // Four segments give points at 0.25, 0.5, 0.75 and 1, so index 1 is the middle and index 3 the
    // last control point.
    EXPECT_EQ(line->get_position(1), (engine::Vector3{1, 1, 0}));
    EXPECT_EQ(line->get_position(3), (engine::Vector3{2, 0, 0}));
    // Moving a control point is enough, as positions are read anew each frame.
    pts[2]->set_position({4, 0, 0});
    step();
    EXPECT_EQ(line->get_position(3), (engine::Vector3{4, 0, 0}));

    // No segments: the line is left as it was, and no point is needed.
    auto other = engine::GameObject::create("empty");
    auto* l2 = other->add_component<engine::LineRenderer>();
    l2->set_position_count(2);
    auto* b2 = other->add_component<Bezier>();
    b2->_segmentNum = 0;
    step();
    EXPECT_EQ(l2->position_count(), 2);
    EXPECT_EQ(log.count(engine::LogLevel::error), 0u);
    // Points missing: an error of the frame, logged by the engine, never a crash.
    b2->_segmentNum = 2;
    step();
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "Bezier.DrawCurve, three control points are needed"));
}

}  // namespace
