/*
 * Publishes the engine's types to the reflection registry under the names scripts use. Small
 * adapter functions and static-only structs come first, giving each script member a plain function
 * with the right signature; register_engine_types() then binds them, or the engine's own methods,
 * to names. At run time a script call enters an adapter, which forwards to the object it was given
 * or to the App and World singletons. Registration runs once and is ordered, because some groups
 * extend classes registered before them.
 */
#include "engine/reflect/engine_types.h"

#include <algorithm>

#include "engine/animation/animator.h"
#include "engine/app/app.h"
#include "engine/audio/audio_source.h"
#include "engine/log/log.h"
#include "engine/math/math.h"
#include "engine/movie/movie.h"
#include "engine/object/game_object.h"
#include "engine/physics/physics2d.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particle_system.h"
#include "engine/render/light.h"
#include "engine/render/pipeline.h"
#include "engine/render/volume.h"
#include "engine/render/line_renderer.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/timeline/timeline.h"
#include "engine/ui/ui.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/async_operation.h"
#include "engine/scene/world.h"
#include "engine/tween/tween.h"

ENGINE_VALUE_TYPE(engine::Touch);

namespace engine {

namespace {

// These adapters take the object as their first parameter and are registered as its instance
// members. They also turn names and tags into strings held by value.
Transform* go_transform(GameObject* g) { return g->transform(); }
std::string go_name(GameObject* g) { return g->name(); }
void go_set_name(GameObject* g, std::string n) { g->set_name(std::move(n)); }
GameObject* comp_go(Component* c) { return c->game_object(); }
Transform* comp_transform(Component* c) { return c->transform(); }
std::string comp_name(Component* c) { return c->name(); }
Component* go_add(GameObject* g, std::string type) { return g->add_component(type); }
Component* go_get(GameObject* g, std::string type) {
    auto* cls = reflect::Registry::instance().find(type);
    // An unknown type name gives null, the same answer as a known type that the object does not
    // carry, so a misspelt name looks like a missing component.
    return cls ? g->get_component(*cls) : nullptr;
}
Vector3 euler(Transform* t) { return t->rotation().euler_angles(); }
// The vector is split into x, y and z for Quaternion::euler, and the result replaces the whole
// world rotation. Changing one angle from a script therefore means reading all three, editing one
// and writing all three back.
void set_euler(Transform* t, Vector3 e) { t->set_rotation(Quaternion::euler(e.x, e.y, e.z)); }
// The one-argument SetParent passes true as the second argument of Transform::set_parent; scripts
// that need false call the two-argument overload registered beside it.
void set_parent1(Transform* t, Transform* p) { t->set_parent(p, true); }
Transform* find_child(Transform* t, std::string path) { return t->find(path); }
std::string go_tag(GameObject* g) { return g->tag(); }
void go_set_tag(GameObject* g, std::string tag) { g->set_tag(std::move(tag)); }
bool go_compare_tag(GameObject* g, std::string tag) { return g->compare_tag(tag); }
// The four corners (bottom-left, top-left, top-right, bottom-right) come back to the scripts as
// a list written back in place of the argument.
void corners_into(const std::array<Vector3, 4>& c, std::vector<Vector3>& out) { out.assign(c.begin(), c.end()); }
// The list's old contents are replaced, not extended: one passed in with 10 entries comes back
// with exactly 4.
void rt_world_corners(RectTransform* rt, std::vector<Vector3>& out) { corners_into(rt->world_corners(), out); }
void rt_local_corners(RectTransform* rt, std::vector<Vector3>& out) { corners_into(rt->local_corners(), out); }

// Lookups by registered type name; an unknown name finds nothing.
const reflect::ClassInfo* component_class(const std::string& type) { return reflect::Registry::instance().find(type); }
// Components already marked destroyed are skipped even while they are still listed on their
// object. A class registered without an is_instance test matches nothing, rather than being called
// through an empty hook.
bool is_of(const Component& c, const reflect::ClassInfo& cls) {
    return !c.destroyed() && cls.is_instance && cls.is_instance(&c);
}
// Results follow the order of the object's component list. An unknown type and a type with no
// match both give an empty list.
std::vector<Ref<Component>> go_get_all(GameObject* g, std::string type) {
    std::vector<Ref<Component>> out;
    if (auto* cls = component_class(type))
        for (auto& c : g->components())
            if (is_of(*c, *cls)) out.push_back(c);
    return out;
}
// Walks depth first, with an object's own matches before those of its children. For A with
// children B (inactive, itself the parent of D) and C, the result covers A and C; with
// include_inactive it covers A, B, D and C in that order.
void collect_in_children(GameObject* g, const reflect::ClassInfo& cls, bool include_inactive,
                         std::vector<Ref<Component>>& out) {
    // Returning here drops the whole subtree, not just this object. The test is on the hierarchy,
    // so a start object that is active itself but sits under an inactive parent also yields
    // nothing.
    if (!include_inactive && !g->active_in_hierarchy()) return;
    for (auto& c : g->components())
        if (is_of(*c, cls)) out.push_back(c);
    for (auto& child : g->transform()->children()) collect_in_children(child.get(), cls, include_inactive, out);
}
std::vector<Ref<Component>> go_get_in_children_all(GameObject* g, std::string type, bool include_inactive) {
    std::vector<Ref<Component>> out;
    if (auto* cls = component_class(type)) collect_in_children(g, *cls, include_inactive, out);
    return out;
}
// The script overload without the flag leaves inactive objects out.
std::vector<Ref<Component>> go_get_in_children_all1(GameObject* g, std::string type) {
    return go_get_in_children_all(g, std::move(type), false);
}
// Gathers all matches and takes the first, so the result is the first in the walk order of
// collect_in_children(), and a match on g itself comes before one on a child. The cost is that of
// the full walk even when the first object matches.
Component* go_get_in_children(GameObject* g, std::string type, bool include_inactive) {
    auto all = go_get_in_children_all(g, std::move(type), include_inactive);
    return all.empty() ? nullptr : all.front().get();
}
Component* go_get_in_children1(GameObject* g, std::string type) { return go_get_in_children(g, std::move(type), false); }
// The search covers the whole game object, so a component can find its siblings and also itself.
Component* comp_get(Component* c, std::string type) { return go_get(c->game_object(), std::move(type)); }

// Vector and rotation arithmetic; the names of the operators give the scripts + - * on them.
Vector3 v3_add(Vector3 a, Vector3 b) { return a + b; }
Vector3 v3_sub(Vector3 a, Vector3 b) { return a - b; }
Vector3 v3_mul(Vector3 a, float s) { return a * s; }
// Lets scripts write 2 * v as well as v * 2: both operand orders are registered under op_Multiply
// as separate overloads.
Vector3 v3_mul_left(float s, Vector3 a) { return a * s; }
// One reciprocal is shared by the three components, so results may differ in the last bit from
// dividing each one. A zero s raises no error: components become infinite, or NaN where they were
// zero.
Vector3 v3_div(Vector3 a, float s) { return a * (1.0f / s); }
float v3_dot(Vector3 a, Vector3 b) { return dot(a, b); }
Vector3 v3_cross(Vector3 a, Vector3 b) { return cross(a, b); }
// The pointer marks an instance member, where v is the value the script reads the property on.
// Functions that take their vectors by value are registered as static ones.
float v3_magnitude(Vector3* v) { return magnitude(*v); }
Vector3 v3_normalized(Vector3* v) { return normalized(*v); }
float v3_distance(Vector3 a, Vector3 b) { return magnitude(a - b); }
Vector3 v3_lerp(Vector3 a, Vector3 b, float t) {
    // Clamping keeps the result between the end points: from (0,0,0) to (10,0,0), t = 0.25 gives x
    // = 2.5, while t = 1.5 gives 10 and t = -1 gives 0.
    t = std::clamp(t, 0.0f, 1.0f);
    return a + (b - a) * t;
}
Vector3 v3_zero() { return {}; }
Vector3 v3_one() { return Vector3::one(); }
Vector3 v3_up() { return {0, 1, 0}; }
Vector3 v3_right() { return {1, 0, 0}; }
Vector3 v3_forward() { return {0, 0, 1}; }
Vector2 v2_add(Vector2 a, Vector2 b) { return a + b; }
Vector2 v2_sub(Vector2 a, Vector2 b) { return a - b; }
Vector2 v2_mul(Vector2 a, float s) { return a * s; }
Vector2 v2_mul_left(float s, Vector2 a) { return a * s; }
float v2_magnitude(Vector2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
float v2_distance(Vector2 a, Vector2 b) {
    // The difference needs a named local because v2_magnitude() takes a pointer.
    Vector2 d = a - b;
    return v2_magnitude(&d);
}
Vector2 v2_zero() { return {}; }
Vector2 v2_one() { return {1, 1}; }
Quaternion q_mul(Quaternion a, Quaternion b) { return a * b; }
// Shares the script name op_Multiply with q_mul(); the type of the right operand decides between
// composing two rotations and rotating a vector.
Vector3 q_rotate(Quaternion q, Vector3 v) { return q * v; }
Quaternion q_identity() { return Quaternion::identity(); }
Vector3 q_euler_angles(Quaternion* q) { return q->euler_angles(); }
Quaternion q_inverse(Quaternion q) { return q.inverse(); }
Color color_white() { return Color::white(); }
Color color_black() { return {0, 0, 0, 1}; }
bool rect_contains(Rect* r, Vector2 p) { return r->contains(p); }
// The handle returned by create() ends with this expression, so the raw pointer is good only while
// another owner holds the object.
GameObject* new_go(std::string name) { return GameObject::create(std::move(name)).get(); }
Ref<GameObject> find_go(std::string name) { return Ref<GameObject>(World::get().find(name)); }
// Destruction goes through the world instead of deleting here. That is why is_of() has to test
// destroyed() on the components it meets.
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
    static std::string persistentDataPath() { return App::get().persistent_data_path().string(); }
    static std::string streamingAssetsPath() { return App::get().streaming_assets_path().string(); }
};
struct PlayerPrefsApi {
    // Fetched from the App on each call instead of being cached, so the wrappers below always act
    // on the App's current preferences object.
    static Preferences& prefs() { return App::get().preferences(); }
    static std::string GetString(std::string key) { return prefs().get_string(key); }
    // The 2 in such names exists only in C++. Taking the address of an overloaded function would
    // be ambiguous in the registration templates, so each form has its own name here and both are
    // registered under the same script name.
    static std::string GetString2(std::string key, std::string fallback) { return prefs().get_string(key, fallback); }
    static void SetString(std::string key, std::string value) { prefs().set_string(key, std::move(value)); }
    static int GetInt(std::string key) { return prefs().get_int(key); }
    static int GetInt2(std::string key, int fallback) { return prefs().get_int(key, fallback); }
    static void SetInt(std::string key, int value) { prefs().set_int(key, value); }
    static float GetFloat(std::string key) { return prefs().get_float(key); }
    static float GetFloat2(std::string key, float fallback) { return prefs().get_float(key, fallback); }
    static void SetFloat(std::string key, float value) { prefs().set_float(key, value); }
    static bool HasKey(std::string key) { return prefs().has_key(key); }
    static void DeleteKey(std::string key) { prefs().delete_key(key); }
    static void DeleteAll() { prefs().delete_all(); }
    // Every change is on disk already (written through a temporary file and a rename).
    static void Save() {}
};
struct ScreenApi {
    static int width() { return App::get().screen().width(); }
    static int height() { return App::get().screen().height(); }
    static Rect safeArea() { return App::get().screen().safe_area(); }
    static int orientation() { return int(App::get().screen().orientation()); }
    static void setOrientation(int o) {
        // The range is checked before the cast, so a stray integer from a script never becomes an
        // enum value. The test looks only at the two ends and so relies on portrait being the
        // lowest enumerator, auto_rotation the highest, and no gaps between them; an orientation
        // added outside that span would be refused.
        if (o < int(ScreenOrientation::portrait) || o > int(ScreenOrientation::auto_rotation))
            throw reflect::ReflectError("Screen.orientation: no orientation " + std::to_string(o));
        App::get().screen().set_orientation(ScreenOrientation(o));
    }
    static int sleepTimeout() { return App::get().screen().sleep_timeout(); }
    static void setSleepTimeout(int t) { App::get().screen().set_sleep_timeout(t); }
};
struct InputApi {
    static bool GetKeyDown(KeyCode k) { return App::get().input().key_down(k); }
    static bool anyKeyDown() { return App::get().input().any_key_down(); }
    static int touchCount() { return App::get().input().touch_count(); }
    static Touch GetTouch(int i) {
        auto& touches = App::get().input().touches();
        // With two touches, indexes 0 and 1 are valid and index 2 throws "no touch 2 of 2".
        // Touches come and go between frames, so scripts should compare with touchCount first.
        if (i < 0 || size_t(i) >= touches.size())
            throw reflect::ReflectError("Input.GetTouch: no touch " + std::to_string(i) + " of " +
                                        std::to_string(touches.size()));
        // Returned by value: the script gets a snapshot that does not follow the finger afterwards
        // and cannot change the input state.
        return touches[size_t(i)];
    }
    static bool GetMouseButton(int b) { return App::get().input().mouse_button(b); }
    static bool GetMouseButtonDown(int b) { return App::get().input().mouse_button_down(b); }
    static bool GetMouseButtonUp(int b) { return App::get().input().mouse_button_up(b); }
    static Vector3 mousePosition() {
        auto p = App::get().input().mouse_position();
        // The 2D mouse position is widened to a Vector3 with z = 0, so scripts can pass it where a
        // 3D point is expected.
        return {p.x, p.y, 0};
    }
    static Vector2 mouseScrollDelta() { return App::get().input().mouse_scroll_delta(); }
    static bool mousePresent() { return App::get().input().mouse_present(); }
    static bool touchSupported() { return App::get().input().touch_supported(); }
    static bool simulateMouseWithTouches() { return App::get().input().simulate_mouse_with_touches(); }
    static void setSimulateMouseWithTouches(bool on) { App::get().input().set_simulate_mouse_with_touches(on); }
    static bool multiTouchEnabled() { return App::get().input().multi_touch_enabled(); }
    static void setMultiTouchEnabled(bool on) { App::get().input().set_multi_touch_enabled(on); }
};
struct TimeApi {
    // Running totals are double and per-frame steps are float. Keep that split when adding
    // members, as a float total loses fine steps as it grows.
    static double time() { return App::get().time().time; }
    static float deltaTime() { return App::get().time().delta_time; }
    static float unscaledDeltaTime() { return App::get().time().unscaled_delta_time; }
    static double unscaledTime() { return App::get().time().unscaled_time; }
    static float fixedDeltaTime() { return App::get().time().fixed_delta_time; }
    static int64_t frameCount() { return App::get().time().frame_count; }
    static float timeScale() { return App::get().time().time_scale; }
    static void setTimeScale(float s) { App::get().time().time_scale = s; }
    // Asks the clock itself, whereas the members above read the App's time record. Two reads
    // within one frame can therefore differ here while time stays the same.
    static double realtimeSinceStartup() { return App::get().clock().since_startup(); }
};

}  // namespace

void register_engine_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a nested call during registration returns at once instead of
    // registering the types twice. The flag is a plain bool, so the first call must not run on two
    // threads at once.
    done = true;
    using reflect::Class;
    register_ui_types();
    register_graphic_types();
    register_text_types();
    register_event_system_types();
    register_graphic_raycaster_type();
    register_canvas_types();
    register_camera_type();
    register_animator_type();
    register_audio_source_type();
    movie::register_movie_types();
    register_physics2d_types();
    register_timeline_types();

    // The strings are the names scripts use, so renaming a C++ function is harmless while changing
    // a string breaks scripts. The op_ names carry the arithmetic operators, and op_Multiply
    // appears twice for the two operand orders.
    Class<Vector2>("Vector2")
        .ctor<float, float>()
        .field<&Vector2::x>("x")
        .field<&Vector2::y>("y")
        .property<&v2_magnitude>("magnitude")
        .static_property<&v2_zero>("zero")
        .static_property<&v2_one>("one")
        .static_method<&v2_distance>("Distance")
        .static_method<&v2_add>("op_Addition")
        .static_method<&v2_sub>("op_Subtraction")
        .static_method<&v2_mul>("op_Multiply")
        .static_method<&v2_mul_left>("op_Multiply");
    Class<Vector2Int>("Vector2Int")
        .ctor<int, int>()
        .field<&Vector2Int::x>("x")
        .field<&Vector2Int::y>("y");
    // Properties given a single function have no setter: magnitude and normalized are computed
    // from x, y and z at each read, so a script changes them only by changing the fields.
    Class<Vector3>("Vector3")
        .ctor<float, float, float>()
        .field<&Vector3::x>("x")
        .field<&Vector3::y>("y")
        .field<&Vector3::z>("z")
        .property<&v3_magnitude>("magnitude")
        .property<&v3_normalized>("normalized")
        .static_property<&v3_zero>("zero")
        .static_property<&v3_one>("one")
        .static_property<&v3_up>("up")
        .static_property<&v3_right>("right")
        .static_property<&v3_forward>("forward")
        .static_method<&v3_dot>("Dot")
        .static_method<&v3_cross>("Cross")
        .static_method<&v3_distance>("Distance")
        .static_method<&v3_lerp>("Lerp")
        .static_method<&v3_add>("op_Addition")
        .static_method<&v3_sub>("op_Subtraction")
        .static_method<&v3_mul>("op_Multiply")
        .static_method<&v3_mul_left>("op_Multiply")
        .static_method<&v3_div>("op_Division");
    Class<Vector4>("Vector4")
        .ctor<float, float, float, float>()
        .field<&Vector4::x>("x")
        .field<&Vector4::y>("y")
        .field<&Vector4::z>("z")
        .field<&Vector4::w>("w");
    // The constructor takes the four raw components. Scripts that think in angles go through
    // Euler, and eulerAngles is read-only here, unlike the one on Transform.
    Class<Quaternion>("Quaternion")
        .ctor<float, float, float, float>()
        .field<&Quaternion::x>("x")
        .field<&Quaternion::y>("y")
        .field<&Quaternion::z>("z")
        .field<&Quaternion::w>("w")
        .property<&q_euler_angles>("eulerAngles")
        .static_property<&q_identity>("identity")
        .static_method<&Quaternion::euler>("Euler")
        .static_method<&q_inverse>("Inverse")
        .static_method<&q_mul>("op_Multiply")
        .static_method<&q_rotate>("op_Multiply");
    // The only constructor registered takes four floats, so scripts must spell out alpha.
    Class<Color>("Color")
        .ctor<float, float, float, float>()
        .field<&Color::r>("r")
        .field<&Color::g>("g")
        .field<&Color::b>("b")
        .field<&Color::a>("a")
        .static_property<&color_white>("white")
        .static_property<&color_black>("black");
    Class<Rect>("Rect")
        .ctor<float, float, float, float>()
        .field<&Rect::x>("x")
        .field<&Rect::y>("y")
        .field<&Rect::width>("width")
        .field<&Rect::height>("height")
        .method<&rect_contains>("Contains");

    // From here on, each class that names a base finds it registered above: Object, then
    // Component, Behaviour, Transform and RectTransform. Keep that order when adding one. Object
    // exposes its name as objectName, while Component and GameObject each register a name property
    // of their own.
    Class<Object>("Object")
        .property<&Object::name>("objectName")
        .method<&Object::instance_id>("GetInstanceID")
        .static_method<&destroy_obj>("Destroy");
    // The name has no setter here, although the one on GameObject does, so scripts rename through
    // gameObject.
    Class<Component>::make<Object>("Component")
        .method<&comp_get>("GetComponent")
        .property<&comp_go>("gameObject")
        .property<&comp_transform>("transform")
        .property<&comp_name>("name");
    // Only enabled can be written; isActiveAndEnabled is a result that scripts can read but not
    // force.
    Class<Behaviour>::make<Component>("Behaviour")
        .property<&Behaviour::enabled, &Behaviour::set_enabled>("enabled")
        .property<&Behaviour::is_active_and_enabled>("isActiveAndEnabled");
    // Both parent and childCount are read-only, so scripts change the hierarchy through SetParent.
    // Its two overloads are the adapter with one argument and the engine method itself with two.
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
    // The dot is part of the registered name, so the nested enum is looked up by the full text
    // "RectTransform.Axis".
    Class<RectTransform::Axis>("RectTransform.Axis")
        .value("Horizontal", RectTransform::Axis::horizontal)
        .value("Vertical", RectTransform::Axis::vertical);
    Class<RectTransform::Edge>("RectTransform.Edge")
        .value("Left", RectTransform::Edge::left)
        .value("Right", RectTransform::Edge::right)
        .value("Top", RectTransform::Edge::top)
        .value("Bottom", RectTransform::Edge::bottom);
    // Extends Transform, so the members registered there apply as well. The rect property has no
    // setter; a script resizes through sizeDelta, the offsets or the two Set methods.
    Class<RectTransform>::make<Transform>("RectTransform")
        .property<&RectTransform::anchor_min, &RectTransform::set_anchor_min>("anchorMin")
        .property<&RectTransform::anchor_max, &RectTransform::set_anchor_max>("anchorMax")
        .property<&RectTransform::pivot, &RectTransform::set_pivot>("pivot")
        .property<&RectTransform::anchored_position, &RectTransform::set_anchored_position>("anchoredPosition")
        .property<&RectTransform::anchored_position_3d, &RectTransform::set_anchored_position_3d>("anchoredPosition3D")
        .property<&RectTransform::size_delta, &RectTransform::set_size_delta>("sizeDelta")
        .property<&RectTransform::offset_min, &RectTransform::set_offset_min>("offsetMin")
        .property<&RectTransform::offset_max, &RectTransform::set_offset_max>("offsetMax")
        .property<&RectTransform::rect>("rect")
        .method<&rt_world_corners>("GetWorldCorners")
        .method<&rt_local_corners>("GetLocalCorners")
        .method<&RectTransform::set_size_with_current_anchors>("SetSizeWithCurrentAnchors")
        .method<&RectTransform::set_inset_and_size_from_parent_edge>("SetInsetAndSizeFromParentEdge")
        .method<&RectTransform::force_update_rect_transforms>("ForceUpdateRectTransforms");
    // No constructor is registered: scripts create objects through New, which calls
    // GameObject::create. Likewise activeSelf is read-only and changes through SetActive. The type
    // lookups come in pairs, the shorter overload leaving inactive objects out.
    Class<GameObject>::make<Object>("GameObject")
        .static_method<&new_go>("New")
        .static_method<&find_go>("Find")
        .property<&go_name, &go_set_name>("name")
        .property<&go_transform>("transform")
        .property<&GameObject::active_self>("activeSelf")
        .property<&GameObject::active_in_hierarchy>("activeInHierarchy")
        .method<&GameObject::set_active>("SetActive")
        .property<&GameObject::layer, &GameObject::set_layer>("layer")
        .property<&go_tag, &go_set_tag>("tag")
        .method<&go_compare_tag>("CompareTag")
        .method<&go_add>("AddComponent")
        .method<&go_get>("GetComponent")
        .method<&go_get_all>("GetComponents")
        .method<&go_get_in_children1>("GetComponentInChildren")
        .method<&go_get_in_children>("GetComponentInChildren")
        .method<&go_get_in_children_all1>("GetComponentsInChildren")
        .method<&go_get_in_children_all>("GetComponentsInChildren");
    Class<DebugApi>("Debug")
        .no_patch()
        .static_method<&DebugApi::Log>("Log")
        .static_method<&DebugApi::LogWarning>("LogWarning")
        .static_method<&DebugApi::LogError>("LogError");
    Class<ApplicationApi>("Application")
        .no_patch()
        .static_method<&ApplicationApi::Quit>("Quit")
        .static_method<&ApplicationApi::OpenURL>("OpenURL")
        .static_property<&ApplicationApi::isPlaying>("isPlaying")
        .static_property<&ApplicationApi::persistentDataPath>("persistentDataPath")
        .static_property<&ApplicationApi::streamingAssetsPath>("streamingAssetsPath");
    // Each getter has two overloads that differ in argument count: with the key alone the
    // preferences' own default applies, and with a second argument the script's fallback does.
    Class<PlayerPrefsApi>("PlayerPrefs")
        .no_patch()
        .static_method<&PlayerPrefsApi::GetString>("GetString")
        .static_method<&PlayerPrefsApi::GetString2>("GetString")
        .static_method<&PlayerPrefsApi::SetString>("SetString")
        .static_method<&PlayerPrefsApi::GetInt>("GetInt")
        .static_method<&PlayerPrefsApi::GetInt2>("GetInt")
        .static_method<&PlayerPrefsApi::SetInt>("SetInt")
        .static_method<&PlayerPrefsApi::GetFloat>("GetFloat")
        .static_method<&PlayerPrefsApi::GetFloat2>("GetFloat")
        .static_method<&PlayerPrefsApi::SetFloat>("SetFloat")
        .static_method<&PlayerPrefsApi::HasKey>("HasKey")
        .static_method<&PlayerPrefsApi::DeleteKey>("DeleteKey")
        .static_method<&PlayerPrefsApi::DeleteAll>("DeleteAll")
        .static_method<&PlayerPrefsApi::Save>("Save");
    Class<ScreenOrientation>("ScreenOrientation")
        .value("Portrait", ScreenOrientation::portrait)
        .value("PortraitUpsideDown", ScreenOrientation::portrait_upside_down)
        .value("LandscapeLeft", ScreenOrientation::landscape_left)
        .value("LandscapeRight", ScreenOrientation::landscape_right)
        .value("AutoRotation", ScreenOrientation::auto_rotation);
    // The orientation property is typed as a plain int on both sides, not as the ScreenOrientation
    // enum registered above; the range check in setOrientation() covers that gap.
    Class<ScreenApi>("Screen")
        .no_patch()
        .static_property<&ScreenApi::width>("width")
        .static_property<&ScreenApi::height>("height")
        .static_property<&ScreenApi::safeArea>("safeArea")
        .static_property<&ScreenApi::orientation, &ScreenApi::setOrientation>("orientation")
        .static_property<&ScreenApi::sleepTimeout, &ScreenApi::setSleepTimeout>("sleepTimeout");
    // Only the keys listed here have a script name, so a further key needs its own line before
    // scripts can pass it to GetKeyDown by name.
    Class<KeyCode>("KeyCode")
        .value("None", KeyCode::none)
        .value("Escape", KeyCode::escape)
        .value("Return", KeyCode::return_key)
        .value("KeypadEnter", KeyCode::keypad_enter)
        .value("Space", KeyCode::space)
        .value("Backspace", KeyCode::backspace)
        .value("D", KeyCode::d);
    Class<TouchPhase>("TouchPhase")
        .value("Began", TouchPhase::began)
        .value("Moved", TouchPhase::moved)
        .value("Stationary", TouchPhase::stationary)
        .value("Ended", TouchPhase::ended)
        .value("Canceled", TouchPhase::canceled);
    // No constructor is registered; scripts obtain touches from Input.GetTouch.
    Class<Touch>("Touch")
        .field<&Touch::finger_id>("fingerId")
        .field<&Touch::position>("position")
        .field<&Touch::phase>("phase");
    // GetKeyDown takes the KeyCode enum, while the mouse button methods take a plain int that is
    // passed on without a range check here. Just two properties can be written,
    // simulateMouseWithTouches and multiTouchEnabled.
    Class<InputApi>("Input")
        .no_patch()
        .static_method<&InputApi::GetKeyDown>("GetKeyDown")
        .static_property<&InputApi::anyKeyDown>("anyKeyDown")
        .static_property<&InputApi::touchCount>("touchCount")
        .static_method<&InputApi::GetTouch>("GetTouch")
        .static_method<&InputApi::GetMouseButton>("GetMouseButton")
        .static_method<&InputApi::GetMouseButtonDown>("GetMouseButtonDown")
        .static_method<&InputApi::GetMouseButtonUp>("GetMouseButtonUp")
        .static_property<&InputApi::mousePosition>("mousePosition")
        .static_property<&InputApi::mouseScrollDelta>("mouseScrollDelta")
        .static_property<&InputApi::mousePresent>("mousePresent")
        .static_property<&InputApi::touchSupported>("touchSupported")
        .static_property<&InputApi::simulateMouseWithTouches, &InputApi::setSimulateMouseWithTouches>(
            "simulateMouseWithTouches")
        .static_property<&InputApi::multiTouchEnabled, &InputApi::setMultiTouchEnabled>("multiTouchEnabled");
    // Of these only timeScale has a setter; it writes straight into the App's time record.
    Class<TimeApi>("Time")
        .no_patch()
        .static_property<&TimeApi::time>("time")
        .static_property<&TimeApi::deltaTime>("deltaTime")
        .static_property<&TimeApi::unscaledDeltaTime>("unscaledDeltaTime")
        .static_property<&TimeApi::unscaledTime>("unscaledTime")
        .static_property<&TimeApi::fixedDeltaTime>("fixedDeltaTime")
        .static_property<&TimeApi::frameCount>("frameCount")
        .static_property<&TimeApi::timeScale, &TimeApi::setTimeScale>("timeScale")
        .static_property<&TimeApi::realtimeSinceStartup>("realtimeSinceStartup");
    // Both properties are read-only, so a script can watch an operation but not complete it
    // through them.
    Class<AsyncOperation>::make<Object>("AsyncOperation")
        .property<&AsyncOperation::is_done>("isDone")
        .property<&AsyncOperation::progress>("progress");
    register_tween_types();  // extends Object, registered above
    register_texture_types();
    register_sprite_types();
    register_material_types();
    register_mesh_type();
    register_renderer_types();
    register_particle_types();
    register_line_renderer_type();
    register_shader_variant_type();
    register_light_type();
    register_volume_type();
    register_pipeline_types();
}

}  // namespace engine
