#include "ui/ReverseMask.h"

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/rect_util.h"

bool ReverseMask::IsRaycastLocationValid(engine::Vector2 sp, engine::Camera* eventCamera) const {
    if (!is_active_and_enabled()) return true;
    // Scenes hold only a few holes: every raycast looks them all up.
    for (auto* hole : InteractorForMask::enabled_markers()) {
        if (!hole->valid || hole->destroyed()) continue;
        auto* rect = dynamic_cast<engine::RectTransform*>(hole->transform());
        if (rect && engine::rectangle_contains_screen_point(*rect, sp, eventCamera)) return false;
    }
    return true;
}
