#pragma once
// Switches a bound scene object on or off: the first clip with weight sets its active flag;
// outside the clips the object keeps its last state.
#include "engine/timeline/timeline.h"

struct OrluneActivationBehaviour : engine::PlayableBehaviour {
    bool isActive = true;
};

class OrluneActivationPlayableAsset : public engine::PlayableAsset {
    ENGINE_CLASS(OrluneActivationPlayableAsset)
public:
    OrluneActivationBehaviour template_;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* owner) override;
};

class OrluneActivationMixerPlayable : public engine::PlayableBehaviour {
public:
    engine::Ref<engine::GameObject> m_BoundGameObject;

    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
};

class OrluneActivationTrack : public engine::TrackAsset {
    ENGINE_CLASS(OrluneActivationTrack)
public:
    // The mixer of the last graph build.
    engine::Playable m_ActivationMixer;

    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* owner, int inputCount) override;
};

ENGINE_VALUE_TYPE(OrluneActivationBehaviour);
