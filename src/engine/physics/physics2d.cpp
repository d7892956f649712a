/*
 * Keeps a Box2D world in step with the components: enabling or disabling a Rigidbody2D or
 * Collider2D adds it to or removes it from the single PhysicsWorld2D, and setters push changed
 * values into the live body or fixture. Each fixed step runs in a set order: transforms into
 * bodies, simulation, bodies back into transforms, then callbacks. Box2D reports contacts to the
 * world object, which queues them as events and hands them to behaviours once the simulation is
 * over. Components hold raw pointers to bodies and fixtures, so whatever destroys one must also
 * null the pointer. The end of the file exposes the same functions to reflection.
 */
#include "engine/physics/physics2d.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/guard.h"

namespace engine {

namespace {

// Components and scripts use degrees, Box2D uses radians: multiply by this when reading a body,
// divide when writing to one.
constexpr float deg_per_rad = 180.0f / std::numbers::pi_v<float>;
constexpr Vector2 default_gravity{0, -9.81f};
// Box2D welds polygon corners closer than its linear slop: a thinner box would not be a box.
constexpr float min_half_size = b2_linearSlop;

Vector2 xy(Vector3 v) { return {v.x, v.y}; }
Vector2 to_v2(b2Vec2 v) { return {v.x, v.y}; }
b2Vec2 to_b2(Vector2 v) { return {v.x, v.y}; }

// Rotation about z, taken from where the x axis points, so a 3D rotation still gives a 2D angle.
float z_angle(const Transform& t) {
    // A quarter turn about z sends the x axis to (0, 1), and atan2(1, 0) gives pi/2. The result
    // lies between -pi and pi, while a body's own angle keeps counting past a full turn.
    Vector3 x = t.rotation() * Vector3{1, 0, 0};
    return std::atan2(x.y, x.x);
}

// Relative beyond 1: float transforms far from the origin must not look like a change each step.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max({1.0f, std::fabs(a), std::fabs(b)}); }
bool near(Vector2 a, Vector2 b) { return near(a.x, b.x) && near(a.y, b.y); }

b2BodyType to_b2(RigidbodyType2D t) {
    switch (t) {
        case RigidbodyType2D::kinematic: return b2_kinematicBody;
        case RigidbodyType2D::static_body: return b2_staticBody;
        default: return b2_dynamicBody;
    }
}

// Reads back the pointer that attach stored in the fixture. It stays valid because remove destroys
// the fixture before the collider leaves the world.
Collider2D* collider_of(b2Fixture* f) { return reinterpret_cast<Collider2D*>(f->GetUserData().pointer); }

}  // namespace

// The one world, the live bodies and colliders, and the contacts between steps.
class PhysicsWorld2D final : public b2ContactListener {
public:
    // Never destroyed: objects released at exit must find it still there.
    static PhysicsWorld2D& get() {
        // Built on first use, which also registers the step hook, so the world exists as soon as a
        // component is enabled or gravity is read.
        static auto* w = new PhysicsWorld2D();
        return *w;
    }

    Vector2 gravity() const { return to_v2(world_->GetGravity()); }
    void set_gravity(Vector2 g) { world_->SetGravity(to_b2(g)); }

    // Pointers are cleared without destroying bodies one by one, since replacing the world frees
    // them together. With body_ null and live_ false, a later on_disable finds nothing to remove.
    // A component still enabled here stays out of the new world until its on_enable runs again.
    void reset() {
        for (auto* rb : bodies_) rb->body_ = nullptr;
        for (auto* c : colliders_) {
            c->fixture_ = nullptr;
            c->own_body_ = nullptr;
            c->attached_ = nullptr;
            c->live_ = false;
        }
        bodies_.clear();
        colliders_.clear();
        pairs_.clear();
        events_.clear();
        make_world();
    }

    // Makes the body from the settings kept in the component, then lets colliders move over to it.
    // body_ must be set before reattach_all, because nearest_rigidbody passes over rigidbodies
    // without a body.
    void add(Rigidbody2D& rb) {
        Transform& t = *rb.transform();
        b2BodyDef def;
        def.type = to_b2(rb.type_);
        def.position = to_b2(xy(t.position()));
        def.angle = z_angle(t);
        def.linearVelocity = to_b2(rb.velocity_);
        def.angularVelocity = rb.angular_velocity_ / deg_per_rad;
        def.gravityScale = rb.gravity_scale_;
        def.fixedRotation = rb.freeze_rotation_;
        def.enabled = rb.simulated_;
        def.userData.pointer = reinterpret_cast<uintptr_t>(&rb);
        rb.body_ = world_->CreateBody(&def);
        // Recording the starting pose keeps the first step from taking it for a move made by code.
        rb.synced_pos_ = to_v2(def.position);
        rb.synced_angle_ = def.angle;
        bodies_.push_back(&rb);
        apply_mass(rb);
        reattach_all();
    }

    void remove(Rigidbody2D& rb) {
        if (!rb.body_) return;
        // The velocities live in the body, so they are copied out before it goes; add gives them
        // to the next body when the component is enabled again.
        rb.velocity_ = to_v2(rb.body_->GetLinearVelocity());
        rb.angular_velocity_ = rb.body_->GetAngularVelocity() * deg_per_rad;
        // Destroying a body also frees its fixtures, so the colliders must let go first or their
        // fixture_ would dangle.
        for (auto* c : colliders_)
            if (c->attached_ == &rb) detach(*c);
        world_->DestroyBody(rb.body_);
        // Cleared before reattach_all, so the freed colliders skip this rigidbody and join one
        // further up or get a static body of their own.
        rb.body_ = nullptr;
        rb.has_move_ = false;
        bodies_.erase(std::find(bodies_.begin(), bodies_.end(), &rb));
        reattach_all();
    }

    void add(Collider2D& c) {
        c.live_ = true;
        colliders_.push_back(&c);
        attach(c);
    }

    // A collider dropped by reset is no longer live and leaves at once, which also keeps erase
    // from being given the end of the list.
    void remove(Collider2D& c) {
        if (!c.live_) return;
        detach(c);
        c.live_ = false;
        colliders_.erase(std::find(colliders_.begin(), colliders_.end(), &c));
    }

    // A change of trigger flag rebuilds the fixture: the contact becomes another kind.
    void rebuild(Collider2D& c) {
        detach(c);
        attach(c);
    }

    // Edits the shape inside the existing fixture, so running contacts go on without an exit and a
    // new enter, unlike rebuild. Does nothing for a collider without a fixture.
    void refresh_shape(Collider2D& c) {
        if (!c.fixture_) return;
        Collider2D::Shape s = shape_of(c);
        // The circle flag needs no comparison: the collider's class decides it, so the fixture's
        // shape is still of the kind attach created and the casts below hold.
        if (near(s.centre, c.shape_.centre) && near(s.angle, c.shape_.angle) && near(s.half_size, c.shape_.half_size) &&
            near(s.radius, c.shape_.radius))
            return;
        c.shape_ = s;
        b2Body* body = c.fixture_->GetBody();
        if (s.circle) {
            auto* circle = static_cast<b2CircleShape*>(c.fixture_->GetShape());
            circle->m_p = to_b2(s.centre);
            circle->m_radius = s.radius;
        } else {
            static_cast<b2PolygonShape*>(c.fixture_->GetShape())->SetAsBox(s.half_size.x, s.half_size.y, to_b2(s.centre), s.angle);
        }
        // A new size or centre changes the area the body's mass is spread over.
        if (c.attached_) apply_mass(*c.attached_);
        // Moving the body onto its own pose refreshes the fixture's place in the broad phase.
        body->SetTransform(body->GetPosition(), body->GetAngle());
        // A sleeping body is not simulated, so without this it could hang in place after its
        // collider shrank away from its support.
        if (body->GetType() != b2_staticBody) body->SetAwake(true);
    }

    // Fixtures have density 1, so Box2D first computes a mass equal to the total area, and the
    // inertia is then scaled to the wanted mass. A 2 by 1 box has mass 2 and central inertia 0.83;
    // for a mass of 6 the factor is 3 and the inertia 2.5. Must run after each fixture is added or
    // removed, since Box2D then recomputes the mass from the areas.
    void apply_mass(Rigidbody2D& rb) {
        if (!rb.body_ || rb.type_ != RigidbodyType2D::dynamic) return;
        rb.body_->ResetMassData();
        b2MassData md;
        rb.body_->GetMassData(&md);
        // Without colliders there is no area to scale from; the mass is still set.
        if (md.mass > 0) md.I *= rb.mass_ / md.mass;
        md.mass = rb.mass_;
        rb.body_->SetMassData(&md);
    }

    // The tree query finds fixtures whose bounding boxes meet a tiny box around the point, and
    // TestPoint then decides exactly. Returning false ends the query at the first hit; with
    // overlapping colliders, which one that is depends on Box2D's tree, not on depth or age.
    // Triggers count as hits too.
    Collider2D* overlap_point(Vector2 p) {
        struct Query : b2QueryCallback {
            b2Vec2 p;
            Collider2D* hit = nullptr;
            bool ReportFixture(b2Fixture* f) override {
                if (!f->TestPoint(p)) return true;
                hit = collider_of(f);
                return false;
            }
        } q;
        q.p = to_b2(p);
        b2AABB box;
        box.lowerBound = q.p - b2Vec2(1e-4f, 1e-4f);
        box.upperBound = q.p + b2Vec2(1e-4f, 1e-4f);
        world_->QueryAABB(&q, box);
        return q.hit;
    }

    void step(float dt) {
        // Queued events keep an otherwise empty world stepping once more: removing the last
        // collider may have left an exit to deliver.
        if (bodies_.empty() && colliders_.empty() && events_.empty()) return;
        // Raised before the simulation, so contacts beginning in it carry this number and get no
        // stay in the same step.
        ++step_no_;
        sync_from_transforms(dt);
        // Eight velocity and three position iterations of the solver: more give stiffer stacks and
        // cost more time.
        world_->Step(dt, 8, 3);
        // Poses are written back before the callbacks run, so these see objects where the step
        // left them.
        sync_to_transforms();
        for (auto& p : pairs_)
            if (p->begin_step != step_no_) events_.push_back(make_event(Phase::stay, p, p->contact));
        dispatch();
    }

private:
    enum class Phase { enter, stay, exit };
    // One touch from begin to end. It is shared between pairs_ and the queued events, so announced
    // is still known when the exit comes. The rigidbodies are noted at the beginning because
    // detach clears the collider's attached_ before the exit is delivered.
    struct Pair {
        Ref<Collider2D> a, b;
        Ref<Rigidbody2D> rb_a, rb_b;
        bool sensor = false;
        bool announced = false;  // enter was delivered: only then does exit follow
        uint64_t begin_step = 0;
        b2Contact* contact = nullptr;
    };
    // A snapshot: by delivery the contact may be gone and the velocities changed.
    struct Event {
        Phase phase;
        std::shared_ptr<Pair> pair;
        std::vector<ContactPoint2D> points;  // for side a; side b sees the normals reversed
        Vector2 velocity_a, velocity_b;
    };

    PhysicsWorld2D() {
        make_world();
        App::get().add_frame_hook(App::Phase::fixed_step, [] { get().step(App::get().time().fixed_delta_time); });
    }

    void make_world() {
        world_ = std::make_unique<b2World>(to_b2(default_gravity));
        // The listener belongs to the world object, so each new world needs it set again or no
        // contact would be reported.
        world_->SetContactListener(this);
    }

    // Starts at the collider's own object and climbs to the root, so a rigidbody on the same
    // object wins over one on a parent. Testing body_ leaves out disabled ones.
    Rigidbody2D* nearest_rigidbody(const Collider2D& c) const {
        for (Transform* t = c.transform(); t; t = t->parent())
            for (auto& comp : t->game_object()->components())
                if (auto* rb = dynamic_cast<Rigidbody2D*>(comp.get()); rb && rb->body_) return rb;
        return nullptr;
    }

    // Needs attached_ already set, and the body already at its transform's pose, since child
    // colliders are measured against the body.
    Collider2D::Shape shape_of(const Collider2D& c) const {
        Transform& t = *c.transform();
        Vector2 scale = xy(t.lossy_scale());
        // On the body's own object only scale matters: an offset of (1, 0) under scale (2, 1) puts
        // the centre at (2, 0), with no relative angle. A collider with its own static body is the
        // same case.
        if (!c.attached_ || c.attached_->game_object() == c.game_object())
            return c.shape_at({c.offset_.x * scale.x, c.offset_.y * scale.y}, 0, scale);
        // A collider on a child: its offset point seen from the body's frame.
        b2Body* body = c.attached_->body_;
        b2Vec2 world = to_b2(xy(t.transform_point({c.offset_.x, c.offset_.y, 0})));
        // b2MulT takes the point into the body's frame: with the body at (5, 0) turned a quarter,
        // world point (5, 2) becomes (2, 0).
        return c.shape_at(to_v2(b2MulT(body->GetTransform(), world)), z_angle(t) - body->GetAngle(), scale);
    }

    // Expects a collider without a fixture; callers that replace one detach it first.
    void attach(Collider2D& c) {
        Rigidbody2D* rb = nearest_rigidbody(c);
        b2Body* body = nullptr;
        if (rb) {
            body = rb->body_;
        } else {
            Transform& t = *c.transform();
            b2BodyDef def;
            def.type = b2_staticBody;
            def.position = to_b2(xy(t.position()));
            def.angle = z_angle(t);
            c.own_body_ = body = world_->CreateBody(&def);
            c.synced_pos_ = to_v2(def.position);
            c.synced_angle_ = def.angle;
        }
        // Set before shape_of, which picks the frame of the shape by it.
        c.attached_ = rb;
        c.shape_ = shape_of(c);
        // Both shapes may live on the stack, as CreateFixture makes its own copy.
        b2PolygonShape box;
        b2CircleShape circle;
        b2FixtureDef def;
        if (c.shape_.circle) {
            circle.m_p = to_b2(c.shape_.centre);
            circle.m_radius = c.shape_.radius;
            def.shape = &circle;
        } else {
            box.SetAsBox(c.shape_.half_size.x, c.shape_.half_size.y, to_b2(c.shape_.centre), c.shape_.angle);
            def.shape = &box;
        }
        // Equal density makes each collider weigh by its area; apply_mass then scales the sum to
        // the rigidbody's mass. Triggers count here as well.
        def.density = 1;
        def.friction = 0.4f;
        def.isSensor = c.is_trigger_;
        def.userData.pointer = reinterpret_cast<uintptr_t>(&c);
        c.fixture_ = body->CreateFixture(&def);
        if (rb) apply_mass(*rb);
    }

    // Contacts of the fixture end here (Box2D reports them), so exits follow with the next step.
    void detach(Collider2D& c) {
        if (c.fixture_) c.fixture_->GetBody()->DestroyFixture(c.fixture_);
        c.fixture_ = nullptr;
        if (c.own_body_) world_->DestroyBody(c.own_body_);
        c.own_body_ = nullptr;
        // The remaining colliders now carry the whole mass of the rigidbody.
        if (auto* rb = std::exchange(c.attached_, nullptr)) apply_mass(*rb);
    }

    // Rigidbodies come and go and objects change parents: each collider joins its nearest body.
    void reattach_all() {
        for (auto* c : colliders_)
            if (!c->fixture_ || nearest_rigidbody(*c) != c->attached_) {
                detach(*c);
                attach(*c);
            }
    }

    // A pose changed by code since the last step moves the body there.
    static void follow_transform(b2Body* body, const Transform& t, Vector2& synced_pos, float& synced_angle) {
        Vector2 pos = xy(t.position());
        float angle = z_angle(t);
        if (pos == synced_pos && angle == synced_angle) return;
        synced_pos = pos;
        synced_angle = angle;
        body->SetTransform(to_b2(pos), angle);
        if (body->GetType() != b2_staticBody) body->SetAwake(true);
    }

    void sync_from_transforms(float dt) {
        // First, so that each collider below has a fixture and its current body.
        reattach_all();
        for (auto* rb : bodies_) {
            follow_transform(rb->body_, *rb->transform(), rb->synced_pos_, rb->synced_angle_);
            if (rb->has_move_) {
                // The body sweeps to the point in this step; its own velocity comes back after it.
                rb->velocity_ = to_v2(rb->body_->GetLinearVelocity());
                // Velocity is distance over time: a target 0.5 units away with a dt of 0.02 needs
                // 25 units per second. dt must not be zero.
                rb->body_->SetLinearVelocity(to_b2((rb->move_target_ - to_v2(rb->body_->GetPosition())) * (1 / dt)));
            }
        }
        // Comes after the bodies have moved, because a child collider's shape is measured from its
        // body's pose.
        for (auto* c : colliders_) {
            if (c->own_body_) follow_transform(c->own_body_, *c->transform(), c->synced_pos_, c->synced_angle_);
            if (c->is_trigger_ != c->fixture_->IsSensor())
                rebuild(*c);
            else
                refresh_shape(*c);
        }
    }

    void sync_to_transforms() {
        for (auto* rb : bodies_) {
            // Restored before the skips below, so no body keeps the sweep velocity. What gravity
            // or impacts did to the velocity in this step is dropped with it.
            if (rb->has_move_) {
                rb->has_move_ = false;
                rb->body_->SetLinearVelocity(to_b2(rb->velocity_));
            }
            if (rb->body_->GetType() == b2_staticBody || !rb->body_->IsEnabled()) continue;
            Vector2 pos = to_v2(rb->body_->GetPosition());
            float angle = rb->body_->GetAngle();
            if (pos == rb->synced_pos_ && angle == rb->synced_angle_) continue;
            Transform& t = *rb->transform();
            // Only x, y and the turn about z come from the body; depth and the other two angles
            // keep the transform's values.
            float z = t.position().z;
            Vector3 e = t.rotation().euler_angles();
            t.set_position({pos.x, pos.y, z});
            t.set_rotation(Quaternion::euler(e.x, e.y, angle * deg_per_rad));
            // What the transform reads back, so only a later change by code counts as a move.
            rb->synced_pos_ = xy(t.position());
            rb->synced_angle_ = z_angle(t);
        }
    }

    // The contact must still exist when this is called. Sensors have no contact points, and an
    // exit has none left, so both return with velocities alone.
    Event make_event(Phase phase, const std::shared_ptr<Pair>& p, b2Contact* contact) const {
        Event e{phase, p, {}, {}, {}};
        b2Fixture* fa = contact->GetFixtureA();
        b2Fixture* fb = contact->GetFixtureB();
        e.velocity_a = to_v2(fa->GetBody()->GetLinearVelocity());
        e.velocity_b = to_v2(fb->GetBody()->GetLinearVelocity());
        if (p->sensor || phase == Phase::exit) return e;
        b2WorldManifold wm;
        contact->GetWorldManifold(&wm);
        int n = contact->GetManifold()->pointCount;
        // Box2D's normal points from A to B; negated it points from the other collider towards
        // side a.
        for (int i = 0; i < n; ++i)
            e.points.push_back({to_v2(wm.points[i]), to_v2(-wm.normal), wm.separations[i]});
        return e;
    }

    // Inside the step: only note what happened.
    void BeginContact(b2Contact* contact) override {
        auto p = std::make_shared<Pair>();
        p->a = collider_of(contact->GetFixtureA());
        p->b = collider_of(contact->GetFixtureB());
        p->rb_a = p->a->attached_;
        p->rb_b = p->b->attached_;
        p->sensor = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
        p->begin_step = step_no_;
        p->contact = contact;
        pairs_.push_back(p);
        events_.push_back(make_event(Phase::enter, p, contact));
    }

    // Also runs outside a step, when detach destroys a touching fixture; the exit then waits in
    // events_.
    void EndContact(b2Contact* contact) override {
        auto it = std::find_if(pairs_.begin(), pairs_.end(), [contact](auto& p) { return p->contact == contact; });
        if (it == pairs_.end()) return;
        auto p = *it;
        pairs_.erase(it);
        // Box2D frees the contact after this call, while queued events may still hold the pair.
        p->contact = nullptr;
        events_.push_back(make_event(Phase::exit, p, contact));
    }

    static bool live(const Ref<Collider2D>& c) { return c.alive() && c->live_; }

    void dispatch() {
        std::vector<Event> events;
        events.swap(events_);  // what the callbacks cause waits for the next step
        for (auto& e : events) {
            Pair& p = *e.pair;
            if (e.phase == Phase::exit) {
                // If an earlier callback disables a collider before its enter is delivered, that
                // enter is dropped, and so is the exit that follows from it.
                if (!p.announced) continue;
            } else {
                // Tested at delivery, not when queued, because callbacks earlier in this loop may
                // have removed either collider.
                if (!live(p.a) || !live(p.b)) continue;
                if (e.phase == Phase::enter) p.announced = true;
            }
            deliver(e, true);
            deliver(e, false);
        }
    }

    // One side of an event: to the behaviours of the collider's object and of its rigidbody's.
    void deliver(const Event& e, bool side_a) {
        Pair& p = *e.pair;
        const Ref<Collider2D>& self = side_a ? p.a : p.b;
        const Ref<Collider2D>& other = side_a ? p.b : p.a;
        const Ref<Rigidbody2D>& rb = side_a ? p.rb_a : p.rb_b;
        // Receivers are gathered before any is called, since a callback may add or remove
        // components and upset the loop over them.
        std::vector<Ref<Behaviour>> to;
        auto collect = [&to](GameObject* go) {
            if (!go || go->destroyed()) return;
            for (auto& c : go->components())
                if (auto* b = dynamic_cast<Behaviour*>(c.get());
                    b && b->is_active_and_enabled() && dynamic_cast<PhysicsCallbacks2D*>(b))
                    to.emplace_back(b);
        };
        collect(self->game_object());
        // When both sit on one object, a second pass would call its behaviours twice.
        if (rb.get() && rb->game_object() != self->game_object()) collect(rb->game_object());
        if (to.empty()) return;

        // One object serves the receivers on this side, so a change made by one callback is seen
        // by the next.
        Ref<Collision2D> collision;
        if (!p.sensor) {
            collision = make_object<Collision2D>();
            collision->collider = other;
            collision->other_collider = self;
            collision->rigidbody = side_a ? p.rb_b : p.rb_a;
            collision->other_rigidbody = rb;
            collision->relative_velocity = side_a ? e.velocity_b - e.velocity_a : e.velocity_a - e.velocity_b;
            collision->contacts = e.points;
            // Points were stored for side a: a normal of (0, 1) there becomes (0, -1) here.
            if (!side_a)
                for (auto& cp : collision->contacts) cp.normal = cp.normal * -1.0f;
        }
        for (auto& b : to) {
            if (!b->is_active_and_enabled()) continue;  // an earlier callback turned it off
            auto* cb = dynamic_cast<PhysicsCallbacks2D*>(b.get());
            guarded(b.get(), [&] {
                if (p.sensor) {
                    if (e.phase == Phase::enter) cb->on_trigger_enter_2d(*other);
                    else if (e.phase == Phase::stay) cb->on_trigger_stay_2d(*other);
                    else cb->on_trigger_exit_2d(*other);
                } else {
                    if (e.phase == Phase::enter) cb->on_collision_enter_2d(*collision);
                    else if (e.phase == Phase::stay) cb->on_collision_stay_2d(*collision);
                    else cb->on_collision_exit_2d(*collision);
                }
            });
        }
    }

    std::unique_ptr<b2World> world_;
    // Neither list owns its entries; components take themselves out in on_disable through remove.
    std::vector<Rigidbody2D*> bodies_;
    std::vector<Collider2D*> colliders_;
    std::vector<std::shared_ptr<Pair>> pairs_;  // touching now, in the order they began
    std::vector<Event> events_;                 // waiting for the end of the next step
    uint64_t step_no_ = 0;
};

// ---- Collision2D ----

ContactPoint2D Collision2D::get_contact(int index) const {
    // Valid indexes run from 0 to contact_count() - 1. A collision passed at exit has no contacts,
    // so any index throws.
    if (index < 0 || index >= contact_count())
        throw reflect::ReflectError("Collision2D.GetContact: no contact " + std::to_string(index) + " of " +
                                    std::to_string(contact_count()));
    return contacts[size_t(index)];
}

// ---- Rigidbody2D ----

void Rigidbody2D::on_enable() { PhysicsWorld2D::get().add(*this); }
void Rigidbody2D::on_disable() { PhysicsWorld2D::get().remove(*this); }

void Rigidbody2D::set_body_type(RigidbodyType2D t) {
    // An enum variable can hold a number outside its named values, and to_b2 would turn that into
    // a dynamic body.
    if (t != RigidbodyType2D::dynamic && t != RigidbodyType2D::kinematic && t != RigidbodyType2D::static_body)
        throw reflect::ReflectError("Rigidbody2D.bodyType: no body type " + std::to_string(int(t)));
    type_ = t;
    if (!body_) return;
    body_->SetType(to_b2(t));
    // Box2D recomputes the mass from the colliders' areas when the type changes, so the set mass
    // is applied again.
    PhysicsWorld2D::get().apply_mass(*this);
}

void Rigidbody2D::set_simulated(bool on) {
    simulated_ = on;
    // Disabling ends the body's contacts, so exits follow with the next step; the fixtures stay
    // and can touch again once enabled.
    if (body_) body_->SetEnabled(on);
}

void Rigidbody2D::set_gravity_scale(float s) {
    gravity_scale_ = s;
    if (body_) body_->SetGravityScale(s);
}

void Rigidbody2D::set_mass(float m) {
    // Zero and negative masses become 0.0001, because Box2D would replace them with 1.
    mass_ = std::max(m, 1e-4f);
    PhysicsWorld2D::get().apply_mass(*this);
}

void Rigidbody2D::set_freeze_rotation(bool on) {
    freeze_rotation_ = on;
    if (body_) body_->SetFixedRotation(on);
}

// While a body exists its own velocity counts; velocity_ is the value kept for when there is none.
Vector2 Rigidbody2D::velocity() const { return body_ ? to_v2(body_->GetLinearVelocity()) : velocity_; }

void Rigidbody2D::set_velocity(Vector2 v) {
    velocity_ = v;
    if (body_) body_->SetLinearVelocity(to_b2(v));
}

float Rigidbody2D::angular_velocity() const {
    return body_ ? body_->GetAngularVelocity() * deg_per_rad : angular_velocity_;
}

void Rigidbody2D::set_angular_velocity(float deg_per_s) {
    angular_velocity_ = deg_per_s;
    if (body_) body_->SetAngularVelocity(deg_per_s / deg_per_rad);
}

Vector2 Rigidbody2D::position() const {
    // A transform moved by code shows here only after the next step has moved the body.
    if (body_) return to_v2(body_->GetPosition());
    return transform() ? xy(transform()->position()) : Vector2{};
}

void Rigidbody2D::move_position(Vector2 p) {
    if (!body_) {
        // No body to sweep: the object is simply placed.
        if (auto* t = transform()) t->set_position({p.x, p.y, t->position().z});
        return;
    }
    // The target waits for the next step, and a second call before it replaces the first.
    has_move_ = true;
    move_target_ = p;
}

void Rigidbody2D::add_force(Vector2 f) {
    // Forces add up until the next step, which clears them; the last argument wakes a sleeping
    // body. Without a body the force is lost.
    if (body_) body_->ApplyForceToCenter(to_b2(f), true);
}

// ---- colliders ----

void Collider2D::on_enable() { PhysicsWorld2D::get().add(*this); }
void Collider2D::on_disable() { PhysicsWorld2D::get().remove(*this); }

void Collider2D::set_is_trigger(bool on) {
    // Setting the same value must not rebuild the fixture, which would end and restart its
    // contacts.
    if (on == is_trigger_) return;
    is_trigger_ = on;
    if (live_) PhysicsWorld2D::get().rebuild(*this);
}

void Collider2D::set_offset(Vector2 o) {
    offset_ = o;
    shape_changed();
}

void Collider2D::shape_changed() {
    // Before the collider is enabled there is no fixture to change; attach reads the settings
    // then.
    if (live_) PhysicsWorld2D::get().refresh_shape(*this);
}

Rigidbody2D* Collider2D::attached_rigidbody() const { return attached_; }

bool Collider2D::overlap_point(Vector2 p) const { return fixture_ && fixture_->TestPoint(to_b2(p)); }

void BoxCollider2D::set_size(Vector2 s) {
    size_ = s;
    shape_changed();
}

Collider2D::Shape BoxCollider2D::shape_at(Vector2 centre, float angle, Vector2 scale) const {
    Shape s;
    s.centre = centre;
    s.angle = angle;
    // The sign is dropped because a negative scale mirrors the box: size (1, 1) under scale (-2,
    // 3) gives half sizes (1, 1.5). The lower limit applies to each axis, so a zero size still
    // makes a valid box.
    s.half_size = {std::max(std::fabs(size_.x * scale.x) / 2, min_half_size),
                   std::max(std::fabs(size_.y * scale.y) / 2, min_half_size)};
    return s;
}

void CircleCollider2D::set_radius(float r) {
    radius_ = r;
    shape_changed();
}

// A Box2D circle cannot become an ellipse, so the larger axis scale counts: radius 0.5 under scale
// (2, -3) gives 1.5. The angle is ignored, as turning a circle changes nothing.
Collider2D::Shape CircleCollider2D::shape_at(Vector2 centre, float, Vector2 scale) const {
    Shape s;
    s.circle = true;
    s.centre = centre;
    s.radius = std::max(std::fabs(radius_) * std::max(std::fabs(scale.x), std::fabs(scale.y)), min_half_size);
    return s;
}

// ---- the world ----

namespace physics2d {
Vector2 gravity() { return PhysicsWorld2D::get().gravity(); }
void set_gravity(Vector2 g) { PhysicsWorld2D::get().set_gravity(g); }
Collider2D* overlap_point(Vector2 p) { return PhysicsWorld2D::get().overlap_point(p); }
void reset() { PhysicsWorld2D::get().reset(); }
}  // namespace physics2d

namespace {

Collider2D* col_collider(Collision2D* c) { return c->collider.get(); }
Collider2D* col_other_collider(Collision2D* c) { return c->other_collider.get(); }
Rigidbody2D* col_rigidbody(Collision2D* c) { return c->rigidbody.get(); }
Rigidbody2D* col_other_rigidbody(Collision2D* c) { return c->other_rigidbody.get(); }
// The other collider may be gone by the time a script asks, so its object is looked up only if it
// is still there.
GameObject* col_game_object(Collision2D* c) { return c->collider.get() ? c->collider->game_object() : nullptr; }
Vector2 col_relative_velocity(Collision2D* c) { return c->relative_velocity; }
std::vector<ContactPoint2D> col_contacts(Collision2D* c) { return c->contacts; }

struct Physics2DApi {
    static Vector2 gravity() { return physics2d::gravity(); }
    static void setGravity(Vector2 g) { physics2d::set_gravity(g); }
    static Collider2D* OverlapPoint(Vector2 p) { return physics2d::overlap_point(p); }
};

}  // namespace

void register_physics2d_types() {
    // Later calls return at once, so the classes are registered a single time.
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<RigidbodyType2D>("RigidbodyType2D")
        .value("Dynamic", RigidbodyType2D::dynamic)
        .value("Kinematic", RigidbodyType2D::kinematic)
        .value("Static", RigidbodyType2D::static_body);
    Class<ContactPoint2D>("ContactPoint2D")
        .field<&ContactPoint2D::point>("point")
        .field<&ContactPoint2D::normal>("normal")
        .field<&ContactPoint2D::separation>("separation");
    Class<Rigidbody2D>::make<Component>("Rigidbody2D")
        .property<&Rigidbody2D::body_type, &Rigidbody2D::set_body_type>("bodyType", true)
        .property<&Rigidbody2D::simulated, &Rigidbody2D::set_simulated>("simulated", true)
        .property<&Rigidbody2D::gravity_scale, &Rigidbody2D::set_gravity_scale>("gravityScale", true)
        .property<&Rigidbody2D::mass, &Rigidbody2D::set_mass>("mass", true)
        .property<&Rigidbody2D::freeze_rotation, &Rigidbody2D::set_freeze_rotation>("freezeRotation", true)
        .property<&Rigidbody2D::is_kinematic, &Rigidbody2D::set_is_kinematic>("isKinematic")
        .property<&Rigidbody2D::velocity, &Rigidbody2D::set_velocity>("velocity")
        .property<&Rigidbody2D::angular_velocity, &Rigidbody2D::set_angular_velocity>("angularVelocity")
        .property<&Rigidbody2D::position>("position")
        .method<&Rigidbody2D::move_position>("MovePosition")
        .method<&Rigidbody2D::add_force>("AddForce");
    Class<Collider2D>::make<Behaviour>("Collider2D")
        .property<&Collider2D::is_trigger, &Collider2D::set_is_trigger>("isTrigger", true)
        .property<&Collider2D::offset, &Collider2D::set_offset>("offset", true)
        .property<&Collider2D::attached_rigidbody>("attachedRigidbody")
        .method<&Collider2D::overlap_point>("OverlapPoint");
    Class<BoxCollider2D>::make<Collider2D>("BoxCollider2D")
        .property<&BoxCollider2D::size, &BoxCollider2D::set_size>("size", true);
    Class<CircleCollider2D>::make<Collider2D>("CircleCollider2D")
        .property<&CircleCollider2D::radius, &CircleCollider2D::set_radius>("radius", true);
    // The Ref fields go through the col_ functions, which hand scripts plain pointers.
    Class<Collision2D>::make<Object>("Collision2D")
        .property<&col_collider>("collider")
        .property<&col_other_collider>("otherCollider")
        .property<&col_rigidbody>("rigidbody")
        .property<&col_other_rigidbody>("otherRigidbody")
        .property<&col_game_object>("gameObject")
        .property<&col_relative_velocity>("relativeVelocity")
        .property<&col_contacts>("contacts")
        .property<&Collision2D::contact_count>("contactCount")
        .method<&Collision2D::get_contact>("GetContact");
    Class<Physics2DApi>("Physics2D")
        .no_patch()
        .static_property<&Physics2DApi::gravity, &Physics2DApi::setGravity>("gravity")
        .static_method<&Physics2DApi::OverlapPoint>("OverlapPoint");
}

}  // namespace engine
