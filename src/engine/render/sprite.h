#pragma once
// Sprites (a rect of a texture with pivot, 9-slice border and pixels per unit) and sprite
// atlases (sprites by name over packed textures).
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/texture.h"

namespace engine {

class Sprite : public Object {
    ENGINE_CLASS(Sprite)
public:
    // pivot in 0..1 of the rect; border left, bottom, right, top in pixels. None, with an
    // error line, when the rect lies outside the texture or the border outside the rect.
    static Ref<Sprite> create(Ref<Texture2D> texture, Rect rect, Vector2 pivot, float pixels_per_unit = 100,
                              Vector4 border = {});
    // The same without the error line: the reason goes to *why.
    static Ref<Sprite> try_create(Ref<Texture2D> texture, Rect rect, Vector2 pivot, float pixels_per_unit, Vector4 border,
                                  std::string* why);

    Texture2D* texture() const noexcept { return texture_.get(); }
    // Pixels in the texture.
    Rect rect() const noexcept { return rect_; }
    // Pixels from the rect's bottom-left.
    Vector2 pivot() const noexcept { return {pivot_.x * rect_.width, pivot_.y * rect_.height}; }
    Vector4 border() const noexcept { return border_; }
    float pixels_per_unit() const noexcept { return pixels_per_unit_; }
    // x_min, y_min, x_max, y_max in texture UV; inner is the part inside the border.
    Vector4 outer_uv() const;
    Vector4 inner_uv() const;
    // Transparent pixels trimmed from the rect's left, bottom, right, top (none are trimmed).
    Vector4 padding() const noexcept { return {}; }
    // The rect's size in world units.
    Vector2 size_in_units() const { return {rect_.width / pixels_per_unit_, rect_.height / pixels_per_unit_}; }
    // Made by a sprite atlas over its packed textures.
    bool packed() const noexcept { return packed_; }
    void set_packed(bool on) noexcept { packed_ = on; }

private:
    Sprite() = default;
    Ref<Texture2D> texture_;
    Rect rect_;
    Vector2 pivot_;
    float pixels_per_unit_ = 100;
    Vector4 border_;
    bool packed_ = false;
};

class SpriteAtlas : public Object {
    ENGINE_CLASS(SpriteAtlas)
public:
    // The first sprite of that name (exact match); none when absent.
    Sprite* get_sprite(std::string_view name) const;
    int sprite_count() const noexcept { return int(sprites_.size()); }
    const std::vector<Ref<Sprite>>& get_sprites() const noexcept { return sprites_; }
    void add(Ref<Sprite> sprite) { sprites_.push_back(std::move(sprite)); }

private:
    std::vector<Ref<Sprite>> sprites_;
};

// Registers Sprite and SpriteAtlas for documents and scripts; safe to call more than once.
void register_sprite_types();

}  // namespace engine
