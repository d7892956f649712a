/*
 * Checks sprites, shaders, materials, property blocks and meshes directly, without the application
 * fixture. A sprite turns a pixel rectangle of its texture into texture coordinates, or is refused
 * with one error line. A material answers a property from its own values first, then from the
 * default its shader declares, and otherwise with zero; names and numeric ids lead to the same
 * value. Global shader properties outlive a single test, so the test that uses them clears them
 * before and after.
 */
#include <gtest/gtest.h>

#include "engine/log/log.h"
#include "log_match.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/sprite.h"

using namespace engine;
using test_support::has_error;

TEST(SpriteTest, UvsBorderAndPivotInPixels) {
    auto tex = make_object<Texture2D>(200, 100);
    // The border runs left, bottom, right, top. The pivot is a fraction of the rectangle, (0.25 *
    // 100, 0.5 * 50) = (25, 25) pixels, counted from the rectangle's corner and not the texture's.
    auto s = Sprite::create(tex, {20, 10, 100, 50}, {0.25f, 0.5f}, 50, {10, 5, 20, 15});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->texture(), tex.get());
    EXPECT_EQ(s->rect(), (Rect{20, 10, 100, 50}));
    EXPECT_EQ(s->pivot(), (Vector2{25, 25}));
    EXPECT_EQ(s->border(), (Vector4{10, 5, 20, 15}));
    EXPECT_FLOAT_EQ(s->pixels_per_unit(), 50);
    // Left, bottom, right and top edges over the texture size: 20/200, 10/100, 120/200 and 60/100.
    EXPECT_EQ(s->outer_uv(), (Vector4{0.1f, 0.1f, 0.6f, 0.6f}));
    // The same edges moved in by the border: 30/200, 15/100, 100/200 and 45/100.
    EXPECT_EQ(s->inner_uv(), (Vector4{0.15f, 0.15f, 0.5f, 0.45f}));
    EXPECT_EQ(s->padding(), (Vector4{}));
}

TEST(SpriteTest, RectsOutsideTheTextureAndBadBordersAreRefused) {
    auto tex = make_object<Texture2D>(64, 64);
    tex->set_name("ui/icons");
    // Each case breaks one rule. The first four rectangles start below zero, end at 70 or 65 on a
    // side of 64, or have no width. The last two borders add up to 6 + 5 = 11 across a width of
    // 10, or are negative.
    struct Case {
        Rect rect;
        Vector4 border;
        const char* error;
    } cases[] = {
        {{-1, 0, 10, 10}, {}, "lies outside the 64x64 texture 'ui/icons'"},
        {{60, 0, 10, 10}, {}, "lies outside"},
        {{0, 0, 64, 65}, {}, "lies outside"},
        {{0, 0, 0, 10}, {}, "lies outside"},
        {{0, 0, 10, 10}, {6, 0, 5, 0}, "border"},
        {{0, 0, 10, 10}, {0, -1, 0, 0}, "border"},
    };
    for (auto& c : cases) {
        // A fresh capture for each case keeps the count below at the lines of this case alone.
        LogCapture log;
        EXPECT_FALSE(Sprite::create(tex, c.rect, {0.5f, 0.5f}, 100, c.border));
        ASSERT_EQ(log.count(LogLevel::error), 1u);
        EXPECT_TRUE(has_error(log, c.error)) << log.lines()[0].text;
    }
    // The far edge may touch the texture's edge: 0 + 64 = 64 is still inside.
    EXPECT_TRUE(Sprite::create(tex, {0, 0, 64, 64}, {0, 0})) << "the whole texture fits";
}

TEST(MaterialTest, ShadersByNameWithDeclaredDefaults) {
    EXPECT_EQ(Shader::find("No/Such"), nullptr);
    Shader* ui = Shader::find("UI/Default");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->name(), "UI/Default");
    for (auto* n : {"Sprites/Default", "Unlit/Texture", "Hidden/RenderingFeature/UnlitColor", "Hidden/RenderingFeature/RadialBlur"})
        EXPECT_NE(Shader::find(n), nullptr) << n;

    Material m(ui);
    EXPECT_EQ(m.shader(), ui);
    EXPECT_EQ(m.render_queue, 3000);
    EXPECT_TRUE(m.has_property("_Color")) << "declared by the shader";
    EXPECT_TRUE(m.has_property("_StencilComp"));
    EXPECT_FALSE(m.has_property("_Custom"));
    EXPECT_EQ(m.color(), (Color{1, 1, 1, 1})) << "the declared default";
    EXPECT_FLOAT_EQ(m.get_float("_StencilComp"), 8);
    // A property neither declared nor set reads as zero instead of failing.
    EXPECT_FLOAT_EQ(m.get_float("_Custom"), 0);
    m.set_float("_Custom", 2.5f);
    EXPECT_TRUE(m.has_property("_Custom")) << "known once set";
    EXPECT_FLOAT_EQ(m.get_float(Shader::property_to_id("_Custom")), 2.5f);
    // Reading a float as an int rounds instead of cutting off: 2.5 gives 3.
    EXPECT_EQ(m.get_int("_Custom"), 3);

    // A null shader is replaced by the error shader, so shader() still has something to return.
    Material none(nullptr);
    EXPECT_EQ(none.shader(), Shader::find("Hidden/InternalErrorShader"));
}

TEST(MaterialTest, IdsAndNamesReachTheSameValue) {
    int id = Shader::property_to_id("_Tint");
    EXPECT_EQ(Shader::property_to_id("_Tint"), id);
    EXPECT_NE(Shader::property_to_id("_tint"), id) << "names are case-sensitive";
    EXPECT_EQ(Shader::property_name(id), "_Tint");
    Material m(Shader::find("Unlit/Texture"));
    // Written by id and read back by name below, which works because the name is turned into the
    // same id.
    m.set_color(id, {0.5f, 0.25f, 0, 1});
    EXPECT_EQ(m.get_color("_Tint"), (Color{0.5f, 0.25f, 0, 1}));
    EXPECT_EQ(m.get_vector("_Tint"), (Vector4{0.5f, 0.25f, 0, 1})) << "a colour reads as a vector";
    auto tex = make_object<Texture2D>(2, 2);
    m.set_texture("_MainTex", tex);
    // The main texture is nothing but the property _MainTex, reached here by its id and by its own
    // accessor.
    EXPECT_EQ(m.get_texture(Material::main_texture_id()), tex.get());
    EXPECT_EQ(m.main_texture(), tex.get());
}

TEST(MaterialTest, CopiesAreIndependent) {
    Material a(Shader::find("UI/Default"));
    a.set_name("frame");
    a.set_float("_Size", 1);
    a.enable_keyword("GRAY_ON");
    a.render_queue = 3100;
    auto b = Material::copy(a);
    EXPECT_EQ(b->shader(), a.shader());
    EXPECT_EQ(b->name(), "frame");
    EXPECT_EQ(b->render_queue, 3100);
    EXPECT_FLOAT_EQ(b->get_float("_Size"), 1);
    EXPECT_TRUE(b->is_keyword_enabled("GRAY_ON"));
    // From here each side is changed in turn. The copy's _Size and keyword must not reach a, and
    // a's new colour must not reach the copy, which still shows the white default.
    b->set_float("_Size", 7);
    b->disable_keyword("GRAY_ON");
    a.set_color("_Color", {1, 0, 0, 1});
    EXPECT_FLOAT_EQ(a.get_float("_Size"), 1);
    EXPECT_TRUE(a.is_keyword_enabled("GRAY_ON"));
    EXPECT_EQ(b->color(), (Color{1, 1, 1, 1}));

    Material c(Shader::find("Unlit/Texture"));
    // Brings over the values of b, such as _Size = 7, while c keeps the shader it was built with.
    c.copy_properties_from(*b);
    EXPECT_FLOAT_EQ(c.get_float("_Size"), 7);
    EXPECT_EQ(c.shader(), Shader::find("Unlit/Texture")) << "the shader stays";
}

TEST(MaterialTest, KeywordsAreASet) {
    Material m(Shader::find("UI/Default"));
    m.enable_keyword("B");
    m.enable_keyword("A");
    m.enable_keyword("B");
    // The list comes back sorted and without the second B, whatever the order of the calls.
    EXPECT_EQ(m.keywords(), (std::vector<std::string>{"A", "B"}));
    // Disabling a keyword that was never enabled does nothing.
    m.disable_keyword("C");
    m.disable_keyword("A");
    EXPECT_FALSE(m.is_keyword_enabled("A"));
    EXPECT_TRUE(m.is_keyword_enabled("B"));
}

TEST(MaterialTest, DefaultUiMaterialIsSharedAndPropertyBlocksStandAlone) {
    Material* d = Material::default_ui();
    ASSERT_NE(d, nullptr);
    // Both calls return one object, so a change made through either pointer shows through the
    // other.
    EXPECT_EQ(d, Material::default_ui());
    EXPECT_EQ(d->shader(), Shader::find("UI/Default"));

    MaterialPropertyBlock block;
    EXPECT_TRUE(block.is_empty());
    EXPECT_FALSE(block.has_property("_Color")) << "blocks declare nothing";
    block.set_float("_Fade", 0.5f);
    block.set_vector("_ClipRect", {1, 2, 3, 4});
    EXPECT_FALSE(block.is_empty());
    EXPECT_FLOAT_EQ(block.get_float(Shader::property_to_id("_Fade")), 0.5f);
    // A vector reads back as a colour with x, y, z, w as r, g, b, a, the reverse of the material
    // test above.
    EXPECT_EQ(block.get_color("_ClipRect"), (Color{1, 2, 3, 4}));
    block.clear();
    EXPECT_TRUE(block.is_empty());
    EXPECT_FLOAT_EQ(block.get_float("_Fade"), 0);
}

TEST(MaterialTest, GlobalProperties) {
    // Globals belong to the shader class and not to an object, so values left by earlier code
    // would still be there.
    Shader::clear_globals();
    Shader::set_global_vector(Shader::property_to_id("_MainLightDirection_rf"), {0, -1, 0, 0});
    Shader::set_global_color(Shader::property_to_id("_MainLightColor_rf"), {1, 0.5f, 0, 1});
    Shader::set_global_int(Shader::property_to_id("_Steps"), 4);
    EXPECT_EQ(Shader::get_global_vector(Shader::property_to_id("_MainLightDirection_rf")), (Vector4{0, -1, 0, 0}));
    EXPECT_EQ(Shader::get_global_color(Shader::property_to_id("_MainLightColor_rf")), (Color{1, 0.5f, 0, 1}));
    EXPECT_EQ(Shader::get_global_int(Shader::property_to_id("_Steps")), 4);
    EXPECT_FLOAT_EQ(Shader::get_global_float(Shader::property_to_id("_Unset")), 0);
    Shader::clear_globals();
    EXPECT_EQ(Shader::get_global_int(Shader::property_to_id("_Steps")), 0);
}

TEST(MaterialTest, LoadedShadersAreFoundWhileTheyLive) {
    {
        // The property's default is held in a four-part vector whose first part serves a float: 3.
        // The last argument is the pass count.
        auto s = Shader::create("Custom/Blur", {{"_BlurSize", ShaderPropertyType::float_value, {3, 0, 0, 0}, {}}}, 3000, 2);
        ASSERT_EQ(Shader::find("Custom/Blur"), s.get());
        EXPECT_EQ(s->pass_count(), 2);
        // The material gets a plain pointer and is declared after s, so it is destroyed before the
        // reference to the shader goes.
        Material m(s.get());
        EXPECT_FLOAT_EQ(m.get_float("_BlurSize"), 3);
        EXPECT_EQ(s->find_property_index("_BlurSize"), 0);
        EXPECT_EQ(s->find_property_index("_Other"), -1);
    }
    // The lookup by name does not keep a shader alive: once the last reference ends with the
    // block, the name is gone too.
    EXPECT_EQ(Shader::find("Custom/Blur"), nullptr);
}

TEST(MeshTest, ClearAndBounds) {
    Mesh m;
    m.vertices = {{-1, 0, 0}, {3, 2, 0}, {0, -2, 1}};
    m.uv = {{0, 0}, {1, 1}, {0, 1}};
    m.triangles = {0, 1, 2};
    EXPECT_EQ(m.vertex_count(), 3);
    // The corners are the smallest and largest of each coordinate, (-1, -2, 0) and (3, 2, 1). The
    // centre is their middle and the size is the full extent, not half of it.
    auto b = m.bounds();
    EXPECT_EQ(b.center, (Vector3{1, 0, 0.5f}));
    EXPECT_EQ(b.size, (Vector3{4, 4, 1}));
    m.clear();
    EXPECT_EQ(m.vertex_count(), 0);
    EXPECT_TRUE(m.triangles.empty() && m.uv.empty());
}
