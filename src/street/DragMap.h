#pragma once
// Pans a map rect with one finger between two corners: a rubber band past them, inertia after
// the release, spring-back, scripted glides to a corner with an arrival report, a background
// that follows with parallax, and direct moves at once or tweened. Positions are the target's
// anchored positions in UI units; fingers are read as fractions of the screen.
#include <functional>

#include "engine/math/math.h"
#include "engine/object/rect_transform.h"
#include "engine/tween/tween.h"
#include "engine/ui/selectable.h"

class DragMap : public engine::Selectable,
                public engine::BeginDragHandler,
                public engine::DragHandler,
                public engine::EndDragHandler {
    ENGINE_CLASS(DragMap)
public:
    // Share of the remaining distance covered per frame when springing back or gliding.
    static inline float autoBackSpeed = 0.4f;
    // The design height the corner borders are scaled by.
    static constexpr float DesignHeight = 1334;

    // ---- fields in declaration order ----
    float moveSpeed = 0.04f;
    static inline float resistance = 0.001171875f;
    engine::Ref<engine::RectTransform> target;
    engine::Vector2 _targetInitAnchorPos{};
    engine::Vector2 minCorner{};
    engine::Vector2 maxCorner{};
    engine::Vector2 bgInitAnchorPos{};
    engine::Ref<engine::RectTransform> bg;
    float inertia = 0;
    float inertiaStep = 0;
    engine::Vector2 lastDir{};
    engine::Vector2 startRatio{};
    engine::Vector2 lastRatio{};
    engine::Vector2 beginPos{};
    engine::Vector2 uiSize{};
    float limitX = 0;
    float limitY = 0;
    // 0 idle, 1 dragging, 2 released and moving by itself.
    int inTouch = 0;
    engine::Vector2 checkDelta{};
    // After a release: 0 normal, -1 glide to minCorner, 1 glide to maxCorner.
    int endWay = 0;
    std::function<void()> onMoveFinish;
    // Bit 0: x has reached the glide corner; bit 1: y has.
    int condAtEnd = 0;
    engine::Ref<engine::Tween> _moveTween;

    void SetCorner(float minX, float minY, float maxX, float maxY, float border, float border1);
    void SetPosition(float x, float y);
    void MoveTo(float x, float y);
    void SetDragEnd(int endWay, std::function<void()> onMoveFinish);
    void SetmoveSpeed(float speed);
    void OnBeginDrag(engine::PointerEventData* eventData);
    void OnDrag(engine::PointerEventData* eventData);
    void OnEndDrag(engine::PointerEventData* eventData);

    engine::Vector2 TransCoord();
    float CalcPos(float v, float min, float max, float& lim);
    bool Step(float& pos, float border);
    engine::Vector2 AutoMove();
    void MoveBg();

    void awake() override;
    void update() override;
    void on_destroy() override;
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }

private:
    engine::Vector2 clamp_to_corners(engine::Vector2 p) const;
    bool has_target(const char* caller);
};
