/*
 * Checks textures on the CPU: PNG encoding and decoding, pixel access with wrapping and filtering,
 * the readable flag, and the pool of temporary render textures. Test images are mostly encoded by
 * libpng from top-down rows and then decoded by the engine, whose rows start at the bottom. Bad
 * input is expected to give a harmless result and a logged error, which a LogCapture in scope
 * collects for counting. The pool's counters are shared by the whole process, so that test
 * measures against a starting value.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/log/log.h"
#include "log_match.h"
#include "engine/render/texture.h"

using namespace engine;
using test_support::has_error;

namespace {

// A PNG written by libpng itself from top-down rows, so the decoder's flip is checked against
// an independent encoder.
std::string write_png(int w, int h, png_uint_32 format, const std::vector<uint8_t>& rows, const std::vector<uint8_t>& colormap = {},
                      int colormap_entries = 0) {
    // libpng's simplified API wants the struct zeroed and its version set before any other use.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    image.colormap_entries = png_uint_32(colormap_entries);
    png_alloc_size_t size = 0;
    const void* cmap = colormap.empty() ? nullptr : colormap.data();
    // Writing takes two calls: this one only works out the size, the next one fills the buffer,
    // and the resize then trims it to the bytes really written. The 0 before the colour map is the
    // row stride and means tightly packed rows.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rows.data(), 0, cmap));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rows.data(), 0, cmap));
    out.resize(size);
    return out;
}

// Reads the stored bytes directly, with row 0 at the bottom and no check of x or y. It works on
// unreadable textures too, which lets a test see that a refused write changed nothing.
Color32 px(const Texture2D& t, int x, int y) { return t.pixels32()[size_t(y * t.width() + x)]; }

}  // namespace

TEST(Texture2DTest, NewTexturesAreClearAndPixelsRoundTripThroughPng) {
    Texture2D t(3, 2);
    EXPECT_EQ(t.width(), 3);
    EXPECT_EQ(t.height(), 2);
    for (auto c : t.pixels32()) EXPECT_EQ(c, (Color32{0, 0, 0, 0}));
    EXPECT_TRUE(t.is_readable());
    t.set_pixel(0, 0, {1, 0, 0, 1});
    // Half of 255 is 127.5 and is rounded up to 128. The blue stays at 255 beside it, so colour is
    // stored without being multiplied by alpha.
    t.set_pixel(2, 1, {0, 0, 1, 0.5f});
    t.set_pixel(1, 0, {0.2f, 0.4f, 0.6f, 0.8f});
    t.set_pixel(5, 5, {1, 1, 1, 1});  // outside: ignored
    auto png = encode_png(t);
    ASSERT_FALSE(png.empty());
    auto back = Texture2D::from_png(png, "round trip");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 3);
    EXPECT_EQ(back->height(), 2);
    EXPECT_EQ(back->pixels32(), t.pixels32());
    EXPECT_EQ(px(*back, 2, 1), (Color32{0, 0, 255, 128}));
    EXPECT_EQ(px(*back, 1, 0), (Color32{51, 102, 153, 204}));
}

TEST(Texture2DTest, DecodedRowsStartAtTheBottomLeftForEveryColourType) {
    // Two rows top-down: the top row first. After decoding, y = 1 is that top row.
    struct Case {
        const char* name;
        png_uint_32 format;
        std::vector<uint8_t> rows;
        std::vector<uint8_t> colormap;
        int entries;
        // These are opposite corners of the 2 x 2 picture, read back at (0, 1) and (1, 0). A
        // missing vertical flip or swapped columns would each bring up a different pixel. In the
        // palette case the rows hold indices: 1 picks (255, 255, 0) and 2 picks (9, 8, 7).
        Color32 top_left, bottom_right;
    } cases[] = {
        {"rgba", PNG_FORMAT_RGBA, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 100}, {}, 0, {255, 0, 0, 255}, {0, 255, 0, 100}},
        {"rgb", PNG_FORMAT_RGB, {255, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 255}, {}, 0, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"gray", PNG_FORMAT_GRAY, {200, 0, 0, 50}, {}, 0, {200, 200, 200, 255}, {50, 50, 50, 255}},
        {"gray alpha", PNG_FORMAT_GA, {200, 10, 0, 0, 0, 0, 50, 255}, {}, 0, {200, 200, 200, 10}, {50, 50, 50, 255}},
        {"palette", PNG_FORMAT_RGB_COLORMAP, {1, 0, 0, 2}, {0, 0, 0, 255, 255, 0, 9, 8, 7}, 3, {255, 255, 0, 255}, {9, 8, 7, 255}},
    };
    for (auto& c : cases) {
        auto tex = Texture2D::from_png(write_png(2, 2, c.format, c.rows, c.colormap, c.entries), c.name);
        ASSERT_TRUE(tex) << c.name;
        EXPECT_EQ(px(*tex, 0, 1), c.top_left) << c.name;
        EXPECT_EQ(px(*tex, 1, 0), c.bottom_right) << c.name;
    }
    // 16 bits a channel without colour-space chunks: (65535, 0, 32768) is kept as sRGB.
    const std::string rgb16("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x10\x02\x00\x00\x00\xc0\xe7\x8f\x9d\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\x9f\x81\xa1\x81\x01\x00\x0b\xfc\x02\x7f\x88\x8b\xcd\xf3\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 72);
    auto deep = Texture2D::from_png(rgb16, "rgb16");
    ASSERT_TRUE(deep);
    // 32768 of 65535 scales to 128. Had the decoder taken the values as linear and converted them,
    // the blue would be about 188.
    EXPECT_EQ(px(*deep, 0, 0), (Color32{255, 0, 128, 255}));
}

TEST(Texture2DTest, BadTruncatedAndOversizedPngsAreOneErrorNamingTheAsset) {
    // The damaged cases are cut from this good image. Dropping 20 bytes removes the 12-byte end
    // chunk and 8 bytes of the image data before it; keeping 33 leaves just the signature and the
    // header chunk.
    auto good = write_png(2, 2, PNG_FORMAT_GRAY, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty", "", "not a PNG image"},
        {"text", "this is no image at all", "not a PNG image"},
        {"truncated", good.substr(0, good.size() - 20), "does not decode"},
        {"header only", good.substr(0, 33), "PNG"},
        {"oversized", write_png(Texture2D::max_size + 1, 1, PNG_FORMAT_GRAY, std::vector<uint8_t>(Texture2D::max_size + 1)),
         "exceeds 8192 pixels a side"},
    };
    for (auto& c : cases) {
        // A new capture for each case makes the count cover that case alone. The count is asserted
        // before the first line is read, since with no line that access would be out of range.
        LogCapture log;
        EXPECT_FALSE(Texture2D::from_png(c.bytes, std::string("ui/") + c.name + ".png")) << c.name;
        ASSERT_EQ(log.count(LogLevel::error), 1u) << c.name;
        EXPECT_NE(log.lines()[0].text.find(std::string("ui/") + c.name + ".png"), std::string::npos) << log.lines()[0].text;
        EXPECT_NE(log.lines()[0].text.find(c.error), std::string::npos) << log.lines()[0].text;
    }
    // LoadImage on bad bytes leaves the texture as it was.
    Texture2D t(1, 1);
    // The white pixel is there to be lost: if a failed load cleared or resized the texture, the
    // checks after it would notice. The good image then does resize it, from 1 to 2.
    t.set_pixel(0, 0, {1, 1, 1, 1});
    LogCapture log;
    EXPECT_FALSE(t.load_image("junk"));
    EXPECT_EQ(t.width(), 1);
    EXPECT_EQ(px(t, 0, 0), (Color32{255, 255, 255, 255}));
    EXPECT_TRUE(t.load_image(good));
    EXPECT_EQ(t.width(), 2);
}

TEST(Texture2DTest, UnreadableTexturesAnswerClearWithAnError) {
    Texture2D t(2, 2);
    t.set_pixel(0, 0, {1, 1, 1, 1});
    // The flag goes off after white was written, so the clear colour returned for (0, 0) is an
    // answer to the refusal and not the stored content. Each of the three calls below logs one
    // error.
    t.set_readable(false);
    LogCapture log;
    EXPECT_EQ(t.get_pixel(0, 0), (Color{0, 0, 0, 0}));
    EXPECT_EQ(t.get_pixel_bilinear(0.1f, 0.1f), (Color{0, 0, 0, 0}));
    t.set_pixel(1, 1, {1, 1, 1, 1});
    EXPECT_EQ(log.count(LogLevel::error), 3u);
    EXPECT_TRUE(has_error(log, "not readable"));
    EXPECT_EQ(px(t, 1, 1), (Color32{0, 0, 0, 0})) << "no write through an unreadable texture";
}

TEST(Texture2DTest, WrapModesAndBilinearSampling) {
    Texture2D t(2, 1);
    t.set_pixel(0, 0, {0, 0, 0, 1});
    t.set_pixel(1, 0, {1, 1, 1, 1});
    // With two texels the expected red equals the texel index. From x = 0 on, repeat reads 0 1 0 1
    // and mirror 0 1 1 0. Mirror once reflects a single time, so -1 gives 0 and -2 gives 1, and
    // further out it stays on the last texel, as at 7.
    struct Case {
        TextureWrapMode mode;
        int x;
        float r;
    } cases[] = {
        {TextureWrapMode::clamp, -1, 0}, {TextureWrapMode::clamp, 5, 1},     {TextureWrapMode::repeat, 2, 0},
        {TextureWrapMode::repeat, -1, 1}, {TextureWrapMode::mirror, 2, 1},   {TextureWrapMode::mirror, 3, 0},
        {TextureWrapMode::mirror_once, -1, 0}, {TextureWrapMode::mirror_once, -2, 1}, {TextureWrapMode::mirror_once, 7, 1},
    };
    for (auto& c : cases) {
        t.wrap_mode = c.mode;
        EXPECT_FLOAT_EQ(t.get_pixel(c.x, 0).r, c.r) << int(c.mode) << " x " << c.x;
    }
    // Extreme coordinates from scripts stay defined.
    for (auto mode : {TextureWrapMode::repeat, TextureWrapMode::clamp, TextureWrapMode::mirror, TextureWrapMode::mirror_once}) {
        t.wrap_mode = mode;
        // INT32_MIN has no positive counterpart in 32 bits, so wrapping code that negates it would
        // overflow. The comparison with 0 also fails for NaN, which makes it a check that the
        // result is a real number.
        EXPECT_GE(t.get_pixel(INT32_MIN, INT32_MAX).r, 0);
        EXPECT_GE(t.get_pixel_bilinear(std::numeric_limits<float>::quiet_NaN(), 1e30f).r, 0);
    }
    t.wrap_mode = TextureWrapMode::clamp;
    // The texel centres are at u = 0.25 and 0.75. At 0 the sample lies half a texel before the
    // first centre, and clamping makes both neighbours texel 0.
    EXPECT_FLOAT_EQ(t.get_pixel_bilinear(0.5f, 0.5f).r, 0.5f) << "halfway between the two centres";
    EXPECT_FLOAT_EQ(t.get_pixel_bilinear(0.25f, 0.5f).r, 0.0f) << "on the first centre";
    EXPECT_FLOAT_EQ(t.get_pixel_bilinear(0.0f, 0.5f).r, 0.0f) << "clamped at the edge";
}

TEST(Texture2DTest, BlocksOfPixels) {
    Texture2D t(3, 3);
    // The list runs along x first and then up: element 1 lands on (2, 1), element 2 on (1, 2) and
    // element 3 on (2, 2).
    t.set_pixels(1, 1, 2, 2, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}});
    EXPECT_EQ(t.get_pixel(2, 1), (Color{0, 1, 0, 1}));
    EXPECT_EQ(t.get_pixel(1, 2), (Color{0, 0, 1, 1}));
    auto block = t.get_pixels(1, 1, 2, 2);
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[3], (Color{1, 1, 1, 1}));
    LogCapture log;
    t.set_pixels(2, 2, 2, 2, {{1, 1, 1, 1}});
    EXPECT_TRUE(t.get_pixels(2, 2, 2, 2).empty());
    // Adding x and width here would overflow 32 bits and could pass for a small number, so the
    // range check has to refuse the block without relying on that sum.
    EXPECT_TRUE(t.get_pixels(INT32_MAX, 0, INT32_MAX, 1).empty());
    EXPECT_EQ(log.count(LogLevel::error), 3u);
}

TEST(RenderTextureTest, TemporariesAreReusedAndCounted) {
    // Emptying the pool keeps textures released by earlier tests from being handed out here.
    // Temporaries still held elsewhere remain counted, hence the baseline.
    RenderTexture::clear_temporary_pool();
    int live0 = RenderTexture::live_temporary_count();
    auto a = RenderTexture::get_temporary(64, 32, 0, RenderTextureFormat::argb32);
    auto b = RenderTexture::get_temporary(64, 32, 0, RenderTextureFormat::argb32);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->is_created());
    EXPECT_EQ(a->pixels().size(), 64u * 32u);
    EXPECT_EQ(RenderTexture::live_temporary_count(), live0 + 2);
    EXPECT_EQ(RenderTexture::peak_temporary_count(), live0 + 2);
    // The address is kept for comparison only. The handle a is still held after the release, so no
    // new object can take the same address by chance.
    RenderTexture* first = a.get();
    RenderTexture::release_temporary(a.get());
    EXPECT_EQ(RenderTexture::live_temporary_count(), live0 + 1);
    auto other = RenderTexture::get_temporary(64, 32, 0, RenderTextureFormat::r8);
    EXPECT_NE(other.get(), first) << "another format is another texture";
    auto again = RenderTexture::get_temporary(64, 32, 0, RenderTextureFormat::argb32);
    EXPECT_EQ(again.get(), first) << "the released one of the same description is reused";
    // Live at this point are b, the r8 texture and the reused one, which makes three.
    EXPECT_EQ(RenderTexture::peak_temporary_count(), live0 + 3);

    LogCapture log;
    RenderTexture::release_temporary(again.get());
    // The texture is already back in the pool. The refusal must leave the live count alone, or the
    // last check would end below the baseline.
    RenderTexture::release_temporary(again.get());
    auto own = make_object<RenderTexture>(4, 4);
    RenderTexture::release_temporary(own.get());
    EXPECT_EQ(log.count(LogLevel::error), 2u) << "a double release and a non-temporary are refused";
    RenderTexture::release_temporary(b.get());
    RenderTexture::release_temporary(other.get());
    EXPECT_EQ(RenderTexture::live_temporary_count(), live0);
}

TEST(RenderTextureTest, CreateReleaseAndActive) {
    auto rt = make_object<RenderTexture>(8, 4, 24, RenderTextureFormat::argb_half);
    EXPECT_FALSE(rt->is_created());
    EXPECT_EQ(rt->depth(), 24);
    EXPECT_EQ(rt->format(), RenderTextureFormat::argb_half);
    // Construction only records the description; becoming the active target is what creates the
    // texture.
    RenderTexture::set_active(rt.get());
    EXPECT_EQ(RenderTexture::active(), rt.get());
    EXPECT_TRUE(rt->is_created()) << "a target is created on use";
    // The active target is global state, so it is cleared before the texture behind it is released
    // and before the next test runs.
    RenderTexture::set_active(nullptr);
    rt->release();
    EXPECT_FALSE(rt->is_created());
}
