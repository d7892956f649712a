#pragma once
// Drives a scheduler from the kept object "[RtCo]": once per frame after the per-frame updates,
// and empties it when the application quits.
#include <functional>

#include "engine/object/component.h"

class RtCoHelper : public engine::Behaviour {
public:
    void SetDrive(std::function<void()> drive, std::function<void()> quit) {
        onDrive = std::move(drive);
        onQuit = std::move(quit);
    }
    void late_update() override {
        if (onDrive) onDrive();
    }
    void on_application_quit() override {
        if (onQuit) onQuit();
    }

    std::function<void()> onDrive;
    std::function<void()> onQuit;
};
