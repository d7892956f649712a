#pragma once
// The base of everything a canvas draws: colour, material, raycast target, and the mesh built
// from it. Changes mark a graphic dirty; dirty graphics are queued once and rebuilt once per
// frame, before rendering (see CanvasUpdateRegistry). Nothing is drawn here: the built vertices
// and indices stay on the graphic (mesh_vertices(), mesh_indices()) for tests and a rasteriser.
#include <cstdint>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/rect_util.h"
#include "engine/ui/vertex_helper.h"

namespace engine {

class Camera;
class Canvas;
class Material;
class RectTransform;
class Texture;
class Texture2D;

// Something the canvas rebuilds once per frame before rendering.
class CanvasElement {
public:
    virtual ~CanvasElement() = default;
    virtual void rebuild() = 0;
};

// Decides whether a screen point may hit; graphics ask every filter on their object and above.
class RaycastFilter {
public:
    virtual ~RaycastFilter() = default;
    virtual bool is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const = 0;
};

// What a rectangular mask clips: it is told the clip rectangle (canvas space) and whether it
// lies outside it.
class Clippable {
public:
    virtual ~Clippable() = default;
    virtual Component& clippable_component() = 0;
    // Finds its rectangular mask again (after enabling, re-parenting, a mask coming or going).
    virtual void recalculate_clipping() = 0;
    virtual void cull(Rect clip_rect, bool valid) = 0;
    virtual void set_clip_rect(Rect clip_rect, bool valid) = 0;
    virtual void set_clip_softness(Vector2 softness) = 0;
};

// The once-per-frame pass: finds what changed, clips, and rebuilds what is queued.
class CanvasUpdateRegistry {
public:
    static CanvasUpdateRegistry& get();

    // Queues the element until the next pass; an element already queued stays queued once. An
    // element queued during the pass is rebuilt in the next one.
    void register_for_graphic_rebuild(Component& owner, CanvasElement& element);
    bool is_queued(const CanvasElement& element) const;
    // The pass itself (hooked into the frame before rendering; tests may call it).
    void perform_update();

    // Meshes built since start-up: what tests and benchmarks read to see that nothing was redone.
    int64_t mesh_rebuilds() const { return mesh_rebuilds_; }
    void count_mesh_rebuild() { ++mesh_rebuilds_; }

private:
    struct Entry {
        Ref<Component> owner;
        CanvasElement* element;
    };
    std::vector<Entry> queue_;
    std::vector<Entry> running_;
    int64_t mesh_rebuilds_ = 0;
};

class Graphic : public Behaviour, public CanvasElement {
    ENGINE_CLASS(Graphic)
public:
    Graphic();
    ~Graphic() override;

    // Fields written directly (by tweens, documents, framework code) are noticed by the pass.
    Color color = Color::white();
    bool raycast_target = true;
    // Added to the rect for raycasts: left, bottom, right, top (negative grows it).
    Vector4 raycast_padding{};

    // The own material, or the default UI material when none.
    Material* material() const;
    void set_material(Material* m);
    virtual Material* default_material() const;
    // The material that drawing uses (as built at the last rebuild pass once built).
    Material* material_for_rendering() const;
    virtual Texture* main_texture() const;
    // The 4x4 white texture graphics without a texture draw with.
    static Texture2D* white_texture();

    RectTransform* rect_transform() const;
    // The nearest enabled canvas on this object or above.
    Canvas* canvas() const;
    // Drawing order within the canvas (0 first), -1 when not drawn.
    int depth() const;

    void set_all_dirty();
    void set_vertices_dirty();
    void set_material_dirty();
    void set_layout_dirty();
    bool vertices_dirty() const { return verts_dirty_; }
    bool material_dirty() const { return material_dirty_; }
    // Resizes the rect to the size of the content (sprite, texture); nothing for a plain graphic.
    virtual void set_native_size() {}

    // The colour drawing multiplies the mesh with (what controls' tints and fades set); it is
    // not part of the vertices, so a fade rebuilds nothing. Duration 0 sets it at once, else
    // a tween fades it (real time when ignore_time_scale), replacing the fade before.
    Color canvas_renderer_color() const { return renderer_color_; }
    void cross_fade_color(Color target, float duration, bool ignore_time_scale, bool use_alpha, bool use_rgb = true);
    void cross_fade_alpha(float alpha, float duration, bool ignore_time_scale);

    // Whether the point hits: active and enabled, then every raycast filter on this object and
    // above (stopping after a canvas that overrides sorting) must accept it. Raycast target and
    // rect containment are the raycaster's part.
    bool raycast(Vector2 screen_point, Camera* event_camera) const;

    // The mesh of the last rebuild, in the rect's local space.
    const std::vector<UIVertex>& mesh_vertices() const { return built_vertices_; }
    const std::vector<int>& mesh_indices() const { return built_indices_; }
    // Outside the clip rectangle of its rectangular mask: nothing is drawn and it is not rebuilt.
    bool culled() const { return culled_; }
    bool has_clip_rect() const { return clip_valid_; }
    Rect clip_rect() const { return clip_rect_; }
    Vector2 clip_softness() const { return clip_softness_; }

    void rebuild() override;

    // Every enabled graphic, in no particular order; the generation grows when the list changes.
    static const std::vector<Graphic*>& enabled_graphics();
    static uint64_t enabled_generation() noexcept { return enabled_generation_; }

    void on_enable() override;
    void on_disable() override;

protected:
    // Fills vh with the graphic's mesh; the base fills its rect with one quad in its colour.
    virtual void on_populate_mesh(VertexHelper& vh);
    // A field changed without a setter: compare with what the last rebuild used.
    virtual bool changed_since_build() const;
    virtual void update_material();
    void set_culled(bool cull);
    // The rect the current rebuild works on.
    Rect built_rect() const { return built_rect_; }
    // Called by the pass for every enabled graphic.
    virtual void poll();

    friend class CanvasUpdateRegistry;
    friend class RectMask2D;
    Rect clip_rect_{};
    bool clip_valid_ = false;
    Vector2 clip_softness_{};

private:
    void update_geometry();
    void renumber_canvas() const;
    void leave_active_list();

    Ref<Material> material_;
    Color renderer_color_ = Color::white();
    Material* rendered_material_ = nullptr;
    mutable const Transform* rt_of_ = nullptr;
    mutable RectTransform* rt_ = nullptr;
    std::vector<UIVertex> built_vertices_;
    std::vector<int> built_indices_;
    Rect built_rect_{};
    Color built_color_{};
    bool verts_dirty_ = false;
    bool material_dirty_ = false;
    bool layout_dirty_ = false;
    bool culled_ = false;
    int active_index_ = -1;
    mutable int depth_ = -1;
    mutable int64_t depth_frame_ = -1;
    static inline uint64_t enabled_generation_ = 0;
};

// A graphic that masks and rectangular masks act on.
class MaskableGraphic : public Graphic, public Clippable {
    ENGINE_CLASS(MaskableGraphic)
public:
    bool maskable() const { return maskable_; }
    void set_maskable(bool on);
    // Masks between this graphic and its sorting root, counted at the last material rebuild.
    int stencil_depth() const { return stencil_value_; }
    // A mask on its own object uses it as the mask's shape.
    bool is_masking_graphic() const;
    // Finds the stencil depth again at the next pass.
    void recalculate_masking();
    // The rectangular mask it is clipped by, if any.
    class RectMask2D* parent_mask() const { return parent_mask_; }

    Component& clippable_component() override { return *this; }
    void recalculate_clipping() override;
    void cull(Rect clip_rect, bool valid) override;
    void set_clip_rect(Rect clip_rect, bool valid) override;
    void set_clip_softness(Vector2 softness) override;

    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;

protected:
    void update_material() override;
    void poll() override;

private:
    bool maskable_ = true;
    int stencil_value_ = 0;
    RectMask2D* parent_mask_ = nullptr;
    Transform* last_parent_ = nullptr;
};

// A component that rewrites the mesh of the graphic on its object after it is populated; effects
// run in component order. Enabling or disabling one rebuilds the graphic.
class BaseMeshEffect : public Behaviour {
    ENGINE_CLASS(BaseMeshEffect)
public:
    virtual void modify_mesh(VertexHelper& vh) = 0;
    Graphic* graphic() const;
    void on_enable() override;
    void on_disable() override;
    // Enabled effects anywhere: graphics look for theirs only when there are some.
    static int enabled_count();
};

// The rectangle of a rect transform in the space of a canvas's transform (world space when none).
Rect rect_in_canvas_space(const RectTransform& rt, const Canvas* canvas);
// The same in the space of any transform (world space when none).
Rect rect_in_space(const RectTransform& rt, const Transform* space);
// The topmost enabled canvas on t or above; none outside canvases.
Canvas* root_canvas_of(const Transform* t);
// Whether the screen point falls inside the rect shrunk by padding (left, bottom, right, top);
// the plain test and the conversions are in rect_util.h.
bool rectangle_contains_screen_point(const RectTransform& rt, Vector2 screen_point, const Camera* camera,
                                     Vector4 padding);

void register_graphic_types();

}  // namespace engine
