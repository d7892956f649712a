/*
 * Builds scene objects, works out whether each is active, and drives the behaviour callbacks that
 * follow from it. An object is active in the hierarchy when its own switch is on, it has a scene
 * and its parent is active; refresh_active caches that result and passes changes down the tree.
 * Callbacks can change the very state being walked, so loops go by index or over copies and
 * conditions are tested again after each callback. Destruction runs the callbacks first and takes
 * the structure apart afterwards.
 */
#include "engine/object/game_object.h"

#include <algorithm>
#include <array>

#include "engine/log/log.h"
#include "engine/object/guard.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/world.h"

namespace engine {

namespace {
std::array<std::string, 32>& layer_names() {
    static std::array<std::string, 32> names = [] {
        std::array<std::string, 32> n;
        n[0] = "Default";
        n[1] = "TransparentFX";
        n[2] = "Ignore Raycast";
        n[4] = "Water";
        n[5] = "UI";
        return n;
    }();
    return names;
}
}  // namespace

GameObject::GameObject() = default;

GameObject::~GameObject() {
    // An object that was never destroyed (a template's, freed with its last reference) leaves the registry here.
    if (all_index_ >= 0) World::get().unregister_object(this);
}

// The transform becomes the first component; components_ owns it and transform_ is a plain pointer
// to it. With no scene set, the object cannot become active yet.
Ref<GameObject> GameObject::create_detached(std::string name, bool rect) {
    Ref<GameObject> go(new GameObject());
    go->set_name(std::move(name));
    auto t = Ref<Transform>(rect ? new RectTransform() : new Transform());
    t->go_ = go.get();
    go->transform_ = t.get();
    go->components_.push_back(t);
    World::get().register_object(go.get());
    return go;
}

Ref<GameObject> GameObject::create(std::string name, bool rect) {
    auto go = create_detached(std::move(name), rect);
    auto& w = World::get();
    Scene* s = w.active_scene();
    if (!s) s = w.create_scene("Untitled");
    w.add_root(s, go.get());
    return go;
}

void GameObject::set_active(bool on) {
    if (active_ == on || destroyed()) return;
    // Under an inactive parent this records the wish only: refresh_active computes false again and
    // calls nothing until the parent turns active.
    active_ = on;
    refresh_active();
}

void GameObject::set_layer(int layer) {
    if (layer < 0 || layer > 31) {
        log_error("GameObject.layer, a layer must lie in 0 to 31", this);
        return;
    }
    layer_ = layer;
}

std::string GameObject::layer_to_name(int layer) {
    return layer >= 0 && layer < 32 ? layer_names()[size_t(layer)] : std::string();
}

// Unnamed slots are skipped, so an empty name gives -1 and not the first free slot. With duplicate
// names the lowest index wins.
int GameObject::name_to_layer(std::string_view name) {
    for (int i = 0; i < 32; ++i)
        if (!layer_names()[size_t(i)].empty() && layer_names()[size_t(i)] == name) return i;
    return -1;
}

void GameObject::set_layer_name(int layer, std::string name) {
    if (layer >= 0 && layer < 32) layer_names()[size_t(layer)] = std::move(name);
}

// On an inactive object the component is only stored, and awake waits for refresh_active.
void GameObject::attach(Component* c) {
    c->go_ = this;
    components_.emplace_back(c);
    if (!active_in_hierarchy_ || !c->is_behaviour()) return;
    auto* b = static_cast<Behaviour*>(c);
    // Set before the call, so that an awake which switches the object off and on again is not
    // called a second time.
    b->awoken_ = true;
    guarded(b, [b] { b->awake(); });
    // awake may have disabled or destroyed the behaviour, deactivated the object, or already gone
    // live through set_enabled, so all of these are tested again.
    if (b->enabled_ && !b->destroyed() && active_in_hierarchy_ && b->live_index_ < 0) {
        World::get().behaviour_became_live(b);
        guarded(b, [b] { b->on_enable(); });
    }
}

Component* GameObject::add_component(std::string_view type_name) {
    auto* cls = reflect::Registry::instance().find(type_name);
    if (!cls || !cls->add_to) {
        log_error("GameObject.AddComponent, " + clip_for_log(type_name) + " is not a registered component type", this);
        return nullptr;
    }
    return cls->add_to(*this);
}

// Returns the first match in list order; a class derived from cls matches too.
Component* GameObject::get_component(const reflect::ClassInfo& cls) const {
    for (auto& c : components_) {
        if (c->destroyed()) continue;
        auto* ci = c->reflected_class();
        if ((ci && ci->is_a(cls)) || (cls.is_instance && cls.is_instance(c.get()))) return c.get();
    }
    return nullptr;
}

// Changes scene pointers only; active_in_hierarchy_ keeps its old value until refresh_active runs.
void GameObject::set_scene_recursive(Scene* s) {
    scene_ = s;
    for (auto& ch : transform_->children_) ch->set_scene_recursive(s);
}

void GameObject::refresh_active() {
    if (destroyed()) return;
    Transform* p = transform_->parent();
    bool now = active_ && scene_ != nullptr && (!p || p->game_object()->active_in_hierarchy_);
    if (now == active_in_hierarchy_) {
        // A parent's change does not reach children whose own state did not change.
        return;
    }
    // Stored before the callbacks and the children's refresh, since both attach and the children
    // read it.
    active_in_hierarchy_ = now;
    Ref<GameObject> keep(this);
    auto& w = World::get();
    if (now) {
        // The size is read anew because awake may add components. attach has already woken those,
        // and the checks below pass over them. The loop ends early when a callback deactivates the
        // object.
        for (size_t i = 0; i < components_.size() && active_in_hierarchy_; ++i) {
            Component* c = components_[i].get();
            if (!c->is_behaviour() || c->destroyed()) continue;
            auto* b = static_cast<Behaviour*>(c);
            if (!b->awoken_) {
                b->awoken_ = true;
                guarded(b, [b] { b->awake(); });
            }
            if (b->enabled_ && !b->destroyed() && active_in_hierarchy_ && b->live_index_ < 0) {
                w.behaviour_became_live(b);
                guarded(b, [b] { b->on_enable(); });
            }
        }
    } else {
        disable_live_behaviours();
    }
    // Callbacks may move children, so a copy is walked and those that now have another parent are
    // left out.
    auto children = transform_->children_;
    for (auto& ch : children)
        if (ch->transform_->parent_ == transform_) ch->refresh_active();
}

// awoken_ stays set, so a later activation calls on_enable without a second awake.
void GameObject::disable_live_behaviours() {
    auto& w = World::get();
    for (size_t i = 0; i < components_.size(); ++i) {
        Component* c = components_[i].get();
        if (!c->is_behaviour()) continue;
        auto* b = static_cast<Behaviour*>(c);
        if (b->live_index_ >= 0) {
            w.behaviour_left_live(b);
            guarded(b, [b] { b->on_disable(); });
        }
    }
}

// Destroys the subtree in a fixed order: own on_disable, then the children completely, then own
// on_destroy. A parent's on_destroy therefore runs after those of its children.
void GameObject::destroy_now() {
    if (destroyed()) return;
    Ref<GameObject> keep(this);
    auto& w = World::get();
    disable_live_behaviours();
    active_in_hierarchy_ = false;
    // Each child detaches itself from this list while being destroyed, hence the copy.
    auto children = transform_->children_;
    for (auto& ch : children) ch->destroy_now();
    for (size_t i = 0; i < components_.size(); ++i) {
        Component* c = components_[i].get();
        if (c->is_behaviour()) {
            auto* b = static_cast<Behaviour*>(c);
            if (b->awoken_ && !b->destroyed()) guarded(b, [b] { b->on_destroy(); });
        }
    }
    // Marked only after the last on_destroy, because get_component skips destroyed components and
    // on_destroy could not find its siblings otherwise.
    for (auto& c : components_) c->mark_destroyed();
    mark_destroyed();
    transform_->detach_from_parent();
    scene_ = nullptr;
    w.unregister_object(this);
    // Components often reference their own object or siblings; dropping their object fields and
    // the component list breaks those cycles so the memory goes once outside handles are gone.
    for (auto& c : components_) release_object_fields(c.get());
    // The old list is held in a local until the end, so components are released only once
    // components_ is in its final state.
    std::vector<Ref<Component>> dropped;
    dropped.swap(components_);
    // transform_ does not own its target; this entry keeps the pointer valid for those still
    // holding the destroyed object.
    components_.emplace_back(transform_);
}

// Walks the class and its bases, setting instance fields of object or list kind to a default
// value. Lists are reset whatever their elements are; properties and members without a setter stay
// as they are.
void release_object_fields(Object* o) {
    auto* cls = o->reflected_class();
    for (auto* c = cls; c; c = c->base)
        for (auto& m : c->members) {
            if (m.is_static || m.is_property || !m.set) continue;
            if (m.type.kind != reflect::Kind::Object && m.type.kind != reflect::Kind::List) continue;
            reflect::ValueFrame f({reflect::Value()});
            m.set(static_cast<Object*>(o), f);
        }
}

}  // namespace engine
