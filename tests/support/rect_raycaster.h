#pragma once
// A raycaster of the tests' own: rects in screen pixels (TestScreenRect components below the
// raycaster's object) are hit when they contain the pointer. Later rects in hierarchy order lie
// in front (a greater depth), as UI drawn later does.
#include "engine/ui/event_system.h"

namespace testing_support {

class TestScreenRect : public engine::Behaviour {
    ENGINE_CLASS(TestScreenRect)
public:
    engine::Rect rect{};
    int sorting_layer = 0;  // an id
    int sorting_order = 0;
};

class TestRectRaycaster : public engine::BaseRaycaster {
    ENGINE_CLASS(TestRectRaycaster)
public:
    int priority = std::numeric_limits<int>::min();
    void raycast(engine::PointerEventData& e, std::vector<engine::RaycastResult>& out) override;
    int sort_order_priority() const override { return priority; }
};

// Registers both as components ("TestScreenRect": rect, sortingLayer, sortingOrder;
// "TestRectRaycaster": priority).
void register_rect_raycaster();

}  // namespace testing_support
