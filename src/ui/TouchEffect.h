#pragma once
// Tap feedback: an effect copied from a template at every tap, placed under a container, and
// returned to a pool once older than its life time. A live effect's spawn time (scaled engine
// time) is its object's name.
#include <deque>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"

class TouchEffect : public engine::Behaviour {
    ENGINE_CLASS(TouchEffect)
public:
    static inline engine::Ref<TouchEffect> Instance;
    engine::Ref<engine::GameObject> fxTemplate;
    float fxLifeTime = 1;
    engine::Ref<engine::RectTransform> fxContainer;
    engine::Ref<engine::Camera> fxRenderCamera;
    std::deque<engine::Ref<engine::GameObject>> _pool;
    std::vector<engine::Ref<engine::GameObject>> _activatedFXList;

    void ForceRecycleAll();

    void awake() override;
    void update() override;

private:
    void Spawn(engine::Vector2 screenPosition);
    void Recycle(size_t index);
};
