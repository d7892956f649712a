// The animation state: tracks of entries, cross-fades between them and the notification queue.
//
// Each track has a current entry, a chain of entries it is still mixing out (mixing_from, newest
// first) and a queue of entries waiting behind it (next). Per timeline an entry has a mode, set
// whenever the set of playing animations changes: "first" when no lower track and no older entry
// of the chain keys that property (it is applied from the setup pose), "subsequent" when one does
// (it is applied over what is posed), and "hold" for an entry mixing out whose successor keys the
// property too: it keeps its full weight so the successor crossfades over it without a dip
// towards the setup pose.
//
// Notifications are queued while tracks change and delivered by drain() at the end of each public
// call. An entry is freed only after its dispose notification was delivered, so a handler may set
// animations, clear tracks, or destroy the state itself while the queue is being drained.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/skeleton/skeleton.h"

namespace engine::skeleton {

namespace {

// Value of fired_wrap_ when no loop wrap took place; it can't be a real index into fired_.
constexpr size_t no_wrap = static_cast<size_t>(-1);
// Exclusive limit on the track index. tracks_ grows to the highest index used, so this also bounds
// its size.
constexpr int max_tracks = 256;

enum Mode : uint8_t { mode_first, mode_subsequent, mode_hold };

// The kind sits in the top 8 bits and the target in the lower 24, so kind 2 on target 5 gives
// 33554437. Targets must stay below 2^24 or they would run into the kind.
uint32_t property_of(const Timeline& t) { return static_cast<uint32_t>(t.kind) << 24 | static_cast<uint32_t>(t.target); }

// Shortest turn from one angle to another, in degrees.
float turn(float degrees) { return std::remainder(degrees, 360.0f); }

// Mixes one keyed value into the pose with weight alpha. Blend setup starts from the setup pose
// and ignores what is posed, first and replace move the posed value towards the key, and add puts
// the key's offset on top. Before the first key, setup resets the value outright, first fades it
// towards setup by alpha, and replace and add leave it alone. The timeline must have at least one
// key.
void apply_value(const Timeline& t, Skeleton& sk, float time, float alpha, MixBlend blend) {
    const bool before = time < t.times.front();
    switch (t.kind) {
        case TimelineKind::rotate: {
            Bone& b = sk.bones()[t.target];
            const float setup = b.data->rotation;
            if (before) {
                if (blend == MixBlend::setup) b.rotation = setup;
                else if (blend == MixBlend::first) b.rotation += turn(setup - b.rotation) * alpha;
                return;
            }
            float r;
            t.sample(time, &r);
            switch (blend) {
                // Rotation keys are offsets from the setup angle and are not shortened here: a key
                // of 270 at alpha 0.5 turns the bone by 135 degrees.
                case MixBlend::setup: b.rotation = setup + r * alpha; break;
                case MixBlend::first:
                // Takes the shortest way round. From 170 towards -170 at alpha 0.5, turn(-340) is
                // 20 and the bone goes to 180 instead of swinging back through 0.
                case MixBlend::replace: b.rotation += turn(setup + r - b.rotation) * alpha; break;
                case MixBlend::add: b.rotation += r * alpha; break;
            }
            return;
        }
        case TimelineKind::translate:
        case TimelineKind::shear:
        case TimelineKind::scale: {
            Bone& b = sk.bones()[t.target];
            // Pointers to the posed pair and copies of its setup values let one body serve all
            // three kinds.
            float *px, *py, sx, sy;
            if (t.kind == TimelineKind::translate) {
                px = &b.x, py = &b.y, sx = b.data->x, sy = b.data->y;
            } else if (t.kind == TimelineKind::shear) {
                px = &b.shear_x, py = &b.shear_y, sx = b.data->shear_x, sy = b.data->shear_y;
            } else {
                px = &b.scale_x, py = &b.scale_y, sx = b.data->scale_x, sy = b.data->scale_y;
            }
            if (before) {
                if (blend == MixBlend::setup) *px = sx, *py = sy;
                else if (blend == MixBlend::first) *px += (sx - *px) * alpha, *py += (sy - *py) * alpha;
                return;
            }
            // Translate and shear keys are offsets from the setup pose; scale keys are factors of it.
            float v[2];
            t.sample(time, v);
            const float vx = v[0], vy = v[1];
            float tx = t.kind == TimelineKind::scale ? sx * vx : sx + vx;
            float ty = t.kind == TimelineKind::scale ? sy * vy : sy + vy;
            // The weight applies to the distance from setup, for scale too: with setup 2, key 1.5
            // and alpha 0.5 the target is 3, so add raises the posed scale by 0.5.
            switch (blend) {
                case MixBlend::setup: *px = sx + (tx - sx) * alpha, *py = sy + (ty - sy) * alpha; break;
                case MixBlend::first:
                case MixBlend::replace: *px += (tx - *px) * alpha, *py += (ty - *py) * alpha; break;
                case MixBlend::add: *px += (tx - sx) * alpha, *py += (ty - sy) * alpha; break;
            }
            return;
        }
        case TimelineKind::color: {
            Slot& s = sk.slots()[t.target];
            const Color setup = s.data->color;
            float* c[4] = {&s.color.r, &s.color.g, &s.color.b, &s.color.a};
            // Color keys are absolute values, not offsets. Setup 1.0 with key 0.2 at alpha 0.5
            // gives 0.6 under blend setup.
            const float from[4] = {setup.r, setup.g, setup.b, setup.a};
            float keyed[4];
            if (!before) t.sample(time, keyed);
            for (int i = 0; i < 4; ++i) {
                if (before) {
                    if (blend == MixBlend::setup) *c[i] = from[i];
                    else if (blend == MixBlend::first) *c[i] += (from[i] - *c[i]) * alpha;
                    continue;
                }
                const float v = keyed[i];
                // Colors have no additive form: add moves towards the key just as replace does.
                if (blend == MixBlend::setup) *c[i] = from[i] + (v - from[i]) * alpha;
                else *c[i] += (v - *c[i]) * alpha;
            }
            return;
        }
        default: return;
    }
}

// Attachment and draw-order keys switch at their key time; they do not blend.
void apply_switch(const Timeline& t, Skeleton& sk, float time, MixBlend blend) {
    // A negative key means the time lies before the first one. Then setup and first restore the
    // setup state, while replace and add keep what lower tracks have posed.
    const int key = t.key_at(time);
    if (t.kind == TimelineKind::attachment) {
        Slot& s = sk.slots()[t.target];
        if (key < 0) {
            if (blend == MixBlend::setup || blend == MixBlend::first)
                s.attachment = s.data->attachment.empty() ? nullptr : sk.get_attachment(t.target, s.data->attachment);
            return;
        }
        const std::string& name = t.names[key];
        // An empty name is a key that shows nothing in the slot.
        s.attachment = name.empty() ? nullptr : sk.get_attachment(t.target, name);
        return;
    }
    auto& order = sk.draw_order();
    if (key < 0) {
        if (blend == MixBlend::setup || blend == MixBlend::first)
            for (size_t i = 0; i < order.size(); ++i) order[i] = &sk.slots()[i];
        return;
    }
    const auto& keyed = t.draw_orders[key];
    // Position i gets slot keyed[i], so {2, 0, 1} puts slot 2 at position 0. Positions beyond the
    // shorter list keep their slot.
    for (size_t i = 0; i < order.size() && i < keyed.size(); ++i) order[i] = &sk.slots()[keyed[i]];
}

}  // namespace

// ---- mixes ---------------------------------------------------------------------------------

bool AnimationStateData::set_mix(std::string_view from, std::string_view to, float duration) {
    // With either name unknown nothing is stored.
    const Animation* a = data_->find_animation(from);
    const Animation* b = data_->find_animation(to);
    if (!a || !b) return false;
    set_mix(a, b, duration);
    return true;
}

// Pairs have a direction: a mix from walk to run says nothing about run to walk. Setting a pair
// again overwrites it, so a pair is stored once.
void AnimationStateData::set_mix(const Animation* from, const Animation* to, float duration) {
    for (Pair& p : mixes_)
        if (p.from == from && p.to == to) {
            p.duration = duration;
            return;
        }
    mixes_.push_back({from, to, duration});
}

float AnimationStateData::mix(const Animation* from, const Animation* to) const {
    for (const Pair& p : mixes_)
        if (p.from == from && p.to == to) return p.duration;
    return default_mix;
}

// ---- entries -------------------------------------------------------------------------------

float TrackEntry::animation_time() const {
    // Looping wraps inside the played range: with start 1, end 3 and track time 5 the result is
    // fmod(5, 2) + 1 = 2. A zero range is answered first, since fmod by zero gives NaN. Without
    // looping the time stops at animation_end.
    if (loop) {
        const float duration = animation_end - animation_start;
        if (duration == 0) return animation_start;
        return std::fmod(track_time, duration) + animation_start;
    }
    return std::min(track_time + animation_start, animation_end);
}

// The track time at which the running pass ends: a loop of length 2 at track time 5 gives 2 * (1 +
// 2) = 6. A non-looping entry already past its end gives its current track time. add_animation
// uses this to place a queued entry.
float TrackEntry::track_complete() const {
    const float duration = animation_end - animation_start;
    if (duration != 0) {
        if (loop) return duration * (1 + std::floor(track_time / duration));
        if (track_time < duration) return duration;
    }
    return track_time;
}

// Leaves handle_ alone, as its generation must outlive the reuse of the slot.
void TrackEntry::reset() {
    animation_ = nullptr;
    next_ = previous_ = mixing_from_ = mixing_to_ = nullptr;
    loop = false;
    delay = track_time = 0;
    track_end = FLT_MAX;
    animation_start = animation_end = 0;
    time_scale = alpha = 1;
    mix_time = mix_duration = 0;
    mix_blend = MixBlend::replace;
    event_threshold = attachment_threshold = draw_order_threshold = 0;
    listener = nullptr;
    // In next_track_last, -1 means not applied yet, which set_animation and update_mixing_from
    // test. An animation_last of -1 lets events keyed at time 0 fire on the first apply, since
    // they must lie after it.
    animation_last = next_animation_last = track_last = next_track_last = -1;
    ended_ = disposing_ = false;
    modes_.clear();
}

// ---- state ---------------------------------------------------------------------------------

const Animation& AnimationState::empty_animation() {
    // Shared by all states. It has no timelines, so an entry fading to it has no successor keying
    // its properties and falls back instead of being held.
    static const Animation empty{"<empty>", 0, {}, {}};
    return empty;
}

AnimationState::AnimationState(const AnimationStateData* data) : data_(data) {
    queue_.reserve(32);
    fired_.reserve(16);
    properties_.reserve(64);
}

AnimationState::~AnimationState() {
    // alive_ points at a flag on drain()'s stack while it runs. Clearing it tells drain() that a
    // handler destroyed the state, so it must not touch members again.
    if (alive_) *alive_ = false;
}

// Takes a freed slot before growing the pool. Entries sit behind unique_ptr, so pointers to them
// hold while the pool grows. The mix duration is looked up from the entry this one follows, and is
// 0 when there is none.
TrackEntry* AnimationState::new_entry(int track, const Animation* animation, bool loop, TrackEntry* last) {
    uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(pool_.size());
        pool_.push_back(std::make_unique<TrackEntry>());
        pool_.back()->handle_ = {slot, 1};
        pool_.back()->reset();
    }
    TrackEntry* e = pool_[slot].get();
    e->track_ = track;
    e->animation_ = animation;
    e->loop = loop;
    e->animation_end = animation->duration;
    e->mix_duration = last ? data_->mix(last->animation_, animation) : 0;
    return e;
}

void AnimationState::free_entry(TrackEntry* e) {
    TrackEntryHandle h = e->handle_;
    // Makes handles to the old use go stale: after slot 3 goes from generation 1 to 2, a kept {3,
    // 1} no longer matches in entry(). Generation 0 is skipped on wrap-around.
    if (++h.generation == 0) h.generation = 1;
    e->reset();
    e->handle_ = h;
    free_slots_.push_back(h.slot);
}

TrackEntry* AnimationState::entry(TrackEntryHandle h) const {
    if (!h || h.slot >= pool_.size()) return nullptr;
    TrackEntry* e = pool_[h.slot].get();
    // The animation check rejects a freed slot, which still carries its new generation while it
    // waits for reuse.
    return e->handle_ == h && e->animation_ ? e : nullptr;
}

TrackEntry* AnimationState::current(int track) const {
    return track >= 0 && track < track_count() ? tracks_[track] : nullptr;
}

TrackEntry* AnimationState::expand_to(int track) {
    // New tracks in between are empty, so a null track is a normal state that callers must test
    // for.
    if (track >= track_count()) tracks_.resize(track + 1, nullptr);
    return tracks_[track];
}

void AnimationState::push(EventType type, TrackEntry* entry, const Event* event) {
    if (type == EventType::dispose) {
        // A second dispose would free the entry twice and put its slot on the free list twice,
        // giving two new entries the same memory.
        if (entry->disposing_) return;
        entry->disposing_ = true;
    }
    queue_.push_back({type, entry, event});
}

// Dispose goes last because its delivery frees the entry. The ended_ flag allows one end per use.
void AnimationState::push_end(TrackEntry* entry) {
    if (entry->ended_) return;
    entry->ended_ = true;
    push(EventType::end, entry);
    push(EventType::dispose, entry);
}

void AnimationState::clear_next(TrackEntry* entry) {
    // These entries never became current, so they get dispose without an end. The following link
    // is read before it is cut.
    for (TrackEntry* n = entry->next_; n;) {
        TrackEntry* after = n->next_;
        n->next_ = n->previous_ = nullptr;
        push(EventType::dispose, n);
        n = after;
    }
    entry->next_ = nullptr;
}

// The old current entry stays alive as mixing_from_, even with a mix duration of 0; update() drops
// it once the new entry has been applied. Callers pass interrupt as false when the old entry was
// already interrupted.
void AnimationState::set_current(int track, TrackEntry* entry, bool interrupt) {
    TrackEntry* from = expand_to(track);
    tracks_[track] = entry;
    entry->previous_ = nullptr;
    if (from) {
        if (interrupt) push(EventType::interrupt, from);
        entry->mixing_from_ = from;
        from->mixing_to_ = entry;
        entry->mix_time = 0;
    }
    push(EventType::start, entry);
    modes_dirty_ = true;
}

TrackEntry* AnimationState::set_animation(int track, std::string_view name, bool loop) {
    return set_animation(track, data_->skeleton_data().find_animation(name), loop);
}

// Null for a missing animation or a track outside 0 to 255, and also when a handler frees the new
// entry or destroys the state during delivery.
TrackEntry* AnimationState::set_animation(int track, const Animation* animation, bool loop) {
    if (!animation || track < 0 || track >= max_tracks) return nullptr;
    bool interrupt = true;
    TrackEntry* cur = expand_to(track);
    if (cur) {
        if (cur->next_track_last == -1) {
            // Never applied: replace it outright, mixing from what it was mixing from.
            TrackEntry* older = cur->mixing_from_;
            tracks_[track] = older;
            if (older) older->mixing_to_ = nullptr;
            cur->mixing_from_ = nullptr;
            push(EventType::interrupt, cur);
            push_end(cur);
            clear_next(cur);
            cur = older;
            // The older entry got its interrupt when the replaced one took over, so it must not
            // get another. The new mix duration is also looked up from the older entry, as that is
            // what remains on screen.
            interrupt = false;
        } else {
            clear_next(cur);
        }
    }
    TrackEntry* e = new_entry(track, animation, loop, cur);
    // Handlers run in drain() and may clear the track, so the entry is looked up again by handle;
    // the raw pointer could by then refer to a reused slot.
    TrackEntryHandle h = e->handle_;
    set_current(track, e, interrupt);
    if (!drain()) return nullptr;
    return entry(h);
}

TrackEntry* AnimationState::add_animation(int track, std::string_view name, bool loop, float delay) {
    return add_animation(track, data_->skeleton_data().find_animation(name), loop, delay);
}

TrackEntry* AnimationState::add_animation(int track, const Animation* animation, bool loop, float delay) {
    if (!animation || track < 0 || track >= max_tracks) return nullptr;
    TrackEntry* last = expand_to(track);
    if (last)
        while (last->next_) last = last->next_;
    TrackEntry* e = new_entry(track, animation, loop, last);
    TrackEntryHandle h = e->handle_;
    if (!last) {
        // On an empty track the entry becomes current immediately, and a positive delay holds back
        // its applying and its track time.
        e->delay = std::max(delay, 0.0f);
        set_current(track, e, true);
        if (!drain()) return nullptr;
    } else {
        last->next_ = e;
        e->previous_ = last;
        // A delay of zero or less counts from the end of the entry before. With that end at 2, a
        // mix of 0.25 and delay 0, the new entry starts at 1.75 and the crossfade finishes as the
        // old pass does.
        if (delay <= 0) delay = std::max(delay + last->track_complete() - e->mix_duration, 0.0f);
        e->delay = delay;
    }
    return entry(h);
}

TrackEntry* AnimationState::set_empty_animation(int track, float mix) {
    TrackEntry* e = set_animation(track, &empty_animation(), false);
    if (e) {
        e->mix_duration = mix;
        // Ends the track once the fade is over: update() clears it when the applied track time
        // reaches mix and nothing is mixing or queued.
        e->track_end = mix;
    }
    return e;
}

TrackEntry* AnimationState::add_empty_animation(int track, float mix, float delay) {
    TrackEntry* e = add_animation(track, &empty_animation(), false, delay);
    if (e) {
        // add_animation placed the start using the mix duration from the data, so it is shifted
        // for the one given here. With an end at 2 and a stored mix of 0.2 the delay was 1.8; for
        // mix 0.5 it becomes 1.8 + 0.2 - 0.5 = 1.5.
        if (delay <= 0) e->delay = std::max(e->delay + e->mix_duration - mix, 0.0f);
        e->mix_duration = mix;
        e->track_end = mix;
    }
    return e;
}

// Ends the current entry, disposes of the queued ones, then ends the mixing chain from newest to
// oldest. The skeleton is not touched, so the last pose stays.
void AnimationState::clear_track(int track) {
    TrackEntry* cur = current(track);
    if (!cur) return;
    push_end(cur);
    clear_next(cur);
    for (TrackEntry* e = cur; TrackEntry* from = e->mixing_from_; e = from) {
        push_end(from);
        e->mixing_from_ = nullptr;
        from->mixing_to_ = nullptr;
    }
    tracks_[track] = nullptr;
    modes_dirty_ = true;
    drain();
}

void AnimationState::clear_tracks() {
    const bool was_draining = draining_;
    // Turns the drain() in clear_track into a no-op. When called from a handler the flag stays set
    // afterwards, and the running drain delivers the new notifications.
    draining_ = true;  // one drain for all tracks
    for (int i = 0; i < track_count(); ++i) clear_track(i);
    tracks_.clear();
    draining_ = was_draining;
    drain();
}

// A listener added by a handler goes to the end of the list, so the delivery under way still
// reaches it.
int AnimationState::add_listener(AnimationListener listener) {
    listeners_.push_back({next_listener_id_, std::move(listener)});
    return next_listener_id_++;
}

void AnimationState::remove_listener(int id) {
    for (Listener& l : listeners_)
        if (l.id == id) {
            // Blanked instead of erased while draining, since drain() walks the list by index. The
            // changed id also stops drain() from putting back a listener that removed itself.
            l.id = 0;
            l.fn = nullptr;
        }
    if (!draining_) std::erase_if(listeners_, [](const Listener& l) { return l.id == 0; });
}

bool AnimationState::drain() {
    // A nested call leaves the work to the running loop, which reads the queue size afresh and so
    // delivers what handlers add, in order. False is returned when a handler destroyed the state;
    // callers must then leave members alone.
    if (draining_) return true;
    draining_ = true;
    bool alive = true;
    alive_ = &alive;
    for (size_t i = 0; i < queue_.size(); ++i) {
        // Copied, as a handler may add to the queue and move its storage.
        const Notification n = queue_[i];
        TrackEntry& e = *n.entry;
        const Event* ev = n.type == EventType::event ? n.event : nullptr;
        // Each listener is moved out while it runs, so a handler may replace or remove it.
        if (e.listener) {
            AnimationListener fn = std::move(e.listener);
            fn(n.type, e, ev);
            if (!alive) return false;
            // A listener the handler set in the meantime takes precedence over the one that just
            // ran.
            if (!e.listener) e.listener = std::move(fn);
        }
        for (size_t j = 0; j < listeners_.size(); ++j) {
            if (!listeners_[j].fn) continue;
            const int id = listeners_[j].id;
            AnimationListener fn = std::move(listeners_[j].fn);
            fn(n.type, e, ev);
            if (!alive) return false;
            if (listeners_[j].id == id && !listeners_[j].fn) listeners_[j].fn = std::move(fn);
        }
        // Freed after the last listener has seen it, so handlers can read the entry during its own
        // dispose.
        if (n.type == EventType::dispose) free_entry(&e);
    }
    queue_.clear();
    alive_ = nullptr;
    draining_ = false;
    std::erase_if(listeners_, [](const Listener& l) { return l.id == 0; });
    return true;
}

// ---- update --------------------------------------------------------------------------------

void AnimationState::update(float delta) {
    delta *= time_scale;
    for (int i = 0; i < track_count(); ++i) {
        TrackEntry* cur = tracks_[i];
        if (!cur) continue;
        // The times apply() recorded become the lower bound for the next one, so events between
        // two applies fire once.
        cur->animation_last = cur->next_animation_last;
        cur->track_last = cur->next_track_last;
        float cur_delta = delta * cur->time_scale;
        if (cur->delay > 0) {
            cur->delay -= cur_delta;
            if (cur->delay > 0) continue;
            // The part of the step beyond the delay is kept: a delay of 0.1 and a step of 0.25
            // leave 0.15 to play.
            cur_delta = -cur->delay;
            cur->delay = 0;
        }
        if (TrackEntry* next = cur->next_) {
            // The queued entry starts once the current one's track time passed its delay.
            const float next_time = cur->track_last - next->delay;
            if (next_time >= 0) {
                next->delay = 0;
                // The overshoot is in the current entry's track time, so it is divided by that
                // time scale before this step is added. With track_last 1.1, delay 1.0, scales of
                // 1 and a step of 0.016 the next entry begins at 0.116. A stopped current entry
                // adds nothing, which avoids a division by zero.
                next->track_time += cur->time_scale == 0 ? 0 : (next_time / cur->time_scale + delta) * next->time_scale;
                cur->track_time += cur_delta;
                cur->next_ = nullptr;
                set_current(i, next, true);
                // This branch skips update_mixing_from, so the fades in the chain are advanced
                // here; otherwise they would stand still for a frame.
                for (TrackEntry* e = next; e->mixing_from_; e = e->mixing_from_) e->mix_time += delta;
                continue;
            }
        } else if (cur->track_last >= cur->track_end && !cur->mixing_from_) {
            // Reached with nothing queued and no mix running, so a fade out gets to finish before
            // its track is emptied.
            tracks_[i] = nullptr;
            push_end(cur);
            modes_dirty_ = true;
            continue;
        }
        if (cur->mixing_from_ && update_mixing_from(cur, delta)) {
            TrackEntry* from = cur->mixing_from_;
            cur->mixing_from_ = nullptr;
            if (from) from->mixing_to_ = nullptr;
            while (from) {
                push_end(from);
                TrackEntry* older = from->mixing_from_;
                from->mixing_from_ = nullptr;
                from = older;
            }
            modes_dirty_ = true;
        }
        cur->track_time += cur_delta;
    }
    drain();
}

// True when the whole chain below `to` has finished mixing out.
bool AnimationState::update_mixing_from(TrackEntry* to, float delta) {
    TrackEntry* from = to->mixing_from_;
    if (!from) return true;
    // Older mixes are handled first, so finished entries at the far end of the chain are already
    // gone when this link is judged.
    const bool finished = update_mixing_from(from, delta);
    from->animation_last = from->next_animation_last;
    from->track_last = from->next_track_last;
    // Done once the newer entry was applied at its full weight.
    if (to->mix_time >= to->mix_duration && to->next_track_last != -1) {
        // Takes the finished entry out of the chain and links its older neighbour, which may still
        // be fading, to the newer entry.
        to->mixing_from_ = from->mixing_from_;
        if (from->mixing_from_) from->mixing_from_->mixing_to_ = to;
        from->mixing_from_ = from->mixing_to_ = nullptr;
        push_end(from);
        modes_dirty_ = true;
        return finished;
    }
    from->track_time += delta * from->time_scale;
    // Mix time runs on the state's clock, unaffected by the time scale of either entry.
    to->mix_time += delta;
    return false;
}

// ---- apply ---------------------------------------------------------------------------------

void AnimationState::animations_changed() {
    modes_dirty_ = false;
    properties_.clear();
    // Tracks are visited from low to high and each chain from oldest to newest, the order in which
    // apply() poses them. The first to key a property claims it in properties_, so another order
    // would give wrong modes.
    for (TrackEntry* e : tracks_) {
        if (!e) continue;
        while (e->mixing_from_) e = e->mixing_from_;
        // An additive entry that is mixing out is passed over and claims no properties.
        for (; e; e = e->mixing_to_)
            if (!e->mixing_to_ || e->mix_blend != MixBlend::add) compute_modes(e);
    }
}

void AnimationState::compute_modes(TrackEntry* e) {
    const auto& timelines = e->animation_->timelines;
    e->modes_.assign(timelines.size(), mode_first);
    const TrackEntry* to = e->mixing_to_;
    for (size_t k = 0; k < timelines.size(); ++k) {
        const Timeline& t = timelines[k];
        if (t.kind == TimelineKind::event) continue;
        const uint32_t id = property_of(t);
        // properties_ is kept sorted, so the search also gives the place to insert a new id.
        auto it = std::lower_bound(properties_.begin(), properties_.end(), id);
        if (it != properties_.end() && *it == id) {
            e->modes_[k] = mode_subsequent;
            continue;
        }
        properties_.insert(it, id);
        const bool switches = t.kind == TimelineKind::attachment || t.kind == TimelineKind::draw_order;
        // If walk fades to run and both rotate bone 3, walk's timeline is held and run's is
        // subsequent. If run doesn't key that bone, walk stays at first and fades towards setup.
        // Attachments and draw order are left out because they switch without weights.
        if (to && !switches && to->animation_->keys(t.kind, t.target)) e->modes_[k] = mode_hold;
    }
}

// Poses the skeleton track by track, so higher tracks work on what lower ones left. Notifications
// are queued on the way and delivered after the last track, when the pose is complete.
void AnimationState::apply(Skeleton& skeleton) {
    if (modes_dirty_) animations_changed();
    for (int i = 0; i < track_count(); ++i) {
        TrackEntry* cur = tracks_[i];
        if (!cur || cur->delay > 0) continue;
        // Track 0 has nothing beneath it, so it uses first, which brings properties back to setup
        // before their first key.
        const MixBlend blend = i == 0 ? MixBlend::first : cur->mix_blend;
        float mix = cur->alpha;
        // The outgoing chain is posed first, then the current entry goes over it at its alpha
        // times the mixed-in share.
        if (cur->mixing_from_) mix *= apply_mixing_from(cur, skeleton, blend);
        else if (cur->track_time >= cur->track_end && !cur->next_) mix = 0;
        fired_.clear();
        fired_wrap_ = no_wrap;
        // At full weight without a mix the keys are reached whatever was posed, so the modes are
        // not needed. An additive entry must build on the pose and ignores them.
        const bool use_modes = (cur->mixing_from_ || mix < 1) && blend != MixBlend::add;
        apply_timelines(cur, skeleton, blend, mix, mix, use_modes, 0, false);
        const float time = cur->animation_time();
        queue_events(cur, time);
        // Recorded for the next update() to take over; next_track_last no longer being -1 marks
        // the entry as applied.
        cur->next_animation_last = time;
        cur->next_track_last = cur->track_time;
    }
    drain();
}

// Applies the entry that `to` is mixing out (and what that one mixes out, first); returns how far
// `to` has mixed in, 0 to 1.
float AnimationState::apply_mixing_from(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
    TrackEntry* from = to->mixing_from_;
    const float from_weight = from->mixing_from_ ? apply_mixing_from(from, skeleton, blend) : 1;
    const float mix = to->mix_duration == 0 ? 1 : std::min(1.0f, to->mix_time / to->mix_duration);
    // On track 0 first holds for the whole chain; on higher tracks an outgoing entry keeps its own
    // blend.
    if (blend != MixBlend::first) blend = from->mix_blend;
    const float alpha_hold = from->alpha * from_weight;
    fired_.clear();
    fired_wrap_ = no_wrap;
    // Two weights are passed: fading and held. With alpha 1, a from_weight of 0.5 and a mix of
    // 0.25 the fading timelines get 0.375 and the held ones 0.5.
    apply_timelines(from, skeleton, blend, alpha_hold * (1 - mix), alpha_hold, blend != MixBlend::add, mix, true);
    const float time = from->animation_time();
    // With a mix duration of 0 the outgoing entry is replaced at once, so its events and
    // completion are not reported.
    if (to->mix_duration > 0) queue_events(from, time);
    from->next_animation_last = time;
    from->next_track_last = from->track_time;
    return mix;
}

void AnimationState::apply_timelines(TrackEntry* e, Skeleton& sk, MixBlend blend, float alpha, float alpha_hold,
                                     bool use_modes, float mix, bool mixing_out) {
    const float time = e->animation_time();
    const auto& timelines = e->animation_->timelines;
    // Without modes that match the timelines, everything counts as subsequent and goes over the
    // posed values.
    const bool have_modes = use_modes && e->modes_.size() == timelines.size();
    for (size_t k = 0; k < timelines.size(); ++k) {
        const Timeline& t = timelines[k];
        const uint8_t mode = have_modes ? e->modes_[k] : uint8_t{mode_subsequent};
        const MixBlend b = mode == mode_subsequent ? blend : MixBlend::setup;
        switch (t.kind) {
            case TimelineKind::event: {
                // An outgoing entry fires events while the mix is below its threshold; the default
                // of 0 silences it from the start.
                if (mixing_out && !(mix < e->event_threshold)) break;
                float last = e->animation_last;
                // Going from 1.8 to 0.2 first collects events after 1.8 and notes where the wrap
                // falls, then those up to 0.2. Setting last to -1 includes an event keyed at 0.
                if (last > time) {  // wrapped past the loop's end
                    for (const Event& ev : t.events)
                        if (ev.time > last) fired_.push_back(&ev);
                    fired_wrap_ = fired_.size();
                    last = -1;
                }
                for (const Event& ev : t.events)
                    if (ev.time > last && ev.time <= time) fired_.push_back(&ev);
                break;
            }
            case TimelineKind::attachment:
            case TimelineKind::draw_order: {
                const float threshold = t.kind == TimelineKind::attachment ? e->attachment_threshold : e->draw_order_threshold;
                // There is no partial weight for a switch: an outgoing entry applies it while the
                // mix is below the threshold, the current one at any weight above 0.
                if (mixing_out ? mix < threshold : alpha > 0) apply_switch(t, sk, time, b);
                break;
            }
            default: apply_value(t, sk, time, mode == mode_hold ? alpha_hold : alpha, b);
        }
    }
}

// Queues events from before the wrap, then complete, then those of the new pass, so handlers hear
// of the loop's end in its place. Without a wrap complete comes last.
void AnimationState::queue_events(TrackEntry* e, float animation_time) {
    const size_t wrap = fired_wrap_ == no_wrap ? fired_.size() : fired_wrap_;
    for (size_t i = 0; i < wrap; ++i) push(EventType::event, e, fired_[i]);
    bool complete;
    const float duration = e->animation_end - e->animation_start;
    if (e->loop) {
        const float last = std::max(e->track_last, 0.0f);
        // Complete is due when the count of whole passes rises: with length 2, going from 3.9 to
        // 4.1 takes it from 1 to 2. A step over several passes reports one complete. A last time
        // of -1 counts as 0, so the first apply doesn't see a false pass.
        complete = duration <= 0 || std::floor(e->track_time / duration) > std::floor(last / duration);
    } else {
        // Reported on the apply that first reaches the end; later ones find animation_last already
        // there. An empty animation completes on its first apply, since -1 lies before its end at
        // 0.
        complete = animation_time >= e->animation_end && e->animation_last < e->animation_end;
    }
    if (complete) push(EventType::complete, e);
    for (size_t i = wrap; i < fired_.size(); ++i) push(EventType::event, e, fired_[i]);
    fired_.clear();
}

}  // namespace engine::skeleton
