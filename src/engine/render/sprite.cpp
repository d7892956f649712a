/*
 * Builds sprites from a texture region after checking the geometry, converts that region to
 * texture coordinates, finds sprites in an atlas by name, and registers both classes for scripts.
 * Creation runs through try_create(), which reports a reason and makes no object until the checks
 * have passed; create() wraps it and logs that reason. The coordinate methods divide by the
 * texture's size without checks of their own, relying on what creation verified.
 */
#include "engine/render/sprite.h"

#include <fmt/format.h>

#include "engine/log/log.h"

namespace engine {

Ref<Sprite> Sprite::create(Ref<Texture2D> texture, Rect rect, Vector2 pivot, float pixels_per_unit, Vector4 border) {
    std::string why;
    auto s = try_create(std::move(texture), rect, pivot, pixels_per_unit, border, &why);
    if (!s) log_error("Sprite.Create: " + why);
    return s;
}

Ref<Sprite> Sprite::try_create(Ref<Texture2D> texture, Rect rect, Vector2 pivot, float pixels_per_unit, Vector4 border,
                               std::string* why) {
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return Ref<Sprite>();
    };
    if (!texture) return fail("no texture");
    float tw = float(texture->width()), th = float(texture->height());
    // Written as a negated conjunction so that a NaN, which fails every comparison, is refused
    // too. Touching the edge is allowed: a rect covering the full texture passes.
    if (!(rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= tw &&
          rect.y + rect.height <= th)) {
        return fail(fmt::format("the rect ({}, {}, {}, {}) lies outside the {}x{} texture '{}'", rect.x, rect.y,
                                rect.width, rect.height, texture->width(), texture->height(), clip_for_log(texture->name())));
    }
    // Opposite borders share one side: x and z must fit the width together, y and w the height.
    // Their sum may equal it, which leaves an empty middle.
    if (!(border.x >= 0 && border.y >= 0 && border.z >= 0 && border.w >= 0 && border.x + border.z <= rect.width &&
          border.y + border.w <= rect.height)) {
        return fail(fmt::format("the border ({}, {}, {}, {}) does not fit the {}x{} rect", border.x, border.y, border.z,
                                border.w, rect.width, rect.height));
    }
    // The value is a divisor when pixels are turned into units, so zero is refused along with
    // negatives and NaN.
    if (!(pixels_per_unit > 0)) {
        return fail(fmt::format("pixels per unit {} is not positive", pixels_per_unit));
    }
    Ref<Sprite> s(new Sprite());
    s->texture_ = std::move(texture);
    s->rect_ = rect;
    // Stored as given, with no range check: a pivot may lie outside the rect.
    s->pivot_ = pivot;
    s->pixels_per_unit_ = pixels_per_unit;
    s->border_ = border;
    return s;
}

// Gives the rect's low corner, then its high corner, as fractions of the texture. A rect at (32,
// 0) of 64x64 in a 128x64 texture gives (0.25, 0, 0.75, 1).
Vector4 Sprite::outer_uv() const {
    float tw = float(texture_->width()), th = float(texture_->height());
    return {rect_.x / tw, rect_.y / th, (rect_.x + rect_.width) / tw, (rect_.y + rect_.height) / th};
}

// The same corners moved inwards by the border: x and y add to the low corner, z and w subtract
// from the high one. With the rect above and a border of 8 all round, the result is (0.3125,
// 0.125, 0.6875, 0.875).
Vector4 Sprite::inner_uv() const {
    float tw = float(texture_->width()), th = float(texture_->height());
    return {(rect_.x + border_.x) / tw, (rect_.y + border_.y) / th, (rect_.x + rect_.width - border_.z) / tw,
            (rect_.y + rect_.height - border_.w) / th};
}

// Searches in list order, so the first of several sprites with the same name wins. The atlas keeps
// its reference; the pointer returned does not add one.
Sprite* SpriteAtlas::get_sprite(std::string_view name) const {
    for (auto& s : sprites_)
        if (s->name() == name) return s.get();
    return nullptr;
}

}  // namespace engine

namespace engine {

namespace {

Ref<Texture2D> sprite_texture(Sprite* s) { return Ref<Texture2D>(s->texture()); }
Ref<Sprite> create5(Texture2D* t, Rect r, Vector2 p, float ppu, Vector4 b) { return Sprite::create(Ref<Texture2D>(t), r, p, ppu, b); }
// The shorter overloads leave out trailing arguments, so the defaults declared on Sprite::create
// apply to scripts as well.
Ref<Sprite> create4(Texture2D* t, Rect r, Vector2 p, float ppu) { return Sprite::create(Ref<Texture2D>(t), r, p, ppu); }
Ref<Sprite> create3(Texture2D* t, Rect r, Vector2 p) { return Sprite::create(Ref<Texture2D>(t), r, p); }
Ref<Sprite> atlas_get(SpriteAtlas* a, std::string name) { return Ref<Sprite>(a->get_sprite(name)); }
std::vector<Ref<Sprite>> atlas_all(SpriteAtlas* a) { return a->get_sprites(); }
std::string sprite_name(Sprite* s) { return s->name(); }
void sprite_set_name(Sprite* s, std::string n) { s->set_name(std::move(n)); }

}  // namespace

void register_sprite_types() {
    static bool done = false;
    if (done) return;
    // Set before the texture types register, so a nested call back into this function does
    // nothing.
    done = true;
    register_texture_types();
    using reflect::Class;
    Class<Sprite>::make<Object>("Sprite")
        .property<&sprite_name, &sprite_set_name>("name")
        .property<&sprite_texture>("texture")
        .property<&Sprite::rect>("rect")
        .property<&Sprite::pivot>("pivot")
        .property<&Sprite::border>("border")
        .property<&Sprite::pixels_per_unit>("pixelsPerUnit")
        .property<&Sprite::outer_uv>("outerUV")
        .property<&Sprite::inner_uv>("innerUV")
        .property<&Sprite::padding>("padding")
        .static_method<&create5>("Create")
        .static_method<&create4>("Create")
        .static_method<&create3>("Create");
    Class<SpriteAtlas>::make<Object>("SpriteAtlas")
        .property<&SpriteAtlas::sprite_count>("spriteCount")
        .method<&atlas_get>("GetSprite")
        .method<&atlas_all>("GetSprites");
}

}  // namespace engine
