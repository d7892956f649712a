/*
 * Describes the core library's native classes to the engine's reflection registry, so that scripts
 * can find members by their string names. The small functions at the top adapt native calls to
 * what a script can pass or hold: a list in place of variadic arguments, a value copy in place of
 * a pooled object, a pointer in place of a reference. register_core_types then runs once, taking
 * the engine's types first, then the OrluneUtil group, then the classes of this library. A static
 * flag is the state that makes later calls return at once.
 */
#include "core/CoreTypes.h"

#include "core/Bezier.h"
#include "core/BezierUtils.h"
#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "core/OrluneUtil.h"
#include "core/RtCoMgr.h"
#include "core/StringTools.h"
#include "core/UtilForMacro.h"
#include "core/Wait_AO.h"
#include "core/Wait_Co.h"
#include "core/Wait_Frame.h"
#include "core/Wait_Sec.h"
#include "core/Wait_WebReq.h"
#include "core/WebRequestWait.h"
#include "engine/reflect/engine_types.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/render/line_renderer.h"

namespace {

using engine::reflect::Value;

// The scripts' side of the logging class: the arguments come as one list.
template <engine::LogLevel Level>
void log_list(const std::string& format, const std::vector<Value>& args) {
    // Each script value is converted to a FormatArg before the call, because WriteArgs takes a
    // span of FormatArg. An empty list is valid and gives an empty span. The context is passed as
    // null, so lines logged by scripts through here carry no scene object.
    std::vector<FormatArg> list(args.begin(), args.end());
    OrluneLog::WriteArgs(Level, nullptr, format, list);
}

// A script holds its own copy of a pooled instance: Get takes one out of the pool, Recycle puts
// one back.
StringTools pool_get() {
    ENGINE_PATCH_STATIC(&pool_get);
    auto pooled = StringToolsPool::Get();
    // The return type is a value, so the dereference copies the pooled object's state. The shared
    // pointer taken from the pool is dropped when the function ends, and the script works on its
    // own copy.
    return *pooled;
}
void pool_recycle(const StringTools& tools) {
    ENGINE_PATCH_STATIC(&pool_recycle, tools);
    // Recycle takes a shared pointer while a script holds a plain value, so the value is copied
    // into a newly allocated object. What goes to the pool is that new object, and later changes
    // to the script's copy do not reach it.
    StringToolsPool::Recycle(std::make_shared<StringTools>(tools));
}

// Sends the request at once, as the native wait does.
Wait_WebReq web_wait(engine::Ref<engine::web::WebRequest> request) {
    ENGINE_PATCH_STATIC(&web_wait, request);
    // A script can pass none here. The test comes before the wrapper is built, so the script gets
    // an error that names the class.
    if (!request) throw engine::reflect::ReflectError("Wait_WebReq: the web request is none");
    return Wait_WebReq(std::make_shared<EngineWebRequest>(std::move(request)));
}

// The property getter must yield a pointer, so the address of the object behind the reference is
// handed out. No copy is made, and the caller does not own the result.
RtCoMgr* rtco_instance() {
    ENGINE_PATCH_STATIC(&rtco_instance);
    return &RtCoMgr::_();
}

// BaseCoMgr::Deal takes its routine by reference, which cannot express none. This wrapper accepts
// the pointer a script passes and turns null into a ReflectError before dereferencing it. The bool
// from Deal is passed on unchanged.
bool deal(BaseCoMgr* m, CoWrap* co) {
    if (!co) throw engine::reflect::ReflectError("BaseCoMgr.Deal: no routine");
    return m->Deal(*co);
}
}  // namespace

// The flag is set before the work starts, not after it. A nested call made during registration
// therefore returns at once instead of registering the classes twice, and a registration that
// throws is not attempted again by a later call.
void register_core_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Engine types go in first because the classes below name them as bases and in signatures, for
    // example Object, Behaviour, Transform and AsyncOperation.
    engine::register_engine_types();
    engine::register_line_renderer_type();
    register_orlune_util_types();
    using engine::reflect::Class;
    using engine::reflect::Value;

    // The framework's logging has no patch slots.
    Class<OrluneLog>("OrluneLog")
        .exported(false)
        .no_patch()
        .static_method<&log_list<engine::LogLevel::info>>("LogFormat")
        .static_method<&log_list<engine::LogLevel::warning>>("LogWarningFormat")
        .static_method<&log_list<engine::LogLevel::error>>("LogErrorFormat");

    // The scheduler, its routines and what they wait for.
    // Routines are native (C++ coroutines): scripts stop, step and wait on them but cannot start one.
    Class<CoWrap>::make<engine::Object>("CoWrap").exported(false).readonly_field<&CoWrap::fladOzare>("fladOzare");
    // A template argument cannot be a bare overload set, so the cast states which Stop is meant:
    // the one taking a CoWrap pointer. Deal goes through the null-checking wrapper above.
    Class<BaseCoMgr>::make<engine::Object>("BaseCoMgr")
        .exported(false)
        .method<static_cast<void (BaseCoMgr::*)(CoWrap*)>(&BaseCoMgr::Stop)>("Stop")
        .method<&BaseCoMgr::StopAll>("StopAll")
        .method<&deal, &BaseCoMgr::Deal>("Deal")
        .method<&BaseCoMgr::GetDeltaTime>("GetDeltaTime")
        .method<&BaseCoMgr::UpdateCo>("UpdateCo");
    // Registered after BaseCoMgr, which it names as its base. GetDeltaTime is listed again with
    // RtCoMgr's own member.
    Class<RtCoMgr>::make<BaseCoMgr>("RtCoMgr")
        .exported(false)
        .ctor<>()
        .static_property<&rtco_instance>("_")
        .method<&RtCoMgr::GetDeltaTime>("GetDeltaTime");
    // The abstract base of the waits gets no constructor here, since Tick is pure virtual and an
    // IWait cannot be created by itself.
    Class<IWait>("IWait").exported(false);
    // The field is writable, so a script can change the seconds of a wait it holds. As the waits
    // are value types for scripts, the change applies to that copy.
    Class<Wait_Sec>("Wait_Sec")
        .base<IWait>()
        .exported(false)
        .ctor<float>()
        .field<&Wait_Sec::seconds>("seconds")
        .method<&Wait_Sec::Tick>("Tick");
    // Built from an int, while its Tick still takes the scheduler's delta time like the other
    // waits, because the signature comes from IWait.
    Class<Wait_Frame>("Wait_Frame")
        .base<IWait>()
        .exported(false)
        .ctor<int>()
        .field<&Wait_Frame::frames>("frames")
        .method<&Wait_Frame::Tick>("Tick");
    // The operation is given at construction and is read-only afterwards, so a script cannot point
    // an existing wait at another operation.
    Class<Wait_AO>("Wait_AO")
        .base<IWait>()
        .exported(false)
        .ctor<engine::Ref<engine::AsyncOperation>>()
        .readonly_field<&Wait_AO::ao>("ao")
        .method<&Wait_AO::Tick>("Tick");
    // Takes a counted reference to the routine, so a script can make one routine wait for another
    // by using the CoWrap that a call such as SendHttp gave it.
    Class<Wait_Co>("Wait_Co")
        .base<IWait>()
        .exported(false)
        .ctor<engine::Ref<CoWrap>>()
        .readonly_field<&Wait_Co::co>("co")
        .method<&Wait_Co::Tick>("Tick");
    // No constructor is registered. Scripts must go through New, which rejects a missing request
    // and wraps the engine's request in the EngineWebRequest that the native constructor expects.
    Class<Wait_WebReq>("Wait_WebReq")
        .base<IWait>()
        .exported(false)
        .static_method<&web_wait>("New")
        .readonly_field<&Wait_WebReq::webAO>("webAO")
        .method<&Wait_WebReq::Tick>("Tick");

    // The default constructor lets a script make an instance without the pool. ClearNumbers is
    // static and is called on the class, the rest on an instance.
    Class<StringTools>("StringTools")
        .exported(false)
        .ctor<>()
        .static_method<&StringTools::ClearNumbers>("ClearNumbers")
        .method<&StringTools::Get>("Get")
        .method<&StringTools::FormatTime>("FormatTime")
        .method<&StringTools::FormatFPS>("FormatFPS")
        .method<&StringTools::ClearStringBuilder>("ClearStringBuilder");
    // Both entries point at the copying wrappers above, not at the native pool functions, which
    // deal in shared pointers.
    Class<StringToolsPool>("StringToolsPool")
        .exported(false)
        .static_method<&pool_get>("Get")
        .static_method<&pool_recycle>("Recycle");
    Class<BezierUtils>("BezierUtils")
        .exported(false)
        .static_method<&BezierUtils::Bezier2>("Bezier2")
        .static_method<&BezierUtils::Bezier3>("Bezier3")
        .static_method<&BezierUtils::Bezier2Path>("Bezier2Path");

    // Read-only properties are registered with a getter alone. DebugChannel also names a setter,
    // so it is the one property of this class that scripts can assign.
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
    // Several CUtil functions are overloaded, and each cast selects one signature. ClearChild is
    // registered three times under the same name, for a Transform, a GameObject and a Component,
    // so a call has to be matched by its argument type. Adding another overload natively does not
    // expose it until it gets a line of its own here.
    Class<CUtil>("CUtil")
        .static_method<static_cast<GameObject* (*)(const std::string&, const std::vector<std::string>&)>(
            &CUtil::CreateGameObject)>("CreateGameObject")
        .static_method<static_cast<bool (*)(const Value&)>(&CUtil::CheckObj)>("CheckObj")
        .static_method<&CUtil::Destroy>("Destroy")
        .static_method<static_cast<void (*)(Transform*)>(&CUtil::ClearChild)>("ClearChild")
        .static_method<static_cast<void (*)(GameObject*)>(&CUtil::ClearChild)>("ClearChild")
        .static_method<static_cast<void (*)(engine::Component*)>(&CUtil::ClearChild)>("ClearChild")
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
        .static_method<&CUtil::IsJsonValid>("IsJsonValid")
        .static_method<&CUtil::OpenFile>("OpenFile")
        .static_method<&CUtil::GetDeviceUID>("GetDeviceUID")
        .static_method<&CUtil::CopyTextToClipboard>("CopyTextToClipboard")
        .static_method<&CUtil::OpenUrl>("OpenUrl")
        .static_method<&CUtil::ChangeScreenSize>("ChangeScreenSize")
        .static_method<&CUtil::OpenUrlInWebView>("OpenUrlInWebView");

    // The native start and update are registered under the capitalised names Start and Update.
    // Renaming the C++ methods must leave these strings alone, since lookups by name use them.
    Class<Bezier>::make<engine::Behaviour>("Bezier")
        .field<&Bezier::controlPoints>("controlPoints", true)
        .field<&Bezier::lineRenderer>("lineRenderer", true)
        .field<&Bezier::layerOrder>("layerOrder", true)
        .field<&Bezier::_segmentNum>("_segmentNum", true)
        .method<&Bezier::start>("Start")
        .method<&Bezier::update>("Update")
        .method<&Bezier::CalculateCubicBezierPoint>("CalculateCubicBezierPoint")
        .method<&Bezier::DrawCurve>("DrawCurve");
}
