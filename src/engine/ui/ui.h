#pragma once
// The headless UI: canvases (canvas.h), rect conversions (rect_util.h), graphics and images,
// masks, buttons with click listeners. Nothing is drawn; what would be shown is kept as state
// that code and tests read.
#include <functional>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_util.h"
#include "engine/ui/event_system.h"
#include "engine/ui/events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/image.h"
#include "engine/ui/mask.h"
#include "engine/ui/vertex_helper.h"

namespace engine {

class Button : public Behaviour, public PointerClickHandler {
    ENGINE_CLASS(Button)
public:
    bool interactable = true;
    Ref<ButtonClickedEvent> on_click = make_object<ButtonClickedEvent>();
    // A press by the user: the listeners run when the button is active, enabled and interactable.
    bool press();
    // A click of the left button or a finger presses it.
    void on_pointer_click(PointerEventData& e) override {
        if (e.button == PointerButton::left) press();
    }
};

void register_ui_types();

}  // namespace engine

// The text components derive from Graphic above.
#include "engine/text/text_components.h"
