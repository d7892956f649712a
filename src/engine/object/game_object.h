#pragma once
// Scene objects: name, active flag, layer, hide flags, scene, transform, components in order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/object/transform.h"

namespace engine {

class Scene;

// The engine's hide-flag bits.
namespace hide_flags {
constexpr uint32_t none = 0;
constexpr uint32_t hide_in_hierarchy = 1;
constexpr uint32_t hide_in_inspector = 2;
constexpr uint32_t dont_save_in_editor = 4;
constexpr uint32_t not_editable = 8;
constexpr uint32_t dont_save_in_build = 16;
constexpr uint32_t dont_unload_unused_asset = 32;
constexpr uint32_t dont_save = 4 | 16 | 32;
constexpr uint32_t hide_and_dont_save = 1 | 4 | 8 | 16 | 32;
}  // namespace hide_flags

class GameObject : public Object {
    ENGINE_CLASS(GameObject)
public:
    // A new object at the root of the active scene; rect: placed by a RectTransform (UI).
    static Ref<GameObject> create(std::string name = "New Game Object", bool rect = false);
    // A new object in no scene (part of an object template); it runs no callbacks.
    static Ref<GameObject> create_detached(std::string name, bool rect = false);

    Transform* transform() const noexcept { return transform_; }
    Scene* scene() const noexcept { return scene_; }

    bool active_self() const noexcept { return active_; }
    bool active_in_hierarchy() const noexcept { return active_in_hierarchy_; }
    void set_active(bool on);

    int layer() const noexcept { return layer_; }
    void set_layer(int layer);
    // A free-form label that code looks objects up by ("MainCamera" marks the main camera).
    const std::string& tag() const noexcept { return tag_; }
    void set_tag(std::string tag) { tag_ = std::move(tag); }
    bool compare_tag(std::string_view tag) const noexcept { return tag_ == tag; }
    uint32_t hide_flags() const noexcept { return hide_flags_; }
    void set_hide_flags(uint32_t f) noexcept { hide_flags_ = f; }

    const std::vector<Ref<Component>>& components() const noexcept { return components_; }

    template <class T>
    T* add_component() {
        auto c = Ref<T>(new T());
        attach(c.get());
        return c.live();
    }
    // By registered class name; none (and an error line) when the class is unknown or not a component.
    Component* add_component(std::string_view type_name);

    template <class T>
    T* get_component() const {
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed()) return t;
        return nullptr;
    }
    Component* get_component(const reflect::ClassInfo& cls) const;
    // Components of the subtree in depth-first order.
    template <class T>
    std::vector<T*> get_components_in_children(bool include_inactive = false) const {
        std::vector<T*> out;
        collect<T>(out, include_inactive);
        return out;
    }
    template <class T>
    T* get_component_in_children(bool include_inactive = false) const {
        auto all = get_components_in_children<T>(include_inactive);
        return all.empty() ? nullptr : all.front();
    }

    // Names of the 32 layers; an empty name for an unnamed layer.
    static std::string layer_to_name(int layer);
    static int name_to_layer(std::string_view name);  // -1 when no layer has that name
    static void set_layer_name(int layer, std::string name);

protected:
    void destroy_now() override;

private:
    friend class Transform;
    friend class Component;
    friend class World;
    friend class Scene;
    GameObject();
    ~GameObject() override;
    void attach(Component* c);
    void set_scene_recursive(Scene* s);
    void refresh_active();
    // Every behaviour that is enabled and active leaves the loop and gets its disable callback.
    void disable_live_behaviours();
    template <class T>
    void collect(std::vector<T*>& out, bool include_inactive) const {
        if (!include_inactive && !active_in_hierarchy_) return;
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed()) out.push_back(t);
        for (auto& ch : transform_->children()) ch->collect<T>(out, include_inactive);
    }

    Transform* transform_ = nullptr;
    std::vector<Ref<Component>> components_;
    Scene* scene_ = nullptr;
    std::string tag_ = "Untagged";
    uint32_t hide_flags_ = 0;
    int layer_ = 0;
    bool active_ = true;
    bool active_in_hierarchy_ = false;
    bool pending_destroy_ = false;
    int all_index_ = -1;
};

// Sets every registered object or list field of o to none (used when o is destroyed).
void release_object_fields(Object* o);

template <class C>
Component* reflect::add_component_of(GameObject& go) {
    return go.add_component<C>();
}

}  // namespace engine
