/*
 * Describes UI classes and CUtil's helpers to the reflection registry, so that they can be reached
 * by name. register_ui_toolkit_types is the entry point: it runs once, describes the core types
 * first, then goes through the widget groups, some described by local functions and some by
 * functions of other modules, and ends with the tween wrappers. The local functions have no guard
 * of their own and count on the one in the entry point. Each entry pairs a member pointer, which
 * the compiler checks, with a string, which it does not.
 */
#include "ui/UiTypes.h"

#include "core/CUtil.h"
#include "presentation/skeletal/SkeletalTypes.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "ui/VisualWidgets.h"
#include "core/CoreTypes.h"
#include "engine/reflect/registry.h"
#include "engine/animation/animator.h"
#include "engine/object/rect_transform.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"
#include "ui/CanvasAdjust.h"
#include "ui/OverlayPanels.h"
#include "ui/atlas/DynamicImage.h"
#include "ui/LuaScrollRect.h"
#include "ui/LuaToggleGroup.h"
#include "ui/ScaleByTwoFingers.h"
#include "ui/NumChange.h"
#include "ui/NumCountDown.h"
#include "ui/NumProgressBar.h"
#include "ui/ScriptBoundComponents.h"
#include "ui/TextAutoSize.h"
#include "ui/TypewriterEffect.h"
#include "ui/UGUIRemoveChildrenEvents.h"
#include "ui/UITextBgAdjustor.h"

namespace {

// The text widgets: TextAutoSize through the generated bindings, the others by reflection.
void register_text_widgets() {
    using engine::reflect::Class;
    // extend adds to the description of a class, where make gives a new one together with its
    // base. CUtil is extended in three places here: at this point, in register_cutil_ui and at the
    // end of register_ui_toolkit_types. DOTween_DOTextBySpeed is also the function with which
    // TypewriterEffect types a rich text.
    Class<CUtil>::extend()
        .static_method<&CUtil::GetTextSize>("GetTextSize")
        .static_method<&CUtil::DOTween_DOTextBySpeed>("DOTween_DOTextBySpeed");
    using A = TextAutoSize;
    // This is the one class made here without exported(false), in keeping with its generated
    // bindings. The field reset and the method Reset differ only in the case of a letter, so the
    // spelling of both strings matters.
    Class<A>::make<engine::Behaviour>("TextAutoSize")
        .field<&A::text>("text", true)
        .field<&A::textMesh>("textMesh", true)
        .field<&A::bg>("bg", true)
        .field<&A::sizeOffset>("sizeOffset", true)
        .field<&A::posOffset>("posOffset", true)
        .field<&A::reset>("reset", true)
        .field<&A::autoX>("autoX", true)
        .field<&A::followPos>("followPos", true)
        .field<&A::center>("center", true)
        .field<&A::left>("left", true)
        .method<&A::on_enable>("OnEnable")
        .method<&A::update>("Update")
        .method<&A::on_destroy>("OnDestroy")
        .method<&A::Reset>("Reset")
        .method<&A::SetCenter>("SetCenter")
        .method<&A::SetLeft>("SetLeft")
        .method<&A::SetText>("SetText")
        .static_method<&A::SetTextChildAlignHorizontal>("SetTextChildAlignHorizontal");
    using W = TypewriterEffect;
    // _tween is the one field registered without the second argument, and it is also the one that
    // WriteText fills in while running. on_destroy is listed as OnDestroy, so renaming the C++
    // method would leave the reflected name as it is.
    Class<W>::make<engine::Behaviour>("TypewriterEffect")
        .exported(false)
        .field<&W::text>("text", true)
        .field<&W::textMesh>("textMesh", true)
        .field<&W::bgOffset>("bgOffset", true)
        .field<&W::bg>("bg", true)
        .field<&W::speed>("speed", true)
        .field<&W::textLength>("textLength", true)
        .field<&W::_tween>("_tween")
        .method<&W::on_destroy>("OnDestroy")
        .method<&W::WriteText>("WriteText");
    using B = UITextBgAdjustor;
    // The last three fields lack the second argument that the first four pass. They hold the
    // component's own working state, which awake, update and Adjust write, while the first four
    // are its settings. Adjust is listed beside the engine callbacks, so a fit can also be asked
    // for by name.
    Class<B>::make<engine::Behaviour>("UITextBgAdjustor")
        .exported(false)
        .field<&B::_uiText>("_uiText", true)
        .field<&B::SizePerLine>("SizePerLine", true)
        .field<&B::DefaultSize>("DefaultSize", true)
        .field<&B::DefaultLine>("DefaultLine", true)
        .field<&B::_rectTrans>("_rectTrans")
        .field<&B::_preStr>("_preStr")
        .field<&B::_curLineCount>("_curLineCount")
        .method<&B::awake>("Awake")
        .method<&B::on_enable>("OnEnable")
        .method<&B::on_disable>("OnDisable")
        .method<&B::update>("Update")
        .method<&B::Adjust>("Adjust");
}

// The number widgets, by reflection and the templates' wiring. The counter's stepping routine is
// native (a coroutine that scripts cannot start) and stays out.
void register_number_widgets() {
    using engine::reflect::Class;
    // start is the only field of this class that does not pass true as the second argument.
    // PlayAddNum is the one method listed besides the frame callback.
    Class<NumChange>::make<engine::Behaviour>("NumChange")
        .exported(false)
        .field<&NumChange::showNum>("showNum", true)
        .field<&NumChange::targetNum>("targetNum", true)
        .field<&NumChange::midNum>("midNum", true)
        .field<&NumChange::initNum>("initNum", true)
        .field<&NumChange::t>("t", true)
        .field<&NumChange::text>("text", true)
        .field<&NumChange::text1>("text1", true)
        .field<&NumChange::suffix>("suffix", true)
        .field<&NumChange::start>("start")
        .method<&NumChange::update>("Update")
        .method<&NumChange::PlayAddNum>("PlayAddNum");
    // Here cur is the field without the second argument. The target, the step, the delay and the
    // two texts all pass it.
    Class<NumCountDown>::make<engine::Behaviour>("NumCountDown")
        .exported(false)
        .field<&NumCountDown::target>("target", true)
        .field<&NumCountDown::delta>("delta", true)
        .field<&NumCountDown::delay>("delay", true)
        .field<&NumCountDown::text>("text", true)
        .field<&NumCountDown::text1>("text1", true)
        .field<&NumCountDown::cur>("cur")
        .field<&NumCountDown::test>("test", true)
        .method<&NumCountDown::update>("Update")
        .method<&NumCountDown::CountDown>("CountDown");
    using S = NumProgressBar::Star;
    // The nested type is described ahead of the bar it belongs to, with engine::Object as its base
    // where the widgets have engine::Behaviour. The dot in its name shows the nesting, since the
    // C++ scope is not part of the string otherwise.
    Class<S>::make<engine::Object>("NumProgressBar.Star")
        .exported(false)
        .field<&S::num>("num")
        .field<&S::obj>("obj");
    using P = NumProgressBar;
    // subStar is the only field here that does not pass true. A field added to the class stays
    // unknown to reflection until it gets a line in this list, and a mistyped string would compile
    // and fail only when the name is looked up.
    Class<P>::make<engine::Behaviour>("NumProgressBar")
        .exported(false)
        .field<&P::bar>("bar", true)
        .field<&P::text>("text", true)
        .field<&P::max>("max", true)
        .field<&P::cur>("cur", true)
        .field<&P::darkStar>("darkStar", true)
        .field<&P::lightStar>("lightStar", true)
        .field<&P::time>("time", true)
        .field<&P::subStar>("subStar")
        .field<&P::test>("test", true)
        .field<&P::numChange>("numChange", true)
        .field<&P::fellowTarget>("fellowTarget", true)
        .field<&P::previewBar>("previewBar", true)
        .field<&P::changeAnimation>("changeAnimation", true)
        .field<&P::reverse>("reverse", true)
        .field<&P::suffix>("suffix", true)
        .method<&P::update>("Update")
        .method<&P::on_destroy>("OnDestroy")
        .method<&P::SetNum>("SetNum")
        .method<&P::SetForecastNum>("SetForecastNum")
        .method<&P::GetStarNum>("GetStarNum")
        .method<&P::SetStarNum>("SetStarNum")
        .method<&P::GetPos>("GetPos");
}

}  // namespace

namespace {

// CUtil's UI helpers: class-wide on CUtil, and the rect helpers also as methods of every
// component (and of every scene object for the two that extend it). CUtil is described first so
// that the shared patch slots carry its name.
void register_cutil_ui() {
    using engine::Component;
    using engine::GameObject;
    using engine::reflect::Class;
    // The casts are needed where CUtil has overloads: a bare &CUtil::SetUIGray does not say which
    // function is meant, and the template argument must be exactly one. Both overloads go in under
    // one name, the first for a component and the second for a scene object. GetAnimatorTime is
    // entered twice in the same way, with and without a string, so neither line is a duplicate of
    // the other.
    Class<CUtil>::extend()
        .static_method<&CUtil::SetActive>("SetActive")
        .static_method<&CUtil::IsActive>("IsActive")
        .static_method<&CUtil::SetActiveAllChild>("SetActiveAllChild")
        .static_method<&CUtil::SetUIPosX>("SetUIPosX")
        .static_method<&CUtil::SetUIPosY>("SetUIPosY")
        .static_method<&CUtil::SetUIPos>("SetUIPos")
        .static_method<&CUtil::FlipHorz>("FlipHorz")
        .static_method<&CUtil::FlipVert>("FlipVert")
        .static_method<&CUtil::SetUISizeX>("SetUISizeX")
        .static_method<&CUtil::SetUISizeY>("SetUISizeY")
        .static_method<&CUtil::SetUISize>("SetUISize")
        .static_method<&CUtil::SetUIRotZ>("SetUIRotZ")
        .static_method<&CUtil::Atan2>("Atan2")
        .static_method<&CUtil::SetUIScale>("SetUIScale")
        .static_method<&CUtil::SetUIScaleX>("SetUIScaleX")
        .static_method<&CUtil::SetUIScaleY>("SetUIScaleY")
        .static_method<&CUtil::CopyRectTransform>("CopyRectTransform")
        .static_method<&CUtil::CopyRectTransformInWorld>("CopyRectTransformInWorld")
        .static_method<&CUtil::GetUiSortingOrder>("GetUiSortingOrder")
        .static_method<static_cast<void (*)(Component*, bool)>(&CUtil::SetUIGray)>("SetUIGray")
        .static_method<static_cast<void (*)(GameObject*, bool)>(&CUtil::SetUIGray)>("SetUIGray")
        .static_method<&CUtil::SetUITransparent>("SetUITransparent")
        .static_method<&CUtil::SetColor>("SetColor")
        .static_method<static_cast<float (*)(engine::Animator*)>(&CUtil::GetAnimatorTime)>("GetAnimatorTime")
        .static_method<static_cast<float (*)(engine::Animator*, const std::string&)>(&CUtil::GetAnimatorTime)>(
            "GetAnimatorTime")
        .static_method<&CUtil::GetAnimatorPlayTime>("GetAnimatorPlayTime")
        .static_method<&CUtil::ScrollRect_AddValueChanged>("ScrollRect_AddValueChanged")
        .static_method<&CUtil::TMProMaterialReferenceManagerClear>("TMProMaterialReferenceManagerClear")
        .static_method<&CUtil::ShowImageUrl>("ShowImageUrl");
    // These are the static functions from above, now bound as methods: the object called on
    // becomes the first argument. CUtil's SetUIGray(c, true) can thus be called as SetUIGray(true)
    // on c. A helper listed here must therefore take the component first, and ones such as Atan2
    // and CopyRectTransform remain class-wide only.
    Class<Component>::extend()
        .method<&CUtil::SetActive>("SetActive")
        .method<&CUtil::IsActive>("IsActive")
        .method<&CUtil::SetActiveAllChild>("SetActiveAllChild")
        .method<&CUtil::SetUIPosX>("SetUIPosX")
        .method<&CUtil::SetUIPosY>("SetUIPosY")
        .method<&CUtil::SetUIPos>("SetUIPos")
        .method<&CUtil::FlipHorz>("FlipHorz")
        .method<&CUtil::FlipVert>("FlipVert")
        .method<&CUtil::SetUISizeX>("SetUISizeX")
        .method<&CUtil::SetUISizeY>("SetUISizeY")
        .method<&CUtil::SetUISize>("SetUISize")
        .method<&CUtil::SetUIRotZ>("SetUIRotZ")
        .method<&CUtil::SetUIScale>("SetUIScale")
        .method<&CUtil::SetUIScaleX>("SetUIScaleX")
        .method<&CUtil::SetUIScaleY>("SetUIScaleY")
        .method<static_cast<void (*)(Component*, bool)>(&CUtil::SetUIGray)>("SetUIGray");
    // Scene objects get the GameObject overload of SetUIGray, where components got the other one,
    // so the two kinds of object answer to the same name.
    Class<GameObject>::extend()
        .method<&CUtil::GetUiSortingOrder>("GetUiSortingOrder")
        .method<static_cast<void (*)(GameObject*, bool)>(&CUtil::SetUIGray)>("SetUIGray");
}

}  // namespace

// Needed before the classes described here are looked up by name. The order of the steps counts
// where one description refers to another, as with the skeletal component and the tween wrappers
// at the end, so a new group goes after those whose classes it uses.
void register_ui_toolkit_types() {
    static bool done = false;
    if (done) return;
    // Set before the work and not after it, so that a registration function leading back here
    // returns at once instead of describing everything a second time.
    done = true;
    // The core descriptions come first, ahead of the extend calls that add to CUtil, Component and
    // GameObject.
    register_core_types();
    using engine::reflect::Class;
    // This function has no flag of its own; called again outside the check above, it would enter
    // the same helpers twice.
    register_cutil_ui();
    register_canvas_adjust_types();
    register_overlay_panel_types();
    register_lua_scroll_rect_types();
    register_lua_toggle_group_types();
    register_scale_by_two_fingers_types();
    register_ui_routing_types();
    // Besides the three widgets this adds two text functions to CUtil, so register_cutil_ui does
    // not hold the full list of CUtil's helpers.
    register_text_widgets();
    // Makes four descriptions for three widgets, as the progress bar's star is a class of its own.
    register_number_widgets();
    DOzare::register_dynamic_atlas_types();
    // The groups and colour tweens reach the skeletal component.
    register_skeletal_types();
    register_visual_widget_types();
    register_script_bound_types();
    // This one keeps its own flag, so a call from elsewhere as well does not describe its two
    // classes twice.
    register_listener_cleanup_types();
    // The tween wrappers, after the classes they take.
    Class<CUtil>::extend()
        .static_method<&CUtil::DOTween_DOMove>("DOTween_DOMove")
        .static_method<&CUtil::DOTween_DOLocalMove>("DOTween_DOLocalMove")
        .static_method<&CUtil::DOTween_DOLocalMoveExt>("DOTween_DOLocalMoveExt")
        .static_method<&CUtil::DOTween_DOScaleExt>("DOTween_DOScaleExt")
        .static_method<&CUtil::DOTween_DOAnchorMove>("DOTween_DOAnchorMove")
        .static_method<&CUtil::DOTween_DOSize>("DOTween_DOSize")
        .static_method<&CUtil::DOTween_DOPath>("DOTween_DOPath")
        .static_method<&CUtil::DOTween_TO>("DOTween_TO")
        .static_method<&CUtil::DOTween_DOBezier2Move>("DOTween_DOBezier2Move")
        .static_method<&CUtil::DOTween_DOScale>("DOTween_DOScale")
        .static_method<&CUtil::DOTween_DORotateQuaternion>("DOTween_DORotateQuaternion")
        .static_method<&CUtil::DOTween_DORotate>("DOTween_DORotate")
        .static_method<&CUtil::DOTween_DOColor>("DOTween_DOColor")
        .static_method<&CUtil::DOTween_DOColorUI>("DOTween_DOColorUI")
        .static_method<&CUtil::DOTween_DOColorSpineAnimationMono>("DOTween_DOColorSpineAnimationMono")
        .static_method<&CUtil::DOTween_DOColorGroup>("DOTween_DOColorGroup")
        .static_method<&CUtil::DOTween_DOFadeImage>("DOTween_DOFadeImage")
        .static_method<&CUtil::DOTween_DOFadeBreathImage>("DOTween_DOFadeBreathImage")
        .static_method<&CUtil::DOTween_FillAmount>("DOTween_FillAmount")
        .static_method<&CUtil::DOTween_DOFadeSkeletonGraphic>("DOTween_DOFadeSkeletonGraphic")
        .static_method<&CUtil::DOTween_DOFadeMaterial>("DOTween_DOFadeMaterial")
        .static_method<&CUtil::DOTween_DOFloat>("DOTween_DOFloat")
        .static_method<&CUtil::DOTween_DOMoveSection>("DOTween_DOMoveSection")
        .static_method<&CUtil::DOTween_DOUISize>("DOTween_DOUISize")
        .static_method<&CUtil::DOTween_DOUIFade>("DOTween_DOUIFade")
        .static_method<&CUtil::DOTween_ChangeFloat>("DOTween_ChangeFloat")
        .static_method<&CUtil::DOTween_ChangeVector3>("DOTween_ChangeVector3")
        .static_method<&CUtil::DOShakePosition>("DOShakePosition")
        .static_method<&CUtil::DOShakeRotation>("DOShakeRotation");
}
