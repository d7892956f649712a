/*
 * Keeps what a renderer would draw with, works out local bounds for sprites and meshes, and
 * exposes these classes to scripts. Materials and meshes are copied on first use: material(),
 * materials() and mesh() swap the held reference for a private copy and flag it, so edits do not
 * reach other users of the asset. The shared getters read the same slot, so from then on they
 * return the copy too. Assigning clears the flag, and the next such call copies afresh. For
 * sorting layers the id alone is stored; names are looked up in the layer table on demand.
 */
#include "engine/render/renderer.h"

#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/sorting_layer.h"

namespace engine {

bool Renderer::is_visible() const {
    return enabled_ && game_object() && game_object()->active_in_hierarchy();
}

const std::string& Renderer::sorting_layer_name() const { return sorting_layer::name_of(sorting_layer_id_); }
void Renderer::set_sorting_layer_name(std::string_view name) { sorting_layer_id_ = sorting_layer::id_of(name); }

void Renderer::set_shared_materials(std::vector<Ref<Material>> materials) {
    materials_ = std::move(materials);
    // The flags run parallel to materials_, so they are resized from the list just moved in. A
    // stale true here would make instance_of() treat a newly assigned shared asset as a private
    // copy and let edits leak into it.
    instanced_.assign(materials_.size(), false);
}

void Renderer::set_shared_material(Material* m) {
    // Both vectors grow together to make slot 0 exist. Later slots are untouched: with A, B, C
    // held, setting D gives D, B, C.
    if (materials_.empty()) {
        materials_.emplace_back();
        instanced_.push_back(false);
    }
    // A null m still leaves a slot behind, so the list then has one empty entry rather than none.
    materials_[0] = Ref<Material>(m);
    instanced_[0] = false;
}

// Copies the material in slot i on the first call and returns the kept copy afterwards. The index
// is not checked; callers make sure that the slot exists.
Material* Renderer::instance_of(size_t i) {
    // An empty slot yields null and stays unflagged, so a material assigned later is still copied
    // on first use.
    if (!materials_[i] || instanced_[i]) return materials_[i].get();
    auto copy = Material::copy(*materials_[i]);
    // The name is read from the original, so this has to come before the slot is overwritten.
    // "Lit" becomes "Lit (Instance)".
    copy->set_name(materials_[i]->name() + " (Instance)");
    materials_[i] = std::move(copy);
    instanced_[i] = true;
    return materials_[i].get();
}

Material* Renderer::material() { return materials_.empty() ? nullptr : instance_of(0); }

std::vector<Ref<Material>> Renderer::materials() {
    // Instances are made in place first, so the returned vector refers to the renderer's own
    // copies. The vector itself is a copy: replacing an element in it does not change the
    // renderer.
    for (size_t i = 0; i < materials_.size(); ++i) instance_of(i);
    return materials_;
}

void Renderer::set_property_block(const MaterialPropertyBlock* block) {
    if (block)
        block_.sheet() = block->sheet();
    else
        block_.clear();
}

namespace {

// The shared material new sprite renderers start with; held for the whole process.
Material* sprites_default() {
    // The Ref is allocated once and never deleted, so no static destructor releases the material
    // at exit.
    static auto* m = new Ref<Material>([] {
        auto made = make_object<Material>(Shader::find("Sprites/Default"));
        made->set_name("Sprites-Default");
        return made;
    }());
    return m->get();
}

}  // namespace

// New sprite renderers point at one common material, which is why it goes in as shared: the first
// material() call gives the renderer its own copy.
SpriteRenderer::SpriteRenderer() { set_shared_material(sprites_default()); }

Mesh::Bounds SpriteRenderer::local_bounds() const {
    // Sliced and tiled sprites get a box of the given size centred on the origin; sprite, pivot
    // and flips play no part.
    if (draw_mode != SpriteDrawMode::simple) return {{}, {size.x, size.y, 0}};
    if (!sprite) return {};
    Vector2 units = sprite->size_in_units();
    Rect r = sprite->rect();
    Vector2 pivot = sprite->pivot();
    // The pivot sits at the object's origin; flips mirror the sprite about it.
    float cx = (r.width * 0.5f - pivot.x) / sprite->pixels_per_unit();
    float cy = (r.height * 0.5f - pivot.y) / sprite->pixels_per_unit();
    // A rect 100 pixels wide with its pivot at x 25 and 100 pixels per unit has cx = (50 - 25) /
    // 100 = 0.25; flipped in x, the centre moves to -0.25. The extent is the same either way.
    return {{flip_x ? -cx : cx, flip_y ? -cy : cy, 0}, {units.x, units.y, 0}};
}

Mesh* MeshFilter::mesh() {
    if (own_) return mesh_.get();
    auto copy = make_object<Mesh>();
    if (mesh_) {
        copy->vertices = mesh_->vertices;
        copy->uv = mesh_->uv;
        copy->uv1 = mesh_->uv1;
        copy->colors = mesh_->colors;
        copy->triangles = mesh_->triangles;
        copy->set_name(mesh_->name() + " Instance");
    }
    // Replaced only after the data and name were read from the old mesh. The flag is set even when
    // there was no mesh, so the empty one made here is kept and filled in by later callers.
    mesh_ = std::move(copy);
    own_ = true;
    return mesh_.get();
}

// Reads shared_mesh() and not mesh(), so asking for bounds never makes a private copy. A missing
// object, filter or mesh gives default bounds.
Mesh::Bounds MeshRenderer::local_bounds() const {
    auto* go = game_object();
    auto* filter = go ? go->get_component<MeshFilter>() : nullptr;
    return filter && filter->shared_mesh() ? filter->shared_mesh()->bounds() : Mesh::Bounds{};
}

const std::string& SortingGroup::sorting_layer_name() const { return sorting_layer::name_of(sorting_layer_id_); }
void SortingGroup::set_sorting_layer_name(std::string_view name) { sorting_layer_id_ = sorting_layer::id_of(name); }

// Climbs from the component's own transform to the root. A disabled group does not stop the
// search, so a group further up can still apply.
SortingGroup* SortingGroup::of(const Component& c) {
    for (Transform* t = c.transform(); t; t = t->parent()) {
        auto* g = t->game_object()->get_component<SortingGroup>();
        if (g && g->enabled()) return g;
    }
    return nullptr;
}

}  // namespace engine

namespace engine {

namespace {

// Returns a copy because the reference from sorting_layer_name() points into the layer table, or
// to its empty name, and the table can be replaced.
std::string layer_name(Renderer* r) { return r->sorting_layer_name(); }
void set_layer_name(Renderer* r, std::string n) { r->set_sorting_layer_name(n); }
// Merely reading this property from a script makes the private copy; r_shared reads without
// copying.
Ref<Material> r_material(Renderer* r) { return Ref<Material>(r->material()); }
void r_set_material(Renderer* r, Material* m) { r->set_material(m); }
Ref<Material> r_shared(Renderer* r) { return Ref<Material>(r->shared_material()); }
void r_set_shared(Renderer* r, Material* m) { r->set_shared_material(m); }
std::vector<Ref<Material>> r_materials(Renderer* r) { return r->materials(); }
void r_set_materials(Renderer* r, std::vector<Ref<Material>> m) { r->set_materials(std::move(m)); }
std::vector<Ref<Material>> r_shared_all(Renderer* r) { return r->shared_materials(); }
void r_set_shared_all(Renderer* r, std::vector<Ref<Material>> m) { r->set_shared_materials(std::move(m)); }
void r_get_block(Renderer* r, MaterialPropertyBlock* b) {
    if (b) r->get_property_block(*b);
}
// A null block is passed on, as it means clearing the values, whereas r_get_block ignores null.
void r_set_block(Renderer* r, MaterialPropertyBlock* b) { r->set_property_block(b); }
Ref<Mesh> mf_mesh(MeshFilter* f) { return Ref<Mesh>(f->mesh()); }
void mf_set_mesh(MeshFilter* f, Mesh* m) { f->set_mesh(m); }
Ref<Mesh> mf_shared(MeshFilter* f) { return Ref<Mesh>(f->shared_mesh()); }
void mf_set_shared(MeshFilter* f, Mesh* m) { f->set_shared_mesh(m); }
std::string group_layer_name(SortingGroup* g) { return g->sorting_layer_name(); }
void group_set_layer_name(SortingGroup* g, std::string n) { g->set_sorting_layer_name(n); }

}  // namespace

void register_renderer_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a call that comes back here from a nested registration
    // returns at once.
    done = true;
    register_material_types();
    register_sprite_types();
    register_mesh_type();
    using reflect::Class;
    Class<Renderer>::make<Component>("Renderer")
        .property<&Renderer::enabled, &Renderer::set_enabled>("enabled", true)
        .property<&Renderer::is_visible>("isVisible")
        .property<&Renderer::sorting_order, &Renderer::set_sorting_order>("sortingOrder", true)
        .property<&Renderer::sorting_layer_id, &Renderer::set_sorting_layer_id>("sortingLayerID", true)
        .property<&layer_name, &set_layer_name>("sortingLayerName")
        .property<&r_material, &r_set_material>("material")
        .property<&r_shared, &r_set_shared>("sharedMaterial")
        .property<&r_materials, &r_set_materials>("materials")
        .property<&r_shared_all, &r_set_shared_all>("sharedMaterials", true)
        .method<&r_get_block>("GetPropertyBlock")
        .method<&r_set_block>("SetPropertyBlock")
        .method<&Renderer::has_property_block>("HasPropertyBlock");
    Class<SpriteDrawMode>("SpriteDrawMode")
        .value("Simple", SpriteDrawMode::simple)
        .value("Sliced", SpriteDrawMode::sliced)
        .value("Tiled", SpriteDrawMode::tiled);
    Class<SpriteRenderer>::make<Renderer>("SpriteRenderer")
        .field<&SpriteRenderer::sprite>("sprite", true)
        .field<&SpriteRenderer::color>("color", true)
        .field<&SpriteRenderer::flip_x>("flipX", true)
        .field<&SpriteRenderer::flip_y>("flipY", true)
        .field<&SpriteRenderer::draw_mode>("drawMode", true)
        .field<&SpriteRenderer::size>("size", true);
    Class<MeshFilter>::make<Component>("MeshFilter")
        .property<&mf_mesh, &mf_set_mesh>("mesh")
        .property<&mf_shared, &mf_set_shared>("sharedMesh", true);
    Class<MeshRenderer>::make<Renderer>("MeshRenderer");
    Class<SortingGroup>::make<Behaviour>("SortingGroup")
        .property<&SortingGroup::sorting_order, &SortingGroup::set_sorting_order>("sortingOrder", true)
        .property<&SortingGroup::sorting_layer_id, &SortingGroup::set_sorting_layer_id>("sortingLayerID", true)
        .property<&group_layer_name, &group_set_layer_name>("sortingLayerName", true);
}

}  // namespace engine
