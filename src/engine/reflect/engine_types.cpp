#include "engine/reflect/engine_types.h"

#include "engine/animation/animator.h"
#include "engine/app/app.h"
#include "engine/audio/audio_source.h"
#include "engine/log/log.h"
#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/render/camera.h"
#include "engine/ui/ui.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/async_operation.h"
#include "engine/scene/world.h"

namespace engine {

namespace {

Transform* go_transform(GameObject* g) { return g->transform(); }
std::string go_name(GameObject* g) { return g->name(); }
void go_set_name(GameObject* g, std::string n) { g->set_name(std::move(n)); }
GameObject* comp_go(Component* c) { return c->game_object(); }
Transform* comp_transform(Component* c) { return c->transform(); }
std::string comp_name(Component* c) { return c->name(); }
Component* go_add(GameObject* g, std::string type) { return g->add_component(type); }
Component* go_get(GameObject* g, std::string type) {
    auto* cls = reflect::Registry::instance().find(type);
    return cls ? g->get_component(*cls) : nullptr;
}
Vector3 euler(Transform* t) { return t->rotation().euler_angles(); }
void set_euler(Transform* t, Vector3 e) { t->set_rotation(Quaternion::euler(e.x, e.y, e.z)); }
void set_parent1(Transform* t, Transform* p) { t->set_parent(p, true); }
Transform* find_child(Transform* t, std::string path) { return t->find(path); }
GameObject* new_go(std::string name) { return GameObject::create(std::move(name)).get(); }
Ref<GameObject> find_go(std::string name) { return Ref<GameObject>(World::get().find(name)); }
void destroy_obj(Object* o) { World::get().destroy(o); }

// Class-wide services the scripts reach by name.
struct DebugApi {
    static void Log(std::string s) { log_info(s); }
    static void LogWarning(std::string s) { log_warning(s); }
    static void LogError(std::string s) { log_error(s); }
};
struct ApplicationApi {
    static void Quit() { App::get().quit(); }
    static void OpenURL(std::string url) { App::get().open_url(url); }
    static bool isPlaying() { return App::get().is_playing(); }
};
struct TimeApi {
    static double time() { return App::get().time().time; }
    static float deltaTime() { return App::get().time().delta_time; }
    static float unscaledDeltaTime() { return App::get().time().unscaled_delta_time; }
    static int64_t frameCount() { return App::get().time().frame_count; }
    static float timeScale() { return App::get().time().time_scale; }
    static void setTimeScale(float s) { App::get().time().time_scale = s; }
    static double realtimeSinceStartup() { return App::get().clock().since_startup(); }
};

}  // namespace

void register_engine_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    register_ui_types();
    register_camera_type();
    register_animator_type();
    register_audio_source_type();

    Class<Vector2>("Vector2").ctor<float, float>().field<&Vector2::x>("x").field<&Vector2::y>("y");
    Class<Vector3>("Vector3")
        .ctor<float, float, float>()
        .field<&Vector3::x>("x")
        .field<&Vector3::y>("y")
        .field<&Vector3::z>("z");
    Class<Vector4>("Vector4")
        .ctor<float, float, float, float>()
        .field<&Vector4::x>("x")
        .field<&Vector4::y>("y")
        .field<&Vector4::z>("z")
        .field<&Vector4::w>("w");
    Class<Quaternion>("Quaternion")
        .ctor<float, float, float, float>()
        .field<&Quaternion::x>("x")
        .field<&Quaternion::y>("y")
        .field<&Quaternion::z>("z")
        .field<&Quaternion::w>("w")
        .static_method<&Quaternion::euler>("Euler");
    Class<Color>("Color")
        .ctor<float, float, float, float>()
        .field<&Color::r>("r")
        .field<&Color::g>("g")
        .field<&Color::b>("b")
        .field<&Color::a>("a");
    Class<Rect>("Rect")
        .ctor<float, float, float, float>()
        .field<&Rect::x>("x")
        .field<&Rect::y>("y")
        .field<&Rect::width>("width")
        .field<&Rect::height>("height");

    Class<Object>("Object")
        .property<&Object::name>("objectName")
        .method<&Object::instance_id>("GetInstanceID")
        .static_method<&destroy_obj>("Destroy");
    Class<Component>::make<Object>("Component")
        .property<&comp_go>("gameObject")
        .property<&comp_transform>("transform")
        .property<&comp_name>("name");
    Class<Behaviour>::make<Component>("Behaviour")
        .property<&Behaviour::enabled, &Behaviour::set_enabled>("enabled")
        .property<&Behaviour::is_active_and_enabled>("isActiveAndEnabled");
    Class<Transform>::make<Component>("Transform")
        .property<&Transform::position, &Transform::set_position>("position")
        .property<&Transform::local_position, &Transform::set_local_position>("localPosition")
        .property<&Transform::rotation, &Transform::set_rotation>("rotation")
        .property<&Transform::local_rotation, &Transform::set_local_rotation>("localRotation")
        .property<&Transform::local_scale, &Transform::set_local_scale>("localScale")
        .property<&euler, &set_euler>("eulerAngles")
        .property<&Transform::local_euler_angles, &Transform::set_local_euler_angles>("localEulerAngles")
        .property<&Transform::lossy_scale>("lossyScale")
        .property<&Transform::parent>("parent")
        .property<&Transform::child_count>("childCount")
        .method<&Transform::child>("GetChild")
        .method<&set_parent1>("SetParent")
        .method<&Transform::set_parent>("SetParent")
        .method<&find_child>("Find")
        .method<&Transform::sibling_index>("GetSiblingIndex")
        .method<&Transform::set_sibling_index>("SetSiblingIndex")
        .method<&Transform::set_as_first_sibling>("SetAsFirstSibling")
        .method<&Transform::set_as_last_sibling>("SetAsLastSibling");
    Class<RectTransform>::make<Transform>("RectTransform")
        .field<&RectTransform::anchor_min>("anchorMin")
        .field<&RectTransform::anchor_max>("anchorMax")
        .field<&RectTransform::pivot>("pivot")
        .field<&RectTransform::anchored_position>("anchoredPosition")
        .field<&RectTransform::size_delta>("sizeDelta")
        .property<&RectTransform::rect>("rect");
    Class<GameObject>::make<Object>("GameObject")
        .static_method<&new_go>("New")
        .static_method<&find_go>("Find")
        .property<&go_name, &go_set_name>("name")
        .property<&go_transform>("transform")
        .property<&GameObject::active_self>("activeSelf")
        .property<&GameObject::active_in_hierarchy>("activeInHierarchy")
        .method<&GameObject::set_active>("SetActive")
        .property<&GameObject::layer, &GameObject::set_layer>("layer")
        .method<&go_add>("AddComponent")
        .method<&go_get>("GetComponent");
    Class<DebugApi>("Debug")
        .no_patch()
        .static_method<&DebugApi::Log>("Log")
        .static_method<&DebugApi::LogWarning>("LogWarning")
        .static_method<&DebugApi::LogError>("LogError");
    Class<ApplicationApi>("Application")
        .no_patch()
        .static_method<&ApplicationApi::Quit>("Quit")
        .static_method<&ApplicationApi::OpenURL>("OpenURL")
        .static_property<&ApplicationApi::isPlaying>("isPlaying");
    Class<TimeApi>("Time")
        .no_patch()
        .static_property<&TimeApi::time>("time")
        .static_property<&TimeApi::deltaTime>("deltaTime")
        .static_property<&TimeApi::unscaledDeltaTime>("unscaledDeltaTime")
        .static_property<&TimeApi::frameCount>("frameCount")
        .static_property<&TimeApi::timeScale, &TimeApi::setTimeScale>("timeScale")
        .static_property<&TimeApi::realtimeSinceStartup>("realtimeSinceStartup");
    Class<AsyncOperation>::make<Object>("AsyncOperation")
        .property<&AsyncOperation::is_done>("isDone")
        .property<&AsyncOperation::progress>("progress");
}

}  // namespace engine
