/*
 * Decodes and encodes PNG data, reads and writes 2D texture pixels on the CPU, and recycles
 * temporary render targets. PNG bytes pass through decode_png into a DecodedImage, whose size and
 * pixels are then moved into a Texture2D together, so pixels_ keeps width times height entries,
 * bottom row first. Script-style pixel access goes through a readability check and then either
 * wraps or range-checks its coordinates. Render textures hold float colours; making one active
 * allocates its storage, and read_pixels copies from it into a Texture2D. The temporaries, their
 * counts and the active target live in one process-wide pool.
 */
#include "engine/render/texture.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/log/log.h"

namespace engine {

namespace {

// Clamps first, so values above 1 saturate instead of wrapping in the cast, then rounds to
// nearest: 0.5 gives 127.5 and is stored as 128, 2.5 is stored as 255.
uint8_t to_byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A bad side falls back to 1, not to the nearest limit: 9000 gives 1, not 8192. The result is at
// least 1, so a constructed texture has at least one pixel for wrap to land on.
int clamp_size(int n, const char* what) {
    if (n >= 1 && n <= Texture2D::max_size) return n;
    log_error(fmt::format("Texture2D: {} {} outside 1..{}", what, n, Texture2D::max_size));
    return 1;
}

}  // namespace

Color32 to_color32(Color c) { return {to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a)}; }
// Dividing by 255 mirrors to_byte, so a byte turned into a float and back comes out unchanged.
Color to_color(Color32 c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// PNG codec. libpng's simplified interface keeps its setjmp error handling inside libpng, so
// a damaged image comes back as a failed call and never unwinds through our frames.

bool decode_png(std::string_view bytes, DecodedImage& out, std::string* why, int max_side) {
    // Serves the failure returns below: it stores the reason when the caller passed a place for it
    // and yields false, so each of them is a single return.
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    png_image image;
    // libpng's simplified interface expects a zeroed struct with its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return fail(fmt::format("not a PNG image ({})", image.message));
    // The caller's limit is itself held to 1..max_size, so a max_side of 20000 still means 8192
    // and 0 means 1.
    auto limit = uint32_t(std::clamp(max_side, 1, Texture2D::max_size));
    // Only the header has been read here, so an oversized image is refused before the pixel buffer
    // is allocated.
    if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit) {
        // No finishing read follows on this path, so the read state must be released by hand. The
        // width and height fields stay valid for the message.
        png_image_free(&image);
        return fail(fmt::format("a PNG of {}x{} exceeds {} pixels a side", image.width, image.height, limit));
    }
    // Must be set before the stride is computed, because the row stride macro takes the channel
    // count from the format. For RGBA a row 3 pixels wide has a stride of 12.
    image.format = PNG_FORMAT_RGBA;
    // 16-bit images without colour-space chunks hold sRGB values like 8-bit ones: keep them so.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<Color32> pixels(size_t(image.width) * image.height);
    // A negative stride stores the image's last row first: rows from the bottom-left.
    auto stride = -png_int_32(PNG_IMAGE_ROW_STRIDE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), stride, nullptr))
        return fail(fmt::format("a PNG that does not decode ({})", image.message));
    // out is written only once decoding has succeeded, so a failed call leaves the caller's image
    // as it was.
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels = std::move(pixels);
    return true;
}

// Runs the writer twice with the same arguments: first to learn the size of the PNG, then to fill
// a string of that size. Both failures log the libpng message and return an empty string.
std::string encode_png(const Texture2D& texture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(texture.width());
    image.height = png_uint_32(texture.height());
    image.format = PNG_FORMAT_RGBA;
    // Rows are held bottom first while a PNG starts at the top, so the negative stride makes the
    // writer begin with the last row. This mirrors decode_png, and a decoded image encodes the
    // right way up.
    auto stride = -png_int_32(PNG_IMAGE_ROW_STRIDE(image));
    const void* rows = texture.pixels32().data();
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rows, stride, nullptr)) {
        log_error(fmt::format("Texture2D.EncodeToPNG: {}", image.message), &texture);
        return {};
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rows, stride, nullptr)) {
        log_error(fmt::format("Texture2D.EncodeToPNG: {}", image.message), &texture);
        return {};
    }
    // The write put the number of bytes it produced into size, so the string is set to exactly
    // that length.
    out.resize(size);
    return out;
}

namespace {
// Counts textures of both kinds through the base constructor and destructor. Relaxed order is
// enough because no other data is published through this number.
std::atomic<size_t> live_textures{0};
}  // namespace

Texture::Texture(int width, int height) : width_(width), height_(height) { live_textures.fetch_add(1, std::memory_order_relaxed); }
Texture::~Texture() { live_textures.fetch_sub(1, std::memory_order_relaxed); }
size_t Texture::live_count() noexcept { return live_textures.load(std::memory_order_relaxed); }

Texture2D::Texture2D(int width, int height) : Texture(clamp_size(width, "width"), clamp_size(height, "height")) {
    // Uses the members, not the parameters: the base is built first, so width_ and height_ already
    // hold the clamped sizes. New Color32 entries are all zero, which is transparent black.
    pixels_.resize(size_t(width_) * size_t(height_));
}

// Gate for the script-style pixel calls: the caller passes the name to show in the error line and
// returns early on false. pixels32 and encode_png do not go through it.
bool Texture2D::check_readable(const char* what) const {
    if (readable_) return true;
    log_error(fmt::format("Texture2D.{}: texture '{}' is not readable", what, clip_for_log(name())), this);
    return false;
}

// Maps any index to 0..n-1 for a side of n, which must be at least 1. Callers wrap x and y
// separately.
int Texture2D::wrap(int i, int n) const {
    // Wide arithmetic: any int from a script stays defined.
    int64_t v = i, m = n;
    switch (wrap_mode) {
        case TextureWrapMode::clamp: break;
        // The remainder of a negative number is negative in C++, so m is added before the second
        // remainder: with n = 4, -1 gives 3 and 5 gives 1.
        case TextureWrapMode::repeat: return int(((v % m) + m) % m);
        case TextureWrapMode::mirror: {
            // The pattern repeats every 2n pixels, with the second half running backwards and the
            // edge pixel doubled. With n = 4, index 4 gives 3, 5 gives 2, and -1 becomes k = 7,
            // which gives 0.
            int64_t k = ((v % (2 * m)) + 2 * m) % (2 * m);
            return int(k < m ? k : 2 * m - 1 - k);
        }
        // Reflects once around the left edge, so -1 gives 0 and -2 gives 1; the clamp below holds
        // the rest. With n = 4, -6 becomes 5 and ends at 3.
        case TextureWrapMode::mirror_once: v = v < 0 ? -v - 1 : v; break;
    }
    return int(std::clamp<int64_t>(v, 0, m - 1));
}

namespace {

// Whether the block lies inside a width x height texture; wide so no sum overflows.
bool block_fits(int x, int y, int bw, int bh, int width, int height) {
    // A block of zero width or height passes, even one that starts right at the far edge. In an 8
    // pixel wide texture, x = 6 with a width of 4 fails because 10 exceeds 8.
    return x >= 0 && y >= 0 && bw >= 0 && bh >= 0 && int64_t(x) + bw <= width && int64_t(y) + bh <= height;
}

}  // namespace

Color Texture2D::get_pixel(int x, int y) const {
    if (!check_readable("GetPixel")) return {0, 0, 0, 0};
    return to_color(pixels_[size_t(wrap(y, height_)) * size_t(width_) + size_t(wrap(x, width_))]);
}

Color Texture2D::get_pixel_bilinear(float u, float v) const {
    if (!check_readable("GetPixelBilinear")) return {0, 0, 0, 0};
    // Pixel centres sit at half-pixel offsets. Far-off or undefined coordinates are held to a
    // range whose integer parts convert exactly.
    auto hold = [](float f) { return std::isfinite(f) ? std::clamp(f, -1e7f, 1e7f) : 0.0f; };
    // With a width of 4, u = 0.5 gives fx = 1.5, halfway between columns 1 and 2. At u = 0, fx is
    // -0.5, so the wrap mode picks the neighbour at -1: column 3 when repeating, column 0 when
    // clamping.
    float fx = hold(u * float(width_) - 0.5f), fy = hold(v * float(height_) - 0.5f);
    // Floor rather than a plain cast, which would round -0.5 up to 0 and leave a negative
    // fraction.
    float x0f = std::floor(fx), y0f = std::floor(fy);
    float tx = fx - x0f, ty = fy - y0f;
    int x0 = int(x0f), y0 = int(y0f);
    auto at = [&](int x, int y) {
        return to_color(pixels_[size_t(wrap(y, height_)) * size_t(width_) + size_t(wrap(x, width_))]);
    };
    // a and b are the lower pair, c and d the upper; mix blends each pair by tx and then the two
    // results by ty.
    Color a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    auto mix = [&](float p, float q, float r, float s) {
        return (p * (1 - tx) + q * tx) * (1 - ty) + (r * (1 - tx) + s * tx) * ty;
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
}

std::vector<Color> Texture2D::get_pixels(int x, int y, int bw, int bh) const {
    if (!check_readable("GetPixels")) return {};
    if (!block_fits(x, y, bw, bh, width_, height_)) {
        log_error(fmt::format("Texture2D.GetPixels: block ({}, {}, {}, {}) outside the {}x{} texture", x, y, bw, bh,
                              width_, height_),
                  this);
        return {};
    }
    // A block that fits but has no area ends here with an empty list and no error line.
    std::vector<Color> out;
    out.reserve(size_t(bw) * size_t(bh));
    for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) out.push_back(to_color(pixels_[size_t(y + j) * size_t(width_) + size_t(x + i)]));
    return out;
}

void Texture2D::set_pixel(int x, int y, Color c) {
    if (!check_readable("SetPixel")) return;
    // Unlike get_pixel, writing does not wrap: a position outside is dropped without an error
    // line.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[size_t(y) * size_t(width_) + size_t(x)] = to_color32(c);
}

void Texture2D::set_pixels(int x, int y, int bw, int bh, const std::vector<Color>& colors) {
    if (!check_readable("SetPixels")) return;
    // block_fits has to come first: it rules out negative sizes, which would turn into huge
    // numbers when cast for the count.
    if (!block_fits(x, y, bw, bh, width_, height_) || colors.size() != size_t(bw) * size_t(bh)) {
        log_error(fmt::format("Texture2D.SetPixels: {} colours do not fill the block ({}, {}, {}, {}) of the {}x{} texture",
                              colors.size(), x, y, bw, bh, width_, height_),
                  this);
        return;
    }
    for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i)
            pixels_[size_t(y + j) * size_t(width_) + size_t(x + i)] = to_color32(colors[size_t(j) * size_t(bw) + size_t(i)]);
}

void Texture2D::set_pixels32(const std::vector<Color32>& pixels) {
    if (!check_readable("SetPixels32")) return;
    // Insisting on the same count keeps pixels_ in step with width_ and height_, which do not
    // change here.
    if (pixels.size() != pixels_.size()) {
        log_error(fmt::format("Texture2D.SetPixels32: {} colours for {} pixels", pixels.size(), pixels_.size()), this);
        return;
    }
    pixels_ = pixels;
}

void Texture2D::set_pixels32(int x, int y, int bw, int bh, std::span<const Color32> pixels) {
    if (!check_readable("SetPixels32")) return;
    if (!block_fits(x, y, bw, bh, width_, height_) || pixels.size() != size_t(bw) * size_t(bh)) {
        log_error(fmt::format("Texture2D.SetPixels32: {} colours do not fill the block ({}, {}, {}, {}) of the {}x{} texture",
                              pixels.size(), x, y, bw, bh, width_, height_),
                  this);
        return;
    }
    // Source rows are packed tightly while target rows are a full texture width apart. A block 2
    // wide at (3, 1) in an 8 wide texture puts its first row at index 11 and its second at 19.
    for (int j = 0; j < bh; ++j)
        std::copy_n(pixels.begin() + ptrdiff_t(j) * bw, bw, pixels_.begin() + ptrdiff_t(y + j) * width_ + x);
}

void Texture2D::read_pixels(Rect source, int dest_x, int dest_y) {
    if (!check_readable("ReadPixels")) return;
    RenderTexture* rt = RenderTexture::active();
    // Both tests are needed: set_active allocates the storage, but release can free it again while
    // the texture stays active.
    if (!rt || !rt->is_created()) {
        log_error("Texture2D.ReadPixels: no active render texture to read", this);
        return;
    }
    // Wide arithmetic and clipping on both sides: any rect from a script stays inside.
    int64_t sx = std::lround(source.x), sy = std::lround(source.y);
    int64_t w = std::lround(source.width), h = std::lround(source.height);
    // A negative or zero size copies nothing, as the loops never start.
    for (int64_t j = 0; j < h; ++j) {
        // Source and target advance by the same offset, so skipped pixels do not shift the rest.
        // With source x = -2 and dest_x = 0, the first two columns are left out and render texture
        // column 0 lands in column 2 here.
        int64_t ry = sy + j, ty = dest_y + j;
        if (ry < 0 || ry >= rt->height() || ty < 0 || ty >= height_) continue;
        for (int64_t i = 0; i < w; ++i) {
            int64_t rx = sx + i, tx = dest_x + i;
            if (rx < 0 || rx >= rt->width() || tx < 0 || tx >= width_) continue;
            // The float colours are clamped to 0..1 on the way, so brighter values are stored as
            // 255.
            pixels_[size_t(ty) * size_t(width_) + size_t(tx)] =
                to_color32(rt->pixels()[size_t(ry) * size_t(rt->width()) + size_t(rx)]);
        }
    }
}

bool Texture2D::load_image(std::string_view png, std::string_view origin) {
    DecodedImage img;
    std::string why;
    // Decodes into a local image, so bytes that fail leave this texture's size, pixels and
    // readable flag alone.
    if (!decode_png(png, img, &why)) {
        log_error(fmt::format("Texture2D {}: {}", clip_for_log(origin), why), this);
        return false;
    }
    width_ = img.width;
    height_ = img.height;
    pixels_ = std::move(img.pixels);
    // Also makes a texture readable that had been marked otherwise. Its wrap mode, filter mode and
    // name are kept.
    readable_ = true;
    return true;
}

Ref<Texture2D> Texture2D::from_png(std::string_view png, std::string_view origin) {
    DecodedImage img;
    std::string why;
    if (!decode_png(png, img, &why)) {
        log_error(fmt::format("Texture2D {}: {}", clip_for_log(origin), why));
        return {};
    }
    return from_image(std::move(img));
}

// Starts from a 1x1 texture to avoid allocating a full-size buffer only to replace it. Nothing is
// checked here: the image must hold exactly width times height pixels with sides of at least 1, as
// decode_png delivers.
Ref<Texture2D> Texture2D::from_image(DecodedImage image) {
    auto t = make_object<Texture2D>(1, 1);
    t->width_ = image.width;
    t->height_ = image.height;
    t->pixels_ = std::move(image.pixels);
    return t;
}

// Render textures and the pool of temporaries.

namespace {

// free keeps released temporaries alive for reuse; those handed out are not listed, only counted
// in live. active holds a reference, so the current target stays alive while it is set.
struct TemporaryPool {
    std::vector<Ref<RenderTexture>> free;
    int live = 0;
    int peak = 0;
    Ref<RenderTexture> active;
};

TemporaryPool& pool() {
    static auto* p = new TemporaryPool;  // never destroyed: temporaries may outlive statics
    return *p;
}

}  // namespace

// Out-of-range sizes go to the nearest limit here: 9000 becomes 8192 and -3 becomes 1. No storage
// is allocated until create.
RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format)
    : Texture(std::clamp(width, 1, Texture2D::max_size), std::clamp(height, 1, Texture2D::max_size)),
      depth_(depth),
      format_(format) {
    if (width != width_ || height != height_)
        log_error(fmt::format("RenderTexture: size {}x{} outside 1..{}", width, height, Texture2D::max_size));
}

RenderTexture::~RenderTexture() = default;

// Does nothing to a texture that already has storage, so its contents survive repeated calls.
bool RenderTexture::create() {
    if (pixels_.empty()) pixels_.assign(size_t(width_) * size_t(height_), Color{0, 0, 0, 0});
    return true;
}

void RenderTexture::release() {
    pixels_.clear();
    // Clearing alone would keep the memory reserved. is_created looks at whether pixels_ is empty,
    // so it turns false with no separate flag.
    pixels_.shrink_to_fit();
}

Ref<RenderTexture> RenderTexture::get_temporary(int width, int height, int depth, RenderTextureFormat format) {
    auto& p = pool();
    Ref<RenderTexture> rt;
    for (auto it = p.free.begin(); it != p.free.end(); ++it) {
        auto& c = **it;
        // All four properties must be equal; among several matches, the one released longest ago
        // is taken.
        if (c.width_ == width && c.height_ == height && c.depth_ == depth && c.format_ == format) {
            rt = std::move(*it);
            // Erasing invalidates the iterator, so the loop has to stop right after it.
            p.free.erase(it);
            break;
        }
    }
    if (!rt) {
        rt = make_object<RenderTexture>(width, height, depth, format);
        rt->temporary_ = true;
        rt->set_name("TempBuffer");
    }
    rt->in_use_ = true;
    // Allocates for a new texture, or for a reused one whose storage was freed. A reused one that
    // still has storage keeps its earlier pixels, so a caller who needs it blank must clear it.
    rt->create();
    p.live += 1;
    p.peak = std::max(p.peak, p.live);
    return rt;
}

void RenderTexture::release_temporary(RenderTexture* rt) {
    if (!rt) return;
    // The in_use_ test stops a second release, which would list the texture twice and let two
    // callers receive the same one.
    if (!rt->temporary_ || !rt->in_use_) {
        log_error("RenderTexture.ReleaseTemporary: not a temporary in use", rt);
        return;
    }
    auto& p = pool();
    rt->in_use_ = false;
    p.live -= 1;
    // A returned temporary must not remain the target, since the next get_temporary may hand it to
    // someone else.
    if (p.active.get() == rt) p.active = nullptr;
    p.free.emplace_back(rt);
}

int RenderTexture::live_temporary_count() { return pool().live; }
int RenderTexture::peak_temporary_count() { return pool().peak; }

void RenderTexture::clear_temporary_pool() {
    auto& p = pool();
    p.free.clear();
    // Temporaries still in use are untouched and can be released later. With 2 in use and a peak
    // of 5, the peak restarts at 2.
    p.peak = p.live;
}

RenderTexture* RenderTexture::active() { return pool().active.get(); }
void RenderTexture::set_active(RenderTexture* rt) {
    // Creating it here means a target is ready to be drawn to or read as soon as it is active. A
    // null rt leaves no active texture.
    if (rt) rt->create();
    pool().active = Ref<RenderTexture>(rt);
}

}  // namespace engine

namespace engine {

namespace {

// Plain functions for the reflection templates below, which take a function address: they wrap
// public data members as getters and setters, and give overloaded methods an unambiguous address.
std::string tex_name(Texture* t) { return t->name(); }
void tex_set_name(Texture* t, std::string n) { t->set_name(std::move(n)); }
int tex_width(Texture* t) { return t->width(); }
int tex_height(Texture* t) { return t->height(); }
FilterMode tex_filter(Texture* t) { return t->filter_mode; }
void tex_set_filter(Texture* t, FilterMode m) { t->filter_mode = m; }
TextureWrapMode tex_wrap(Texture* t) { return t->wrap_mode; }
void tex_set_wrap(Texture* t, TextureWrapMode m) { t->wrap_mode = m; }
std::vector<Color> get_pixels_all(Texture2D* t) { return t->get_pixels(); }
std::vector<Color> get_pixels_block(Texture2D* t, int x, int y, int w, int h) { return t->get_pixels(x, y, w, h); }
void set_pixels_all(Texture2D* t, std::vector<Color> c) { t->set_pixels(c); }
void set_pixels_block(Texture2D* t, int x, int y, int w, int h, std::vector<Color> c) { t->set_pixels(x, y, w, h, c); }
bool load_image(Texture2D* t, reflect::Bytes b) {
    // Views the script's bytes in place; decode_png copies the pixels out before the call returns.
    return t->load_image(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
reflect::Bytes encode(Texture2D* t) {
    auto s = encode_png(*t);
    return reflect::Bytes(s.begin(), s.end());
}
// Default arguments are lost through a function address, so each argument count of get_temporary
// gets its own function.
Ref<RenderTexture> temporary4(int w, int h, int d, RenderTextureFormat f) { return RenderTexture::get_temporary(w, h, d, f); }
Ref<RenderTexture> temporary3(int w, int h, int d) { return RenderTexture::get_temporary(w, h, d); }
Ref<RenderTexture> temporary2(int w, int h) { return RenderTexture::get_temporary(w, h); }
RenderTexture* active_rt() { return RenderTexture::active(); }
void set_active_rt(RenderTexture* rt) { RenderTexture::set_active(rt); }

}  // namespace

void register_texture_types() {
    static bool done = false;
    if (done) return;
    // Set before the registrations, so a later call returns at once and nothing is registered
    // twice.
    done = true;
    using reflect::Class;
    Class<FilterMode>("FilterMode")
        .value("Point", FilterMode::point)
        .value("Bilinear", FilterMode::bilinear)
        .value("Trilinear", FilterMode::trilinear);
    Class<TextureWrapMode>("TextureWrapMode")
        .value("Repeat", TextureWrapMode::repeat)
        .value("Clamp", TextureWrapMode::clamp)
        .value("Mirror", TextureWrapMode::mirror)
        .value("MirrorOnce", TextureWrapMode::mirror_once);
    Class<RenderTextureFormat>("RenderTextureFormat")
        .value("ARGB32", RenderTextureFormat::argb32)
        .value("Depth", RenderTextureFormat::depth)
        .value("ARGBHalf", RenderTextureFormat::argb_half)
        .value("Shadowmap", RenderTextureFormat::shadowmap)
        .value("RGB565", RenderTextureFormat::rgb565)
        .value("ARGB4444", RenderTextureFormat::argb4444)
        .value("ARGB1555", RenderTextureFormat::argb1555)
        .value("Default", RenderTextureFormat::default_color)
        .value("ARGB2101010", RenderTextureFormat::argb2101010)
        .value("DefaultHDR", RenderTextureFormat::default_hdr)
        .value("ARGB64", RenderTextureFormat::argb64)
        .value("ARGBFloat", RenderTextureFormat::argb_float)
        .value("RGFloat", RenderTextureFormat::rg_float)
        .value("RGHalf", RenderTextureFormat::rg_half)
        .value("RFloat", RenderTextureFormat::r_float)
        .value("RHalf", RenderTextureFormat::r_half)
        .value("R8", RenderTextureFormat::r8);
    Class<Color32>("Color32")
        .ctor<uint8_t, uint8_t, uint8_t, uint8_t>()
        .field<&Color32::r>("r")
        .field<&Color32::g>("g")
        .field<&Color32::b>("b")
        .field<&Color32::a>("a");
    // Registered without a constructor, as Texture's own is protected; scripts create the derived
    // classes.
    Class<Texture>::make<Object>("Texture")
        .property<&tex_name, &tex_set_name>("name")
        .property<&tex_width>("width")
        .property<&tex_height>("height")
        .property<&tex_filter, &tex_set_filter>("filterMode", true)
        .property<&tex_wrap, &tex_set_wrap>("wrapMode", true);
    // GetPixels and SetPixels each appear twice under one name: once for the whole texture and
    // once for a block.
    Class<Texture2D>::make<Texture>("Texture2D")
        .ctor<int, int>()
        .property<&Texture2D::is_readable>("isReadable")
        .method<&Texture2D::get_pixel>("GetPixel")
        .method<&Texture2D::get_pixel_bilinear>("GetPixelBilinear")
        .method<&get_pixels_all>("GetPixels")
        .method<&get_pixels_block>("GetPixels")
        .method<&Texture2D::set_pixel>("SetPixel")
        .method<&set_pixels_all>("SetPixels")
        .method<&set_pixels_block>("SetPixels")
        .method<&Texture2D::apply>("Apply")
        .method<&load_image>("LoadImage")
        .method<&encode>("EncodeToPNG");
    Class<RenderTexture>::make<Texture>("RenderTexture")
        .ctor<int, int, int>()
        .ctor<int, int, int, RenderTextureFormat>()
        .property<&RenderTexture::depth>("depth")
        .property<&RenderTexture::format>("format")
        .method<&RenderTexture::create>("Create")
        .method<&RenderTexture::release>("Release")
        .method<&RenderTexture::is_created>("IsCreated")
        .static_method<&temporary4>("GetTemporary")
        .static_method<&temporary3>("GetTemporary")
        .static_method<&temporary2>("GetTemporary")
        .static_method<&RenderTexture::release_temporary>("ReleaseTemporary")
        .static_property<&active_rt, &set_active_rt>("active");
}

}  // namespace engine
