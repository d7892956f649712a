#pragma once
// Controls the user presses: the selectable base with its selection states and transitions, the
// button, and the toggle with its group. Nothing is drawn; the states, tints, sprites and
// animator states a control sets are what code and tests read.
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/event_system.h"
#include "engine/ui/events.h"

namespace engine {

class Animator;
class Graphic;
class Image;
class Sprite;

enum class SelectionState { normal = 0, highlighted = 1, pressed = 2, selected = 3, disabled = 4 };

struct ColorBlock {
    Color normal_color{1, 1, 1, 1};
    Color highlighted_color{0.9607843f, 0.9607843f, 0.9607843f, 1};
    Color pressed_color{0.7843137f, 0.7843137f, 0.7843137f, 1};
    Color selected_color{0.9607843f, 0.9607843f, 0.9607843f, 1};
    Color disabled_color{0.7843137f, 0.7843137f, 0.7843137f, 0.5019608f};
    float color_multiplier = 1;
    float fade_duration = 0.1f;
};

struct SpriteState {
    Ref<Sprite> highlighted_sprite;
    Ref<Sprite> pressed_sprite;
    Ref<Sprite> selected_sprite;
    Ref<Sprite> disabled_sprite;
};

struct AnimationTriggers {
    std::string normal_trigger = "Normal";
    std::string highlighted_trigger = "Highlighted";
    std::string pressed_trigger = "Pressed";
    std::string selected_trigger = "Selected";
    std::string disabled_trigger = "Disabled";
};

class Selectable : public Behaviour,
                   public PointerDownHandler,
                   public PointerUpHandler,
                   public PointerEnterHandler,
                   public PointerExitHandler,
                   public SelectHandler,
                   public DeselectHandler {
    ENGINE_CLASS(Selectable)
public:
    enum class Transition { none = 0, color_tint = 1, sprite_swap = 2, animation = 3 };

    Transition transition = Transition::color_tint;
    ColorBlock colors;
    SpriteState sprite_state;
    AnimationTriggers animation_triggers;
    Ref<Graphic> target_graphic;

    ~Selectable() override;

    bool interactable() const noexcept { return interactable_; }
    void set_interactable(bool on);
    // Interactable itself and allowed by every canvas group above.
    bool is_interactable() const;
    SelectionState current_selection_state() const;
    // The target graphic when it is an image (the sprite swap's target).
    Image* image() const;
    Animator* animator() const;
    // The trigger the animation transition fired last (empty before the first).
    const std::string& last_trigger() const noexcept { return last_trigger_; }
    // Makes this the event system's selected object.
    void select();
    bool is_pointer_inside() const noexcept { return pointer_inside_; }
    bool is_pointer_down() const noexcept { return pointer_down_; }
    bool has_selection() const noexcept { return has_selection_; }

    // Enabled, active selectables in the order they were enabled.
    static const std::vector<Selectable*>& all_selectables();

    void on_pointer_down(PointerEventData& e) override;
    void on_pointer_up(PointerEventData& e) override;
    void on_pointer_enter(PointerEventData& e) override;
    void on_pointer_exit(PointerEventData& e) override;
    void on_select(BaseEventData& e) override;
    void on_deselect(BaseEventData& e) override;

    void awake() override;
    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;
    // Notices canvas groups and fields changed without a setter.
    void update() override;

protected:
    // Applies the transition for the state; instant skips the colour fade.
    virtual void do_state_transition(SelectionState state, bool instant);
    // The state now; the transition runs when it differs from the last one applied.
    void evaluate_and_transition(bool instant);
    // After a look shown outside the states (a submitted button's press): the next check
    // applies the state's own again.
    void forget_applied_state() { applied_once_ = false; }

private:
    void leave_list();
    bool interactable_ = true;
    bool pointer_inside_ = false;
    bool pointer_down_ = false;
    bool has_selection_ = false;
    bool applied_once_ = false;
    SelectionState applied_ = SelectionState::normal;
    Transition applied_transition_ = Transition::none;
    std::string last_trigger_;
    int list_index_ = -1;
};

class Button : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_CLASS(Button)
public:
    Ref<ButtonClickedEvent> on_click = make_object<ButtonClickedEvent>();
    // A press by the user: the listeners run when the button is active, enabled and interactable.
    bool press();

    // The left button only.
    void on_pointer_click(PointerEventData& e) override;
    void on_submit(BaseEventData& e) override;
};

class ToggleGroup;

class Toggle : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_CLASS(Toggle)
public:
    // How the graphic follows is_on: it is enabled while on, disabled while off.
    enum class ToggleTransition { none = 0, fade = 1 };
    ToggleTransition toggle_transition = ToggleTransition::fade;
    Ref<Graphic> graphic;
    Ref<UIEventBool> on_value_changed = make_object<UIEventBool>();

    ~Toggle() override;

    bool is_on() const noexcept { return is_on_; }
    // A new value tells the group and the listeners.
    void set_is_on(bool on);
    void set_is_on_without_notify(bool on);
    ToggleGroup* group() const;
    void set_group(ToggleGroup* g);

    void on_pointer_click(PointerEventData& e) override;
    void on_submit(BaseEventData& e) override;

    void on_enable() override;
    void on_disable() override;
    void start() override;

private:
    friend class ToggleGroup;
    void set(bool on, bool notify);
    void play_effect();
    void internal_toggle();
    Ref<ToggleGroup> group_;
    bool is_on_ = false;
};

// Keeps at most one of its toggles on; with switch-off allowed, none may be on.
class ToggleGroup : public Behaviour {
    ENGINE_CLASS(ToggleGroup)
public:
    bool allow_switch_off() const noexcept { return allow_switch_off_; }
    void set_allow_switch_off(bool on) { allow_switch_off_ = on; }

    // Turns every other toggle off (their listeners hear it).
    void notify_toggle_on(Toggle* toggle, bool send_callback = true);
    void register_toggle(Toggle* toggle);
    void unregister_toggle(Toggle* toggle);
    bool any_toggles_on() const;
    std::vector<Toggle*> active_toggles() const;
    // The first toggle on, none when none is.
    Toggle* get_first_active_toggle() const;
    void set_all_toggles_off(bool send_callback = true);
    // One toggle on unless switch-off is allowed: the first registered when none is, the first
    // on when more are.
    void ensure_valid_state();
    const std::vector<Toggle*>& toggles() const noexcept { return toggles_; }

    void start() override;
    void on_enable() override;

private:
    bool valid(const Toggle* t) const;
    std::vector<Ref<Toggle>> snapshot() const;
    // Plain pointers: a toggle holds its group, so a held toggle would make a cycle. A toggle
    // leaves the list when it is freed.
    std::vector<Toggle*> toggles_;
    bool allow_switch_off_ = false;
};

void register_selectable_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::ColorBlock);
ENGINE_VALUE_TYPE(engine::SpriteState);
ENGINE_VALUE_TYPE(engine::AnimationTriggers);
