#pragma once
// A minimal particle system: emission over time, lifetimes and the play, pause and stop
// states, advanced by the frame's delta; particles are counted, not drawn.
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/render/renderer.h"

namespace engine {

enum class ParticleSystemStopBehavior { stop_emitting_and_clear = 0, stop_emitting = 1 };

// A colour over 0..1 from colour keys and alpha keys (each sorted by time).
struct Gradient {
    struct ColorKey {
        Color color;
        float time = 0;
    };
    struct AlphaKey {
        float alpha = 1;
        float time = 0;
    };
    std::vector<ColorKey> color_keys{{Color::white(), 0}, {Color::white(), 1}};
    std::vector<AlphaKey> alpha_keys{{1, 0}, {1, 1}};
    Color evaluate(float t) const;
};

// The main module, shared by reference so scripts writing ps.main.startColor reach the system.
class ParticleSystemMainModule : public Object {
    ENGINE_CLASS(ParticleSystemMainModule)
public:
    Color start_color = Color::white();
    float duration = 5;
    bool loop = true;
    bool play_on_awake = true;
    float simulation_speed = 1;
    float start_lifetime = 5;
    int max_particles = 1000;
};

class ParticleSystem : public Behaviour {
    ENGINE_CLASS(ParticleSystem)
public:
    ParticleSystem();

    ParticleSystemMainModule& main() noexcept { return *main_; }
    const Ref<ParticleSystemMainModule>& main_module() const noexcept { return main_; }
    struct Emission {
        bool enabled = true;
        float rate_over_time = 10;
    } emission;
    struct ColorOverLifetime {
        bool enabled = false;
        Gradient color;
    } color_over_lifetime;

    // Each with_children also reaches the particle systems below this object.
    // From stopped: starts over at time 0; from paused: goes on where it was.
    void play(bool with_children = true);
    void pause(bool with_children = true);
    // Emission ends; with stop_emitting the living particles finish their lives first.
    void stop(bool with_children = true, ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::stop_emitting);
    void clear(bool with_children = true);
    // Runs t seconds at once (from the start when restart) and leaves the system paused.
    void simulate(float t, bool with_children = true, bool restart = true);

    bool is_playing() const noexcept { return playing_ && !paused_; }
    bool is_paused() const noexcept { return paused_; }
    bool is_stopped() const noexcept { return !playing_ && !paused_; }
    bool is_emitting() const noexcept { return playing_ && !paused_ && emitting_; }
    float time() const noexcept { return time_; }
    void set_time(float t) noexcept { time_ = t < 0 ? 0 : t; }
    int particle_count() const noexcept { return int(ages_.size()); }

    void on_enable() override;
    void update() override;

private:
    template <class F>
    void each(bool with_children, F&& f);
    void advance(float dt);
    void restart();

    Ref<ParticleSystemMainModule> main_;
    std::vector<float> ages_;
    float emit_carry_ = 0;
    float time_ = 0;
    bool playing_ = false;
    bool paused_ = false;
    bool emitting_ = false;
};

class ParticleSystemRenderer : public Renderer {
    ENGINE_CLASS(ParticleSystemRenderer)
public:
    // Moves the system's particles in depth sorting against others at the same order.
    float sorting_fudge = 0;
};

// Registers ParticleSystem and its renderer for documents and scripts; safe to call more than once.
void register_particle_types();

}  // namespace engine
