#pragma once
// The animator: plays the states of its controller, one layer, evaluating the state's clip in the
// frame's update pass. Curves write through the reflection registry to the bound components;
// clip events call methods by name on the animated object's components.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/animation/binding.h"
#include "engine/animation/clip.h"
#include "engine/object/component.h"

namespace engine {

enum class AnimatorUpdateMode { normal = 0, animate_physics = 1, unscaled_time = 2 };

struct AnimatorStateInfo {
    int short_name_hash = 0;
    int full_path_hash = 0;
    // Grows past 1 as the state plays on (the whole part counts the passes).
    float normalized_time = 0;
    float length = 0;
    float speed = 1;
    bool loop = false;
    // By short name or by full path ("Base Layer.name").
    bool is_name(const std::string& name) const {
        int h = string_to_hash(name);
        return h == short_name_hash || h == full_path_hash;
    }
};

struct AnimatorClipInfo {
    Ref<AnimationClip> clip;
    float weight = 1;
};

class Animator : public Behaviour {
    ENGINE_CLASS(Animator)
public:
    static constexpr float keep_time = -std::numeric_limits<float>::infinity();

    // The states and clips; none: the animator plays only the bare states below.
    Ref<AnimatorController> controller;
    // States without clips, for animators that have no controller (a built-in screen's).
    std::vector<std::string> states;
    float speed = 1;
    AnimatorUpdateMode update_mode = AnimatorUpdateMode::normal;

    // Enters the state at a normalised time; with keep_time, starts at 0 unless the state plays
    // already. layer -1 or 0: the only layer. An unknown state logs a warning and changes nothing.
    void play(const std::string& state, int layer = -1, float normalized_time = keep_time);
    void play(int state_hash, int layer = -1, float normalized_time = keep_time);
    // Advances the current state by dt seconds (times the speeds) and applies it now.
    void update_by(float dt);
    // Binds the curves again (after the hierarchy below the animator changed).
    void rebind();

    bool has_state(int layer, int state_hash) const;
    bool has_state(const std::string& name) const;
    AnimatorStateInfo current_state_info(int layer = 0) const;
    std::vector<AnimatorClipInfo> current_clip_info(int layer = 0) const;

    // The states entered, in order (the latest 64), for code and tests to read.
    const std::vector<std::string>& played() const { return played_; }

protected:
    void on_enable() override;
    void on_disable() override;
    void update() override;

private:
    struct Bound {
        Ref<Object> target;  // a component, or the object for its active flag
        animation_detail::PropertyPath path;
        const AnimationCurve* curve = nullptr;
    };
    // The state playing, a copy so that a controller swapped under it leaves it whole.
    struct Current {
        AnimatorState state;
        double time = 0;      // seconds into the state, not wrapped
        bool entered = false;  // evaluated once (events at the start time fire on entry)
    };

    std::optional<AnimatorState> find(const std::string& name) const;
    std::optional<AnimatorState> find(int hash) const;
    void sync_controller();
    void enter(const AnimatorState& s, float normalized_time);
    void bind(const AnimationClip& clip);
    void advance(double dt);
    void apply_pose(double t);
    void fire_events(double from, double to, bool include_from);
    void dispatch(AnimationClip& clip, const AnimationEvent& e);

    std::vector<std::string> played_;
    std::optional<Current> current_;
    Ref<AnimatorController> synced_;
    std::vector<Bound> bound_;
    Ref<AnimationClip> bound_clip_;
    bool posed_ = false;     // the pose at posed_time_ is written
    float posed_time_ = 0;
    int generation_ = 0;  // bumped when the state changes, so events stop firing for the old one
};

void register_animator_type();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::AnimatorStateInfo);
ENGINE_VALUE_TYPE(engine::AnimatorClipInfo);
