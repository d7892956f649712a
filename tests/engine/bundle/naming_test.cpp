/*
 * Checks, without files or a fixture, the plain functions that turn a content path into a bundle
 * name and an asset name, refuse unusable content names, and make names printable. Paths are
 * lowercased, a caller's path map is asked first, and the built-in rules apply to whatever it does
 * not cover.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/bundle/naming.h"

using engine::bundle::asset_address;
using engine::bundle::content_name_problem;

// In the plain case "ui/Icon/Bag.PNG" is lowercased, its extension becomes .u3d for the bundle,
// and the file name without extension is the asset. Shaders differ: whatever their folder, they
// share shader.u3d.
TEST(BundleNaming, RuleTable) {
    struct Case {
        const char* path;
        const char* bundle;
        const char* asset;
    } cases[] = {
        {"ui/Icon/Bag.PNG", "ui/icon/bag.u3d", "bag"},
        {"shaders/ui/Blur.shader", "shader.u3d", "blur"},
        {"fx/shaders/Glow.shader", "shader.u3d", "glow"},
        {"lihui/role1/role1_SkeletonData.asset", "lihui/role1.u3d", "role1_skeletondata"},
        // Only skeleton-data files share their folder's bundle.
        {"lihui/role1/role1.png", "lihui/role1/role1.u3d", "role1"},
        {"persistCfg", "persistcfg.u3d", "persistcfg"},
        {"MainScene.scene", "mainscene.u3d", "mainscene"},
        // A bundle name maps back to itself, not extended twice.
        {"ui/icon/bag.u3d", "ui/icon/bag.u3d", "bag"},
        {"shader.u3d", "shader.u3d", "shader"},
        // A dot in a folder is no extension; only the last dot of the file name counts.
        {"ui.v2/icon", "ui.v2/icon.u3d", "icon"},
        {"a/b.tar.gz", "a/b.tar.u3d", "b.tar"},
    };
    for (auto& c : cases) {
        auto a = asset_address(c.path);
        EXPECT_EQ(a.bundle, c.bundle) << c.path;
        EXPECT_EQ(a.asset, c.asset) << c.path;
    }
}

TEST(BundleNaming, PathMapComesFirstAndGetsTheExtension) {
    std::map<std::string, std::string> map{{"ui/icon/bag.png", "ui/common"}, {"shaders/x.shader", "fx.u3d"}};
    // The lookup is handed the lowercased path, so map keys must be lowercase. Null means "not
    // mapped"; otherwise the pointer refers into the map, which has to outlive the call.
    auto lookup = [&](const std::string& p) -> const std::string* {
        auto it = map.find(p);
        return it == map.end() ? nullptr : &it->second;
    };
    EXPECT_EQ(asset_address("ui/Icon/Bag.PNG", lookup).bundle, "ui/common.u3d");
    EXPECT_EQ(asset_address("ui/Icon/Bag.PNG", lookup).asset, "bag");
    // The map wins over the shader rule, and a target that already ends in .u3d is not extended
    // again.
    EXPECT_EQ(asset_address("shaders/x.shader", lookup).bundle, "fx.u3d");
    EXPECT_EQ(asset_address("ui/Icon/Other.png", lookup).bundle, "ui/icon/other.u3d");
}

TEST(BundleNaming, UnsafeContentNames) {
    // Two dots are refused even inside a segment, as in "a..b", while a single leading dot, as in
    // ".hidden", is accepted.
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../b", "a..b", "a\\b", "c:x", "a//b", "a/", "./a", "a/./b"})
        EXPECT_TRUE(content_name_problem(bad).has_value()) << bad;
    // The length is given because a C string would end at the zero byte and pass as "a".
    EXPECT_TRUE(content_name_problem(std::string_view("a\0b", 3)).has_value());
    for (const char* good : {"abmanifest.u3d", "sound/bgm.acf", "ui/icon/bag.u3d", "demo_android", ".hidden"})
        EXPECT_FALSE(content_name_problem(good).has_value()) << good;

    // What file systems take: 255 bytes a segment, 1024 in all.
    std::string longest;
    // Four segments of 254 letters and a slash make 1020 bytes; the four letters added next reach
    // the limit of 1024 exactly.
    for (int i = 0; i < 4; ++i) longest += std::string(254, 'a') + "/";
    longest += "bbbb";
    ASSERT_EQ(longest.size(), 1024u);
    EXPECT_FALSE(content_name_problem(longest).has_value());
    EXPECT_FALSE(content_name_problem(std::string(255, 'a') + "/x").has_value());
    EXPECT_EQ(content_name_problem(longest + "b"), "the name is longer than 1024 bytes");
    EXPECT_EQ(content_name_problem("x/" + std::string(256, 'a')), "the name has a segment longer than 255 bytes");
    // The first problem of a name with several is told.
    EXPECT_EQ(content_name_problem("a//b\\c/../d"), "the name contains \"..\"");
    // The order of the checks decides, not the position in the name: the empty segment stands
    // before the colon, yet the colon is told.
    EXPECT_EQ(content_name_problem("a//b:c\\"), "the name contains a colon");
}

TEST(BundleNaming, PrintableEscapesControlBytesOnly) {
    // The 13 bytes include three for the Chinese character, which pass unchanged because they are
    // not control bytes.
    EXPECT_EQ(engine::bundle::printable(std::string_view("a\0b\x1f\x7f/中.u3d", 13)), "a\\x00b\\x1f\\x7f/中.u3d");
}
