/*
 * Hands out build settings and the device id through static accessors that take no arguments. Each
 * one passes through ENGINE_PATCH_STATIC with its own address before it answers, and most then
 * return one build_config entry unchanged. Nothing is computed or cached here, so the accessors
 * can be called in any order.
 */
#include "core/UtilForMacro.h"

#include "core/BuildConfig.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"

int16_t UtilForMacro::GetRuntimeOS() {
    ENGINE_PATCH_STATIC(&UtilForMacro::GetRuntimeOS);
    return build_config::runtime_os;
}
// Comes from a separate entry, not derived from the number GetRuntimeOS answers, so the two
// entries have to be kept in step.
std::string UtilForMacro::GetRuntimeOSStr() {
    ENGINE_PATCH_STATIC(&UtilForMacro::GetRuntimeOSStr);
    return build_config::runtime_os_name;
}
bool UtilForMacro::IsEditor() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsEditor);
    return build_config::is_editor;
}
std::string UtilForMacro::LanguageName() {
    ENGINE_PATCH_STATIC(&UtilForMacro::LanguageName);
    return build_config::language_name;
}
engine::reflect::Value UtilForMacro::DebugChannel() {
    ENGINE_PATCH_STATIC(&UtilForMacro::DebugChannel);
    return _debugChannel;
}
// The value reaches only the patch line, so a later DebugChannel() still answers what
// _debugChannel held before.
void UtilForMacro::set_DebugChannel(const engine::reflect::Value& value) {
    ENGINE_PATCH_STATIC(&UtilForMacro::set_DebugChannel, value);
    // Writing has no effect: the field keeps no value.
}
std::string UtilForMacro::AccountChannel() {
    ENGINE_PATCH_STATIC(&UtilForMacro::AccountChannel);
    return build_config::account_channel;
}
std::string UtilForMacro::GetUpLoadChannel() {
    ENGINE_PATCH_STATIC(&UtilForMacro::GetUpLoadChannel);
    return build_config::upload_channel;
}
bool UtilForMacro::IsQaMode() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsQaMode);
    return build_config::qa_mode;
}
bool UtilForMacro::IsOpenLog() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsOpenLog);
    return build_config::open_log;
}
bool UtilForMacro::IsSandbox() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsSandbox);
    return build_config::sandbox;
}
bool UtilForMacro::IsStoryEditor() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsStoryEditor);
    return build_config::story_editor;
}
bool UtilForMacro::IsEnableAIHelp() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsEnableAIHelp);
    return build_config::enable_ai_help;
}
bool UtilForMacro::IsUseSdk() {
    ENGINE_PATCH_STATIC(&UtilForMacro::IsUseSdk);
    return build_config::use_sdk;
}
// Needs the engine's application object at the time of the call, unlike the accessors that read
// build_config.
std::string UtilForMacro::UnityID() {
    ENGINE_PATCH_STATIC(&UtilForMacro::UnityID);
    return engine::app().device_unique_identifier();
}

// Logs literal texts; neither qa_mode nor open_log is read for them.
void UtilForMacro::Test() {
    ENGINE_PATCH_STATIC(&UtilForMacro::Test);
    engine::log_info("------------UtilForMacro.Test------------");
    engine::log_info("QA false");
    engine::log_info("LOG false");
}
