/*
 * Switches a bound object on or off from the activation clips of its track: each frame the first
 * input with a weight above 0 decides, and with none the object keeps its state.
 */
#include "presentation/timeline/OrluneActivationTrack.h"

using engine::Playable;

Playable OrluneActivationPlayableAsset::create_playable(engine::PlayableGraph& graph, engine::GameObject*) {
    return graph.create<OrluneActivationBehaviour>(0, template_);
}

Playable OrluneActivationTrack::create_track_mixer(engine::PlayableGraph& graph, engine::GameObject*, int inputCount) {
    m_ActivationMixer = graph.create<OrluneActivationMixerPlayable>(inputCount);
    return m_ActivationMixer;
}

void OrluneActivationMixerPlayable::process_frame(Playable playable, const engine::FrameData&, engine::Object* playerData) {
    // The first bound object found is kept by the mixer, so later frames do not depend on
    // playerData.
    if (!m_BoundGameObject) m_BoundGameObject = engine::Ref<engine::GameObject>(dynamic_cast<engine::GameObject*>(playerData));
    if (!m_BoundGameObject || m_BoundGameObject->destroyed()) return;
    for (int i = 0; i < playable.input_count(); ++i) {
        if (!(playable.input_weight(i) > 0)) continue;
        auto* b = playable.input(i).behaviour_as<OrluneActivationBehaviour>();
        // The state is compared first, so set_active is called only when it would change
        // something.
        if (b && m_BoundGameObject->active_self() != b->isActive) m_BoundGameObject->set_active(b->isActive);
        return;
    }
}
