#pragma once
// A bundle manager over a packed skeleton (texture, sprite atlas and skeleton data in one
// bundle), a UI canvas, and a Lua state that reaches the framework's classes.
#include <lua.hpp>

#include <optional>
#include <string>

#include "boot/StartupTypes.h"
#include "core/CUtil.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"
#include "engine/object/rect_transform.h"
#include "engine/render/texture.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "engine/ui/ui.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "support/content_fixture.h"

namespace skeletal_testing {

using namespace engine;
using engine::bundle::AssetKind;

// root; "body" 1 above the root with a 2x2 quad on it; "arm" 1 right of the root with a 2x2
// quad ("ClothesA": 1x1, so it overlaps the body's over x 0.5..1, y 0..0.5). "idle" fires "step" at 0.25 and 0.75,
// "wave" turns the arm and fires "hit" at 0.5, "sp" is the half-second overlay.
inline std::string rig_json(const std::string& skins = R"(
    {"name": "default", "attachments": {"body": {"body": {"width": 2, "height": 2}},
                                        "hand": {"hand": {"width": 2, "height": 2}}}},
    {"name": "ClothesA", "attachments": {"hand": {"hand": {"width": 1, "height": 1}}}},
    {"name": "ClothesB", "attachments": {"hand": {"hand": {"width": 1.5, "height": 1.5}}}})",
                            const std::string& setup = R"(, "attachment": "body")") {
    return R"({"name": "hero", "atlas": "lihui/hero/Hero.spriteatlas",
  "bones": [{"name": "root"}, {"name": "body", "parent": "root", "y": 1},
            {"name": "arm", "parent": "root", "x": 1}],
  "slots": [{"name": "body", "bone": "body")" +
           setup + R"(},
            {"name": "hand", "bone": "arm")" +
           (setup.empty() ? std::string() : R"(, "attachment": "hand")") + R"(}],
  "skins": [)" + skins +
           R"(],
  "events": {"step": {"int": 1}, "hit": {"string": "pow"}},
  "animations": {
    "idle": {"duration": 1, "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "step", "int": 2}]},
    "wave": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}},
             "events": [{"time": 0.5, "name": "hit"}]},
    "sp": {"duration": 0.5}
  }})";
}

inline std::string white_png(int w, int h) {
    Texture2D t(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.set_pixel(x, y, Color::white());
    return encode_png(t);
}

inline const char* atlas_json = R"({"textures": [{"asset": "lihui/hero/HeroPage.png"}],
  "sprites": [{"name": "body", "rect": {"x": 0, "y": 0, "width": 16, "height": 16}},
              {"name": "hand", "rect": {"x": 16, "y": 0, "width": 16, "height": 16}}]})";

inline const char* kPath = "lihui/hero/Hero_SkeletonData.asset";

class SkeletalTest : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        register_startup_types();
    }
    void TearDown() override {
        env.reset();
        ContentTest::TearDown();
    }

    // Packs the skeleton bundle and starts the bundle manager.
    void pack_rig(const std::string& skeleton = rig_json()) {
        manifest({{"lihui/hero.u3d", {}}});
        pack("lihui/hero.u3d", {{"heropage", "lihui/hero/HeroPage.png", AssetKind::texture, white_png(32, 16)},
                                {"hero", "lihui/hero/Hero.spriteatlas", AssetKind::sprite_atlas, atlas_json},
                                {"hero_skeletondata", kPath, AssetKind::skeleton_data, skeleton}});
        start_manager();
        log.clear();  // the manager's missing kept bundles
    }
    // Whether a line of that level holds the text.
    bool logged(LogLevel level, std::string_view part) const {
        for (auto& l : log.lines())
            if (l.level == level && l.text.find(part) != std::string::npos) return true;
        return false;
    }

    // A world-space UI canvas with the given pixels per unit.
    GameObject* canvas(float ppu = 100) {
        canvas_go = GameObject::create("Canvas", true);
        auto* c = canvas_go->add_component<Canvas>();
        c->set_render_mode(RenderMode::world_space);
        c->reference_pixels_per_unit = ppu;
        return canvas_go.get();
    }

    // A world-space skeleton with its script component, playing nothing.
    SpineAnimationMono* world_rig(GameObject* parent = nullptr) {
        auto* mono = CUtil::InstantiateSkeletonAnimation(parent, kPath, "");
        EXPECT_TRUE(mono);
        return mono;
    }

    lua::LuaEnv& lua() {
        if (!env) env.emplace();
        return *env;
    }
    // Makes obj the script global name.
    void set_global(const char* name, Object* obj) {
        lua_State* L = lua().state();
        lua::push_object(L, obj);
        lua_setglobal(L, name);
    }

    Ref<GameObject> canvas_go;
    std::optional<lua::LuaEnv> env;
};

}  // namespace skeletal_testing
