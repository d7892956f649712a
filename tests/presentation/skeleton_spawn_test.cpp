// Skeletons spawned from the bundles, their bone offsets, and the bone follower in the skeleton's
// space and through a camera into UI space.
#include <gmock/gmock.h>

#include "boot/GameStart.h"
#include "engine/render/camera.h"
#include "presentation/skeletal/BoneFollowerForUI.h"
#include "presentation/skeletal/SkeletonGraphicRenderTextureSetter.h"
#include "skeletal_fixture.h"

using namespace skeletal_testing;

namespace {

// Compares each component within 0.001. A failure is reported at the lines in here, not at the
// caller's, so look at the test's name and the values to place it.
void expect_near(Vector3 v, Vector3 want) {
    EXPECT_NEAR(v.x, want.x, 1e-3);
    EXPECT_NEAR(v.y, want.y, 1e-3);
    EXPECT_NEAR(v.z, want.z, 1e-3);
}

class SpawnTest : public SkeletalTest {};

TEST_F(SpawnTest, SkinIsTheOneAskedForElseClothesAElseDefaultElseFirst) {
    const std::string without_a = R"(
        {"name": "default", "attachments": {"body": {"body": {"width": 2, "height": 2}},
                                            "hand": {"hand": {"width": 2, "height": 2}}}},
        {"name": "ClothesB", "attachments": {"hand": {"hand": {"width": 1, "height": 1}}}})";
    // Neither skin is called default or ClothesA, which leaves only the first one to fall back on.
    // The attachment is named "mitten" but takes the atlas sprite "hand" through its path. The
    // empty setup passed to rig_json below leaves both slots without a setup attachment, since no
    // skin here has one called "body" or "hand".
    const std::string without_default = R"(
        {"name": "ClothesB", "attachments": {"hand": {"mitten": {"path": "hand", "width": 1, "height": 1}}}},
        {"name": "ClothesC", "attachments": {"hand": {"mitten": {"path": "hand", "width": 1, "height": 1}}}})";
    // Packs by hand instead of through pack_rig(), because three skeletons have to share one atlas
    // and texture in the same bundle.
    manifest({{"lihui/hero.u3d", {}}});
    pack("lihui/hero.u3d", {{"heropage", "lihui/hero/HeroPage.png", AssetKind::texture, white_png(32, 16)},
                            {"hero", "lihui/hero/Hero.spriteatlas", AssetKind::sprite_atlas, atlas_json},
                            {"hero_skeletondata", kPath, AssetKind::skeleton_data, rig_json()},
                            {"noa_skeletondata", "lihui/hero/NoA_SkeletonData.asset", AssetKind::skeleton_data,
                             rig_json(without_a)},
                            {"nodefault_skeletondata", "lihui/hero/NoDefault_SkeletonData.asset",
                             AssetKind::skeleton_data, rig_json(without_default, "")}});
    start_manager();
    // An empty skin name tries ClothesA, then default, then the first skin. A name that does not
    // exist is treated differently: "Nope" gives default even though this rig has ClothesA.
    struct Case {
        const char* path;
        const char* skin;
        const char* chosen;
    } cases[] = {
        {kPath, "", "ClothesA"},
        {kPath, "ClothesB", "ClothesB"},
        {kPath, "Nope", "default"},
        {"lihui/hero/NoA_SkeletonData.asset", "", "default"},
        {"lihui/hero/NoDefault_SkeletonData.asset", "", "ClothesB"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.skin);
        // The world and UI spawners must agree on the choice, and each must show it both on the
        // live skeleton and in the initial skin name stored on its component.
        for (bool ui : {false, true}) {
            auto* m = ui ? CUtil::InstantiateSkeletonGraphic(nullptr, c.path, c.skin, "", 1)
                         : CUtil::InstantiateSkeletonAnimation(nullptr, c.path, c.skin);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->LiveSkeleton()->skin()->name(), c.chosen);
            if (ui) EXPECT_EQ(m->get_SkeletonGraphic()->initial_skin_name, c.chosen);
            else EXPECT_EQ(m->get_SkeletonAnimation()->initial_skin_name, c.chosen);
        }
    }
}

TEST_F(SpawnTest, WorldSkeletonIsNamedAfterItsDataAndPlacedUnderItsParent) {
    pack_rig();
    auto parent = GameObject::create("Street");
    parent->set_layer(5);
    auto* m = CUtil::InstantiateSkeletonAnimation(parent.get(), kPath, "");
    ASSERT_TRUE(m);
    auto* go = m->game_object();
    // The name comes from the "name" in the skeleton's JSON, not from the asset path, which would
    // give Hero_SkeletonData.
    EXPECT_EQ(go->name(), "hero");
    EXPECT_EQ(go->transform()->parent(), parent->transform());
    EXPECT_EQ(go->layer(), 5);
    // A world skeleton gets a RectTransform too, even under a parent created without one.
    EXPECT_TRUE(dynamic_cast<RectTransform*>(go->transform()));
    EXPECT_TRUE(m->get_SkeletonAnimation()->loop);
    // ClothesA's smaller hand replaces the default one: its 1x1 quad is in the mesh at once.
    auto* mesh = go->get_component<MeshFilter>()->shared_mesh();
    ASSERT_TRUE(mesh);
    // Two quads of four vertices in slot order: the body has 0 to 3 and the hand 4 to 7. Vertex 4
    // is at x 0.5 because the arm bone is at 1 and ClothesA's hand is 1 wide (1 - 0.5). The
    // default skin's hand, 2 wide, would put it at 0.
    EXPECT_EQ(mesh->vertices.size(), 8u);
    EXPECT_NEAR(mesh->vertices[4].x, 0.5f, 1e-4);
    // The object keeps its bundle loaded while it lives.
    auto record = AssetBundleManager::Instance->GetBundleRecord("lihui/hero.u3d");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->assetBundle.alive());
}

TEST_F(SpawnTest, MissingSkeletonDataIsAnErrorAndNothingMade) {
    pack_rig();
    log.clear();
    // Both spawners return null for missing data, but each logs a message of its own, so the two
    // texts are checked separately.
    EXPECT_FALSE(CUtil::InstantiateSkeletonAnimation(nullptr, "lihui/hero/Nope_SkeletonData.asset", ""));
    EXPECT_TRUE(logged(LogLevel::error, "nil spine path lihui/hero/Nope_SkeletonData.asset"));
    EXPECT_FALSE(CUtil::InstantiateSkeletonGraphic(nullptr, "lihui/hero/Nope_SkeletonData.asset", "", "", 1));
    EXPECT_TRUE(logged(LogLevel::error,
                             "CUtil.InstantiateSkeletonGraphic, load skeletonData fail, path lihui/hero/Nope_SkeletonData.asset"));
    EXPECT_FALSE(World::get().find("Nope"));
}

TEST_F(SpawnTest, UiSkeletonPivotBoneLandsOnTheParentsOrigin) {
    pack_rig();
    // The arguments after the path are skin, pivot bone and scale. The body bone is 1 unit up, 100
    // canvas units, or 50 at scale 0.5, so the object moves down by 50 to bring that bone to the
    // parent's origin.
    auto* m = CUtil::InstantiateSkeletonGraphic(canvas(100), kPath, "", "body", 0.5f);
    ASSERT_TRUE(m);
    expect_near(m->transform()->local_position(), {0, -50, 0});
    expect_near(m->transform()->local_scale(), {0.5f, 0.5f, 0.5f});
    // The rect fits the skeleton (x -1..1.5 and y -0.5..2 units at 100 per unit), its pivot on the root.
    auto* rt = dynamic_cast<RectTransform*>(m->transform());
    // The body covers x -1..1 and y 0..2, ClothesA's hand x 0.5..1.5 and y -0.5..0.5, so together
    // they are 2.5 units each way. The size leaves out the 0.5 scale, which is on the transform.
    // The root lies 1 / 2.5 = 0.4 across and 0.5 / 2.5 = 0.2 up.
    EXPECT_NEAR(rt->size_delta().x, 250, 1e-3);
    EXPECT_NEAR(rt->size_delta().y, 250, 1e-3);
    EXPECT_NEAR(rt->pivot().x, 0.4f, 1e-4);
    EXPECT_NEAR(rt->pivot().y, 0.2f, 1e-4);

    log.clear();
    // An unknown pivot bone is not fatal: the skeleton is still made and stays at the parent's
    // origin, with an error logged.
    auto* n = CUtil::InstantiateSkeletonGraphic(canvas_go.get(), kPath, "", "tail", 1);
    ASSERT_TRUE(n);
    EXPECT_TRUE(logged(LogLevel::error, "CUtil.InstantiateSkeletonGraphic, NOT find bone tail at spine " +
                                                  std::string(kPath)));
    expect_near(n->transform()->local_position(), {0, 0, 0});
}

TEST_F(SpawnTest, SpawnedUiSkeletonDeliversEventsStartedThroughItsOwnState) {
    pack_rig();
    auto* m = CUtil::InstantiateSkeletonGraphic(canvas(), kPath, "", "", 1);
    ASSERT_TRUE(m);
    set_global("mono", m);
    // The handler is added on the script component, but the animation is started straight on the
    // graphic's AnimationState. The event arrives only if spawning has already connected the two.
    lua().run(R"(
        hits = {}
        mono.Event:Add(function(e, ev) hits[#hits + 1] = ev.Name .. " " .. ev.String end)
        mono.SkeletonGraphic.AnimationState:SetAnimation(0, "wave", false)
    )");
    // 0.6 seconds in all, past the "hit" at 0.5. The key in "wave" has no string of its own, so
    // "pow" comes from the event's definition in the rig.
    step(6, 0.1f);
    EXPECT_EQ(*lua().run("return table.concat(hits, ',')")[0].value().get_if<std::string>(), "hit pow");
}

TEST_F(SpawnTest, RawImageOnlyForUiSkeletons) {
    pack_rig();
    auto* world = CUtil::InstantiateSkeletonAnimation(nullptr, kPath, "");
    // A world skeleton and a null one are both refused with a null result.
    EXPECT_FALSE(CUtil::InstantiateSkeletonGraphicRawImage(world, nullptr, "", false, nullptr));
    EXPECT_FALSE(CUtil::InstantiateSkeletonGraphicRawImage(nullptr, nullptr, "", false, nullptr));
    auto* ui = CUtil::InstantiateSkeletonGraphic(canvas(), kPath, "", "", 1);
    auto holder = GameObject::create("Holder", true);
    holder->transform()->set_parent(canvas_go->transform(), false);
    auto cam = GameObject::create("Cam")->add_component<Camera>();
    auto* img = CUtil::InstantiateSkeletonGraphicRawImage(ui, holder->transform(), "", false, cam);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->transform()->parent(), holder->transform());
    // The render texture component is added to the skeleton's own object, while the picture it
    // fills goes under the holder. From then on the graphic counts as drawn elsewhere.
    auto* rt = ui->game_object()->get_component<SkeletonGraphicRenderTexture>();
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->target_camera.get(), cam);
    EXPECT_EQ(rt->raw_image(), img);
    EXPECT_TRUE(ui->get_SkeletonGraphic()->drawn_elsewhere());

    // A template's setter gives the picture its material at creation.
    auto* other = CUtil::InstantiateSkeletonGraphic(canvas_go.get(), kPath, "", "", 1);
    // Inactive while the setter is added, so that _mat is in place before it wakes. Activation is
    // what creates the render texture component and its picture.
    other->game_object()->set_active(false);
    auto* setter = other->game_object()->add_component<SkeletonGraphicRenderTextureSetter>();
    setter->_mat = make_object<Material>(Shader::find("UI/Default"));
    other->game_object()->set_active(true);
    auto* made = other->game_object()->get_component<SkeletonGraphicRenderTexture>();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->raw_image()->material(), setter->_mat.get());
}

TEST_F(SpawnTest, BoneOffsetsAreInCanvasUnitsScaledByTheObject) {
    pack_rig();
    auto* m = world_rig();
    m->transform()->set_local_scale({2, 1, 1});
    EXPECT_EQ(m->GetBoneLocalOffset("arm", "arm"), (Vector2{0, 0}));
    // The arm is 1 unit from the root: 1 x 100 canvas units x the object's x scale of 2. The UI
    // skeleton below uses its own canvas's 50 per unit instead, so the body comes out at 50.
    EXPECT_EQ(m->GetBoneLocalOffset("root", "arm"), (Vector2{200, 0}));
    auto* ui = CUtil::InstantiateSkeletonGraphic(canvas(50), kPath, "", "", 1);
    EXPECT_NEAR(ui->GetBoneLocalOffset("root", "body").x, 0, 1e-4);
    EXPECT_NEAR(ui->GetBoneLocalOffset("root", "body").y, 50, 1e-4);
}

TEST_F(SpawnTest, BonePositionInTheUiRootsSpace) {
    pack_rig();
    auto root = GameObject::create("UIRoot", true);
    auto* overlay = root->add_component<Canvas>();
    overlay->refresh_placement();
    auto* m = world_rig(root.get());
    m->transform()->set_local_position({100, 50, 0});
    // The UI root is looked up through GameStart::Instance. Without it the result is zero plus an
    // error, so a caller cannot tell the failure from a real (0, 0) by the value alone.
    EXPECT_EQ(m->GetBoneLocalPos("arm"), (Vector2{0, 0}));  // no UI root yet
    EXPECT_TRUE(logged(LogLevel::error, "SpineAnimationMono.GetBoneLocalPos, no UI root canvas"));
    auto gs = GameObject::create("GameStart");
    GameStart::Instance = Ref<GameStart>(gs->add_component<GameStart>());
    GameStart::Instance->UIRootCanvas = Ref<Canvas>(overlay);
    Vector2 p = m->GetBoneLocalPos("arm");
    // The instance is static and would otherwise carry over into later tests.
    GameStart::Instance = {};
    // The skeleton's 100 plus the arm's 1 unit. Positions in the root's space are not multiplied
    // by 100 as the bone offsets are.
    EXPECT_NEAR(p.x, 101, 1e-3);
    EXPECT_NEAR(p.y, 50, 1e-3);
}

// Puts the skeleton at x 2, so its arm bone is at world (3, 0), in front of an orthographic camera
// at the origin's x and y. The expected canvas positions in these tests rest on those numbers and
// on the 800 x 600 canvas set in follower().
class FollowerTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        pack_rig();
        mono = world_rig();
        mono->transform()->set_position({2, 0, 0});
        auto cam_go = GameObject::create("SpineCamera");
        cam_go->transform()->set_position({0, 0, -10});
        cam = cam_go->add_component<Camera>();
        cam->orthographic = true;
        cam->orthographic_size = 5;
        cam->set_aspect(2);  // 20 x 10 units in view
    }
    BoneFollowerForUI* follower(GameObject* parent) {
        auto go = GameObject::create("Badge", true);
        go->transform()->set_parent(parent ? parent->transform() : nullptr, false);
        auto* f = go->add_component<BoneFollowerForUI>();
        f->boneName = "arm";
        f->spineCamera = Ref<Camera>(cam);
        f->uiCanvasSize = {800, 600};
        // Assigned last: the follower is valid straight after this with no separate call to
        // Initialize(), so the bone name has to be set by now.
        f->set_SkeletonRenderer(mono->get_SkeletonAnimation());
        return f;
    }
    SpineAnimationMono* mono = nullptr;
    Camera* cam = nullptr;
};

TEST_F(FollowerTest, MapsTheBoneThroughTheCameraIntoTheCanvas) {
    auto ui_root = GameObject::create("UiRoot", true);
    auto* f = follower(ui_root.get());
    EXPECT_TRUE(f->valid);
    // Decided by the parent: under a UI root the bone goes through the camera, under the
    // skeleton's own object it is followed in local space.
    EXPECT_FALSE(f->skeletonTransformIsParent);
    step();
    // The arm is at world (3, 0): viewport x 0.5 + 3 / 20, so 0.15 of the canvas's 800 right of centre.
    expect_near(f->transform()->position(), {120, 0, 0});
    expect_near(f->transform()->rotation().euler_angles(), {0, 0, 0});
    expect_near(f->transform()->local_scale(), {1, 1, 1});
}

TEST_F(FollowerTest, MirroredParentTurnsTheFollowerAndFlipsItsScale) {
    auto ui_root = GameObject::create("UiRoot", true);
    ui_root->transform()->set_local_scale({-1, 1, 1});
    auto* f = follower(ui_root.get());
    step();
    // The canvas position is still 120, and the root's x scale of -1 turns it into -120 in the
    // world.
    expect_near(f->transform()->position(), {-120, 0, 0});
    // A half turn negates x and y, and the y scale of -1 negates y again, so together they mirror
    // x alone, just as the parent does.
    EXPECT_NEAR(f->transform()->rotation().euler_angles().z, 180, 1e-3);
    expect_near(f->transform()->local_scale(), {1, -1, 1});
}

TEST_F(FollowerTest, ChildOfTheSkeletonFollowsInItsSpace) {
    auto* f = follower(mono->game_object());
    EXPECT_TRUE(f->skeletonTransformIsParent);
    // A useless canvas size and no camera: following inside the skeleton's own space must need
    // neither of them.
    f->uiCanvasSize = {1, 1};
    f->spineCamera = {};
    mono->Play("wave", 0, false, 0);
    // Half of the turn from 0 to 90 degrees over one second gives 45. Only the rotation is keyed,
    // so the position stays at the bone's setup offset of 1.
    step(5, 0.1f);  // the arm bone turned by 45 degrees about its own origin
    expect_near(f->transform()->local_position(), {1, 0, 0});
    EXPECT_NEAR(f->transform()->local_rotation().euler_angles().z, 45, 1e-2);
}

TEST_F(FollowerTest, AddBoneFollowerSetsUpForWorldSkeletonsOnly) {
    auto target = GameObject::create("Target", true);
    auto* f = mono->AddBoneFollower("arm", target.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->get_SkeletonRenderer(), mono->get_SkeletonAnimation());
    EXPECT_FALSE(f->followWorldScale);
    EXPECT_FALSE(f->followSkeletonFlip);
    EXPECT_TRUE(f->valid);
    // A second call on the same target must not stack a second follower there.
    EXPECT_EQ(mono->AddBoneFollower("body", target.get()), f);  // the same follower, bone changed
    EXPECT_EQ(f->boneName, "body");

    auto* ui = CUtil::InstantiateSkeletonGraphic(canvas(), kPath, "", "", 1);
    // A UI skeleton still gets a follower back, but one without a renderer, so callers cannot take
    // a non-null result as a working follower.
    auto* g = ui->AddBoneFollower("arm", GameObject::create("Other", true).get());
    EXPECT_FALSE(g->get_SkeletonRenderer());
    EXPECT_FALSE(g->valid);
    log.clear();
    // A follower without a renderer stays idle and must not log anything as frames go by.
    step();
    EXPECT_FALSE(g->valid);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FollowerTest, MissingBoneIsAnErrorAndNothingMoves) {
    auto ui_root = GameObject::create("UiRoot", true);
    auto* f = follower(ui_root.get());
    f->boneName = "tail";
    f->Initialize();
    // A position the mapping would not give (the arm maps to x 120), so any move would show.
    f->transform()->set_position({7, 7, 0});
    // Cleared after Initialize(), so the error looked for below has to come from the frame update
    // itself.
    log.clear();
    step();
    EXPECT_TRUE(logged(LogLevel::error, "Bone not found: tail"));
    expect_near(f->transform()->position(), {7, 7, 0});
}

}  // namespace
