/*
 * Loads textures, sprites, atlases, materials, shaders and variant collections from bundles
 * written on the spot, and checks the objects their documents produce. Documents refer to other
 * assets by path, and a reference yields the same object as a direct load_asset, so many checks
 * compare pointers. Damaged documents must give no object and one error naming the asset. Log
 * counts are part of most tests, so a check that provokes an error has to come after the one that
 * expects none.
 */
#include <gtest/gtest.h>

#include "bundle_test_util.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/render/raster.h"
#include "engine/scene/document.h"

using namespace engine;
using bundle::AssetKind;
using bundle::BundleIndex;

namespace {

// Receives a sprite, an atlas and a texture from a scene document. Its texture field has the base
// type Texture, which a Texture2D asset also fits.
class Holder : public Component {
    ENGINE_CLASS(Holder)
public:
    Ref<Sprite> sprite;
    Ref<SpriteAtlas> atlas;
    Ref<Texture> texture;
};

// Cuts off the closing chunk and the tail of the one before it, leaving the PNG signature intact,
// so the data is recognised as PNG and fails in decoding. The input must be longer than 20 bytes,
// or the subtraction wraps and nothing is cut.
std::string truncated(std::string png) { return png.substr(0, png.size() - 20); }

class RenderAssetsTest : public bundle_test::BundleTest {
protected:
    // The order of the contents must match the index. The result is an empty reference when the
    // bundle does not load, which the tests check first.
    Ref<AssetBundle> load(const std::string& file, const BundleIndex& index, const std::vector<std::string>& bytes) {
        return AssetBundle::load_from_file(dir.write(file, bundle::write_bundle(index, bytes)));
    }
    void SetUp() override {
        // Stands before the early return below, because the base setup has to run for each test
        // while the class is registered once per process.
        BundleTest::SetUp();
        static bool done = false;
        if (done) return;
        done = true;
        reflect::Class<Holder>::make<Component>("RenderAssetsTestHolder")
            .field<&Holder::sprite>("sprite", true)
            .field<&Holder::atlas>("atlas", true)
            .field<&Holder::texture>("texture", true);
    }
    // ui/atlas.u3d: the atlas texture (readable), a second texture (not), an atlas and a sprite over it.
    Ref<AssetBundle> load_atlas_bundle() {
        // The fourth value marks a texture as readable. Plain.png leaves it out and so keeps its
        // pixels closed to get_pixel.
        BundleIndex index{"ui/atlas.u3d",
                          {},
                          {{"atlas", "ui/Atlas.png", AssetKind::texture, true},
                           {"plain", "ui/Plain.png", AssetKind::texture},
                           {"icons", "ui/Icons.spriteatlas", AssetKind::sprite_atlas},
                           {"frame", "ui/Frame.sprite", AssetKind::sprite}}};
        // The sprite "star" names no texture and takes the first, with the atlas's 32 pixels per
        // unit; "dot" picks texture 1 and sets its own 100. The separate frame sprite refers to
        // its texture in lower case and without extension, to exercise the looser path match.
        return load("ui/atlas.u3d", index,
                    {bundle_test::png(64, 32), bundle_test::png(4, 4),
                     R"({"textures": [{"asset": "ui/Atlas.png"}, {"asset": "ui/Plain.png"}], "pixelsPerUnit": 32,
                         "sprites": [{"name": "star", "rect": {"x": 0, "y": 0, "width": 16, "height": 16}},
                                     {"name": "dot", "texture": 1, "rect": {"x": 2, "y": 2, "width": 2, "height": 2},
                                      "pixelsPerUnit": 100}]})",
                     R"({"texture": {"asset": "ui/atlas"}, "rect": {"x": 32, "y": 0, "width": 32, "height": 32},
                         "pivot": {"x": 0, "y": 1}, "border": {"x": 8, "y": 8, "z": 8, "w": 8}})"});
    }
};

TEST_F(RenderAssetsTest, TexturesDecodeAndAreReadableOnlyWhenTheIndexSaysSo) {
    auto b = load_atlas_bundle();
    ASSERT_TRUE(b);
    auto atlas = b->load_asset<Texture2D>("atlas");
    auto plain = b->load_asset<Texture2D>("plain");
    ASSERT_TRUE(atlas && plain);
    EXPECT_EQ(atlas->width(), 64);
    EXPECT_EQ(atlas->name(), "atlas");
    EXPECT_TRUE(atlas->is_readable());
    EXPECT_FALSE(plain->is_readable());
    // The fixture's gradient: red across, green up, from the bottom-left.
    Color c = atlas->get_pixel(32, 16);
    EXPECT_NEAR(c.r, 0.5f, 0.01f);
    EXPECT_NEAR(c.g, 0.5f, 0.01f);
    // Row 31 is the top one, which fixes the direction: an image decoded upside down would give
    // about 0 here.
    EXPECT_NEAR(atlas->get_pixel(0, 31).g, 31.0f / 32.0f, 0.01f);
    // Has to come before the next read, which logs an error on purpose.
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    // Reading an unreadable texture gives transparent black and an error instead of the real
    // pixel.
    EXPECT_EQ(plain->get_pixel(0, 0), (Color{0, 0, 0, 0}));
    EXPECT_TRUE(bundle_test::has_error(log, "not readable"));
}

TEST_F(RenderAssetsTest, SpritesAndAtlasesResolveTheirTextures) {
    auto b = load_atlas_bundle();
    ASSERT_TRUE(b);
    auto tex = b->load_asset<Texture2D>("atlas");
    auto frame = b->load_asset<Sprite>("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->name(), "frame");
    EXPECT_EQ(frame->texture(), tex.get()) << "a path without extension finds the texture";
    // The document's pivot is a fraction of the rect and the sprite's is in pixels: (0, 1) of
    // 32x32 becomes (0, 32).
    EXPECT_EQ(frame->pivot(), (Vector2{0, 32}));
    // The rect spans x 32 to 64 and y 0 to 32. Taking the border of 8 off each side leaves x 40 to
    // 56 and y 8 to 24, then divided by the texture's 64x32.
    EXPECT_EQ(frame->inner_uv(), (Vector4{40.0f / 64, 8.0f / 32, 56.0f / 64, 24.0f / 32}));
    // The document gives no value, so this is the default for a sprite outside an atlas.
    EXPECT_FLOAT_EQ(frame->pixels_per_unit(), 100);

    auto icons = b->load_asset<SpriteAtlas>("icons");
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->sprite_count(), 2);
    Sprite* star = icons->get_sprite("star");
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->texture(), tex.get());
    EXPECT_FLOAT_EQ(star->pixels_per_unit(), 32) << "the atlas's default";
    // Without a pivot in the document the centre is used, half of the 16x16 rect.
    EXPECT_EQ(star->pivot(), (Vector2{8, 8}));
    Sprite* dot = icons->get_sprite("dot");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->texture(), b->load_asset<Texture2D>("plain").get());
    EXPECT_FLOAT_EQ(dot->pixels_per_unit(), 100);
    EXPECT_EQ(icons->get_sprite("absent"), nullptr);
    // Sprite names inside an atlas are case-sensitive, unlike asset names in a bundle.
    EXPECT_EQ(icons->get_sprite("Star"), nullptr);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(RenderAssetsTest, MaterialsAndShadersFromDocuments) {
    // The shader's own name comes from its document and differs from the asset name, so it can be
    // found in two ways: as the asset "gaussianblur" or through Shader::find.
    auto shaders = load("shader.u3d",
                        {"shader.u3d", {}, {{"gaussianblur", "shaders/GaussianBlur.shader", AssetKind::shader}}},
                        {R"({"name": "Custom/GaussianBlur", "passes": 2, "renderQueue": 3000,
                             "properties": [{"name": "_DownSampleValue", "type": "float", "default": 1},
                                            {"name": "_Tint", "type": "color"},
                                            {"name": "_MainTex", "type": "texture"}]})"});
    // The two materials show both ways to name a shader: blur by asset path into the other bundle,
    // gray by the name of a shader the engine already has.
    auto mats = load("ui/mats.u3d",
                     {"ui/mats.u3d",
                      {"shader.u3d"},
                      {{"blur", "ui/Blur.mat", AssetKind::material},
                       {"gray", "ui/Gray.mat", AssetKind::material},
                       {"bag", "ui/Bag.png", AssetKind::texture}}},
                     {R"({"shader": {"asset": "shaders/GaussianBlur.shader"}, "properties": {"_DownSampleValue": 4}})",
                      R"({"shader": "UI/Default", "renderQueue": 3100, "keywords": ["GRAY_ON", "GRAY_ON"],
                          "properties": {"_Color": {"r": 0.5, "g": 0.5, "b": 0.5}, "_ClipRect": {"x": 1, "y": 2, "z": 3, "w": 4},
                                         "_MainTex": {"asset": "ui/Bag.png"}}})",
                      bundle_test::png(2, 2)});
    ASSERT_TRUE(shaders && mats);
    auto shader = shaders->load_asset<Shader>("gaussianblur");
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->name(), "Custom/GaussianBlur");
    EXPECT_EQ(Shader::find("Custom/GaussianBlur"), shader.get());
    EXPECT_EQ(shader->pass_count(), 2);

    auto blur = mats->load_asset<Material>("blur");
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->name(), "blur");
    EXPECT_EQ(blur->shader(), shader.get());
    // The material's 4 replaces the default of 1 declared by the shader.
    EXPECT_FLOAT_EQ(blur->get_float("_DownSampleValue"), 4);
    EXPECT_EQ(blur->get_color("_Tint"), (Color{1, 1, 1, 1})) << "a declared colour defaults to white";
    // The material sets no queue of its own and takes 3000 from its shader; gray, below, sets 3100
    // and keeps it.
    EXPECT_EQ(blur->render_queue, 3000);

    auto gray = mats->load_asset<Material>("gray");
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->render_queue, 3100);
    // The document lists the keyword twice and the material holds it once.
    EXPECT_EQ(gray->keywords(), std::vector<std::string>{"GRAY_ON"});
    // The document leaves out alpha, which becomes 1.
    EXPECT_EQ(gray->color(), (Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(gray->get_vector("_ClipRect"), (Vector4{1, 2, 3, 4}));
    EXPECT_EQ(gray->main_texture(), mats->load_asset<Texture2D>("bag").get());
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

// A variant names its shader by string or by asset path. One good collection is checked in full,
// then three damaged ones for their errors.
TEST_F(RenderAssetsTest, ShaderVariantCollectionsNameShadersOrKeepShaderAssets) {
    auto b = load("shader.u3d",
                  {"shader.u3d",
                   {},
                   {{"blur", "shaders/Blur.shader", AssetKind::shader},
                    {"preload", "shaders/Preload.shadervariants", AssetKind::shader_variants},
                    {"nolist", "shaders/NoList.shadervariants", AssetKind::shader_variants},
                    {"noname", "shaders/NoName.shadervariants", AssetKind::shader_variants},
                    {"missing", "shaders/Missing.shadervariants", AssetKind::shader_variants}}},
                  {R"({"name": "Custom/VariantBlur", "passes": 2})",
                   R"({"variants": [{"shader": {"asset": "shaders/Blur.shader"}, "keywords": ["B", "A"]},
                                    {"shader": "Hidden/Pipeline/Copy"}, {"shader": "Hidden/Pipeline/Copy"}]})",
                   R"({"variants": {"shader": "x"}})", R"({"variants": [{"keywords": []}]})",
                   R"({"variants": [{"shader": {"asset": "shaders/None.shader"}}]})"});
    ASSERT_TRUE(b);
    // The name has to equal the one in the shader's document, since that is what links the two.
    // The returned colour plays no part in this test.
    register_shader_program("Custom/VariantBlur", [](const FragmentInput&, const PassContext&) { return Color{}; });
    auto svc = b->load_asset<ShaderVariantCollection>("preload");
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->variant_count(), 2);  // the repeated variant once
    EXPECT_EQ(svc->shader_count(), 2);
    // Keywords are compared without regard to order: the document lists B before A.
    EXPECT_TRUE(svc->contains({"Custom/VariantBlur", {"A", "B"}}));
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    for (auto [name, error] : {std::pair{"nolist", "\"variants\" must be a list"},
                               std::pair{"noname", "a variant needs a \"shader\""},
                               std::pair{"missing", "the asset 'shaders/None.shader' (Shader) was not found"}}) {
        log.clear();
        EXPECT_FALSE(b->load_asset(name, reflect::class_info<ShaderVariantCollection>())) << name;
        // Before quoting the first logged line, the failure message tests for an empty log, so a
        // missing error is reported and not read out of bounds.
        EXPECT_TRUE(bundle_test::has_error(log, error)) << name << ": " << (log.lines().empty() ? "" : log.lines()[0].text);
    }
    // The collection keeps its shader asset, which warm-up then finds by name.
    b->unload(false);
    // The damaged collections above left an error in the log, which would spoil the count after
    // warm-up.
    log.clear();
    // Both variants are warmed although the bundle is gone, since unload(false) left the
    // collection and its shader alive.
    EXPECT_EQ(svc->warm_up(), 2);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

// Unlike a lookup miss, a damaged asset is logged, and exactly once: a failure deep inside a
// document must not be reported again on the way out.
TEST_F(RenderAssetsTest, BadDocumentsAreOneErrorNamingTheAsset) {
    // The bundle opens normally, and "tex" is a good texture, so the sprites and the atlas that
    // use it fail for their own fault. In "outside" the rect fits in height (8 + 8 = 16) but not
    // in width (8 + 16 = 24 against 16).
    auto b = load("bad.u3d",
                  {"bad.u3d",
                   {},
                   {{"tex", "bad/Tex.png", AssetKind::texture},
                    {"broken", "bad/Broken.png", AssetKind::texture},
                    {"outside", "bad/Outside.sprite", AssetKind::sprite},
                    {"notex", "bad/NoTex.sprite", AssetKind::sprite},
                    {"missing", "bad/Missing.sprite", AssetKind::sprite},
                    {"wrongtype", "bad/WrongType.sprite", AssetKind::sprite},
                    {"atlas", "bad/Atlas.spriteatlas", AssetKind::sprite_atlas},
                    {"shader", "bad/Shader.mat", AssetKind::material},
                    {"prop", "bad/Prop.mat", AssetKind::material},
                    {"shtype", "bad/Type.shader", AssetKind::shader}}},
                  {bundle_test::png(16, 16), truncated(bundle_test::png(16, 16)),
                   R"({"texture": {"asset": "bad/Tex.png"}, "rect": {"x": 8, "y": 8, "width": 16, "height": 8}})",
                   R"({"rect": {"x": 0, "y": 0, "width": 1, "height": 1}})",
                   R"({"texture": {"asset": "bad/None.png"}})",
                   R"({"texture": {"asset": "bad/Tex.png"}, "pixelsPerUnit": "many"})",
                   R"({"textures": [{"asset": "bad/Tex.png"}], "sprites": [{"name": "a", "texture": 1}]})",
                   R"({"shader": "No/Such"})", R"({"shader": "UI/Default", "properties": {"_X": [1, 2]}})",
                   R"({"properties": [{"name": "_X", "type": "matrix"}]})"});
    ASSERT_TRUE(b);
    // Each case asks for the asset's proper class, so the empty result comes from the content. The
    // error is matched as part of the logged line.
    struct Case {
        const char* name;
        const reflect::ClassInfo& cls;
        const char* error;
    } cases[] = {
        {"broken", reflect::class_info<Texture2D>(), "asset bad/Broken.png: a PNG that does not decode"},
        {"outside", reflect::class_info<Sprite>(), "asset bad/Outside.sprite: the rect (8, 8, 16, 8) lies outside the 16x16 texture"},
        {"notex", reflect::class_info<Sprite>(), "asset bad/NoTex.sprite: a sprite needs its \"texture\""},
        {"missing", reflect::class_info<Sprite>(), "asset bad/Missing.sprite: \"texture\": the asset 'bad/None.png' (Texture2D) was not found"},
        {"wrongtype", reflect::class_info<Sprite>(), "asset bad/WrongType.sprite: \"pixelsPerUnit\" must be a number"},
        {"atlas", reflect::class_info<SpriteAtlas>(), "asset bad/Atlas.spriteatlas: sprite \"a\": no texture 1 (the atlas has 1)"},
        {"shader", reflect::class_info<Material>(), "asset bad/Shader.mat: no shader named \"No/Such\""},
        {"prop", reflect::class_info<Material>(), "asset bad/Prop.mat: property \"_X\" must be a number"},
        {"shtype", reflect::class_info<Shader>(), "asset bad/Type.shader: property \"_X\" has the unknown type \"matrix\""},
    };
    for (auto& c : cases) {
        // Needed for the count of 1 below, which would otherwise add up over the cases.
        log.clear();
        EXPECT_FALSE(b->load_asset(c.name, c.cls)) << c.name;
        EXPECT_EQ(log.count(LogLevel::error), 1u) << c.name;
        EXPECT_TRUE(bundle_test::has_error(log, c.error)) << c.name << ": " << (log.lines().empty() ? "" : log.lines()[0].text);
    }
}

TEST_F(RenderAssetsTest, SceneDocumentsTakeRenderAssetsByPath) {
    auto b = load_atlas_bundle();
    ASSERT_TRUE(b);
    // The document is built directly and names no bundle. Its paths resolve because the bundle
    // that holds the assets is loaded at this point.
    auto roots = build_document(R"({"objects": [{"name": "Icon", "components": [{"type": "RenderAssetsTestHolder",
        "fields": {"sprite": {"asset": "ui/Frame.sprite"}, "atlas": {"asset": "ui/Icons.spriteatlas"},
                   "texture": {"asset": "ui/Atlas.png"}}}]}]})", "test");
    ASSERT_EQ(roots.size(), 1u);
    auto* h = roots[0]->get_component<Holder>();
    ASSERT_NE(h, nullptr);
    // Pointer equality shows that the document received the bundle's own objects and not copies.
    EXPECT_EQ(h->sprite.get(), b->load_asset<Sprite>("frame").get());
    EXPECT_EQ(h->atlas.get(), b->load_asset<SpriteAtlas>("icons").get());
    EXPECT_EQ(h->texture.get(), b->load_asset<Texture2D>("atlas").get());
    // The roots are destroyed here, before the fixture's teardown unloads the bundle whose assets
    // their fields refer to.
    for (auto& r : roots) destroy_immediate(r.get());
}

}  // namespace
