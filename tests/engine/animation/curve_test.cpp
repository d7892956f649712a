/*
 * Checks how an AnimationCurve is evaluated between, before and after its keys, and that a scene
 * document can fill a curve field of a component. The evaluation test works on curves built in
 * code. The document test needs the application fixture and a component registered by name, since
 * the loader finds both the type and its field through the registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/animation/curve.h"

using engine::AnimationCurve;
using engine::Keyframe;

TEST(AnimationCurve, EvaluatesLinesHermiteSegmentsStepsAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    AnimationCurve line = AnimationCurve::linear(1, 10, 3, 20);
    // Flat tangents at both ends: the smooth step 3s^2 - 2s^3.
    AnimationCurve ease{{{0, 0, 0, 0}, {1, 1, 0, 0}}};
    // Slope 2 leaving the first key, slope 0 arriving: h10 term adds 2 * (s^3 - 2s^2 + s).
    AnimationCurve tangent{{{0, 0, 0, 2}, {1, 1, 0, 0}}};
    // An infinite outgoing tangent makes a step: the value stays 5 up to the next key and becomes
    // 7 exactly at it.
    AnimationCurve step{{{0, 5, 0, inf}, {1, 7, 0, 0}}};
    AnimationCurve three = AnimationCurve::linear(0, 0, 1, 1);
    // The added key has flat tangents, so make_linear() has to follow to turn both segments into
    // straight lines, up to 1 and back to 0.
    three.add_key({2, 0, 0, 0});
    three.make_linear();
    struct Case {
        const char* what;
        // A reference, so the curves above must be complete before the table is used and must
        // outlive it.
        const AnimationCurve& c;
        float t, want;
    } cases[] = {
        {"line before", line, 0, 10},      {"line start", line, 1, 10},     {"line middle", line, 2, 15},
        {"line quarter", line, 1.5f, 12.5f}, {"line after", line, 9, 20},
        {"ease middle", ease, 0.5f, 0.5f}, {"ease quarter", ease, 0.25f, 0.15625f},
        {"tangent quarter", tangent, 0.25f, 0.15625f + 2 * (0.015625f - 0.125f + 0.25f)},
        {"step holds", step, 0.99f, 5},    {"step lands", step, 1, 7},
        {"three up", three, 0.5f, 0.5f},   {"three down", three, 1.5f, 0.5f}, {"three peak", three, 1, 1},
    };
    for (auto& c : cases) EXPECT_NEAR(c.c.evaluate(c.t), c.want, 1e-5f) << c.what << " at " << c.t;

    EXPECT_EQ(AnimationCurve{}.evaluate(3), 0.0f) << "a curve without keys";
    // The keys are given in reverse. Read in time order they form the line from 0 to 1, hence 0.5
    // in the middle.
    AnimationCurve unsorted{{{1, 1, 1, 1}, {0, 0, 1, 1}}};
    EXPECT_NEAR(unsorted.evaluate(0.5f), 0.5f, 1e-5f) << "keys set out of order are read in time order";
    EXPECT_EQ(three.end_time(), 2.0f);
}

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/document.h"

namespace {

// Curves are authored fields of components (material drivers, time-scale tracks).
class CurveHolder : public engine::Component {
    ENGINE_CLASS(CurveHolder)
public:
    AnimationCurve curve;
};

class CurveDocumentTest : public testing_support::AppTest {};

TEST_F(CurveDocumentTest, DocumentsFillCurveFields) {
    engine::register_engine_types();
    // Must come before the document is built, because the document names the type and the field as
    // strings.
    engine::reflect::Class<CurveHolder>::make<engine::Component>("CurveHolder").field<&CurveHolder::curve>("curve", true);
    auto roots = engine::build_document(R"({"objects": [{"name": "m", "components": [
        {"type": "CurveHolder", "fields": {"curve": {"keys": [[0, 0, 0, 0], {"time": 1, "value": 2, "inTangent": 0}]}}}]}]})",
                                        "curve.prefab");
    ASSERT_EQ(roots.size(), 1u);
    auto* h = roots[0]->get_component<CurveHolder>();
    ASSERT_TRUE(h);
    // A key may be an array of time, value, incoming and outgoing tangent, or an object with named
    // members. The outgoing tangent missing from the second key reads as 0.
    EXPECT_EQ(h->curve.keys, (std::vector<Keyframe>{{0, 0, 0, 0}, {1, 2, 0, 0}}));
    // With flat tangents at both ends, the middle of the way from 0 to 2 is 1.
    EXPECT_FLOAT_EQ(h->curve.evaluate(0.5f), 1.0f);
}

}  // namespace
