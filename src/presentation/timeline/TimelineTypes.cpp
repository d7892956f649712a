/*
 * Publishes the timeline classes to the reflection registry and the timeline's own kind tables,
 * both under string names. A class entry lists its base, fields and methods; a kind entry
 * additionally makes a track, clip or marker type known to the timeline by name. Everything enters
 * through one function at the end, which registers the engine and script types first and then runs
 * the four groups here, once per process.
 */
#include "presentation/timeline/TimelineTypes.h"

#include "engine/reflect/engine_types.h"
#include "engine/reflect/registry.h"
#include "presentation/timeline/AvgTalkTrack.h"
#include "presentation/timeline/BattleClips.h"
#include "presentation/timeline/BattleTrackUtil.h"
#include "presentation/timeline/LuaSignal.h"
#include "presentation/timeline/OrluneActivationTrack.h"
#include "presentation/timeline/PlayableTime.h"
#include "presentation/timeline/StoryEditor.h"
#include "presentation/timeline/TextBubbleTrack.h"
#include "presentation/timeline/TextSwitcherTrack.h"
#include "presentation/timeline/TimelineSwitcher.h"
#include "presentation/timeline/TransformShakeTrack.h"
#include "script/GameLuaEnv.h"

namespace {

// Stands in for Play when the caller gives no start time. A default argument is not part of a C++
// function pointer's type, so the shorter form needs a function of its own.
void play_from_start(engine::PlayableDirector* director) { BattleTrackUtil::Play(director, 0); }

// The two-argument form of Play. The null callback also clears whatever callback was set before,
// so nothing is reported when this timeline ends.
bool play_without_callback(TimelineSwitcher* s, const std::string& assetName, int32_t mode) {
    return s->Play(assetName, mode, nullptr);
}

using ClipByName = engine::Ref<engine::TimelineClip> (*)(engine::PlayableDirector*, const std::string&);
using ClipByAsset = engine::Ref<engine::TimelineClip> (*)(engine::PlayableDirector*, engine::PlayableAsset*);

// Registers the battle clips, their shared base, the track and the static helpers. Kinds are added
// after the classes they refer to.
void register_battle() {
    using engine::reflect::Class;
    // Each string is the name that reflection exposes, and it is independent of the C++ member
    // beside it. Renaming a member leaves the string as it was, while changing the string breaks
    // whoever looks the field up by name.
    Class<MaterialCurve>("MaterialCurve")
        .field<&MaterialCurve::propIndex>("propIndex", true)
        .field<&MaterialCurve::propType>("propType", true)
        .field<&MaterialCurve::propName>("propName", true)
        .field<&MaterialCurve::curve>("curve", true)
        .field<&MaterialCurve::color1>("color1", true)
        .field<&MaterialCurve::color2>("color2", true)
        .field<&MaterialCurve::num1>("num1", true)
        .field<&MaterialCurve::num2>("num2", true)
        .field<&MaterialCurve::texture>("texture", true)
        .field<&MaterialCurve::vec1>("vec1", true)
        .field<&MaterialCurve::vec2>("vec2", true)
        .method<&MaterialCurve::Evaluate>("Evaluate")
        .method<&MaterialCurve::UpdateIndex>("UpdateIndex");
    // The common base of the battle clips below. Its fields are listed once here, and the derived
    // entries name it as their base instead of repeating them. It gets no clip kind of its own
    // further down; only the concrete clips do.
    Class<BattleBaseClip>::make<engine::PlayableAsset>("BattleBaseClip")
        .field<&BattleBaseClip::sourceGameObject>("sourceGameObject", true)
        .field<&BattleBaseClip::startTime>("startTime")
        .field<&BattleBaseClip::endTime>("endTime")
        .field<&BattleBaseClip::objIns>("objIns")
        .field<&BattleBaseClip::excuted>("excuted")
        .field<&BattleBaseClip::srcObj>("srcObj")
        .field<&BattleBaseClip::clip>("clip")
        .field<&BattleBaseClip::director>("director");
    Class<BattleClip>::make<BattleBaseClip>("BattleClip")
        .field<&BattleClip::func>("func", true)
        .field<&BattleClip::vars>("vars", true)
        .field<&BattleClip::block>("block", true)
        .field<&BattleClip::skipNext>("skipNext", true)
        .method<&BattleClip::Execute>("Execute");
    Class<BattleAnimationClip>::make<BattleBaseClip>("BattleAnimationClip")
        .field<&BattleAnimationClip::animationClip>("animationClip", true)
        .field<&BattleAnimationClip::pauseTime>("pauseTime", true)
        .method<&BattleAnimationClip::Execute>("Execute");
    Class<BattleHideClip>::make<BattleBaseClip>("BattleHideClip").method<&BattleHideClip::Execute>("Execute");
    // The five separate object slots carry the flag that the collected objs list does not, so the
    // two are registered differently although both concern the same clip.
    Class<BattleHideObjsClip>::make<BattleBaseClip>("BattleHideObjsClip")
        .field<&BattleHideObjsClip::obj1>("obj1", true)
        .field<&BattleHideObjsClip::obj2>("obj2", true)
        .field<&BattleHideObjsClip::obj3>("obj3", true)
        .field<&BattleHideObjsClip::obj4>("obj4", true)
        .field<&BattleHideObjsClip::obj5>("obj5", true)
        .field<&BattleHideObjsClip::objs>("objs")
        .method<&BattleHideObjsClip::Execute>("Execute");
    Class<BattleShowClip>::make<BattleBaseClip>("BattleShowClip").method<&BattleShowClip::Execute>("Execute");
    Class<BattleMaterialClip>::make<BattleBaseClip>("BattleMaterialClip")
        .field<&BattleMaterialClip::mat>("mat")
        .field<&BattleMaterialClip::revert>("revert", true)
        .field<&BattleMaterialClip::originMat>("originMat")
        .field<&BattleMaterialClip::shader>("shader")
        .field<&BattleMaterialClip::curves>("curves", true)
        .field<&BattleMaterialClip::propertyBlock>("propertyBlock")
        .field<&BattleMaterialClip::propName>("propName")
        .field<&BattleMaterialClip::propDes>("propDes")
        .field<&BattleMaterialClip::propType>("propType")
        .method<&BattleMaterialClip::Execute>("Execute")
        .method<&BattleMaterialClip::ResetMaterial>("ResetMaterial");
    Class<BattleTrack>::make<engine::TrackAsset>("BattleTrack").field<&BattleTrack::trackText>("trackText", true);

    // GetClip has two overloads, by name and by asset, and a bare pointer to it would be ambiguous
    // as a template argument; the casts to ClipByName and ClipByAsset pick one each. Both are
    // registered under the same name. Play likewise appears twice: once with its full parameters
    // and once through play_from_start, paired with the real Play that it forwards to.
    Class<BattleTrackUtil>("BattleTrackUtil")
        .static_method<static_cast<ClipByName>(&BattleTrackUtil::GetClip)>("GetClip")
        .static_method<static_cast<ClipByAsset>(&BattleTrackUtil::GetClip)>("GetClip")
        .static_method<&BattleTrackUtil::Play>("Play")
        .static_method<&play_from_start, &BattleTrackUtil::Play>("Play")
        .static_method<&BattleTrackUtil::FindBattleClip>("FindBattleClip")
        .static_method<&BattleTrackUtil::GetSortedClip>("GetSortedClip")
        .static_method<&BattleTrackUtil::GetSortedBattleClip>("GetSortedBattleClip")
        .static_method<&BattleTrackUtil::GetSortedBattleBaseClip>("GetSortedBattleBaseClip")
        .static_method<&BattleTrackUtil::ProtectBattleClip>("ProtectBattleClip")
        .static_method<&BattleTrackUtil::FindNext>("FindNext")
        .static_method<&BattleTrackUtil::Next>("Next")
        .static_method<&BattleTrackUtil::MuteTrack>("MuteTrack")
        .static_method<&BattleTrackUtil::MuteAllTrack>("MuteAllTrack");

    // These names repeat the class names above exactly. A new concrete battle clip needs both
    // entries: the class entry for its fields and the kind entry for the timeline.
    engine::register_track_kind<BattleTrack>("BattleTrack");
    engine::register_clip_kind<BattleClip>("BattleClip");
    engine::register_clip_kind<BattleAnimationClip>("BattleAnimationClip");
    engine::register_clip_kind<BattleHideClip>("BattleHideClip");
    engine::register_clip_kind<BattleHideObjsClip>("BattleHideObjsClip");
    engine::register_clip_kind<BattleShowClip>("BattleShowClip");
    engine::register_clip_kind<BattleMaterialClip>("BattleMaterialClip");
}

// Registers the shake, activation and time scale types. The first two follow one pattern: a plain
// settings struct, a clip that holds it as a template, and a track.
void register_effects() {
    using engine::reflect::Class;
    Class<TransformShakeBehaviour>("TransformShakeBehaviour")
        .field<&TransformShakeBehaviour::frequency>("frequency", true)
        .field<&TransformShakeBehaviour::amplitudeX>("amplitudeX", true)
        .field<&TransformShakeBehaviour::amplitudeY>("amplitudeY", true)
        .field<&TransformShakeBehaviour::amplitudeZ>("amplitudeZ", true)
        .field<&TransformShakeBehaviour::range>("range", true)
        .field<&TransformShakeBehaviour::upRate>("upRate", true)
        .field<&TransformShakeBehaviour::downRate>("downRate", true);
    // The member is spelled template_ because template is a C++ keyword, but it is exposed as
    // "template". The other clips holding a settings struct do the same.
    Class<TransformShakeClip>::make<engine::PlayableAsset>("TransformShakeClip")
        .field<&TransformShakeClip::template_>("template", true);
    Class<TransformShakeTrack>::make<engine::TrackAsset>("TransformShakeTrack");

    Class<OrluneActivationBehaviour>("OrluneActivationBehaviour")
        .field<&OrluneActivationBehaviour::isActive>("isActive", true);
    Class<OrluneActivationPlayableAsset>::make<engine::PlayableAsset>("OrluneActivationPlayableAsset")
        .field<&OrluneActivationPlayableAsset::template_>("template", true);
    // The track's m_ActivationMixer is not listed, as it is only the result of the last graph
    // build and not a setting.
    Class<OrluneActivationTrack>::make<engine::TrackAsset>("OrluneActivationTrack");

    // curTime and maxTime are written by the behaviour while it runs, so they lack the flag that
    // the curve, its actual setting, carries.
    Class<PlayableTime>::make<engine::BasicPlayableBehaviour>("PlayableTime")
        .field<&PlayableTime::mCurve>("mCurve", true)
        .field<&PlayableTime::curTime>("curTime")
        .field<&PlayableTime::maxTime>("maxTime");

    engine::register_track_kind<TransformShakeTrack>("TransformShakeTrack");
    engine::register_clip_kind<TransformShakeClip>("TransformShakeClip");
    engine::register_track_kind<OrluneActivationTrack>("OrluneActivationTrack");
    engine::register_clip_kind<OrluneActivationPlayableAsset>("OrluneActivationPlayableAsset");
    // PlayableTime derives from a behaviour and not from PlayableAsset like the other clips, yet
    // it is registered as a clip kind. It has no track kind of its own here.
    engine::register_clip_kind<PlayableTime>("PlayableTime");
}

// Registers the signal classes and the scene components. Apart from the emitter, which is a
// marker, these types derive from Behaviour and need no kind entry.
void register_signals_and_components() {
    using engine::reflect::Class;
    // The emitter and the receiver opt out of patching with no_patch, whereas the adaptor below
    // does not.
    Class<LuaSignalEmitter>::make<engine::Marker>("LuaSignalEmitter")
        .no_patch()
        .field<&LuaSignalEmitter::id>("id", true)
        .field<&LuaSignalEmitter::FuncName>("FuncName", true)
        .field<&LuaSignalEmitter::Parameter>("Parameter", true);
    Class<LuaSignalReceiver>::make<engine::Behaviour>("LuaSignalReceiver").no_patch();
    Class<LuaSignalAdaptor>::make<engine::Behaviour>("LuaSignalAdaptor")
        .method<&LuaSignalAdaptor::SendMessageToLua>("SendMessageToLua");
    engine::register_marker_kind<LuaSignalEmitter>("LuaSignalEmitter");

    // The completion callback and the signal handler are not exposed as fields; they are set
    // through Play and SetSignalListener. Play is registered in a three-argument form and in the
    // two-argument form of play_without_callback, which is paired with the real method.
    Class<TimelineSwitcher>::make<engine::Behaviour>("TimelineSwitcher")
        .field<&TimelineSwitcher::timelineAssetList>("timelineAssetList", true)
        .field<&TimelineSwitcher::initTimeline>("initTimeline", true)
        .field<&TimelineSwitcher::initLoopTimeline>("initLoopTimeline", true)
        .field<&TimelineSwitcher::_playableDirector>("_playableDirector")
        .method<&TimelineSwitcher::Play>("Play")
        .method<&play_without_callback, &TimelineSwitcher::Play>("Play")
        .method<&TimelineSwitcher::ForceStop>("ForceStop")
        .method<&TimelineSwitcher::Pause>("Pause")
        .method<&TimelineSwitcher::Resume>("Resume")
        .method<&TimelineSwitcher::SetSignalListener>("SetSignalListener")
        .method<&TimelineSwitcher::OnReceiveSignal>("OnReceiveSignal");

    // posMove is a function object exposed as a field, so a listener can be attached through
    // reflection. It may stay empty: on_drag checks it before calling.
    Class<StoryEditorDrag>::make<engine::Behaviour>("StoryEditorDrag")
        .field<&StoryEditorDrag::rectTransform>("rectTransform", true)
        .field<&StoryEditorDrag::posMove>("posMove")
        .field<&StoryEditorDrag::startPos>("startPos")
        .field<&StoryEditorDrag::endPos>("endPos");
    // The sphere is created in start and released in on_destroy, so the field is empty outside
    // that span.
    Class<StoryEditorEffectSignal>::make<engine::Behaviour>("StoryEditorEffectSignal")
        .field<&StoryEditorEffectSignal::signalObj>("signalObj");
}

// Registers the dialogue, text switching and speech bubble types, again with the classes before
// their kinds.
void register_story() {
    using engine::reflect::Class;
    // The enum is registered ahead of AvgTalkBehaviour, whose talkBackType field uses it. A new
    // enumerator also needs a line here to be known by name.
    Class<AvgTalkBackType>("AvgTalkBackType")
        .value("Normal", AvgTalkBackType::Normal)
        .value("Think", AvgTalkBackType::Think)
        .value("Other", AvgTalkBackType::Other);
    Class<AvgTalkBehaviour>("AvgTalkBehaviour")
        .field<&AvgTalkBehaviour::isAside>("isAside", true)
        .field<&AvgTalkBehaviour::speakerName>("speakerName", true)
        .field<&AvgTalkBehaviour::speakerHead>("speakerHead", true)
        .field<&AvgTalkBehaviour::talkBackType>("talkBackType", true)
        .field<&AvgTalkBehaviour::text>("text", true)
        .field<&AvgTalkBehaviour::color>("color", true)
        .field<&AvgTalkBehaviour::fontSize>("fontSize", true)
        .field<&AvgTalkBehaviour::isUseTypeWriter>("isUseTypeWriter", true)
        .field<&AvgTalkBehaviour::speed>("speed", true)
        .field<&AvgTalkBehaviour::durationPerPage>("durationPerPage", true);
    Class<AvgTalkClip>::make<engine::PlayableAsset>("AvgTalkClip").field<&AvgTalkClip::template_>("template", true);
    Class<AvgTalkTrack>::make<engine::TrackAsset>("AvgTalkTrack");
    // The C++ method is awake, but its reflected name is "Awake"; TextBubbleBind below follows the
    // same spelling. Code that looks the method up by name has to use the capitalised form.
    Class<AvgStoryManager>::make<engine::Behaviour>("AvgStoryManager")
        .field<&AvgStoryManager::AutoPlay>("AutoPlay", true)
        .field<&AvgStoryManager::_playableDirector>("_playableDirector")
        .method<&AvgStoryManager::awake>("Awake")
        .method<&AvgStoryManager::OnAnyClick>("OnAnyClick");

    // The reflected names are the same as those of the matching AvgTalkBehaviour fields, but the
    // two structs are registered separately, so a change to one does not reach the other.
    Class<TextSwitcherBehaviour>("TextSwitcherBehaviour")
        .field<&TextSwitcherBehaviour::color>("color", true)
        .field<&TextSwitcherBehaviour::fontSize>("fontSize", true)
        .field<&TextSwitcherBehaviour::text>("text", true)
        .field<&TextSwitcherBehaviour::isUseTypeWriter>("isUseTypeWriter", true)
        .field<&TextSwitcherBehaviour::speed>("speed", true)
        .field<&TextSwitcherBehaviour::durationPerPage>("durationPerPage", true);
    Class<TextSwitcherClip>::make<engine::PlayableAsset>("TextSwitcherClip")
        .field<&TextSwitcherClip::template_>("template", true);
    Class<TextSwitcherTrack>::make<engine::TrackAsset>("TextSwitcherTrack");

    // _id is a static field because one counter serves all clips, whereas id belongs to each clip.
    // The bubble in obj is found or made again when a graph is built, so it lacks the flag that
    // clipText and id carry.
    Class<TextBubbleClip>::make<engine::PlayableAsset>("TextBubbleClip")
        .static_field<&TextBubbleClip::_id>("_id")
        .field<&TextBubbleClip::clipText>("clipText", true)
        .field<&TextBubbleClip::id>("id", true)
        .field<&TextBubbleClip::obj>("obj");
    Class<TextBubbleTrack>::make<engine::TrackAsset>("TextBubbleTrack").field<&TextBubbleTrack::trackText>("trackText", true);
    Class<TextBubbleBind>::make<engine::Behaviour>("TextBubbleBind").method<&TextBubbleBind::awake>("Awake");

    engine::register_track_kind<AvgTalkTrack>("AvgTalkTrack");
    engine::register_clip_kind<AvgTalkClip>("AvgTalkClip");
    engine::register_track_kind<TextSwitcherTrack>("TextSwitcherTrack");
    engine::register_clip_kind<TextSwitcherClip>("TextSwitcherClip");
    engine::register_track_kind<TextBubbleTrack>("TextBubbleTrack");
    engine::register_clip_kind<TextBubbleClip>("TextBubbleClip");
}

}  // namespace

// Entry point for the registrations above. Repeated calls are harmless, since only the first does
// any work.
void register_timeline_track_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a call made from within one of the registrations returns at
    // once instead of registering everything twice.
    done = true;
    // The engine types come first because the entries below name engine classes such as
    // PlayableAsset, TrackAsset and Behaviour as their bases.
    engine::register_engine_types();
    register_script_types();
    register_battle();
    register_effects();
    register_signals_and_components();
    register_story();
}
