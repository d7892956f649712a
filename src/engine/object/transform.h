#pragma once
// Placement in the hierarchy: parent, ordered children, local and world position/rotation/scale.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"

namespace engine {

class Transform : public Component {
    ENGINE_CLASS(Transform)
public:
    Transform* parent() const noexcept { return parent_; }
    // world_position_stays: keep the world placement (else the local values stay).
    void set_parent(Transform* parent, bool world_position_stays = true);
    Transform* root();

    int child_count() const noexcept { return int(children_.size()); }
    Transform* child(int index) const;
    const std::vector<Ref<GameObject>>& children() const noexcept { return children_; }
    int sibling_index() const;
    void set_sibling_index(int index);
    void set_as_first_sibling() { set_sibling_index(0); }
    void set_as_last_sibling();
    // A descendant by a path of names ("a/b/c"), none when absent.
    Transform* find(std::string_view path) const;
    bool is_child_of(const Transform* ancestor) const;

    Vector3 local_position() const {
        ensure_layout();
        return local_position_;
    }
    void set_local_position(Vector3 p);
    Quaternion local_rotation() const noexcept { return local_rotation_; }
    void set_local_rotation(Quaternion q) {
        if (q == local_rotation_) return;
        local_rotation_ = q;
        moved();
    }
    Vector3 local_scale() const noexcept { return local_scale_; }
    void set_local_scale(Vector3 s) {
        if (s == local_scale_) return;
        local_scale_ = s;
        moved();
    }
    Vector3 local_euler_angles() const { return local_rotation_.euler_angles(); }
    void set_local_euler_angles(Vector3 e) { set_local_rotation(Quaternion::euler(e.x, e.y, e.z)); }

    Vector3 position() const;
    void set_position(Vector3 p);
    Quaternion rotation() const;
    void set_rotation(Quaternion q);
    Vector3 lossy_scale() const;
    // A point from local space to world space and back.
    Vector3 transform_point(Vector3 p) const;
    Vector3 inverse_transform_point(Vector3 p) const;

    // An affine map by its columns: p goes to x * p.x + y * p.y + z * p.z + t.
    struct Affine {
        Vector3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, t{};
        Vector3 apply(Vector3 p) const { return x * p.x + y * p.y + z * p.z + t; }
        Vector3 apply_linear(Vector3 p) const { return x * p.x + y * p.y + z * p.z; }
    };
    // Local to world space. Kept until any transform anywhere changes, so reading the placement
    // of a UI in which nothing moves costs no walk up the hierarchy.
    const Affine& local_to_world() const;
    // Grows with every change of any local value or parent: caches of world placement compare it.
    static uint64_t change_epoch() noexcept { return epoch_; }

protected:
    // A RectTransform works its local position out from its parent's rect on demand: while
    // layout_dirty_ is set, whatever reads the placement first calls update_layout.
    void ensure_layout() const {
        if (layout_dirty_) const_cast<Transform*>(this)->update_layout();
    }
    virtual void update_layout() { layout_dirty_ = false; }
    // The local position was written from outside the layout.
    virtual void local_position_written() {}
    virtual void parent_changed(bool /*world_position_stays*/) {}
    // Every change of a local value or of the parent ends the cached world maps.
    static void moved() noexcept { ++epoch_; }

    bool layout_dirty_ = false;
    Transform* parent_ = nullptr;
    std::vector<Ref<GameObject>> children_;
    Vector3 local_position_{};
    Quaternion local_rotation_{};
    Vector3 local_scale_ = Vector3::one();

private:
    friend class GameObject;
    friend class World;
    void detach_from_parent();
    // The world-to-local map; false when the transform flattens space (a zero scale).
    bool world_to_local(Affine& out) const;

    static inline uint64_t epoch_ = 1;
    mutable uint64_t world_epoch_ = 0;
    mutable uint64_t inverse_epoch_ = 0;
    mutable bool invertible_ = false;
    mutable Affine world_;
    mutable Affine inverse_;
};

}  // namespace engine
