// Font assets loaded from a bundle: a document naming a bundled font file and its fallbacks.
#include <gtest/gtest.h>

#include "bundle_test_util.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/text/text.h"

using namespace engine;
using bundle::AssetKind;

namespace {

// Keeps the base fixture's folder and cleanup, and adds a log capture for the error checks below.
class FontAssetTest : public bundle_test::BundleTest {
protected:
    // Hides the base fixture's member of the same name, so the test body reads this capture.
    LogCapture log;
};

}  // namespace

TEST_F(FontAssetTest, ABundledFontFileWithASystemFallback) {
    // Needs this system font to be installed. read_file returns an empty string for a file it
    // cannot open, which the next check turns into a clear failure.
    std::string ttf = bundle_test::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(ttf.empty());
    // A font asset is a document that points at a font file asset, so the pairs share a short name
    // and the test loads by full path. Chain starts with a system font and falls back to Body,
    // which has a fallback of its own.
    auto file = dir.write("fonts.u3d", bundle::write_bundle(
        {"fonts.u3d", {},
         {{"body", "fonts/Body.ttf", AssetKind::font_file},
          {"body", "fonts/Body.font", AssetKind::font},
          {"missing", "fonts/Missing.font", AssetKind::font},
          {"junk", "fonts/Junk.ttf", AssetKind::font_file},
          {"junk", "fonts/Junk.font", AssetKind::font},
          {"chain", "fonts/Chain.font", AssetKind::font}}},
        {ttf, R"({"file": {"asset": "fonts/Body.ttf"}, "fallbacks": [{"system": "WenQuanYi Micro Hei"}]})",
         R"({"file": {"asset": "fonts/Nothing.ttf"}})", "no font", R"({"file": {"asset": "fonts/Junk.ttf"}})",
         R"({"file": {"system": "DejaVu Sans"}, "fallbacks": [{"asset": "fonts/Body.font"}]})"}));
    auto b = AssetBundle::load_from_file(file);
    ASSERT_TRUE(b);
    Ref<Object> o = b->load_asset("fonts/Body.font", reflect::class_info<text::Font>());
    ASSERT_TRUE(o);
    auto* font = static_cast<text::Font*>(o.get());
    EXPECT_TRUE(font->loaded());
    EXPECT_TRUE(font->has_character(U'a'));
    EXPECT_TRUE(font->has_character(U'你'));  // from the fallback
    // The loaded font is cached under its short asset name, not its path.
    EXPECT_EQ(text::reference_caches().fonts.count("body"), 1u);

    Ref<Object> chain = b->load_asset("fonts/Chain.font", reflect::class_info<text::Font>());
    ASSERT_TRUE(chain);
    // Fallbacks are followed through more than one level: Chain to Body to Body's system font.
    EXPECT_TRUE(static_cast<text::Font*>(chain.get())->has_character(U'你'));  // through Body's fallback

    // Two different failures: Missing names a file the bundle does not have, while Junk names one
    // that exists but holds no font.
    EXPECT_FALSE(b->load_asset("fonts/Missing.font", reflect::class_info<text::Font>()));
    EXPECT_TRUE(log.contains(LogLevel::error,
                             "AssetBundle fonts.u3d: asset fonts/Missing.font: the font asset \"fonts/Nothing.ttf\" is not loaded"));
    EXPECT_FALSE(b->load_asset("fonts/Junk.font", reflect::class_info<text::Font>()));
    EXPECT_TRUE(log.contains(LogLevel::error,
                             "AssetBundle fonts.u3d: asset fonts/Junk.font: the font file \"fonts/Junk.ttf\" does not load (not a font file)"));
    // One error for each failed font, and none from the loads that succeeded.
    EXPECT_EQ(log.count(LogLevel::error), 2u);
    // The cache outlives the test, so the entry for "body" is removed by hand.
    text::clear_reference_caches();
}
