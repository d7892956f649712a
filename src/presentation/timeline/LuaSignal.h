#pragma once
// Bridges from timeline markers and signals to the scripts: a LuaSignalEmitter marker calls
// "TimelineManager." + its function name through a LuaSignalReceiver on the bound object; a
// signal receiver wired in a scene calls LuaSignalAdaptor.SendMessageToLua, which hands the text
// to "TimelineManager.OnReceiveSignal".
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/timeline/timeline.h"

class LuaSignalEmitter : public engine::Marker {
    ENGINE_CLASS(LuaSignalEmitter)
public:
    int32_t id = 0;
    std::string FuncName;
    std::vector<std::string> Parameter;

    // Also in an edit-mode preview; not for times jumped over; every time it is passed.
    int flags() const override { return engine::trigger_in_edit_mode; }
};

class LuaSignalReceiver : public engine::Behaviour, public engine::NotificationReceiver {
    ENGINE_CLASS(LuaSignalReceiver)
public:
    void on_notify(engine::Playable origin, engine::Marker& notification, engine::PlayableDirector& director) override;
};

class LuaSignalAdaptor : public engine::Behaviour {
    ENGINE_CLASS(LuaSignalAdaptor)
public:
    void SendMessageToLua(const std::string& msg);
};
