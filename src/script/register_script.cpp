/*
 * Describes the script host, LuaBehaviour and its two configuration structs to the reflection
 * registry, tying each exposed member to a string name. The whole registration runs once per
 * process, however often it is called.
 */
#include "engine/reflect/engine_types.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"
#include "script/LuaBehaviour.h"

namespace {
// Turns the reference returned by Instance() into the pointer that the static property hands out.
GameLuaEnv* instance() {
    ENGINE_PATCH_STATIC(&instance);
    return &GameLuaEnv::Instance();
}
}  // namespace

void register_script_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a nested call made during registration returns at once
    // instead of registering everything twice.
    done = true;
    engine::register_engine_types();
    engine::lua::register_lua_types();
    register_resources_types();
    using engine::reflect::Class;
    using G = GameLuaEnv;
    // luaEnv goes through its accessors because the field itself is a unique_ptr, while the
    // scripts deal in handles. CloseHeldState and HasState are not registered here, so they stay
    // calls for native code.
    Class<G>::make<engine::Object>("GameLuaEnv")
        .static_property<&instance>("Instance")
        .static_field<&G::NewMemSizeTypeID>("NewMemSizeTypeID")
        .property<&G::get_luaEnv, &G::set_luaEnv>("luaEnv")
        .field<&G::onAnimEvent>("onAnimEvent")
        .field<&G::getNotchHeight>("getNotchHeight")
        .field<&G::_cleanPoolCache>("_cleanPoolCache")
        .field<&G::loader>("loader")
        .property<&G::IsDisposed>("IsDisposed")
        .static_method<&G::GetUTF8String>("GetUTF8String")
        .static_method<&G::Array2Str>("Array2Str")
        .static_method<&G::LoadLua>("LoadLua")
        .static_method<&G::DoString>("DoString")
        .static_method<&G::LoadByEnv>("LoadByEnv")
        .method<&G::Init>("Init")
        .method<&G::Tick>("Tick")
        .method<&G::SendLuaEvent>("SendLuaEvent")
        .method<&G::CleanPoolCache>("CleanPoolCache")
        .method<&G::CallRefFunc>("CallRefFunc")
        .method<&G::GameLogicLuaClear>("GameLogicLuaClear")
        .method<&G::Dispose>("Dispose")
        .method<&G::ResetErrorPause>("ResetErrorPause")
        .method<&G::SetErrorFunc>("SetErrorFunc")
        .method<&G::SetBattleErrorFunc>("SetBattleErrorFunc")
        .method<&G::FullGC>("FullGC")
        .method<&G::AllDelegateBridgeReleased>("AllDelegateBridgeReleased");

    // Both structs are registered ahead of LuaBehaviour, whose attachmentes and arguments fields
    // are vectors of them.
    Class<AttachedGameObject>("AttachedGameObject")
        .field<&AttachedGameObject::name>("name", true)
        .field<&AttachedGameObject::value>("value", true);
    Class<Arguments>("Arguments").field<&Arguments::name>("name", true).field<&Arguments::value>("value", true);
    using B = LuaBehaviour;
    Class<B>::make<engine::Behaviour>("LuaBehaviour")
        .field<&B::luaScript>("luaScript", true)
        .field<&B::attachmentes>("attachmentes", true)
        .field<&B::arguments>("arguments", true)
        .method<&B::LoadLuaScript>("LoadLuaScript")
        .method<&B::Initialize>("Initialize")
        .method<&B::Release>("Release");
}
