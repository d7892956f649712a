/*
 * Packs a controller and two clips into a bundle in memory and checks that they load as typed
 * assets, that references by asset path resolve, and that a faulty clip gives null and a logged
 * error. A document built afterwards takes its controller from that bundle, and playing it moves
 * the object.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/animation/animator.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/scene/document.h"

using namespace engine;
using bundle::AssetKind;

namespace {

// Clip bob is written inline, while state wave names another asset of the bundle by path, so both
// ways of giving a clip are covered.
const char* hero_controller = R"({"clips": [{"name": "bob", "wrapMode": "loop", "length": 1,
    "curves": [{"type": "Transform", "property": "localPosition.y", "keys": [[0, 0], [1, 2]]}]}],
    "states": [{"name": "bob", "clip": "bob"}, {"name": "wave", "clip": {"asset": "anim/Wave.anim"}}]})";

class AnimationBundleTest : public testing_support::AppTest {
protected:
    // Index entries and contents are paired by position, so their order must match; the third
    // content names an unknown component type on purpose.
    Ref<AssetBundle> load() {
        bundle::BundleIndex index{"anim.u3d",
                                  {},
                                  {{"hero", "anim/Hero.controller", AssetKind::animator_controller},
                                   {"wave", "anim/Wave.anim", AssetKind::animation_clip},
                                   {"bad", "anim/Bad.anim", AssetKind::animation_clip}}};
        return AssetBundle::load_from_memory(
            bundle::write_bundle(index, {hero_controller, R"({"length": 2, "wrapMode": "pingPong"})",
                                         R"({"curves": [{"type": "Nope", "property": "x", "keys": [[0, 1]]}]})"}),
            "anim");
    }
};

TEST_F(AnimationBundleTest, ClipsAndControllersLoadAndDocumentsNameThem) {
    auto b = load();
    ASSERT_TRUE(b);
    auto wave = b->load_asset<AnimationClip>("wave");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->name(), "wave");
    EXPECT_EQ(wave->length, 2.0f);
    EXPECT_EQ(wave->wrap_mode, WrapMode::ping_pong);

    EXPECT_FALSE(b->load_asset<AnimationClip>("bad"));
    EXPECT_TRUE(log.contains(LogLevel::error,
                             "AssetBundle anim.u3d: asset anim/Bad.anim: clip curve 0: unknown component type 'Nope'"));

    // The document gives only an asset path and no bundle, so the bundle has to be loaded by now.
    auto roots = build_document(R"({"objects": [{"name": "Hero", "components": [
        {"type": "Animator", "fields": {"runtimeAnimatorController": {"asset": "anim/Hero.controller"}}}]}]})",
                                "hero.prefab");
    ASSERT_EQ(roots.size(), 1u);
    auto* animator = roots[0]->get_component<Animator>();
    ASSERT_TRUE(animator && animator->controller);
    // Comparing pointers shows that both ways of loading share one object.
    EXPECT_EQ(animator->controller.get(), b->load_asset<AnimatorController>("hero").get());
    EXPECT_EQ(animator->controller->animation_clips().size(), 2u);
    EXPECT_EQ(animator->controller->find_state("wave")->clip.get(), wave.get()) << "a clip asset of the bundle";
    animator->play("bob", 0, 0);
    // Starts at time 0 and is advanced by hand, with no frame step. A quarter of the way from 0 to
    // 2 is 0.5.
    animator->update_by(0.25f);
    EXPECT_FLOAT_EQ(roots[0]->transform()->local_position().y, 0.5f);
}

}  // namespace
