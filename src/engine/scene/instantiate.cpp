#include "engine/scene/instantiate.h"

#include <unordered_map>

#include "engine/log/log.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/world.h"

namespace engine {

namespace {

using reflect::Value;

struct Cloner {
    std::unordered_map<const Object*, Object*> map;
    std::vector<std::pair<Component*, Component*>> pairs;

    Ref<GameObject> copy_tree(GameObject* src, Transform* parent) {
        auto* src_rect = dynamic_cast<RectTransform*>(src->transform());
        auto dst = GameObject::create_detached(src->name(), src_rect != nullptr);
        if (src_rect) {
            auto* d = static_cast<RectTransform*>(dst->transform());
            d->anchor_min = src_rect->anchor_min;
            d->anchor_max = src_rect->anchor_max;
            d->pivot = src_rect->pivot;
            d->anchored_position = src_rect->anchored_position;
            d->size_delta = src_rect->size_delta;
        }
        map[src] = dst.get();
        map[src->transform()] = dst->transform();
        dst->set_active(src->active_self());
        dst->set_layer(src->layer());
        dst->set_hide_flags(src->hide_flags());
        if (parent) dst->transform()->set_parent(parent, false);
        auto* st = src->transform();
        auto* dt = dst->transform();
        dt->set_local_position(st->local_position());
        dt->set_local_rotation(st->local_rotation());
        dt->set_local_scale(st->local_scale());
        for (auto& c : src->components()) {
            if (c.get() == st || c->destroyed()) continue;
            auto* cls = c->reflected_class();
            if (!cls || !cls->add_to) {
                log_error("Instantiate, the component type of " + src->name() + " is not registered and is not copied",
                          src);
                continue;
            }
            Component* copy = cls->add_to(*dst);
            if (c->is_behaviour()) static_cast<Behaviour*>(copy)->set_enabled(static_cast<Behaviour*>(c.get())->enabled());
            map[c.get()] = copy;
            pairs.emplace_back(c.get(), copy);
        }
        for (auto& ch : st->children()) copy_tree(ch.get(), dt);
        return dst;
    }

    void remap(Value& v) {
        if (auto* r = v.get_if<Ref<Object>>()) {
            auto it = map.find(r->get());
            if (it != map.end()) *r = Ref<Object>(it->second);
        } else if (auto* l = v.get_if<std::shared_ptr<reflect::List>>()) {
            if (*l) {
                auto copy = std::make_shared<reflect::List>(**l);
                for (auto& e : *copy) remap(e);
                *l = std::move(copy);
            }
        } else if (auto* s = v.get_if<reflect::StructValue>()) {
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
        for (auto& [src, dst] : pairs) {
            for (auto* m : src->reflected_class()->serialized_members()) {
                Value v = reflect::get_member(*m, static_cast<Object*>(src));
                remap(v);
                reflect::set_member(*m, static_cast<Object*>(dst), std::move(v));
            }
        }
    }
};

}  // namespace

Ref<GameObject> instantiate(GameObject* original, Transform* parent, bool world_position_stays) {
    if (!original || original->destroyed()) {
        log_error("Instantiate, the object to copy is none or destroyed");
        return {};
    }
    Cloner c;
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
