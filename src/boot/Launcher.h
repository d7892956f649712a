#pragma once
// The first scene's entry component, placed disabled: its creation step runs at once, its start
// once the splash has faded (or the prompt was accepted). Its class-wide fields are shared with
// the rest of the framework for the whole run.
#include <string>
#include <vector>

#include "engine/app/routine.h"
#include "engine/object/game_object.h"

class Launcher : public engine::Behaviour {
    ENGINE_CLASS(Launcher)
public:
    // Skips the resource update (a development switch; only the player's option sets it).
    static inline bool skipResUpdate = false;
    // The scene the launcher hands over to, from the bundle of its lower-case name (a development
    // switch, like the one above: the player's --main-scene sets it to run the street scene).
    static inline std::string mainScene = "MainScene";
    // Bundle mode: set once the launcher runs; off for a main scene started directly.
    static inline bool openAbMode = false;
    static inline bool readLuaFromStreaming = false;
    // Set once the launcher has handed over to the main scene.
    static inline bool isNormalLaunch = false;
    // Names of the root objects that survive the soft restart.
    static inline std::vector<std::string> reserveObj{"[RtCo]", "[Debug Updater]", "ThinkingAnalytics"};

    // The analytics SDK's object placed in the first scene.
    engine::Ref<engine::GameObject> thinkingSdk;

    void awake() override;
    void start() override;
    // The finish callback of the resource update.
    static void StartGame();
    // The finish callback of the bundle manager's initialisation.
    static void InitContinue();

    // The soft restart: clears every service at once, then runs LoadSceneLater on the scheduler,
    // which brings the game back to the first scene over four frames.
    static void CleanAndRestart();
    // Every object of every loaded scene (the kept scene included), active or not, in the
    // engine's order; roots only when asked. Objects flagged exactly not-editable or exactly
    // hidden-and-never-saved, objects in no scene and those of a "CustomLightsScene" are left out.
    static std::vector<engine::Ref<engine::GameObject>> GetAllObjectsInScene(bool bOnlyRoot);
    // The restart's steps that must lie in separate frames.
    static engine::Routine LoadSceneLater();
};
