/*
 * Turns pointer drags into world-space steps and keeps a sphere on an effect's position. A drag
 * stores a world point in startPos; each accepted move is passed to posMove as the difference from
 * that point, which then advances to the pointer. The listener therefore receives increments to
 * add up, not the total distance.
 */
#include "presentation/timeline/StoryEditor.h"

#include <cmath>

#include "engine/app/app.h"
#include "engine/render/primitive.h"
#include "engine/scene/world.h"
#include "engine/ui/rect_util.h"

using engine::Vector3;

void StoryEditorDrag::start() {
    rectTransform = engine::Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
}

bool StoryEditorDrag::WorldPoint(const engine::PointerEventData& e, Vector3& world) const {
    if (!rectTransform) return false;
    auto* module = e.pointer_press_raycast.module.get();
    const engine::Camera* cam = module ? module->event_camera() : nullptr;
    return engine::screen_point_to_world_point_in_rectangle(*rectTransform, e.position, cam, world);
}

void StoryEditorDrag::on_begin_drag(engine::PointerEventData& e) {
    engine::App::get().input().set_cursor_lock_state(engine::CursorLockMode::confined);
    Vector3 p;
    if (WorldPoint(e, p)) startPos = p;
}

void StoryEditorDrag::on_drag(engine::PointerEventData& e) {
    Vector3 p;
    if (!WorldPoint(e, p)) return;
    Vector3 d = p - startPos;
    // A rejected step leaves startPos alone, so later moves are still measured from the last
    // accepted point: after a jump of 250 units nothing is reported until the pointer is back
    // within 200 of it.
    if (std::sqrt(engine::dot(d, d)) > MaxStep) return;
    if (posMove) posMove(d);
    startPos = p;
}

void StoryEditorDrag::on_end_drag(engine::PointerEventData& e) {
    engine::App::get().input().set_cursor_lock_state(engine::CursorLockMode::none);
    Vector3 p;
    if (WorldPoint(e, p)) endPos = p;
}

void StoryEditorEffectSignal::start() {
    signalObj = engine::create_primitive(engine::PrimitiveType::sphere);
    signalObj->set_layer(game_object()->layer());
    signalObj->transform()->set_local_scale({40, 40, 40});
}

void StoryEditorEffectSignal::update() {
    if (!signalObj || signalObj->destroyed()) return;
    signalObj->transform()->set_position(transform()->position());
    signalObj->transform()->set_rotation(transform()->rotation());
}

void StoryEditorEffectSignal::on_destroy() {
    // The sphere is not made a child of this object here, so it is destroyed explicitly.
    if (signalObj && !signalObj->destroyed()) engine::destroy(signalObj.get());
    signalObj = {};
}
