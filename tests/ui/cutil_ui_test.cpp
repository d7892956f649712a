// CUtil's UI rect and component helpers, called as the scripts call them (methods of components
// and scene objects in the real interpreter) and from native code.
#include <gmock/gmock.h>

#include <cmath>
#include <optional>

#include "boot/GameStart.h"
#include "cdn_server.h"
#include "boot/StartupTypes.h"
#include "content_fixture.h"
#include "core/CUtil.h"
#include "engine/animation/animator.h"
#include "engine/lua/lua_env.h"
#include "engine/ui/ui_fixture.h"

namespace {

using namespace engine;
using engine::reflect::Value;

// The UI fixture's canvas on content that packs real bundles when a test asks for them.
class CUtilUiTest : public testing_support::ContentTestOn<ui_testing::UiTest> {
protected:
    void SetUp() override {
        ContentTestOn::SetUp();
        register_startup_types();
        // A fresh interpreter for each test, so globals that scripts set, such as f or resets, do
        // not carry over.
        env.emplace();
    }
    void TearDown() override {
        // Goes down in the reverse order of SetUp: the interpreter can hold references to scene
        // objects, so it is released while the scene still stands.
        env.reset();
        // The instance is static. Left set, its UI root would change how far a later test
        // multiplies scales.
        GameStart::Instance.reset();
        ContentTestOn::TearDown();
    }
    // Defines `function f(a, b) <body> end` and calls it with the arguments; its first result.
    Value call(const std::string& params, const std::string& body, std::vector<Value> args) {
        // Each call replaces the global f. The line breaks around the body keep a multi-line
        // script apart from the function's own head and end.
        env->run("function f(" + params + ")\n" + body + "\nend");
        // Arguments go in as values, not as text, so an object arrives in the script as itself.
        auto r = env->function("f")->call(args);
        return r.empty() ? Value() : r[0];
    }
    // Wraps any engine object by its base type, which is how tests hand components, game objects
    // and even destroyed ones to a script.
    static Value obj(Object* o) { return Value(Ref<Object>(o)); }
    // The message of the script error a call raises; empty when it raises none.
    std::string error_of(const std::string& params, const std::string& body, std::vector<Value> args) {
        // Only script errors are caught. Any other exception passes through and fails the test.
        try {
            call(params, body, std::move(args));
        } catch (const lua::ScriptError& e) {
            return e.message();
        }
        // A call that unexpectedly succeeds gives an empty message, which then fails the caller's
        // substring check.
        return {};
    }

    // Optional, so that TearDown can end the interpreter before the base fixture goes down.
    std::optional<lua::LuaEnv> env;
};

TEST_F(CUtilUiTest, RectHelpersAreMethodsOfAnyComponent) {
    auto* go = ui("item", {100, 40});
    auto* img = go->add_component<Image>();
    auto* r = rt(go);
    r->set_anchored_position({1, 2});
    // None of the helpers takes a z scale, so the odd 3 shows that x and y are changed without
    // resetting it.
    r->set_local_scale({1, 1, 3});
    // Each step changes one value and keeps the others.
    call("img, rt", R"(
        img:SetUIPosX(10)
        img:SetUIPosY(20)
        rt:SetUISizeX(50)
        img:SetUISizeY(60)
        img:SetUIScaleX(2)
        rt:SetUIScaleY(4)
        img:SetUIRotZ(30))",
         {obj(img), obj(r)});
    // The steps build on each other: (1, 2) becomes (10, 2) and then (10, 20). Calls through the
    // image and through the rect reach the same RectTransform.
    EXPECT_EQ(r->anchored_position(), (Vector2{10, 20}));
    EXPECT_EQ(r->size_delta(), (Vector2{50, 60}));
    EXPECT_EQ(r->local_scale(), (Vector3{2, 4, 3}));
    EXPECT_NEAR(r->local_euler_angles().z, 30, 1e-3);

    // The forms with two values replace x and y together; the z scale of 3 must survive here too.
    call("img", "img:SetUIPos(-5, 7); img:SetUISize(8, 9); img:SetUIScale(0.5, 0.25)", {obj(img)});
    EXPECT_EQ(r->anchored_position(), (Vector2{-5, 7}));
    EXPECT_EQ(r->size_delta(), (Vector2{8, 9}));
    EXPECT_EQ(r->local_scale(), (Vector3{0.5f, 0.25f, 3}));
    // The class-wide form takes the component first.
    call("img", "CS.CUtil.SetUIPos(img, 3, 4)", {obj(img)});
    EXPECT_EQ(r->anchored_position(), (Vector2{3, 4}));
}

TEST_F(CUtilUiTest, FlipsSetTheAngleRatherThanToggleIt) {
    auto* t = ui("flip", {10, 10})->transform();
    t->set_local_euler_angles({0, 0, 20});
    CUtil::FlipHorz(t);
    // The second call must leave the angle at 180. A toggle would bring it back to 0.
    CUtil::FlipHorz(t);
    Vector3 e = t->local_euler_angles();
    EXPECT_NEAR(e.y, 180, 1e-3);
    EXPECT_NEAR(e.z, 20, 1e-3);
    // Rotating about z keeps the flip.
    CUtil::SetUIRotZ(t, 45);
    e = t->local_euler_angles();
    EXPECT_NEAR(e.y, 180, 1e-3);
    EXPECT_NEAR(e.z, 45, 1e-3);

    auto* v = ui("flipv", {10, 10})->transform();
    CUtil::FlipVert(v);
    // The flip turns the y axis over and keeps x.
    Vector3 up = v->local_rotation() * Vector3{0, 1, 0};
    EXPECT_NEAR(up.y, -1, 1e-5);
    Vector3 right = v->local_rotation() * Vector3{1, 0, 0};
    EXPECT_NEAR(right.x, 1, 1e-5);
}

TEST_F(CUtilUiTest, Atan2GivesDegrees) {
    struct Case {
        float y, x, degrees;
    };
    // The arguments come in the order y, x, as in the C function: (1, 0) points straight up and
    // gives 90, (0, -1) points left and gives 180. The zero vector gives 0 and no error.
    const Case cases[] = {{1, 0, 90}, {0, -1, 180}, {0, 1, 0}, {-1, 0, -90}, {1, 1, 45}, {0, 0, 0}};
    for (auto c : cases) {
        EXPECT_NEAR(CUtil::Atan2(c.y, c.x), c.degrees, 1e-4) << c.y << ", " << c.x;
        // The same pair goes through the interpreter, so the binding must keep both the argument
        // order and the unit.
        EXPECT_NEAR(*call("y, x", "return CS.CUtil.Atan2(y, x)", {Value(double(c.y)), Value(double(c.x))}).get_if<double>(),
                    c.degrees, 1e-4);
    }
}

TEST_F(CUtilUiTest, ActivityIsTheObjectsOwnFlag) {
    auto* parent = ui("parent", {10, 10});
    auto* a = ui("a", {10, 10}, {0.5f, 0.5f}, {}, parent);
    auto* b = ui("b", {10, 10}, {0.5f, 0.5f}, {}, parent);
    auto* grandchild = ui("g", {10, 10}, {0.5f, 0.5f}, {}, a);
    // Switching the parent off leaves the children's own flags alone, so IsActive stays true for a
    // child that is not active in the scene.
    parent->set_active(false);
    EXPECT_TRUE(CUtil::IsActive(a->transform()));
    EXPECT_FALSE(a->active_in_hierarchy());

    call("p", "p.transform:SetActiveAllChild(false)", {obj(parent)});
    EXPECT_FALSE(a->active_self());
    EXPECT_FALSE(b->active_self());
    // Only direct children are switched; deeper objects keep their own flag. The call also works
    // while the parent itself is off.
    EXPECT_TRUE(grandchild->active_self());
    EXPECT_EQ(*call("a", "return a.transform:IsActive()", {obj(a)}).get_if<bool>(), false);

    // Both flags are needed: a child is active in the hierarchy only when its own flag and those
    // of its ancestors are set.
    call("p", "p.transform:SetActive(true); p.transform:SetActiveAllChild(true)", {obj(parent)});
    EXPECT_TRUE(parent->active_self());
    EXPECT_TRUE(a->active_in_hierarchy());
    EXPECT_TRUE(b->active_in_hierarchy());
}

TEST_F(CUtilUiTest, CopyRectTransformCopiesEveryField) {
    GameObject::set_layer_name(5, "UI");
    auto* src = rt(ui("src", {30, 40}, {0, 1}));
    src->game_object()->set_layer(5);
    // The values differ between x and y and between the two anchors, so a field copied from the
    // wrong neighbour would show.
    src->set_anchor_min({0.1f, 0.2f});
    src->set_anchor_max({0.9f, 0.8f});
    src->set_anchored_position({7, -8});
    src->set_local_scale({2, 3, 1});
    src->set_local_euler_angles({0, 0, 15});
    auto* dest = rt(ui("dest", {1, 1}));
    // Source first, destination second.
    call("s, d", "CS.CUtil.CopyRectTransform(s, d)", {obj(src), obj(dest)});
    EXPECT_EQ(dest->game_object()->layer(), 5);
    EXPECT_EQ(dest->anchor_min(), src->anchor_min());
    EXPECT_EQ(dest->anchor_max(), src->anchor_max());
    EXPECT_EQ(dest->size_delta(), src->size_delta());
    EXPECT_EQ(dest->pivot(), src->pivot());
    EXPECT_EQ(dest->anchored_position(), src->anchored_position());
    EXPECT_EQ(dest->local_scale(), src->local_scale());
    EXPECT_NEAR(dest->local_euler_angles().z, 15, 1e-3);
    // Same parent, same fields: the same rect in the same place.
    EXPECT_EQ(dest->rect(), src->rect());
    EXPECT_EQ(dest->local_position(), src->local_position());
}

TEST_F(CUtilUiTest, SortingOrderOfTheNearestCanvas) {
    canvas_go->get_component<Canvas>()->sorting_order = 3;
    auto* panel = ui("panel", {10, 10});
    auto* item = ui("item", {10, 10}, {0.5f, 0.5f}, {}, panel);
    // The item has no canvas of its own, nor has the panel, so the search climbs to the fixture's
    // canvas.
    EXPECT_EQ(CUtil::GetUiSortingOrder(item), 3);
    auto* nested = panel->add_component<Canvas>();
    nested->sorting_order = 9;
    // A nested canvas draws with its parent's order until it overrides sorting.
    EXPECT_EQ(*call("go", "return go:GetUiSortingOrder()", {obj(item)}).get_if<int64_t>(), 3);
    // From here the nested canvas sorts by its own 9 instead of the 3 it took over from above.
    nested->override_sorting = true;
    EXPECT_EQ(*call("go", "return go:GetUiSortingOrder()", {obj(item)}).get_if<int64_t>(), 9);
    auto loose = GameObject::create("loose", true);
    // With no canvas anywhere above, the answer is -1 and not an error.
    EXPECT_EQ(CUtil::GetUiSortingOrder(loose.get()), -1);
}

TEST_F(CUtilUiTest, BadArgumentsAreScriptErrors) {
    auto* go = ui("item", {10, 10});
    auto plain = GameObject::create("plain");
    auto gone = GameObject::create("gone", true);
    // The reference keeps a handle on the transform past its destruction, so the script below
    // receives a destroyed component, a case apart from nil.
    Ref<Transform> gone_t(gone->transform());
    destroy(gone.get());
    // A frame passes so that the destruction has taken effect before the scripts run.
    step();
    // The message names both the helper and the argument at fault, so a script author can find the
    // call.
    EXPECT_THAT(error_of("", "CS.CUtil.SetUIPos(nil, 1, 2)", {}), testing::HasSubstr("CUtil.SetUIPos, the component is none"));
    EXPECT_THAT(error_of("t", "CS.CUtil.SetUISize(t, 1, 2)", {obj(gone_t.get())}),
                testing::HasSubstr("none or destroyed"));
    EXPECT_THAT(error_of("t", "t:SetUIPosX(1)", {obj(plain->transform())}),
                testing::HasSubstr("CUtil.SetUIPosX, plain has no RectTransform"));
    // With both arguments missing, the source is reported, as it is checked first.
    EXPECT_THAT(error_of("", "CS.CUtil.CopyRectTransform(nil, nil)", {}), testing::HasSubstr("src is none"));
    EXPECT_THAT(error_of("", "CS.CUtil.GetUiSortingOrder(nil)", {}), testing::HasSubstr("the object is none"));
    // The transform-only helpers work on plain objects.
    CUtil::SetUIScale(plain->transform(), 2, 2);
    EXPECT_EQ(plain->transform()->local_scale(), (Vector3{2, 2, 1}));
    EXPECT_EQ(rt(go)->anchored_position(), (Vector2{0, 0}));
}

TEST_F(CUtilUiTest, CopyInWorldMultipliesScalesUpToTheUiRoot) {
    // canvas (UI root, scale 0.5) > parent (scale 2) > src (scale 1); dest lies elsewhere.
    canvas_go->transform()->set_local_scale({0.5f, 0.5f, 1});
    auto* parent = ui("parent", {100, 100}, {0.5f, 0.5f}, {40, 0});
    parent->transform()->set_local_scale({2, 2, 1});
    auto* src = rt(ui("src", {30, 20}, {0, 1}, {10, 5}, parent));
    src->set_local_euler_angles({0, 0, 30});
    auto other = GameObject::create("other", true);
    // The destination hangs under an object outside the canvas, so copying local values alone
    // would put it in the wrong place.
    auto* dest = rt(ui("dest", {1, 1}, {0.5f, 0.5f}, {}, other.get()));

    // No UI root yet: every scale up to the top counts.
    CUtil::CopyRectTransformInWorld(src, dest);
    // The product is 1 x 2 x 0.5 = 1, with the canvas included. The copy writes 0 to z.
    EXPECT_EQ(dest->local_scale(), (Vector3{1, 1, 0}));

    auto starter = GameObject::create("GameStart");
    starter->set_active(false);  // its start-up does not run
    // Set by hand because the object is inactive. TearDown clears it again.
    GameStart::Instance = Ref<GameStart>(starter->add_component<GameStart>());
    GameStart::Instance->UIRootCanvas = Ref<Canvas>(canvas_go->get_component<Canvas>());
    call("s, d", "CS.CUtil.CopyRectTransformInWorld(s, d)", {obj(src), obj(dest)});
    // The climb now stops below the UI root, so its 0.5 drops out and 1 x 2 = 2 remains.
    EXPECT_EQ(dest->local_scale(), (Vector3{2, 2, 0}));
    EXPECT_EQ(dest->pivot(), src->pivot());
    EXPECT_EQ(dest->size_delta(), src->size_delta());
    // World positions are compared, since the two rects have different parents. Summing the
    // absolute differences checks all three axes at once.
    Vector3 d = dest->position() - src->position();
    EXPECT_NEAR(std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z), 0, 1e-4);
    EXPECT_NEAR(dest->rotation().euler_angles().z, 30, 1e-3);
}

TEST_F(CUtilUiTest, GreyMaterialOnEveryImageAndTheDefaultBack) {
    manifest({{"materials/uigraymat.u3d", {}}});
    pack("lua.u3d", {{"main.lua", "main.lua", engine::bundle::AssetKind::text, "return {}"}});
    pack("shader.u3d", {{"blur", "shaders/ui/Blur.shader", engine::bundle::AssetKind::shader, "{}"}});
    // The keyword in this material is what the test later looks for, to know that the material
    // came from the bundle.
    pack("materials/uigraymat.u3d", {{"UIGrayMat", "materials/UIGrayMat.mat", engine::bundle::AssetKind::material,
                                      R"({"shader": "UI/Default", "keywords": ["GRAY_ON"]})"}});
    // Three cases in one tree: an image on the object itself, one on an inactive child, and one
    // with a material of its own.
    auto* panel = ui("panel", {10, 10});
    auto* own = panel->add_component<Image>();
    auto* hidden = ui("hidden", {10, 10}, {0.5f, 0.5f}, {}, panel);
    auto* hidden_img = hidden->add_component<Image>();
    hidden->set_active(false);
    auto* custom = ui("custom", {10, 10}, {0.5f, 0.5f}, {}, panel)->add_component<Image>();
    auto custom_mat = make_object<Material>(Shader::find("UI/Default"));
    custom->set_material(custom_mat.get());

    // Greying before the bundle manager stands is a clear error, and changes nothing.
    EXPECT_THAT(error_of("p", "p:SetUIGray(true)", {obj(panel)}), testing::HasSubstr("bundle manager has not started"));
    EXPECT_EQ(custom->material(), custom_mat.get());

    start_manager();
    // Replaces the manager's method with a recorder that notes for each call whether it was given
    // a material.
    env->run(R"(resets = {}
        CS.Patch('AssetBundleManager', 'ResetMatShader', function(self, mat) resets[#resets + 1] = tostring(mat ~= nil) end))");
    call("p", "p:SetUIGray(true)", {obj(panel)});
    // Kept as a pointer, so the checks below prove that the images share one material and do not
    // each hold an equal copy.
    Material* grey = own->material();
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->shader()->name(), "UI/Default");
    EXPECT_TRUE(grey->is_keyword_enabled("GRAY_ON"));
    EXPECT_EQ(hidden_img->material(), grey);
    EXPECT_EQ(custom->material(), grey);
    // The cached material: the second call takes the same one.
    call("img", "img:SetUIGray(true)", {obj(custom)});
    EXPECT_EQ(custom->material(), grey);

    CUtil::SetUIGray(panel, false);
    // Ungreying goes to the default material, not to what was there before: the custom image does
    // not get custom_mat back.
    for (Image* img : {own, hidden_img, custom}) EXPECT_EQ(img->material(), img->default_material());
    // One call for each SetUIGray, however many images it reached: two greyings with a material,
    // then the ungreying with none.
    EXPECT_EQ(*env->run("return table.concat(resets, ' ')")[0].value().get_if<std::string>(), "true true false");
    // A missing object is no error.
    CUtil::SetUIGray(static_cast<GameObject*>(nullptr), true);
    // Giving nil takes the patch off while the interpreter that holds the recorder is still there.
    env->run("CS.Patch('AssetBundleManager', 'ResetMatShader', nil)");
}

TEST_F(CUtilUiTest, TransparencyAndColourReachTheActiveSubtree) {
    auto* panel = ui("panel", {10, 10});
    auto* own = panel->add_component<Image>();
    own->color = Color{1, 0, 0, 1};
    auto* label = ui("label", {10, 10}, {0.5f, 0.5f}, {}, panel)->add_component<RichText>();
    label->color = Color{0, 1, 0, 0.8f};
    auto* off = ui("off", {10, 10}, {0.5f, 0.5f}, {}, panel);
    auto* off_img = off->add_component<Image>();
    off->set_active(false);

    call("t", "CS.CUtil.SetUITransparent(t, true)", {obj(panel->transform())});
    EXPECT_EQ(own->color, (Color{1, 0, 0, 0.5f}));
    EXPECT_EQ(label->color, (Color{0, 1, 0, 0.5f}));
    // The inactive child is passed over and keeps its full alpha.
    EXPECT_EQ(off_img->color.a, 1);
    CUtil::SetUITransparent(panel->transform(), false);
    // Turning transparency off sets alpha to 1; the label's earlier 0.8 is not remembered.
    EXPECT_EQ(label->color, (Color{0, 1, 0, 1}));

    CUtil::SetImageAlpha(own, 0.25f);
    EXPECT_EQ(own->color, (Color{1, 0, 0, 0.25f}));
    // Native callers only.
    EXPECT_THAT(error_of("", "return CS.CUtil.SetImageAlpha", {}), testing::HasSubstr("no class-wide member 'SetImageAlpha'"));
    EXPECT_THAT(error_of("", "return CS.CUtil.ShowImageUrlCo", {}), testing::HasSubstr("no class-wide member"));

    // Unlike the transparency helper, this replaces all four channels, and again reaches images
    // and texts alike.
    call("go", "CS.CUtil.SetColor(go, CS.Color(0.2, 0.4, 0.6, 1))", {obj(panel)});
    EXPECT_EQ(own->color, (Color{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_EQ(label->color, (Color{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_EQ(off_img->color, Color::white());
    // An inactive object's own image still takes the colour; its children's do not.
    auto* child = ui("child", {10, 10}, {0.5f, 0.5f}, {}, off)->add_component<Image>();
    CUtil::SetColor(off, Color{0, 0, 1, 1});
    EXPECT_EQ(off_img->color, (Color{0, 0, 1, 1}));
    EXPECT_EQ(child->color, Color::white());
}

TEST_F(CUtilUiTest, AnimatorTimesByClipAndState) {
    std::string why;
    // The clip run is played by a state called dash, so a lookup by clip name can be told from one
    // by state name. The state empty has no clip at all.
    auto controller = AnimatorController::parse(R"({
        "defaultState": "idle",
        "clips": [{"name": "idle", "length": 2, "wrapMode": "loop", "curves": []},
                  {"name": "run", "length": 0.75, "curves": []}],
        "states": [{"name": "idle", "clip": "idle"}, {"name": "dash", "clip": "run"}, {"name": "empty"}]})",
                                                &why);
    // Stops the test on a parse failure, with the parser's reason, before the controller is used.
    ASSERT_TRUE(controller) << why;
    auto* go = ui("hero", {10, 10});
    auto* animator = go->add_component<Animator>();
    animator->controller = controller;
    animator->play("idle");
    step(25, 0.02f);  // half a second into the 2 s clip
    EXPECT_FLOAT_EQ(CUtil::GetAnimatorTime(animator), 2);
    // The play time is a fraction of the clip, not seconds: 0.5 s of 2 s is 0.25. The tolerance
    // allows for two frames, each worth 0.01.
    EXPECT_NEAR(*call("a", "return CS.CUtil.GetAnimatorPlayTime(a, 'idle')", {obj(animator)}).get_if<double>(), 0.25, 0.02);
    // A state that is not the one playing gives 0.
    EXPECT_EQ(CUtil::GetAnimatorPlayTime(animator, "dash"), 0);
    // By clip name, not state name.
    EXPECT_FLOAT_EQ(*call("a", "return CS.CUtil.GetAnimatorTime(a, 'run')", {obj(animator)}).get_if<double>(), 0.75);
    EXPECT_EQ(CUtil::GetAnimatorTime(animator, "dash"), 0);
    animator->play("empty");
    // A state without a clip has no length, so the answer is 0 and not an error.
    EXPECT_EQ(CUtil::GetAnimatorTime(animator), 0);
    animator->controller = {};
    EXPECT_EQ(CUtil::GetAnimatorTime(animator, "run"), 0);
}

TEST_F(CUtilUiTest, ScrollMovesGoToTheLastFunctionGiven) {
    auto* scroll = ui("scroll", {100, 100})->add_component<ScrollRect>();
    int native = 0;
    // A native listener is added first to show that the script call clears every listener, not
    // only those that scripts added.
    scroll->on_value_changed->add_listener([&](Vector2) { ++native; });
    call("s", R"(
        CS.CUtil.ScrollRect_AddValueChanged(s, function(v) first = v end)
        CS.CUtil.ScrollRect_AddValueChanged(s, function(v) second = v.x .. ' ' .. v.y end))",
         {obj(scroll)});
    scroll->on_value_changed->invoke({0.5f, 0.25f});
    EXPECT_EQ(native, 0);
    // The first function was replaced before the event fired, so its global was never set.
    EXPECT_TRUE(env->run("return first")[0].value().is_none());
    EXPECT_EQ(*env->run("return second")[0].value().get_if<std::string>(), "0.5 0.25");
    EXPECT_EQ(scroll->on_value_changed->listener_count(), 1);
    // No function: no listener left behind.
    call("s", "CS.CUtil.ScrollRect_AddValueChanged(s, nil)", {obj(scroll)});
    EXPECT_EQ(scroll->on_value_changed->listener_count(), 0);
}

TEST_F(CUtilUiTest, RichTextCachesAreEmptied) {
    // A reference to the shared caches themselves. Each one gets an entry first, so that finding
    // it empty later means it was cleared.
    auto& caches = text::reference_caches();
    caches.fonts["body"] = text::Font::default_font();
    caches.sprite_assets["icons"] = make_object<text::TextSpriteAsset>();
    caches.font_materials[1] = make_object<Material>(Shader::find("UI/Default"));
    caches.color_gradients["sunset"] = make_object<Material>(Shader::find("UI/Default"));
    env->run("CS.CUtil.TMProMaterialReferenceManagerClear()");
    EXPECT_TRUE(caches.fonts.empty());
    EXPECT_TRUE(caches.sprite_assets.empty());
    EXPECT_TRUE(caches.font_materials.empty());
    EXPECT_TRUE(caches.color_gradients.empty());
}

// Web images from a real HTTP server on this machine.
class ShowImageUrlTest : public CUtilUiTest {
protected:
    void SetUp() override {
        CUtilUiTest::SetUp();
        cdn::Options options;
        options.primary_root = files.path();
        server.emplace(options);
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a server
        // that is not there.
        ASSERT_TRUE(server->start());
        img = ui("photo", {50, 50})->add_component<Image>();
        auto before = make_object<Texture2D>(2, 2);
        old_sprite = Sprite::create(before, {0, 0, 2, 2}, {0.5f, 0.5f});
        // The image starts with a known sprite. The old_sprite member keeps it alive, so comparing
        // pointers later tells reliably whether the image was changed.
        img->set_sprite(old_sprite.get());
    }
    void TearDown() override {
        // The server stops before the scene and the interpreter go down.
        server.reset();
        CUtilUiTest::TearDown();
    }
    std::string url(const std::string& name) const { return server->base_url() + cdn::primary_prefix + "/" + name; }
    // The picture has no content of interest; the tests look only at its size.
    static std::string png(int w, int h) { return encode_png(*make_object<Texture2D>(w, h)); }
    // Starts the download as the scripts do and steps frames until the routine has ended.
    void show(const std::string& address) {
        auto id = call("img, url", "return CS.CUtil.ShowImageUrl(img, url)", {obj(img), Value(address)});
        auto* n = id.get_if<int64_t>();
        // These checks leave only this helper. The number returned identifies the download
        // routine.
        ASSERT_TRUE(n);
        ASSERT_TRUE(step_until([&] { return !routine_running(int(*n)); }));
    }

    testing_support::TempDir files;
    std::optional<cdn::Server> server;
    Image* img = nullptr;
    Ref<Sprite> old_sprite;
};

TEST_F(ShowImageUrlTest, ShowsTheWholeDownloadedTexture) {
    // Width and height differ, so swapping them would show in the texture, the rect and the pivot.
    files.write("banner.png", png(64, 32));
    show(url("banner.png"));
    Sprite* s = img->sprite.get();
    ASSERT_TRUE(s);
    ASSERT_NE(s, old_sprite.get());
    EXPECT_EQ(s->texture()->width(), 64);
    EXPECT_EQ(s->texture()->height(), 32);
    EXPECT_EQ(s->rect(), (Rect{0, 0, 64, 32}));
    EXPECT_EQ(s->pivot(), (Vector2{32, 16}));  // the centre, in pixels
    EXPECT_FALSE(log.contains(LogLevel::error, "CUtil.ShowImageUrlCo"));
}

TEST_F(ShowImageUrlTest, AnyFailureLeavesTheImageAsItWas) {
    // One byte past the limit. The content is no picture either, so the size error expected below
    // shows that the body is refused before it is decoded.
    files.write("big.png", std::string(CUtil::ShowImageUrlMaxBytes + 1, 'x'));
    // One pixel too wide but only one high, so the file stays small and the side limit is what
    // stops it.
    files.write("wide.png", png(CUtil::ShowImageUrlMaxSide + 1, 1));
    files.write("broken.png", "not a picture");
    // A valid picture that does exist, so its file address can fail only because of the scheme.
    files.write("local.png", png(4, 4));
    const std::string refused = "only http and https addresses are shown: ";
    struct Case {
        std::string address;
        std::string error;
    };
    const Case cases[] = {
        {url("missing.png"), "HTTP/1.1 404 Not Found"},
        {url("big.png"), "Body larger than 8388608 bytes"},
        {url("wide.png"), "a PNG of 4097x1 exceeds 4096 pixels a side"},
        {url("broken.png"), "not a PNG image (Not a PNG file)"},
        {"file://" + (files.path() / "local.png").string(), refused + "file://" + (files.path() / "local.png").string()},
        {"ftp://127.0.0.1/x.png", refused + "ftp://127.0.0.1/x.png"},
        {"", refused},
    };
    int requests = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.address);
        log.clear();
        show(c.address);
        EXPECT_EQ(img->sprite.get(), old_sprite.get());
        EXPECT_TRUE(log.contains(LogLevel::error, "CUtil.ShowImageUrlCo, error " + c.error));
        // Exactly one error for each failure; the log is emptied before each case.
        EXPECT_EQ(log.count(LogLevel::error), 1u);
        // Four of the addresses start with http and reach the server, even though all of them fail
        // in the end.
        if (c.address.starts_with("http")) ++requests;
    }
    // Addresses of other schemes are refused before anything is sent.
    EXPECT_EQ(server->total_requests(), requests);
}

TEST_F(ShowImageUrlTest, AnImageDestroyedDuringTheDownloadIsSkipped) {
    files.write("slow.png", png(8, 8));
    // The path is the one the server sees, with the prefix that url() adds. The delay leaves time
    // to destroy the object while the answer is still on its way.
    server->set_fault("/cdn/slow.png", cdn::Fault::delayed(std::chrono::milliseconds(200)));
    auto id = CUtil::ShowImageUrl(img, url("slow.png"));
    destroy(img->game_object());
    step();
    ASSERT_TRUE(step_until([&] { return !routine_running(id); }));
    // The request did go out, so it was the finished download that met a destroyed image. That
    // ends the routine quietly, with no error logged.
    EXPECT_EQ(server->request_count("/cdn/slow.png"), 1);
    EXPECT_FALSE(log.contains(LogLevel::error, "CUtil.ShowImageUrlCo"));
}

}  // namespace
