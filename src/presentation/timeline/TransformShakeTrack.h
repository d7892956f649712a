#pragma once
// Shakes a bound transform around its first position: clips ramp amplitude and frequency in and
// out; the mixer draws a new offset every few evaluations and holds it in between.
#include "engine/object/transform.h"
#include "engine/timeline/timeline.h"

struct TransformShakeBehaviour : engine::PlayableBehaviour {
    float frequency = 5;
    float amplitudeX = 1;
    float amplitudeY = 1;
    float amplitudeZ = 1;
    float range = 0.2f;
    float upRate = 0;
    float downRate = 1;
};

class TransformShakeClip : public engine::PlayableAsset {
    ENGINE_CLASS(TransformShakeClip)
public:
    TransformShakeBehaviour template_;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* owner) override;
    engine::ClipCaps clip_caps() const override { return engine::ClipCaps::blending; }
};

class TransformShakeMixerBehaviour : public engine::PlayableBehaviour {
public:
    static constexpr int NormalFrequency = 10;

    engine::Ref<engine::Transform> _bindingTrans;
    bool _firstFrameHappened = false;
    engine::Vector3 _originPos;
    int32_t _frameCount = 0;

    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
    void on_playable_destroy(engine::Playable playable) override;
};

class TransformShakeTrack : public engine::TrackAsset {
    ENGINE_CLASS(TransformShakeTrack)
public:
    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* owner, int inputCount) override;
};

ENGINE_VALUE_TYPE(TransformShakeBehaviour);
