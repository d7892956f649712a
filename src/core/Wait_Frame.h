#pragma once
#include "core/IWait.h"

// Waits for a number of frames.
class Wait_Frame : public IWait {
public:
    explicit Wait_Frame(int frames);
    bool Tick(float dt) override;
    int frames;
};

ENGINE_VALUE_TYPE(Wait_Frame);
