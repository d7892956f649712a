// Textures, sprites, materials and renderers as scripts reach them.
#include <gtest/gtest.h>

#include "engine/lua/lua_env.h"
#include "engine/reflect/engine_types.h"
#include "engine/render/texture.h"
#include "support/app_fixture.h"

namespace {

// Runs snippets against the render bindings in a Lua environment that is rebuilt for each test.
// The environment sits in an optional because it must be built after the engine types are
// registered and dropped before the base fixture is torn down.
class RenderApiTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        engine::register_engine_types();
        env.emplace();
    }
    // The environment goes first, so that whatever scripts still hold is let go before the
    // temporary pool is emptied and the application is torn down.
    void TearDown() override {
        env.reset();
        engine::RenderTexture::clear_temporary_pool();
        AppTest::TearDown();
    }
    // Wraps the snippet in a function that is called at once, so it may declare locals and must
    // end with its own return. A result that is not a string comes back as its description in
    // angle brackets, so a number or nil cannot pass for the expected text.
    std::string lua(const std::string& code) {
        auto r = env->run("return (function() " + code + " end)()");
        auto v = r.empty() ? engine::reflect::Value() : r[0].value();
        auto s = v.get_if<std::string>();
        return s ? *s : "<" + v.describe() + ">";
    }
    std::optional<engine::lua::LuaEnv> env;
};

// Pixel (2, 1) lies outside the 1x1 target, so reading red there shows that LoadImage resized it
// to 3x2. The size is read after the failed second load, which must leave the good image in place.
TEST_F(RenderApiTest, TexturesRoundTripThroughPngBytes) {
    EXPECT_EQ(lua(R"(
        local t = CS.Texture2D(3, 2)
        t:SetPixel(2, 1, CS.Color(1, 0, 0, 1))
        t:Apply()
        local png = t:EncodeToPNG()
        local u = CS.Texture2D(1, 1)
        local ok = u:LoadImage(png)
        local c = u:GetPixel(2, 1)
        local bad = u:LoadImage('no image')
        return tostring(ok) .. ' ' .. u.width .. 'x' .. u.height .. ' ' .. c.r .. ',' .. c.g .. ' ' .. tostring(bad)
            .. ' ' .. tostring(u.isReadable) .. ' ' .. tostring(u.wrapMode == CS.TextureWrapMode.Repeat))"),
              "true 3x2 1.0,0.0 false true true");
}

// Values cross over: 0.5 is set by name and read by id, 0.75 the other way round. Reading
// r.material yields a separate instance that keeps the keyword, and setting its _Fade to 0 must
// leave the shared material at 0.75.
TEST_F(RenderApiTest, MaterialsByNameOrIdAndRendererInstances) {
    EXPECT_EQ(lua(R"(
        local id = CS.Shader.PropertyToID('_Fade')
        local m = CS.Material(CS.Shader.Find('UI/Default'))
        m.name = 'panel'
        m:SetFloat('_Fade', 0.5)
        local byId = m:GetFloat(id)
        m:SetFloat(id, 0.75)
        m:EnableKeyword('GRAY_ON')
        local go = CS.GameObject.New('r')
        local r = go:AddComponent('MeshRenderer')
        r.sharedMaterial = m
        local inst = r.material
        inst:SetFloat('_Fade', 0)
        r.sortingOrder = 7
        CS.Shader.SetGlobalFloat('_Wind', 2)
        return byId .. ' ' .. m:GetFloat('_Fade') .. ' ' .. inst.name .. ' ' .. tostring(inst:IsKeywordEnabled('GRAY_ON'))
            .. ' ' .. tostring(m:HasProperty('_Color')) .. ' ' .. tostring(CS.Shader.Find('No/Such') == nil)
            .. ' ' .. r.sortingOrder .. ' ' .. CS.Shader.GetGlobalFloat('_Wind') .. ' ' .. m.renderQueue)"),
              "0.5 0.75 panel (Instance) true true true 7 2.0 3000");
}

// The pivot is given as a fraction and read in pixels: 0.5 of a 32 wide rect is 16. The second
// rect ends at 40 + 32 = 72, past the 64 wide texture, so Create returns nil.
TEST_F(RenderApiTest, SpritesTemporariesAndParticles) {
    EXPECT_EQ(lua(R"(
        local t = CS.Texture2D(64, 32)
        local s = CS.Sprite.Create(t, CS.Rect(0, 0, 32, 32), CS.Vector2(0.5, 0.5))
        local outside = CS.Sprite.Create(t, CS.Rect(40, 0, 32, 32), CS.Vector2(0.5, 0.5))
        local rt = CS.RenderTexture.GetTemporary(16, 16, 0, CS.RenderTextureFormat.ARGB32)
        local fmt = tostring(rt.format == CS.RenderTextureFormat.ARGB32)
        CS.RenderTexture.ReleaseTemporary(rt)
        local go = CS.GameObject.New('fx')
        local ps = go:AddComponent('ParticleSystem')
        ps.main.startColor = CS.Color(1, 0, 0, 1)
        ps:Stop()
        local stopped = ps.isStopped
        ps:Simulate(0.5)
        return s.pivot.x .. ' ' .. tostring(outside == nil) .. ' ' .. fmt .. ' ' .. ps.main.startColor.r
            .. ' ' .. tostring(stopped) .. ' ' .. tostring(ps.isPaused) .. ' ' .. ps.time)"),
              "16.0 true true 1.0 true true 0.5");
    // Exactly one error also shows that the remaining calls in the script logged none.
    EXPECT_TRUE(log.count(engine::LogLevel::error) == 1u) << "the sprite outside its texture";
}

}  // namespace
