// The runtime atlas: placement on its pages, padding, new pages, removal and reuse of space,
// and the image that shows its textures (from native code and from the real interpreter).
#include <gmock/gmock.h>

#include <optional>

#include "boot/StartupTypes.h"
#include "content_fixture.h"
#include "engine/bundle/format.h"
#include "engine/lua/lua_env.h"
#include "engine/render/renderer.h"
#include "engine/ui/ui_fixture.h"
#include "ui/atlas/DynamicImage.h"

namespace {

using namespace engine;
using DOzare::DynamicAtlas;
using DOzare::DynamicAtlasMgr;
using DOzare::DynamicImage;
using DOzare::IntRect;

const Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

class DynamicAtlasTest : public testing_support::ContentTestOn<ui_testing::UiTest> {
protected:
    void SetUp() override {
        ContentTestOn::SetUp();
        register_startup_types();
    }
    void TearDown() override {
        DynamicAtlasMgr::Instance().Clear();
        ContentTestOn::TearDown();
    }

    // What one add called back with.
    struct Result {
        Texture2D* page = nullptr;
        Rect rect{-1, -1, -1, -1};
    };
    static Result add(DynamicAtlas& atlas, Texture* tex, GameObject* user = nullptr) {
        Result r;
        atlas.AddTexture(tex, [&](Texture2D* p, Rect rc) { r = {p, rc}; }, user);
        return r;
    }
    // A texture of one colour under its own name.
    static Ref<Texture2D> named(const std::string& name, int w, int h, Color c = Color::white()) {
        auto t = texture(w, h, c);
        t->set_name(name);
        return t;
    }
    static std::vector<IntRect> free_areas(const DynamicAtlas& atlas, int page = 0) {
        return atlas.pages()[size_t(page)]->freeAreasList();
    }

    // A bundle holding one readable texture, named after the file, at path.
    void pack_texture(const std::string& bundle, const std::string& name, const std::string& path, int w, int h,
                      Color c) {
        auto t = texture(w, h, c);
        bundle::BundleIndex index{bundle, {}, {}};
        index.assets.push_back({name, path, bundle::AssetKind::texture, true});
        content.write(packed(bundle), bundle::write_bundle(index, {encode_png(*t)}));
    }
};

TEST_F(DynamicAtlasTest, PlacesLeftmostWithPaddingOnTheRightAndTop) {
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("t");
    auto a = named("a", 100, 50, kRed);
    auto r = add(*atlas, a.get());
    ASSERT_TRUE(r.page);
    EXPECT_EQ(r.page->name(), "DynamicAtlas-1024*1024-0");
    EXPECT_EQ(r.rect, (Rect{0, 0, 100, 50}));
    EXPECT_THAT(free_areas(*atlas), testing::ElementsAre(IntRect{0, 54, 1024, 970}, IntRect{104, 0, 920, 1024}));
    // The pixels are copied; the padding stays transparent.
    EXPECT_EQ(r.page->pixels32()[0], to_color32(kRed));
    EXPECT_EQ(r.page->pixels32()[99], to_color32(kRed));
    EXPECT_EQ(r.page->pixels32()[100], Color32{});
    EXPECT_EQ(r.page->pixels32()[50 * 1024], Color32{});

    EXPECT_EQ(add(*atlas, named("b", 100, 50).get()).rect, (Rect{0, 54, 100, 50}));

    // A column of 200 x 100 textures, 104 apart, fills the left side before the next column opens.
    auto column = DynamicAtlasMgr::Instance().GetDynamicAtlas("column");
    for (int i = 0; i < 10; ++i) {
        auto rc = add(*column, named("c" + std::to_string(i), 200, 100).get()).rect;
        Rect want = i < 9 ? Rect{0, float(104 * i), 200, 100} : Rect{204, 0, 200, 100};
        EXPECT_EQ(rc, want) << i;
    }
}

TEST_F(DynamicAtlasTest, FullPagesAndTexturesTooLarge) {
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("big");
    // A whole page fits only without padding, and leaves its page no free area.
    auto r = add(*atlas, named("full", 1024, 1024).get());
    EXPECT_EQ(r.rect, (Rect{0, 0, 1024, 1024}));
    EXPECT_TRUE(free_areas(*atlas).empty());
    auto r2 = add(*atlas, named("full2", 1024, 1024).get());
    EXPECT_EQ(r2.rect, (Rect{0, 0, 1024, 1024}));
    EXPECT_NE(r2.page, r.page);
    EXPECT_EQ(r2.page->name(), "DynamicAtlas-1024*1024-1");
    EXPECT_EQ(atlas->Find("small"), nullptr);
    EXPECT_EQ(add(*atlas, named("small", 10, 10).get()).page->name(), "DynamicAtlas-1024*1024-2");

    // Wider than a page: refused without a line.
    auto wide = add(*atlas, named("wide", 1025, 4).get());
    EXPECT_EQ(wide.page, nullptr);
    EXPECT_EQ(wide.rect, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    EXPECT_EQ(atlas->pages().size(), 3u);

    // The inspection root shows every page, inactive.
    auto* root = DynamicAtlasMgr::Instance().rootObj();
    EXPECT_EQ(root->name(), "DynamicAtlas");
    ASSERT_EQ(root->transform()->child_count(), 3);
    auto* first = root->transform()->child(0)->game_object();
    EXPECT_EQ(first->name(), "DynamicAtlas-1024*1024-0");
    EXPECT_FALSE(first->active_self());
    EXPECT_EQ(first->get_component<SpriteRenderer>()->sprite->texture(), r.page);
}

TEST_F(DynamicAtlasTest, RefusedTexturesTakeNoSpace) {
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("bad");
    auto locked = named("locked", 64, 64);
    locked->set_readable(false);
    auto rt = make_object<RenderTexture>(16, 16);
    rt->set_name("rt");
    struct Case {
        Texture* tex;
        const char* line;
    };
    for (auto c : {Case{locked.get(), "DynamicAtlas Texture is not readable: locked"},
                   Case{rt.get(), "DynamicAtlas Texture is not a 2D texture: rt"}, Case{nullptr, "DynamicAtlas Texture is Null"}}) {
        log.clear();
        auto r = add(*atlas, c.tex);
        EXPECT_EQ(r.page, nullptr) << c.line;
        EXPECT_EQ(r.rect, (Rect{0, 0, 0, 0})) << c.line;
        EXPECT_TRUE(log.contains(LogLevel::error, c.line)) << c.line;
        // Checked before placing: the page is as empty as before.
        EXPECT_THAT(free_areas(*atlas), testing::ElementsAre(IntRect{0, 0, 1024, 1024})) << c.line;
    }
    EXPECT_EQ(atlas->Find("locked"), nullptr);
}

TEST_F(DynamicAtlasTest, ATextureIsCopiedOnceForAllItsUsers) {
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("share");
    auto tex = named("shared", 30, 20);
    auto u1 = GameObject::create("u1"), u2 = GameObject::create("u2");
    auto r1 = add(*atlas, tex.get(), u1.get());
    int applies = r1.page->apply_count();
    auto r2 = add(*atlas, tex.get(), u2.get());
    add(*atlas, tex.get(), u2.get());
    EXPECT_EQ(r2.rect, r1.rect);
    EXPECT_EQ(r1.page->apply_count(), applies);
    ASSERT_TRUE(atlas->Find("shared"));
    EXPECT_EQ(atlas->Find("shared")->refObj.size(), 2u);
    EXPECT_EQ(free_areas(*atlas).size(), 2u);
    // Users that are gone are not held on to once a new one comes.
    destroy(u1.get());
    destroy(u2.get());
    step();
    auto u3 = GameObject::create("u3");
    add(*atlas, tex.get(), u3.get());
    ASSERT_EQ(atlas->Find("shared")->refObj.size(), 1u);
    EXPECT_EQ(atlas->Find("shared")->refObj[0].get(), u3.get());
}

TEST_F(DynamicAtlasTest, RemovalWaitsForEveryUserAndGivesTheSpaceBack) {
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("reuse");
    auto user = GameObject::create("user");
    auto keep = add(*atlas, named("keep", 40, 40, kBlue).get());
    auto r = add(*atlas, named("gone", 600, 600, kGreen).get(), user.get());
    ASSERT_EQ(r.rect, (Rect{0, 44, 600, 600}));
    auto at = [&](int x, int y) { return r.page->pixels32()[size_t(y) * 1024 + size_t(x)]; };

    atlas->RemoveTexture("gone");
    EXPECT_TRUE(atlas->Find("gone"));
    EXPECT_EQ(at(10, 50), to_color32(kGreen));

    destroy(user.get());
    step();
    atlas->RemoveTexture("gone");
    EXPECT_EQ(atlas->Find("gone"), nullptr);
    EXPECT_EQ(at(10, 50), Color32{});
    EXPECT_EQ(at(599, 643), Color32{});
    EXPECT_EQ(at(0, 0), to_color32(kBlue));

    // The freed space is whole again: the page holds one 600 x 600 texture after another.
    for (int i = 0; i < 20; ++i) {
        auto name = "n" + std::to_string(i);
        auto again = add(*atlas, named(name, 600, 600).get());
        EXPECT_EQ(again.rect, (Rect{0, 44, 600, 600})) << i;
        atlas->RemoveTexture(name);
    }
    EXPECT_EQ(atlas->pages().size(), 1u);
    // Only the kept texture's padded corner is taken.
    EXPECT_THAT(free_areas(*atlas), testing::UnorderedElementsAre(IntRect{0, 44, 1024, 980}, IntRect{44, 0, 980, 1024}));
    EXPECT_EQ(add(*atlas, named("keep", 40, 40).get()).rect, keep.rect);
}

TEST_F(DynamicAtlasTest, ClearOpensFreshAtlases) {
    auto& mgr = DynamicAtlasMgr::Instance();
    auto old = mgr.GetDynamicAtlas("g");
    add(*old, named("x", 10, 10).get());
    add(*old, named("y", 1024, 1024).get());
    Ref<GameObject> root(mgr.rootObj());  // held, so its destruction can be checked after it is freed
    mgr.Clear();
    step();
    EXPECT_TRUE(root->destroyed());
    auto fresh = mgr.GetDynamicAtlas("g");
    EXPECT_NE(fresh, old);
    ASSERT_EQ(fresh->pages().size(), 1u);
    EXPECT_EQ(fresh->pages()[0]->texture()->name(), "DynamicAtlas-1024*1024-0");
    // One still held adds anew from a fresh first page.
    EXPECT_TRUE(old->pages().empty());
    auto r = add(*old, named("x", 10, 10).get());
    EXPECT_EQ(r.page->name(), "DynamicAtlas-1024*1024-0");
    EXPECT_EQ(r.rect, (Rect{0, 0, 10, 10}));
    EXPECT_FALSE(mgr.rootObj()->destroyed());
}

TEST_F(DynamicAtlasTest, AnImageMovesItsSpriteIntoTheAtlas) {
    auto tex = named("icon", 32, 16, kRed);
    auto sprite = Sprite::create(tex, {0, 0, 32, 16}, {0.25f, 0.75f}, 50, {1, 2, 3, 4});
    auto* go = ui("img", {32, 16});
    go->set_active(false);
    auto* img = go->add_component<DynamicImage>();
    img->m_GroupName = "icons";
    img->sprite = sprite;
    go->set_active(true);

    auto* shown = img->active_sprite();
    ASSERT_TRUE(shown);
    ASSERT_NE(shown, sprite.get());
    EXPECT_EQ(shown->texture()->name(), "DynamicAtlas-1024*1024-0");
    EXPECT_EQ(shown->rect(), (Rect{0, 0, 32, 16}));
    // The pivot keeps its place in the sprite (the engine reports it in pixels).
    EXPECT_EQ(shown->pivot(), (Vector2{8, 12}));
    EXPECT_EQ(shown->pixels_per_unit(), 50);
    EXPECT_EQ(shown->border(), (Vector4{1, 2, 3, 4}));
    EXPECT_EQ(img->m_SpriteName, "icon");
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("icons");
    ASSERT_TRUE(atlas->Find("icon"));
    EXPECT_EQ(atlas->Find("icon")->refObj.size(), 1u);

    // A sprite of a sprite atlas, or one over a page already, stays as it is.
    for (bool packed : {true, false}) {
        auto s = packed ? Sprite::create(named("p", 8, 8), {0, 0, 8, 8}, {0.5f, 0.5f}) : Ref<Sprite>(shown);
        s->set_packed(packed);
        auto* o = ui("other", {8, 8});
        o->set_active(false);
        auto* other = o->add_component<DynamicImage>();
        other->sprite = s;
        o->set_active(true);
        EXPECT_EQ(other->active_sprite(), s.get());
        EXPECT_TRUE(other->m_SpriteName.empty());
    }
}

TEST_F(DynamicAtlasTest, ScriptsShowBundleTexturesByPath) {
    manifest({{"atlasicons/star.u3d", {}}, {"atlasicons/moon.u3d", {}}});
    pack_texture("atlasicons/star.u3d", "star", "atlasicons/star.png", 20, 10, kRed);
    pack_texture("atlasicons/moon.u3d", "moon", "atlasicons/moon.png", 30, 30, kBlue);
    start_manager();
    lua::LuaEnv env;
    auto make = [&](const char* name) {
        auto* go = ui(name, {10, 10});
        return go->add_component<DynamicImage>();
    };
    auto* a = make("a");
    auto* b = make("b");
    env.run(R"(
        function show(img, path) img:SetImage(path) end
        function hide(img) img:RemoveImage() end)");
    auto obj = [](Object* o) { return reflect::Value(Ref<Object>(o)); };
    env.function("show")->call(std::vector<reflect::Value>{obj(a), reflect::Value(std::string("atlasicons/star.png"))});
    env.function("show")->call(std::vector<reflect::Value>{obj(b), reflect::Value(std::string("atlasicons/star.png"))});
    ASSERT_TRUE(a->active_sprite());
    EXPECT_EQ(a->active_sprite()->rect(), (Rect{0, 0, 20, 10}));
    EXPECT_EQ(a->active_sprite()->pivot(), (Vector2{10, 5}));
    EXPECT_EQ(b->active_sprite()->rect(), (Rect{0, 0, 20, 10}));
    auto atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas("");
    ASSERT_TRUE(atlas->Find("atlasicons/star.png"));
    EXPECT_EQ(atlas->Find("atlasicons/star.png")->refObj.size(), 2u);
    EXPECT_EQ(atlas->pages()[0]->texture()->pixels32()[0], to_color32(kRed));
    // The atlas's root keeps the bundles of its textures loaded.
    EXPECT_TRUE(loaded("atlasicons/star.u3d"));

    // A second texture takes the next place; the first sprite's pivot and size rules carry over.
    env.function("show")->call(std::vector<reflect::Value>{obj(b), reflect::Value(std::string("atlasicons/moon.png"))});
    EXPECT_EQ(b->active_sprite()->rect(), (Rect{0, 14, 30, 30}));

    // Removal by the path: only once no user is alive.
    env.function("hide")->call(std::vector<reflect::Value>{obj(a)});
    EXPECT_TRUE(atlas->Find("star"));
    destroy(a->game_object());
    destroy(b->game_object());
    step();
    auto* c = make("c");
    c->m_SpriteName = "atlasicons/star.png";
    c->m_Atlas = atlas;
    env.function("hide")->call(std::vector<reflect::Value>{obj(c)});
    EXPECT_EQ(atlas->Find("star"), nullptr);
    EXPECT_EQ(atlas->pages()[0]->texture()->pixels32()[0], Color32{});

    // A path that loads nothing leaves the image as it was.
    auto* d = make("d");
    env.function("show")->call(std::vector<reflect::Value>{obj(d), reflect::Value(std::string("atlasicons/none.png"))});
    EXPECT_EQ(d->active_sprite(), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::error, "DynamicAtlas Failed To load Texture:atlasicons/none.png"));
}

}  // namespace
