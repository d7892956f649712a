// The engine classes game scripts use every day, called from real Lua scripts.
#include <gmock/gmock.h>

#include "engine/lua/lua_env.h"
#include "engine/object/game_object.h"
#include "engine/reflect/engine_types.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "support/app_fixture.h"

using engine::reflect::Value;

namespace {

// Gives each test a fresh Lua environment on top of a running app, and a way to compare script
// results as text.
class EngineApiTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine::register_engine_types();
        env.emplace();
    }
    void TearDown() override {
        // Reverse order of SetUp: the environment goes while the app is still up.
        env.reset();
        AppTest::TearDown();
    }
    // The script's result as text: tostring of every result, joined by spaces.
    std::string lua(const std::string& code) {
        // The wrapper lets a script have several statements and its own return. The closing part
        // follows on the same line, so code ending in a "--" comment would swallow it.
        auto r = env->run("return (function() " + code + " end)()");
        std::string out;
        for (auto& v : r) {
            if (!out.empty()) out += " ";
            // Strings, integers and booleans are written plainly, other kinds as describe() words
            // them. Returning 'a', 3, true gives "a 3 true".
            auto value = v.value();
            if (auto s = value.get_if<std::string>()) out += *s;
            else if (auto i = value.get_if<int64_t>()) out += std::to_string(*i);
            else if (auto b = value.get_if<bool>()) out += *b ? "true" : "false";
            else out += value.describe();
        }
        return out;
    }
    // Optional so that a test can drop the environment and build a new one across an app restart.
    std::optional<engine::lua::LuaEnv> env;
};

TEST_F(EngineApiTest, StoredPreferencesByKindLastAcrossARestart) {
    // With nothing stored, GetString without a default gives an empty text, hence the two commas
    // in a row. 'gone' is set and deleted before Save to show that the deletion lasts too.
    EXPECT_EQ(lua(R"(
        local P = CS.PlayerPrefs
        local before = tostring(P.HasKey('name')) .. ',' .. P.GetString('name') .. ',' .. P.GetString('name', 'none')
            .. ',' .. P.GetInt('level', 7) .. ',' .. tostring(P.GetFloat('volume', 0.5))
        P.SetString('name', '小明'); P.SetInt('level', 12); P.SetFloat('volume', 0.25); P.SetInt('gone', 1)
        P.DeleteKey('gone'); P.Save()
        return before)"),
              "false,,none,7,0.5");
    // The environment is released before the app shuts down and built again after the start, so
    // the values read next can come only from what was stored.
    env.reset();
    app().shutdown();
    start();
    env.emplace();
    EXPECT_EQ(lua(R"(
        local P = CS.PlayerPrefs
        return P.GetString('name') .. ',' .. P.GetInt('level') .. ',' .. tostring(P.GetFloat('volume'))
            .. ',' .. tostring(P.HasKey('gone')))"),
              "小明,12,0.25,false");
    EXPECT_EQ(lua("CS.PlayerPrefs.DeleteAll(); return tostring(CS.PlayerPrefs.HasKey('name'))"), "false");
}

TEST_F(EngineApiTest, FoldersScreenTimeAndInput) {
    EXPECT_EQ(lua("return CS.Application.persistentDataPath"), data.path().string());
    EXPECT_EQ(lua("return CS.Application.streamingAssetsPath"), (content.path() / "streaming").string());

    // A portrait screen with 60 pixels kept free at top and bottom. Turned to landscape it is
    // 1920x1080 and the free strips lie at the sides, so the safe area's y becomes 0.
    app().screen().set_size(1080, 1920);
    app().screen().set_safe_area({0, 60, 1080, 1800});
    EXPECT_EQ(lua(R"(
        local S = CS.Screen
        S.orientation = CS.ScreenOrientation.LandscapeLeft
        S.sleepTimeout = -1
        return S.width .. 'x' .. S.height .. ' ' .. S.safeArea.y .. ' ' .. S.orientation .. ' ' .. S.sleepTimeout)"),
              "1920x1080 0.0 3 -1");  // the screen turned with the request
    // A refused assignment reaches native code as a ScriptError.
    EXPECT_THROW(env->run("CS.Screen.orientation = 9"), engine::lua::ScriptError);

    step(3, 0.05f);
    EXPECT_EQ(lua("return CS.Time.frameCount .. ' ' .. string.format('%.2f %.2f', CS.Time.deltaTime, CS.Time.unscaledTime)"),
              "3 0.05 0.15");

    app().input().press(engine::KeyCode::escape);
    // Finger id 4 sits at index 0: GetTouch takes the index, not the id, so with one touch
    // GetTouch(1) throws below.
    app().input().set_touches({{4, {10, 20}, engine::TouchPhase::moved}});
    EXPECT_EQ(lua(R"(
        local I = CS.Input
        local t = I.GetTouch(0)
        return tostring(I.GetKeyDown(CS.KeyCode.Escape)) .. ' ' .. tostring(I.GetKeyDown(CS.KeyCode.Return)) .. ' '
            .. I.touchCount .. ' ' .. t.fingerId .. ' ' .. t.position.y .. ' ' .. tostring(t.phase == CS.TouchPhase.Moved))"),
              "true false 1 4 20.0 true");
    EXPECT_THROW(env->run("CS.Input.GetTouch(1)"), engine::lua::ScriptError);
}

TEST_F(EngineApiTest, MathValueTypesAndTheirOperations) {
    // A number may stand on either side of the product: a * 2 has z 6 and 2 * a has y 4.
    EXPECT_EQ(lua(R"(
        local V = CS.Vector3
        local a, b = V(1, 2, 3), V(4, 5, 6)
        local s, d, m, ml, q = a + b, b - a, a * 2, 2 * a, b / 2
        return string.format('%g,%g,%g %g,%g,%g %g %g %g', s.x, s.y, s.z, d.x, d.y, d.z, m.z, ml.y, q.x))"),
              "5,7,9 3,3,3 6 4 2");
    // Lerp clamps its factor: 2 counts as 1, so l.x is 10 and not 20. Right cross up points along
    // positive z.
    EXPECT_EQ(lua(R"(
        local V = CS.Vector3
        local c = V.Cross(V.right, V.up)
        local l = V.Lerp(V.zero, V(10, 0, 0), 2)
        return string.format('%g %g %g %g %g %g', V.Dot(V(1, 2, 3), V(4, 5, 6)), c.z, V(3, 4, 0).magnitude,
            V(0, 0, 5).normalized.z, V.Distance(V.zero, V(0, 3, 4)), l.x) .. ' ' .. tostring(V(1, 2, 3) == V(1, 2, 3)))"),
              "32 1 5 1 5 10 true");
    // A quarter turn about y takes forward to right.
    EXPECT_EQ(lua(R"(
        local r = CS.Quaternion.Euler(0, 90, 0) * CS.Vector3.forward
        local e = (CS.Quaternion.Euler(0, 90, 0) * CS.Quaternion.identity).eulerAngles
        return string.format('%.3f %.3f %.1f', r.x, r.z, e.y))"),
              "1.000 0.000 90.0");
    EXPECT_EQ(lua(R"(
        local v = CS.Vector2(3, 4) - CS.Vector2.one
        return string.format('%g %g %g', v.x, CS.Vector2(3, 4).magnitude, CS.Vector2.Distance(CS.Vector2.zero, CS.Vector2(0, 2)))
            .. ' ' .. tostring(CS.Rect(0, 0, 10, 10):Contains(CS.Vector2(5, 5))))"),
              "2 5 2 true");
    // No conversion from number to vector takes place.
    EXPECT_THROW(env->run("return CS.Vector3(1, 2, 3) + 1"), engine::lua::ScriptError);
}

TEST_F(EngineApiTest, SceneObjectsAndComponentLookups) {
    // Root, Child and Hidden form a chain with one Camera each. Root alone has 1; the search in
    // children includes the root itself and skips the inactive Hidden, giving 2, or 3 when asked
    // for inactive ones. Find takes a path relative to its transform and reaches inactive objects,
    // an unknown component name gives nil, and childCount counts direct children only.
    EXPECT_EQ(lua(R"(
        local root = CS.GameObject.New('Root')
        local child = CS.GameObject.New('Child')
        local hidden = CS.GameObject.New('Hidden')
        child.transform:SetParent(root.transform)
        hidden.transform:SetParent(child.transform)
        hidden:SetActive(false)
        root:AddComponent('Camera'); child:AddComponent('Camera'); hidden:AddComponent('Camera')
        child:AddComponent('AudioSource')
        local found = root.transform:Find('Child/Hidden')
        return CS.GameObject.Find('Child').name, #root:GetComponents('Camera'), #root:GetComponentsInChildren('Camera'),
            #root:GetComponentsInChildren('Camera', true), root:GetComponentInChildren('AudioSource').gameObject.name,
            child:GetComponent('Camera'):GetComponent('AudioSource') ~= nil, tostring(root:GetComponent('Nothing')),
            found and found.gameObject.name, root.transform.childCount, root.transform:GetChild(0).gameObject.name)"),
              "Child 1 2 3 Child true nil Hidden 1 Child");
}

TEST_F(EngineApiTest, RectsCanvasesAndCamerasFromScripts) {
    // The canvas centre is at 400,300, which the positions expected below build on.
    app().screen().set_size(800, 600);
    auto ui = engine::GameObject::create("UI", true);
    ui->add_component<engine::Canvas>();
    auto button = engine::GameObject::create("Button", true);
    button->transform()->set_parent(ui->transform(), false);
    auto cam = engine::GameObject::create("Cam");
    // The script's CS.Camera.main is expected to give this camera.
    cam->set_tag("MainCamera");
    cam->transform()->set_position({0, 0, -10});
    // The view is 10 units high on 600 pixels, so 60 pixels a unit: x = 4 lands at 400 + 4 * 60 =
    // 640. The camera looks along positive z, hence the ray's direction of 1.
    cam->add_component<engine::Camera>()->orthographic = true;
    // The button's centre is 100 right of the canvas centre, at 500,300. Resized to 200 by 50
    // about it, the button spans x 400 to 600 and y 275 to 325. The corners count from 1 in Lua,
    // with the lower left first and the upper right third. The point 550,310 is thus 50,10 from
    // the centre, 395 lies just outside the left edge, and offsetMin.x is 100 - 200 / 2 = 0.
    EXPECT_EQ(lua(R"(
        local rt = CS.GameObject.Find('Button').transform
        rt.sizeDelta = CS.Vector2(100, 50)
        rt.anchoredPosition = CS.Vector2(100, 0)
        rt:SetSizeWithCurrentAnchors(CS.RectTransform.Axis.Horizontal, 200)
        local corners = rt:GetWorldCorners()
        local U = CS.RectTransformUtility
        local ok, p = U.ScreenPointToLocalPointInRectangle(rt, CS.Vector2(550, 310), nil)
        local canvas = CS.GameObject.Find('UI'):GetComponent('Canvas')
        local cam = CS.Camera.main
        local s = cam:WorldToScreenPoint(CS.Vector3(4, 0, 0))
        return string.format('%g %g %g %g,%g %g', rt.rect.width, corners[1].x, corners[3].y, p.x, p.y, rt.offsetMin.x),
            ok, U.RectangleContainsScreenPoint(rt, CS.Vector2(395, 300)), canvas.isRootCanvas,
            canvas.renderMode == CS.RenderMode.ScreenSpaceOverlay, cam.gameObject:CompareTag('MainCamera'),
            string.format('%g %g', s.x, cam:ScreenPointToRay(CS.Vector3(400, 300, 0)).direction.z))"),
              "200 400 325 50,10 0 true false true true true 640 1");
}

}  // namespace
