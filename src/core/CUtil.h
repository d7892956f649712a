#pragma once
#include <functional>
// The static helpers the scripts and every subsystem share. Declared once here; the members of
// each subsystem are defined beside it (the general ones in core/CUtil.cpp).
#include <initializer_list>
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
class Image;
class Tween;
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

    // ---- tween wrappers (defined with the UI toolkit) ----
    // The image colour's alpha from its value when the tween starts to endValue.
    static engine::Ref<engine::Tween> DOTween_DOFadeImage(engine::Image* image, float endValue, float duration,
                                                          float delay, int ease, std::function<void()> onComplete);
};
