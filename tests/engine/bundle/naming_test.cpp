#include <gtest/gtest.h>

#include <map>

#include "engine/bundle/naming.h"

using engine::bundle::asset_address;
using engine::bundle::content_name_problem;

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
    auto lookup = [&](const std::string& p) -> const std::string* {
        auto it = map.find(p);
        return it == map.end() ? nullptr : &it->second;
    };
    EXPECT_EQ(asset_address("ui/Icon/Bag.PNG", lookup).bundle, "ui/common.u3d");
    EXPECT_EQ(asset_address("ui/Icon/Bag.PNG", lookup).asset, "bag");
    EXPECT_EQ(asset_address("shaders/x.shader", lookup).bundle, "fx.u3d");
    EXPECT_EQ(asset_address("ui/Icon/Other.png", lookup).bundle, "ui/icon/other.u3d");
}

TEST(BundleNaming, UnsafeContentNames) {
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../b", "a..b", "a\\b", "c:x", "a//b", "a/", "./a", "a/./b"})
        EXPECT_TRUE(content_name_problem(bad).has_value()) << bad;
    EXPECT_TRUE(content_name_problem(std::string_view("a\0b", 3)).has_value());
    for (const char* good : {"abmanifest.u3d", "sound/bgm.acf", "ui/icon/bag.u3d", "demo_android", ".hidden"})
        EXPECT_FALSE(content_name_problem(good).has_value()) << good;
}
