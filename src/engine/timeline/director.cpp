// The director: builds the playable graph from its timeline asset, evaluates it each frame and
// tears it down; see timeline.h for the order of the calls.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/timeline/timeline.h"

namespace engine {

namespace {

// Counts a callback in progress, so that what would tear the graph down waits.
struct Busy {
    // A reference to the director's own counter, so nested guards add up: evaluate_at firing
    // markers holds two, and each early return still gives its one back.
    int& depth;
    explicit Busy(int& d) : depth(d) { ++depth; }
    ~Busy() { --depth; }
};

}  // namespace

PlayableDirector::PlayableDirector() = default;
PlayableDirector::~PlayableDirector() = default;

void PlayableDirector::awake() {
    // Before play(), because build() takes the time it finds as the point from which markers
    // count.
    time_ = initial_time;
    if (play_on_awake && playable_asset) play();
}

void PlayableDirector::update() {
    if (update_mode == DirectorUpdateMode::manual) return;
    auto& t = App::get().time();
    tick(update_mode == DirectorUpdateMode::game_time ? t.delta_time : t.unscaled_delta_time);
}

void PlayableDirector::on_destroy() { stop(); }

// Only moves the clock; nothing is evaluated here. The next tick() sees seeked_ and treats the gap
// as a jump. The negated test also turns NaN into 0.
void PlayableDirector::set_time(double t) {
    if (!(t >= 0)) t = 0;
    time_ = t;
    seeked_ = true;
}

// Starts or continues from the current time. A graph built from another asset is replaced first,
// or marked for rebuilding when a callback is running. The played event is raised only on the
// change into playing, so a second call is silent.
void PlayableDirector::play() {
    if (!playable_asset) return;
    if (graph_ && built_from_ != playable_asset) {
        if (busy()) {
            rebuild_pending_ = true;
        } else {
            destroy_graph();
        }
    }
    if (!graph_ && !busy()) build();
    if (!graph_ && !rebuild_pending_) return;
    // A play() from inside a callback cancels a stop() asked for earlier in that callback.
    stop_pending_ = false;
    if (state_ == PlayState::playing) return;
    state_ = PlayState::playing;
    // A listener may drop the last outside reference to the director.
    Ref<PlayableDirector> keep(this);
    played.invoke(*this);
}

void PlayableDirector::play(Ref<TimelineAsset> asset) {
    playable_asset = std::move(asset);
    play();
}

void PlayableDirector::play(Ref<TimelineAsset> asset, DirectorWrapMode mode) {
    wrap_mode = mode;
    play(std::move(asset));
}

// Clips in progress get their pause call and lose their playing flag, so that after resume() the
// next evaluation sees them as newly entered and calls play on them again. The graph and the time
// stay.
void PlayableDirector::pause() {
    if (state_ != PlayState::playing) return;
    state_ = PlayState::paused;
    FrameData fd;
    fd.frame_id = frame_id_;
    {
        // The guard has its own scope because run_pending() below does nothing while busy.
        Busy b(depth_);
        for (auto& c : clips_)
            if (c.playing) {
                c.playing = false;
                if (auto* beh = c.playable.behaviour()) beh->on_behaviour_pause(c.playable, fd);
            }
    }
    Ref<PlayableDirector> keep(this);
    paused.invoke(*this);
    run_pending();
}

// Unlike play(), it builds no graph and raises no event.
void PlayableDirector::resume() {
    if (!graph_ || state_ == PlayState::playing) return;
    state_ = PlayState::playing;
    // The clips in range get their play call at the next evaluation.
}

// Ends playback and drops the graph. From inside a callback the request is only noted, and
// run_pending() carries it out once the outermost guard is gone.
void PlayableDirector::stop() {
    if (!graph_ && !rebuild_pending_) {
        state_ = PlayState::paused;
        return;
    }
    if (busy()) {
        stop_pending_ = true;
        return;
    }
    Ref<PlayableDirector> keep(this);
    // Before the time is reset, so the pause, stop and destroy callbacks still read the time at
    // which playback ended.
    destroy_graph();
    state_ = PlayState::paused;
    time_ = initial_time;
    // Clears any trace of a seek, so the next play() does not take the return to initial_time for
    // a jump.
    last_eval_ = time_;
    seeked_ = false;
    stopped.invoke(*this);
}

// Shows the current time in any play state, building the graph if needed. With dt 0 and playback
// false it fires no markers. After a set_time() the seek stays open, and the next tick() deals
// with the markers jumped over.
void PlayableDirector::evaluate() {
    if (busy()) {
        // From inside a callback: once the evaluation in progress has returned.
        evaluate_pending_ = true;
        return;
    }
    if (!graph_) build();
    if (!graph_) return;
    evaluate_at(time_, 0, false);
    run_pending();
}

// Time and play state survive a rebuild. The markers' fired_once flags do not, since build() makes
// the marker list anew.
void PlayableDirector::rebuild_graph() {
    if (busy()) {
        rebuild_pending_ = true;
        return;
    }
    if (graph_) destroy_graph();
    if (playable_asset) build();
}

// One step of playback: settle a seek, move the time, apply the wrap mode at the end, evaluate,
// then do what callbacks asked for. Negative dt counts as no movement.
void PlayableDirector::tick(double dt) {
    if (!graph_ || state_ != PlayState::playing || busy()) return;
    Ref<PlayableDirector> keep(this);
    double d = duration();
    double from = time_;
    if (seeked_) {
        // What a forward seek jumped over: retroactive markers only.
        if (from > last_eval_) fire_markers(last_eval_, from, false, true);
        seeked_ = false;
        last_eval_ = from;
        if (!graph_ || stop_pending_) return run_pending();
    }
    double to = from + std::max(dt, 0.0);
    if (to >= d) {
        switch (wrap_mode) {
            // The state stays playing, and later ticks evaluate at d again. Markers do not repeat,
            // because last_eval_ is then d as well.
            case DirectorWrapMode::hold:
                time_ = d;
                evaluate_at(d, dt, true);
                break;
            case DirectorWrapMode::loop:
                // A zero length would make the fmod below NaN.
                if (d <= 0) {
                    time_ = 0;
                    evaluate_at(0, dt, true);
                    break;
                }
                // The rest of this pass, then the start of the next one.
                fire_markers(from, d, false, false);
                to = std::fmod(to, d);
                time_ = to;
                last_eval_ = 0;
                if (graph_ && !stop_pending_) {
                    // The start is included here so that a marker at 0 fires on each wrap, even
                    // when the step lands exactly on d and `to` becomes 0.
                    fire_markers(0, to, true, false);
                    // Fired up to here already: the evaluation must not fire them again.
                    last_eval_ = to;
                    evaluate_at(to, dt, true);
                }
                break;
            case DirectorWrapMode::none:
                time_ = d;
                evaluate_at(d, dt, true);
                // Reaching the end stops the director through run_pending(), unless a callback has
                // paused it or moved the time meanwhile.
                if (graph_ && state_ == PlayState::playing && !stop_pending_ && !seeked_) stop_pending_ = true;
                break;
        }
    } else {
        time_ = to;
        evaluate_at(to, dt, true);
    }
    run_pending();
}

// Carries out what callbacks asked for while busy. A stop outranks and discards the others; a
// rebuild comes before an evaluation, so that the new graph is the one evaluated. Each flag is
// cleared before its action, since evaluate() ends up here again.
void PlayableDirector::run_pending() {
    if (busy()) return;
    if (stop_pending_) {
        stop_pending_ = false;
        rebuild_pending_ = false;
        evaluate_pending_ = false;
        stop();
        return;
    }
    if (rebuild_pending_) {
        rebuild_pending_ = false;
        if (graph_) destroy_graph();
        if (playable_asset) build();
    }
    if (evaluate_pending_) {
        evaluate_pending_ = false;
        evaluate();
    }
}

// ---- bindings ----

void PlayableDirector::set_generic_binding(const TrackAsset* track, Ref<Object> value) {
    // Keys and values are parallel vectors and must grow together. A live graph keeps the binding
    // that build() read, so a new value takes effect at the next build.
    if (!track) return;
    for (size_t i = 0; i < binding_keys_.size(); ++i)
        if (binding_keys_[i].get() == track) {
            binding_values_[i] = std::move(value);
            return;
        }
    binding_keys_.emplace_back(const_cast<TrackAsset*>(track));
    binding_values_.push_back(std::move(value));
}

// Bindings set by code win over the `bindings` list, which is matched by track path. One set to
// null wins too: the result is null and the list is not consulted.
Object* PlayableDirector::get_generic_binding(const TrackAsset* track) const {
    if (!track) return nullptr;
    for (size_t i = 0; i < binding_keys_.size(); ++i)
        if (binding_keys_[i].get() == track) return binding_values_[i].get();
    if (!bindings.empty()) {
        std::string path = track->path();
        for (auto& b : bindings)
            if (b.key == path) return b.value.get();
    }
    return nullptr;
}

void PlayableDirector::set_reference_value(std::string_view name, Ref<Object> value) {
    for (auto& r : references)
        if (r.key == name) {
            r.value = std::move(value);
            return;
        }
    references.push_back({std::string(name), std::move(value)});
}

Object* PlayableDirector::get_reference_value(std::string_view name) const {
    for (auto& r : references)
        if (r.key == name) return r.value.get();
    return nullptr;
}

// An empty Playable means the track has no run: there is no graph, or the track was muted when it
// was built.
Playable PlayableDirector::track_mixer(const TrackAsset* track) const {
    for (auto& t : tracks_)
        if (t.track == track) return t.mixer;
    return {};
}

// ---- the graph ----

void PlayableDirector::build() {
    if (!playable_asset) return;
    // Declared before the guard and so released after it: the guard's destructor still writes to
    // this director's counter.
    Ref<PlayableDirector> keep(this);
    Busy busy_now(depth_);
    graph_ = std::make_unique<PlayableGraph>(this);
    built_from_ = playable_asset;
    auto& g = *graph_;
    GameObject* owner = game_object();
    auto outputs = playable_asset->output_tracks();
    // A binding whose path matches no track is logged and otherwise ignored; the build goes on.
    for (auto& b : bindings)
        if (!playable_asset->find_track(b.key))
            log_error(fmt::format("PlayableDirector '{}': the binding '{}' names no track of '{}'", clip_for_log(name()),
                                  clip_for_log(b.key), clip_for_log(playable_asset->name())),
                      this);
    tracks_.clear();
    clips_.clear();
    markers_.clear();
    // Markers go to a game object: a bound component stands for its owner, and an unbound track's
    // markers go to the director's own object.
    auto target_of = [&](Object* binding) -> Object* {
        if (auto* c = dynamic_cast<Component*>(binding)) return c->game_object();
        return binding ? binding : owner;
    };
    for (auto* track : outputs) {
        if (track->muted_in_tree()) continue;
        // Clips of all tracks share one vector. After a track with 2 clips, a track with 3 has
        // first_clip 2 and covers indexes 2 to 4.
        TrackRun run{track, {}, get_generic_binding(track), uint32_t(clips_.size()), 0};
        run.mixer = track->create_track_mixer(g, owner, int(track->clips.size()));
        if (!graph_) return;
        for (size_t i = 0; i < track->clips.size(); ++i) {
            auto& clip = track->clips[i];
            // A clip without an asset still gets an empty node, because evaluate_at() uses one
            // index for both the clip and its mixer input.
            Playable p = clip->asset ? clip->asset->create_playable(g, owner) : g.create_empty(0);
            if (!graph_) return;
            p.set_duration(clip->duration);
            g.connect(run.mixer, int(i), p);
            clips_.push_back({clip.get(), p, false});
        }
        run.clip_count = uint32_t(clips_.size()) - run.first_clip;
        for (auto& m : track->markers) markers_.push_back({m.get(), target_of(run.binding), run.mixer, false});
        tracks_.push_back(run);
    }
    for (auto& m : playable_asset->markers) markers_.push_back({m.get(), owner, {}, false});
    // fire_markers() stops at the first marker past its span and so relies on this order. Markers
    // at equal times keep track order, with the asset's own last.
    std::stable_sort(markers_.begin(), markers_.end(), [](auto& a, auto& b) { return a.marker->time < b.marker->time; });
    // The size is read again each round, so nodes added by a start callback are started too.
    for (uint32_t i = 0; i < g.nodes_.size() && graph_; ++i)
        if (auto* b = g.nodes_[i].behaviour) b->on_graph_start(Playable(&g, i));
    // Markers up to the time of the build count as passed: a graph built at 4 does not fire one at
    // 3.
    last_eval_ = time_;
}

// Callbacks run in three rounds over a graph that is still whole: pause for playing clips, stop
// for all nodes, then destroy for all nodes. State and time are left alone, which rebuild_graph()
// relies on.
void PlayableDirector::destroy_graph() {
    if (!graph_) return;
    Ref<PlayableDirector> keep(this);
    Busy busy_now(depth_);
    auto& g = *graph_;
    FrameData fd;
    fd.frame_id = frame_id_;
    for (auto& c : clips_)
        if (c.playing) {
            c.playing = false;
            if (auto* b = c.playable.behaviour()) b->on_behaviour_pause(c.playable, fd);
        }
    for (uint32_t i = 0; i < g.nodes_.size(); ++i)
        if (auto* b = g.nodes_[i].behaviour) b->on_graph_stop(Playable(&g, i));
    for (uint32_t i = 0; i < g.nodes_.size(); ++i)
        if (auto* b = g.nodes_[i].behaviour) b->on_playable_destroy(Playable(&g, i));
    tracks_.clear();
    clips_.clear();
    markers_.clear();
    // Moving it out first makes graph_ null already while the nodes are being destroyed.
    auto dropped = std::move(graph_);
    built_from_ = {};
    dropped.reset();
}

// Runs in passes: play and pause calls for clips entered or left, prepare for all tracks, process
// for all tracks, and markers last. The first pass is skipped unless playing, so evaluating while
// paused shows a frame without starting clips.
void PlayableDirector::evaluate_at(double t, double dt, bool playback) {
    if (!graph_) return;
    Busy busy_now(depth_);
    FrameData fd;
    fd.delta_time = dt;
    fd.playback = playback;
    fd.seek_occurred = seeked_;
    fd.frame_id = ++frame_id_;
    double d = duration();
    // The end is exclusive, so of clips 0 to 2 and 2 to 4 only the second is in range at 2. At the
    // timeline's end it is inclusive: with d = 4 the second still shows at 4.
    auto in_range = [&](const TimelineClip& c) { return t >= c.start && (t < c.end() || (t >= d && t <= c.end())); };
    // Checked after the callbacks, so that a stop or rebuild asked for in one ends this evaluation
    // early.
    auto halted = [&] { return !graph_ || stop_pending_ || rebuild_pending_; };
    // Indexes, not iterators: nothing in these vectors moves while busy, but stay plain.
    if (state_ == PlayState::playing) {
        for (size_t i = 0; i < clips_.size(); ++i) {
            auto& c = clips_[i];
            bool inside = in_range(*c.clip);
            if (c.playing == inside) continue;
            c.playing = inside;
            if (auto* b = c.playable.behaviour()) {
                if (inside)
                    b->on_behaviour_play(c.playable, fd);
                else
                    b->on_behaviour_pause(c.playable, fd);
            }
            if (halted()) return;
        }
    }
    for (auto& tr : tracks_) {
        if (auto* b = tr.mixer.behaviour()) b->prepare_frame(tr.mixer, fd);
        if (halted()) return;
        for (uint32_t i = 0; i < tr.clip_count; ++i) {
            auto& c = clips_[tr.first_clip + i];
            if (!in_range(*c.clip)) continue;
            if (auto* b = c.playable.behaviour()) b->prepare_frame(c.playable, fd);
            if (halted()) return;
        }
    }
    for (auto& tr : tracks_) {
        for (uint32_t i = 0; i < tr.clip_count; ++i) {
            auto& c = clips_[tr.first_clip + i];
            float w = in_range(*c.clip) ? c.clip->weight_at(t) : 0.f;
            // Set for clips out of range too, or a clip just left would keep its last weight in
            // the mix.
            tr.mixer.set_input_weight(int(i), w);
            if (w <= 0) continue;
            c.playable.set_time(c.clip->local_time(t));
            if (auto* b = c.playable.behaviour()) {
                // A copy, so that the clip's weight does not reach the mixer's call below.
                FrameData cfd = fd;
                cfd.weight = w;
                b->process_frame(c.playable, cfd, tr.binding);
                if (halted()) return;
            }
        }
        // The mixer comes after its clips, whose weights and local times are by then those of t.
        // Its own time is the director's, not a clip's.
        tr.mixer.set_time(t);
        if (auto* b = tr.mixer.behaviour()) b->process_frame(tr.mixer, fd, tr.binding);
        if (halted()) return;
    }
    if (seeked_) return;  // the next tick measures from the seek
    double from = last_eval_;
    last_eval_ = t;
    // Evaluating at the same or an earlier time fires nothing. The loop case relies on this by
    // setting last_eval_ to its target beforehand.
    if (playback && t > from) fire_markers(from, t, false, false);
}

void PlayableDirector::fire_markers(double from, double to, bool include_from, bool jump) {
    if (!graph_) return;
    Busy busy_now(depth_);
    for (size_t i = 0; i < markers_.size(); ++i) {
        auto& m = markers_[i];
        double at = m.marker->time;
        if (at > to) break;
        if (at < from || (at == from && !include_from)) continue;
        int flags = m.marker->flags();
        if (jump && !(flags & retroactive)) continue;
        if ((flags & trigger_once) && m.fired_once) continue;
        m.fired_once = true;
        notify(m);
        // Markers left in the span are dropped once a receiver has asked for a stop or rebuild.
        if (!graph_ || stop_pending_ || rebuild_pending_) return;
    }
}

// Tells the receivers among the target's own components, not those of its children. A target that
// is no game object gets nothing. The origin passed on is the track's mixer, or an empty Playable
// for the asset's own markers.
void PlayableDirector::notify(MarkerRun& m) {
    auto* go = dynamic_cast<GameObject*>(m.target);
    if (!go || go->destroyed()) return;
    auto& comps = go->components();
    // Indexes: a receiver may add components.
    for (size_t i = 0; i < comps.size(); ++i) {
        Component* c = comps[i].get();
        if (!c || c->destroyed()) continue;
        if (auto* r = dynamic_cast<NotificationReceiver*>(c)) {
            r->on_notify(m.origin, *m.marker, *this);
            if (!graph_) return;
        }
    }
}

}  // namespace engine
