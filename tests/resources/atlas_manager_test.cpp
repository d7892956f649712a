/*
 * Checks how a path is split into an atlas root and an atlas name, and how AtlasManager keeps one
 * loaded atlas under the key made from both. The fixture packs two atlas bundles and one plain
 * sprite bundle, then starts a bundle manager over them. Requests enter through that manager's
 * LoadSprite or through the atlas manager itself, and the tests look into _loadedAltas to see what
 * was kept. Because the atlas manager is a singleton, its cache is shared by the tests and has to
 * be emptied around each of them.
 */
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "engine/render/texture.h"
#include "resources/AtlasManager.h"

using namespace engine;
using engine::bundle::AssetKind;

namespace {

// The size has to cover the 8x8 rects that atlas_doc gives its sprites.
std::string white_png(int w, int h) {
    Texture2D t(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.set_pixel(x, y, Color::white());
    return encode_png(t);
}

// Builds the JSON of an atlas with one page. The sprites share one rect because the tests compare
// names, not pixels. Names go in unescaped, so they must not hold quotes or backslashes. The comma
// is written in front of an element from the second on: two names give two objects with one comma
// between them.
std::string atlas_doc(const std::string& page, const std::vector<std::string>& sprites) {
    std::string s = R"({"textures": [{"asset": ")" + page + R"("}], "sprites": [)";
    for (size_t i = 0; i < sprites.size(); ++i)
        s += (i ? "," : "") + std::string(R"({"name": ")") + sprites[i] +
             R"(", "rect": {"x": 0, "y": 0, "width": 8, "height": 8}})";
    return s + "]}";
}

class AtlasCache : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        // Emptied before the bundles are packed, so an atlas left by another test cannot answer
        // for these.
        AtlasManager::Instance().Clear();
        manifest({});
        pack("ui/atlas/common.u3d", {{"page", "ui/atlas/common/page.png", AssetKind::texture, white_png(16, 16)},
                                     {"common", "ui/atlas/common.spriteatlas", AssetKind::sprite_atlas,
                                      atlas_doc("ui/atlas/common/page.png", {"btn_ok", "a.png", "b"})}});
        pack("lang/dist/atlas/cn.u3d", {{"page", "lang/dist/atlas/cn/page.png", AssetKind::texture, white_png(8, 8)},
                                        {"cn", "lang/dist/atlas/cn.spriteatlas", AssetKind::sprite_atlas,
                                         atlas_doc("lang/dist/atlas/cn/page.png", {"title"})}});
        pack("ui/icon/star.u3d", {{"page", "ui/icon/star.png", AssetKind::texture, white_png(8, 8)},
                                  {"star", "ui/icon/star.sprite", AssetKind::sprite,
                                   R"({"texture": {"asset": "ui/icon/star.png"}})"}});
        mgr = &start_manager();
        // Drops whatever start-up logged, so that the error counts in the tests begin at zero.
        log.clear();
    }
    void TearDown() override {
        // Lets go of the cached atlases before the base tears down the content they were loaded
        // from.
        AtlasManager::Instance().Clear();
        ContentTest::TearDown();
    }
    size_t errors_with(std::string_view part) const {
        size_t n = 0;
        // The condition adds 1 or 0; a line of another level with the same text does not count.
        for (auto& l : log.lines()) n += l.level == LogLevel::error && l.text.find(part) != std::string::npos;
        return n;
    }
    AtlasManager& atlas() { return AtlasManager::Instance(); }
    AssetBundleManager* mgr = nullptr;
};

TEST(AtlasNames, RootAndNameOfAPath) {
    struct Case {
        const char *path, *root, *name;
    } cases[] = {
        {"ui/atlas/common/btn_ok", "ui/atlas", "common"},
        {"ui/atlas/Common/a.png", "ui/atlas", "Common"},
        {"lang/dist/atlas/cn/title.png", "lang/dist/atlas", "cn"},
        // a bundle's file path, in either content root
        {"/data/_mossAB/ui/atlas/common.u3d", "ui/atlas", "common"},
        {"/pkg/streaming/_mossAB/lang/dist/atlas/cn.u3d", "lang/dist/atlas", "cn"},
        {"ui/atlas/x", "ui/atlas", "x"},  // the first character always belongs to the name
        {"ui/icon/star.png", "", "ui"},  // no root: nothing cut
        {"ui/atlas", "ui/atlas", ""},
        {"ui/atlas/", "ui/atlas", ""},
    };
    // Both functions get the same path. For /data/_mossAB/ui/atlas/common.u3d the part before the
    // root is dropped and the name stops at the dot, giving ui/atlas and common. Letter case is
    // kept here.
    for (auto& c : cases) {
        EXPECT_EQ(AtlasManager::GetAtlasRoot(c.path), c.root) << c.path;
        EXPECT_EQ(AtlasManager::GetAtlasName(c.path), c.name) << c.path;
    }
}

TEST_F(AtlasCache, SpritesComeFromOneCachedAtlasPerKey) {
    // The blanks around the path are trimmed before the lookup.
    auto ok = mgr->LoadSprite(" ui/atlas/common/btn_ok ");
    ASSERT_TRUE(ok.alive());
    EXPECT_EQ(ok->name(), "btn_ok");
    ASSERT_EQ(atlas()._loadedAltas.count("ui/atlas/common"), 1u);
    // Kept as a bare address to prove that the later lookup returns this very atlas and not a
    // second copy.
    auto* cached = atlas()._loadedAltas["ui/atlas/common"].get();
    // Another spelling of the same atlas; the name keeps its extension.
    auto a = atlas().GetAtlasSprite("ui/atlas/Common/a.png");
    ASSERT_TRUE(a.alive());
    EXPECT_EQ(a->name(), "a.png");
    EXPECT_EQ(atlas().GetAtlas("ui/atlas/common/b").get(), cached);
    EXPECT_EQ(atlas()._loadedAltas.size(), 1u);
    // A sprite missing from a loaded atlas gives a dead reference without an error, as the log
    // count at the end confirms.
    EXPECT_FALSE(atlas().GetAtlasSprite("ui/atlas/common/none").alive());

    auto title = mgr->LoadSprite("lang/dist/atlas/cn/title");
    ASSERT_TRUE(title.alive());
    EXPECT_EQ(atlas()._loadedAltas.count("lang/dist/atlas/cn"), 1u);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(AtlasCache, LoadingAnAtlasBundleCachesItsAtlasAndReleasingItDropsIt) {
    mgr->LoadAssetBundle("ui/atlas/common.u3d");  // by bundle name: its record caches the atlas
    ASSERT_EQ(atlas()._loadedAltas.count("ui/atlas/common"), 1u);
    // Holding this reference does not keep the atlas alive once its bundle is released.
    auto first = atlas()._loadedAltas["ui/atlas/common"];
    EXPECT_TRUE(first.alive());

    mgr->RemoveAsset("ui/atlas/common");
    EXPECT_FALSE(loaded("ui/atlas/common.u3d"));
    EXPECT_EQ(atlas()._loadedAltas.count("ui/atlas/common"), 0u);
    EXPECT_FALSE(first.alive());  // unloaded with its bundle

    auto again = mgr->LoadSprite("ui/atlas/common/btn_ok");
    ASSERT_TRUE(again.alive());
    EXPECT_TRUE(loaded("ui/atlas/common.u3d"));
    EXPECT_NE(atlas()._loadedAltas["ui/atlas/common"].get(), first.get());

    atlas().Clear();
    EXPECT_TRUE(atlas()._loadedAltas.empty());
}

TEST_F(AtlasCache, AFailedLoadIsCachedAsNothingUntilRemoved) {
    EXPECT_FALSE(atlas().GetAtlas("ui/atlas/missing/x").alive());
    EXPECT_EQ(errors_with("Failed to load AssetBundle ui/atlas/missing"), 1u);
    ASSERT_EQ(atlas()._loadedAltas.count("ui/atlas/missing"), 1u);
    EXPECT_FALSE(atlas()._loadedAltas["ui/atlas/missing"].alive());
    log.clear();
    // Another sprite name leads to the same key, so the dead entry stored by the first lookup
    // answers.
    EXPECT_FALSE(atlas().GetAtlasSprite("ui/atlas/missing/y").alive());
    EXPECT_EQ(log.count(LogLevel::error), 0u);  // no second load

    // The key is cut from the path, so the last segment may be anything.
    atlas().RemoveAtlas("ui/atlas/missing/anything");
    EXPECT_EQ(atlas()._loadedAltas.count("ui/atlas/missing"), 0u);
    // A path that stops at its root names no atlas and loads nothing.
    EXPECT_FALSE(atlas().GetAtlas("ui/atlas/").alive());
    EXPECT_TRUE(atlas()._loadedAltas.empty());
}

TEST_F(AtlasCache, WithoutABundleManagerNothingIsRemembered) {
    auto keep = AssetBundleManager::Instance;
    AssetBundleManager::Instance.reset();
    EXPECT_FALSE(atlas().GetAtlas("ui/atlas/common/btn_ok").alive());
    EXPECT_TRUE(atlas()._loadedAltas.empty());
    // Must be put back before the next lookup. Since the lookup without a manager stored no dead
    // entry, the same path now loads.
    AssetBundleManager::Instance = keep;
    EXPECT_TRUE(atlas().GetAtlas("ui/atlas/common/btn_ok").alive());
}

TEST_F(AtlasCache, APathBelowNeitherRootLoadsAsASingleSprite) {
    // With an empty root there is no atlas key, so the sprite comes from its own bundle and the
    // cache stays empty.
    auto star = mgr->LoadSprite("ui/icon/star.sprite");
    ASSERT_TRUE(star.alive());
    EXPECT_TRUE(atlas()._loadedAltas.empty());
    EXPECT_FALSE(atlas().GetAtlas("ui/icon/star.sprite").alive());
}

TEST_F(AtlasCache, RootObjectIsMadeAgainOnceDestroyed) {
    Ref<GameObject> first(atlas().rootObj());
    EXPECT_EQ(first->name(), "AtlasManager");
    EXPECT_EQ(atlas().rootObj(), first.get());
    destroy(first.get());
    // The frame lets the destruction take effect before the root object is asked for again.
    step();
    EXPECT_NE(atlas().rootObj(), first.get());
    EXPECT_FALSE(atlas().LoadAtlas("ui/atlas/common").alive());
}

}  // namespace
