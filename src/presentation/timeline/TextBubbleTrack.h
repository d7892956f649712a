#pragma once
// Speech bubbles: one bubble object per clip, made from an object template under the director's
// object and named by the clip's id; the clip's time drives the bubble's typing tween.
#include <string>

#include "engine/object/component.h"
#include "engine/timeline/timeline.h"
#include "engine/tween/tween.h"

class TextBubbleClip;

class TextBubblePlayableBehaviour : public engine::PlayableBehaviour {
public:
    engine::Ref<engine::GameObject> obj;
    engine::Ref<TextBubbleClip> clip;  // none for the track's mixer
    engine::Ref<engine::Tween> tweener;

    void on_graph_start(engine::Playable playable) override;
    void on_graph_stop(engine::Playable playable) override;
    void on_behaviour_play(engine::Playable playable, const engine::FrameData& info) override;
    void on_behaviour_pause(engine::Playable playable, const engine::FrameData& info) override;
    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
    void on_playable_destroy(engine::Playable playable) override;

private:
    void SetShown(bool shown);
    void KillTween();
};

class TextBubbleClip : public engine::PlayableAsset {
    ENGINE_CLASS(TextBubbleClip)
public:
    static constexpr const char* BubbleTemplate = "ui/prefab/TextBubble_think";
    // The last bubble id given out in this run.
    static int32_t _id;

    std::string clipText;
    int32_t id = 0;
    engine::Ref<engine::GameObject> obj;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
};

class TextBubbleTrack : public engine::TrackAsset {
    ENGINE_CLASS(TextBubbleTrack)
public:
    std::string trackText;

    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* owner, int inputCount) override;
};

// Marks an object that holds bubbles.
class TextBubbleBind : public engine::Behaviour {
    ENGINE_CLASS(TextBubbleBind)
public:
    void awake() override;
};
