/*
 * Evaluates colour gradients and runs particle systems in which a particle is nothing but its age.
 * Play, pause, stop, clear and simulate steer three shared flags (playing, paused, emitting),
 * while update and simulate both move time through advance(). There ages grow, expired particles
 * go, new ones are emitted, and a system that has stopped emitting ends once its last particle is
 * gone. The rest binds this to scripts.
 */
#include "engine/render/particle_system.h"

#include <algorithm>
#include <cmath>

#include "engine/app/app.h"
#include "engine/object/game_object.h"

namespace engine {

// Keys must be in ascending time order. Outside their range the nearest end key holds; without
// colour keys the result is white, without alpha keys opaque. Alpha comes from alpha_keys alone,
// never from a colour key.
Color Gradient::evaluate(float t) const {
    auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
    Color c = Color::white();
    if (!color_keys.empty()) {
        c = color_keys.front().color;
        if (t >= color_keys.back().time) c = color_keys.back().color;
        for (size_t i = 0; i + 1 < color_keys.size(); ++i) {
            auto& a = color_keys[i];
            auto& b = color_keys[i + 1];
            if (t < a.time || t > b.time) continue;
            // Two keys at one time make a hard step, and the test avoids dividing by zero. With
            // keys at 0, 0.5, 0.5 and 1, t = 0.5 ends the first segment and so takes the earlier
            // of the pair.
            float f = b.time > a.time ? (t - a.time) / (b.time - a.time) : 0;
            c = {lerp(a.color.r, b.color.r, f), lerp(a.color.g, b.color.g, f), lerp(a.color.b, b.color.b, f), 1};
            break;
        }
    }
    c.a = 1;
    if (!alpha_keys.empty()) {
        c.a = t <= alpha_keys.front().time ? alpha_keys.front().alpha : alpha_keys.back().alpha;
        for (size_t i = 0; i + 1 < alpha_keys.size(); ++i) {
            auto& a = alpha_keys[i];
            auto& b = alpha_keys[i + 1];
            if (t < a.time || t > b.time) continue;
            float f = b.time > a.time ? (t - a.time) / (b.time - a.time) : 0;
            c.a = lerp(a.alpha, b.alpha, f);
            break;
        }
    }
    return c;
}

// The main module exists from construction on, so on_enable and advance use it without a null
// check.
ParticleSystem::ParticleSystem() : main_(make_object<ParticleSystemMainModule>()) {}

// With children, this system gets no call of its own: it is reached through the lookup from its
// game object. Without a game object it falls back to itself alone.
template <class F>
void ParticleSystem::each(bool with_children, F&& f) {
    if (!with_children || !game_object()) {
        f(*this);
        return;
    }
    for (auto* ps : game_object()->get_components_in_children<ParticleSystem>(true)) f(*ps);
}

void ParticleSystem::restart() {
    ages_.clear();
    emit_carry_ = 0;
    time_ = 0;
    playing_ = true;
    paused_ = false;
    emitting_ = true;
}

// A paused system resumes with its time, ages and emitting_ untouched; one already playing and
// emitting is left alone.
void ParticleSystem::play(bool with_children) {
    each(with_children, [](ParticleSystem& ps) {
        if (ps.paused_) {
            ps.paused_ = false;
            ps.playing_ = true;
        } else if (!ps.playing_ || !ps.emitting_) {
            // Stopped, or still finishing after a stop: emission starts over, living particles stay.
            bool lingering = ps.playing_;
            // Moved out first because restart() empties ages_.
            auto ages = std::move(ps.ages_);
            ps.restart();
            if (lingering) ps.ages_ = std::move(ages);
        }
    });
}

void ParticleSystem::pause(bool with_children) {
    each(with_children, [](ParticleSystem& ps) {
        // Only a playing system can pause. Were a stopped one flagged, the next play() would take
        // the resume branch and never restart emission.
        if (ps.playing_) ps.paused_ = true;
    });
}

void ParticleSystem::stop(bool with_children, ParticleSystemStopBehavior behavior) {
    each(with_children, [behavior](ParticleSystem& ps) {
        ps.emitting_ = false;
        ps.paused_ = false;
        ps.time_ = 0;
        ps.emit_carry_ = 0;
        if (behavior == ParticleSystemStopBehavior::stop_emitting_and_clear) ps.ages_.clear();
        // Must follow the optional clear: with particles left, the system keeps playing until
        // advance() has aged them out.
        ps.playing_ = !ps.ages_.empty();
    });
}

void ParticleSystem::clear(bool with_children) {
    each(with_children, [](ParticleSystem& ps) {
        ps.ages_.clear();
        // An emitting or paused system stays in play with no particles; one that was merely
        // finishing ends here.
        if (!ps.emitting_ && !ps.paused_) ps.playing_ = false;
    });
}

// Continues from the current state unless asked to restart or not playing. The step is t itself,
// without simulation_speed, and negative values count as zero.
void ParticleSystem::simulate(float t, bool with_children, bool restart_first) {
    each(with_children, [t, restart_first](ParticleSystem& ps) {
        if (restart_first || !ps.playing_) ps.restart();
        ps.playing_ = true;
        ps.paused_ = false;
        ps.advance(std::max(t, 0.0f));
        // Set again because advance() drops both flags when the system runs out; it is left paused
        // so that play() resumes from this point.
        ps.playing_ = true;
        ps.paused_ = true;
    });
}

void ParticleSystem::on_enable() {
    if (main_->play_on_awake) play(false);
}

void ParticleSystem::update() {
    if (!is_playing()) return;
    advance(App::get().time().delta_time * main_->simulation_speed);
}

// Ageing comes before emission, so particles born in this step start at age 0 and are first aged
// in the next one.
void ParticleSystem::advance(float dt) {
    auto& m = *main_;
    float lifetime = std::max(m.start_lifetime, 0.0f);
    for (auto& a : ages_) a += dt;
    ages_.erase(std::remove_if(ages_.begin(), ages_.end(), [&](float a) { return a >= lifetime; }), ages_.end());
    if (emitting_) {
        // The floor keeps fmod below from dividing by zero.
        float duration = std::max(m.duration, 0.0001f);
        float emit_dt = dt;
        time_ += dt;
        if (!m.loop && time_ >= duration) {
            // Emission covers only the part of the step before the end. With duration 5, time_ 4.9
            // and dt 0.3, time_ reaches 5.2 and emit_dt becomes 0.1. This needs time_ before it is
            // clamped.
            emit_dt -= time_ - duration;
            time_ = duration;
            emitting_ = false;
        } else if (m.loop && time_ >= duration) {
            time_ = std::fmod(time_, duration);
        }
        // The trimmed step can be negative when time_ was already past a duration shortened
        // meanwhile.
        if (emission.enabled && emit_dt > 0) {
            // The fraction carries over between steps: at rate 10 and dt 0.05 each step adds 0.5,
            // so a particle appears every second step.
            emit_carry_ += std::max(emission.rate_over_time, 0.0f) * emit_dt;
            while (emit_carry_ >= 1) {
                emit_carry_ -= 1;
                // At the cap the particle is dropped but its share of the carry is still spent, so
                // no burst follows when room opens.
                if (int(ages_.size()) < m.max_particles) ages_.push_back(0);
            }
        }
    }
    if (!emitting_ && ages_.empty()) {
        playing_ = false;
        paused_ = false;
    }
}

namespace {

Ref<ParticleSystemMainModule> main_of(ParticleSystem* ps) { return ps->main_module(); }
// Function pointers carry no default arguments, so each shorter script overload needs its own
// wrapper.
void ps_play(ParticleSystem* ps, bool c) { ps->play(c); }
void ps_play0(ParticleSystem* ps) { ps->play(); }
void ps_pause(ParticleSystem* ps, bool c) { ps->pause(c); }
void ps_pause0(ParticleSystem* ps) { ps->pause(); }
void ps_stop(ParticleSystem* ps, bool c, ParticleSystemStopBehavior b) { ps->stop(c, b); }
void ps_stop1(ParticleSystem* ps, bool c) { ps->stop(c); }
void ps_stop0(ParticleSystem* ps) { ps->stop(); }
void ps_clear(ParticleSystem* ps, bool c) { ps->clear(c); }
void ps_clear0(ParticleSystem* ps) { ps->clear(); }
void ps_sim(ParticleSystem* ps, float t, bool c, bool r) { ps->simulate(t, c, r); }
void ps_sim2(ParticleSystem* ps, float t, bool c) { ps->simulate(t, c); }
void ps_sim1(ParticleSystem* ps, float t) { ps->simulate(t); }
bool ps_emission_enabled(ParticleSystem* ps) { return ps->emission.enabled; }
void ps_set_emission_enabled(ParticleSystem* ps, bool on) { ps->emission.enabled = on; }
float ps_rate(ParticleSystem* ps) { return ps->emission.rate_over_time; }
void ps_set_rate(ParticleSystem* ps, float r) { ps->emission.rate_over_time = r; }

}  // namespace

void register_particle_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Comes first since Renderer is the base of ParticleSystemRenderer below.
    register_renderer_types();
    using reflect::Class;
    Class<ParticleSystemStopBehavior>("ParticleSystemStopBehavior")
        .value("StopEmittingAndClear", ParticleSystemStopBehavior::stop_emitting_and_clear)
        .value("StopEmitting", ParticleSystemStopBehavior::stop_emitting);
    Class<ParticleSystemMainModule>::make<Object>("ParticleSystemMainModule")
        .field<&ParticleSystemMainModule::start_color>("startColor", true)
        .field<&ParticleSystemMainModule::duration>("duration", true)
        .field<&ParticleSystemMainModule::loop>("loop", true)
        .field<&ParticleSystemMainModule::play_on_awake>("playOnAwake", true)
        .field<&ParticleSystemMainModule::simulation_speed>("simulationSpeed", true)
        .field<&ParticleSystemMainModule::start_lifetime>("startLifetime", true)
        .field<&ParticleSystemMainModule::max_particles>("maxParticles", true);
    Class<ParticleSystem>::make<Behaviour>("ParticleSystem")
        .property<&main_of>("main")
        .property<&ps_emission_enabled, &ps_set_emission_enabled>("emissionEnabled", true)
        .property<&ps_rate, &ps_set_rate>("emissionRate", true)
        .property<&ParticleSystem::is_playing>("isPlaying")
        .property<&ParticleSystem::is_paused>("isPaused")
        .property<&ParticleSystem::is_stopped>("isStopped")
        .property<&ParticleSystem::is_emitting>("isEmitting")
        .property<&ParticleSystem::time, &ParticleSystem::set_time>("time")
        .property<&ParticleSystem::particle_count>("particleCount")
        .method<&ps_play>("Play")
        .method<&ps_play0>("Play")
        .method<&ps_pause>("Pause")
        .method<&ps_pause0>("Pause")
        .method<&ps_stop>("Stop")
        .method<&ps_stop1>("Stop")
        .method<&ps_stop0>("Stop")
        .method<&ps_clear>("Clear")
        .method<&ps_clear0>("Clear")
        .method<&ps_sim>("Simulate")
        .method<&ps_sim2>("Simulate")
        .method<&ps_sim1>("Simulate");
    Class<ParticleSystemRenderer>::make<Renderer>("ParticleSystemRenderer")
        .field<&ParticleSystemRenderer::sorting_fudge>("sortingFudge", true);
}

}  // namespace engine
