#pragma once
// 2D physics: rigidbodies, box and circle colliders, triggers and contact callbacks, on Box2D.
//
// One physics world serves the running game; it is stepped after each fixed step's fixed updates
// and emptied by App::init. A collider attaches to the nearest enabled Rigidbody2D on its own
// object or an ancestor; without one it is a static body of its own. Bodies follow their
// transforms (world position, rotation about z, lossy scale): a transform moved by code moves the
// body at the next step, and moving bodies write their pose back after the step.
//
// Contacts are collected inside the step and delivered after it, so a callback may destroy,
// disable or move anything. A behaviour receives them by implementing PhysicsCallbacks2D:
//
//     class Pickup : public Behaviour, public PhysicsCallbacks2D {
//         void on_trigger_enter_2d(Collider2D& other) override { ... }
//     };
//
// Every enabled behaviour of each collider's object gets the callbacks, and so does every one of
// the object of the collider's rigidbody when that is another object. Enter fires in the step the
// contact begins, stay in each later step while touching, exit when it ends or when a collider is
// disabled or destroyed while touching (then with the next step). As in the engine's default,
// contacts need a dynamic body on one side: kinematic and static colliders never meet each other,
// triggers included.
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"

class b2Body;
class b2Fixture;

namespace engine {

class Collider2D;
class Rigidbody2D;

enum class RigidbodyType2D { dynamic = 0, kinematic = 1, static_body = 2 };

struct ContactPoint2D {
    Vector2 point;
    Vector2 normal;  // points from the other collider towards this one
    float separation = 0;
};

// What one side of a collision sees. collider/rigidbody: the other side's; other_collider and
// other_rigidbody: this side's own (the engine's naming).
class Collision2D : public Object {
    ENGINE_CLASS(Collision2D)
public:
    Ref<Collider2D> collider;
    Ref<Collider2D> other_collider;
    Ref<Rigidbody2D> rigidbody;        // none when the other collider has no rigidbody
    Ref<Rigidbody2D> other_rigidbody;
    std::vector<ContactPoint2D> contacts;  // empty at exit
    Vector2 relative_velocity;             // the other body's velocity minus this one's

    int contact_count() const noexcept { return int(contacts.size()); }
    // An index outside the contacts is a script error.
    ContactPoint2D get_contact(int index) const;
};

class PhysicsCallbacks2D {
public:
    virtual ~PhysicsCallbacks2D() = default;
    virtual void on_trigger_enter_2d(Collider2D&) {}
    virtual void on_trigger_stay_2d(Collider2D&) {}
    virtual void on_trigger_exit_2d(Collider2D&) {}
    virtual void on_collision_enter_2d(Collision2D&) {}
    virtual void on_collision_stay_2d(Collision2D&) {}
    virtual void on_collision_exit_2d(Collision2D&) {}
};

// A body exists while the component is on an object active in the hierarchy. Settings made
// before that are kept and applied when it is made.
class Rigidbody2D : public Behaviour {
    ENGINE_CLASS(Rigidbody2D)
public:
    RigidbodyType2D body_type() const noexcept { return type_; }
    void set_body_type(RigidbodyType2D t);
    bool is_kinematic() const noexcept { return type_ == RigidbodyType2D::kinematic; }
    void set_is_kinematic(bool on) { set_body_type(on ? RigidbodyType2D::kinematic : RigidbodyType2D::dynamic); }
    // A body that is not simulated takes part in nothing: no motion, no contacts.
    bool simulated() const noexcept { return simulated_; }
    void set_simulated(bool on);
    float gravity_scale() const noexcept { return gravity_scale_; }
    void set_gravity_scale(float s);
    // The whole mass of a dynamic body, spread over its colliders' areas.
    float mass() const noexcept { return mass_; }
    void set_mass(float m);
    bool freeze_rotation() const noexcept { return freeze_rotation_; }
    void set_freeze_rotation(bool on);

    Vector2 velocity() const;
    void set_velocity(Vector2 v);
    // Degrees per second, counter-clockwise.
    float angular_velocity() const;
    void set_angular_velocity(float deg_per_s);
    Vector2 position() const;
    // Moves the body to the point during the next step (sweeping, so contacts on the way count).
    void move_position(Vector2 p);
    // A force in newtons at the centre of mass for the next step.
    void add_force(Vector2 f);

    b2Body* body() const noexcept { return body_; }

    void on_enable() override;
    void on_disable() override;

private:
    friend class PhysicsWorld2D;
    RigidbodyType2D type_ = RigidbodyType2D::dynamic;
    bool simulated_ = true;
    bool freeze_rotation_ = false;
    float gravity_scale_ = 1;
    float mass_ = 1;
    Vector2 velocity_;
    float angular_velocity_ = 0;
    b2Body* body_ = nullptr;
    bool has_move_ = false;
    Vector2 move_target_;
    Vector2 synced_pos_;
    float synced_angle_ = 0;
};

class Collider2D : public Behaviour {
    ENGINE_CLASS(Collider2D)
public:
    bool is_trigger() const noexcept { return is_trigger_; }
    void set_is_trigger(bool on);
    Vector2 offset() const noexcept { return offset_; }
    void set_offset(Vector2 o);
    // The rigidbody the collider moves with; none for a collider that is a static body of its own
    // and for one that is not enabled.
    Rigidbody2D* attached_rigidbody() const;
    // Whether a world point lies inside the collider as the physics world has it now.
    bool overlap_point(Vector2 p) const;

    b2Fixture* fixture() const noexcept { return fixture_; }

    void on_enable() override;
    void on_disable() override;

protected:
    // The collider's shape in its body's frame.
    struct Shape {
        bool circle = false;
        Vector2 centre;
        float angle = 0;     // radians, relative to the body
        Vector2 half_size;   // boxes
        float radius = 0;    // circles
        bool operator==(const Shape&) const = default;
    };
    // centre: the offset point in the body's frame; angle: relative to the body; scale: lossy.
    virtual Shape shape_at(Vector2 centre, float angle, Vector2 scale) const = 0;
    // Shape settings changed: the fixture follows now rather than at the next step.
    void shape_changed();

private:
    friend class PhysicsWorld2D;
    bool is_trigger_ = false;
    Vector2 offset_;
    b2Fixture* fixture_ = nullptr;
    b2Body* own_body_ = nullptr;     // the static body of a collider without a rigidbody
    Rigidbody2D* attached_ = nullptr;
    Shape shape_;
    Vector2 synced_pos_;
    float synced_angle_ = 0;
    bool live_ = false;
};

class BoxCollider2D : public Collider2D {
    ENGINE_CLASS(BoxCollider2D)
public:
    Vector2 size() const noexcept { return size_; }
    void set_size(Vector2 s);

private:
    Shape shape_at(Vector2 centre, float angle, Vector2 scale) const override;
    Vector2 size_{1, 1};
};

class CircleCollider2D : public Collider2D {
    ENGINE_CLASS(CircleCollider2D)
public:
    float radius() const noexcept { return radius_; }
    void set_radius(float r);

private:
    Shape shape_at(Vector2 centre, float angle, Vector2 scale) const override;
    float radius_ = 0.5f;
};

namespace physics2d {
Vector2 gravity();
void set_gravity(Vector2 g);
// The first enabled collider that contains the world point, none when no collider does.
Collider2D* overlap_point(Vector2 p);
// Empties the world and restores the default gravity (App::init and shutdown).
void reset();
}  // namespace physics2d

// Registers the 2D physics classes for documents and scripts; safe to call more than once.
void register_physics2d_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::ContactPoint2D);
