#pragma once
#include "core/IWait.h"

// Waits for scaled frame time.
class Wait_Sec : public IWait {
public:
    explicit Wait_Sec(float seconds) : seconds(seconds) {}
    bool Tick(float dt) override {
        seconds -= dt;
        return seconds <= 0;
    }
    float seconds;
};
