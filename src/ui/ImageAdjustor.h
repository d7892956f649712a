#pragma once
// Makes up for the canvas scale on one UI element, in one of four modes, and lifts background
// elements on notched screens.
#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"

class ImageAdjustor : public engine::Behaviour {
    ENGINE_CLASS(ImageAdjustor)
public:
    enum class Adjustor { EqualScale = 0, EqualHeight = 1, EqualSize = 2, NoChange = 3 };

    Adjustor adjustor = Adjustor::EqualScale;
    float orgScale = -1;  // -1: not recorded yet
    engine::Vector2 orgSize{};
    bool isBg = false;

    void Adjust();
    void Reset();
    void Clear();
    void CheckOrigin();

    void awake() override;

private:
    engine::RectTransform* rTran = nullptr;
    bool mHasAdjusted = false;
    // The notch lift this element carries now: Reset takes it back, so repeated adaptations
    // lift an element once and not once more each time.
    float mLift = 0;
};
