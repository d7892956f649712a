#pragma once
// A clip that drives the engine's global time scale by a curve over the clip's normalised time;
// the graph's stop puts the scale back to 1.
#include "engine/animation/curve.h"
#include "engine/timeline/timeline.h"

class PlayableTime : public engine::BasicPlayableBehaviour {
    ENGINE_CLASS(PlayableTime)
public:
    engine::AnimationCurve mCurve;
    float curTime = 0;
    float maxTime = 0;

    void on_behaviour_play(engine::Playable playable, const engine::FrameData& info) override;
    void prepare_frame(engine::Playable playable, const engine::FrameData& info) override;
    void on_graph_stop(engine::Playable playable) override;
};
