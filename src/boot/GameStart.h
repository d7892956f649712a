#pragma once
// The main scene's entry: starts the Lua host once the bundle manager is ready, then runs the
// main loop every fixed step and passes the application events to the scripts.
#include <vector>

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/ui/ui.h"
#include "presentation/render/PostEffects.h"

class GameLuaEnv;

class GameStart : public engine::Behaviour {
    ENGINE_CLASS(GameStart)
public:
    static inline engine::Ref<GameStart> Instance;
    // Root objects whose lower-case name holds this are the audio/movie middleware's own and are
    // not marked to survive scene loads.
    static constexpr const char* MediaRootFragment = "[media]";

    // ---- fields in declaration order ----
    bool _inited = false;
    std::vector<engine::Ref<engine::Camera>> cameras;
    GameLuaEnv* luaEnv = nullptr;
    engine::Ref<engine::Canvas> UIRootCanvas;
    engine::Ref<PreloadShader> commonPreload;
    bool streetMode = false;
    engine::Ref<engine::Button> btnConsole;

    engine::RectTransform* UIRootRt() const;
    engine::Camera* UiCamera() const;

    void start() override;
    void InitContinue();
    void fixed_update() override;
    void on_application_focus(bool focus) override;
    void on_application_pause(bool pause) override;
    void on_application_quit() override;
    void on_destroy() override;
};
