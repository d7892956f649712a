/*
 * Shakes a bound transform by summing the weighted settings of the active inputs into one
 * amplitude and frequency, then on some evaluations writing a random offset from the position
 * captured at the first bound frame. Destroying the mixer writes that captured position back.
 */
#include "presentation/timeline/TransformShakeTrack.h"

#include "engine/math/random.h"

using engine::Playable;

Playable TransformShakeClip::create_playable(engine::PlayableGraph& graph, engine::GameObject*) {
    return graph.create<TransformShakeBehaviour>(0, template_);
}

Playable TransformShakeTrack::create_track_mixer(engine::PlayableGraph& graph, engine::GameObject*, int inputCount) {
    return graph.create<TransformShakeMixerBehaviour>(inputCount);
}

namespace {

// A magnitude between floor and full, with a random sign.
float draw(float floor, float full) {
    float m = engine::random::range(floor, full);
    return engine::random::range(0, 2) == 0 ? -m : m;
}

}  // namespace

void TransformShakeMixerBehaviour::process_frame(Playable playable, const engine::FrameData&, engine::Object* playerData) {
    auto* trans = dynamic_cast<engine::Transform*>(playerData);
    if (!trans) return;
    _bindingTrans = engine::Ref<engine::Transform>(trans);
    if (!_firstFrameHappened) {
        _originPos = trans->local_position();
        _firstFrameHappened = true;
    }
    float ax = 0, ay = 0, az = 0, freq = 0, range = 0;
    for (int i = 0; i < playable.input_count(); ++i) {
        float w = playable.input_weight(i);
        // An input out of its clip adds nothing; its stale time would only make NaNs.
        if (!(w > 0)) continue;
        Playable in = playable.input(i);
        auto* b = in.behaviour_as<TransformShakeBehaviour>();
        if (!b) continue;
        float p = in.duration() > 0 ? float(in.time() / in.duration()) : 1.0f;
        float r = 1;
        // The ramp scales amplitude and frequency by progress p: with upRate 0.2, p 0.05 gives
        // 0.25; with downRate 0.8, p 0.9 gives 0.5. The defaults 0 and 1 leave r at 1 while p
        // stays within 0 to 1.
        if (b->upRate > p)
            r = p / b->upRate;
        else if (b->downRate < p)
            r = (1 - p) / (1 - b->downRate);
        ax += b->amplitudeX * w * r;
        ay += b->amplitudeY * w * r;
        az += b->amplitudeZ * w * r;
        freq += b->frequency * w * r;
        range += b->range * w;
    }
    // A summed frequency of 5 gives n = 5, a new offset on each fifth evaluation; 9 or more gives
    // one on each. The clamp below keeps the modulo away from zero.
    int n = int(float(NormalFrequency) - freq);
    if (n <= 1) n = 1;
    if (_frameCount % n == 0) {
        // Range 0.2 gives f = 0.8, so offsets reach 80 to 100 percent of the amplitude. With no
        // active input the amplitudes are zero and the transform returns to its origin.
        float f = 1 - range;
        float x = draw(f * ax, ax);
        float y = draw(f * ay, ay);
        float z = draw(f * az, az);
        trans->set_local_position(_originPos + engine::Vector3{x, y, z});
    }
    ++_frameCount;
}

void TransformShakeMixerBehaviour::on_playable_destroy(Playable) {
    if (_firstFrameHappened && _bindingTrans && !_bindingTrans->destroyed()) _bindingTrans->set_local_position(_originPos);
    _firstFrameHappened = false;
    _bindingTrans = {};
}
