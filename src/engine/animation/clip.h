#pragma once
// Animation clips and animator controllers: JSON documents of our own (see FORMAT.md beside this
// header), loaded from bundles or given to documents as asset fields.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/animation/curve.h"
#include "engine/object/object.h"

namespace engine {

// The engine's wrap-mode values.
enum class WrapMode { once = 1, loop = 2, ping_pong = 4, clamp_forever = 8 };

// A call, at a time of a clip, of the method of that name on the animated object's components.
class AnimationEvent : public Object {
    ENGINE_CLASS(AnimationEvent)
public:
    float time = 0;
    std::string function_name;
    int int_parameter = 0;
    float float_parameter = 0;
    std::string string_parameter;
    Ref<Object> object_reference_parameter;
};

// What an unregistered component implements to take animation events. True: taken, the
// method of the event's name is not looked up on that component.
class AnimationEventReceiver {
public:
    virtual ~AnimationEventReceiver() = default;
    virtual bool on_animation_event(const AnimationEvent& e) = 0;
};

// One animated value: a property of a component (or the object itself) at a path below the
// animated object.
struct CurveBinding {
    std::string path;       // "" for the animated object, "a/b" for a descendant
    std::string type;       // registered class name: "Transform", "Image", "GameObject", ...
    std::string property;   // "localPosition.x", "color.a", "enabled", "isActive", ...
    AnimationCurve curve;
};

class AnimationClip : public Object {
    ENGINE_CLASS(AnimationClip)
public:
    float length = 0;
    float frame_rate = 60;
    WrapMode wrap_mode = WrapMode::once;
    std::vector<CurveBinding> curves;
    std::vector<Ref<AnimationEvent>> events;  // in time order

    bool is_looping() const noexcept { return wrap_mode == WrapMode::loop || wrap_mode == WrapMode::ping_pong; }

    // A clip document; none with the reason in *error when it is not a valid clip. Without
    // resolve_assets, asset references are checked for form only and left empty.
    static Ref<AnimationClip> parse(std::string_view json, std::string* error, bool resolve_assets = true);

    // Whether a missing receiver of this event name was reported already (once per clip and name).
    bool note_missing_receiver(const std::string& function_name) {
        return warned_.insert(function_name).second;
    }

private:
    std::set<std::string, std::less<>> warned_;
};

struct AnimatorState {
    std::string name;
    Ref<AnimationClip> clip;  // none: an empty state
    float speed = 1;
    int loop = -1;            // -1: as the clip's wrap mode; 0/1: overridden
    int short_name_hash = 0;
    int full_path_hash = 0;   // of "Base Layer.<name>"

    bool looping() const noexcept { return loop >= 0 ? loop == 1 : clip && clip->is_looping(); }
};

class AnimatorController : public Object {
    ENGINE_CLASS(AnimatorController)
public:
    std::vector<AnimatorState> states;
    int default_state = 0;  // index into states; states is never empty

    const AnimatorState* find_state(std::string_view name) const;
    const AnimatorState* find_state(int hash) const;
    // Each clip once, in state order.
    std::vector<Ref<AnimationClip>> animation_clips() const;

    static Ref<AnimatorController> parse(std::string_view json, std::string* error, bool resolve_assets = true);
};

// The name of the single layer animators have here.
inline constexpr std::string_view base_layer_name = "Base Layer";
// The hash that state names are compared by.
int string_to_hash(std::string_view s) noexcept;

void register_clip_types();

}  // namespace engine
