/*
 * Passes timeline markers and scene signals on to functions of the Lua table TimelineManager. Both
 * entry points first ask live_env for a usable environment and then look the function up by name
 * at each call; the marker path logs a warning when either is missing, while the text path returns
 * quietly.
 */
#include "presentation/timeline/LuaSignal.h"

#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"
#include "script/GameLuaEnv.h"

namespace {

engine::lua::LuaEnv* live_env() {
    // The flag is tested before Instance() is touched, and a host without a state or already
    // disposed counts as no environment.
    if (!GameLuaEnv::hasInstance) return nullptr;
    auto& host = GameLuaEnv::Instance();
    return host.HasState() && !host.IsDisposed() ? host.luaEnv.get() : nullptr;
}

}  // namespace

void LuaSignalReceiver::on_notify(engine::Playable, engine::Marker& notification, engine::PlayableDirector&) {
    auto* emitter = dynamic_cast<LuaSignalEmitter*>(&notification);
    if (!emitter) return;
    auto* env = live_env();
    if (!env) {
        OrluneLog::LogWarningFormat("LuaSignalReceiver.OnNotify, GameLuaEnv is NOT active: TimelineManager.{0} not called",
                                    emitter->FuncName);
        return;
    }
    auto fn = env->function("TimelineManager." + emitter->FuncName);
    if (!fn) {
        OrluneLog::LogWarningFormat("LuaSignalReceiver.OnNotify, NOT find function TimelineManager.{0}", emitter->FuncName);
        return;
    }
    // Parameters go in as strings in their list order; an empty list calls the function with no
    // arguments.
    std::vector<engine::reflect::Value> args;
    args.reserve(emitter->Parameter.size());
    for (auto& p : emitter->Parameter) args.emplace_back(p);
    fn->call(args);
}

void LuaSignalAdaptor::SendMessageToLua(const std::string& msg) {
    ENGINE_PATCH(&LuaSignalAdaptor::SendMessageToLua, msg);
    auto* env = live_env();
    if (!env) return;
    if (auto fn = env->function("TimelineManager.OnReceiveSignal")) {
        const engine::reflect::Value args[] = {engine::reflect::Value(msg)};
        fn->call(args);
    }
}
