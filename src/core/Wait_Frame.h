#pragma once
#include "core/IWait.h"

// Waits for a number of frames.
class Wait_Frame : public IWait {
public:
    explicit Wait_Frame(int frames) : frames(frames) {}
    bool Tick(float) override {
        frames -= 1;
        return frames <= 0;
    }
    int frames;
};
