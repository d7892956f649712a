#pragma once
// Images: a sprite drawn simple, 9-sliced, tiled or filled; and the raw image, a texture with a
// UV rect.
#include "engine/render/sprite.h"
#include "engine/ui/graphic.h"

namespace engine {

class Image : public MaskableGraphic, public RaycastFilter {
    ENGINE_CLASS(Image)
public:
    enum class Type { simple, sliced, tiled, filled };
    enum class FillMethod { horizontal, vertical, radial90, radial180, radial360 };
    // Fill origins by method: horizontal left 0, right 1; vertical bottom 0, top 1; radial 90
    // bottom-left 0, top-left 1, top-right 2, bottom-right 3; radial 180 and 360 bottom 0, left
    // (180) or right (360) 1, top 2, right (180) or left (360) 3.

    // Written directly by framework code and documents; the pass notices changes.
    Ref<Sprite> sprite;
    float fill_amount = 1;  // used clamped to 0..1
    // Points where the sprite's alpha is below this do not hit; 0 turns the test off.
    float alpha_hit_test_minimum_threshold = 0;

    Sprite* override_sprite() const { return override_sprite_.get(); }
    void set_override_sprite(Sprite* s);
    // The override sprite when set, else the sprite.
    Sprite* active_sprite() const { return override_sprite_ ? override_sprite_.get() : sprite.get(); }
    void set_sprite(Sprite* s);

    Type type() const { return type_; }
    void set_type(Type t);
    FillMethod fill_method() const { return fill_method_; }
    void set_fill_method(FillMethod m);
    int fill_origin() const { return fill_origin_; }
    void set_fill_origin(int o);
    bool fill_clockwise() const { return fill_clockwise_; }
    void set_fill_clockwise(bool on);
    bool fill_center() const { return fill_center_; }
    void set_fill_center(bool on);
    bool preserve_aspect() const { return preserve_aspect_; }
    void set_preserve_aspect(bool on);
    float pixels_per_unit_multiplier() const { return ppu_multiplier_; }
    void set_pixels_per_unit_multiplier(float m);

    // Sprite pixels per UI unit: the sprite's pixels per unit over the canvas's reference 100.
    float pixels_per_unit() const;
    float multiplied_pixels_per_unit() const { return pixels_per_unit() * ppu_multiplier_; }
    bool has_border() const;
    Texture* main_texture() const override;
    // The rect takes the sprite's size in UI units, anchors collapsed onto anchor_min.
    void set_native_size() override;

    // The alpha test: with a threshold above 0, the sprite's texture must be readable; an
    // unreadable one logs an error and counts as a hit.
    bool is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const override;

protected:
    void on_populate_mesh(VertexHelper& vh) override;
    bool changed_since_build() const override;

private:
    void generate_simple(VertexHelper& vh, bool preserve) const;
    void generate_sliced(VertexHelper& vh) const;
    void generate_tiled(VertexHelper& vh) const;
    void generate_filled(VertexHelper& vh, bool preserve) const;
    // The rect the sprite's opaque part covers: x_min, y_min, x_max, y_max.
    Vector4 drawing_dimensions(bool preserve) const;
    Rect preserved_rect(Rect r, Vector2 sprite_size) const;
    // Borders scaled from the original rect to the adjusted one, shrunk together where they overlap.
    Vector4 adjusted_borders(Vector4 border, Rect adjusted, Rect original) const;
    Vector2 map_coordinate(Vector2 local, Rect rect) const;

    Ref<Sprite> override_sprite_;
    Type type_ = Type::simple;
    FillMethod fill_method_ = FillMethod::radial360;
    int fill_origin_ = 0;
    bool fill_clockwise_ = true;
    bool fill_center_ = true;
    bool preserve_aspect_ = false;
    float ppu_multiplier_ = 1;
    // What the last rebuild drew, to notice direct field writes.
    Sprite* built_sprite_ = nullptr;
    float built_fill_ = 1;
};

class RawImage : public MaskableGraphic {
    ENGINE_CLASS(RawImage)
public:
    Texture* texture() const { return texture_.get(); }
    void set_texture(Texture* t);
    // The part of the texture shown, in UV (0..1).
    Rect uv_rect() const { return uv_rect_; }
    void set_uv_rect(Rect r);
    Texture* main_texture() const override;
    // The rect takes the size of the shown part of the texture.
    void set_native_size() override;

protected:
    void on_populate_mesh(VertexHelper& vh) override;

private:
    Ref<Texture> texture_;
    Rect uv_rect_{0, 0, 1, 1};
};


}  // namespace engine
