#include "ui/UiTypes.h"

#include "core/CUtil.h"
#include "core/CoreTypes.h"
#include "engine/reflect/registry.h"
#include "engine/animation/animator.h"
#include "engine/object/rect_transform.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"
#include "ui/CanvasAdjust.h"
#include "ui/OverlayPanels.h"
#include "ui/LuaScrollRect.h"

namespace {

// CUtil's UI helpers: class-wide on CUtil, and the rect helpers also as methods of every
// component (and of every scene object for the two that extend it). CUtil is described first so
// that the shared patch slots carry its name.
void register_cutil_ui() {
    using engine::Component;
    using engine::GameObject;
    using engine::reflect::Class;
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
    Class<GameObject>::extend()
        .method<&CUtil::GetUiSortingOrder>("GetUiSortingOrder")
        .method<static_cast<void (*)(GameObject*, bool)>(&CUtil::SetUIGray)>("SetUIGray");
}

}  // namespace

void register_ui_toolkit_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_core_types();
    using engine::reflect::Class;
    Class<CUtil>::extend().static_method<&CUtil::DOTween_DOFadeImage>("DOTween_DOFadeImage");
    register_cutil_ui();
    register_canvas_adjust_types();
    register_overlay_panel_types();
    register_lua_scroll_rect_types();
    register_ui_routing_types();
}
