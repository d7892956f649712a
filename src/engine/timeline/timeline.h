#pragma once
// The timeline sequencer: timeline assets (tracks of clips and markers, a JSON format of our own,
// see FORMAT.md), the playable graph a director builds from one, and the director component that
// plays it.
//
// Framework code brings its own kinds: a track kind derives TrackAsset (and may override
// create_track_mixer), a clip kind derives PlayableAsset (create_playable), a marker kind derives
// Marker; behaviours derive PlayableBehaviour. Kinds are registered by type name and described in
// the reflection registry, which fills their "fields" from the asset like a component's:
//
//   register_clip_kind<TalkClip>("TalkClip");   // plus reflect::Class<TalkClip>::make<PlayableAsset>(...)
//   Playable TalkClip::create_playable(PlayableGraph& g, GameObject*) { return g.create<TalkBehaviour>(0); }
//
// Build (PlayableDirector::play, rebuild_graph): for each output track that is not muted, in
// depth-first order, create_track_mixer(graph, owner, clip count), then each clip's
// create_playable in order, connected to the mixer's inputs; on_playable_create runs as each is
// made. Then on_graph_start on every playable in creation order.
//
// Each evaluation at time t: (1) transitions while playing: clips that left their range get
// on_behaviour_pause, clips that entered get on_behaviour_play; (2) prepare_frame on each mixer
// and then its active clips; (3) per track: process_frame on its active clips, then the mixer's
// process_frame with the track's binding, after the input weights (0 outside a clip) and local
// times are set; (4) markers passed since the last evaluation notify their receivers.
//
// Stop: on_behaviour_pause on the playing clips, on_graph_stop on every playable, then
// on_playable_destroy on each, the graph is dropped, and the stopped event is raised.
// Stop, seek, play and evaluate are safe from inside any callback: what would tear the graph
// down waits until the evaluation in progress has returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/ui/events.h"

namespace engine {

class PlayableGraph;
class PlayableBehaviour;
class PlayableDirector;
class TrackAsset;
class TimelineAsset;

// What a clip asset declares it supports; none is 0.
enum class ClipCaps : int { none = 0, looping = 1, extrapolation = 2, clip_in = 4, speed_multiplier = 8, blending = 16, all = 31 };

enum class DirectorWrapMode { hold = 0, loop = 1, none = 2 };
enum class DirectorUpdateMode { game_time = 0, unscaled_game_time = 1, manual = 2 };
enum class PlayState { paused = 0, playing = 1 };

// A marker's notification flags.
enum NotificationFlags : int { trigger_in_edit_mode = 1, retroactive = 2, trigger_once = 4 };

struct FrameData {
    double delta_time = 0;
    float weight = 1;
    float effective_speed = 1;
    bool seek_occurred = false;
    // False for an evaluate() outside playback.
    bool playback = true;
    int64_t frame_id = 0;
};

// A handle on one node of a graph; stays cheap to copy. Invalid once the graph is dropped.
class Playable {
public:
    Playable() = default;
    Playable(PlayableGraph* g, uint32_t index) : graph_(g), index_(index) {}
    bool valid() const noexcept;
    PlayableGraph& graph() const noexcept { return *graph_; }
    uint32_t index() const noexcept { return index_; }

    int input_count() const noexcept;
    Playable input(int i) const noexcept;
    float input_weight(int i) const noexcept;
    void set_input_weight(int i, float w) noexcept;
    double time() const noexcept;
    void set_time(double t) noexcept;
    double duration() const noexcept;
    void set_duration(double d) noexcept;
    PlayableBehaviour* behaviour() const noexcept;
    template <class T>
    T* behaviour_as() const noexcept { return dynamic_cast<T*>(behaviour()); }

    friend bool operator==(const Playable& a, const Playable& b) { return a.graph_ == b.graph_ && a.index_ == b.index_; }

private:
    PlayableGraph* graph_ = nullptr;
    uint32_t index_ = 0;
};

// The callbacks the graph calls; every body is empty here.
class PlayableBehaviour {
public:
    virtual ~PlayableBehaviour() = default;
    virtual void on_playable_create(Playable) {}
    virtual void on_graph_start(Playable) {}
    virtual void on_graph_stop(Playable) {}
    virtual void on_playable_destroy(Playable) {}
    virtual void on_behaviour_play(Playable, const FrameData&) {}
    virtual void on_behaviour_pause(Playable, const FrameData&) {}
    virtual void prepare_frame(Playable, const FrameData&) {}
    // player_data: the track's binding (none when unbound); for clips, the same.
    virtual void process_frame(Playable, const FrameData&, Object* /*player_data*/) {}
};

class PlayableGraph {
public:
    explicit PlayableGraph(PlayableDirector* resolver) : resolver_(resolver) {}
    PlayableGraph(const PlayableGraph&) = delete;
    PlayableGraph& operator=(const PlayableGraph&) = delete;

    // A playable owning a new T, with input_count empty inputs.
    template <class T, class... A>
    Playable create(int input_count, A&&... a) {
        return add(std::make_unique<T>(std::forward<A>(a)...), nullptr, input_count);
    }
    // A playable without behaviour (a plain mixer).
    Playable create_empty(int input_count) { return add(nullptr, nullptr, input_count); }
    // A playable whose behaviour lives elsewhere (an asset that is its own behaviour).
    Playable create_shared(PlayableBehaviour* b, int input_count) { return add(nullptr, b, input_count); }
    void connect(Playable mixer, int input, Playable source, float weight = 0);

    // The director that plays the graph (resolves bindings and exposed references).
    PlayableDirector* resolver() const noexcept { return resolver_; }
    size_t size() const noexcept { return nodes_.size(); }

private:
    friend class Playable;
    friend class PlayableDirector;
    struct Node {
        std::unique_ptr<PlayableBehaviour> owned;
        PlayableBehaviour* behaviour = nullptr;
        uint32_t first_input = 0;
        uint32_t input_count = 0;
        double time = 0;
        double duration = 0;
    };
    struct Input {
        uint32_t source = UINT32_MAX;
        float weight = 0;
    };
    Playable add(std::unique_ptr<PlayableBehaviour> owned, PlayableBehaviour* shared, int input_count);

    PlayableDirector* resolver_;
    std::vector<Node> nodes_;
    std::vector<Input> inputs_;
};

// A clip asset: makes the playable of one clip. The base makes an empty one.
class PlayableAsset : public Object {
    ENGINE_CLASS(PlayableAsset)
public:
    virtual Playable create_playable(PlayableGraph& graph, GameObject* owner);
    virtual ClipCaps clip_caps() const { return ClipCaps::none; }
};

// A clip asset that is its own behaviour: its playable shares the asset, nothing is copied.
class BasicPlayableBehaviour : public PlayableAsset, public PlayableBehaviour {
    ENGINE_CLASS(BasicPlayableBehaviour)
public:
    Playable create_playable(PlayableGraph& graph, GameObject* owner) override;
};

class TimelineClip : public Object {
    ENGINE_CLASS(TimelineClip)
public:
    double start = 0;
    double duration = 0;
    std::string display_name;
    double clip_in = 0;
    double time_scale = 1;
    double ease_in = 0;
    double ease_out = 0;
    Ref<PlayableAsset> asset;
    TrackAsset* parent_track = nullptr;

    double end() const noexcept { return start + duration; }
    // 0 outside the clip; inside, 1 scaled by the ease-in and ease-out ramps.
    float weight_at(double t) const noexcept;
    double local_time(double t) const noexcept { return (t - start) * time_scale + clip_in; }
};

// Sits at a time on a track and notifies the receivers on the track's bound object when the
// director passes it.
class Marker : public Object {
    ENGINE_CLASS(Marker)
public:
    double time = 0;
    TrackAsset* parent_track = nullptr;
    virtual int flags() const { return 0; }
};

// A signal, known by its name or path; one object per name.
class SignalAsset : public Object {
    ENGINE_CLASS(SignalAsset)
public:
    static Ref<SignalAsset> named(std::string_view name);
};

class SignalEmitter : public Marker {
    ENGINE_CLASS(SignalEmitter)
public:
    Ref<SignalAsset> asset;
    bool retroactive_ = false;
    bool emit_once = false;
    int flags() const override { return (retroactive_ ? retroactive : 0) | (emit_once ? trigger_once : 0); }
};

// What a component implements to take markers' notifications.
class NotificationReceiver {
public:
    virtual ~NotificationReceiver() = default;
    virtual void on_notify(Playable origin, Marker& notification, PlayableDirector& director) = 0;
};

// A list of reactions to one signal: the persistent calls a document wires (a target, a method
// and its argument), then the ones code adds.
class SignalReaction {
public:
    void add(std::function<void()> fn) { fns_.push_back(std::move(fn)); }
    void clear() {
        fns_.clear();
        persistent_ = {};
    }
    size_t size() const noexcept { return fns_.size() + persistent_calls().size(); }
    void invoke() const;
    // Throws reflect::ReflectError when a call names a method its target does not have.
    void set_persistent_calls(std::vector<PersistentCall> calls);
    const std::vector<PersistentCall>& persistent_calls() const;

private:
    std::vector<std::function<void()>> fns_;
    Ref<UIEventVoid> persistent_;
};

// A signal and the calls that answer it, as a receiver's document stores them.
struct SignalReactionEntry {
    std::string signal;
    std::vector<PersistentCall> calls;
};

// Maps signals to reactions: a signal emitter passed on its object runs the reaction of its signal.
class SignalReceiver : public Behaviour, public NotificationReceiver {
    ENGINE_CLASS(SignalReceiver)
public:
    SignalReaction& reaction(const Ref<SignalAsset>& signal);
    const SignalReaction* find(const SignalAsset* signal) const;
    void remove(const SignalAsset* signal);
    void on_notify(Playable origin, Marker& notification, PlayableDirector& director) override;

    // The wired reactions, by signal name (documents' "events").
    std::vector<SignalReactionEntry> events() const;
    void set_events(std::vector<SignalReactionEntry> entries);

private:
    std::vector<std::pair<Ref<SignalAsset>, SignalReaction>> reactions_;
};

class TrackAsset : public Object {
    ENGINE_CLASS(TrackAsset)
public:
    bool muted = false;
    std::vector<Ref<TimelineClip>> clips;
    std::vector<Ref<Marker>> markers;  // in time order
    std::vector<Ref<TrackAsset>> children;
    TrackAsset* parent = nullptr;
    TimelineAsset* timeline = nullptr;

    // The playable that mixes the clips; the base makes one without behaviour.
    virtual Playable create_track_mixer(PlayableGraph& graph, GameObject* owner, int input_count);
    // False for tracks that only group others.
    virtual bool has_output() const { return true; }
    // Muted itself or under a muted parent.
    bool muted_in_tree() const noexcept;
    // "Root/child" names from the root track.
    std::string path() const;
};

// Groups child tracks; makes no output of its own.
class GroupTrack : public TrackAsset {
    ENGINE_CLASS(GroupTrack)
public:
    bool has_output() const override { return false; }
};

// The plain track for clip kinds of any sort (a clip that is its own behaviour, for instance).
class PlayableTrack : public TrackAsset {
    ENGINE_CLASS(PlayableTrack)
};

class TimelineAsset : public PlayableAsset {
    ENGINE_CLASS(TimelineAsset)
public:
    std::vector<Ref<TrackAsset>> root_tracks;
    std::vector<Ref<Marker>> markers;  // the timeline's own, notified on the director's object
    double fixed_duration = 0;         // 0: up to the end of the last clip or marker

    double duration() const noexcept;
    // Every track with an output, depth first in document order, muted ones included.
    std::vector<TrackAsset*> output_tracks() const;
    // The track at a "/"-separated path of names from a root track; none when absent.
    TrackAsset* find_track(std::string_view path) const;

    // A timeline document; none with the reason in *error when it is not valid. Tracks, clips
    // and markers of unknown kinds, and clips that end before they start, are left out with an
    // error line naming them. origin names the document in messages. Without resolve_assets,
    // asset fields are checked for form only.
    static Ref<TimelineAsset> parse(std::string_view json, std::string_view origin, std::string* error, bool resolve_assets = true);
};

// Kinds by type name: what a timeline document's "type" makes.
using TrackFactory = Ref<TrackAsset> (*)();
using ClipFactory = Ref<PlayableAsset> (*)();
using MarkerFactory = Ref<Marker> (*)();
void register_track_kind(std::string type, TrackFactory make);
void register_clip_kind(std::string type, ClipFactory make);
void register_marker_kind(std::string type, MarkerFactory make);
template <class T>
void register_track_kind(std::string type) { register_track_kind(std::move(type), +[]() -> Ref<TrackAsset> { return make_object<T>(); }); }
template <class T>
void register_clip_kind(std::string type) { register_clip_kind(std::move(type), +[]() -> Ref<PlayableAsset> { return make_object<T>(); }); }
template <class T>
void register_marker_kind(std::string type) { register_marker_kind(std::move(type), +[]() -> Ref<Marker> { return make_object<T>(); }); }

// A scene object that a clip asset names by a key; the director playing the graph resolves it
// from its references.
struct ExposedReference {
    std::string exposed_name;
    // None for an empty name, an unknown one, or a destroyed object.
    Object* resolve(const PlayableDirector* resolver) const;
};

// A key with an object: a binding of the track at a name path, or an exposed reference.
struct DirectorBinding {
    std::string key;
    Ref<Object> value;
};

// Listeners of one director event, removable by the id add returns.
class DirectorEvent {
public:
    using Fn = std::function<void(PlayableDirector&)>;
    int add(Fn fn);
    void remove(int id);
    void invoke(PlayableDirector& d);
    size_t size() const noexcept { return fns_.size(); }

private:
    std::vector<std::pair<int, Fn>> fns_;
    int next_ = 1;
};

class PlayableDirector : public Behaviour {
    ENGINE_CLASS(PlayableDirector)
public:
    PlayableDirector();
    ~PlayableDirector() override;

    Ref<TimelineAsset> playable_asset;
    DirectorWrapMode wrap_mode = DirectorWrapMode::hold;
    DirectorUpdateMode update_mode = DirectorUpdateMode::game_time;
    double initial_time = 0;
    bool play_on_awake = true;
    // Set in documents: bindings by track path, and exposed references by name.
    std::vector<DirectorBinding> bindings;
    std::vector<DirectorBinding> references;

    DirectorEvent played;
    DirectorEvent paused;
    DirectorEvent stopped;

    double time() const noexcept { return time_; }
    // A seek: markers passed over fire only when retroactive.
    void set_time(double t);
    double duration() const noexcept { return playable_asset ? playable_asset->duration() : 0; }
    PlayState state() const noexcept { return state_; }
    PlayableGraph* graph() const noexcept { return graph_.get(); }

    void play();
    void play(Ref<TimelineAsset> asset);
    void play(Ref<TimelineAsset> asset, DirectorWrapMode mode);
    void pause();
    void resume();
    void stop();
    // Evaluates the graph at the current time (built first when there is none).
    void evaluate();
    // Builds the graph again, keeping time and state.
    void rebuild_graph();
    // Advances by dt seconds as a frame would (the update mode's delta is what update passes).
    void tick(double dt);

    void set_generic_binding(const TrackAsset* track, Ref<Object> value);
    Object* get_generic_binding(const TrackAsset* track) const;
    void set_reference_value(std::string_view name, Ref<Object> value);
    Object* get_reference_value(std::string_view name) const;

    // The mixer built for a track; invalid when it has none.
    Playable track_mixer(const TrackAsset* track) const;

protected:
    void awake() override;
    void update() override;
    void on_destroy() override;

private:
    struct TrackRun {
        TrackAsset* track;
        Playable mixer;
        Object* binding;
        uint32_t first_clip;
        uint32_t clip_count;
    };
    struct ClipRun {
        TimelineClip* clip;
        Playable playable;
        bool playing = false;  // on_behaviour_play delivered, pause not yet
    };
    struct MarkerRun {
        Marker* marker;
        Object* target;  // the object whose receivers it notifies
        Playable origin;
        bool fired_once = false;
    };
    void build();
    void destroy_graph();
    void evaluate_at(double t, double dt, bool playback);
    void fire_markers(double from, double to, bool include_from, bool jump);
    void notify(MarkerRun& m);
    void run_pending();
    bool busy() const noexcept { return depth_ > 0; }

    double time_ = 0;
    double last_eval_ = 0;
    bool seeked_ = false;
    PlayState state_ = PlayState::paused;
    std::unique_ptr<PlayableGraph> graph_;
    std::vector<Ref<Object>> binding_keys_;  // tracks of the runtime bindings
    std::vector<Ref<Object>> binding_values_;
    std::vector<TrackRun> tracks_;
    std::vector<ClipRun> clips_;
    std::vector<MarkerRun> markers_;
    Ref<TimelineAsset> built_from_;
    int depth_ = 0;          // evaluations and callbacks in progress
    bool stop_pending_ = false;
    bool rebuild_pending_ = false;
    bool evaluate_pending_ = false;
    int64_t frame_id_ = 0;
};

void register_timeline_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::DirectorBinding);
ENGINE_VALUE_TYPE(engine::ExposedReference);
ENGINE_VALUE_TYPE(engine::SignalReactionEntry);
