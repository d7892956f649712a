#pragma once
#include <functional>
// The static helpers the scripts and every subsystem share. Declared once here; the members of
// each subsystem are defined beside it (the general ones in core/CUtil.cpp).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/CompositeFormat.h"
#include "core/CustomFormater.h"
#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/value.h"

namespace engine {
class Animator;
class Camera;
class Image;
class RawImage;
class RectTransform;
class RichText;
class Routine;
class ScrollRect;
class Tween;
class Graphic;
class MeshRenderer;
class Material;
class CanvasGroup;
class SkeletonGraphic;
}  // namespace engine
class SpineAnimationMono;
class ColorGroup;
namespace engine {
class ParticleSystem;
class Sprite;
class Texture2D;
}  // namespace engine

class CUtil {
public:
    static inline CustomFormater customFormater{};

    // ---- scene objects and components ----
    // Made inactive, the components added in order, then activated so their creation steps run
    // once all are there.
    // Components by registered class name.
    static engine::GameObject* CreateGameObject(const std::string& name, const std::vector<std::string>& types);
    template <class... C>
    static engine::GameObject* CreateGameObject(const std::string& name) {
        return CreateGameObject(name, std::vector<std::string>{engine::reflect::class_info<C>().name...});
    }
    template <class T>
    static T* AddOnlyComponent(engine::GameObject* go) {
        if (!go || go->destroyed()) return nullptr;
        if (auto* c = go->get_component<T>()) return c;
        return go->add_component<T>();
    }
    template <class T>
    static T* FindComponetInParent(engine::Transform* t) {
        for (; t; t = t->parent())
            if (auto* c = t->game_object()->get_component<T>()) return c;
        return nullptr;
    }

    // False for none and for a destroyed engine object.
    static bool CheckObj(const engine::reflect::Value& v);
    static bool CheckObj(const engine::Object* o) { return o && !o->destroyed(); }
    template <class T>
    static bool CheckObj(const engine::Ref<T>& r) { return r.alive(); }
    template <class T>
        requires(!std::is_pointer_v<T> && !std::is_base_of_v<engine::reflect::Value, T>)
    static bool CheckObj(const T&) { return true; }

    static void Destroy(engine::GameObject* go);
    static void ClearChild(engine::Transform* t);
    static void ClearChild(engine::GameObject* go) {
        ENGINE_PATCH_STATIC(static_cast<void (*)(engine::GameObject*)>(&CUtil::ClearChild), go);
        ClearChild(go ? go->transform() : nullptr);
    }
    static void ClearChild(engine::Component* c) {
        ENGINE_PATCH_STATIC(static_cast<void (*)(engine::Component*)>(&CUtil::ClearChild), c);
        ClearChild(c ? c->transform() : nullptr);
    }
    static void MoveSubObj(engine::Transform* trans, engine::Transform* newParent);
    static engine::Transform* FindActive(engine::Transform* node, const std::string& path);
    static std::string GetGameObjectPath(engine::GameObject* go);

    // ---- layers and parenting ----
    static void SetLayer(engine::GameObject* go, int layer, int exceptLayer);
    static void SetLayerByName(engine::GameObject* go, const std::string& layerName, const std::string& exceptLayerName);
    static void ChangeLayer(engine::GameObject* go, const std::string& sourceLayer, const std::string& targetLayer);
    static void HideLayer(engine::GameObject* go, int layer, bool hide);
    static void SetParentAndSameLayer(engine::GameObject* go, engine::GameObject* parent, const std::string& exceptLayerName);
    static void SetParent(engine::GameObject* go, engine::GameObject* parent);
    static void SetAsParentLayer(engine::GameObject* go);
    static void SetAsParentLayer(engine::Component* c) { SetAsParentLayer(c ? c->game_object() : nullptr); }

    // ---- text and numbers (lengths and positions count 16-bit units) ----
    static int GetStringLength(const std::string& text);
    static int GetLenghToString(const std::string& text);
    static int GetFirstIndexOf(const std::string& text, const std::string& part);
    static int GetLastIndexOf(const std::string& text, const std::string& part);
    // Throws std::out_of_range for a range outside the text.
    static std::string Substring(const std::string& text, int start, int length);
    static std::string FormatText(const std::string& text);
    // Throws FormatError for a bad format.
    static std::string FormatString(const std::string& format, const std::vector<engine::reflect::Value>& args);
    static std::string FormatStringCustom(const std::string& format, const std::vector<engine::reflect::Value>& args);
    template <class... A>
    static std::string Format(std::string_view format, const A&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        return CompositeFormat(format, std::span<const FormatArg>(list, sizeof...(A)));
    }
    static std::string UTF8ToGB2312(const std::string& text);
    // Throw std::invalid_argument or std::out_of_range for values they cannot convert.
    static int ParseInt(const engine::reflect::Value& value);
    static float ParseFloat(const engine::reflect::Value& value);
    static bool IsEqual(float a, float b, float tolerance);
    static engine::Color FormatColor(const std::string& hex);

    // ---- paths and files ----
    static std::string FormatPath(const std::string& path);
    static std::string PathTrimEnd(const std::string& path);
    // Throws std::runtime_error for a missing or unreadable file.
    static std::string ReadFileText(const std::string& path);
    static void WriteFileText(const std::string& path, const std::string& text);
    // Never throws; on failure logs, puts the reason into errorMessage and answers false.
    static bool IsJsonValid(const std::string& path, std::string& errorMessage);
    static void OpenFile(const std::string& path, bool folder);

    // ---- device and platform ----
    static std::string GetDeviceUID();
    static std::string CopyTextToClipboard(const std::string& text);
    static void OpenUrl(const std::string& url);
    static void ChangeScreenSize(int width, int height, bool fullScreen);
    static void OpenUrlInWebView(const std::string& url, engine::GameObject* attachedObj);

    // The scheme of the pages' messages to the in-app web view, and the object made for a view
    // when the caller gives none.
    static constexpr const char* WebViewScheme = "orlune";
    static constexpr const char* WebViewObjectName = "[WebView]";

    // ---- UI rects and components (defined with the UI toolkit) ----
    // The scripts reach most of these as methods of any component (and some of any scene object).
    // "The rectangle" is the RectTransform of the component's own object. A none or destroyed
    // argument, or a component without a rectangle where one is needed, throws
    // std::invalid_argument: a script error, never a crash.
    static void SetActive(engine::Component* com, bool isActive);
    // The object's own flag, not the hierarchy's.
    static bool IsActive(engine::Component* com);
    static void SetActiveAllChild(engine::Component* com, bool isActive);
    static void SetUIPosX(engine::Component* com, float x);
    static void SetUIPosY(engine::Component* com, float y);
    static void SetUIPos(engine::Component* com, float x, float y);
    // Local Euler y (x) becomes 180: set, not toggled.
    static void FlipHorz(engine::Component* com);
    static void FlipVert(engine::Component* com);
    static void SetUISizeX(engine::Component* com, float w);
    static void SetUISizeY(engine::Component* com, float h);
    static void SetUISize(engine::Component* com, float w, float h);
    static void SetUIRotZ(engine::Component* com, float z);
    // The angle of (x, y) in degrees.
    static float Atan2(float y, float x);
    static void SetUIScale(engine::Component* comp, float x, float y);
    static void SetUIScaleX(engine::Component* comp, float x);
    static void SetUIScaleY(engine::Component* comp, float y);
    static void SetImageAlpha(engine::Image* img, float alpha);
    // dest takes src's layer, local rotation and scale, anchors, size, pivot and anchored position.
    static void CopyRectTransform(engine::RectTransform* src, engine::RectTransform* dest);
    // dest takes src's pivot, world position, rotation and size, and as local scale the product
    // of the scales from src up to (not including) the UI root, with z 0.
    static void CopyRectTransformInWorld(engine::RectTransform* src, engine::RectTransform* dest);
    // The sorting order of the nearest canvas on go or above, -1 when there is none.
    static int GetUiSortingOrder(engine::GameObject* go);
    // Every image on and under com, inactive ones included, takes the cached grey material, or
    // its default material again.
    static void SetUIGray(engine::Component* com, bool isGray);
    // Nothing when obj is none.
    static void SetUIGray(engine::GameObject* obj, bool isGray);
    // Every active graphic on and under uiTransform gets alpha 0.5 (transparent) or 1.
    static void SetUITransparent(engine::Transform* uiTransform, bool isTransparent);
    // Every active image, then every active rich text, on and under obj.
    static void SetColor(engine::GameObject* obj, engine::Color color);
    // Seconds: the first clip playing on layer 0, or the first clip of the controller by name; 0
    // when none.
    static float GetAnimatorTime(engine::Animator* animator);
    static float GetAnimatorTime(engine::Animator* animator, const std::string& name);
    // The current state's normalised time when it has that name, else 0.
    static float GetAnimatorPlayTime(engine::Animator* animator, const std::string& name);
    // The scroll view's run-time listeners give way to one calling func with the new position.
    static void ScrollRect_AddValueChanged(engine::ScrollRect* scroll, engine::reflect::Function func);
    // Empties the rich text's four global reference caches.
    static void TMProMaterialReferenceManagerClear();
    // Starts ShowImageUrlCo on the shared routine host; answers the engine routine's id.
    static int ShowImageUrl(engine::Image* img, const std::string& url);
    // Downloads a PNG over http or https and shows it as the image's sprite; on any failure an
    // error line and the image as it was.
    static engine::Routine ShowImageUrlCo(engine::Image* img, std::string url);
    // Limits on what ShowImageUrlCo accepts from the network.
    static constexpr uint64_t ShowImageUrlMaxBytes = 8u << 20;
    static constexpr int ShowImageUrlMaxSide = 4096;

    // ---- tween wrappers (defined with the UI toolkit) ----
    // Each starts one tween and returns it; none, with an error line, for a missing object or an
    // ease code outside the library's list. Current values are read when the tween starts.
    using TweenRef = engine::Ref<engine::Tween>;
    using Action = std::function<void()>;
    using FloatAction = std::function<void(float)>;
    using Vector3Action = std::function<void(engine::Vector3)>;
    // World position; onUpdate runs after every write.
    static TweenRef DOTween_DOMove(engine::Transform* trans, engine::Vector3 pos, float t, float delay, int ease,
                                   Action onUpdate);
    static TweenRef DOTween_DOLocalMove(engine::Transform* trans, engine::Vector3 pos, float t, float delay, int ease,
                                        Action onUpdate);
    // onUpdate becomes the tween's update callback.
    static TweenRef DOTween_DOLocalMoveExt(engine::Transform* trans, engine::Vector3 pos, float t, float delay,
                                           int ease, Action onUpdate);
    static TweenRef DOTween_DOScaleExt(engine::Transform* trans, engine::Vector3 scale, float t, float delay, int ease,
                                       Action onUpdate);
    // Unscaled, on the transform's rectangle.
    static TweenRef DOTween_DOAnchorMove(engine::Transform* trans, engine::Vector2 pos, float t, float delay, int ease);
    static TweenRef DOTween_DOSize(engine::Transform* trans, engine::Vector2 size, float t, float delay, int ease);
    // A Catmull-Rom path from the position at the start through the way points.
    static TweenRef DOTween_DOPath(engine::Transform* trans, std::vector<engine::Vector3> path, float t, int ease);
    // startValue to endValue into func; with isLoop it restarts for ever and never completes.
    static TweenRef DOTween_TO(FloatAction func, float startValue, float endValue, float duration, int ease,
                               bool isLoop, Action onComplete);
    // Along the quadratic Bezier curve from the world position at the call; unscaled.
    static TweenRef DOTween_DOBezier2Move(engine::Transform* trans, engine::Vector3 controlPos, engine::Vector3 endPos,
                                          float t, float delay, int ease);
    // Local scale, unscaled; onUpdate runs after every write.
    static TweenRef DOTween_DOScale(engine::Transform* trans, engine::Vector3 scale, float t, float delay, int ease,
                                    Action onUpdate);
    // World rotation, unscaled.
    static TweenRef DOTween_DORotateQuaternion(engine::Transform* trans, engine::Quaternion rotation, float t,
                                               float delay, int ease);
    // Local rotation to the Euler angles the shortest way, unscaled; onUpdate runs after every write.
    static TweenRef DOTween_DORotate(engine::Transform* trans, engine::Vector3 rotation, float t, float delay, int ease,
                                     Action onUpdate);
    // "_Color" of the renderer's property block, from the colour it draws with now; the block's
    // other values stay.
    static TweenRef DOTween_DOColor(engine::MeshRenderer* renderer, engine::Color color, float t, float delay,
                                    int ease);
    static TweenRef DOTween_DOColorUI(engine::Graphic* graphic, engine::Color color, float t, int ease);
    static TweenRef DOTween_DOColorSpineAnimationMono(SpineAnimationMono* spine, engine::Color color, float t,
                                                      int ease);
    // No target: it runs on until it ends or is killed through its handle.
    static TweenRef DOTween_DOColorGroup(ColorGroup* group, engine::Color color, float t, int ease);
    // The image colour's alpha from its value when the tween starts to endValue.
    static TweenRef DOTween_DOFadeImage(engine::Image* image, float endValue, float duration, float delay, int ease,
                                        Action onComplete);
    // To the colour at the call with alpha endValue and back, for ever.
    static TweenRef DOTween_DOFadeBreathImage(engine::Image* image, float endValue, float duration, int ease);
    static TweenRef DOTween_FillAmount(engine::Image* image, float amount, float duration, int ease);
    static TweenRef DOTween_DOFadeSkeletonGraphic(engine::SkeletonGraphic* graphic, float endValue, float duration,
                                                  float delay, int ease, Action onComplete);
    static TweenRef DOTween_DOFadeMaterial(engine::Material* mat, float endValue, float duration, float delay,
                                           int ease);
    static TweenRef DOTween_DOFloat(engine::Material* mat, float endValue, const std::string& prop, float duration,
                                    float delay, int ease);
    // Swings about a hinge length below the rest position while rotating.
    static TweenRef DOTween_DOMoveSection(engine::Transform* trans, engine::Quaternion rotation, float length, float t,
                                          float delay, int ease);
    // The size (alpha) takes from at once, then tweens to to.
    static TweenRef DOTween_DOUISize(engine::RectTransform* rt, engine::Vector2 from, engine::Vector2 to, float time);
    static TweenRef DOTween_DOUIFade(engine::CanvasGroup* group, float from, float to, float time);
    // Random shakes around the position (rotation) at the start, back there at the end.
    static TweenRef DOShakePosition(engine::Transform* trans, float duration, engine::Vector3 strength, int vibrato,
                                    float randomness, bool snapping, bool fadeOut, float delay, int ease);
    static TweenRef DOShakeRotation(engine::Transform* trans, float duration, engine::Vector3 strength, int vibrato,
                                    float randomness, bool fadeOut, float delay, int ease);
    static TweenRef DOTween_ChangeFloat(float from, float target, float duration, FloatAction callback, int ease);
    static TweenRef DOTween_ChangeVector3(engine::Vector3 from, engine::Vector3 target, float duration,
                                          Vector3Action callback, int ease);

    // ---- skeleton spawning (defined with the presentation components) ----
    // From the skeleton-data asset at spinePath; the skin named skinName ("ClothesA" when empty),
    // else the default skin, else the first. Null, with an error line, when the asset is missing.
    static SpineAnimationMono* InstantiateSkeletonAnimation(engine::GameObject* parent, const std::string& spinePath,
                                                            const std::string& skinName);
    static SpineAnimationMono* InstantiateSkeletonGraphic(engine::GameObject* parent, const std::string& spinePath,
                                                          const std::string& skinName, const std::string& pivotBoneName,
                                                          float scale);
    // The raw image that shows a UI skeleton through its render texture; null when spineMono is
    // not bound to a UI skeleton graphic.
    static engine::RawImage* InstantiateSkeletonGraphicRawImage(SpineAnimationMono* spineMono,
                                                                engine::Transform* parentTrans,
                                                                const std::string& customMaterial,
                                                                bool instatiateMaterial, engine::Camera* targetCamera);

    // ---- screen capture, blur and textures (defined with the presentation components) ----
    using CaptureAction = std::function<void(engine::Sprite*, float)>;
    // At the end of the frame: the screenshot as a sprite and the factor from its pixels to the
    // canvas's design units; with blur a quarter-size sprite growing blurrier (over three frames
    // with smooth) and four times that factor.
    static void CaptureCamera(CaptureAction spr, bool blur, bool smooth);
    // The source's texture rectangle shifted down by downSampleNum and blurred at once; none,
    // with an error line, without a source texture or a material.
    static engine::Ref<engine::Sprite> BlurSprite(engine::Sprite* src, engine::Material* material, int downSampleNum,
                                      int blurIterations, int blurSpreadSize);
    // Every sprite renderer and particle system (start colour) on and below obj, inactive ones too.
    static void SetEffectColor(engine::GameObject* obj, engine::Color color);
    // Colour over lifetime from color1 to color2, alpha from 1 to 0.
    static void SetParticleSystemColor(engine::ParticleSystem* ps, engine::Color color1, engine::Color color2);
    // Opaque, point filtered; with tex its block from (0, 0) as far as both reach.
    static engine::Ref<engine::Texture2D> CreateTexture2D(int width, int height, engine::Texture2D* tex);
    static engine::Ref<engine::Sprite> CreateSprite(int width, int height);
    // The PNG of tex at path, replaced; a relative path lies in the app's writable folder, and a
    // path that leaves that folder is refused (std::invalid_argument). A write that fails throws.
    static void SaveTexture(engine::Texture2D* tex, const std::string& path, bool readable);

    // ---- text widgets (defined with the UI toolkit) ----
    // The preferred size of the rich text's text (txt first set as its text when given) within its
    // rectangle; a text never laid out is shown for the measure and hidden again.
    static engine::Vector2 GetTextSize(engine::RichText* textMesh, std::optional<std::string> txt);
    // Types txt out at speed characters per second, tags kept whole, each step padded with line
    // breaks to the whole text's line count; a speed of 0 or less types it all at once.
    static engine::Ref<engine::Tween> DOTween_DOTextBySpeed(engine::RichText* textUGUI, const std::string& txt,
                                                            float speed, std::function<void()> completeCallback,
                                                            std::function<void(std::string)> UpdateCallback);
};
