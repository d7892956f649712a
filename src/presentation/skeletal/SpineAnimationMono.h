#pragma once
// The scripts' handle on one skeletal animation: binds the skeleton component on its object (the
// UI graphic first, else the world-space animation) and gives a fixed layout of tracks, the
// overlay rule of track 6, six events, a colour that fades through a render texture, slots,
// bones and queries on animations.
#include <optional>
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/reflect/registry.h"
#include "engine/skeleton/view/skeleton_view.h"

class BoneFollowerForUI;

// One of the component's events: the scripts add and remove functions, which run in the order
// they were added.
template <class... A>
class SpineEvent : public engine::Object {
    ENGINE_CLASS(SpineEvent)
public:
    void Add(engine::reflect::Function fn) {
        if (fn) fns_.push_back(std::move(fn));
    }
    // Removes the first subscriber holding the same function.
    void Remove(engine::reflect::Function fn) {
        if (!fn) return;
        for (auto it = fns_.begin(); it != fns_.end(); ++it)
            if ((*it)->same_function(*fn)) {
                fns_.erase(it);
                return;
            }
    }
    void Clear() { fns_.clear(); }
    int Count() const { return int(fns_.size()); }
    // The subscribers listed when the call began; one that throws ends the call.
    void Invoke(const A&... a) {
        if (fns_.empty()) return;
        auto fns = fns_;
        engine::reflect::Value args[] = {engine::reflect::to_value(a)...};
        for (auto& f : fns) f->call_into(args, {});
    }

private:
    std::vector<engine::reflect::Function> fns_;
};

using SpineEntryEvent = SpineEvent<engine::Ref<engine::SkeletonTrackEntryScript>>;
using SpineKeyEvent = SpineEvent<engine::Ref<engine::SkeletonTrackEntryScript>, engine::SkeletonEventInfo>;

class SpineAnimationMono : public engine::Behaviour {
    ENGINE_CLASS(SpineAnimationMono)
public:
    static constexpr int BaseTrack = 1;
    static constexpr int EmotionTrack = 2;
    static constexpr int MouthTrack = 3;
    static constexpr int EyeTrack = 4;
    static constexpr int TalkMouthTrack = 5;
    static constexpr int SpTrack = 6;
    static int get_BaseTrack();
    static int get_EmotionTrack();
    static int get_MouthTrack();
    static int get_EyeTrack();
    static int get_TalkMouthTrack();
    static int get_SpTrack();

    SpineAnimationMono();

    // ---- fields in declaration order ----
    engine::Ref<engine::SkeletonRenderTextureBase> _skeletonRenderTexture;
    engine::Ref<engine::Component> _animation;
    bool _forceRenderTexture = false;
    engine::Ref<SpineKeyEvent> Event;
    engine::Ref<SpineEntryEvent> Start;
    engine::Ref<SpineEntryEvent> Interrupt;
    engine::Ref<SpineEntryEvent> End;
    engine::Ref<SpineEntryEvent> Dispose;
    engine::Ref<SpineEntryEvent> Complete;

    void Init();
    void ClearEvents();
    engine::Ref<engine::SkeletonTrackEntryScript> Play(const std::string& animationName, int trackIndex, bool isLoop,
                                                       float mix);
    engine::Ref<engine::SkeletonTrackEntryScript> PlayQueue(const std::string& animationName, int trackIndex,
                                                            bool isLoop, float mix);
    void ClearTrack(int trackIndex);
    void ClearAllTracks();
    void SetEmptyAnimation(int trackIndex, float mix);
    void ForceUpdateOneFrame();
    void SetTimeScale(float timeScale);
    bool IsPlaying(const std::string& animationName);
    std::optional<std::string> get_CurrentAnimationName();
    std::optional<std::string> GetCurrentAnimationName(int track);
    bool ContainsAnimation(const std::string& animationName);
    engine::Ref<engine::SkeletonAnimationInfo> GetAnimation(const std::string& animationName);
    float GetAnimationTime(const std::string& name);
    void HideSlot(const std::string& slotName);
    void ShowSlot(const std::string& slotName, const std::string& textureName);
    BoneFollowerForUI* AddBoneFollower(const std::string& boneName, engine::GameObject* obj);
    engine::Vector2 GetBoneLocalPos(const std::string& boneName);
    engine::Vector2 GetBoneLocalOffset(const std::string& srcBoneName, const std::string& dstBoneName);
    void MatchRectTransformWithBounds();
    engine::Ref<engine::SkeletonBoneScript> GetBone(const std::string& boneName);
    bool ContainsEvent(const std::string& animationName, const std::string& eventName);
    std::vector<float> GetEvents(const std::string& animationName, const std::string& eventName);
    engine::Ref<engine::SkeletonStateScript> get_AnimationState();
    engine::Ref<engine::SkeletonScript> get_skeleton();
    engine::SkeletonAnimation* get_SkeletonAnimation();
    engine::SkeletonGraphic* get_SkeletonGraphic();
    bool get_ForceRenderTexture();
    void set_ForceRenderTexture(bool on);
    engine::Color get_color();
    void set_color(engine::Color c);

    void awake() override;
    void on_enable() override;
    void update() override;
    void on_destroy() override;

    // ---- native side ----
    // The bound component's state (made on first use) with this component's handlers on it once
    // Init has bound it; null when unbound or the skeleton has no data.
    engine::skeleton::AnimationState* LiveState();
    engine::skeleton::Skeleton* LiveSkeleton();
    // The script handle of an entry of the bound state.
    engine::Ref<engine::SkeletonTrackEntryScript> EntryRef(engine::skeleton::TrackEntry* e);

private:
    engine::SkeletonRig* rig() const;
    engine::SkeletonAnimation* world() const;
    engine::SkeletonGraphic* graphic() const;
    engine::Ref<engine::SkeletonStateScript> state_script();
    void bind(bool subscribe);
    void subscribe(engine::skeleton::AnimationState* st);
    void unsubscribe();
    void on_notification(engine::skeleton::EventType type, engine::skeleton::TrackEntry& e,
                         const engine::skeleton::Event* ev);
    void overlay_end();
    void advance(float dt);
    // False, with an error line, for a track outside the layout (0 to SpTrack).
    bool check_track(int track, const char* member) const;
    std::string data_name() const;

    bool wants_events_ = false;
    engine::skeleton::AnimationState* subscribed_ = nullptr;
    uint64_t subscribed_epoch_ = 0;
    int listener_id_ = 0;
    engine::Ref<engine::SkeletonStateScript> state_script_;
};
