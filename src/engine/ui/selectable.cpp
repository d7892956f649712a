/*
 * Pointer, selection and submit events set flags on a control, and one evaluation step ranks those
 * flags into a single state, compares it with the state last applied and, on a difference, pushes
 * a tint, sprite or animator state to the target. Buttons and toggles add their click and submit
 * actions on top of that. Toggles and their group call each other: a toggle changes its own value
 * first, then has the group turn the others off, and asks the group whether it may go off at all.
 * Enabled controls share one process-wide list, in which each control remembers its own position.
 * The last part exposes these types to the reflection registry.
 */
#include "engine/ui/selectable.h"

#include <algorithm>

#include "engine/animation/animator.h"
#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/reflect/registry.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/image.h"

namespace engine {

namespace {
// Built on first use, so a control can join however early it is enabled. The pointers own nothing;
// on_disable, on_destroy and the destructor each take the control out, so none is left behind when
// a control is freed.
std::vector<Selectable*>& selectables() {
    static std::vector<Selectable*> list;
    return list;
}

// Scales alpha along with the colour and clamps nothing: the default disabled colour with a
// multiplier of 2 gives about 1.57 for red and 1.004 for alpha.
Color times(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a * k}; }
}  // namespace

// ---- Selectable ----

const std::vector<Selectable*>& Selectable::all_selectables() { return selectables(); }

Selectable::~Selectable() { leave_list(); }

// May be called repeatedly: an index of -1 means not listed, and later calls return at once.
void Selectable::leave_list() {
    if (list_index_ < 0) return;
    auto& l = selectables();
    l.erase(l.begin() + list_index_);
    // Everything behind the gap moved down one place, so the stored indices must follow. With A,
    // B, C at 0, 1, 2, removing B leaves C at 1; a stale 2 would make C's own removal erase past
    // the end.
    for (size_t i = size_t(list_index_); i < l.size(); ++i) l[i]->list_index_ = int(i);
    list_index_ = -1;
}

void Selectable::set_interactable(bool on) {
    if (interactable_ == on) return;
    interactable_ = on;
    if (!on) {
        // A disabled control holds no press and no selection.
        pointer_down_ = false;
        // The selection is dropped only if it is this object, so disabling one control leaves
        // another's selection alone. interactable_ is already false here, so a state worked out
        // during the deselection is disabled.
        if (auto* es = EventSystem::current(); es && es->current_selected_game_object() == game_object())
            es->set_selected_game_object(nullptr);
    }
    evaluate_and_transition(false);
}

// A control without a game object counts as not interactable; that test must precede the group
// lookup, which dereferences the object.
bool Selectable::is_interactable() const {
    return interactable_ && game_object() && group_state(*game_object()).interactable;
}

// The order of the tests is the ranking. A control that is hovered, selected and held shows
// pressed; on release it shows selected, and highlighted appears only once the selection has gone
// too.
SelectionState Selectable::current_selection_state() const {
    if (!is_interactable()) return SelectionState::disabled;
    if (pointer_down_) return SelectionState::pressed;
    if (has_selection_) return SelectionState::selected;
    if (pointer_inside_) return SelectionState::highlighted;
    return SelectionState::normal;
}

// Null when no graphic is set or it is of another kind, in which case the sprite swap does
// nothing.
Image* Selectable::image() const { return dynamic_cast<Image*>(target_graphic.live()); }

Animator* Selectable::animator() const { return game_object() ? game_object()->get_component<Animator>() : nullptr; }

// Checks only that the control is active and enabled, not that it is interactable; on_pointer_down
// tests that before calling here.
void Selectable::select() {
    auto* es = EventSystem::current();
    if (!es || !is_active_and_enabled()) return;
    es->set_selected_game_object(game_object());
}

// Cheap enough to call after every event and on each update, since an unchanged state returns
// early.
void Selectable::evaluate_and_transition(bool instant) {
    if (!is_active_and_enabled()) return;
    SelectionState s = current_selection_state();
    // The transition kind is compared as well, so switching from tint to sprite swap at run time
    // applies the new kind even in the same state. Colours and sprites are not compared: an edited
    // one shows the next time a transition runs.
    if (applied_once_ && s == applied_ && transition == applied_transition_) return;
    applied_once_ = true;
    applied_ = s;
    applied_transition_ = transition;
    do_state_transition(s, instant);
}

// Picks the tint, sprite and trigger for the state first, then uses just the one that the
// transition kind calls for. It does not touch applied_, so a direct call shows a look without
// recording it.
void Selectable::do_state_transition(SelectionState state, bool instant) {
    if (!is_active_and_enabled()) return;
    Color tint = colors.normal_color;
    // Stays null for the normal state, so a sprite swap back to normal passes a null override.
    Sprite* sprite = nullptr;
    const std::string* trigger = &animation_triggers.normal_trigger;
    switch (state) {
        case SelectionState::normal: break;
        case SelectionState::highlighted:
            tint = colors.highlighted_color;
            sprite = sprite_state.highlighted_sprite.live();
            trigger = &animation_triggers.highlighted_trigger;
            break;
        case SelectionState::pressed:
            tint = colors.pressed_color;
            sprite = sprite_state.pressed_sprite.live();
            trigger = &animation_triggers.pressed_trigger;
            break;
        case SelectionState::selected:
            tint = colors.selected_color;
            sprite = sprite_state.selected_sprite.live();
            trigger = &animation_triggers.selected_trigger;
            break;
        case SelectionState::disabled:
            tint = colors.disabled_color;
            sprite = sprite_state.disabled_sprite.live();
            trigger = &animation_triggers.disabled_trigger;
            break;
    }
    switch (transition) {
        case Transition::none: break;
        case Transition::color_tint:
            if (auto* g = target_graphic.live())
                g->cross_fade_color(times(tint, colors.color_multiplier), instant ? 0 : colors.fade_duration, true, true);
            break;
        case Transition::sprite_swap:
            if (auto* img = image()) img->set_override_sprite(sprite);
            break;
        case Transition::animation:
            // Animators here have states, not triggers: the state named as the trigger plays.
            last_trigger_ = *trigger;
            // The trigger is recorded above even when nothing can play it. An empty name, a
            // missing or inactive animator, or one without that state leaves the animation as it
            // is.
            if (auto* a = animator(); a && a->is_active_and_enabled() && !trigger->empty() && a->has_state(*trigger))
                a->play(*trigger);
            break;
    }
}

void Selectable::on_pointer_down(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    if (is_interactable() && EventSystem::current()) select();
    // Set even on a control that is not interactable. Disabled outranks pressed, so nothing shows,
    // but if the control becomes interactable during the hold the next check gives pressed.
    pointer_down_ = true;
    evaluate_and_transition(false);
}

void Selectable::on_pointer_up(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    pointer_down_ = false;
    evaluate_and_transition(false);
}

void Selectable::on_pointer_enter(PointerEventData&) {
    pointer_inside_ = true;
    evaluate_and_transition(false);
}

void Selectable::on_pointer_exit(PointerEventData&) {
    pointer_inside_ = false;
    evaluate_and_transition(false);
}

void Selectable::on_select(BaseEventData&) {
    has_selection_ = true;
    evaluate_and_transition(false);
}

void Selectable::on_deselect(BaseEventData&) {
    has_selection_ = false;
    evaluate_and_transition(false);
}

void Selectable::awake() {
    // Only fills in an unset target, so one assigned beforehand is kept.
    if (!target_graphic && game_object()) target_graphic = Ref<Graphic>(game_object()->get_component<Graphic>());
}

void Selectable::on_enable() {
    // The index is taken before the push, when the size equals the slot about to be filled. The
    // guard keeps a control from being listed twice.
    if (list_index_ < 0) {
        list_index_ = int(selectables().size());
        selectables().push_back(this);
    }
    // on_disable cleared the flag, so a control that is still the event system's selection has to
    // pick it up again here.
    if (auto* es = EventSystem::current(); es && es->current_selected_game_object() == game_object())
        has_selection_ = true;
    // Forces the transition to run even if the state matches the one applied earlier, and the
    // instant flag makes the first look appear without a fade.
    applied_once_ = false;
    evaluate_and_transition(true);
}

void Selectable::on_disable() {
    leave_list();
    // A release or exit may not reach a disabled control, so held flags are dropped now; otherwise
    // it could come back looking pressed or hovered.
    pointer_inside_ = pointer_down_ = has_selection_ = false;
    // Back to the normal look while away.
    do_state_transition(SelectionState::normal, true);
    applied_once_ = false;
}

void Selectable::on_destroy() { leave_list(); }

// A change in a canvas group calls nothing on this control, so the state is checked again here. An
// ordinary frame ends at the comparison with the last state.
void Selectable::update() { evaluate_and_transition(false); }

// ---- Button ----

bool Button::press() {
    // The result says whether the press was let through; on_submit uses it to decide whether to
    // show the pressed look.
    if (!is_active_and_enabled() || !is_interactable()) return false;
    guarded(this, [this] { on_click->invoke(); });
    return true;
}

void Button::on_pointer_click(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    press();
}

void Button::on_submit(BaseEventData&) {
    if (!press()) return;
    // The pressed look shows until the next frame's check brings the state back.
    do_state_transition(SelectionState::pressed, false);
    // Without this, a selected button would still have selected recorded as applied, the next
    // check would see no difference, and the pressed look would stay.
    forget_applied_state();
}

// ---- Toggle ----

Toggle::~Toggle() {
    // Harmless if on_disable already unregistered this toggle, as removing an absent one changes
    // nothing.
    if (auto* g = group_.get()) g->unregister_toggle(this);
}

ToggleGroup* Toggle::group() const { return group_.live(); }

// Null leaves the current group. An inactive toggle only stores the group; on_enable registers it
// later.
void Toggle::set_group(ToggleGroup* g) {
    if (auto* old = group_.live(); old && old != g) old->unregister_toggle(this);
    group_ = Ref<ToggleGroup>(g);
    // Registration has to come before the notification below, because the group ignores toggles it
    // does not list.
    if (g && is_active_and_enabled()) g->register_toggle(this);
    // A toggle that joins on while the group has another on turns the others off.
    if (g && is_on_ && is_active_and_enabled()) g->notify_toggle_on(this);
}

void Toggle::set_is_on(bool on) { set(on, true); }
void Toggle::set_is_on_without_notify(bool on) { set(on, false); }

// The new value is stored before the group is asked, so the group's answers already count it. If A
// goes on while B is on, A is on first; B's own change to off then finds A on and is allowed to
// stand.
void Toggle::set(bool on, bool notify) {
    if (is_on_ == on) return;
    is_on_ = on;
    auto* g = group_.live();
    if (g && g->is_active_and_enabled() && is_active_and_enabled()) {
        // The last toggle on of a group that forbids switching off stays on.
        if (is_on_ || (!g->any_toggles_on() && !g->allow_switch_off())) {
            is_on_ = true;
            g->notify_toggle_on(this, notify);
        }
    }
    play_effect();
    if (notify) {
        // A listener may drop the last outside reference to this toggle; this one keeps it and its
        // event alive until the call returns.
        Ref<Toggle> keep(this);
        on_value_changed->invoke(is_on_);
    }
}

// Both on and off switch the graphic at once; the fade kind has no gradual step here. With none,
// the graphic is left as it is.
void Toggle::play_effect() {
    if (toggle_transition == ToggleTransition::none) return;
    if (auto* g = graphic.live()) g->set_enabled(is_on_);
}

void Toggle::internal_toggle() {
    if (!is_active_and_enabled() || !is_interactable()) return;
    set_is_on(!is_on_);
}

void Toggle::on_pointer_click(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    internal_toggle();
}

void Toggle::on_submit(BaseEventData&) { internal_toggle(); }

void Toggle::on_enable() {
    Selectable::on_enable();
    // While disabled the toggle is unlisted, so the group neither counts it as on nor turns it
    // off.
    if (auto* g = group_.live()) g->register_toggle(this);
    play_effect();
}

void Toggle::on_disable() {
    if (auto* g = group_.live()) g->unregister_toggle(this);
    Selectable::on_disable();
}

void Toggle::start() { play_effect(); }

// ---- ToggleGroup ----

bool ToggleGroup::valid(const Toggle* t) const {
    // The toggle is dereferenced before the search, so the pointer must be null or refer to an
    // object still in memory.
    return t && !t->destroyed() && std::find(toggles_.begin(), toggles_.end(), t) != toggles_.end();
}

// The references keep each toggle alive while the caller walks the copy, even if listeners
// unregister or release toggles meanwhile.
std::vector<Ref<Toggle>> ToggleGroup::snapshot() const {
    std::vector<Ref<Toggle>> out;
    out.reserve(toggles_.size());
    for (Toggle* t : toggles_) out.emplace_back(t);
    return out;
}

// Repeated registration is ignored, so set_group and on_enable may both call this. The order
// matters: the first registered toggle is the one turned on when the group needs one.
void ToggleGroup::register_toggle(Toggle* t) {
    if (!t || valid(t)) return;
    toggles_.push_back(t);
}

void ToggleGroup::unregister_toggle(Toggle* t) {
    // Keeps the order of the rest and chooses no replacement if the removed toggle was the one on.
    toggles_.erase(std::remove(toggles_.begin(), toggles_.end(), t), toggles_.end());
}

// The toggle should already be on when this is called. Each other toggle, on going off, asks the
// group whether any is on, and only this one's value lets the last of them stay off.
void ToggleGroup::notify_toggle_on(Toggle* toggle, bool send_callback) {
    if (!valid(toggle)) return;
    auto list = snapshot();  // a listener may change the group
    for (auto& t : list) {
        // Toggles destroyed by an earlier listener in this loop are skipped; those already off
        // return early from set and notify no one.
        if (t.get() == toggle || !t.live()) continue;
        if (send_callback) t->set_is_on(false);
        else t->set_is_on_without_notify(false);
    }
}

bool ToggleGroup::any_toggles_on() const { return get_first_active_toggle() != nullptr; }

std::vector<Toggle*> ToggleGroup::active_toggles() const {
    std::vector<Toggle*> out;
    for (Toggle* x : toggles_)
        if (!x->destroyed() && x->is_on()) out.push_back(x);
    return out;
}

Toggle* ToggleGroup::get_first_active_toggle() const {
    for (Toggle* x : toggles_)
        if (!x->destroyed() && x->is_on()) return x;
    return nullptr;
}

void ToggleGroup::set_all_toggles_off(bool send_callback) {
    bool old = allow_switch_off_;
    // Without this, a group that forbids switching off would turn its last toggle back on during
    // the loop.
    allow_switch_off_ = true;
    auto list = snapshot();
    for (auto& t : list) {
        if (!t.live()) continue;
        if (send_callback) t->set_is_on(false);
        else t->set_is_on_without_notify(false);
    }
    allow_switch_off_ = old;
}

// Afterwards the first rule can hold only if there is a toggle to turn on; an empty group is left
// empty.
void ToggleGroup::ensure_valid_state() {
    if (!allow_switch_off_ && !any_toggles_on() && !toggles_.empty())
        if (Toggle* first = toggles_.front(); !first->destroyed()) first->set_is_on(true);
    auto on = active_toggles();
    if (on.size() > 1) {
        // The first in registration order is kept. With A off and B and C on, B stays and C goes
        // off, its listeners being told. B being on is what lets C go off.
        Toggle* keep = get_first_active_toggle();
        for (auto* t : on)
            if (t != keep) t->set_is_on(false);
    }
}

// Repeats the check made on enabling, which may have run before the toggles registered themselves.
void ToggleGroup::start() { ensure_valid_state(); }
void ToggleGroup::on_enable() { ensure_valid_state(); }

// ---- registration ----

namespace {

bool interactable_of(Selectable* s) { return s->interactable(); }
void set_interactable_of(Selectable* s, bool on) { s->set_interactable(on); }
int state_of(Selectable* s) { return int(s->current_selection_state()); }
// Returns a copy, so a caller can enable or disable controls while walking the result.
std::vector<Selectable*> all_of() { return Selectable::all_selectables(); }
ButtonClickedEvent* on_click_of(Button* b) { return b->on_click.get(); }
UIEventBool* toggle_changed_of(Toggle* t) { return t->on_value_changed.get(); }
bool is_on_of(Toggle* t) { return t->is_on(); }
void set_is_on_of(Toggle* t, bool on) { t->set_is_on(on); }
ToggleGroup* group_of(Toggle* t) { return t->group(); }
void set_group_of(Toggle* t, ToggleGroup* g) { t->set_group(g); }
bool switch_off_of(ToggleGroup* g) { return g->allow_switch_off(); }
void set_switch_off_of(ToggleGroup* g, bool on) { g->set_allow_switch_off(on); }
// Default arguments are not part of a function's pointer type, so the form without the flag needs
// its own function. It is registered under the same name as the full one, as is notify_on.
void all_off(ToggleGroup* g) { g->set_all_toggles_off(true); }
void notify_on(ToggleGroup* g, Toggle* t) { g->notify_toggle_on(t, true); }

}  // namespace

void register_selectable_types() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a nested call returns at once instead of registering twice.
    done = true;
    using reflect::Class;
    register_event_types();
    Class<SelectionState>("SelectionState")
        .value("Normal", SelectionState::normal)
        .value("Highlighted", SelectionState::highlighted)
        .value("Pressed", SelectionState::pressed)
        .value("Selected", SelectionState::selected)
        .value("Disabled", SelectionState::disabled);
    Class<Selectable::Transition>("Selectable.Transition")
        .value("None", Selectable::Transition::none)
        .value("ColorTint", Selectable::Transition::color_tint)
        .value("SpriteSwap", Selectable::Transition::sprite_swap)
        .value("Animation", Selectable::Transition::animation);
    Class<ColorBlock>("ColorBlock")
        .field<&ColorBlock::normal_color>("normalColor")
        .field<&ColorBlock::highlighted_color>("highlightedColor")
        .field<&ColorBlock::pressed_color>("pressedColor")
        .field<&ColorBlock::selected_color>("selectedColor")
        .field<&ColorBlock::disabled_color>("disabledColor")
        .field<&ColorBlock::color_multiplier>("colorMultiplier")
        .field<&ColorBlock::fade_duration>("fadeDuration");
    Class<SpriteState>("SpriteState")
        .field<&SpriteState::highlighted_sprite>("highlightedSprite")
        .field<&SpriteState::pressed_sprite>("pressedSprite")
        .field<&SpriteState::selected_sprite>("selectedSprite")
        .field<&SpriteState::disabled_sprite>("disabledSprite");
    Class<AnimationTriggers>("AnimationTriggers")
        .field<&AnimationTriggers::normal_trigger>("normalTrigger")
        .field<&AnimationTriggers::highlighted_trigger>("highlightedTrigger")
        .field<&AnimationTriggers::pressed_trigger>("pressedTrigger")
        .field<&AnimationTriggers::selected_trigger>("selectedTrigger")
        .field<&AnimationTriggers::disabled_trigger>("disabledTrigger");
    // Registered ahead of the button and toggle, which name it as their base.
    Class<Selectable>::make<Behaviour>("Selectable")
        .property<&interactable_of, &set_interactable_of>("interactable", true)
        .field<&Selectable::transition>("transition", true)
        .field<&Selectable::colors>("colors", true)
        .field<&Selectable::sprite_state>("spriteState", true)
        .field<&Selectable::animation_triggers>("animationTriggers", true)
        .field<&Selectable::target_graphic>("targetGraphic", true)
        .property<&state_of>("currentSelectionState")
        .property<&Selectable::image>("image")
        .property<&Selectable::animator>("animator")
        .static_property<&all_of>("allSelectablesArray")
        .method<&Selectable::is_interactable>("IsInteractable")
        .method<&Selectable::select>("Select");
    Class<Button>::make<Selectable>("Button")
        .property<&on_click_of>("onClick", true)
        .method<&Button::press>("Press");
    Class<Toggle::ToggleTransition>("Toggle.ToggleTransition")
        .value("None", Toggle::ToggleTransition::none)
        .value("Fade", Toggle::ToggleTransition::fade);
    Class<ToggleGroup>::make<Behaviour>("ToggleGroup")
        .property<&switch_off_of, &set_switch_off_of>("allowSwitchOff", true)
        .method<&ToggleGroup::any_toggles_on>("AnyTogglesOn")
        .method<&ToggleGroup::active_toggles>("ActiveToggles")
        .method<&all_off>("SetAllTogglesOff")
        .method<&ToggleGroup::set_all_toggles_off>("SetAllTogglesOff")
        .method<&notify_on>("NotifyToggleOn")
        .method<&ToggleGroup::notify_toggle_on>("NotifyToggleOn")
        .method<&ToggleGroup::register_toggle>("RegisterToggle")
        .method<&ToggleGroup::unregister_toggle>("UnregisterToggle")
        .method<&ToggleGroup::get_first_active_toggle>("GetFirstActiveToggle")
        .method<&ToggleGroup::ensure_valid_state>("EnsureValidState");
    Class<Toggle>::make<Selectable>("Toggle")
        .property<&is_on_of, &set_is_on_of>("isOn", true)
        .field<&Toggle::toggle_transition>("toggleTransition", true)
        .field<&Toggle::graphic>("graphic", true)
        .property<&group_of, &set_group_of>("group", true)
        .property<&toggle_changed_of>("onValueChanged", true)
        .method<&Toggle::set_is_on_without_notify>("SetIsOnWithoutNotify");
}

}  // namespace engine
