#include "presentation/timeline/PlayableTime.h"

#include "engine/app/app.h"

void PlayableTime::on_behaviour_play(engine::Playable playable, const engine::FrameData&) {
    maxTime = float(playable.duration());
}

void PlayableTime::prepare_frame(engine::Playable, const engine::FrameData& info) {
    if (!info.playback) return;
    auto& time = engine::App::get().time();
    // Real time: the scale this clip sets must not slow its own clock, or a curve that reaches 0
    // would hold the game there for good.
    curTime += time.unscaled_delta_time;
    float at = maxTime > 0 ? curTime / maxTime : 1.0f;
    time.time_scale = mCurve.evaluate(at);
}

void PlayableTime::on_graph_stop(engine::Playable) { engine::App::get().time().time_scale = 1; }
