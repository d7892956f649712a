// The image and visual widgets on real UI objects, driven by real frames.
#include <gmock/gmock.h>

#include <cmath>

#include "../presentation/skeletal_fixture.h"
#include "boot/StartupTypes.h"
#include "engine/lua/lua_env.h"
#include "engine/render/line_renderer.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui_fixture.h"
#include "ui/VisualWidgets.h"

namespace {

using namespace engine;

class VisualTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_startup_types();
    }
    // The sprite covers the whole texture with its pivot in the centre, so its native size equals
    // w by h.
    static Ref<Sprite> sprite(int w, int h) { return Sprite::create(texture(w, h), {0, 0, float(w), float(h)}, {0.5f, 0.5f}); }
};

::testing::AssertionResult near(Vector3 a, Vector2 b) {
    // Compares x and y to within a thousandth and ignores z; a failure prints both points.
    if (std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") is not (" << b.x << ", " << b.y << ")";
}

float area(const UIVertex& a, const UIVertex& b, const UIVertex& c) {
    // Half the absolute cross product of two edges. Winding does not matter, and a triangle
    // collapsed to a line counts as zero, which the unfilled polygon relies on.
    return std::fabs((b.position.x - a.position.x) * (c.position.y - a.position.y) -
                     (c.position.x - a.position.x) * (b.position.y - a.position.y)) / 2;
}

TEST_F(VisualTest, PolygonFromDistancesAlternatesItsOuterPointsAndClosesOnTheFirst) {
    auto* p = ui("poly", {100, 120})->add_component<UIPolygon>();
    p->color = {1, 0, 0, 0.5f};
    p->DrawPolygon(std::vector<float>{1, 0.5f, 1, 0.5f});
    EXPECT_EQ(p->sides, 4);
    // One entry more than there are sides: the first distance is repeated at the end so that the
    // outline closes.
    EXPECT_THAT(p->VerticesDistances, testing::ElementsAre(1, 0.5f, 1, 0.5f, 1));
    step();
    // The rectangle is 100 x 120, so this shows that the longer side is not the one taken.
    EXPECT_FLOAT_EQ(p->size, 100);
    step();  // the size of the first frame reaches the mesh
    const auto& v = p->mesh_vertices();
    ASSERT_EQ(v.size(), 20u);  // sides + 1 quads, the first degenerate
    // r = -(pivot x * size * distance): -50 at full, -25 at half distance, a quarter turn apart.
    const Vector2 outer[] = {{-50, 0}, {0, -25}, {50, 0}, {0, 25}, {-50, 0}};
    for (int i = 0; i < 5; ++i) {
        // In each group of four, vertex 0 is the previous outer point, vertex 1 the current one
        // and vertex 2 the inner point. Neighbouring quads therefore share an edge and leave no
        // gap.
        EXPECT_TRUE(near(v[size_t(4 * i + 1)].position, outer[i])) << "outer point " << i;
        EXPECT_TRUE(near(v[size_t(4 * i + 2)].position, {0, 0})) << "filled: the centre";
        if (i > 0) {
            EXPECT_TRUE(near(v[size_t(4 * i)].position, outer[i - 1]));
        }
    }
    EXPECT_EQ(v[1].uv0.x, 1);
    EXPECT_EQ(v[1].uv0.y, 1);
    EXPECT_EQ(v[3].uv0.x, 0);
    // An alpha of 0.5 is 127.5 out of 255 and rounds up to 128.
    EXPECT_EQ(v[5].color, (Color32{255, 0, 0, 128}));
    float filled = 0;
    for (size_t t = 0; t + 2 < p->mesh_indices().size(); t += 3)
        filled += area(v[size_t(p->mesh_indices()[t])], v[size_t(p->mesh_indices()[t + 1])], v[size_t(p->mesh_indices()[t + 2])]);
    // The outline is a rhombus with half diagonals of 50 and 25, made of four right triangles of
    // 625 each, 2500 in all. Overlapping or missing triangles would change the sum.
    EXPECT_NEAR(filled, 4 * 50 * 25 / 2.0f, 1e-2f);

    p->fill = false;
    // Writing the field does not mark the mesh as outdated, so it has to be done by hand before
    // the next frame.
    p->set_vertices_dirty();
    step();
    float unfilled = 0;
    for (size_t t = 0; t + 2 < p->mesh_indices().size(); t += 3)
        unfilled += area(v[size_t(p->mesh_indices()[t])], v[size_t(p->mesh_indices()[t + 1])], v[size_t(p->mesh_indices()[t + 2])]);
    EXPECT_NEAR(unfilled, 0, 1e-3f);
}

TEST_F(VisualTest, PolygonSidesAndDistancesOutOfShapeAreRefusedOrReplaced) {
    auto* p = ui("poly", {100, 100})->add_component<UIPolygon>();
    p->DrawPolygon(5);
    EXPECT_EQ(p->sides, 5);
    // Five sides get five full distances and one closing entry, which this overload leaves at 0.
    EXPECT_THAT(p->VerticesDistances, testing::ElementsAre(1, 1, 1, 1, 1, 0));
    // A count below one is refused with a single error before anything is changed, so the polygon
    // keeps its five sides.
    for (int bad : {0, -3}) {
        log.clear();
        p->DrawPolygon(bad);
        EXPECT_EQ(log.count(LogLevel::error), 1u) << bad;
        EXPECT_EQ(p->sides, 5);
    }
    log.clear();
    p->DrawPolygon(std::vector<float>{});
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    // An empty list is refused in the same way: the six entries from DrawPolygon(5) are still
    // there.
    EXPECT_EQ(p->VerticesDistances.size(), 6u);

    // More distances than vertices: the list is made to fit, nothing is read beyond it.
    p->sides = 3;
    p->VerticesDistances = {1, 2, 3, 4, 5, 6, 7, 8};
    p->set_vertices_dirty();
    step(2);
    // A list of the wrong length is replaced by full distances, not cut down; otherwise it would
    // start with 1, 2, 3.
    EXPECT_THAT(p->VerticesDistances, testing::ElementsAre(1, 1, 1, 1));
    // Three sides and the closing step make four quads of four vertices.
    EXPECT_EQ(p->mesh_vertices().size(), 16u);

    log.clear();
    // Writing the field directly goes around the check in DrawPolygon, so the mesh building has to
    // catch it too; it logs and leaves the mesh empty.
    p->sides = 0;
    p->set_vertices_dirty();
    step();
    EXPECT_TRUE(log.contains(LogLevel::error, "UIPolygon: 0 sides draw nothing"));
    EXPECT_TRUE(p->mesh_vertices().empty());
}

TEST_F(VisualTest, PolygonIsReachedThroughTheGeneratedBindings) {
    auto* p = ui("poly", {100, 100})->add_component<UIPolygon>();
    lua::LuaEnv env;
    lua::push_object(env.state(), p);
    lua_setglobal(env.state(), "poly");
    // The argument's type picks the overload: a number gives the count of sides and a table gives
    // the distances. Two distances make two sides and, with the closing entry, three stored
    // values.
    auto r = env.run(R"(
        assert(CS.UIPolygon ~= nil)
        local white = poly.mainTexture
        poly:DrawPolygon(6)
        local n = poly.sides
        poly:DrawPolygon({1, 0.5})
        return n, poly.sides, #poly.VerticesDistances, poly.texture == nil, white ~= nil)");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(*r[0].value().get_if<int64_t>(), 6);
    EXPECT_EQ(*r[1].value().get_if<int64_t>(), 2);
    EXPECT_EQ(*r[2].value().get_if<int64_t>(), 3);
    EXPECT_TRUE(*r[3].value().get_if<bool>());
    EXPECT_TRUE(*r[4].value().get_if<bool>());
    // The polygon has no texture of its own, so its main texture falls back to the shared white
    // one.
    EXPECT_EQ(p->main_texture(), Graphic::white_texture());
}

// Sets positions only and takes any number of corners, which lets a test pass three and see them
// refused.
std::vector<UIVertex> quad(std::initializer_list<Vector2> pts) {
    std::vector<UIVertex> v;
    for (auto p : pts) {
        UIVertex u;
        u.position = {p.x, p.y, 0};
        v.push_back(u);
    }
    return v;
}

TEST_F(VisualTest, BorderRingGrowsTheQuadOutwardWithItsTagAndSpreadUvs) {
    std::vector<UIVertex> out;
    ASSERT_TRUE(ComicOutlineBorderNew::BuildRing(quad({{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}), 1, 2, out));
    // Each of the four edges yields two triangles that share no vertices: 4 x 6 = 24.
    ASSERT_EQ(out.size(), 24u);
    // Edge 0: new 0, new 1, c0, c0, c1, new 1.
    const Vector2 expect[] = {{-2, -2}, {-2, 2}, {-1, -1}, {-1, -1}, {-1, 1}, {-2, 2}};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(near(out[size_t(i)].position, expect[i])) << i;
    // Index 7 is the second vertex of edge 1, the next corner of the grown quad.
    EXPECT_TRUE(near(out[7].position, {2, 2}));
    // The grown quad is 4 wide, from -2 to 2, and the uvs run from 0 to 1 across it. An original
    // corner at -1 therefore lands at (-1 + 2) / 4 = 0.25.
    EXPECT_FLOAT_EQ(out[0].uv0.x, 0);  // S = (2, 2) + 2d
    EXPECT_FLOAT_EQ(out[7].uv0.y, 1);
    EXPECT_FLOAT_EQ(out[2].uv0.x, 0.25f);
    // The tag passed in goes into uv1.x of every vertex, which keeps the rings distinguishable
    // once they are in one mesh.
    for (auto& v : out) EXPECT_EQ(v.uv1.x, 2);

    // Parallel neighbouring edges (three corners on a line): no division by zero.
    out.clear();
    ASSERT_TRUE(ComicOutlineBorderNew::BuildRing(quad({{0, 0}, {0, 1}, {0, 2}, {1, 0}}), 1, 1, out));
    for (auto& v : out) EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y));
    EXPECT_TRUE(near(out[1].position, {-1, 1}));  // the straight corner moved along its normal
    // Anything but four corners is refused through the return value.
    EXPECT_FALSE(ComicOutlineBorderNew::BuildRing(quad({{0, 0}, {0, 1}, {1, 1}}), 1, 1, out));
}

TEST_F(VisualTest, BorderEffectPutsTheRingsAroundTheImagesOwnMesh) {
    auto* go = ui("card", {20, 20});
    go->add_component<Image>();
    auto* line_go = GameObject::create("debug", true).get();
    // The line receives the position of each vertex in mesh order, which lets the test look into
    // the combined mesh by index.
    auto* line = line_go->add_component<LineRenderer>();
    auto* fx = go->add_component<ComicOutlineBorderNew>();
    // These corners match the 20 x 20 rectangle around its centre, so the rings start from the
    // image's own edges.
    fx->vertorOffsets = {{-10, -10, 0}, {-10, 10, 0}, {10, 10, 0}, {10, -10, 0}};
    fx->debug2 = Ref<LineRenderer>(line);
    go->transform()->set_local_scale({2, 2, 1});
    step();
    auto* img = go->get_component<Image>();
    // Outer ring, then the image's quad as two separate triangles, then inner ring. The inner ring
    // therefore starts at index 24 + 6 = 30.
    EXPECT_EQ(img->mesh_vertices().size(), 24u + 6u + 24u);
    EXPECT_EQ(line->position_count(), 54);
    // Outer ring at 16 / 2 beyond the corners, inner at 4 / 2.
    EXPECT_TRUE(near(line->get_position(0), {-18, -18}));
    EXPECT_TRUE(near(line->get_position(30), {-12, -12}));
    fx->outerBorderSize = 20;
    // Assigning the size does not rebuild the mesh; Refresh asks for it. At a scale of 2 the new
    // 20 becomes 10, which moves the corner from -10 to -20.
    fx->Refresh();
    step();
    EXPECT_TRUE(near(line->get_position(0), {-20, -20}));
    fx->set_enabled(false);
    step();
    // With the effect off the image is back to its plain four vertices, so the effect leaves
    // nothing behind in the mesh.
    EXPECT_EQ(img->mesh_vertices().size(), 4u);
}

TEST_F(VisualTest, SlicedGroupKeepsBordersWithTheMinimumScaleInItsRatios) {
    auto* root = ui("group", {100, 100});
    auto* sliced = ui("sliced", {100, 50}, {0.5f, 0.5f}, {}, root);
    Image* img = sliced->add_component<Image>();
    img->set_type(Image::Type::sliced);
    auto* plain = ui("plain", {10, 10}, {0.5f, 0.5f}, {}, root)->add_component<Image>();
    auto* g = root->add_component<SlicedImageScaleGroup>();
    g->ModifySelfScale = true;
    // Only the sliced image is collected; the plain one in the same group must keep its size
    // below.
    ASSERT_EQ(g->_slicedImages.size(), 1u);
    g->set_Scale({0.01f, 0.01f, 1});
    EXPECT_EQ(root->transform()->local_scale(), (Vector3{0.01f, 0.01f, 1}));
    // The ratio uses 0.02 in place of the requested 0.01: 100 x 0.02 = 2 and 50 x 0.02 = 1, with
    // an inverse scale of 1 / 0.02 = 50. Size times scale remains 100 x 50, so the group's own
    // scale alone decides how large the image appears.
    EXPECT_NEAR(rt(sliced)->size_delta().x, 2, 1e-4f);
    EXPECT_NEAR(rt(sliced)->size_delta().y, 1, 1e-4f);
    EXPECT_NEAR(sliced->transform()->local_scale().x, 50, 1e-3f);
    EXPECT_EQ(rt(plain)->size_delta(), (Vector2{10, 10}));
    // The group remembers the scale as requested, without the minimum that was used for the
    // ratios.
    EXPECT_EQ(g->_preScale, (Vector3{0.01f, 0.01f, 1}));
}

TEST_F(VisualTest, SwitcherShowsAScriptSpriteAtOnceAndCrossFadesAnAnimatedOne) {
    auto* go = ui("switch", {10, 10});
    auto* cur = ui("cur", {10, 10}, {0.5f, 0.5f}, {}, go)->add_component<Image>();
    auto* pre = ui("pre", {10, 10}, {0.5f, 0.5f}, {}, go)->add_component<Image>();
    auto* sw = go->add_component<ImageSwitcher>();
    sw->currentImage = Ref<Image>(cur);
    sw->preImage = Ref<Image>(pre);
    auto a = sprite(8, 8), b = sprite(16, 4);
    sw->set_sprite(a.get());
    sw->set_sprite(b.get());
    EXPECT_EQ(cur->sprite, b);
    EXPECT_EQ(pre->sprite, a);
    step();
    EXPECT_EQ(pre->color.a, 1);  // no fade for a script's change

    cur->sprite = a;  // as an animation writes the field
    // A write to the field raises no call, so the change is only noticed when a frame runs. Each
    // image then also takes the pixel size of its sprite.
    step(1, 0.1f);
    EXPECT_EQ(cur->sprite, b);
    EXPECT_EQ(pre->sprite, a);
    EXPECT_EQ(rt(pre)->size_delta(), (Vector2{8, 8}));
    EXPECT_EQ(rt(cur)->size_delta(), (Vector2{16, 4}));
    step(1, 0.1f);
    // One frame later the fade is under way, and after 0.3 s more it has ended with the previous
    // image fully transparent.
    EXPECT_GT(pre->color.a, 0);
    EXPECT_LT(pre->color.a, 1);
    step(3, 0.1f);
    EXPECT_EQ(pre->color.a, 0);

    cur->sprite = {};
    step();
    // An emptied current image also clears the previous one: white with no alpha, so no old sprite
    // stays visible.
    EXPECT_EQ(pre->color, (Color{1, 1, 1, 0}));
}

TEST_F(VisualTest, HitAlphaMaterialFloatEmptyTargetAndClip) {
    auto* go = ui("img", {10, 10});
    go->add_component<Image>();
    go->add_component<AlphaHitTestImage>()->alphaHit;
    EXPECT_FLOAT_EQ(go->get_component<Image>()->alpha_hit_test_minimum_threshold, 0.1f);

    auto mat = make_object<Material>(Shader::find("UI/Default"));
    go->get_component<Image>()->set_material(mat.get());
    auto* f = go->add_component<CustomImageAnim_SetFloat>();
    f->propertyName = "_Glow";
    f->_targetValue = 0.75f;
    step();
    // While the switch is off the component does not touch the material at all; the property is
    // not even created.
    EXPECT_FALSE(mat->has_property("_Glow"));
    f->enableSetFloat = true;
    step();
    EXPECT_FLOAT_EQ(mat->get_float("_Glow"), 0.75f);

    auto* empty = ui("hit", {10, 10})->add_component<Empty4Raycast>();
    step();
    EXPECT_TRUE(empty->mesh_vertices().empty());
    // It draws no vertices and still reports a hit, which makes it an invisible target for input.
    EXPECT_TRUE(empty->raycast({0, 0}, nullptr));

    auto* mask_go = ui("mask", {40, 20});
    auto* mask = mask_go->add_component<RectMask2D>();
    auto* clip_go = ui("clip", {10, 10}, {0.5f, 0.5f}, {}, mask_go);
    auto clip_mat = make_object<Material>(Shader::find("UI/Default"));
    auto* clip = clip_go->add_component<Clip>();
    clip->m_Material = clip_mat;
    // The mask above is found as soon as the component is added, before any frame.
    EXPECT_EQ(clip->m_ParentMask, mask);
    step();
    // The 40 x 20 mask is centred on the origin, so its rectangle as left, bottom, right, top is
    // -20, -10, 20, 10.
    EXPECT_EQ(clip_mat->get_vector("_ClipRect"), (Vector4{-20, -10, 20, 10}));
    mask->set_enabled(false);
    // Disabling the mask releases both sides at once, without a frame: the clip forgets the mask
    // and the mask no longer lists the clip.
    EXPECT_EQ(clip->m_ParentMask, nullptr);
    EXPECT_EQ(mask->clippable_count(), 0u);
}

TEST_F(VisualTest, ComicBorderWithoutAnImageLogsAndSetsNothing) {
    auto* go = ui("bare", {10, 10});
    auto* b = go->add_component<ComicOutlineBorder>();
    log.clear();
    // The value is stored even though there is no image to apply it to; only the material stays
    // unset.
    b->set_innerBorderSize(6);
    EXPECT_EQ(b->get_innerBorderSize(), 6);
    EXPECT_TRUE(log.contains(LogLevel::error, "ComicOutlineBorder.Awake, NOT get Image component at bare"));
    EXPECT_EQ(b->get_material(), nullptr);
}

// Groups over sprites, skeletons and UI graphics need a packed skeleton.
class GroupTest : public skeletal_testing::SkeletalTest {};

using namespace engine;

TEST_F(GroupTest, AlphaGroupSetsAlphaBelowButLeavesExcludedOnesExceptTheirCanvasGroups) {
    pack_rig();
    auto* c = canvas();
    auto root = GameObject::create("root", true);
    root->transform()->set_parent(c->transform(), false);
    auto make = [&](const char* name) {
        auto go = GameObject::create(name, true);
        go->transform()->set_parent(root->transform(), false);
        return go.get();
    };
    auto* sr = make("sprite")->add_component<SpriteRenderer>();
    // Uneven channels show that the group writes alpha alone and keeps the colour beneath it.
    sr->color = {0.2f, 0.3f, 0.4f, 1};
    auto* excl = make("excluded");
    auto* excl_sr = excl->add_component<SpriteRenderer>();
    auto* excl_cg = excl->add_component<CanvasGroup>();
    auto* img = make("img")->add_component<Image>();
    img->color = {0, 1, 0, 1};
    auto* hidden = make("hidden");
    auto* hidden_img = hidden->add_component<Image>();
    // Inactive objects belong to the group as well, so this image has the right alpha if it is
    // shown later.
    hidden->set_active(false);
    auto* spine = world_rig(root.get());
    ASSERT_TRUE(spine);

    auto* g = root->add_component<AlphaGroup>();
    g->excludedTrans = {Ref<Transform>(excl->transform())};
    // The exclusion list was filled after the component was added, so the children are collected
    // again to take it into account.
    g->RefreshChildren();
    g->set_Alpha(0.5f);
    EXPECT_EQ(sr->color, (Color{0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(excl_sr->color, Color::white());
    // Exclusion protects the object's sprite colour but not its canvas group, which still receives
    // the alpha.
    EXPECT_EQ(excl_cg->alpha, 0.5f);
    EXPECT_EQ(img->color, (Color{0, 1, 0, 0.5f}));
    EXPECT_EQ(hidden_img->color.a, 0.5f);
    EXPECT_FLOAT_EQ(spine->get_color().a, 0.5f);

    sr->color.a = 1;  // every late update applies it again
    step();
    EXPECT_EQ(sr->color.a, 0.5f);
}

TEST_F(GroupTest, ColorGroupGivesTheWholeColourAndItsTweenRunsWithoutTarget) {
    pack_rig();
    auto* c = canvas();
    auto root = GameObject::create("root", true);
    root->transform()->set_parent(c->transform(), false);
    auto* sr = root->add_component<SpriteRenderer>();
    auto img_go = GameObject::create("img", true);
    img_go->transform()->set_parent(root->transform(), false);
    auto* img = img_go->add_component<Image>();
    auto* ui_spine = CUtil::InstantiateSkeletonGraphic(root.get(), skeletal_testing::kPath, "", "", 1);
    ASSERT_TRUE(ui_spine);
    auto* g = root->add_component<ColorGroup>();
    // The skeleton's own graphic is driven through the skeleton component only.
    EXPECT_EQ(g->_allUIs.size(), 1u);
    g->set_color({1, 0, 0, 1});
    EXPECT_EQ(sr->color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(img->color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(ui_spine->get_color(), (Color{1, 0, 0, 1}));

    auto t = CUtil::DOTween_DOColorGroup(g, {0, 0, 1, 1}, 1, ease::linear);
    ASSERT_TRUE(t);
    step(2, 0.25f);
    // Killing by the group's object finds nothing, unlike the typing tweens, so the fade runs on
    // to its end and has to be stopped through its handle.
    EXPECT_EQ(tween::kill(root.get()), 0u);  // no target
    step(2, 0.25f);
    EXPECT_EQ(img->color, (Color{0, 0, 1, 1}));
    EXPECT_EQ(ui_spine->get_color(), (Color{0, 0, 1, 1}));
}

TEST_F(GroupTest, SkeletonColourAndFadeWrappers) {
    pack_rig();
    auto* c = canvas();
    auto* spine = CUtil::InstantiateSkeletonGraphic(c, skeletal_testing::kPath, "", "", 1);
    ASSERT_TRUE(spine);
    auto* graphic = spine->get_SkeletonGraphic();
    CUtil::DOTween_DOColorSpineAnimationMono(spine, {0, 1, 0, 1}, 1, ease::linear);
    step(2, 0.25f);
    // Half a second into a one-second linear tween from white to green: red and blue are at 0.5,
    // while green is 1 at both ends.
    EXPECT_EQ(spine->get_color(), (Color{0.5f, 1, 0.5f, 1}));
    step(2, 0.25f);
    EXPECT_EQ(spine->get_color(), (Color{0, 1, 0, 1}));

    graphic->color = {0.2f, 0.4f, 0.6f, 1};
    bool done = false;
    // The arguments after the graphic are the end alpha 0, a duration of 1 s and a delay of 0.5 s.
    CUtil::DOTween_DOFadeSkeletonGraphic(graphic, 0, 1, 0.5f, ease::linear, [&] { done = true; });
    step(2, 0.25f);  // the delay
    EXPECT_EQ(graphic->color.a, 1);
    step(4, 0.25f);
    // Only the alpha has moved; the uneven colour channels are as they were set before the fade.
    EXPECT_EQ(graphic->color, (Color{0.2f, 0.4f, 0.6f, 0}));
    EXPECT_TRUE(done);
}

}  // namespace
