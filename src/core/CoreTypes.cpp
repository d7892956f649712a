#include "core/CoreTypes.h"

#include "core/Bezier.h"
#include "core/CUtil.h"
#include "core/OrluneUtil.h"
#include "core/UtilForMacro.h"
#include "engine/reflect/engine_types.h"
#include "engine/reflect/registry.h"
#include "engine/render/line_renderer.h"

void register_core_types() {
    static bool done = false;
    if (done) return;
    done = true;
    engine::register_engine_types();
    engine::register_line_renderer_type();
    register_orlune_util_types();
    using engine::reflect::Class;
    using engine::reflect::Value;

    Class<UtilForMacro>("UtilForMacro")
        .static_method<&UtilForMacro::GetRuntimeOS>("GetRuntimeOS")
        .static_method<&UtilForMacro::GetRuntimeOSStr>("GetRuntimeOSStr")
        .static_method<&UtilForMacro::IsEditor>("IsEditor")
        .static_property<&UtilForMacro::LanguageName>("LanguageName")
        .static_property<&UtilForMacro::DebugChannel, &UtilForMacro::set_DebugChannel>("DebugChannel")
        .static_method<&UtilForMacro::AccountChannel>("AccountChannel")
        .static_method<&UtilForMacro::GetUpLoadChannel>("GetUpLoadChannel")
        .static_method<&UtilForMacro::IsQaMode>("IsQaMode")
        .static_method<&UtilForMacro::IsOpenLog>("IsOpenLog")
        .static_method<&UtilForMacro::IsSandbox>("IsSandbox")
        .static_method<&UtilForMacro::IsStoryEditor>("IsStoryEditor")
        .static_method<&UtilForMacro::IsEnableAIHelp>("IsEnableAIHelp")
        .static_method<&UtilForMacro::IsUseSdk>("IsUseSdk")
        .static_property<&UtilForMacro::UnityID>("UnityID")
        .static_method<&UtilForMacro::Test>("Test");

    using engine::GameObject;
    using engine::Transform;
    Class<CUtil>("CUtil")
        .static_method<static_cast<GameObject* (*)(const std::string&, const std::vector<std::string>&)>(
            &CUtil::CreateGameObject)>("CreateGameObject")
        .static_method<static_cast<bool (*)(const Value&)>(&CUtil::CheckObj)>("CheckObj")
        .static_method<&CUtil::Destroy>("Destroy")
        .static_method<static_cast<void (*)(Transform*)>(&CUtil::ClearChild)>("ClearChild")
        .static_method<&CUtil::MoveSubObj>("MoveSubObj")
        .static_method<&CUtil::FindActive>("FindActive")
        .static_method<&CUtil::GetGameObjectPath>("GetGameObjectPath")
        // Used by the framework; the scripts reach these by reflection.
        .static_method<&CUtil::SetLayer>("SetLayer")
        .static_method<&CUtil::SetLayerByName>("SetLayerByName")
        .static_method<&CUtil::ChangeLayer>("ChangeLayer")
        .static_method<&CUtil::HideLayer>("HideLayer")
        .static_method<static_cast<void (*)(GameObject*)>(&CUtil::SetAsParentLayer)>("SetAsParentLayer")
        .static_method<&CUtil::SetParentAndSameLayer>("SetParentAndSameLayer")
        .static_method<&CUtil::SetParent>("SetParent")
        .static_method<&CUtil::GetStringLength>("GetStringLength")
        .static_method<&CUtil::GetLenghToString>("GetLenghToString")
        .static_method<&CUtil::GetFirstIndexOf>("GetFirstIndexOf")
        .static_method<&CUtil::GetLastIndexOf>("GetLastIndexOf")
        .static_method<&CUtil::Substring>("Substring")
        .static_method<&CUtil::FormatText>("FormatText")
        .static_method<&CUtil::FormatString>("FormatString")
        .static_method<&CUtil::FormatStringCustom>("FormatStringCustom")
        .static_method<&CUtil::UTF8ToGB2312>("UTF8ToGB2312")
        .static_method<&CUtil::ParseInt>("ParseInt")
        .static_method<&CUtil::ParseFloat>("ParseFloat")
        .static_method<&CUtil::IsEqual>("IsEqual")
        .static_method<&CUtil::FormatColor>("FormatColor")
        .static_method<&CUtil::FormatPath>("FormatPath")
        .static_method<&CUtil::PathTrimEnd>("PathTrimEnd")
        .static_method<&CUtil::ReadFileText>("ReadFileText")
        .static_method<&CUtil::WriteFileText>("WriteFileText")
        .static_method<&CUtil::OpenFile>("OpenFile")
        .static_method<&CUtil::GetDeviceUID>("GetDeviceUID")
        .static_method<&CUtil::CopyTextToClipboard>("CopyTextToClipboard")
        .static_method<&CUtil::OpenUrl>("OpenUrl")
        .static_method<&CUtil::ChangeScreenSize>("ChangeScreenSize")
        .static_method<&CUtil::OpenUrlInWebView>("OpenUrlInWebView");

    Class<Bezier>::make<engine::Behaviour>("Bezier")
        .field<&Bezier::controlPoints>("controlPoints", true)
        .field<&Bezier::lineRenderer>("lineRenderer", true)
        .field<&Bezier::layerOrder>("layerOrder", true)
        .field<&Bezier::_segmentNum>("_segmentNum", true)
        .method<&Bezier::CalculateCubicBezierPoint>("CalculateCubicBezierPoint")
        .method<&Bezier::DrawCurve>("DrawCurve");
}
