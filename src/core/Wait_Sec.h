#pragma once
#include "core/IWait.h"

// Waits for scaled frame time.
class Wait_Sec : public IWait {
public:
    explicit Wait_Sec(float seconds);
    bool Tick(float dt) override;
    float seconds;
};

ENGINE_VALUE_TYPE(Wait_Sec);
