/*
 * Lets a pointer drag a target rect between two corners, with a resisting overshoot at the edges,
 * and moves a background along with it. inTouch steers the flow: OnBeginDrag sets 1 and OnDrag
 * places the target; OnEndDrag sets 2, and update() then runs AutoMove until a free glide comes to
 * rest and sets 0. With endWay at -1 or 1 the release slides to a corner instead and calls
 * onMoveFinish on arrival. SetCorner has to come before dragging, since it supplies both the
 * limits and the uiSize that scales pointer movement.
 */
#include "street/DragMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "boot/GameStart.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"

using engine::Vector2;

namespace {
// Step's arrival distance, also what counts as already there at a release.
constexpr float kArrived = 0.1f;
float length(Vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
}  // namespace

bool DragMap::has_target(const char* caller) {
    if (target.live()) return true;
    OrluneLog::LogErrorFormat("DragMap.{0}, {1} has no target rect: the map does not move", caller,
                              game_object()->name());
    return false;
}

void DragMap::awake() {
    ENGINE_PATCH(&DragMap::awake);
    Selectable::awake();
    // MoveBg measures the target's movement from this position, so the background offset is zero
    // while the target stands where it was at awake.
    if (auto* t = target.live()) _targetInitAnchorPos = t->anchored_position();
}

void DragMap::update() {
    ENGINE_PATCH(&DragMap::update);
    Selectable::update();
    if (inTouch != 2 || !target.live()) return;
    AutoMove();
    MoveBg();
}

void DragMap::on_destroy() {
    ENGINE_PATCH(&DragMap::on_destroy);
    Selectable::on_destroy();
    if (auto* tw = _moveTween.live()) tw->kill(false);
    // A script's callback must not outlive the control: the script state closes after it.
    onMoveFinish = nullptr;
}

void DragMap::SetCorner(float minX, float minY, float maxX, float maxY, float border, float border1) {
    ENGINE_PATCH(&DragMap::SetCorner, minX, minY, maxX, maxY, border, border1);
    auto* start = GameStart::Instance.live();
    auto* root = start ? start->UIRootRt() : nullptr;
    if (!root) {
        OrluneLog::LogErrorFormat("DragMap.SetCorner, {0}: no UI root to take the size from; the corners stay",
                                  game_object()->name());
        return;
    }
    uiSize = root->size();
    float h = uiSize.y;
    // The inset grows with the square of the height: at h equal to DesignHeight it is h * border,
    // and at twice that height it is four times as large.
    minCorner = {minX, minY + h * (h / DesignHeight * border)};
    maxCorner = {maxX, maxY - h * (h / DesignHeight * border1)};
    // Insets that would cross collapse the vertical range to one value, which OnDrag treats as a
    // locked axis.
    if (maxCorner.y < minCorner.y) maxCorner.y = minCorner.y;
}

Vector2 DragMap::clamp_to_corners(Vector2 p) const {
    auto one = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return {one(p.x, minCorner.x, maxCorner.x), one(p.y, minCorner.y, maxCorner.y)};
}

void DragMap::SetPosition(float x, float y) {
    ENGINE_PATCH(&DragMap::SetPosition, x, y);
    if (!has_target("SetPosition")) return;
    target->set_anchored_position(clamp_to_corners({x, y}));
    MoveBg();
}

void DragMap::MoveTo(float x, float y) {
    ENGINE_PATCH(&DragMap::MoveTo, x, y);
    if (!has_target("MoveTo")) return;
    Vector2 end{std::min(std::max(x, minCorner.x), maxCorner.x), std::min(std::max(y, minCorner.y), maxCorner.y)};
    // The tween's callbacks hold their own copies of these references instead of the raw this, and
    // the update step skips MoveBg once the control is gone.
    engine::Ref<engine::RectTransform> rt = target;
    engine::Ref<DragMap> self(this);
    auto tw = engine::tween::to([rt] { return rt->anchored_position(); },
                                [rt](Vector2 p) { rt->set_anchored_position(p); }, end, 0.5f);
    tw->set_target(rt->game_object());
    tw->on_update([self] {
        if (self.alive()) self->MoveBg();
    });
    _moveTween = tw;
}

// A way of -1 slides to minCorner after a release, 1 slides to maxCorner, and 0 lets the map glide
// freely and spring back inside the corners.
void DragMap::SetDragEnd(int way, std::function<void()> onFinish) {
    ENGINE_PATCH(&DragMap::SetDragEnd, way, onFinish);
    endWay = way;
    onMoveFinish = std::move(onFinish);
}

void DragMap::SetmoveSpeed(float speed) {
    ENGINE_PATCH(&DragMap::SetmoveSpeed, speed);
    moveSpeed = speed;
}

// Gives the first touch, or the mouse when there is none, as a fraction of the screen: x = 270 on
// a screen 1080 wide gives 0.25. OnDrag multiplies by uiSize to get back to UI units.
Vector2 DragMap::TransCoord() {
    ENGINE_PATCH(&DragMap::TransCoord);
    auto& app = engine::app();
    const auto& touches = app.input().touches();
    Vector2 p = touches.empty() ? app.input().mouse_position() : touches.front().position;
    return {p.x / float(app.screen().width()), p.y / float(app.screen().height())};
}

void DragMap::OnBeginDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&DragMap::OnBeginDrag, eventData);
    if (!has_target("OnBeginDrag")) return;
    inertia = 0;
    lastDir = checkDelta = {};
    limitX = limitY = 0;
    beginPos = target->anchored_position();
    startRatio = TransCoord();
    // The first drag event measures its movement from here, not from the screen's corner.
    lastRatio = startRatio;
    inTouch = 1;
    condAtEnd = 0;
}

void DragMap::OnDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&DragMap::OnDrag, eventData);
    auto* t = target.live();
    if (!t) return;
    Vector2 r = TransCoord();
    // The position is worked out from the start of the drag, not added up per event, so errors do
    // not build up. Moving by 0.1 of the screen with uiSize.x at 1000 shifts the target by 100.
    float x = minCorner.x == maxCorner.x
                  ? minCorner.x
                  : CalcPos(beginPos.x + (r.x - startRatio.x) * uiSize.x, minCorner.x, maxCorner.x, limitX);
    float y = minCorner.y == maxCorner.y
                  ? minCorner.y
                  : CalcPos(beginPos.y + (r.y - startRatio.y) * uiSize.y, minCorner.y, maxCorner.y, limitY);
    t->set_anchored_position({x, y});
    MoveBg();
    lastDir = r - lastRatio;
    lastRatio = r;
}

float DragMap::CalcPos(float v, float min, float max, float& lim) {
    ENGINE_PATCH(&DragMap::CalcPos, v, min, max, lim);
    // The band shows a pull d as d - d^2 * resistance, which peaks at d = 1 / (2 * resistance):
    // a longer pull counts as that one, so the overshoot never shrinks as the finger goes on.
    const float longest = resistance > 0 ? 0.5f / resistance : std::numeric_limits<float>::infinity();
    auto shown = [&](float pull) {
        pull = std::min(pull, longest);
        return pull - pull * pull * resistance;
    };
    // lim remembers the largest overshoot. With resistance 0.001 a pull of 100 shows as 90; easing
    // back to a pull of 50 would show 47.5, but the map stays at 90 until v is inside the range
    // again, which resets lim.
    if (v < min) {
        float over = shown(min - v);
        if (lim != 0 && lim > over) return min - lim;
        lim = over;
        return min - over;
    }
    if (v > max) {
        float over = shown(v - max);
        if (lim != 0 && over < lim) return max + lim;
        lim = over;
        return max + over;
    }
    lim = 0;
    return v;
}

void DragMap::OnEndDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&DragMap::OnEndDrag, eventData);
    float a = length(lastDir);
    // The glide speed comes from the last drag event alone. A movement of 0.1 with uiSize.y at
    // 2000 gives inertia 100 and a step of 6, so AutoMove moves by 94, then 88, and reaches zero
    // on the 17th call.
    inertia = a * uiSize.y * 0.5f;
    inertiaStep = inertia * 0.06f;
    // From here lastDir is a unit direction rather than a movement; the threshold avoids dividing
    // by a length of almost zero.
    lastDir = a > 0.00001f ? lastDir * (1 / a) : Vector2{};
    inTouch = 2;
    // A glide with nowhere to go has arrived now: no frame would tell it.
    auto* t = target.live();
    if ((endWay == -1 || endWay == 1) && t) {
        Vector2 corner = endWay < 0 ? minCorner : maxCorner;
        Vector2 p = t->anchored_position();
        if (std::fabs(corner.x - p.x) <= kArrived && std::fabs(corner.y - p.y) <= kArrived) {
            t->set_anchored_position(corner);
            MoveBg();
            // Both axis bits are set before the callback, so AutoMove does not report the same
            // arrival again.
            condAtEnd = 3;
            if (onMoveFinish) onMoveFinish();
        }
    }
}

// Covers a fixed share of the remaining distance per call, so it slows down as it nears the border
// and would never quite reach it without the snap. With autoBackSpeed at 0.1, going from 0 to 10
// gives 1, then 1.9.
bool DragMap::Step(float& pos, float border) {
    ENGINE_PATCH(&DragMap::Step, pos, border);
    float next = pos + (border - pos) * autoBackSpeed;
    if (std::fabs(border - next) <= kArrived) {
        pos = border;
        return true;
    }
    pos = next;
    return false;
}

Vector2 DragMap::AutoMove() {
    ENGINE_PATCH(&DragMap::AutoMove);
    auto* t = target.live();
    if (!t) return {};
    const Vector2 before = t->anchored_position();
    Vector2 p = before;
    if (inertia > 0) {
        inertia = std::max(inertia - inertiaStep, 0.0f);
        checkDelta = lastDir * inertia;
    }
    const int wasAtEnd = condAtEnd;
    // The control rests once neither axis has anything left to do: one axis at rest does not
    // cut short the other's spring-back.
    int resting = 0;
    // Bit 1 stands for x and bit 2 for y in condAtEnd, so an axis that has reached its corner is
    // left alone while the other finishes. In a free glide, springing back from outside the
    // corners comes before inertia, and inertia stops at the edge.
    auto axis = [&](float& v, int bit, float lo, float hi, float delta) {
        if (endWay == -1 || endWay == 1) {
            if (!(condAtEnd & bit) && Step(v, endWay < 0 ? lo : hi)) condAtEnd |= bit;
        } else if (endWay == 0) {
            if (v < lo) {
                Step(v, lo);
            } else if (v > hi) {
                Step(v, hi);
            } else if (inertia > 0) {
                v = std::clamp(v + delta, lo, std::max(lo, hi));
            } else {
                ++resting;
            }
        }
    };
    axis(p.x, 1, minCorner.x, maxCorner.x, checkDelta.x);
    axis(p.y, 2, minCorner.y, maxCorner.y, checkDelta.y);
    if (resting == 2) inTouch = 0;
    // Placed first, so the report sees the map at its corner.
    t->set_anchored_position(p);
    // True only in the frame where the second axis arrives, so onMoveFinish is called once per
    // slide.
    if ((endWay == -1 || endWay == 1) && condAtEnd == 3 && wasAtEnd != 3 && onMoveFinish) onMoveFinish();
    return p - before;
}

void DragMap::MoveBg() {
    ENGINE_PATCH(&DragMap::MoveBg);
    auto* b = bg.live();
    auto* t = target.live();
    if (!b || !t) return;
    Vector2 moved = t->anchored_position() - _targetInitAnchorPos;
    // With moveSpeed 0.5 a target moved by 40 shifts the background by 20. Its y is capped at half
    // of what its height exceeds DesignHeight by: 200 taller means no higher than 100.
    b->set_anchored_position({bgInitAnchorPos.x + moved.x * moveSpeed,
                              std::min((b->size().y - DesignHeight) * 0.5f, bgInitAnchorPos.y + moved.y * moveSpeed)});
}
