#pragma once
// A parallax of layered pictures: each GyroObj layer below `rc` moves by its share of an offset
// that follows the gyroscope's attitude (openGyro) or the drag of a DragButton, smoothed.
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/text/text_components.h"
#include "ui/DragButton.h"

class GyroObj : public engine::Behaviour {
    ENGINE_CLASS(GyroObj)
public:
    // The layer's share of the offset.
    float scale = 0.5f;
};

class GyroMove : public engine::Behaviour {
    ENGINE_CLASS(GyroMove)
public:
    bool initTag = false;
    bool openGyro = false;
    engine::Ref<engine::RichText> txtDes;
    engine::Ref<engine::RichText> txtDes2;
    bool isGyroAvailable = false;
    bool moving = false;
    engine::Vector2 sumForce{};
    engine::Vector2 lastMovePos{};
    engine::Vector2 oldPos{};
    engine::Vector2 newPos{};
    engine::Vector2 targetPos{};
    engine::Vector2 speed{};
    float maxSpeed = 10000;
    engine::Ref<engine::Transform> rc;
    engine::Ref<DragButton> btn;
    std::vector<engine::Ref<GyroObj>> objs;
    float mirrorX = 1;
    float mirrorY = 1;
    float gyroMaxMoveX = 0;
    float gyroMaxMoveY = 0;

    void Init();
    void Move();
    void StartMove();
    void Push(engine::Vector2 force);

    void start() override;
    void update() override;
    void on_destroy() override;
};
