#pragma once
// Steps a shown number one by one toward a target at a fixed interval.
#include "engine/app/routine.h"
#include "engine/text/text_components.h"

class NumCountDown : public engine::Behaviour {
    ENGINE_CLASS(NumCountDown)
public:
    int target = 0;
    // Seconds between steps and before the first one.
    float delta = 0.3f;
    float delay = 0;
    // Found on the same object when empty.
    engine::Ref<engine::Text> text;
    engine::Ref<engine::RichText> text1;
    // The number shown now.
    int cur = 0;
    bool test = false;

    void update() override;

    // Steps from the number shown now to num (-1 keeps the target). Throws when the shown text is
    // not a decimal integer.
    void CountDown(int num);
    // The stepping routine CountDown starts; sign is +1 or -1.
    engine::Routine Counter(int sign);

private:
    void Show();
    int routine_ = 0;
};
