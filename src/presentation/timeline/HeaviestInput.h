#pragma once
// The input a text track shows: the one with the greatest weight above 0, the first of equals.
#include "engine/timeline/timeline.h"

template <class B>
const B* HeaviestInput(engine::Playable mixer, engine::Playable* chosen) {
    const B* best = nullptr;
    float weight = 0;
    for (int i = 0; i < mixer.input_count(); ++i) {
        float w = mixer.input_weight(i);
        if (!(w > weight)) continue;
        engine::Playable in = mixer.input(i);
        if (auto* b = in.behaviour_as<B>()) {
            weight = w;
            best = b;
            *chosen = in;
        }
    }
    return best;
}
