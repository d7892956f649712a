// The sequencer's classes as the scripts and documents see them, and its built-in kinds.
#include "engine/reflect/registry.h"
#include "engine/timeline/timeline.h"

namespace engine {

namespace {

// Three call forms need three functions: a function address carries no default arguments and
// cannot by itself choose between overloads.
void play0(PlayableDirector* d) { d->play(); }
void play1(PlayableDirector* d, Ref<TimelineAsset> a) { d->play(std::move(a)); }
void play2(PlayableDirector* d, Ref<TimelineAsset> a, DirectorWrapMode m) { d->play(std::move(a), m); }
double director_time(PlayableDirector* d) { return d->time(); }
void director_set_time(PlayableDirector* d, double t) { d->set_time(t); }
double director_duration(PlayableDirector* d) { return d->duration(); }
PlayState director_state(PlayableDirector* d) { return d->state(); }
void set_binding(PlayableDirector* d, TrackAsset* t, Ref<Object> v) { d->set_generic_binding(t, std::move(v)); }
// The director hands back a plain pointer; wrapping it in a Ref lets the caller hold on to the
// object rather than borrow it.
Ref<Object> get_binding(PlayableDirector* d, TrackAsset* t) { return Ref<Object>(d->get_generic_binding(t)); }
// Builds a new list on each read. The raw pointers from output_tracks() become Refs, so the result
// holds its tracks by itself, and changing that list leaves the timeline's own tracks as they are.
std::vector<Ref<TrackAsset>> outputs(TimelineAsset* a) {
    std::vector<Ref<TrackAsset>> out;
    for (auto* t : a->output_tracks()) out.emplace_back(t);
    return out;
}
double timeline_duration(TimelineAsset* a) { return a->duration(); }
std::string track_name(TrackAsset* t) { return t->name(); }
double clip_end(TimelineClip* c) { return c->end(); }
// An emitter without an asset reads as an empty name, which is also what set_signal_name takes to
// clear it, so writing back what was read keeps such an emitter empty.
std::string signal_name(SignalEmitter* e) { return e->asset ? e->asset->name() : std::string(); }
// The entries go out as a copy and come back in whole: to change one, read the list, edit it and
// set it again.
std::vector<SignalReactionEntry> receiver_events(SignalReceiver* r) { return r->events(); }
void set_receiver_events(SignalReceiver* r, std::vector<SignalReactionEntry> e) { r->set_events(std::move(e)); }
void set_signal_name(SignalEmitter* e, std::string n) { e->asset = n.empty() ? Ref<SignalAsset>() : SignalAsset::named(n); }

}  // namespace

void register_timeline_types() {
    // The flag is raised before any registration, so a second call, even one made from inside the
    // first, returns at once.
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    // The quoted names are what the outside sees, independent of the C++ spelling: wrap_mode
    // further down is published as extrapolationMode. Changing a string breaks whatever refers to
    // it; renaming the C++ member does not.
    Class<DirectorWrapMode>("DirectorWrapMode")
        .value("Hold", DirectorWrapMode::hold)
        .value("Loop", DirectorWrapMode::loop)
        .value("None", DirectorWrapMode::none);
    Class<DirectorUpdateMode>("DirectorUpdateMode")
        .value("GameTime", DirectorUpdateMode::game_time)
        .value("UnscaledGameTime", DirectorUpdateMode::unscaled_game_time)
        .value("Manual", DirectorUpdateMode::manual);
    Class<PlayState>("PlayState").value("Paused", PlayState::paused).value("Playing", PlayState::playing);
    register_event_types();
    Class<ExposedReference>("ExposedReference").field<&ExposedReference::exposed_name>("exposedName");
    Class<SignalReactionEntry>("SignalReactionEntry")
        .field<&SignalReactionEntry::signal>("signal")
        .field<&SignalReactionEntry::calls>("calls");
    Class<DirectorBinding>("DirectorBinding").field<&DirectorBinding::key>("key").field<&DirectorBinding::value>("value");

    // From here on each class names its base in make<>. Bases described in this function come
    // before the classes built on them, as PlayableAsset does before TimelineAsset and Marker
    // before SignalEmitter; keep that order when adding one.
    Class<PlayableAsset>::make<Object>("PlayableAsset");
    Class<BasicPlayableBehaviour>::make<PlayableAsset>("BasicPlayableBehaviour");
    // start and duration are bound straight to their fields, while end has a getter and no setter.
    Class<TimelineClip>::make<Object>("TimelineClip")
        .field<&TimelineClip::start>("start")
        .field<&TimelineClip::duration>("duration")
        .field<&TimelineClip::display_name>("displayName")
        .field<&TimelineClip::asset>("asset")
        .property<&clip_end>("end");
    Class<Marker>::make<Object>("Marker").field<&Marker::time>("time");
    Class<SignalAsset>::make<Object>("SignalAsset");
    // signal is bound to the pair of name functions and not to the asset field, so a string
    // crosses here instead of a SignalAsset.
    Class<SignalEmitter>::make<Marker>("SignalEmitter")
        .field<&SignalEmitter::retroactive_>("retroactive", true)
        .field<&SignalEmitter::emit_once>("emitOnce", true)
        .property<&signal_name, &set_signal_name>("signal", true);
    Class<TrackAsset>::make<Object>("TrackAsset")
        .field<&TrackAsset::muted>("muted")
        .field<&TrackAsset::clips>("clips")
        .field<&TrackAsset::children>("children")
        .property<&track_name>("name");
    Class<GroupTrack>::make<TrackAsset>("GroupTrack");
    Class<PlayableTrack>::make<TrackAsset>("PlayableTrack");
    // rootTracks is the stored field; outputTracks is worked out by outputs() and cannot be
    // assigned.
    Class<TimelineAsset>::make<PlayableAsset>("TimelineAsset")
        .field<&TimelineAsset::root_tracks>("rootTracks")
        .property<&outputs>("outputTracks")
        .property<&timeline_duration>("duration");
    Class<SignalReceiver>::make<Behaviour>("SignalReceiver").property<&receiver_events, &set_receiver_events>("events", true);
    // time goes through accessors, so assigning it runs set_time() instead of writing a field;
    // duration and state can only be read. The three Play entries share one name and differ in
    // their arguments: none, an asset, or an asset and a wrap mode.
    Class<PlayableDirector>::make<Behaviour>("PlayableDirector")
        .field<&PlayableDirector::playable_asset>("playableAsset", true)
        .field<&PlayableDirector::wrap_mode>("extrapolationMode", true)
        .field<&PlayableDirector::update_mode>("timeUpdateMode", true)
        .field<&PlayableDirector::initial_time>("initialTime", true)
        .field<&PlayableDirector::play_on_awake>("playOnAwake", true)
        .field<&PlayableDirector::bindings>("bindings", true)
        .field<&PlayableDirector::references>("references", true)
        .property<&director_time, &director_set_time>("time")
        .property<&director_duration>("duration")
        .property<&director_state>("state")
        .method<&play0>("Play")
        .method<&play1>("Play")
        .method<&play2>("Play")
        .method<&PlayableDirector::pause>("Pause")
        .method<&PlayableDirector::resume>("Resume")
        .method<&PlayableDirector::stop>("Stop")
        .method<&PlayableDirector::evaluate>("Evaluate")
        .method<&PlayableDirector::rebuild_graph>("RebuildGraph")
        .method<&set_binding>("SetGenericBinding")
        .method<&get_binding>("GetGenericBinding");

    // The kinds use the same strings as the class entries above. The bases TrackAsset and Marker
    // get no kind of their own.
    register_track_kind<GroupTrack>("GroupTrack");
    register_track_kind<PlayableTrack>("PlayableTrack");
    register_marker_kind<SignalEmitter>("SignalEmitter");
}

}  // namespace engine
