#pragma once
// Rolls a shown number toward a target: closing the distance exponentially up to a switch point
// at 90% of the target, then at a constant pace; every frame moves at least 1.
#include <string>

#include "engine/text/text_components.h"

class NumChange : public engine::Behaviour {
    ENGINE_CLASS(NumChange)
public:
    int showNum = 0;
    int targetNum = 0;
    // Where the roll turns to its constant pace.
    int midNum = 0;
    int initNum = 0;
    // The roll's time constant in seconds.
    float t = 0.2f;
    engine::Ref<engine::Text> text;
    engine::Ref<engine::RichText> text1;
    std::string suffix;
    // True while rolling.
    bool start = false;

    void update() override;

    // 0 shows 0 at once.
    void PlayAddNum(int target);

private:
    void Show();
};
