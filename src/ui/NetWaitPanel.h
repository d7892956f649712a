#pragma once
// The network-wait overlay: a busy indicator that the scripts show while a request is slow.
#include "engine/object/game_object.h"

class NetWaitPanel : public engine::Behaviour {
    ENGINE_CLASS(NetWaitPanel)
public:
    static inline engine::Ref<NetWaitPanel> _;

    static void InitInAb();
    static void SetParentInAb(engine::Transform* parent);
    static void View(bool show);

    void on_destroy() override;
};
