/*
 * Copies a game object and its descendants in two stages. Cloner first recreates the tree of
 * objects and components and notes each original with its copy. It then copies the serialised
 * members by a plan kept per class, pointing references within the tree at the copies and leaving
 * references to outside objects alone. The second stage waits for the whole tree because a
 * component may refer to one further down. Only then is the copy put under its parent or into a
 * scene. The component overload copies the whole object and returns the component of the same
 * class.
 */
#include "engine/scene/instantiate.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "engine/log/log.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/world.h"

namespace engine {

namespace {

using reflect::Kind;
using reflect::Value;

// Whether a value of this type can hold a reference to an object, which a copy must remap.
bool may_hold_object(const reflect::TypeInfo& t, int depth = 0) {
    switch (t.kind) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::Float:
        case Kind::String:
        case Kind::Bytes:
        case Kind::Enum: return false;
        // A list without a known element type is assumed to hold objects.
        case Kind::List: return !t.elem || may_hold_object(*t.elem, depth + 1);
        case Kind::Struct:
            // The depth limit ends the recursion for a struct that contains a list of itself.
            // Answering true is the cautious choice: it costs the slower path, while a wrong false
            // would leave references to the originals in the copy.
            if (!t.cls || depth > 8) return true;
            for (auto& m : t.cls->members)
                if (!m.is_static && may_hold_object(m.type, depth + 1)) return true;
            return false;
        default: return true;
    }
}

// The serialised members of a class in order, each copied straight from field to field when it
// can hold no object reference, else through the generic path with its references remapped.
struct CopyStep {
    const reflect::MemberInfo* member;
    bool direct;
};

// Builds the plan on the first call for a class and reuses it. A class with 2 members whose base
// has 3 is stored with 5; registering one more makes 6, and the plan is rebuilt.
const std::vector<CopyStep>& copy_plan(const reflect::ClassInfo& cls) {
    struct Plan {
        size_t members = 0;  // of the class and its bases when made: members added later remake it
        bool made = false;
        std::vector<CopyStep> steps;
    };
    static std::unordered_map<const reflect::ClassInfo*, Plan> plans;  // main thread only
    size_t members = 0;
    for (auto* c = &cls; c; c = c->base) members += c->members.size();
    // References to elements of an unordered_map survive insertions. copy_members needs this:
    // while it walks one plan, an embedded object may add the plan of another class.
    Plan& plan = plans[&cls];
    if (!plan.made || plan.members != members) {
        plan.steps.clear();
        for (auto* m : cls.serialized_members()) plan.steps.push_back({m, m->copy && !may_hold_object(m->type)});
        plan.members = members;
        plan.made = true;
    }
    return plan.steps;
}

struct Cloner {
    // Each original of the tree with its copy; sorted by the original once the tree is copied.
    std::vector<std::pair<const Object*, Object*>> map;
    // Just the components, whose members are copied later; the map also holds objects and
    // transforms, which copy_tree has already dealt with.
    std::vector<std::pair<Component*, Component*>> pairs;

    // A binary search, valid only after copy_fields has sorted the map. Returns null for an object
    // outside the tree. std::less is used because it orders unrelated pointers, which a plain <
    // does not guarantee.
    Object* copy_of(const Object* original) const {
        auto it = std::lower_bound(map.begin(), map.end(), original, [](const auto& e, const Object* o) {
            return std::less<const Object*>()(e.first, o);
        });
        return it != map.end() && it->first == original ? it->second : nullptr;
    }

    // Copies the object, then its children by recursion, one call level per level of the
    // hierarchy. Component members keep their initial values until copy_fields.
    Ref<GameObject> copy_tree(GameObject* src, Transform* parent) {
        auto* src_rect = dynamic_cast<RectTransform*>(src->transform());
        auto dst = GameObject::create_detached(src->name(), src_rect != nullptr);
        map.emplace_back(src, dst.get());
        map.emplace_back(src->transform(), dst->transform());
        dst->set_active(src->active_self());
        dst->set_layer(src->layer());
        dst->set_hide_flags(src->hide_flags());
        dst->set_tag(src->tag());
        if (parent) dst->transform()->set_parent(parent, false);
        auto* st = src->transform();
        auto* dt = dst->transform();
        dt->set_local_position(st->local_position());
        dt->set_local_rotation(st->local_rotation());
        dt->set_local_scale(st->local_scale());
        if (src_rect) {
            // After the local position, which would otherwise move the anchored position.
            auto* d = static_cast<RectTransform*>(dt);
            d->set_anchor_min(src_rect->anchor_min());
            d->set_anchor_max(src_rect->anchor_max());
            d->set_pivot(src_rect->pivot());
            d->set_size_delta(src_rect->size_delta());
            d->set_anchored_position(src_rect->anchored_position());
        }
        for (auto& c : src->components()) {
            // The transform came with create_detached and is already in the map; adding it again
            // would give the copy two.
            if (c.get() == st || c->destroyed()) continue;
            auto* cls = c->reflected_class();
            if (!cls || !cls->add_to) {
                log_error("Instantiate, the component type of " + src->name() + " is not registered and is not copied",
                          src);
                continue;
            }
            Component* copy = cls->add_to(*dst);
            // The enabled state is carried over here, separately from the members in the copy
            // plan.
            if (c->is_behaviour()) static_cast<Behaviour*>(copy)->set_enabled(static_cast<Behaviour*>(c.get())->enabled());
            map.emplace_back(c.get(), copy);
            pairs.emplace_back(c.get(), copy);
        }
        for (auto& ch : st->children()) copy_tree(ch.get(), dt);
        return dst;
    }

    void remap(Value& v) {
        if (auto* r = v.get_if<Ref<Object>>()) {
            // A reference to something outside the tree, or to nothing, has no entry and stays as
            // it is.
            if (Object* copy = copy_of(r->get())) *r = Ref<Object>(copy);
        } else if (auto* l = v.get_if<std::shared_ptr<reflect::List>>()) {
            if (*l) {
                // The list is held by a shared pointer that the original may also use, so a new
                // list is changed in its place.
                auto copy = std::make_shared<reflect::List>(**l);
                for (auto& e : *copy) remap(e);
                *l = std::move(copy);
            }
        } else if (auto* s = v.get_if<reflect::StructValue>()) {
            // Reads each settable member and writes back those that can contain references, so a
            // reference inside a list inside a struct is reached too.
            for (auto& m : s->cls->members) {
                if (m.is_static || !m.set) continue;
                Value inner = reflect::get_member(m, s->data.get());
                if (inner.is<Ref<Object>>() || inner.is<std::shared_ptr<reflect::List>>() ||
                    inner.is<reflect::StructValue>()) {
                    remap(inner);
                    reflect::set_member(m, s->data.get(), std::move(inner));
                }
            }
        }
    }

    void copy_fields() {
        // Has to come before any copy_members call, because remap looks up originals by binary
        // search.
        std::sort(map.begin(), map.end(),
                  [](const auto& a, const auto& b) { return std::less<const Object*>()(a.first, b.first); });
        for (auto& [src, dst] : pairs) copy_members(src, dst);
    }

    void copy_members(Object* from, Object* to) {
        for (const CopyStep& step : copy_plan(*from->reflected_class())) {
            // A direct step goes from field to field without building a Value.
            if (step.direct) {
                step.member->copy(from, to);
                continue;
            }
            Value v = reflect::get_member(*step.member, from);
            auto& t = step.member->type;
            if (t.kind == Kind::Object && t.cls && t.cls->is_embedded()) {
                // Each copy owns its own: its members are copied, not the reference.
                Value own = reflect::get_member(*step.member, to);
                auto* a = v.get_if<Ref<Object>>();
                auto* b = own.get_if<Ref<Object>>();
                // Copied only when both sides hold an object, the two are distinct and their
                // classes match, since one plan is used for both; otherwise the copy keeps its own
                // as made.
                if (a && *a && b && *b && a->get() != b->get() && (*a)->reflected_class() == (*b)->reflected_class())
                    copy_members(a->get(), b->get());
                continue;
            }
            remap(v);
            reflect::set_member(*step.member, to, std::move(v));
        }
    }
};

}  // namespace

// Returns none, after logging an error, when the original is missing or destroyed or a member
// cannot be copied.
Ref<GameObject> instantiate(GameObject* original, Transform* parent, bool world_position_stays) {
    if (!original || original->destroyed()) {
        log_error("Instantiate, the object to copy is none or destroyed");
        return {};
    }
    Cloner c;
    // Copied without a parent first, so a failure while copying fields leaves the destination
    // untouched.
    auto copy = c.copy_tree(original, nullptr);
    copy->set_name(original->name() + "(Clone)");
    try {
        c.copy_fields();
    } catch (const std::exception& e) {
        log_error(std::string("Instantiate, ") + e.what(), original);
        destroy_immediate(copy.get());
        return {};
    }
    if (parent && !parent->destroyed()) {
        // Take an original at local (1, 2, 3) and an unrotated, unscaled parent at (10, 0, 0).
        // When true the copy ends at world (1, 2, 3); when false it keeps that local position and
        // ends at world (11, 2, 3). The scale stays local either way.
        if (world_position_stays) {
            // The template's placement counts as world placement.
            Vector3 p = copy->transform()->local_position();
            Quaternion r = copy->transform()->local_rotation();
            copy->transform()->set_parent(parent, false);
            copy->transform()->set_position(p);
            copy->transform()->set_rotation(r);
        } else {
            copy->transform()->set_parent(parent, false);
        }
    } else {
        // Also reached when a parent was given but is destroyed: the copy becomes a root of the
        // active scene, which is created if there is none.
        auto& w = World::get();
        Scene* s = w.active_scene();
        if (!s) s = w.create_scene("Untitled");
        w.add_root(s, copy.get());
    }
    return copy;
}

Component* instantiate(Component* original, Transform* parent, bool world_position_stays) {
    if (!original || original->destroyed()) {
        log_error("Instantiate, the object to copy is none or destroyed");
        return nullptr;
    }
    auto go = original->game_object();
    size_t index = 0;
    for (; index < go->components().size(); ++index)
        if (go->components()[index].get() == original) break;
    auto copy = instantiate(go, parent, world_position_stays);
    if (!copy) return nullptr;
    // Unregistered components are not copied, so match by class.
    auto* cls = original->reflected_class();
    return cls ? copy->get_component(*cls) : nullptr;
}

}  // namespace engine
