/*
 * Describes the INI parser and the start-up configuration to the reflection registry, so that
 * scripts and documents can reach them by name. Two small adapters stand between scripts and the
 * parser: one builds a file from text, the other turns a section lookup into a reflected value.
 * The configuration needs no instance, as what is registered for it is static.
 */
#include "boot/BootTypes.h"

#include "boot/GameConfig.h"
#include "core/CoreTypes.h"
#include "boot/IniFile.h"
#include "engine/reflect/registry.h"

// Scripts hold INI files and sections as their own copies; only this file converts them.
ENGINE_VALUE_TYPE(IniFile);
ENGINE_VALUE_TYPE(IniSection);

namespace {

IniFile ini_new(const std::string& text, const std::string& path) { return IniFile(text, path); }
// The section, or none for an empty name or an unknown section.
engine::reflect::Value ini_section(IniFile* self, const std::string& name) {
    // A found section is dereferenced and wrapped as a value; a failed lookup gives an empty
    // Value, so a script must test the result before calling GetValue on it.
    auto section = self->GetSection(name);
    return section ? engine::reflect::to_value(*section) : engine::reflect::Value();
}

}  // namespace

void register_boot_types() {
    static bool done = false;
    if (done) return;
    // The flag is set before the work starts, so even a nested call made during registration
    // returns at once.
    done = true;
    register_core_types();
    // The INI parser has no patch slots.
    engine::reflect::Class<IniSection>("IniSection")
        .exported(false)
        .no_patch()
        .ctor<std::string>()
        .field<&IniSection::tag>("tag")
        .method<&IniSection::GetValue>("GetValue")
        .method<&IniSection::AddPair>("AddPair")
        .method<&IniSection::IsEmpty>("IsEmpty");
    engine::reflect::Class<IniFile>("IniFile")
        .exported(false)
        .no_patch()
        .static_method<&ini_new>("New")
        .method<&ini_section>("GetSection");
    // StartupURL and NoticeURL are exposed as properties although they are functions: a script
    // reads them without a call, and the startup address is formatted anew on each read.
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
