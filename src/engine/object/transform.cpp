/*
 * Keeps the hierarchy's links and converts placements between local and world space. Local values
 * and parent_ are the source; world maps and their inverses are derived by walking up the parents
 * and are cached against one epoch shared by all transforms, which moved() raises. Code that
 * writes a local value or parent_ directly must therefore call moved() afterwards. Position reads
 * and writes settle a pending layout first, since a layout may replace the local position. An
 * object's place in the order is held by its parent's child list, or by the scene's root list when
 * it has no parent.
 */
#include "engine/object/transform.h"

#include <algorithm>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/scene/world.h"

namespace engine {

namespace {
Vector3 mul(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// A zero divisor yields 0 instead of infinity or NaN, so a flattened axis cannot spread bad values
// into the local placement.
Vector3 div(Vector3 a, Vector3 b) {
    return {b.x != 0 ? a.x / b.x : 0, b.y != 0 ? a.y / b.y : 0, b.z != 0 ? a.z / b.z : 0};
}
}  // namespace

Transform* Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return t;
}

Transform* Transform::child(int index) const {
    if (index < 0 || index >= int(children_.size())) return nullptr;
    return children_[size_t(index)]->transform();
}

// The walk starts at this transform, so it counts as a child of itself; a null ancestor gives
// false.
bool Transform::is_child_of(const Transform* ancestor) const {
    for (auto* t = this; t; t = t->parent_)
        if (t == ancestor) return true;
    return false;
}

Transform* Transform::find(std::string_view path) const {
    const Transform* cur = this;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Empty parts are skipped, so "a//b" and "/a/b" act like "a/b", and an empty path returns
        // this transform.
        if (part.empty()) continue;
        const Transform* next = nullptr;
        // The first child with the name is taken and there is no backtracking: if two children are
        // called "a" and only the second has a "b", "a/b" finds nothing.
        for (auto& c : cur->children_)
            if (c->name() == part) {
                next = c->transform();
                break;
            }
        if (!next) return nullptr;
        cur = next;
    }
    return const_cast<Transform*>(cur);
}

// Also 0 for an object with neither parent nor scene, so 0 alone does not prove that a list holds
// it.
int Transform::sibling_index() const {
    auto* go = game_object();
    const std::vector<Ref<GameObject>>* list = nullptr;
    if (parent_)
        list = &parent_->children_;
    else if (go->scene())
        list = &go->scene()->root_objects();
    if (!list) return 0;
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].get() == go) return int(i);
    return 0;
}

void Transform::set_sibling_index(int index) {
    auto* go = game_object();
    std::vector<Ref<GameObject>>* list = nullptr;
    if (parent_)
        list = &parent_->children_;
    else if (go->scene())
        list = &go->scene()->roots_;
    if (!list) return;
    auto it = std::find_if(list->begin(), list->end(), [go](auto& r) { return r.get() == go; });
    if (it == list->end()) return;
    // Holds the object while it is out of the list, as erasing drops the list's own reference.
    Ref<GameObject> keep = *it;
    list->erase(it);
    // The index counts positions after the removal: in A, B, C, moving A to 2 leaves B, C and
    // gives B, C, A. Out-of-range values go to the nearest end.
    index = std::clamp(index, 0, int(list->size()));
    list->insert(list->begin() + index, std::move(keep));
}

// The number is far above any real list size, and the clamp turns it into the end position.
void Transform::set_as_last_sibling() { set_sibling_index(1 << 30); }

// Leaves the object in no child or root list, so the caller must hold a reference across the call.
// The object's scene pointer is not changed here.
void Transform::detach_from_parent() {
    auto* go = game_object();
    if (parent_) {
        auto& list = parent_->children_;
        list.erase(std::remove_if(list.begin(), list.end(), [go](auto& r) { return r.get() == go; }), list.end());
        parent_ = nullptr;
        moved();
    } else if (go->scene()) {
        World::get().remove_root(go->scene(), go);
    }
}

void Transform::set_parent(Transform* parent, bool world_position_stays) {
    auto* go = game_object();
    // A null parent for an object that is already a scene root is no change either.
    if (parent == parent_ && (parent || go->scene())) return;
    // Covers the transform itself too. A cycle would make the loops that follow parent_ run
    // forever.
    if (parent && parent->is_child_of(this)) {
        log_error("Transform.SetParent, a transform cannot become a child of itself or of its own descendant", go);
        return;
    }
    // Settles the local position under the old parent, before the links it depends on are cut.
    ensure_layout();
    Vector3 wpos{}, wscale{};
    Quaternion wrot{};
    if (world_position_stays) {
        wpos = position();
        wrot = rotation();
        wscale = lossy_scale();
    }
    // Detaching erases the old parent's reference, which could be the last one.
    Ref<GameObject> keep(go);
    Scene* old_scene = go->scene();
    detach_from_parent();
    if (parent) {
        parent_ = parent;
        parent->children_.push_back(keep);
        if (parent->game_object()->scene() != old_scene) go->set_scene_recursive(parent->game_object()->scene());
    } else if (old_scene) {
        World::get().add_root(old_scene, go);
    }  // an object in no scene (a template's) stays in none
    // Solves for local values that reproduce the saved world placement. With an unrotated parent
    // at x = 10 and scale 2, world x = 14 becomes (14 - 10) / 2 = 2, and world scale 6 becomes 3.
    if (world_position_stays) {
        if (parent_) {
            Quaternion prot = parent_->rotation();
            local_rotation_ = prot.inverse() * wrot;
            local_position_ = div(prot.inverse() * (wpos - parent_->position()), parent_->lossy_scale());
            local_scale_ = div(wscale, parent_->lossy_scale());
        } else {
            local_position_ = wpos;
            local_rotation_ = wrot;
            local_scale_ = wscale;
        }
    }
    moved();
    // Needs the new parent and the final local position in place, since a RectTransform derives
    // its anchored position from both.
    parent_changed(world_position_stays);
    go->refresh_active();
}

void Transform::set_local_position(Vector3 p) {
    // A pending layout would make the comparison below use an outdated position and could
    // overwrite a write that was skipped as equal.
    ensure_layout();
    if (p == local_position_) return;
    local_position_ = p;
    moved();
    local_position_written();
}

Vector3 Transform::position() const { return local_to_world().t; }

void Transform::set_position(Vector3 p) {
    ensure_layout();
    Vector3 local = parent_ ? parent_->inverse_transform_point(p) : p;
    if (local == local_position_) return;
    local_position_ = local;
    moved();
    local_position_written();
}

Quaternion Transform::rotation() const { return parent_ ? parent_->rotation() * local_rotation_ : local_rotation_; }

void Transform::set_rotation(Quaternion q) {
    set_local_rotation(parent_ ? parent_->rotation().inverse() * q : q);
}

// Multiplies the scales axis by axis and ignores rotations, so it is inexact when a rotated child
// sits under an unevenly scaled parent.
Vector3 Transform::lossy_scale() const { return parent_ ? mul(parent_->lossy_scale(), local_scale_) : local_scale_; }

const Transform::Affine& Transform::local_to_world() const {
    // Must precede the epoch test, because a layout raises the epoch.
    ensure_layout();
    if (world_epoch_ == epoch_) return world_;
    Affine local;
    local.x = local_rotation_ * Vector3{local_scale_.x, 0, 0};
    local.y = local_rotation_ * Vector3{0, local_scale_.y, 0};
    local.z = local_rotation_ * Vector3{0, 0, local_scale_.z};
    local.t = local_position_;
    if (parent_) {
        const Affine& up = parent_->local_to_world();
        world_ = {up.apply_linear(local.x), up.apply_linear(local.y), up.apply_linear(local.z), up.apply(local.t)};
    } else {
        world_ = local;
    }
    // Stamped after the parent's map is read, as that read can itself run a layout and raise the
    // epoch.
    world_epoch_ = epoch_;
    return world_;
}

bool Transform::world_to_local(Affine& out) const {
    const Affine& m = local_to_world();
    if (inverse_epoch_ != epoch_) {
        // The inverse's rows are the cross products of the columns over the determinant.
        Vector3 r0 = cross(m.y, m.z), r1 = cross(m.z, m.x), r2 = cross(m.x, m.y);
        float det = dot(m.x, r0);
        // The limit also rejects tiny scales: 1e-7 on all three axes gives a determinant of about
        // 1e-21.
        invertible_ = std::fabs(det) > 1e-20f;
        if (invertible_) {
            float k = 1.0f / det;
            r0 = r0 * k;
            r1 = r1 * k;
            r2 = r2 * k;
            // Columns of the inverse from its rows.
            inverse_.x = {r0.x, r1.x, r2.x};
            inverse_.y = {r0.y, r1.y, r2.y};
            inverse_.z = {r0.z, r1.z, r2.z};
            // Uses the three columns just set: from p = M * q + t follows q = inverse(M) * p -
            // inverse(M) * t.
            inverse_.t = inverse_.apply_linear(m.t) * -1.0f;
        }
        inverse_epoch_ = epoch_;
    }
    // When the result is false, this holds no valid inverse for the current map, so callers must
    // test the result first.
    out = inverse_;
    return invertible_;
}

Vector3 Transform::transform_point(Vector3 p) const { return local_to_world().apply(p); }

Vector3 Transform::inverse_transform_point(Vector3 p) const {
    Affine inv;
    if (world_to_local(inv)) return inv.apply(p);
    // A flattened axis maps to 0, as the step-by-step inverse has it.
    Vector3 in_parent = parent_ ? parent_->inverse_transform_point(p) : p;
    // Undoes translation, rotation and scale in that order. Without rotation, an offset of (4, 5,
    // 6) under scale (2, 0, 1) gives (2, 0, 6).
    return div(local_rotation_.inverse() * (in_parent - local_position_), local_scale_);
}

}  // namespace engine
