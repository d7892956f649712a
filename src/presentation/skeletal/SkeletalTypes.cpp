/*
 * Registers the skeletal-animation classes with the reflection registry, so that scripts can use
 * them by name, and adds the skeleton spawning functions to CUtil. The small free functions at the
 * top stand in for default arguments: each takes fewer parameters, fills in the rest and calls the
 * full member. They are registered under the same name as that member, next to it, so a script
 * sees one function with several argument counts. Registration runs once, after the core types and
 * the engine's skeleton view types.
 */
#include "presentation/skeletal/SkeletalTypes.h"

#include "core/CUtil.h"
#include "core/CoreTypes.h"
#include "engine/reflect/registry.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "engine/ui/ui.h"
#include "presentation/skeletal/BoneFollowerForUI.h"
#include "presentation/skeletal/SkeletonGraphicRenderTextureSetter.h"
#include "presentation/skeletal/SpineAnimationMono.h"

namespace {

using engine::Ref;
using engine::SkeletonTrackEntryScript;
using M = SpineAnimationMono;

// Arguments the scripts may leave out from the right.
Ref<SkeletonTrackEntryScript> play1(M* m, std::string n) { return m->Play(n, 0, false, 0); }
// The defaults for Play are track 0, no loop and a mix of 0. Since each short form ends in the
// full member, the name and track checks made there hold for all of them.
Ref<SkeletonTrackEntryScript> play2(M* m, std::string n, int t) { return m->Play(n, t, false, 0); }
Ref<SkeletonTrackEntryScript> play3(M* m, std::string n, int t, bool l) { return m->Play(n, t, l, 0); }
// Queued animations loop unless told otherwise, the opposite of Play; keep the two sets of
// defaults apart when editing.
Ref<SkeletonTrackEntryScript> queue1(M* m, std::string n) { return m->PlayQueue(n, 0, true, 0); }
Ref<SkeletonTrackEntryScript> queue2(M* m, std::string n, int t) { return m->PlayQueue(n, t, true, 0); }
Ref<SkeletonTrackEntryScript> queue3(M* m, std::string n, int t, bool l) { return m->PlayQueue(n, t, l, 0); }
// Without a track number this acts on track 0 alone and not on all tracks.
void empty0(M* m) { m->SetEmptyAnimation(0, 0); }
void empty1(M* m, int t) { m->SetEmptyAnimation(t, 0); }
std::optional<std::string> current0(M* m) { return m->GetCurrentAnimationName(0); }

// Passes the same skin name that choose_skin falls back to for an empty string, so a script that
// leaves the skin out and one that passes "" get the same result.
SpineAnimationMono* spawn_world2(engine::GameObject* p, std::string path) {
    return CUtil::InstantiateSkeletonAnimation(p, path, "ClothesA");
}
// An empty pivot name skips the pivot step, so the skeleton stays at its parent's origin.
SpineAnimationMono* spawn_ui2(engine::GameObject* p, std::string path) {
    return CUtil::InstantiateSkeletonGraphic(p, path, "ClothesA", "", 1.0f);
}
SpineAnimationMono* spawn_ui3(engine::GameObject* p, std::string path, std::string skin) {
    return CUtil::InstantiateSkeletonGraphic(p, path, skin, "", 1.0f);
}
// Scale is still fixed at 1 here; a script that wants another has to use the full form with all
// five arguments.
SpineAnimationMono* spawn_ui4(engine::GameObject* p, std::string path, std::string skin, std::string pivot) {
    return CUtil::InstantiateSkeletonGraphic(p, path, skin, pivot, 1.0f);
}
// A null parent puts the image under the skeleton itself, an empty material leaves the image's
// own, and a null camera leaves the render texture's target camera unchanged.
engine::RawImage* raw1(SpineAnimationMono* m) { return CUtil::InstantiateSkeletonGraphicRawImage(m, nullptr, "", false, nullptr); }
engine::RawImage* raw2(SpineAnimationMono* m, engine::Transform* t) {
    return CUtil::InstantiateSkeletonGraphicRawImage(m, t, "", false, nullptr);
}
// Uses the loaded material itself, shared with other users of it; raw4 lets the script ask for a
// copy.
engine::RawImage* raw3(SpineAnimationMono* m, engine::Transform* t, std::string mat) {
    return CUtil::InstantiateSkeletonGraphicRawImage(m, t, mat, false, nullptr);
}
engine::RawImage* raw4(SpineAnimationMono* m, engine::Transform* t, std::string mat, bool copy) {
    return CUtil::InstantiateSkeletonGraphicRawImage(m, t, mat, copy, nullptr);
}

// Registers one event type, with Add, Remove and Count. Invoke and Clear exist on the events too
// but are not registered here: firing stays with SpineAnimationMono, and scripts empty the lists
// through its ClearEvents.
template <class E>
void register_event(const char* name) {
    engine::reflect::Class<E>::template make<engine::Object>(name)
        .no_patch()
        .template method<&E::Add>("Add")
        .template method<&E::Remove>("Remove")
        .template method<&E::Count>("Count");
}

}  // namespace

void register_skeletal_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a call that comes back here from one of the registrations
    // below ends at once.
    done = true;
    register_core_types();
    engine::register_skeleton_view_types();
    using engine::reflect::Class;
    // Two types cover the six events: the entry event passes a track entry, the key event also
    // passes the details of the animation event that was reached.
    register_event<SpineEntryEvent>("SpineEntryEvent");
    register_event<SpineKeyEvent>("SpineKeyEvent");
    // The events are read-only fields, so scripts can add handlers but cannot replace the event
    // objects that the component fires. Where method takes two functions, the first is the one
    // called and the second is the full member it shortens. Short forms are listed from the fewest
    // arguments up, with the full member last. The track numbers and CurrentAnimationName have a
    // getter alone and cannot be assigned.
    Class<M>::make<engine::Behaviour>("SpineAnimationMono")
        .static_property<&M::get_BaseTrack>("BaseTrack")
        .static_property<&M::get_EmotionTrack>("EmotionTrack")
        .static_property<&M::get_MouthTrack>("MouthTrack")
        .static_property<&M::get_EyeTrack>("EyeTrack")
        .static_property<&M::get_TalkMouthTrack>("TalkMouthTrack")
        .static_property<&M::get_SpTrack>("SpTrack")
        .readonly_field<&M::_skeletonRenderTexture>("_skeletonRenderTexture")
        .readonly_field<&M::_animation>("_animation")
        .field<&M::_forceRenderTexture>("_forceRenderTexture", true)
        .readonly_field<&M::Event>("Event")
        .readonly_field<&M::Start>("Start")
        .readonly_field<&M::Interrupt>("Interrupt")
        .readonly_field<&M::End>("End")
        .readonly_field<&M::Dispose>("Dispose")
        .readonly_field<&M::Complete>("Complete")
        .method<&M::Init>("Init")
        .method<&M::ClearEvents>("ClearEvents")
        .method<&play1, &M::Play>("Play")
        .method<&play2, &M::Play>("Play")
        .method<&play3, &M::Play>("Play")
        .method<&M::Play>("Play")
        .method<&queue1, &M::PlayQueue>("PlayQueue")
        .method<&queue2, &M::PlayQueue>("PlayQueue")
        .method<&queue3, &M::PlayQueue>("PlayQueue")
        .method<&M::PlayQueue>("PlayQueue")
        .method<&M::ClearTrack>("ClearTrack")
        .method<&M::ClearAllTracks>("ClearAllTracks")
        .method<&empty0, &M::SetEmptyAnimation>("SetEmptyAnimation")
        .method<&empty1, &M::SetEmptyAnimation>("SetEmptyAnimation")
        .method<&M::SetEmptyAnimation>("SetEmptyAnimation")
        .method<&M::ForceUpdateOneFrame>("ForceUpdateOneFrame")
        .method<&M::SetTimeScale>("SetTimeScale")
        .method<&M::IsPlaying>("IsPlaying")
        .property<&M::get_CurrentAnimationName>("CurrentAnimationName")
        .method<&current0, &M::GetCurrentAnimationName>("GetCurrentAnimationName")
        .method<&M::GetCurrentAnimationName>("GetCurrentAnimationName")
        .method<&M::ContainsAnimation>("ContainsAnimation")
        .method<&M::GetAnimation>("GetAnimation")
        .method<&M::GetAnimationTime>("GetAnimationTime")
        .method<&M::HideSlot>("HideSlot")
        .method<&M::ShowSlot>("ShowSlot")
        .method<&M::AddBoneFollower>("AddBoneFollower")
        .method<&M::GetBoneLocalPos>("GetBoneLocalPos")
        .method<&M::GetBoneLocalOffset>("GetBoneLocalOffset")
        .method<&M::MatchRectTransformWithBounds>("MatchRectTransformWithBounds")
        .method<&M::GetBone>("GetBone")
        .method<&M::ContainsEvent>("ContainsEvent")
        .method<&M::GetEvents>("GetEvents")
        .property<&M::get_AnimationState>("AnimationState")
        .property<&M::get_skeleton>("skeleton")
        .property<&M::get_SkeletonAnimation>("SkeletonAnimation")
        .property<&M::get_SkeletonGraphic>("SkeletonGraphic")
        .property<&M::get_ForceRenderTexture, &M::set_ForceRenderTexture>("ForceRenderTexture")
        .property<&M::get_color, &M::set_color>("color")
        .method<&M::awake>("Awake")
        .method<&M::on_enable>("OnEnable")
        .method<&M::update>("Update")
        .method<&M::on_destroy>("OnDestroy");

    // The values are 1 and 2, so 0 is not a named axis; the follower treats anything other than
    // XAxis as the y axis.
    Class<AxisOrientation>("AxisOrientation").value("XAxis", AxisOrientation::XAxis).value("YAxis", AxisOrientation::YAxis);
    using B = BoneFollowerForUI;
    // The renderer can be reached in two ways: the skeletonRenderer field just stores the
    // reference, while the SkeletonRenderer property also runs Initialize and so binds the bone.
    // valid, skeletonTransform and skeletonTransformIsParent are results of Initialize and
    // therefore read-only. The raw bone pointer is not registered, as it does not outlive a
    // rebuild of the skeleton.
    Class<B>::make<engine::Behaviour>("BoneFollowerForUI")
        .field<&B::skeletonRenderer>("skeletonRenderer", true)
        .field<&B::boneName>("boneName", true)
        .field<&B::followXYPosition>("followXYPosition", true)
        .field<&B::followZPosition>("followZPosition", true)
        .field<&B::followBoneRotation>("followBoneRotation", true)
        .field<&B::spineCamera>("spineCamera", true)
        .field<&B::uiCanvasSize>("uiCanvasSize", true)
        .field<&B::followSkeletonFlip>("followSkeletonFlip", true)
        .field<&B::followLocalScale>("followLocalScale", true)
        .field<&B::followParentWorldScale>("followParentWorldScale", true)
        .field<&B::followWorldScale>("followWorldScale", true)
        .field<&B::maintainedAxisOrientation>("maintainedAxisOrientation", true)
        .field<&B::initializeOnAwake>("initializeOnAwake", true)
        .readonly_field<&B::valid>("valid")
        .readonly_field<&B::skeletonTransform>("skeletonTransform")
        .readonly_field<&B::skeletonTransformIsParent>("skeletonTransformIsParent")
        .property<&B::get_SkeletonRenderer, &B::set_SkeletonRenderer>("SkeletonRenderer")
        .method<&B::Initialize>("Initialize")
        .method<&B::SetBone>("SetBone")
        .method<&B::awake>("Awake")
        .method<&B::late_update>("LateUpdate")
        .method<&B::on_destroy>("OnDestroy");
    // The material is the one setting; awake applies it, so assigning _mat later has no effect by
    // itself.
    Class<SkeletonGraphicRenderTextureSetter>::make<engine::Behaviour>("SkeletonGraphicRenderTextureSetter")
        .field<&SkeletonGraphicRenderTextureSetter::_mat>("_mat", true)
        .method<&SkeletonGraphicRenderTextureSetter::awake>("Awake");

    // extend() adds these functions to CUtil's registration where the classes above use make. A
    // new parameter on one of the full functions also has to be filled in by its short forms at
    // the top.
    Class<CUtil>::extend()
        .static_method<&spawn_world2, &CUtil::InstantiateSkeletonAnimation>("InstantiateSkeletonAnimation")
        .static_method<&CUtil::InstantiateSkeletonAnimation>("InstantiateSkeletonAnimation")
        .static_method<&spawn_ui2, &CUtil::InstantiateSkeletonGraphic>("InstantiateSkeletonGraphic")
        .static_method<&spawn_ui3, &CUtil::InstantiateSkeletonGraphic>("InstantiateSkeletonGraphic")
        .static_method<&spawn_ui4, &CUtil::InstantiateSkeletonGraphic>("InstantiateSkeletonGraphic")
        .static_method<&CUtil::InstantiateSkeletonGraphic>("InstantiateSkeletonGraphic")
        .static_method<&raw1, &CUtil::InstantiateSkeletonGraphicRawImage>("InstantiateSkeletonGraphicRawImage")
        .static_method<&raw2, &CUtil::InstantiateSkeletonGraphicRawImage>("InstantiateSkeletonGraphicRawImage")
        .static_method<&raw3, &CUtil::InstantiateSkeletonGraphicRawImage>("InstantiateSkeletonGraphicRawImage")
        .static_method<&raw4, &CUtil::InstantiateSkeletonGraphicRawImage>("InstantiateSkeletonGraphicRawImage")
        .static_method<&CUtil::InstantiateSkeletonGraphicRawImage>("InstantiateSkeletonGraphicRawImage");
}
