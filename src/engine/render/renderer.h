#pragma once
// Renderers: what draws a scene object outside the UI, with its sorting, materials and property
// block. Headless: nothing is drawn; renderers keep what a frame would draw with, for the
// components and scripts that read it back.
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/sprite.h"

namespace engine {

class Renderer : public Component {
    ENGINE_CLASS(Renderer)
public:
    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool on) noexcept { enabled_ = on; }
    // Enabled and on an object active in the hierarchy.
    bool is_visible() const;

    int sorting_order() const noexcept { return sorting_order_; }
    void set_sorting_order(int order) noexcept { sorting_order_ = order; }
    // The id is kept as given; an unknown one sorts as "Default".
    int sorting_layer_id() const noexcept { return sorting_layer_id_; }
    void set_sorting_layer_id(int id) noexcept { sorting_layer_id_ = id; }
    // Empty for an unknown id; an unknown name sets "Default".
    const std::string& sorting_layer_name() const;
    void set_sorting_layer_name(std::string_view name);

    // The materials as assigned (assets shared with other renderers).
    const std::vector<Ref<Material>>& shared_materials() const noexcept { return materials_; }
    void set_shared_materials(std::vector<Ref<Material>> materials);
    Material* shared_material() const noexcept { return materials_.empty() ? nullptr : materials_[0].get(); }
    void set_shared_material(Material* m);
    // This renderer's own copy of its first material, made on first use (named "<name> (Instance)")
    // and kept: later calls give the same copy. None when it has no material.
    Material* material();
    // Setting assigns the material itself, as the first one.
    void set_material(Material* m) { set_shared_material(m); }
    // Own copies of every material, each made once.
    std::vector<Ref<Material>> materials();
    void set_materials(std::vector<Ref<Material>> materials) { set_shared_materials(std::move(materials)); }

    // Copies of the renderer's own property values; setting none clears them.
    void get_property_block(MaterialPropertyBlock& out) const { out.sheet() = block_.sheet(); }
    void set_property_block(const MaterialPropertyBlock* block);
    bool has_property_block() const noexcept { return !block_.is_empty(); }

    // The box around what it draws, in its object's local space (centre and size).
    virtual Mesh::Bounds local_bounds() const { return {}; }

private:
    Material* instance_of(size_t i);

    bool enabled_ = true;
    int sorting_order_ = 0;
    int sorting_layer_id_ = 0;
    std::vector<Ref<Material>> materials_;
    std::vector<bool> instanced_;  // per material: whether it is this renderer's own copy
    MaterialPropertyBlock block_;
};

enum class SpriteDrawMode { simple = 0, sliced = 1, tiled = 2 };

class SpriteRenderer : public Renderer {
    ENGINE_CLASS(SpriteRenderer)
public:
    SpriteRenderer();

    Ref<Sprite> sprite;
    Color color = Color::white();
    bool flip_x = false;
    bool flip_y = false;
    SpriteDrawMode draw_mode = SpriteDrawMode::simple;
    // The drawn size in world units for sliced and tiled drawing.
    Vector2 size{1, 1};

    // The sprite's rect in world units around its pivot (simple), or size (sliced, tiled).
    Mesh::Bounds local_bounds() const override;
};

class MeshFilter : public Component {
    ENGINE_CLASS(MeshFilter)
public:
    Mesh* shared_mesh() const noexcept { return mesh_.get(); }
    void set_shared_mesh(Mesh* m) {
        mesh_ = Ref<Mesh>(m);
        own_ = false;
    }
    // This filter's own copy of the shared mesh, made on first use (an empty one when none).
    Mesh* mesh();
    void set_mesh(Mesh* m) { set_shared_mesh(m); }

private:
    Ref<Mesh> mesh_;
    bool own_ = false;
};

class MeshRenderer : public Renderer {
    ENGINE_CLASS(MeshRenderer)
public:
    // The bounds of the mesh of the object's mesh filter.
    Mesh::Bounds local_bounds() const override;
};

// Sorts a subtree as one unit at its own sorting layer and order.
class SortingGroup : public Behaviour {
    ENGINE_CLASS(SortingGroup)
public:
    int sorting_order() const noexcept { return sorting_order_; }
    void set_sorting_order(int order) noexcept { sorting_order_ = order; }
    int sorting_layer_id() const noexcept { return sorting_layer_id_; }
    void set_sorting_layer_id(int id) noexcept { sorting_layer_id_ = id; }
    const std::string& sorting_layer_name() const;
    void set_sorting_layer_name(std::string_view name);

    // The enabled group on the renderer's object or the nearest above it; none when there is none.
    static SortingGroup* of(const Component& c);

private:
    int sorting_order_ = 0;
    int sorting_layer_id_ = 0;
};

// Registers the renderer classes for documents and scripts; safe to call more than once.
void register_renderer_types();

}  // namespace engine
