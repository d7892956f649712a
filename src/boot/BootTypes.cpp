#include "boot/BootTypes.h"

#include "boot/GameConfig.h"
#include "core/CoreTypes.h"
#include "engine/reflect/registry.h"

void register_boot_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_core_types();
    engine::reflect::Class<GameConfig>("GameConfig")
        .static_method<&GameConfig::Init>("Init")
        .static_method<&GameConfig::GetServerListURL>("GetServerListURL")
        .static_method<&GameConfig::GetGatewayURL>("GetGatewayURL")
        .static_method<&GameConfig::GetUpdateURL>("GetUpdateURL")
        .static_property<&GameConfig::get_IsHotUpdate>("IsHotUpdate")
        .static_property<&GameConfig::get_IsGuide>("IsGuide")
        .static_property<&GameConfig::get_ServerName>("ServerName")
        .static_property<&GameConfig::get_ServIP>("ServIP")
        .static_property<&GameConfig::get_PlatformID>("PlatformID")
        .static_property<&GameConfig::get_AppVersion>("AppVersion")
        .static_property<&GameConfig::get_ResVersion>("ResVersion")
        .static_property<&GameConfig::get_RootABName>("RootABName")
        .static_property<&GameConfig::StartupURL>("StartupURL")
        .static_property<&GameConfig::NoticeURL>("NoticeURL");
}
