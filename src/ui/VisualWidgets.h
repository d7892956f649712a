#pragma once
// Small components the UI object templates carry to change how images and groups of graphics
// look or react: hit-test alpha, comic borders, sliced-border scaling, a sprite cross-fader, a
// material-float driver, rect-mask clipping of a mesh renderer, alpha and colour groups, a polygon
// graphic and an invisible raycast target.
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/render/line_renderer.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/image.h"
#include "engine/ui/mask.h"
#include "engine/ui/vertex_helper.h"

class SpineAnimationMono;

// Clicks on pixels whose alpha is below alphaHit pass through the image.
class AlphaHitTestImage : public engine::Behaviour {
    ENGINE_CLASS(AlphaHitTestImage)
public:
    float alphaHit = 0.1f;
    void awake() override;
};

// A comic border drawn by a copy of the bundle's border material.
class ComicOutlineBorder : public engine::Behaviour {
    ENGINE_CLASS(ComicOutlineBorder)
public:
    int _outlineSize = 4;
    int _borderSize = 16;
    engine::Ref<engine::Material> _material;

    int get_innerBorderSize() const;
    void set_innerBorderSize(int value);
    int get_outerBorderSize() const;
    void set_outerBorderSize(int value);
    // The image's own copy of the border material, made on first use; none without an image.
    engine::Material* get_material();
    void Refresh();

private:
    float per_scale(int value) const;
};

// A comic border made of two rings added around the quad given by vertorOffsets.
class ComicOutlineBorderNew : public engine::BaseMeshEffect {
    ENGINE_CLASS(ComicOutlineBorderNew)
public:
    std::vector<engine::Vector3> vertorOffsets;
    int outerBorderSize = 16;
    int innerBorderSize = 4;
    engine::Ref<engine::LineRenderer> debug2;

    void Refresh();
    void modify_mesh(engine::VertexHelper& vh) override;

    // Appends the ring at distance d around the first four vertices of corners, tagged t in uv1.x.
    // False, with nothing appended, when there are fewer than four.
    static bool BuildRing(const std::vector<engine::UIVertex>& corners, float d, float t,
                          std::vector<engine::UIVertex>& out);
};

// Scales a group while its sliced images keep their border thickness on screen.
class SlicedImageScaleGroup : public engine::Behaviour {
    ENGINE_CLASS(SlicedImageScaleGroup)
public:
    bool ModifySelfScale = false;
    float MinScale = 0.02f;
    engine::Vector3 _preScale = engine::Vector3::one();
    engine::Vector3 _scale = engine::Vector3::one();
    std::vector<engine::Ref<engine::Image>> _slicedImages;

    engine::Vector3 get_Scale() const;
    void set_Scale(engine::Vector3 s);
    void awake() override;
};

// Shows a new sprite at once when set, and cross-fades when an animation swaps the shown one.
class ImageSwitcher : public engine::Behaviour {
    ENGINE_CLASS(ImageSwitcher)
public:
    engine::Ref<engine::Sprite> _sprite;
    engine::Ref<engine::Image> currentImage;
    engine::Ref<engine::Image> preImage;

    engine::Sprite* get_sprite() const;
    void set_sprite(engine::Sprite* s);
    void update() override;
};

// Keeps one float of the image's rendering material at a value an animation drives.
class CustomImageAnim_SetFloat : public engine::Behaviour {
    ENGINE_CLASS(CustomImageAnim_SetFloat)
public:
    bool enableSetFloat = false;
    std::string propertyName;
    float _targetValue = 1;
    engine::Ref<engine::Image> _customImage;

    void awake() override;
    void late_update() override;
};

// Clips a mesh renderer's material to the rectangle of the nearest rectangular UI mask.
class Clip : public engine::Behaviour, public engine::Clippable, public engine::CanvasElement {
    ENGINE_CLASS(Clip)
public:
    engine::Ref<engine::Canvas> m_Canvas;
    engine::Ref<engine::Material> m_Material;
    engine::RectMask2D* m_ParentMask = nullptr;
    engine::Ref<engine::RectTransform> m_RectTransform;
    engine::Ref<engine::MeshRenderer> m_MeshRenderer;

    void awake() override;
    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;
    // Re-parenting shows here: the engine tells components nothing of it.
    void late_update() override;

    engine::Component& clippable_component() override { return *this; }
    void recalculate_clipping() override;
    void cull(engine::Rect, bool) override {}
    void set_clip_rect(engine::Rect clip_rect, bool valid) override;
    void set_clip_softness(engine::Vector2) override {}
    void rebuild() override {}

private:
    engine::Transform* last_parent_ = nullptr;
};

// One alpha for the sprites, skeletons, UI graphics and canvas groups below.
class AlphaGroup : public engine::Behaviour {
    ENGINE_CLASS(AlphaGroup)
public:
    float _alpha = 1;
    std::vector<engine::Ref<engine::Transform>> excludedTrans;
    std::vector<engine::Ref<engine::SpriteRenderer>> _spriteRenderers;
    std::vector<engine::Ref<SpineAnimationMono>> _skeletonAnimations;
    std::vector<engine::Ref<engine::MaskableGraphic>> _allUIs;
    std::vector<engine::Ref<engine::CanvasGroup>> _canvasGroups;

    float get_Alpha() const;
    void set_Alpha(float a);
    void RefreshChildren();
    void awake() override;
    void late_update() override;

private:
    void apply();
};

// One colour for the sprites, skeletons and UI graphics below.
class ColorGroup : public engine::Behaviour {
    ENGINE_CLASS(ColorGroup)
public:
    engine::Color _color = engine::Color::white();
    std::vector<engine::Ref<engine::SpriteRenderer>> _spriteRenderers;
    std::vector<engine::Ref<SpineAnimationMono>> _skeletonAnimations;
    std::vector<engine::Ref<engine::MaskableGraphic>> _allUIs;

    engine::Color get_color() const;
    void set_color(engine::Color c);
    void RefreshChildren();
    void awake() override;
    void late_update() override;

private:
    void apply();
};

// A regular or irregular polygon as a fan of wedges around the pivot, each mapping the texture.
class UIPolygon : public engine::MaskableGraphic {
    ENGINE_CLASS(UIPolygon)
public:
    engine::Ref<engine::Texture> m_Texture;
    bool fill = true;
    int sides = 3;
    float rotation = 0;
    std::vector<float> VerticesDistances{0, 0, 0};
    float size = 0;

    void DrawPolygon(int _sides);
    void DrawPolygon(std::vector<float> datas);
    engine::Texture* get_texture() const;
    void set_texture(engine::Texture* t);
    engine::Texture* main_texture() const override;
    void update() override;

protected:
    void on_populate_mesh(engine::VertexHelper& vh) override;
};

// Draws nothing but receives raycasts: an invisible click area.
class Empty4Raycast : public engine::Graphic {
    ENGINE_CLASS(Empty4Raycast)
protected:
    void on_populate_mesh(engine::VertexHelper& vh) override { vh.clear(); }
};

void register_visual_widget_types();
