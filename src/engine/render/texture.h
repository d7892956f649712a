#pragma once
// Textures: 2D images with RGBA8 pixels kept in memory, and render textures with float RGBA
// storage taken from a pool of temporaries. Headless: apply() uploads nothing, it only counts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {

struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(Color32, Color32) = default;
};

Color32 to_color32(Color c);
Color to_color(Color32 c);

enum class FilterMode { point, bilinear, trilinear };
enum class TextureWrapMode { repeat, clamp, mirror, mirror_once };

class Texture : public Object {
    ENGINE_CLASS(Texture)
public:
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    FilterMode filter_mode = FilterMode::bilinear;
    TextureWrapMode wrap_mode = TextureWrapMode::repeat;
    // Textures in memory now, render textures included: what a long run watches.
    static size_t live_count() noexcept;

protected:
    Texture(int width, int height);
    ~Texture() override;
    int width_;
    int height_;
};

struct DecodedImage;

class Texture2D : public Texture {
    ENGINE_CLASS(Texture2D)
public:
    // Largest side accepted from images and constructors: bounds what hostile input can allocate.
    static constexpr int max_size = 8192;

    // All pixels transparent black; a side outside 1..max_size becomes 1 (with an error line).
    Texture2D(int width, int height);

    // Textures made in code are readable; bundles mark theirs from their index.
    bool is_readable() const noexcept { return readable_; }
    void set_readable(bool on) noexcept { readable_ = on; }

    // Outside the texture the wrap mode decides the pixel. On an unreadable texture: an error
    // line and clear (0, 0, 0, 0).
    Color get_pixel(int x, int y) const;
    // u, v in 0..1 of the whole texture, filtered between the four nearest pixels.
    Color get_pixel_bilinear(float u, float v) const;
    // Row by row from the bottom-left of the block; an empty list when unreadable or out of range.
    std::vector<Color> get_pixels(int x, int y, int block_width, int block_height) const;
    std::vector<Color> get_pixels() const { return get_pixels(0, 0, width_, height_); }
    // A pixel outside the texture is ignored.
    void set_pixel(int x, int y, Color c);
    // colors holds block_width * block_height pixels row by row; otherwise an error line, no change.
    void set_pixels(int x, int y, int block_width, int block_height, const std::vector<Color>& colors);
    void set_pixels(const std::vector<Color>& colors) { set_pixels(0, 0, width_, height_, colors); }

    // RGBA8, row by row from the bottom-left.
    const std::vector<Color32>& pixels32() const noexcept { return pixels_; }
    void set_pixels32(const std::vector<Color32>& pixels);
    // The block's pixels row by row (block_width * block_height of them); otherwise an error
    // line, no change.
    void set_pixels32(int x, int y, int block_width, int block_height, std::span<const Color32> pixels);
    // Copies the block source (pixels of the active render texture) to (dest_x, dest_y) here;
    // what falls outside either is left out. Without an active render texture an error line.
    void read_pixels(Rect source, int dest_x, int dest_y);

    // Marks the pixel changes done (there is no GPU copy to update headless).
    void apply() { ++apply_count_; }
    int apply_count() const noexcept { return apply_count_; }

    // Replaces size and pixels with a decoded PNG; false (with an error line naming origin) and
    // no change when the bytes do not decode. The texture stays readable.
    bool load_image(std::string_view png, std::string_view origin = "LoadImage");

    // A texture decoded from PNG bytes; none, with an error line naming origin, when they do not decode.
    static Ref<Texture2D> from_png(std::string_view png, std::string_view origin);
    // A readable texture of a decoded image's size and pixels.
    static Ref<Texture2D> from_image(DecodedImage image);

private:
    bool check_readable(const char* what) const;
    int wrap(int i, int n) const;

    std::vector<Color32> pixels_;
    bool readable_ = true;
    int apply_count_ = 0;
};

// PNG codec on libpng. Decoding takes any colour type and bit depth to RGBA8 rows from the
// bottom-left; images larger than max_side (at most Texture2D::max_size) a side are refused
// before their pixels are decoded.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<Color32> pixels;
};
bool decode_png(std::string_view bytes, DecodedImage& out, std::string* why, int max_side = Texture2D::max_size);
// The RGBA8 PNG of the texture's pixels (readable or not: the pixels are in memory).
std::string encode_png(const Texture2D& texture);

enum class RenderTextureFormat {
    argb32 = 0,
    depth = 1,
    argb_half = 2,
    shadowmap = 3,
    rgb565 = 4,
    argb4444 = 5,
    argb1555 = 6,
    default_color = 7,
    argb2101010 = 8,
    default_hdr = 9,
    argb64 = 10,
    argb_float = 11,
    rg_float = 12,
    rg_half = 13,
    r_float = 14,
    r_half = 15,
    r8 = 16,
};

// A render target: float RGBA storage of its size once created.
class RenderTexture : public Texture {
    ENGINE_CLASS(RenderTexture)
public:
    RenderTexture(int width, int height, int depth = 0, RenderTextureFormat format = RenderTextureFormat::default_color);
    ~RenderTexture() override;

    int depth() const noexcept { return depth_; }
    RenderTextureFormat format() const noexcept { return format_; }

    // Allocates the storage (cleared to transparent black); also done on first use as a target.
    bool create();
    // Frees the storage; the texture can be created again.
    void release();
    bool is_created() const noexcept { return !pixels_.empty(); }
    std::vector<Color>& pixels() { return pixels_; }
    const std::vector<Color>& pixels() const noexcept { return pixels_; }

    // A temporary of that description: a released one that matches is reused, else a new one.
    static Ref<RenderTexture> get_temporary(int width, int height, int depth = 0,
                                            RenderTextureFormat format = RenderTextureFormat::default_color);
    // Gives a temporary back to the pool; anything else is refused with an error line.
    static void release_temporary(RenderTexture* rt);
    // Temporaries handed out and not yet released, and the most there were at once.
    static int live_temporary_count();
    static int peak_temporary_count();
    // Frees the released temporaries kept for reuse and restarts the peak count from the live one.
    static void clear_temporary_pool();

    // The current render target; none means the screen.
    static RenderTexture* active();
    static void set_active(RenderTexture* rt);

private:
    int depth_;
    RenderTextureFormat format_;
    std::vector<Color> pixels_;
    bool temporary_ = false;
    bool in_use_ = false;  // a temporary handed out
};

// Registers the texture classes for documents and scripts; safe to call more than once.
void register_texture_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::Color32);
