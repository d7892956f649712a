/*
 * Eases an offset toward a target each frame and gives every layer its share of it. The target
 * comes from the gyroscope's attitude, or from the drag callbacks that Init puts on the button;
 * both go through Push, and Move reads the result. Setting initTag makes the next update run Init,
 * which must happen before any layer can move because it fills objs.
 */
#include "ui/GyroMove.h"

#include <algorithm>

#include "core/CUtil.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"

using engine::Vector2;

namespace {

constexpr float SmoothTime = 0.1f;

std::string text_of(Vector2 v) { return CUtil::Format("({0:F2}, {1:F2})", v.x, v.y); }
std::string text_of(engine::Vector3 v) { return CUtil::Format("({0:F2}, {1:F2}, {2:F2})", v.x, v.y, v.z); }
std::string text_of(engine::Quaternion q) {
    return CUtil::Format("({0:F5}, {1:F5}, {2:F5}, {3:F5})", q.x, q.y, q.z, q.w);
}

}  // namespace

void GyroMove::start() {
    ENGINE_PATCH(&GyroMove::start);
    auto& app = engine::App::get();
    // This gates dragging as well as the gyroscope, since update returns before Move while it is
    // false.
    isGyroAvailable = app.input().gyro().supported && app.graphics_device_id() != 0 && app.graphics_device_vendor_id() != 0;
}

void GyroMove::update() {
    ENGINE_PATCH(&GyroMove::update);
    if (!isGyroAvailable) return;
    if (initTag) {
        // Cleared first, so one request runs Init once; setting the flag again asks for another
        // run.
        initTag = false;
        Init();
    }
    Move();
}

void GyroMove::Init() {
    ENGINE_PATCH(&GyroMove::Init);
    if (!isGyroAvailable) return;
    auto& gyro = engine::App::get().input().gyro();
    gyro.enabled = true;
    gyro.update_interval = 0.1f;
    // Emptied before collecting, so a repeated Init does not list a layer twice.
    objs.clear();
    if (auto* holder = rc.live())
        for (auto* o : holder->game_object()->get_components_in_children<GyroObj>()) objs.emplace_back(o);
    auto* b = btn.live();
    if (!b) return;
    // The button and this hold each other until this goes and empties the button's callbacks.
    engine::Ref<GyroMove> self(this);
    b->OnDownDelegate = [self](engine::PointerEventData* e) {
        if (!self || !e) return;
        self->moving = true;
        self->lastMovePos = e->position;
        self->StartMove();
    };
    b->OnDragDelegate = [self](engine::PointerEventData* e) {
        if (!self || !e) return;
        // The force is the step since the last event, not the distance from the press: x going
        // 100, 112, 115 pushes 12 and then 3.
        self->Push(e->position - self->lastMovePos);
        self->lastMovePos = e->position;
    };
    b->OnUpDelegate = [self](engine::PointerEventData*) {
        if (self) self->moving = false;
    };
}

void GyroMove::on_destroy() {
    ENGINE_PATCH(&GyroMove::on_destroy);
    if (auto* b = btn.get()) {
        b->OnDownDelegate = nullptr;
        b->OnDragDelegate = nullptr;
        b->OnUpDelegate = nullptr;
    }
}

void GyroMove::StartMove() {
    ENGINE_PATCH(&GyroMove::StartMove);
    // Position and velocity are cleared together, so the smoothing of a new press starts from rest
    // at the origin.
    sumForce = oldPos = speed = {};
    if (auto* t = rc.live()) t->set_local_position({0, 0, 0});
}

void GyroMove::Push(Vector2 force) {
    ENGINE_PATCH(&GyroMove::Push, force);
    sumForce = force;
    targetPos = force;
}

void GyroMove::Move() {
    ENGINE_PATCH(&GyroMove::Move);
    auto& app = engine::App::get();
    if (openGyro) {
        const auto& gyro = app.input().gyro();
        auto q = gyro.attitude;
        // The axes cross: attitude y drives the horizontal offset and negated x the vertical one.
        // With q.y 0.3, mirrorX 100 and a limit of 20, the 30 is cut to 20. Limits must not be
        // negative, as std::clamp needs low <= high; at 0 they hold the offset still.
        Vector2 force{std::clamp(q.y * mirrorX, -gyroMaxMoveX, gyroMaxMoveX),
                      std::clamp(-q.x * mirrorY, -gyroMaxMoveY, gyroMaxMoveY)};
        Push(force);
        if (auto* t = txtDes.live())
            t->set_text(CUtil::Format("attitude={0} force={1}, x={2}, y={3}, maxMoveX={4}, maxMoveY={5}", text_of(q),
                                      text_of(force), mirrorX, mirrorY, gyroMaxMoveX, gyroMaxMoveY) +
                        "\n" + CUtil::Format(" eulerAngles={0} gravity={1}", text_of(q.euler_angles()), text_of(gyro.gravity)));
    } else if (!moving && newPos.x * newPos.x + newPos.y * newPos.y <= 0.01f) {
        // Without the gyroscope, work stops when nothing is held and the offset is within 0.1 of
        // the origin; 0.01 is that distance squared.
        return;
    }
    float dt = app.time().delta_time;
    newPos = {engine::smooth_damp(oldPos.x, targetPos.x, speed.x, SmoothTime, maxSpeed, dt),
              engine::smooth_damp(oldPos.y, targetPos.y, speed.y, SmoothTime, maxSpeed, dt)};
    oldPos = newPos;
    // This replaces the layer's local position, z included: a scale of 0.5 and an offset of (20,
    // -8) put it at (10, -4, 0).
    for (auto& o : objs)
        if (auto* layer = o.live()) layer->transform()->set_local_position({layer->scale * newPos.x, layer->scale * newPos.y, 0});
    if (auto* t = txtDes2.live())
        t->set_text(CUtil::Format("oldPos={0}, newPos={1}, speed={2} targetPos={3}", text_of(oldPos), text_of(newPos),
                                  text_of(speed), text_of(targetPos)));
}
