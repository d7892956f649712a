// CUtil's screen capture, blur, colour and texture helpers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/CUtil.h"
#include "core/ListPool.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/render/particle_system.h"
#include "engine/render/pipeline.h"
#include "engine/render/renderer.h"
#include "presentation/render/PostEffects.h"
#include "ui/CanvasAdjust.h"

using namespace engine;

namespace {

using namespace post_effects;

// From screenshot pixels to canvas design units: the canvas side that the screen fills.
float ui_image_scale(int W, int H) {
    // Starting from the pixel size makes the scale come out as 1 when no adapter is found.
    Vector2 canvas{float(W), float(H)};
    if (auto* adapter = CanvasAdjust::UiCanvasAdjust.live())
        canvas = adapter->getAdjustedSize();
    else
        log_error("CUtil.CaptureCamera, NOT find the canvas adapter: the picture keeps its pixel size");
    // Picks the larger of the two side ratios, so the picture covers the canvas and may overhang
    // on one side. A 1920 x 1080 screen on a 1280 x 960 canvas is the wider shape and gives 960 /
    // 1080, about 0.89; the picture is then about 1707 wide. On a canvas of 1280 x 720 both ratios
    // are equal at about 0.67.
    if (float(W) / float(H) > canvas.x / canvas.y) return canvas.y / float(H);
    return canvas.x / float(W);
}

Ref<Texture2D> new_texture(int width, int height) {
    auto tex = make_object<Texture2D>(width, height);
    tex->filter_mode = FilterMode::point;
    make_opaque(*tex);  // no alpha: it reads as 1
    return tex;
}

}  // namespace

// The result comes only through spr, which receives the sprite and the scale that fits it to the
// canvas. Without a capture tool, or when the capture yields no picture, spr is not called at all.
void CUtil::CaptureCamera(CaptureAction spr, bool blur, bool smooth) {
    ENGINE_PATCH_STATIC(&CUtil::CaptureCamera, spr, blur, smooth);
    Ref<ScreenCaptureTool> tool = ScreenCaptureTool::_;
    if (!CheckObj(tool)) {
        OrluneLog::LogErrorFormat("CUtil.CaptureCamera, NOT find ScreenCaptureTool instance");
        return;
    }
    tool->Capture([tool, spr = std::move(spr), blur, smooth](Texture2D* shot) {
        if (!shot) return;
        // Measured on the unblurred shot; the blurred branch corrects for its smaller sprite
        // later.
        float scale = ui_image_scale(shot->width(), shot->height());
        auto sprite = whole_sprite(Ref<Texture2D>(shot));
        if (!blur) {
            if (spr) spr(sprite.get(), scale);
            return;
        }
        // The blurred sprite is a quarter of the screen each way.
        tool->Blur(sprite.get(), [spr, scale](Sprite* s) {
            // At a scale of 2/3, a 1920-wide shot blurs to 480 pixels; 480 times 8/3 is again 1280
            // canvas units.
            if (spr) spr(s, scale * 4);
        }, smooth);
    });
}

// Shrinks the sprite's picture into a temporary target, blurs it there in rounds and reads it back
// into a new texture. Bad input gives an empty reference and a log entry, so callers have to test
// the result.
Ref<Sprite> CUtil::BlurSprite(Sprite* src, Material* material, int downSampleNum, int blurIterations,
                              int blurSpreadSize) {
    ENGINE_PATCH_STATIC(&CUtil::BlurSprite, src, material, downSampleNum, blurIterations, blurSpreadSize);
    if (!CheckObj(src) || !CheckObj(src->texture()) || !CheckObj(material)) {
        log_error("CUtil.BlurSprite, a source sprite with a texture and a material are needed");
        return {};
    }
    int w = shifted_side(src->rect().width, downSampleNum), h = shifted_side(src->rect().height, downSampleNum);
    float widthMod = down_sample_scale(downSampleNum);
    Ref<RenderTexture> first = RenderTexture::get_temporary(w, h, 0);
    // Samples that fall past the border repeat the edge pixel and do not wrap round from the
    // opposite side.
    first->wrap_mode = TextureWrapMode::clamp;
    first->create();
    graphics::blit(src->texture(), *first);
    // The offset grows by one each round. With a widthMod of 0.25 and a spread of 3 the rounds use
    // 0.75, 1.75 and 2.75. With no iterations the result is only the shrunken picture.
    for (int i = 0; i < blurIterations; ++i) blur_step(*first, *material, widthMod * float(blurSpreadSize) + float(i));
    auto tex = new_texture(w, h);
    read_back(*tex, *first);
    // The target goes back only after its pixels have been read; the pool may hand it to someone
    // else from here on.
    RenderTexture::release_temporary(first.get());
    return whole_sprite(tex);
}

void CUtil::SetEffectColor(GameObject* obj, Color color) {
    ENGINE_PATCH_STATIC(&CUtil::SetEffectColor, obj, color);
    if (!CheckObj(obj)) return;
    // A borrowed list whose content is replaced as a whole by the assignment, so leftovers from an
    // earlier user cannot show up.
    auto sprites = ListPool<SpriteRenderer*>::Get();
    *sprites = obj->get_components_in_children<SpriteRenderer>(true);
    for (auto* r : *sprites) r->color = color;
    ListPool<SpriteRenderer*>::Release(std::move(sprites));
    auto systems = ListPool<ParticleSystem*>::Get();
    *systems = obj->get_components_in_children<ParticleSystem>(true);
    for (auto* ps : *systems) ps->main().start_color = color;
    ListPool<ParticleSystem*>::Release(std::move(systems));
}

void CUtil::SetParticleSystemColor(ParticleSystem* ps, Color color1, Color color2) {
    ENGINE_PATCH_STATIC(&CUtil::SetParticleSystemColor, ps, color1, color2);
    if (!CheckObj(ps)) return;
    ps->color_over_lifetime.enabled = true;
    Gradient g;
    g.color_keys = {{color1, 0}, {color2, 1}};
    // Each key is a value followed by its time. The particle starts opaque and has faded out at
    // the end of its life, whatever alpha the two colours carry.
    g.alpha_keys = {{1, 0}, {0, 1}};
    ps->color_over_lifetime.color = std::move(g);
}

Ref<Texture2D> CUtil::CreateTexture2D(int width, int height, Texture2D* tex) {
    ENGINE_PATCH_STATIC(&CUtil::CreateTexture2D, width, height, tex);
    auto made = new_texture(width, height);
    if (CheckObj(tex)) {
        // Only the shared corner from pixel (0, 0) is copied, without scaling: a 100 x 50 texture
        // made from a 64 x 128 source takes 64 x 50 pixels.
        int bw = std::min(made->width(), tex->width()), bh = std::min(made->height(), tex->height());
        std::vector<Color> block = tex->get_pixels(0, 0, bw, bh);
        if (!block.empty()) made->set_pixels(0, 0, bw, bh, block);
        // The copied pixels brought their own alpha, so the opacity set by new_texture has to be
        // restored.
        make_opaque(*made);
        made->apply();
    }
    return made;
}

Ref<Sprite> CUtil::CreateSprite(int width, int height) {
    ENGINE_PATCH_STATIC(&CUtil::CreateSprite, width, height);
    return whole_sprite(new_texture(width, height));
}

void CUtil::SaveTexture(Texture2D* tex, const std::string& path, bool readable) {
    ENGINE_PATCH_STATIC(&CUtil::SaveTexture, tex, path, readable);
    namespace fs = std::filesystem;
    if (!CheckObj(tex)) throw std::invalid_argument("CUtil.SaveTexture, no texture");
    // Scripts name where the picture goes: it stays inside the app's writable folder.
    fs::path root = fs::absolute(app().persistent_data_path()).lexically_normal();
    // A trailing separator leaves an empty last part in the path. It would match nothing in
    // target, and every file would count as outside.
    if (!root.has_filename()) root = root.parent_path();
    // An absolute path replaces root in this join, and normalising folds any ".." away, so the
    // comparison below sees where the file would really land.
    fs::path target = (root / fs::path(path)).lexically_normal();
    // Compares whole path parts, not characters: with a root of /data/app, the target
    // /data/app2/x.png is outside although the text begins the same.
    bool inside = std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
    if (path.empty() || !inside || target == root || !target.has_filename())
        throw std::invalid_argument("CUtil.SaveTexture, the path " + engine::clip_for_log(path) +
                                    " is not a file in the app's writable folder");
    // Encoded before the file is opened, because opening truncates: a texture that fails to encode
    // leaves an existing file untouched.
    std::string png = encode_png(*tex);
    if (png.empty()) throw std::runtime_error("CUtil.SaveTexture, the texture does not encode");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // Flushing here brings out write errors that the stream's destructor would swallow. Folders
    // are not created, so a missing subfolder also ends in this exception.
    if (!out || !out.write(png.data(), std::streamsize(png.size())) || !out.flush())
        throw std::runtime_error("CUtil.SaveTexture, cannot write file " + engine::clip_for_log(path));
}

// Wrappers for the left-out arguments.
namespace {
void capture1(CUtil::CaptureAction spr) { CUtil::CaptureCamera(std::move(spr), true, true); }
void capture2(CUtil::CaptureAction spr, bool blur) { CUtil::CaptureCamera(std::move(spr), blur, true); }
// The defaults are a shift of 2, three rounds and a spread of 3. blur3 and blur4 repeat them, so a
// change has to be made in all three.
Ref<Sprite> blur2(Sprite* src, Material* m) { return CUtil::BlurSprite(src, m, 2, 3, 3); }
Ref<Sprite> blur3(Sprite* src, Material* m, int down) { return CUtil::BlurSprite(src, m, down, 3, 3); }
Ref<Sprite> blur4(Sprite* src, Material* m, int down, int iterations) {
    return CUtil::BlurSprite(src, m, down, iterations, 3);
}
// A null source leaves the new texture without copied pixels.
Ref<Texture2D> texture2(int w, int h) { return CUtil::CreateTexture2D(w, h, nullptr); }
}  // namespace

void register_cutil_render_members() {
    static bool done = false;
    if (done) return;
    done = true;
    engine::reflect::Class<CUtil>::extend()
        .static_method<&capture1, &CUtil::CaptureCamera>("CaptureCamera")
        .static_method<&capture2, &CUtil::CaptureCamera>("CaptureCamera")
        .static_method<&CUtil::CaptureCamera>("CaptureCamera")
        .static_method<&blur2, &CUtil::BlurSprite>("BlurSprite")
        .static_method<&blur3, &CUtil::BlurSprite>("BlurSprite")
        .static_method<&blur4, &CUtil::BlurSprite>("BlurSprite")
        .static_method<&CUtil::BlurSprite>("BlurSprite")
        .static_method<&CUtil::SetEffectColor>("SetEffectColor")
        .static_method<&CUtil::SetParticleSystemColor>("SetParticleSystemColor")
        .static_method<&texture2, &CUtil::CreateTexture2D>("CreateTexture2D")
        .static_method<&CUtil::CreateTexture2D>("CreateTexture2D")
        .static_method<&CUtil::CreateSprite>("CreateSprite")
        .static_method<&CUtil::SaveTexture>("SaveTexture");
}
