/*
 * Plays one state at a time: advance moves the state's clock by the scaled step, apply_pose writes
 * the clip's curves at the new local time, and fire_events then calls the events the step crossed.
 * Pose writes and event handlers can run code that changes this same animator, so each change of
 * state bumps generation_, and the loops stop once it differs from the value they began with. A
 * controller can be swapped at any moment, so sync_controller runs before the current state is
 * advanced or replaced. The end of the file exposes the types to the reflection registry.
 */
#include "engine/animation/animator.h"

#include <cmath>
#include <fmt/format.h>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

namespace {

// More passes than this in one step fire their events once for the last ones only: a step of
// minutes over a clip of a frame is a stall, not a show.
constexpr double max_passes = 1000;
// The states entered that played() keeps, the latest ones: a long run plays without end.
constexpr size_t max_played = 64;

// A state without a clip counts as one second long, so a normalised time still means something for
// it: entered at 0.5, it starts at 0.5 seconds.
float state_length(const AnimatorState& s) { return s.clip ? s.clip->length : 1.0f; }

// The state's loop field overrides the clip: 0 forces once, 1 forces loop but leaves a ping-pong
// clip as it is, and other values keep the clip's own mode.
WrapMode wrap_of(const AnimatorState& s) {
    WrapMode w = s.clip ? s.clip->wrap_mode : WrapMode::once;
    if (s.loop == 0) return WrapMode::once;
    if (s.loop == 1 && w != WrapMode::ping_pong) return WrapMode::loop;
    return w;
}

// Maps unwrapped seconds into the clip. With a length of 2, time 5 gives 1 in loop (5 - 2 * 2),
// and time 3 gives 1 in ping-pong (4 - 3, on the way back). Using floor keeps negative times in
// range too: -0.5 loops to 1.5. In loop mode a time equal to the length is already 0 of the next
// pass.
double local_time(double t, double len, WrapMode w) {
    if (len <= 0) return 0;
    switch (w) {
        case WrapMode::loop: return t - len * std::floor(t / len);
        case WrapMode::ping_pong: {
            double p = t - 2 * len * std::floor(t / (2 * len));
            return p <= len ? p : 2 * len - p;
        }
        default: return std::clamp(t, 0.0, len);
    }
}

// Fills in the hashes by the same formula as the controller parser, so playing by hash works alike
// with and without a controller.
AnimatorState bare_state(const std::string& name) {
    AnimatorState s;
    s.name = name;
    s.short_name_hash = string_to_hash(name);
    s.full_path_hash = string_to_hash(std::string(base_layer_name) + "." + name);
    return s;
}

bool valid_layer(int layer) {
    if (layer == -1 || layer == 0) return true;
    log_warning(fmt::format("Animator: no layer {}", layer));
    return false;
}

}  // namespace

// When a controller is set it is the only source: a name it lacks is not looked up in the bare
// states.
std::optional<AnimatorState> Animator::find(const std::string& name) const {
    if (controller) {
        if (auto* s = controller->find_state(name)) return *s;
        return std::nullopt;
    }
    // Going through the hash lets a bare state be found by its short name or its full path with
    // one comparison.
    int h = string_to_hash(name);
    return find(h);
}

std::optional<AnimatorState> Animator::find(int hash) const {
    if (controller) {
        if (auto* s = controller->find_state(hash)) return *s;
        return std::nullopt;
    }
    for (auto& n : states)
        if (auto s = bare_state(n); s.short_name_hash == hash || s.full_path_hash == hash) return s;
    return std::nullopt;
}

// The controller is a public field that may be assigned at any time, so a swap is noticed here by
// comparing it with the one last seen.
void Animator::sync_controller() {
    if (controller == synced_) return;
    synced_ = controller;
    current_.reset();
    // The bindings hold raw pointers to curves inside the clip that bound_clip_ keeps alive, so
    // the two must be dropped together.
    bound_.clear();
    bound_clip_ = {};
    ++generation_;
    // default_state is used as an index without a check. Parsed controllers have at least one
    // state and take the index from a state that was found; a controller filled in by code must
    // keep it in range as well.
    if (controller && is_active_and_enabled()) enter(controller->states[size_t(controller->default_state)], 0);
}

void Animator::enter(const AnimatorState& s, float normalized_time) {
    // The clock is kept in seconds: entering a 2 second clip at 0.25 starts at 0.5. With entered
    // false, the next advance also fires events that lie exactly at the start time.
    current_ = Current{s, double(normalized_time) * state_length(s), false};
    // Two states can share a clip, in which case nothing is bound again. Without this reset, a new
    // state starting at the local time last posed would not be written.
    posed_ = false;
    ++generation_;
    if (played_.size() == max_played) played_.erase(played_.begin());
    played_.push_back(s.name);
}

void Animator::play(const std::string& state, int layer, float normalized_time) {
    if (!valid_layer(layer)) return;
    sync_controller();
    auto s = find(state);
    if (!s) {
        log_warning("Animator: no state \"" + clip_for_log(state) + "\"", this);
        return;
    }
    // keep_time is minus infinity. If the named state is current already, its clock is left alone,
    // even when its clip has run out. A finite time enters the state afresh, current or not.
    if (std::isinf(normalized_time) && normalized_time < 0) {
        if (current_ && current_->state.name == s->name) return;
        normalized_time = 0;
    }
    enter(*s, normalized_time);
}

void Animator::play(int state_hash, int layer, float normalized_time) {
    if (!valid_layer(layer)) return;
    sync_controller();
    auto s = find(state_hash);
    if (!s) {
        log_warning(fmt::format("Animator: no state with the hash {}", state_hash), this);
        return;
    }
    // Handing over to the overload by name keeps the keep_time rule in one place.
    play(s->name, layer, normalized_time);
}

// Queries are stricter than play: they accept layer 0 only, so -1 yields false here and empty
// results below.
bool Animator::has_state(int layer, int state_hash) const { return layer == 0 && find(state_hash).has_value(); }
bool Animator::has_state(const std::string& name) const { return find(name).has_value(); }

AnimatorStateInfo Animator::current_state_info(int layer) const {
    AnimatorStateInfo info;
    // A const query cannot sync. After a controller swap the current state still belongs to the
    // old controller, so defaults are returned until the next sync.
    if (layer != 0 || !current_ || (controller != synced_)) return info;
    const auto& s = current_->state;
    float len = state_length(s);
    info.short_name_hash = s.short_name_hash;
    info.full_path_hash = s.full_path_hash;
    info.length = len;
    info.speed = s.speed;
    info.loop = s.looping();
    // Time 5 in a 2 second clip gives 2.5. A clip of no length cannot be divided by, so it reports
    // 0 until it is first evaluated and 1 from then on.
    info.normalized_time = len > 0 ? float(current_->time / len) : (current_->entered ? 1.0f : 0.0f);
    return info;
}

std::vector<AnimatorClipInfo> Animator::current_clip_info(int layer) const {
    if (layer != 0 || !current_ || !current_->state.clip || controller != synced_) return {};
    return {AnimatorClipInfo{current_->state.clip, 1}};
}

// Nothing is looked up here: with bound_clip_ empty, the next apply_pose binds again, and with
// posed_ false it writes the pose even if the time has not moved.
void Animator::rebind() {
    bound_.clear();
    posed_ = false;
    bound_clip_ = {};
}

// A curve whose child object, class, property or component is not found is skipped without a
// message, and the remaining curves still play.
void Animator::bind(const AnimationClip& clip) {
    bound_.clear();
    posed_ = false;
    // The Ref must be held as long as bound_ is filled, since each entry points at a curve inside
    // this clip. The const_cast is there only because Ref takes a mutable pointer.
    bound_clip_ = Ref<AnimationClip>(const_cast<AnimationClip*>(&clip));
    Transform* root = transform();
    if (!root) return;
    for (auto& c : clip.curves) {
        Transform* t = c.path.empty() ? root : root->find(c.path);
        if (!t) continue;
        auto* cls = animation_detail::binding_class(c.type);
        if (!cls) continue;
        Bound b;
        b.curve = &c.curve;
        if (!animation_detail::resolve_property(*cls, c.property, b.path, nullptr)) continue;
        // The active flag lives on the game object itself, so no component is looked up for it.
        if (b.path.active_flag) {
            b.target = Ref<Object>(t->game_object());
        } else if (auto* comp = t->game_object()->get_component(*cls)) {
            b.target = Ref<Object>(comp);
        } else {
            continue;
        }
        bound_.push_back(std::move(b));
    }
}

void Animator::apply_pose(double t) {
    // A local Ref, because a write below can reset current_ and with it the state's own reference.
    Ref<AnimationClip> clip = current_->state.clip;
    if (!clip) return;
    if (bound_clip_ != clip) bind(*clip);
    float lt = float(local_time(t, clip->length, wrap_of(current_->state)));
    // A pose already written (a clip held at its end, a speed of 0) is not written again, so a
    // settled animator leaves its objects untouched and what a script set afterwards stands.
    if (posed_ && lt == posed_time_) return;
    posed_ = true;
    posed_time_ = lt;
    // A write can run callbacks (an object deactivated, a setter) that change this animator.
    const int gen = generation_;
    // A setter may call rebind, which empties the list without changing generation_. Indexing and
    // reading the size on each round ends the loop then, where an iterator would be left dangling.
    for (size_t i = 0; i < bound_.size(); ++i) {
        // The local Ref keeps the object alive through its own write, even if that write clears
        // the bindings.
        Ref<Object> target = bound_[i].target;
        if (!target || target->destroyed()) continue;
        try {
            animation_detail::write_property(bound_[i].path, target.get(), bound_[i].curve->evaluate(lt));
        } catch (const std::exception& e) {
            log_error(fmt::format("Animator: cannot animate {}: {}", clip_for_log(target->name()), e.what()), this);
            // Dropping the target means the error is logged once per binding instead of in every
            // frame. The index is tested again because the failed write may have emptied the list.
            if (i < bound_.size()) bound_[i].target = {};
        }
        // The remaining values belong to the state that was just left and must not be written over
        // the new one.
        if (generation_ != gen || destroyed()) return;
    }
}

void Animator::fire_events(double from, double to, bool include_from) {
    Ref<AnimationClip> clip = current_->state.clip;
    if (!clip || clip->events.empty()) return;
    const int gen = generation_;
    const double len = clip->length;
    const WrapMode w = wrap_of(current_->state);
    // The window leaves out its start and takes in its end, so an event at 1.0 fires in the step
    // 0.5 to 1.0 and not again in 1.0 to 1.5. include_from adds the start for the first step of a
    // state, which no earlier step could have covered.
    auto hit = [&](double u) { return (u > from || (include_from && u == from)) && u <= to; };
    auto fire = [&](const AnimationEvent& e) {
        dispatch(*clip, e);
        return generation_ == gen && !destroyed();
    };
    // Without wrapping, event times are compared with the raw clock, so nothing fires once the
    // clock is past the end. In a clip of no length, all events fire once, on the first step.
    if (len <= 0 || (w != WrapMode::loop && w != WrapMode::ping_pong)) {
        for (auto& e : clip->events)
            if ((len <= 0 ? include_from : hit(e->time)) && !fire(*e)) return;
        return;
    }
    // Each pass k covers the times from k * len on. With a length of 2, a step from 3 to 5 visits
    // passes 1 and 2: an event at 0.5 lies at 2.5, which is missed, and at 4.5, which fires.
    double last = std::floor(to / len);
    double first = std::max(std::floor(from / len), last - max_passes);
    for (double k = first; k <= last; ++k) {
        // Odd passes of a ping-pong run backward. The fabs is needed because fmod keeps the sign,
        // so pass -1 would otherwise give -1 and count as forward.
        bool backward = w == WrapMode::ping_pong && std::fmod(std::fabs(k), 2.0) == 1.0;
        if (!backward) {
            for (auto& e : clip->events) {
                // In ping-pong the turn at 0 belongs to the backward pass before.
                if (w == WrapMode::ping_pong && k > 0 && e->time == 0) continue;
                if (hit(k * len + e->time) && !fire(*e)) return;
            }
        } else {
            // Going backward, later events come first. With a length of 2, an event at 0.5 lies at
            // 2 + (2 - 0.5) = 3.5 in pass 1, the moment local_time maps back to 0.5.
            for (auto it = clip->events.rbegin(); it != clip->events.rend(); ++it) {
                const auto& e = **it;
                if (e.time == len) continue;  // the turn at the end belongs to the forward pass
                if (hit(k * len + (len - e.time)) && !fire(e)) return;
            }
        }
    }
}

// Offers the event to the components in turn. One that takes it through AnimationEventReceiver is
// not asked for a method as well, and a component that took it does not keep the others from
// getting it.
void Animator::dispatch(AnimationClip& clip, const AnimationEvent& e) {
    GameObject* go = game_object();
    if (!go) return;
    bool taken = false;
    auto comps = go->components();  // handlers may add or remove components
    for (auto& c : comps) {
        if (c->destroyed()) continue;
        if (auto* r = dynamic_cast<AnimationEventReceiver*>(c.get()); r && r->on_animation_event(e)) {
            taken = true;
            continue;
        }
        auto* cls = c->reflected_class();
        auto* m = cls ? cls->find_method(e.function_name) : nullptr;
        if (!m || m->is_static) continue;
        // One parameter of a type the event carries, else none.
        const reflect::Overload* pick = nullptr;
        std::vector<reflect::Value> args;
        // The first overload with one parameter of a fitting kind wins, in the order they are
        // listed, even if a parameterless one comes before it.
        for (auto& o : m->overloads) {
            if (o.params.size() != 1) continue;
            const auto& p = o.params[0];
            using reflect::Kind;
            if (p.kind == Kind::Int || p.kind == Kind::Enum) args = {reflect::Value(e.int_parameter)};
            else if (p.kind == Kind::Float) args = {reflect::Value(e.float_parameter)};
            else if (p.kind == Kind::String) args = {reflect::Value(e.string_parameter)};
            else if (p.kind == Kind::Object && p.cls == &reflect::class_info<AnimationEvent>())
                args = {reflect::Value(Ref<Object>(const_cast<AnimationEvent*>(&e)))};
            else if (p.kind == Kind::Object)
                args = {reflect::Value(e.object_reference_parameter)};
            else
                continue;
            pick = &o;
            break;
        }
        if (!pick) {
            args.clear();
            for (auto& o : m->overloads)
                if (o.params.empty()) pick = &o;
        }
        if (!pick) continue;
        // Set before the call, so a handler that throws is reported as failed but not also as
        // missing.
        taken = true;
        try {
            reflect::call(*pick, static_cast<Object*>(c.get()), std::move(args));
        } catch (const std::exception& ex) {
            log_error(fmt::format("Animator: the event \"{}\" of the clip \"{}\" failed on {}: {}",
                                  clip_for_log(e.function_name), clip_for_log(clip.name()), cls->name, ex.what()),
                      this);
        }
        // Only destruction ends the round early. If a handler changes the state, the other
        // components still get this event, and fire_events then stops before the next one.
        if (destroyed()) return;
    }
    if (!taken && clip.note_missing_receiver(e.function_name))
        log_warning(fmt::format("Animator: the event \"{}\" of the clip \"{}\" has no receiver on \"{}\"",
                                clip_for_log(e.function_name), clip_for_log(clip.name()), clip_for_log(go->name())),
                    this);
}

void Animator::advance(double dt) {
    sync_controller();
    if (!current_) return;
    // The two speeds multiply: a dt of 0.1 at speed 2 in a state of speed 0.5 moves the clock by
    // 0.1.
    double step = dt * double(speed) * double(current_->state.speed);
    double from = current_->time;
    bool first = !current_->entered;
    current_->time += step;
    current_->entered = true;
    const int gen = generation_;
    // The pose comes before the events, so handlers see the object as it stands at the new time.
    apply_pose(current_->time);
    if (!current_ || generation_ != gen || destroyed()) return;
    // Playing backward moves the pose but fires no events.
    if (step >= 0) fire_events(from, current_->time, first);
}

void Animator::update_by(float dt) { advance(dt); }

void Animator::on_enable() {
    sync_controller();
    // on_disable dropped the state, and sync_controller enters one only when the controller has
    // changed. Enabling again with the same controller therefore restarts its default state here;
    // bare states wait for a play call.
    if (!current_ && controller) enter(controller->states[size_t(controller->default_state)], 0);
}

void Animator::on_disable() {
    current_.reset();
    // Stops a pose or event loop that is running right now, in case the disabling came from one of
    // its own callbacks.
    ++generation_;
}

void Animator::update() {
    const auto& t = App::get().time();
    advance(update_mode == AnimatorUpdateMode::unscaled_time ? t.unscaled_delta_time : t.delta_time);
}

namespace {
// A function pointer carries no default arguments, so each argument count of play needs a function
// of its own to be registered under the one name.
void play1(Animator* a, std::string s) { a->play(s); }
void play2(Animator* a, std::string s, int layer) { a->play(s, layer); }
void play3(Animator* a, std::string s, int layer, float t) { a->play(s, layer, t); }
void play_hash1(Animator* a, int h) { a->play(h); }
void play_hash2(Animator* a, int h, int layer) { a->play(h, layer); }
void play_hash3(Animator* a, int h, int layer, float t) { a->play(h, layer, t); }
bool has_state(Animator* a, int layer, int hash) { return a->has_state(layer, hash); }
AnimatorStateInfo state_info(Animator* a, int layer) { return a->current_state_info(layer); }
std::vector<AnimatorClipInfo> clip_info(Animator* a, int layer) { return a->current_clip_info(layer); }
bool info_is_name(AnimatorStateInfo* i, std::string n) { return i->is_name(n); }
int to_hash(std::string s) { return string_to_hash(s); }
}  // namespace

// Repeated calls return at once. The clip types, which fields of the classes below refer to, are
// registered first.
void register_animator_type() {
    static bool done = false;
    if (done) return;
    done = true;
    register_clip_types();
    using reflect::Class;
    Class<AnimatorUpdateMode>("AnimatorUpdateMode")
        .value("Normal", AnimatorUpdateMode::normal)
        .value("AnimatePhysics", AnimatorUpdateMode::animate_physics)
        .value("UnscaledTime", AnimatorUpdateMode::unscaled_time);
    Class<AnimatorStateInfo>("AnimatorStateInfo")
        .field<&AnimatorStateInfo::short_name_hash>("shortNameHash")
        .field<&AnimatorStateInfo::full_path_hash>("fullPathHash")
        .field<&AnimatorStateInfo::normalized_time>("normalizedTime")
        .field<&AnimatorStateInfo::length>("length")
        .field<&AnimatorStateInfo::speed>("speed")
        .field<&AnimatorStateInfo::loop>("loop")
        .method<&info_is_name>("IsName");
    Class<AnimatorClipInfo>("AnimatorClipInfo")
        .field<&AnimatorClipInfo::clip>("clip")
        .field<&AnimatorClipInfo::weight>("weight");
    Class<Animator>::make<Behaviour>("Animator")
        .field<&Animator::controller>("runtimeAnimatorController", true)
        .field<&Animator::states>("states", true)
        .field<&Animator::speed>("speed", true)
        .field<&Animator::update_mode>("updateMode", true)
        .method<&play1>("Play")
        .method<&play2>("Play")
        .method<&play3>("Play")
        .method<&play_hash1>("Play")
        .method<&play_hash2>("Play")
        .method<&play_hash3>("Play")
        .method<&Animator::update_by>("Update")
        .method<&Animator::rebind>("Rebind")
        .method<&has_state>("HasState")
        .method<&state_info>("GetCurrentAnimatorStateInfo")
        .method<&clip_info>("GetCurrentAnimatorClipInfo")
        .static_method<&to_hash>("StringToHash");
}

}  // namespace engine
