// The skeleton components over a real bundle: a texture, a sprite atlas and skeleton data.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/bundle/bundle_test_util.h"
#include "engine/lua/lua_env.h"
#include "engine/render/renderer.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "engine/ui/ui_fixture.h"

using namespace engine;
using bundle::AssetKind;

namespace {

// root at the origin with the 4x2 "body"; arm 10 along root with the 2x2 "hand", which "wave"
// turns from 0 to 90 degrees over a second, firing "beat" half way.
const char* rig_json = R"({
  "atlas": "rig/Rig.spriteatlas",
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"},
            {"name": "hand", "bone": "arm", "attachment": "hand", "color": [1, 0.5, 1, 1]}],
  "skins": [{"name": "default", "attachments": {
    "body": {"body": {"width": 4, "height": 2}},
    "hand": {"hand": {"width": 2, "height": 2}}}}],
  "events": {"beat": {"int": 7}},
  "animations": {
    "wave": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}},
             "events": [{"time": 0.5, "name": "beat"}]},
    "rest": {"duration": 1}
  }
})";

// 64x32 page: "body" its bottom-left quarter, "hand" the 16x16 square right of it.
const char* atlas_json = R"({"textures": [{"asset": "rig/Rig.png"}],
  "sprites": [{"name": "body", "rect": {"x": 0, "y": 0, "width": 32, "height": 16}},
              {"name": "hand", "rect": {"x": 32, "y": 0, "width": 16, "height": 16}}]})";

// Fixture that packs the rig, its atlas and its page into a bundle on disk and loads them back, so
// the components are tested with assets that went through the real loading path.
class SkeletonViewTest : public ui_testing::UiTest {
protected:
    // The base fixture is set up first, and the component types are registered before any test
    // adds one.
    void SetUp() override {
        UiTest::SetUp();
        register_skeleton_view_types();
    }
    // Bundles and the assets loaded from them are released while the UI fixture is still up. The
    // members, `bundle_` among them, are destroyed only after this has run.
    void TearDown() override {
        AssetBundle::unload_all(true);
        bundle::unload_unused_assets();
        UiTest::TearDown();
    }
    // Builds the bundle anew from the given skeleton document, so a test can pass an altered rig.
    // The result is empty if the bundle or the asset fails to load, and callers check it before
    // use.
    Ref<SkeletonDataAsset> load_rig(const std::string& skeleton = rig_json) {
        // The documents refer to each other by path: the rig names rig/Rig.spriteatlas and the
        // atlas names rig/Rig.png. The paths in this index must match those strings or the
        // references will not resolve.
        bundle::BundleIndex index{"rig.u3d",
                                  {},
                                  {{"page", "rig/Rig.png", AssetKind::texture},
                                   {"atlas", "rig/Rig.spriteatlas", AssetKind::sprite_atlas},
                                   {"rig_SkeletonData", "rig/rig_SkeletonData.asset", AssetKind::skeleton_data}}};
        // The three payloads are given in the order of the index entries: page, atlas, skeleton
        // data.
        auto file = dir.write("rig.u3d", bundle::write_bundle(index, {bundle_test::png(64, 32), atlas_json, skeleton}));
        bundle_ = AssetBundle::load_from_file(file);
        if (!bundle_) return {};
        return bundle_->load_asset<SkeletonDataAsset>("rig_SkeletonData");
    }

    bundle_test::TempFolder dir;
    LogCapture log;
    // Kept as a member so that a test can load further assets, such as the page, from the same
    // bundle.
    Ref<AssetBundle> bundle_;
};

void expect_corner(Vector3 v, float x, float y) {
    EXPECT_NEAR(v.x, x, 1e-4);
    EXPECT_NEAR(v.y, y, 1e-4);
}

TEST_F(SkeletonViewTest, AtlasNamedByTheDataGivesRegionsAndThePage) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    ASSERT_TRUE(asset->atlas());
    auto page = bundle_->load_asset<Texture2D>("page");
    // Loading the page by name must give the very object the skeleton uses, not a second copy of
    // the texture.
    EXPECT_EQ(asset->page_texture(), page.get());
    const auto& data = *asset->data();
    const auto* hand = data.default_skin()->find(data.find_slot("hand")->index, "hand");
    ASSERT_TRUE(hand);
    // The texture is recorded under its asset name in the bundle, not under its path.
    EXPECT_EQ(hand->texture, "page");
    // The hand's region: u 32..48 of 64, v 0..16 of 32; the region's corners from bottom-left.
    EXPECT_FLOAT_EQ(hand->uvs[0], 0.5f);
    EXPECT_FLOAT_EQ(hand->uvs[1], 0.0f);
    // Floats 4 and 5 are the third corner, top-right: 48/64 = 0.75 and 16/32 = 0.5.
    EXPECT_FLOAT_EQ(hand->uvs[4], 0.75f);
    EXPECT_FLOAT_EQ(hand->uvs[5], 0.5f);
}

TEST_F(SkeletonViewTest, MissingAtlasOrRegionIsOneErrorNamingTheAsset) {
    // Each case swaps one piece of the rig's text. The second adds a "path", which makes the hand
    // attachment ask for the region "glove" instead of one with its own name.
    struct Case {
        std::string from, to, error;
    } cases[] = {
        {"rig/Rig.spriteatlas", "rig/Nope.spriteatlas", "asset rig/rig_SkeletonData.asset: atlas \"rig/Nope.spriteatlas\" not found"},
        {"\"hand\": {\"width\"", "\"hand\": {\"path\": \"glove\", \"width\"", "region \"glove\" not in the atlas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string doc = rig_json;
        // Only the first match is replaced. If the rig is edited so that `from` no longer occurs,
        // find gives npos and replace throws, so a stale case cannot pass unnoticed.
        doc.replace(doc.find(c.from), c.from.size(), c.to);
        // The log is emptied for each case because the count below must cover this load alone.
        log.clear();
        EXPECT_FALSE(load_rig(doc));
        EXPECT_EQ(log.count(LogLevel::error), 1u);
        EXPECT_TRUE(bundle_test::has_error(log, c.error));
        // Both cases write rig.u3d, so this bundle is unloaded before the next one is written and
        // loaded.
        AssetBundle::unload_all(true);
    }
}

TEST_F(SkeletonViewTest, WorldMeshFollowsTheDrawList) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    auto* anim = go->add_component<SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    anim->animation_name = "wave";
    // The asset and the animation's name have to be set before this call, which reads them. It
    // builds the first mesh as well, so the vertices can be checked without stepping a frame.
    ASSERT_TRUE(anim->initialize(false));
    // The test adds neither the filter nor the renderer: they come with the skeleton component.
    auto* filter = go->get_component<MeshFilter>();
    auto* renderer = go->get_component<MeshRenderer>();
    ASSERT_TRUE(filter && renderer);
    EXPECT_EQ(filter->shared_mesh(), anim->mesh());
    EXPECT_EQ(renderer->shared_material()->main_texture(), asset->page_texture());

    // Setup pose at once: the body around the root, the hand around (10, 0), hand slot tinted.
    const Mesh& m = *anim->mesh();
    ASSERT_EQ(m.vertex_count(), 8);
    expect_corner(m.vertices[0], -2, -1);
    expect_corner(m.vertices[2], 2, 1);
    expect_corner(m.vertices[4], 9, -1);
    expect_corner(m.vertices[6], 11, 1);
    // Vertex 5 belongs to the hand, whose four vertices follow the body's four.
    EXPECT_EQ(m.colors[5], (Color{1, 0.5f, 1, 1}));
    // The second quad repeats the first one's pattern with 4 added to each index.
    EXPECT_EQ(m.triangles, (std::vector<int>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));

    // Half a second on (scaled by the time scale) the arm is at 45 degrees: the same mesh as
    // a skeleton posed by hand from the same data.
    anim->time_scale = 0.5f;
    // 50 frames of 0.02 s make one second, and the time scale of 0.5 halves it. The arm turns 90
    // degrees over a second, so it stands at 45.
    step(50, 0.02f);
    skeleton::Skeleton expect(asset->data());
    skeleton::AnimationStateData mixes(asset->data());
    skeleton::AnimationState state(&mixes);
    // The order matters: update moves the track's time, apply writes the pose at that time to the
    // bones, the world pass turns it into matrices, and the draw list reads those.
    state.set_animation(0, "wave", false);
    state.update(0.5f);
    state.apply(expect);
    expect.update_world_transform();
    skeleton::DrawList list;
    expect.build_draw_list(list);
    ASSERT_EQ(m.vertex_count() * 2, int(list.positions.size()));
    for (int v = 0; v < m.vertex_count(); ++v) {
        SCOPED_TRACE(v);
        expect_corner(m.vertices[v], list.positions[v * 2], list.positions[v * 2 + 1]);
        EXPECT_FLOAT_EQ(m.uv[v].x, list.uvs[v * 2]);
        EXPECT_FLOAT_EQ(m.uv[v].y, list.uvs[v * 2 + 1]);
    }
    // The hand's first corner (9, -1) turned 45 degrees about (10, 0).
    expect_corner(m.vertices[4], 10, -std::sqrt(2.0f));
}

TEST_F(SkeletonViewTest, FrozenOrPausedSkeletonsRebuildNothing) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    auto* anim = go->add_component<SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    anim->animation_name = "wave";
    // Looping keeps the arm turning however long the steps are, so a pose change is there to be
    // seen in each counted frame.
    anim->loop = true;
    // The first frames include the component's start, so the counter is read only after them.
    step(2);
    int64_t moving = anim->mesh_rebuilds();
    step(3);
    // A moving skeleton rebuilds its mesh once per frame.
    EXPECT_EQ(anim->mesh_rebuilds(), moving + 3);

    anim->freeze = true;
    step(3);
    EXPECT_EQ(anim->mesh_rebuilds(), moving + 3);
    anim->freeze = false;
    // Unlike freezing, this leaves the component running. No time passes, so the pose stays equal
    // to the last one built.
    anim->time_scale = 0;
    step(3);
    EXPECT_EQ(anim->mesh_rebuilds(), moving + 3);
    // A change of tint alone is a change.
    anim->color = {1, 0, 0, 1};
    step();
    EXPECT_EQ(anim->mesh_rebuilds(), moving + 4);
    // The body slot has no tint of its own, so its vertices show the component's colour unchanged.
    EXPECT_EQ(anim->mesh()->colors[0], (Color{1, 0, 0, 1}));

    // The UI graphic: a still skeleton leaves the canvas pass nothing to build.
    auto* ui_go = ui("Portrait", {100, 100});
    auto* graphic = ui_go->add_component<SkeletonGraphic>();
    graphic->skeleton_data_asset = asset;
    // "rest" has a duration but no timelines: its time runs on while the pose stays still.
    graphic->animation_name = "rest";
    step(2);
    auto& registry = CanvasUpdateRegistry::get();
    // The graphic's initial build falls within the two frames before this reading. This counter
    // belongs to the canvas pass, unlike the component's own counter used above.
    int64_t before = registry.mesh_rebuilds();
    step(3);
    graphic->freeze = true;
    // A moving animation is set while the graphic is frozen, so the next three frames show that
    // freezing alone holds back the rebuild.
    graphic->animation_state()->set_animation(0, "wave", true);
    step(3);
    EXPECT_EQ(registry.mesh_rebuilds(), before);
    graphic->freeze = false;
    step(1);
    // Once released, the waiting animation changes the pose, and one frame brings one rebuild.
    EXPECT_EQ(registry.mesh_rebuilds(), before + 1);
}

TEST_F(SkeletonViewTest, GraphicPlacesTheSkeletonAtItsPivot) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto* go = ui("Portrait", {100, 60}, {0, 0});
    auto* graphic = go->add_component<SkeletonGraphic>();
    graphic->skeleton_data_asset = asset;
    graphic->mesh_scale = 2;
    graphic->color = {1, 1, 1, 0.5f};
    // There is no initialize call and no animation name: the frame itself starts the component,
    // which shows the setup pose.
    step();
    EXPECT_EQ(graphic->main_texture(), asset->page_texture());
    const auto& v = graphic->mesh_vertices();
    ASSERT_EQ(v.size(), 8u);
    // Rect-local space has its origin at the pivot: the skeleton's units doubled.
    EXPECT_EQ(v[0].position, (Vector3{-4, -2, 0}));
    // Vertex 6 is the hand's top-right corner, (11, 1) in skeleton units.
    EXPECT_EQ(v[6].position, (Vector3{22, 2, 0}));
    EXPECT_FLOAT_EQ(v[4].uv0.x, 0.5f);
    // Slot tint times the graphic's colour.
    EXPECT_EQ(v[4].color, to_color32({1, 0.5f, 1, 0.5f}));
    EXPECT_EQ(graphic->mesh_indices(), (std::vector<int>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));

    graphic->mesh_scale = 1;
    step();
    // A new scale must reach the mesh on the next frame even though the pose has not changed.
    EXPECT_EQ(graphic->mesh_vertices()[6].position, (Vector3{11, 1, 0}));
}

TEST_F(SkeletonViewTest, ComponentMadeBeforeItsAssetStartsOnFirstUseAndKeepsListeners) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto* go = ui("Portrait", {100, 100});
    auto* graphic = go->add_component<SkeletonGraphic>();
    step();
    // A frame without an asset leaves the component idle and logs no error, as the count of zero
    // further down confirms.
    EXPECT_FALSE(graphic->valid());
    EXPECT_EQ(graphic->animation_state(), nullptr);

    graphic->skeleton_data_asset = asset;
    // Asking for the state starts the component on the spot, so a listener can be attached before
    // the first frame with the asset.
    auto* state = graphic->animation_state();
    ASSERT_TRUE(state);
    std::vector<int> beats;
    state->add_listener([&](skeleton::EventType type, skeleton::TrackEntry&, const skeleton::Event* e) {
        // The listener hears other kinds of notification too, so the type is checked before the
        // event pointer is read.
        if (type == skeleton::EventType::event) beats.push_back(e->int_value);
    });
    state->set_animation(0, "wave", false);
    // 30 frames of 0.02 s reach 0.6 s, just past the beat at 0.5, so exactly one event is
    // expected, with the value 7.
    step(30, 0.02f);
    // The frames must go on using the state handed out earlier. A second start would make a new
    // one and lose the listener.
    EXPECT_EQ(graphic->animation_state(), state);
    EXPECT_EQ(beats, (std::vector<int>{7}));
    EXPECT_EQ(log.count(LogLevel::error), 0u);

    // Without an asset: one error per attempt, nothing made.
    auto* world = GameObject::create("Bare", true)->add_component<SkeletonAnimation>();
    EXPECT_FALSE(world->initialize(false));
    EXPECT_TRUE(bundle_test::has_error(log, "SkeletonAnimation Bare: no skeleton data asset"));
}

TEST_F(SkeletonViewTest, UnknownStartingNamesAreErrorsAndTheSkeletonStillShows) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    auto* anim = go->add_component<SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    anim->initial_skin_name = "Gold";
    anim->animation_name = "dance";
    // Neither name exists in the rig, yet starting succeeds: each bad name costs only its own
    // part.
    ASSERT_TRUE(anim->initialize(false));
    EXPECT_TRUE(bundle_test::has_error(log, "skin \"Gold\" not in rig_SkeletonData"));
    EXPECT_TRUE(bundle_test::has_error(log, "animation \"dance\" not in rig_SkeletonData"));
    // The unknown animation leaves track 0 empty, and the setup pose still gives two quads, or 8
    // vertices.
    EXPECT_EQ(anim->animation_state()->current(0), nullptr);
    EXPECT_EQ(anim->mesh()->vertex_count(), 8);
}

TEST_F(SkeletonViewTest, HandlerDestroyingTheObjectMidFrameIsSafe) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    auto* anim = go->add_component<SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    // Reading the state here starts the component, so the animation and the listener are in place
    // before any frame runs.
    anim->animation_state()->set_animation(0, "wave", false);
    // The listener captures this second reference by reference, so it can both find the object and
    // let go of it.
    Ref<GameObject> target = go;
    anim->animation_state()->add_listener([&](skeleton::EventType type, skeleton::TrackEntry&, const skeleton::Event*) {
        if (type == skeleton::EventType::event && target) {
            // The object is destroyed while its own animation state is still calling the listener,
            // so the component must be able to finish the frame after this returns.
            destroy_immediate(target.get());
            target = {};
        }
    });
    // With `go` emptied, `target` is the test's last reference, and the listener clears it. From
    // then on nothing in the test keeps the object alive.
    go = {};
    // The beat comes at 0.5 s, around frame 25. The frames left up to 0.8 s run with the object
    // already gone.
    step(40, 0.02f);
    // An empty reference shows that the listener really ran.
    EXPECT_FALSE(target);
}

}  // namespace

namespace {

// Adds a Lua environment to the bundle fixture, so that scripts drive the same components as the
// tests above.
class SkeletonScriptTest : public SkeletonViewTest {
protected:
    void SetUp() override {
        SkeletonViewTest::SetUp();
        // Created after the base setup has registered the component types that the scripts use.
        env.emplace();
    }
    void TearDown() override {
        // The environment goes first, since its globals can still refer to objects that the base
        // teardown releases.
        env.reset();
        SkeletonViewTest::TearDown();
    }
    // Wraps the code in a function so that it may use locals and return a value, and turns every
    // outcome into a string. A result that is not a string is described in angle brackets and a
    // script error starts with "error: ", so tests use tostring on what they return.
    std::string lua(const std::string& code) {
        try {
            auto r = env->run("return (function() " + code + " end)()");
            auto v = r.empty() ? reflect::Value() : r[0].value();
            auto s = v.get_if<std::string>();
            return s ? *s : "<" + v.describe() + ">";
        } catch (const lua::ScriptError& e) {
            return "error: " + e.message();
        }
    }
    // Optional so that setup and teardown decide when the environment lives, rather than the
    // fixture's constructor.
    std::optional<lua::LuaEnv> env;
};

TEST_F(SkeletonScriptTest, TrackEntriesHeldByScriptsFailCleanlyOnceDisposed) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    go->add_component<SkeletonAnimation>()->skeleton_data_asset = asset;
    // `Entry` is a global on purpose: locals end with each call of the helper, and the later calls
    // need this same entry. The time scale prints as 2.0 because it comes back to Lua as a float,
    // while the track index is an integer.
    EXPECT_EQ(lua(R"(
        local state = CS.GameObject.Find('Hero'):GetComponent('SkeletonAnimation').AnimationState
        Entry = state:SetAnimation(0, 'wave', true)
        Entry.TimeScale = 2
        local queued = state:AddAnimation(0, 'rest', false, 0)
        return Entry.AnimationName .. ' ' .. Entry.TrackIndex .. ' ' .. Entry.TimeScale .. ' '
            .. tostring(Entry.IsDisposed) .. ' ' .. queued.AnimationName .. ' ' .. tostring(state:GetCurrent(3)))"),
              "wave 0 2.0 false rest nil");
    // Replaced with no mix, the old entry is disposed; its slot may serve the new one.
    EXPECT_EQ(lua("CS.GameObject.Find('Hero'):GetComponent('SkeletonAnimation').AnimationState:SetAnimation(0, 'rest', false)"
                  " return tostring(Entry.IsDisposed)"),
              "true");
    // Reading and writing a property must both raise an error, instead of touching whatever entry
    // uses the slot now.
    EXPECT_NE(lua("return Entry.AnimationName").find("TrackEntry: the entry was disposed"), std::string::npos);
    EXPECT_NE(lua("Entry.Loop = false").find("TrackEntry: the entry was disposed"), std::string::npos);

    // Unknown names: an error line and nil, the track as it was.
    EXPECT_EQ(lua("local s = CS.GameObject.Find('Hero'):GetComponent('SkeletonAnimation').AnimationState"
                  " return tostring(s:SetAnimation(0, 'fly', true)) .. ' ' .. s:GetCurrent(0).AnimationName"),
              "nil rest");
    EXPECT_TRUE(bundle_test::has_error(log, "AnimationState.SetAnimation: no animation \"fly\" for track 0"));

    // A state kept across a new initialisation refuses use.
    EXPECT_EQ(lua("State = CS.GameObject.Find('Hero'):GetComponent('SkeletonAnimation').AnimationState return 'ok'"), "ok");
    // Passing true forces a new start although the component is already running, which leaves the
    // script's `State` belonging to the old one.
    go->get_component<SkeletonAnimation>()->initialize(true);
    EXPECT_NE(lua("State:ClearTracks()").find("initialised anew"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SkeletonScriptTest, BonesSlotsAndAttachmentsByName) {
    auto asset = load_rig();
    ASSERT_TRUE(asset);
    auto go = GameObject::create("Hero", true);
    auto* anim = go->add_component<SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    step();
    // The failing calls do not raise errors: an unknown bone gives nil, an unknown attachment or
    // skin gives false, and the script runs on to its end. Each failure is logged, as checked
    // below.
    EXPECT_EQ(lua(R"(
        local a = CS.GameObject.Find('Hero'):GetComponent('SkeletonAnimation')
        local arm = a:FindBone('arm')
        local hand = a:FindSlot('hand')
        hand.color = CS.Color(0, 1, 0, 1)
        local cleared = a:SetAttachment('body', '')
        local bad = a:SetAttachment('body', 'cape')
        return arm.name .. ' ' .. arm.worldX .. ' ' .. hand.attachmentName .. ' ' .. tostring(cleared) .. ' '
            .. tostring(bad) .. ' ' .. tostring(a:FindBone('tail')) .. ' ' .. tostring(a:SetSkin('Gold')))"),
              "arm 10.0 hand true false nil false");
    EXPECT_TRUE(bundle_test::has_error(log, "FindBone: no bone \"tail\""));
    EXPECT_TRUE(bundle_test::has_error(log, "SetSkin: no skin \"Gold\""));
    EXPECT_TRUE(bundle_test::has_error(log, "SetAttachment:"));
    // The script changes only the skeleton. The mesh catches up on the next frame.
    step();
    // The body is gone from the mesh; the hand shows in the script's colour.
    ASSERT_EQ(anim->mesh()->vertex_count(), 4);
    // With the body gone, vertex 0 is the hand's first corner. The script's colour replaces the
    // slot's tint; multiplied with it, green would be 0.5.
    EXPECT_EQ(anim->mesh()->colors[0], (Color{0, 1, 0, 1}));
}

}  // namespace
