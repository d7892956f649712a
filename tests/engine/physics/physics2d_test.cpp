/*
 * Runs bodies and colliders through whole app frames and checks positions, overlap queries and
 * contact callbacks. A test builds objects with the fixture's helpers, attaches Contacts
 * components through listen() and then steps the app. The callbacks append text lines to one
 * journal shared by the listeners, and the tests count or compare those lines. Listeners have to
 * be attached through listen() before stepping, because that is what points them at the journal.
 * Further tests create the same components from a scene document and from a Lua script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "engine/lua/lua_env.h"
#include "engine/physics/physics2d.h"
#include "engine/reflect/engine_types.h"

namespace {

using namespace engine;

// Notes every contact callback as "<object> <kind> <phase> <other object> @<frame>".
class Contacts : public Behaviour, public PhysicsCallbacks2D {
    ENGINE_CLASS(Contacts)
public:
    // Not owned, and used by note() without a null check, so it must be set before the first
    // callback arrives.
    std::vector<std::string>* journal = nullptr;
    // Runs after the line has been noted, so the entry is in the journal even if the handler
    // destroys the other object.
    std::function<void(Collider2D& other)> on_enter;
    // Holds the enter and exit records but no stays. The references let a test look at a record
    // after the step that produced it.
    std::vector<Ref<Collision2D>> collisions;

    void on_trigger_enter_2d(Collider2D& o) override {
        note("trigger enter", o);
        if (on_enter) on_enter(o);
    }
    void on_trigger_stay_2d(Collider2D& o) override { note("trigger stay", o); }
    void on_trigger_exit_2d(Collider2D& o) override { note("trigger exit", o); }
    void on_collision_enter_2d(Collision2D& c) override {
        collisions.emplace_back(&c);
        note("collision enter", *c.collider);
        if (on_enter) on_enter(*c.collider);
    }
    void on_collision_stay_2d(Collision2D& c) override { note("collision stay", *c.collider); }
    void on_collision_exit_2d(Collision2D& c) override {
        collisions.emplace_back(&c);
        note("collision exit", *c.collider);
    }

private:
    // Writes the listener's own object first, so one contact with listeners on both sides gives
    // two different lines.
    void note(const std::string& what, Collider2D& other) {
        journal->push_back(name() + " " + what + " " + other.name() + " @" +
                           std::to_string(App::get().time().frame_count));
    }
};

class Physics2D : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_engine_types();
        // The tests count on one fixed step per default frame, so step(60) covers 1.2 seconds.
        app().time().fixed_delta_time = 0.02f;
    }

    Ref<GameObject> object(const std::string& name, Vector2 at) {
        auto go = GameObject::create(name);
        go->transform()->set_position({at.x, at.y, 0});
        return go;
    }
    Contacts* listen(GameObject& go) {
        auto* c = go.add_component<Contacts>();
        c->journal = &journal;
        return c;
    }
    BoxCollider2D* box(GameObject& go, Vector2 size) {
        auto* b = go.add_component<BoxCollider2D>();
        b->set_size(size);
        return b;
    }
    // Lines of the journal that contain the text.
    std::vector<std::string> lines(const std::string& part) const {
        std::vector<std::string> out;
        for (auto& l : journal)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }

    std::vector<std::string> journal;
};

TEST_F(Physics2D, FallingBoxLandsEntersOnceStaysWhileRestingAndExitsWhenMovedAway) {
    auto ground = object("ground", {0, 0});
    box(*ground, {10, 1});
    listen(*ground);
    auto crate = object("crate", {0, 3});
    auto* rb = crate->add_component<Rigidbody2D>();
    auto* crate_box = box(*crate, {1, 1});
    auto* crate_log = listen(*crate);

    step(100);
    // Resting on the ground's top (y 0.5) with its half height below its centre.
    EXPECT_NEAR(crate->transform()->position().y, 1.0f, 0.02f);
    // One enter for each of the two listeners, with no bouncing that would enter again.
    ASSERT_EQ(lines("enter").size(), 2u);
    ASSERT_EQ(lines("crate collision enter ground").size(), 1u);
    ASSERT_EQ(lines("ground collision enter crate").size(), 1u);
    // A stay on every later step, for both sides.
    int entered = std::stoi(lines("enter")[0].substr(lines("enter")[0].find('@') + 1));
    // An enter in frame e is followed by stays in frames e + 1 to 100. Landing in frame 40, for
    // example, would give 60.
    EXPECT_EQ(lines("crate collision stay ground").size(), size_t(100 - entered));
    EXPECT_EQ(lines("ground collision stay crate").size(), size_t(100 - entered));

    // What the crate saw on landing: the ground as the other side, pushing up.
    Collision2D& hit = *crate_log->collisions.at(0);
    EXPECT_EQ(hit.collider.get(), ground->get_component<BoxCollider2D>());
    EXPECT_EQ(hit.other_collider.get(), crate_box);
    // The ground has no Rigidbody2D, so the record holds null for its side.
    EXPECT_EQ(hit.rigidbody.get(), nullptr);
    EXPECT_EQ(hit.other_rigidbody.get(), rb);
    ASSERT_EQ(hit.contact_count(), 2);
    for (auto& cp : hit.contacts) {
        EXPECT_NEAR(cp.normal.x, 0, 1e-4);
        EXPECT_NEAR(cp.normal.y, 1, 1e-4);
        EXPECT_NEAR(cp.point.y, 0.5f, 0.05f);
    }
    // Positive although the crate moves down, because the velocity is that of the ground as seen
    // from the crate.
    EXPECT_GT(hit.relative_velocity.y, 5.0f);  // fell about 2.5 units: hits at about 7 units/s
    // Two contacts have the indices 0 and 1, so 2 must throw.
    EXPECT_THROW(hit.get_contact(2), reflect::ReflectError);

    journal.clear();
    crate->transform()->set_position({0, 6, 0});
    step(3);
    // Three frames have run, so frame_count - 2 is the first of them: the exit comes in the first
    // step after the move.
    std::string frame = " @" + std::to_string(app().time().frame_count - 2);
    // The order in which the two sides are told is not part of the check, so the lines are sorted
    // before comparing.
    std::sort(journal.begin(), journal.end());
    EXPECT_EQ(journal, (std::vector<std::string>{"crate collision exit ground" + frame, "ground collision exit crate" + frame}));
    // The exit record still names the colliders, but it has no contact points.
    EXPECT_TRUE(crate_log->collisions.back()->contacts.empty());
}

TEST_F(Physics2D, TriggerEntersStaysAndExitsWithTheOtherCollider) {
    auto zone = object("zone", {0, 0});
    auto* zone_circle = zone->add_component<CircleCollider2D>();
    zone_circle->set_is_trigger(true);
    zone_circle->set_radius(1);
    std::vector<Collider2D*> seen;
    listen(*zone)->on_enter = [&seen](Collider2D& other) { seen.push_back(&other); };
    auto mover = object("mover", {-3, 0});
    auto* rb = mover->add_component<Rigidbody2D>();
    // Without gravity the mover keeps to y 0 and crosses the middle of the zone.
    rb->set_gravity_scale(0);
    rb->set_velocity({5, 0});
    auto* mover_box = box(*mover, {0.5f, 0.5f});
    listen(*mover);

    step(60);  // 1.2 s at 5 units/s: through the zone and out
    EXPECT_EQ(seen, (std::vector<Collider2D*>{mover_box}));
    for (const char* kind : {"zone trigger enter mover", "mover trigger enter zone", "zone trigger exit mover",
                             "mover trigger exit zone"})
        EXPECT_EQ(lines(kind).size(), 1u) << kind;
    // Inside for a distance of 2 + 0.5 at 0.1 per step.
    EXPECT_NEAR(double(lines("zone trigger stay mover").size()), 24.0, 2.0);
    EXPECT_TRUE(lines("collision").empty());
    EXPECT_NEAR(mover->transform()->position().x, 3.0f, 1e-3f);  // a trigger does not slow it
}

TEST_F(Physics2D, ColliderOnAChildReportsToTheRigidbodysObjectToo) {
    auto ground = object("ground", {0, 0});
    box(*ground, {10, 1});
    auto body = object("body", {0, 3});
    // The listener sits on the parent and not on the foot that has the collider, so the lines
    // below exist only if contacts are passed on to the rigidbody's object.
    listen(*body);
    auto foot = GameObject::create("foot");
    foot->transform()->set_parent(body->transform(), false);
    foot->transform()->set_local_position({2, -1, 0});
    auto* foot_box = box(*foot, {1, 1});
    EXPECT_EQ(foot_box->attached_rigidbody(), nullptr);  // a static body of its own, until...
    auto* rb = body->add_component<Rigidbody2D>();
    EXPECT_EQ(foot_box->attached_rigidbody(), rb);

    step(100);
    EXPECT_EQ(lines("body collision enter ground").size(), 1u);
    // The foot (below the body's centre) rests on the ground: the body stays one unit higher.
    EXPECT_NEAR(body->transform()->position().y, 2.0f, 0.05f);
    EXPECT_NEAR(foot->transform()->position().x, 2.0f, 0.05f);

    // Without the rigidbody the foot is static again and the body is lifted by code only.
    destroy_immediate(rb);
    EXPECT_EQ(foot_box->attached_rigidbody(), nullptr);
    body->transform()->set_position({0, 5, 0});
    step(10);
    // Compared exactly, since without a rigidbody ten steps must not write to the transform at
    // all.
    EXPECT_EQ(body->transform()->position().y, 5);
    // The foot hangs at (2, -1) from the body, so its collider must have followed to (2, 4).
    EXPECT_TRUE(foot_box->overlap_point({2, 4}));
    // The contact made while the rigidbody existed is closed with exactly one exit.
    EXPECT_EQ(lines("body collision exit ground").size(), 1u);
}

TEST_F(Physics2D, CallbackThatDestroysTheOtherObjectIsSafe) {
    auto ground = object("ground", {0, 0});
    box(*ground, {10, 1});
    // Destroys the other object in the middle of contact dispatch, while the crate's own enter is
    // still due.
    listen(*ground)->on_enter = [](Collider2D& other) { destroy_immediate(other.game_object()); };
    auto crate = object("crate", {0, 2});
    crate->add_component<Rigidbody2D>();
    box(*crate, {1, 1});
    listen(*crate);

    step(60);
    // The local reference keeps the destroyed object readable.
    EXPECT_TRUE(crate->destroyed());
    // The ground's enter ran first and removed the crate: the crate hears nothing, the ground its exit.
    ASSERT_EQ(lines("crate").size(), 2u);
    // Both lines that mention the crate come from the ground's listener. Its exit still has to
    // name the crate after the crate was destroyed.
    EXPECT_EQ(lines("collision enter").size(), 1u);
    EXPECT_EQ(lines("ground collision exit crate").size(), 1u);
    EXPECT_TRUE(lines("stay").empty());
}

TEST_F(Physics2D, ColliderDisabledWhileTouchingExitsAndReenabledEnters) {
    auto zone = object("zone", {0, 0});
    auto* trigger = box(*zone, {4, 4});
    trigger->set_is_trigger(true);
    listen(*zone);
    auto ball = object("ball", {0, 0});
    // Both objects stay at the origin without gravity, so any enter or exit after the first comes
    // from switching things on or off.
    ball->add_component<Rigidbody2D>()->set_gravity_scale(0);
    ball->add_component<CircleCollider2D>();
    step(2);
    ASSERT_EQ(lines("zone trigger enter ball").size(), 1u);

    trigger->set_enabled(false);
    step(2);
    EXPECT_EQ(lines("zone trigger exit ball").size(), 1u);
    // Taken after the exit has been seen, so two more steps show that the disabled collider causes
    // no further stays.
    size_t stays = lines("stay").size();
    step(2);
    EXPECT_EQ(lines("stay").size(), stays);

    trigger->set_enabled(true);
    step(1);
    EXPECT_EQ(lines("zone trigger enter ball").size(), 2u);

    // The same for the object going inactive.
    ball->set_active(false);
    step(1);
    EXPECT_EQ(lines("zone trigger exit ball").size(), 2u);
}

TEST_F(Physics2D, KinematicBodyFollowsItsTransformAndMovePosition) {
    auto mover = object("mover", {0, 0});
    auto* rb = mover->add_component<Rigidbody2D>();
    rb->set_body_type(RigidbodyType2D::kinematic);
    EXPECT_TRUE(rb->is_kinematic());
    auto* b = box(*mover, {1, 1});

    mover->transform()->set_position({3, 4, 7});
    EXPECT_FALSE(b->overlap_point({3, 4}));  // the body follows at the next step
    step(1);
    EXPECT_TRUE(b->overlap_point({3, 4}));
    EXPECT_FALSE(b->overlap_point({0, 0}));
    // The unit box around (3, 4) reaches from 2.5 to 3.5 in x, so 3.4 hits and 3.6 misses.
    EXPECT_EQ(physics2d::overlap_point({3.4f, 4.4f}), b);
    EXPECT_EQ(physics2d::overlap_point({3.6f, 4}), nullptr);

    // A quarter turn about z turns the collider with it.
    mover->transform()->set_rotation(Quaternion::euler(0, 0, 90));
    b->set_size({4, 1});
    step(1);
    // Upright, the 4 x 1 box covers y 2 to 6 and x 2.5 to 3.5. Lying flat it would give the
    // opposite answer for both points.
    EXPECT_TRUE(b->overlap_point({3, 5.8f}));
    EXPECT_FALSE(b->overlap_point({4.8f, 4}));

    rb->move_position({5, 4});
    step(1);
    EXPECT_NEAR(mover->transform()->position().x, 5, 1e-4);
    EXPECT_NEAR(mover->transform()->position().y, 4, 1e-4);
    EXPECT_EQ(mover->transform()->position().z, 7);  // z is not the physics world's
    EXPECT_NEAR(rb->velocity().x, 0, 1e-6);            // the move's velocity lasts one step
    // A further step shows that the body stays at the target instead of drifting on.
    step(1);
    EXPECT_NEAR(mover->transform()->position().x, 5, 1e-4);
}

TEST_F(Physics2D, BodiesStepOnlyInFramesWithAFixedStep) {
    auto crate = object("crate", {0, 10});
    auto* rb = crate->add_component<Rigidbody2D>();
    step(1, 0.01f);  // half a fixed step: no step
    EXPECT_EQ(crate->transform()->position().y, 10);
    // The two halves add up to 0.02, so the fixed step that was held back runs in this frame.
    step(1, 0.01f);
    float after_one = crate->transform()->position().y;
    EXPECT_LT(after_one, 10);
    EXPECT_NEAR(rb->velocity().y, -9.81f * 0.02f, 1e-4);
    step(1, 0.04f);  // two steps in one frame
    // Three fixed steps have run so far, so the speed is three times 9.81 * 0.02.
    EXPECT_NEAR(rb->velocity().y, -9.81f * 0.06f, 1e-4);

    physics2d::set_gravity({0, 0});
    // Clears the speed gathered so far, so that a zero after the step shows that gravity is off.
    rb->set_velocity({});
    step(1);
    EXPECT_EQ(rb->velocity().y, 0);
    start();  // a restart brings the default gravity back
    EXPECT_NEAR(physics2d::gravity().y, -9.81f, 1e-6);
}

TEST_F(Physics2D, SceneDocumentsFillBodiesAndColliders) {
    content.write("scenes/Drop.json", R"({"objects": [
        {"name": "ground", "components": [{"type": "BoxCollider2D", "fields": {"size": {"x": 10, "y": 1}}}]},
        {"name": "ball", "transform": {"position": [0, 3, 0]}, "components": [
            {"type": "Rigidbody2D", "fields": {"bodyType": 0, "gravityScale": 2, "freezeRotation": true}},
            {"type": "CircleCollider2D", "fields": {"radius": 0.25, "offset": {"x": 0, "y": -0.25}}}]},
        {"name": "sensor", "components": [{"type": "CircleCollider2D", "fields": {"isTrigger": true}}]}
    ]})");
    // On failure the message carries the last log line, if there is one.
    ASSERT_TRUE(world().load_scene("Drop")) << (log.lines().empty() ? "" : log.lines().back().text);
    auto* ball = world().find("ball");
    ASSERT_NE(ball, nullptr);
    auto* rb = ball->get_component<Rigidbody2D>();
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->gravity_scale(), 2);
    // Asked for by the base type Collider2D, which must find the circle collider.
    EXPECT_TRUE(world().find("sensor")->get_component<Collider2D>()->is_trigger());
    step(100);
    // The circle's lowest point (centre 0.25 below the ball, radius 0.25) rests on y 0.5.
    EXPECT_NEAR(ball->transform()->position().y, 1.0f, 0.02f);
}

// The names the scripts use, from a real script: bodies, colliders and the collision record.
TEST_F(Physics2D, ScriptsReachBodiesCollidersAndCollisions) {
    std::optional<lua::LuaEnv> env;
    env.emplace();
    env->run(R"(
        local G = CS.GameObject
        local ground = G.New('ground')
        ground:AddComponent('BoxCollider2D').size = CS.Vector2(10, 1)
        local crate = G.New('crate')
        crate.transform.position = CS.Vector3(0, 2, 0)
        local rb = crate:AddComponent('Rigidbody2D')
        rb.mass = 2; rb.freezeRotation = true
        crate:AddComponent('BoxCollider2D').offset = CS.Vector2(0, 0)
        CS.Physics2D.gravity = CS.Vector2(0, -20)
        function describe(c)
            return string.format('%s %s %s %d %g %s %s', c.collider.name, c.otherCollider.name,
                tostring(c.rigidbody == nil), c.contactCount, c:GetContact(0).normal.y,
                tostring(c.otherCollider.attachedRigidbody == c.otherRigidbody), tostring(c.relativeVelocity.y > 0))
        end
        function kinematic()
            local rb = G.Find('crate'):GetComponent('Rigidbody2D')
            rb.bodyType = CS.RigidbodyType2D.Kinematic
            return tostring(rb.isKinematic) .. ' ' .. CS.Physics2D.OverlapPoint(CS.Vector2(4, 0)).name
        end)");
    // The crate exists once the script has run, and the listener is added before stepping so that
    // it hears the landing.
    auto* log_of_crate = listen(*world().find("crate"));
    step(60);
    ASSERT_FALSE(log_of_crate->collisions.empty());
    auto call = [&](const std::string& fn, std::vector<reflect::Value> args) {
        auto f = env->run("return " + fn)[0].value();
        auto out = (*f.get_if<reflect::Function>())->call(args);
        return out.empty() || !out[0].get_if<std::string>() ? std::string("<none>") : *out[0].get_if<std::string>();
    };
    // The record comes from the crate's listener, so collider is the ground, which has no
    // rigidbody, and the third value is true. Two contact points and a normal pointing up give "2
    // 1".
    EXPECT_EQ(call("describe", {reflect::Value(Ref<Object>(log_of_crate->collisions[0].get()))}),
              "ground crate true 2 1 true true");
    // The point (4, 0) lies inside the ground's span of -5 to 5 and well away from the crate at x
    // 0.
    EXPECT_EQ(call("kinematic", {}), "true ground");
    // The gravity set by the script is the same setting that the C++ side reads.
    EXPECT_NEAR(physics2d::gravity().y, -20, 1e-6);
    env.reset();
}

}  // namespace
