#pragma once
// Components and behaviours: what scene objects carry, and the engine's callbacks.
#include <cstdint>

#include "engine/object/object.h"

namespace engine {

class GameObject;
class Transform;

class Component : public Object {
    ENGINE_CLASS(Component)
public:
    using is_engine_component = void;

    GameObject* game_object() const noexcept { return go_; }
    Transform* transform() const noexcept;
    const std::string& name() const noexcept;

    // Called by the engine, see Behaviour for the order.
    virtual bool is_behaviour() const noexcept { return false; }

protected:
    void destroy_now() override;

private:
    friend class GameObject;
    friend class World;
    GameObject* go_ = nullptr;
    bool pending_destroy_ = false;
};

// Callback order: awake (when the object is first active in the hierarchy, even while the
// behaviour is disabled), on_enable, start (once, before the first frame in which it is enabled
// and active), fixed_update per fixed step, update per frame, late_update after the per-frame
// updates, on_disable, on_destroy; application focus, pause and quit go to every enabled one.
class Behaviour : public Component {
    ENGINE_CLASS(Behaviour)
public:
    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool on);
    // Enabled and on an object active in the hierarchy.
    bool is_active_and_enabled() const noexcept { return live_index_ >= 0; }
    bool is_behaviour() const noexcept final { return true; }

    virtual void awake() {}
    virtual void on_enable() {}
    virtual void start() {}
    // The base bodies note that a class does not override them, so the loop stops calling them.
    virtual void fixed_update() { skip_ |= skip_fixed; }
    virtual void update() { skip_ |= skip_update; }
    virtual void late_update() { skip_ |= skip_late; }
    virtual void on_disable() {}
    virtual void on_destroy() {}
    virtual void on_application_focus(bool) {}
    virtual void on_application_pause(bool) {}
    virtual void on_application_quit() {}

private:
    friend class World;
    friend class GameObject;
    friend class Component;
    static constexpr uint8_t skip_fixed = 1, skip_update = 2, skip_late = 4;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    uint8_t skip_ = 0;
    bool start_queued_ = false;
    int live_index_ = -1;
};

}  // namespace engine
