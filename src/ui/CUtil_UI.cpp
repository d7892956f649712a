// CUtil's UI rect and component helpers.
#include <cmath>
#include <stdexcept>

#include "boot/GameStart.h"
#include "core/CUtil.h"
#include "core/ListPool.h"
#include "core/MonoCoMgr.h"
#include "core/OrluneLog.h"
#include "engine/animation/animator.h"
#include "engine/app/routine.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/material.h"
#include "engine/render/sprite.h"
#include "engine/text/text.h"
#include "engine/ui/ui.h"
#include "engine/web/web_request.h"
#include "resources/AssetBundleManager.h"

using engine::Component;
using engine::GameObject;
using engine::RectTransform;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

namespace {

// What a script passed where a live object must be.
template <class T>
T* live(T* obj, const char* who, const char* what) {
    // A null pointer and an object the engine has already destroyed both end here as
    // invalid_argument, with the calling helper's name in the text. The pointer is handed back, so
    // callers can check and use it in one expression.
    if (!CUtil::CheckObj(obj)) throw std::invalid_argument(CUtil::Format("CUtil.{0}, {1} is none or destroyed", who, what));
    return obj;
}

// Checks the component first and its transform second, so the second message can read the name of
// a live component. An object with a plain Transform throws here, while the helpers that go
// through transform_of accept it.
RectTransform* rect_of(Component* com, const char* who) {
    auto* rt = dynamic_cast<RectTransform*>(live(com, who, "the component")->transform());
    if (!rt) throw std::invalid_argument(CUtil::Format("CUtil.{0}, {1} has no RectTransform", who, com->name()));
    return rt;
}

Transform* transform_of(Component* com, const char* who) { return live(com, who, "the component")->transform(); }

}  // namespace

void CUtil::SetActive(Component* com, bool isActive) {
    ENGINE_PATCH_STATIC(&CUtil::SetActive, com, isActive);
    live(com, "SetActive", "the component")->game_object()->set_active(isActive);
}

bool CUtil::IsActive(Component* com) {
    ENGINE_PATCH_STATIC(&CUtil::IsActive, com);
    return live(com, "IsActive", "the component")->game_object()->active_self();
}

void CUtil::SetActiveAllChild(Component* com, bool isActive) {
    ENGINE_PATCH_STATIC(&CUtil::SetActiveAllChild, com, isActive);
    // A copy: a child's enable callback may move children around.
    auto children = transform_of(com, "SetActiveAllChild")->children();
    // The check runs again for each child because an earlier child's callback may have destroyed
    // this one. SetActive would throw on it and leave the remaining children unswitched.
    for (auto& c : children)
        if (CheckObj(c.get())) SetActive(c->transform(), isActive);
}

void CUtil::SetUIPosX(Component* com, float x) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIPosX, com, x);
    auto* rt = rect_of(com, "SetUIPosX");
    // The position is set as a pair, so the current y is read back to keep it unchanged.
    rt->set_anchored_position({x, rt->anchored_position().y});
}

void CUtil::SetUIPosY(Component* com, float y) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIPosY, com, y);
    auto* rt = rect_of(com, "SetUIPosY");
    rt->set_anchored_position({rt->anchored_position().x, y});
}

void CUtil::SetUIPos(Component* com, float x, float y) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIPos, com, x, y);
    rect_of(com, "SetUIPos")->set_anchored_position({x, y});
}

// Sets the y angle to 180 instead of adding to it, so this is no toggle: (0, 0, 30) becomes (0,
// 180, 30), and a second call does not turn it back.
void CUtil::FlipHorz(Component* com) {
    ENGINE_PATCH_STATIC(&CUtil::FlipHorz, com);
    auto* t = transform_of(com, "FlipHorz");
    Vector3 e = t->local_euler_angles();
    t->set_local_euler_angles({e.x, 180, e.z});
}

// Writes an absolute 180 to the x angle, as FlipHorz does to y. Undoing the flip means setting the
// angle some other way.
void CUtil::FlipVert(Component* com) {
    ENGINE_PATCH_STATIC(&CUtil::FlipVert, com);
    auto* t = transform_of(com, "FlipVert");
    Vector3 e = t->local_euler_angles();
    t->set_local_euler_angles({180, e.y, e.z});
}

void CUtil::SetUISizeX(Component* com, float w) {
    ENGINE_PATCH_STATIC(&CUtil::SetUISizeX, com, w);
    auto* rt = rect_of(com, "SetUISizeX");
    rt->set_size_delta({w, rt->size_delta().y});
}

void CUtil::SetUISizeY(Component* com, float h) {
    ENGINE_PATCH_STATIC(&CUtil::SetUISizeY, com, h);
    auto* rt = rect_of(com, "SetUISizeY");
    rt->set_size_delta({rt->size_delta().x, h});
}

void CUtil::SetUISize(Component* com, float w, float h) {
    ENGINE_PATCH_STATIC(&CUtil::SetUISize, com, w, h);
    rect_of(com, "SetUISize")->set_size_delta({w, h});
}

void CUtil::SetUIRotZ(Component* com, float z) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIRotZ, com, z);
    auto* t = transform_of(com, "SetUIRotZ");
    Vector3 e = t->local_euler_angles();
    t->set_local_euler_angles({e.x, e.y, z});
}

float CUtil::Atan2(float y, float x) {
    ENGINE_PATCH_STATIC(&CUtil::Atan2, y, x);
    // std::atan2 gives radians, and 57.29578 is 180 / pi, so the result is in degrees from -180 to
    // 180. Note that y comes first: (1, 1) gives 0.785398 * 57.29578 = 45, and (0, -1) gives 180.
    return std::atan2(y, x) * 57.29578f;
}

void CUtil::SetUIScale(Component* comp, float x, float y) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIScale, comp, x, y);
    auto* t = transform_of(comp, "SetUIScale");
    // Only x and y come from the caller; z is read back so that the depth scale is kept.
    t->set_local_scale({x, y, t->local_scale().z});
}

void CUtil::SetUIScaleX(Component* comp, float x) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIScaleX, comp, x);
    auto* t = transform_of(comp, "SetUIScaleX");
    Vector3 s = t->local_scale();
    t->set_local_scale({x, s.y, s.z});
}

void CUtil::SetUIScaleY(Component* comp, float y) {
    ENGINE_PATCH_STATIC(&CUtil::SetUIScaleY, comp, y);
    auto* t = transform_of(comp, "SetUIScaleY");
    Vector3 s = t->local_scale();
    t->set_local_scale({s.x, y, s.z});
}

void CUtil::SetImageAlpha(engine::Image* img, float alpha) {
    // Changes the alpha alone and leaves red, green and blue as they are. The value is stored as
    // given, with no clamping here.
    live(img, "SetImageAlpha", "the image")->color.a = alpha;
}

void CUtil::CopyRectTransform(RectTransform* src, RectTransform* dest) {
    ENGINE_PATCH_STATIC(&CUtil::CopyRectTransform, src, dest);
    live(src, "CopyRectTransform", "src");
    live(dest, "CopyRectTransform", "dest");
    // Only the layer of dest's own object is set here; there is no loop over its children.
    dest->game_object()->set_layer(src->game_object()->layer());
    dest->set_local_rotation(src->local_rotation());
    dest->set_local_scale(src->local_scale());
    dest->set_anchor_min(src->anchor_min());
    dest->set_anchor_max(src->anchor_max());
    dest->set_size_delta(src->size_delta());
    dest->set_pivot(src->pivot());
    // Written last, after the anchors, size and pivot it relates to. These are values relative to
    // a parent, so dest covers the same place as src only under a parent with the same rectangle.
    dest->set_anchored_position(src->anchored_position());
}

int CUtil::GetUiSortingOrder(GameObject* go) {
    ENGINE_PATCH_STATIC(&CUtil::GetUiSortingOrder, go);
    auto* canvas = FindComponetInParent<engine::Canvas>(live(go, "GetUiSortingOrder", "the object")->transform());
    // -1 stands for an object with no canvas found on the way up.
    return canvas ? engine::canvas_sorting(*canvas).order : -1;
}

void CUtil::CopyRectTransformInWorld(RectTransform* src, RectTransform* dest) {
    ENGINE_PATCH_STATIC(&CUtil::CopyRectTransformInWorld, src, dest);
    live(src, "CopyRectTransformInWorld", "src");
    live(dest, "CopyRectTransformInWorld", "dest");
    // The pivot goes first because the position is that of the pivot point; changing the pivot
    // afterwards could shift the rectangle away from src.
    dest->set_pivot(src->pivot());
    dest->set_position(src->position());
    dest->set_rotation(src->rotation());
    dest->set_size_delta(src->size_delta());
    // Without a running GameStart the root is null, and the loop below then multiplies the scales
    // of all ancestors up to the top.
    Transform* root = GameStart::Instance.alive() ? GameStart::Instance->UIRootRt() : nullptr;
    float x = 1, y = 1;
    // Multiplies the local scales from src upwards and stops before the UI root, whose own scale
    // is left out. With src at 0.5 under a parent at 3 below the root, x ends as 1.5. The result
    // therefore suits a dest placed directly under the root.
    for (Transform* t = src; t && t != root; t = t->parent()) {
        x *= t->local_scale().x;
        y *= t->local_scale().y;
    }
    dest->set_local_scale({x, y, 0});
}

namespace {

constexpr const char* gray_material_path = "materials/UIGrayMat";

void set_gray(Transform* t, bool isGray) {
    auto* manager = AssetBundleManager::Instance.live();
    engine::Ref<engine::Material> mat;
    // Only graying needs the bundle manager, since it loads the material. Removing the gray leaves
    // mat empty and also works when the manager is gone.
    if (isGray) {
        if (!manager) throw std::runtime_error("CUtil.SetUIGray, the bundle manager has not started");
        mat = manager->LoadCache<engine::Material>(gray_material_path);
    }
    if (manager) manager->ResetMatShader(mat.get());
    auto images = ListPool<engine::Image*>::Get();
    *images = t->game_object()->get_components_in_children<engine::Image>(true);
    // Without gray this hands over a null material. Whatever material an image had before graying
    // is not remembered, so it does not come back. Images on inactive children are included.
    for (auto* img : *images) img->set_material(mat.get());
    // The list goes back to the pool by move, so it must not be used after this line.
    ListPool<engine::Image*>::Release(std::move(images));
}

}  // namespace

void CUtil::SetUIGray(Component* com, bool isGray) {
    ENGINE_PATCH_STATIC(static_cast<void (*)(Component*, bool)>(&CUtil::SetUIGray), com, isGray);
    set_gray(transform_of(com, "SetUIGray"), isGray);
}

void CUtil::SetUIGray(GameObject* obj, bool isGray) {
    // The cast picks one of the two SetUIGray overloads, whose address would otherwise be
    // ambiguous.
    ENGINE_PATCH_STATIC(static_cast<void (*)(GameObject*, bool)>(&CUtil::SetUIGray), obj, isGray);
    // A missing object is passed over quietly here, whereas the Component overload throws for one.
    if (!CheckObj(obj)) return;
    SetUIGray(obj->transform(), isGray);
}

void CUtil::SetUITransparent(Transform* uiTransform, bool isTransparent) {
    ENGINE_PATCH_STATIC(&CUtil::SetUITransparent, uiTransform, isTransparent);
    auto graphics = live(uiTransform, "SetUITransparent", "the transform")
                        ->game_object()
                        ->get_components_in_children<engine::Graphic>();
    // The alpha is overwritten, not scaled, and the old value is not kept: a graphic at 0.3 goes
    // to 0.5 when made transparent and to 1 when restored.
    for (auto* g : graphics) g->color.a = isTransparent ? 0.5f : 1.0f;
}

void CUtil::SetColor(GameObject* obj, engine::Color color) {
    ENGINE_PATCH_STATIC(&CUtil::SetColor, obj, color);
    live(obj, "SetColor", "the object");
    auto images = ListPool<engine::Image*>::Get();
    *images = obj->get_components_in_children<engine::Image>();
    // The object's own image once more, found also while the object is inactive.
    if (auto* own = obj->get_component<engine::Image>()) images->push_back(own);
    // The object's own image may be in the list twice; assigning the same colour again changes
    // nothing.
    for (auto* img : *images) img->color = color;
    auto texts = ListPool<engine::RichText*>::Get();
    *texts = obj->get_components_in_children<engine::RichText>();
    for (auto* t : *texts) t->color = color;
    ListPool<engine::Image*>::Release(std::move(images));
    ListPool<engine::RichText*>::Release(std::move(texts));
}

float CUtil::GetAnimatorTime(engine::Animator* animator) {
    ENGINE_PATCH_STATIC(static_cast<float (*)(engine::Animator*)>(&CUtil::GetAnimatorTime), animator);
    auto clips = live(animator, "GetAnimatorTime", "the animator")->current_clip_info(0);
    // Takes the first clip now playing on layer 0. No clip there, or an entry without a clip,
    // counts as length 0.
    return !clips.empty() && clips.front().clip ? clips.front().clip->length : 0.0f;
}

float CUtil::GetAnimatorTime(engine::Animator* animator, const std::string& name) {
    ENGINE_PATCH_STATIC(static_cast<float (*)(engine::Animator*, const std::string&)>(&CUtil::GetAnimatorTime),
                        animator, name);
    auto* a = live(animator, "GetAnimatorTime", "the animator");
    if (!a->controller) return 0;
    // Searches all the controller's clips, whether playing or not, and the first with this name
    // wins. An unknown name ends in the same 0 as a missing controller.
    for (auto& clip : a->controller->animation_clips())
        if (clip && clip->name() == name) return clip->length;
    return 0;
}

float CUtil::GetAnimatorPlayTime(engine::Animator* animator, const std::string& name) {
    ENGINE_PATCH_STATIC(&CUtil::GetAnimatorPlayTime, animator, name);
    auto info = live(animator, "GetAnimatorPlayTime", "the animator")->current_state_info(0);
    // This is the state's normalized time, not seconds. A result of 0 can mean the state has just
    // begun or that layer 0 is in another state.
    return info.is_name(name) ? info.normalized_time : 0.0f;
}

void CUtil::ScrollRect_AddValueChanged(engine::ScrollRect* scroll, engine::reflect::Function func) {
    ENGINE_PATCH_STATIC(&CUtil::ScrollRect_AddValueChanged, scroll, func);
    auto& event = *live(scroll, "ScrollRect_AddValueChanged", "the scroll view")->on_value_changed;
    // Despite the method's name, the new function replaces all earlier listeners, so repeated
    // calls do not make it run several times per move.
    event.remove_all_listeners();
    // No function: the listeners are gone and none is left that would fail at every move.
    if (func) event.add_listener(std::move(func));
}

void CUtil::TMProMaterialReferenceManagerClear() {
    ENGINE_PATCH_STATIC(&CUtil::TMProMaterialReferenceManagerClear);
    engine::text::clear_reference_caches();
}

int CUtil::ShowImageUrl(engine::Image* img, const std::string& url) {
    ENGINE_PATCH_STATIC(&CUtil::ShowImageUrl, img, url);
    // The routine is started on the MonoCoMgr instance, not on the image. The int returned is what
    // start_routine gives for it.
    return engine::start_routine(*MonoCoMgr::Instance(), ShowImageUrlCo(img, url));
}

namespace {

bool is_web_address(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace

// The address is taken by value because the coroutine outlives the call that starts it, and a
// reference could dangle after the first suspension.
engine::Routine CUtil::ShowImageUrlCo(engine::Image* img, std::string url) {
    // Held from the start, so that an image destroyed meanwhile can be told from a freed one.
    engine::Ref<engine::Image> target(img);
    constexpr std::string_view failed = "CUtil.ShowImageUrlCo, error {0}";
    if (!is_web_address(url)) {
        OrluneLog::LogErrorFormat(failed, "only http and https addresses are shown: " + url);
        co_return;
    }
    auto request = engine::web::WebRequest::get(url);
    // The limit has to be set before send, so that it applies to this download.
    request->set_max_body_bytes(ShowImageUrlMaxBytes);
    // Suspends until the request is done; everything below runs in a later step, when the image
    // may have gone.
    co_yield request->send();
    if (!request->error().empty()) {
        OrluneLog::LogErrorFormat(failed, request->error());
        co_return;
    }
    // An image destroyed during the download is no error, so this ends without a log line, and
    // before any decoding work.
    if (!target.alive()) co_return;
    engine::DecodedImage decoded;
    std::string why;
    // The response body is read as PNG whatever its address or type says; other formats end in the
    // log with the decoder's reason.
    if (!engine::decode_png(request->text(), decoded, &why, ShowImageUrlMaxSide)) {
        OrluneLog::LogErrorFormat(failed, why);
        co_return;
    }
    auto texture = engine::Texture2D::from_image(std::move(decoded));
    float w = float(texture->width()), h = float(texture->height());
    // The sprite covers the whole texture, with its pivot in the centre.
    target->set_sprite(engine::Sprite::create(texture, {0, 0, w, h}, {0.5f, 0.5f}).get());
}
