/*
 * Plays and queries animations on a skeleton, whether it is a UI graphic or drawn in the world,
 * and passes the animation state's notifications on to script handlers. _animation holds either
 * kind of component; graphic(), world() and rig() sort out which. Most operations go through
 * LiveState, which obtains the state and puts the one listener on it, and a rebuilt skeleton is
 * recognised by its state pointer and epoch together. SpTrack acts as an overlay: while it plays,
 * the tracks below are kept at alpha 0, and its completion brings them back.
 */
#include "presentation/skeletal/SpineAnimationMono.h"

#include <algorithm>

#include "boot/GameStart.h"
#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/reflect/patch.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_util.h"
#include "presentation/skeletal/BoneFollowerForUI.h"

using engine::Ref;
using engine::SkeletonTrackEntryScript;
namespace sk = engine::skeleton;

int SpineAnimationMono::get_BaseTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_BaseTrack);
    return BaseTrack;
}
int SpineAnimationMono::get_EmotionTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_EmotionTrack);
    return EmotionTrack;
}
int SpineAnimationMono::get_MouthTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_MouthTrack);
    return MouthTrack;
}
int SpineAnimationMono::get_EyeTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_EyeTrack);
    return EyeTrack;
}
int SpineAnimationMono::get_TalkMouthTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_TalkMouthTrack);
    return TalkMouthTrack;
}
// check_track accepts 0 to this number and the overlay loops run below it, so it has to stay the
// highest track.
int SpineAnimationMono::get_SpTrack() {
    ENGINE_PATCH_STATIC(&SpineAnimationMono::get_SpTrack);
    return SpTrack;
}

// The six events exist from construction on, so handlers can be added before a skeleton is bound
// and firing needs no null test.
SpineAnimationMono::SpineAnimationMono()
    : Event(engine::make_object<SpineKeyEvent>()),
      Start(engine::make_object<SpineEntryEvent>()),
      Interrupt(engine::make_object<SpineEntryEvent>()),
      End(engine::make_object<SpineEntryEvent>()),
      Dispose(engine::make_object<SpineEntryEvent>()),
      Complete(engine::make_object<SpineEntryEvent>()) {}

// ---- binding ----

engine::SkeletonGraphic* SpineAnimationMono::graphic() const {
    // Null when the component is gone as well as when it is of the other kind, so callers test
    // this one result.
    return _animation.alive() ? dynamic_cast<engine::SkeletonGraphic*>(_animation.get()) : nullptr;
}

engine::SkeletonAnimation* SpineAnimationMono::world() const {
    return _animation.alive() ? dynamic_cast<engine::SkeletonAnimation*>(_animation.get()) : nullptr;
}

engine::SkeletonRig* SpineAnimationMono::rig() const {
    if (auto* g = graphic()) return &g->rig();
    if (auto* w = world()) return &w->rig();
    return nullptr;
}

// Prefers the UI graphic when the object has both kinds. If neither is found, nothing changes and
// a later Init can try again.
void SpineAnimationMono::bind(bool subscribe_now) {
    auto* go = game_object();
    engine::Component* found = go->get_component<engine::SkeletonGraphic>();
    if (!found) found = go->get_component<engine::SkeletonAnimation>();
    if (!found) return;
    _animation = Ref<engine::Component>(found);
    // subscribe does nothing until this is set.
    wants_events_ = subscribe_now;
}

void SpineAnimationMono::Init() {
    ENGINE_PATCH(&SpineAnimationMono::Init);
    // Makes repeated calls from awake, on_enable and get_skeleton harmless once a skeleton is
    // bound.
    if (_animation) return;
    bind(true);
    if (!_animation) {
        OrluneLog::LogErrorFormat("SpineAnimationMono.Awake, {0} can not find component SkeletonAnimation or SkeletonGraphic!",
                                  game_object()->name());
        return;
    }
    // A skeleton whose data is set later (spawned from code) has no state yet: the handlers go on
    // when the state is first made, on first use.
    if (auto* r = rig(); r && r->state()) subscribe(r->state());
}

// Puts the listener on a state at most once. It is called often, from LiveState and from update,
// so the usual case has to end at the comparison.
void SpineAnimationMono::subscribe(sk::AnimationState* st) {
    auto* r = rig();
    if (!st || !r || !wants_events_) return;
    // The pointer alone is not enough: a new state can be given the address of a freed one, and
    // then only the epoch tells them apart.
    if (subscribed_ == st && subscribed_epoch_ == r->epoch()) return;
    subscribed_ = st;
    subscribed_epoch_ = r->epoch();
    listener_id_ = st->add_listener(
        [this](sk::EventType type, sk::TrackEntry& e, const sk::Event* ev) { on_notification(type, e, ev); });
}

// The listener is removed only if the rig still holds the very state it was added to. Until those
// tests have passed, subscribed_ may point to a state that no longer exists, so it is compared but
// not dereferenced.
void SpineAnimationMono::unsubscribe() {
    auto* r = rig();
    if (subscribed_ && r && r->valid() && r->state() == subscribed_ && r->epoch() == subscribed_epoch_)
        subscribed_->remove_listener(listener_id_);
    subscribed_ = nullptr;
    listener_id_ = 0;
}

// Asking the component for its state, instead of reading rig()->state(), lets the state be made on
// first use. Handlers go on in the same step, before the caller can start anything.
sk::AnimationState* SpineAnimationMono::LiveState() {
    sk::AnimationState* st = nullptr;
    if (auto* g = graphic()) st = g->animation_state();
    else if (auto* w = world()) st = w->animation_state();
    subscribe(st);
    return st;
}

sk::Skeleton* SpineAnimationMono::LiveSkeleton() {
    // Called for its effect: the state is brought up and the listener attached before the skeleton
    // is read.
    LiveState();
    if (auto* g = graphic()) return g->skeleton();
    if (auto* w = world()) return w->skeleton();
    return nullptr;
}

Ref<engine::SkeletonStateScript> SpineAnimationMono::state_script() {
    // The wrapper is reused while it still matches the live state, so scripts that ask repeatedly
    // get the same object; after a rebuild a new one is made.
    if (state_script_ && state_script_->current()) return state_script_;
    state_script_ = {};
    if (!LiveState()) return {};
    state_script_ = engine::make_object<engine::SkeletonStateScript>(_animation, rig());
    return state_script_;
}

// Scripts receive a handle and not the pointer, since an entry can be disposed of while a script
// still holds on to it. Returns an empty reference for a null entry or when there is no state.
Ref<SkeletonTrackEntryScript> SpineAnimationMono::EntryRef(sk::TrackEntry* e) {
    if (!e) return {};
    auto st = state_script();
    if (!st) return {};
    return engine::make_object<SkeletonTrackEntryScript>(st, e->handle());
}

// Used in log messages. Takes the name from the loaded skeleton if there is one, else from the
// asset, else gives an empty string.
std::string SpineAnimationMono::data_name() const {
    auto* r = rig();
    if (r && r->skeleton()) return r->skeleton()->data().name();
    if (auto* g = graphic(); g && g->skeleton_data_asset) return g->skeleton_data_asset->name();
    if (auto* w = world(); w && w->skeleton_data_asset) return w->skeleton_data_asset->name();
    return {};
}

// Both ends are valid. A track of -1 or SpTrack + 1 is refused with an error that names the
// calling member, and callers then return before they touch the state.
bool SpineAnimationMono::check_track(int track, const char* member) const {
    if (track >= 0 && track <= SpTrack) return true;
    OrluneLog::LogErrorFormat("SpineAnimationMono.{0}, track {1} is outside the tracks 0 to {2} of {3}", member, track,
                              SpTrack, game_object()->name());
    return false;
}

// ---- notifications ----

void SpineAnimationMono::on_notification(sk::EventType type, sk::TrackEntry& e, const sk::Event* ev) {
    if (destroyed()) return;
    // A handler may drop the last other reference to this component; the local one keeps it alive
    // until the function ends.
    Ref<SpineAnimationMono> keep(this);
    // A subscriber's error ends its own notification only: the state must finish its queue.
    engine::guarded(this, [&] {
        // Made inside the guard, so an error while wrapping the entry is contained as well.
        auto entry = EntryRef(&e);
        switch (type) {
            case sk::EventType::start: Start->Invoke(entry); break;
            case sk::EventType::interrupt: Interrupt->Invoke(entry); break;
            case sk::EventType::end: End->Invoke(entry); break;
            case sk::EventType::dispose: Dispose->Invoke(entry); break;
            case sk::EventType::complete: Complete->Invoke(entry); break;
            case sk::EventType::event:
                if (ev) Event->Invoke(entry, engine::SkeletonEventInfo::of(*ev));
                break;
        }
    });
    // Runs after the handlers and under a guard of its own, so the overlay ends even when a
    // handler for its completion failed.
    if (type == sk::EventType::complete && e.track_index() == SpTrack)
        engine::guarded(this, [&] { overlay_end(); });
}

// Clears the overlay track and makes the current entry of each lower track visible again,
// including those that Play started hidden in the meantime.
void SpineAnimationMono::overlay_end() {
    auto* st = LiveState();
    if (!st) return;
    st->clear_track(SpTrack);
    for (int i = 0; i < SpTrack && i < st->track_count(); ++i)
        if (auto* cur = st->current(i)) cur->alpha = 1;
}

// Empties the handler lists but keeps the event objects and the listener on the state, so handlers
// added afterwards are called as before.
void SpineAnimationMono::ClearEvents() {
    ENGINE_PATCH(&SpineAnimationMono::ClearEvents);
    Event->Clear();
    Start->Clear();
    Interrupt->Clear();
    End->Clear();
    Dispose->Clear();
    Complete->Clear();
}

// ---- tracks ----

Ref<SkeletonTrackEntryScript> SpineAnimationMono::Play(const std::string& animationName, int trackIndex, bool isLoop,
                                                       float mix) {
    ENGINE_PATCH(&SpineAnimationMono::Play, animationName, trackIndex, isLoop, mix);
    // Also refuses an empty name, and a component without a skeleton ends here too.
    if (!ContainsAnimation(animationName)) {
        engine::log_warning(CUtil::Format("SpineAnimationMono.Play, NOT find animation named {0} in {1}",
                                          engine::clip_for_log(animationName), data_name()),
                            this);
        return {};
    }
    if (!check_track(trackIndex, "Play")) return {};
    auto* st = LiveState();
    if (!st) return {};
    sk::TrackEntry* e = st->set_animation(trackIndex, animationName, isLoop);
    if (!e) return {};
    // Written after set_animation has returned the entry, so the caller's mix replaces whatever
    // the state chose.
    e->mix_duration = mix;
    // The overlay hides what currently plays below it by alpha alone: those entries keep their
    // place, and overlay_end sets them back to 1.
    if (trackIndex == SpTrack) {
        for (int i = 0; i < SpTrack && i < st->track_count(); ++i)
            if (auto* cur = st->current(i)) cur->alpha = 0;
    } else if (st->current(SpTrack)) {
        // Something started underneath a running overlay has to begin hidden, or it would show
        // through until the overlay ends.
        e->alpha = 0;
    }
    return EntryRef(e);
}

Ref<SkeletonTrackEntryScript> SpineAnimationMono::PlayQueue(const std::string& animationName, int trackIndex,
                                                            bool isLoop, float mix) {
    ENGINE_PATCH(&SpineAnimationMono::PlayQueue, animationName, trackIndex, isLoop, mix);
    if (!ContainsAnimation(animationName)) {
        engine::log_error(CUtil::Format("SpineAnimationMono.PlayQueue, NOT find animation named {0} in {1}",
                                        engine::clip_for_log(animationName), data_name()),
                          this);
        return {};
    }
    if (!check_track(trackIndex, "PlayQueue")) return {};
    auto* st = LiveState();
    if (!st) return {};
    sk::TrackEntry* e = st->add_animation(trackIndex, animationName, isLoop, 0);
    if (!e) return {};
    // These are set before advance(0), which may already start the entry.
    e->mix_duration = mix;
    e->mix_blend = sk::MixBlend::first;
    e->mix_time = 0;
    // Taken before advancing, because afterwards e may point to an entry that has been disposed
    // of.
    auto handle = e->handle();
    // A step of no time lets the state work through its queue now instead of at the next frame.
    advance(0);
    // Advancing may have started and finished it (or a handler may have cleared the track).
    auto* live = rig() && rig()->state() ? rig()->state()->entry(handle) : nullptr;
    return EntryRef(live);
}

void SpineAnimationMono::ClearTrack(int trackIndex) {
    ENGINE_PATCH(&SpineAnimationMono::ClearTrack, trackIndex);
    if (!check_track(trackIndex, "ClearTrack")) return;
    if (auto* st = LiveState()) st->clear_track(trackIndex);
}

void SpineAnimationMono::ClearAllTracks() {
    ENGINE_PATCH(&SpineAnimationMono::ClearAllTracks);
    if (auto* st = LiveState()) st->clear_tracks();
}

void SpineAnimationMono::SetEmptyAnimation(int trackIndex, float mix) {
    ENGINE_PATCH(&SpineAnimationMono::SetEmptyAnimation, trackIndex, mix);
    if (!check_track(trackIndex, "SetEmptyAnimation")) return;
    if (auto* st = LiveState()) st->set_empty_animation(trackIndex, mix);
}

void SpineAnimationMono::advance(float dt) {
    // Attaches the listener first, so notifications raised by the step reach the handlers.
    LiveState();
    if (auto* g = graphic()) g->update_by(dt);
    else if (auto* w = world()) w->update_by(dt);
}

void SpineAnimationMono::ForceUpdateOneFrame() {
    ENGINE_PATCH(&SpineAnimationMono::ForceUpdateOneFrame);
    // About one frame at 30 frames per second, in seconds.
    advance(0.0333f);
}

// Sets a value on the component and needs no state, so it also works before the skeleton has been
// built. Without a skeleton component the call has no effect.
void SpineAnimationMono::SetTimeScale(float timeScale) {
    ENGINE_PATCH(&SpineAnimationMono::SetTimeScale, timeScale);
    if (auto* g = graphic()) g->time_scale = timeScale;
    else if (auto* w = world()) w->time_scale = timeScale;
}

// ---- queries ----

bool SpineAnimationMono::IsPlaying(const std::string& animationName) {
    ENGINE_PATCH(&SpineAnimationMono::IsPlaying, animationName);
    if (animationName.empty()) return false;
    auto* st = LiveState();
    if (!st) return false;
    // Looks at the current entry of each track. Queued animations do not count, while entries
    // hidden under the overlay do, as alpha is not considered.
    for (int i = 0; i < st->track_count(); ++i)
        if (auto* cur = st->current(i); cur && cur->animation()->name == animationName) return true;
    return false;
}

std::optional<std::string> SpineAnimationMono::get_CurrentAnimationName() {
    ENGINE_PATCH(&SpineAnimationMono::get_CurrentAnimationName);
    auto* st = LiveState();
    if (!st) return std::nullopt;
    // The lowest track with a named animation wins: with nothing on track 0, "idle" on 1 and
    // "smile" on 2, the result is "idle".
    for (int i = 0; i < st->track_count(); ++i)
        if (auto* cur = st->current(i); cur && !cur->animation()->name.empty()) return cur->animation()->name;
    return std::nullopt;
}

// Empty for a track out of range, for no state and for a track with nothing on it; just the first
// of these logs an error. Unlike the property above, it does not skip an animation whose name is
// empty.
std::optional<std::string> SpineAnimationMono::GetCurrentAnimationName(int track) {
    ENGINE_PATCH(&SpineAnimationMono::GetCurrentAnimationName, track);
    if (!check_track(track, "GetCurrentAnimationName")) return std::nullopt;
    auto* st = LiveState();
    auto* cur = st ? st->current(track) : nullptr;
    if (!cur) return std::nullopt;
    return cur->animation()->name;
}

// The check that Play and PlayQueue make first. It goes through LiveSkeleton, so even this query
// can bring the skeleton into being.
bool SpineAnimationMono::ContainsAnimation(const std::string& animationName) {
    ENGINE_PATCH(&SpineAnimationMono::ContainsAnimation, animationName);
    if (animationName.empty()) return false;
    auto* skel = LiveSkeleton();
    return skel && skel->data().find_animation(animationName);
}

Ref<engine::SkeletonAnimationInfo> SpineAnimationMono::GetAnimation(const std::string& animationName) {
    ENGINE_PATCH(&SpineAnimationMono::GetAnimation, animationName);
    auto* skel = LiveSkeleton();
    const sk::Animation* a = skel ? skel->data().find_animation(animationName) : nullptr;
    if (!a) return {};
    // The animation belongs to the skeleton data, so the data is passed along with the pointer.
    return engine::make_object<engine::SkeletonAnimationInfo>(skel->data_ptr(), a);
}

float SpineAnimationMono::GetAnimationTime(const std::string& name) {
    ENGINE_PATCH(&SpineAnimationMono::GetAnimationTime, name);
    auto* skel = LiveSkeleton();
    const sk::Animation* a = skel ? skel->data().find_animation(name) : nullptr;
    // A missing animation and one of zero length both give 0; ContainsAnimation tells them apart.
    return a ? a->duration : 0.0f;
}

bool SpineAnimationMono::ContainsEvent(const std::string& animationName, const std::string& eventName) {
    ENGINE_PATCH(&SpineAnimationMono::ContainsEvent, animationName, eventName);
    return !GetEvents(animationName, eventName).empty();
}

// Collects the times of the keys with this event name, in the order in which the timelines hold
// them and with duplicates kept. Keys named "hit" at 0.2 and 0.8 give {0.2, 0.8}; an unknown
// animation gives an empty list.
std::vector<float> SpineAnimationMono::GetEvents(const std::string& animationName, const std::string& eventName) {
    ENGINE_PATCH(&SpineAnimationMono::GetEvents, animationName, eventName);
    std::vector<float> times;
    auto* skel = LiveSkeleton();
    const sk::Animation* a = skel ? skel->data().find_animation(animationName) : nullptr;
    if (!a) return times;
    for (const auto& t : a->timelines) {
        if (t.kind != sk::TimelineKind::event) continue;
        for (const auto& e : t.events)
            if (e.data && e.data->name == eventName) times.push_back(e.time);
    }
    return times;
}

// ---- slots and bones ----

void SpineAnimationMono::HideSlot(const std::string& slotName) {
    ENGINE_PATCH(&SpineAnimationMono::HideSlot, slotName);
    auto* skel = LiveSkeleton();
    // Removes what the slot shows and not the slot itself, so ShowSlot can fill it again. An
    // unknown slot is ignored.
    if (auto* slot = skel ? skel->find_slot(slotName) : nullptr) slot->attachment = nullptr;
}

void SpineAnimationMono::ShowSlot(const std::string& slotName, const std::string& textureName) {
    ENGINE_PATCH(&SpineAnimationMono::ShowSlot, slotName, textureName);
    auto* skel = LiveSkeleton();
    if (!skel || !skel->find_slot(slotName)) return;
    // A SkeletonError from setting the attachment is logged and goes no further; other exceptions
    // pass through to the caller.
    try {
        skel->set_attachment(slotName, textureName);
    } catch (const sk::SkeletonError& e) {
        OrluneLog::LogErrorFormat("SpineAnimationMono.ShowSlot, exception {0}", e.what());
    }
}

Ref<engine::SkeletonBoneScript> SpineAnimationMono::GetBone(const std::string& boneName) {
    ENGINE_PATCH(&SpineAnimationMono::GetBone, boneName);
    auto* skel = LiveSkeleton();
    auto* b = skel ? skel->find_bone(boneName) : nullptr;
    if (!b) return {};
    // The bone is given by its index together with the state script, and not as a pointer into the
    // skeleton.
    return engine::make_object<engine::SkeletonBoneScript>(state_script(), b->data->index);
}

// Gives the bone's place in the UI root canvas's rectangle, going from skeleton units to world,
// then to the screen, then into the rectangle. Failures log an error and return (0, 0), which is
// also a possible real position.
engine::Vector2 SpineAnimationMono::GetBoneLocalPos(const std::string& boneName) {
    ENGINE_PATCH(&SpineAnimationMono::GetBoneLocalPos, boneName);
    auto* skel = LiveSkeleton();
    auto* b = skel ? skel->find_bone(boneName) : nullptr;
    if (!b) {
        OrluneLog::LogErrorFormat("SpineAnimationMono.GetBoneLocalPos, NOT find bone {0} at spine {1}",
                                  engine::clip_for_log(boneName), data_name());
        return {0, 0};
    }
    engine::Canvas* root = GameStart::Instance ? GameStart::Instance->UIRootCanvas.get() : nullptr;
    auto* root_rt = root ? dynamic_cast<engine::RectTransform*>(root->transform()) : nullptr;
    if (!root_rt) {
        OrluneLog::LogErrorFormat("SpineAnimationMono.GetBoneLocalPos, no UI root canvas");
        return {0, 0};
    }
    // The UI graphic draws skeleton units scaled by its mesh scale.
    float s = graphic() ? graphic()->mesh_scale : 1.0f;
    // With a mesh scale of 100, a bone at (0.5, 2) lies at (50, 200) in the graphic's own space
    // before the transform is applied.
    engine::Vector3 world_pos = transform()->transform_point({b->world_x * s, b->world_y * s, 0});
    // The same camera has to serve both conversions below, or the screen point would be read back
    // in a different projection.
    engine::Camera* cam = root->world_camera();
    engine::Vector2 screen = engine::world_to_screen_point(cam, world_pos);
    engine::Vector2 local{0, 0};
    engine::screen_point_to_local_point_in_rectangle(*root_rt, screen, cam, local);
    return local;
}

// Gives the vector from the source bone to the destination bone in the parent's units, without the
// object's rotation. With a local scale of 2 and 100 pixels per unit, bones at (0, 1) and (0, 3)
// give (0, 400).
engine::Vector2 SpineAnimationMono::GetBoneLocalOffset(const std::string& srcBoneName, const std::string& dstBoneName) {
    ENGINE_PATCH(&SpineAnimationMono::GetBoneLocalOffset, srcBoneName, dstBoneName);
    auto* skel = LiveSkeleton();
    if (srcBoneName.empty() || dstBoneName.empty() || !skel) {
        OrluneLog::LogErrorFormat("SpineAnimationMono.GetBoneOffset, srcBoneName or dstBoneName is emtpy or null !");
        return {0, 0};
    }
    auto* src = skel->find_bone(srcBoneName);
    auto* dst = skel->find_bone(dstBoneName);
    if (!src || !dst) {
        // Names the bone that is missing; when both are, the source is the one reported.
        OrluneLog::LogErrorFormat("SpineAnimationMono.GetBoneOffset, NOT find bone {0} at spine {1}",
                                  engine::clip_for_log(src ? dstBoneName : srcBoneName), data_name());
        return {0, 0};
    }
    float u = 100;
    const engine::Canvas* canvas = nullptr;
    if (auto* g = graphic()) canvas = g->canvas();
    // Walks up to the nearest ancestor with a canvas, for skeletons that are not graphics or whose
    // graphic reports none. If none turns up, u stays 100.
    if (!canvas)
        for (auto* t = transform()->parent(); t && !canvas; t = t->parent())
            canvas = t->game_object()->get_component<engine::Canvas>();
    if (canvas) u = canvas->reference_pixels_per_unit;
    engine::Vector3 scale = transform()->local_scale();
    return {scale.x * u * dst->world_x - scale.x * u * src->world_x, scale.y * u * dst->world_y - scale.y * u * src->world_y};
}

BoneFollowerForUI* SpineAnimationMono::AddBoneFollower(const std::string& boneName, engine::GameObject* obj) {
    ENGINE_PATCH(&SpineAnimationMono::AddBoneFollower, boneName, obj);
    auto* follower = CUtil::AddOnlyComponent<BoneFollowerForUI>(obj);
    if (!follower) return nullptr;
    // Set before the renderer, because set_SkeletonRenderer runs Initialize, which looks the bone
    // up by this name.
    follower->boneName = boneName;
    // For a UI skeleton world() is null, which leaves the follower without a renderer and
    // therefore not valid.
    follower->set_SkeletonRenderer(world());
    follower->followWorldScale = false;
    follower->followSkeletonFlip = false;
    return follower;
}

void SpineAnimationMono::MatchRectTransformWithBounds() {
    ENGINE_PATCH(&SpineAnimationMono::MatchRectTransformWithBounds);
    if (auto* g = graphic()) {
        // Makes sure the state has been requested before the bounds are measured.
        LiveState();
        g->match_rect_transform_with_bounds();
    }
}

// ---- accessors ----

Ref<engine::SkeletonStateScript> SpineAnimationMono::get_AnimationState() {
    ENGINE_PATCH(&SpineAnimationMono::get_AnimationState);
    if (!_animation) {
        auto* go = game_object();
        engine::Component* found = go->get_component<engine::SkeletonAnimation>();
        // Looked up second so that a graphic wins over a world skeleton, the same preference as in
        // bind.
        if (auto* g = go->get_component<engine::SkeletonGraphic>()) found = g;
        if (!found) return {};
        _animation = Ref<engine::Component>(found);
    }
    return state_script();
}

Ref<engine::SkeletonScript> SpineAnimationMono::get_skeleton() {
    ENGINE_PATCH(&SpineAnimationMono::get_skeleton);
    if (!_animation) Init();
    auto st = state_script();
    if (!st) return {};
    return engine::make_object<engine::SkeletonScript>(st);
}

engine::SkeletonAnimation* SpineAnimationMono::get_SkeletonAnimation() {
    ENGINE_PATCH(&SpineAnimationMono::get_SkeletonAnimation);
    return world();
}

engine::SkeletonGraphic* SpineAnimationMono::get_SkeletonGraphic() {
    ENGINE_PATCH(&SpineAnimationMono::get_SkeletonGraphic);
    return graphic();
}

bool SpineAnimationMono::get_ForceRenderTexture() {
    ENGINE_PATCH(&SpineAnimationMono::get_ForceRenderTexture);
    return _forceRenderTexture;
}

// Stores the choice and nothing more; the next set_color acts on it.
void SpineAnimationMono::set_ForceRenderTexture(bool on) {
    ENGINE_PATCH(&SpineAnimationMono::set_ForceRenderTexture, on);
    _forceRenderTexture = on;
}

engine::Color SpineAnimationMono::get_color() {
    ENGINE_PATCH(&SpineAnimationMono::get_color);
    // While the render texture is on, the skeleton's own colour is held at white, so the real
    // colour is the texture's.
    if (_skeletonRenderTexture.alive() && _skeletonRenderTexture->enabled()) return _skeletonRenderTexture->color;
    if (auto* w = world()) return w->color;
    if (auto* g = graphic()) return g->color;
    OrluneLog::LogErrorFormat("SpineAnimationMono.get_color, is NOT SkeletonAnimation or SkeletonGraphic");
    return engine::Color::white();
}

// Picks one of two ways to tint. An alpha strictly between 0 and 1, such as 0.5, goes through a
// render texture, so the skeleton fades as one picture; drawn directly, overlapping parts would
// show through each other. An alpha of 0 or 1 is put on the component itself unless the texture is
// forced.
void SpineAnimationMono::set_color(engine::Color c) {
    ENGINE_PATCH(&SpineAnimationMono::set_color, c);
    c = {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f)};
    auto* w = world();
    auto* g = graphic();
    if (_forceRenderTexture || (c.a > 0 && c.a < 1)) {
        if (w) {
            if (!_skeletonRenderTexture.alive())
                _skeletonRenderTexture =
                    Ref<engine::SkeletonRenderTextureBase>(CUtil::AddOnlyComponent<engine::SkeletonRenderTexture>(game_object()));
            // White, so that the colour is applied once, by the texture, and not a second time by
            // the skeleton.
            w->color = engine::Color::white();
        } else if (g) {
            if (!_skeletonRenderTexture.alive())
                _skeletonRenderTexture = Ref<engine::SkeletonRenderTextureBase>(
                    CUtil::AddOnlyComponent<engine::SkeletonGraphicRenderTexture>(game_object()));
            g->color = engine::Color::white();
        } else {
            return;
        }
        _skeletonRenderTexture->set_enabled(true);
        _skeletonRenderTexture->color = c;
        return;
    }
    // Switched off and not removed, so the next half-transparent colour can use it again.
    if (_skeletonRenderTexture.alive()) _skeletonRenderTexture->set_enabled(false);
    if (w) w->color = c;
    else if (g) g->color = c;
    else OrluneLog::LogErrorFormat("SpineAnimationMono.set_color, is NOT SkeletonAnimation or SkeletonGraphic");
}

// ---- engine callbacks ----

void SpineAnimationMono::awake() {
    ENGINE_PATCH(&SpineAnimationMono::awake);
    Init();
}

void SpineAnimationMono::on_enable() {
    ENGINE_PATCH(&SpineAnimationMono::on_enable);
    // A second chance to bind when the skeleton component was added after awake.
    Init();
}

void SpineAnimationMono::update() {
    ENGINE_PATCH(&SpineAnimationMono::update);
    // A skeleton made anew (or first made by its own component) gets the handlers here at the latest.
    if (auto* r = wants_events_ ? rig() : nullptr; r && r->state() && (r->state() != subscribed_ || r->epoch() != subscribed_epoch_))
        subscribe(r->state());
}

void SpineAnimationMono::on_destroy() {
    ENGINE_PATCH(&SpineAnimationMono::on_destroy);
    // Handlers go first, so nothing that happens during the teardown reaches them. The listener
    // must then be removed because it captures a raw this.
    ClearEvents();
    unsubscribe();
}
