#pragma once
// The first scene's entry component. Its class-wide fields are shared with the rest of the
// framework for the whole run.
#include <string>
#include <vector>

#include "engine/object/component.h"

class Launcher : public engine::Behaviour {
public:
    // Skips the resource update (a development switch; nothing sets it).
    static inline bool skipResUpdate = false;
    // Bundle mode: set once the launcher runs; off for a main scene started directly.
    static inline bool openAbMode = false;
    static inline bool readLuaFromStreaming = false;
    // Set once the launcher has handed over to the main scene.
    static inline bool isNormalLaunch = false;
    // Names of the root objects that survive the soft restart.
    static inline std::vector<std::string> reserveObj{"[RtCo]", "[Debug Updater]", "ThinkingAnalytics"};
};
