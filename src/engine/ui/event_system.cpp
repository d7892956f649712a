/*
 * Turns mouse and touch input into events and delivers them to the components that implement the
 * matching handler interface. Once a frame a hook runs the input module on the current
 * EventSystem's object: it raycasts through the enabled raycasters, takes the front hit, then
 * handles press and release, hover, and drag in that order. What must last between frames (pressed
 * object, click count, hovered objects, drag target) stays in one PointerEventData per pointer id.
 * Delivery goes through execute_events, which finds the nearest object up the parent chain that
 * can handle an event and calls its components. The EventSystem also holds the selected object and
 * sends select and deselect. The last part exposes the types to scripts, where a handler kind
 * travels as a number.
 */
#include "engine/ui/event_system.h"

#include <algorithm>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/guard.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"

namespace engine {

// A result may be kept across frames, so a hit whose object has since been destroyed counts as
// invalid even though the reference is still set.
bool RaycastResult::is_valid() const { return module && game_object && !game_object->destroyed(); }

// Looked up at the time of the call, not stored when the event was made, so a deselect handler
// still sees the old object and a select handler the new one. Null without an enabled event
// system.
GameObject* BaseEventData::selected_object() const {
    auto* es = EventSystem::current();
    return es ? es->current_selected_game_object() : nullptr;
}

// last_press takes over whatever pointer_press held, even when that is empty. After a normal
// release pointer_press is empty, so the next press clears last_press here; code that compares
// with last_press has to run before this call.
void PointerEventData::set_pointer_press(GameObject* go) {
    if (pointer_press.get() != go) last_press = pointer_press;
    pointer_press = Ref<GameObject>(go);
}

// The same names are registered for scripts as properties of ExecuteEvents, so a message with this
// name can be matched to script code.
const char* event_handler_name(EventHandlerKind kind) {
    switch (kind) {
        case EventHandlerKind::pointer_enter: return "pointerEnterHandler";
        case EventHandlerKind::pointer_exit: return "pointerExitHandler";
        case EventHandlerKind::pointer_down: return "pointerDownHandler";
        case EventHandlerKind::pointer_up: return "pointerUpHandler";
        case EventHandlerKind::pointer_click: return "pointerClickHandler";
        case EventHandlerKind::initialize_potential_drag: return "initializePotentialDrag";
        case EventHandlerKind::begin_drag: return "beginDragHandler";
        case EventHandlerKind::drag: return "dragHandler";
        case EventHandlerKind::end_drag: return "endDragHandler";
        case EventHandlerKind::drop: return "dropHandler";
        case EventHandlerKind::scroll: return "scrollHandler";
        case EventHandlerKind::select: return "selectHandler";
        case EventHandlerKind::deselect: return "deselectHandler";
        case EventHandlerKind::submit: return "submitHandler";
        case EventHandlerKind::cancel: return "cancelHandler";
    }
    // Reached only by a value that is none of the enumerators, for example one cast from a bad
    // number.
    return "";
}

namespace {

// Depends on the order of the enumerators: the kinds up to scroll take pointer data, the later
// ones plain event data. A new pointer kind placed after scroll would skip the type check in
// execute and still be cast by dispatch.
bool is_pointer_kind(EventHandlerKind k) { return k <= EventHandlerKind::scroll; }

// Calls the handler when c has it; whether it had it.
bool dispatch(Component* c, BaseEventData& data, EventHandlerKind kind, bool call) {
    // Pointer handlers get pointer data (execute checks it); the cast is made only for a call.
#define ORL_POINTER_DATA (*static_cast<PointerEventData*>(&data))
// One case per kind: a cross cast from the component to the handler interface tells whether it has
// the handler. With call false nothing is run and data is not touched, which lets can_handle ask
// with a dummy event.
#define ORL_HANDLER(K, I, M, ARG)                  \
    case EventHandlerKind::K:                      \
        if (auto* h = dynamic_cast<I*>(c)) {       \
            if (call) h->M(ARG);                   \
            return true;                           \
        }                                          \
        return false;
    switch (kind) {
        ORL_HANDLER(pointer_enter, PointerEnterHandler, on_pointer_enter, ORL_POINTER_DATA)
        ORL_HANDLER(pointer_exit, PointerExitHandler, on_pointer_exit, ORL_POINTER_DATA)
        ORL_HANDLER(pointer_down, PointerDownHandler, on_pointer_down, ORL_POINTER_DATA)
        ORL_HANDLER(pointer_up, PointerUpHandler, on_pointer_up, ORL_POINTER_DATA)
        ORL_HANDLER(pointer_click, PointerClickHandler, on_pointer_click, ORL_POINTER_DATA)
        ORL_HANDLER(initialize_potential_drag, InitializePotentialDragHandler, on_initialize_potential_drag, ORL_POINTER_DATA)
        ORL_HANDLER(begin_drag, BeginDragHandler, on_begin_drag, ORL_POINTER_DATA)
        ORL_HANDLER(drag, DragHandler, on_drag, ORL_POINTER_DATA)
        ORL_HANDLER(end_drag, EndDragHandler, on_end_drag, ORL_POINTER_DATA)
        ORL_HANDLER(drop, DropHandler, on_drop, ORL_POINTER_DATA)
        ORL_HANDLER(scroll, ScrollHandler, on_scroll, ORL_POINTER_DATA)
        ORL_HANDLER(select, SelectHandler, on_select, data)
        ORL_HANDLER(deselect, DeselectHandler, on_deselect, data)
        ORL_HANDLER(submit, SubmitHandler, on_submit, data)
        ORL_HANDLER(cancel, CancelHandler, on_cancel, data)
    }
#undef ORL_HANDLER
#undef ORL_POINTER_DATA
    return false;
}

// Disabled behaviours and components of inactive objects receive nothing.
bool receives(const Component& c) {
    // Comes first because a component can be destroyed by an earlier handler while execute's
    // copied list still holds it.
    if (c.destroyed()) return false;
    if (c.is_behaviour()) return static_cast<const Behaviour&>(c).is_active_and_enabled();
    return c.game_object() && c.game_object()->active_in_hierarchy();
}

// Null at the top of the hierarchy (or without a transform), which is what ends the upward walks
// below.
GameObject* parent_of(GameObject* go) {
    auto* p = go->transform() ? go->transform()->parent() : nullptr;
    return p ? p->game_object() : nullptr;
}

}  // namespace

namespace execute_events {

// True when at least one component that may receive events has the handler. No handler runs.
bool can_handle(GameObject* go, EventHandlerKind kind) {
    if (!go || go->destroyed()) return false;
    // A plain event is enough even for pointer kinds, since the cast to pointer data happens only
    // in a real call.
    BaseEventData none;
    for (auto& c : go->components())
        if (receives(*c) && dispatch(c.get(), none, kind, false)) return true;
    return false;
}

// Calls the handler on each receiving component of this one object, without going up to parents.
// The result says that a receiver was found, not how its handler went, as the flag is set before
// the call.
bool execute(GameObject* target, BaseEventData& data, EventHandlerKind kind) {
    if (!target || target->destroyed()) return false;
    // dispatch casts pointer kinds without a check, so data of the wrong type must be stopped
    // here. Scripts can reach this with any event object.
    if (is_pointer_kind(kind) && !dynamic_cast<PointerEventData*>(&data)) {
        log_error(std::string("ExecuteEvents, ") + event_handler_name(kind) + " needs pointer event data");
        return false;
    }
    // Holds the object until the loop is done, even if a handler drops the last other reference to
    // it.
    Ref<GameObject> keep(target);
    // A handler may add or remove components: work over the list as it was.
    std::vector<Ref<Component>> list = target->components();
    bool any = false;
    for (auto& c : list) {
        // Checked again for each component just before its call, so one that an earlier handler
        // disabled or destroyed is skipped.
        if (!receives(*c) || !dispatch(c.get(), data, kind, false)) continue;
        any = true;
        guarded(c.get(), [&] { dispatch(c.get(), data, kind, true); });
    }
    return any;
}

// Starts with root itself and goes up, so the nearest handler wins: for a label inside a button, a
// click on the label resolves to the button. A destroyed object on the way ends the search with
// null.
GameObject* get_event_handler(GameObject* root, EventHandlerKind kind) {
    for (GameObject* go = root; go && !go->destroyed(); go = parent_of(go))
        if (can_handle(go, kind)) return go;
    return nullptr;
}

// Only the nearest object with a handler gets the event; its own ancestors do not, even if they
// handle the same kind. Returns that object, or null when there is none.
GameObject* execute_hierarchy(GameObject* root, BaseEventData& data, EventHandlerKind kind) {
    GameObject* go = get_event_handler(root, kind);
    if (go) execute(go, data, kind);
    return go;
}

}  // namespace execute_events

// ---- raycasters ----

namespace {
// Enabled instances of a kind, in the order they were enabled.
template <class T>
std::vector<T*>& enabled_list() {
    // One list per type T, holding plain pointers that own nothing. An instance must therefore
    // leave the list before it dies.
    static std::vector<T*> list;
    return list;
}
template <class T>
void unlist(T* x) {
    // Does nothing when x is not in the list, so disable, destroy and the destructor can each call
    // it in any combination.
    auto& l = enabled_list<T>();
    l.erase(std::remove(l.begin(), l.end(), x), l.end());
}
template <class T>
void list_last(T* x) {
    // Removing first keeps an instance from being listed twice and moves one that is enabled again
    // to the end, the place EventSystem::current reads.
    unlist(x);
    enabled_list<T>().push_back(x);
}
}  // namespace

// This is the live list, not a copy: enabling or disabling a raycaster while walking it changes it
// under the caller.
const std::vector<BaseRaycaster*>& BaseRaycaster::all() { return enabled_list<BaseRaycaster>(); }

// The last chance to leave the list, for an instance that goes away without a disable or destroy
// call.
BaseRaycaster::~BaseRaycaster() { unlist(this); }
void BaseRaycaster::on_enable() { list_last(this); }
void BaseRaycaster::on_disable() { unlist(this); }
void BaseRaycaster::on_destroy() { unlist(this); }

// Sort order with the front hit first. Hits of different modules are compared by module first; the
// values of the hits themselves decide when that ties or when both come from the same module.
bool raycast_before(const RaycastResult& a, const RaycastResult& b) {
    if (a.module != b.module) {
        Camera* ca = a.module ? a.module->event_camera() : nullptr;
        Camera* cb = b.module ? b.module->event_camera() : nullptr;
        // Camera depth counts only when both modules have a camera. If one has none, the pair is
        // decided by the priorities below.
        if (ca && cb && ca->depth != cb->depth) return ca->depth > cb->depth;
        // A hit without a module gets the lowest possible priority and so sorts behind a module
        // with any higher one.
        int sa = a.module ? a.module->sort_order_priority() : std::numeric_limits<int>::min();
        int sb = b.module ? b.module->sort_order_priority() : std::numeric_limits<int>::min();
        if (sa != sb) return sa > sb;
        int ra = a.module ? a.module->render_order_priority() : std::numeric_limits<int>::min();
        int rb = b.module ? b.module->render_order_priority() : std::numeric_limits<int>::min();
        if (ra != rb) return ra > rb;
    }
    if (a.sorting_layer != b.sorting_layer) {
        // Layers are stored as ids and ordered by the value looked up for them. Two ids may give
        // the same value, in which case the comparison goes on.
        int va = sorting_layer::value_of(a.sorting_layer);
        int vb = sorting_layer::value_of(b.sorting_layer);
        if (va != vb) return va > vb;
    }
    if (a.sorting_order != b.sorting_order) return a.sorting_order > b.sorting_order;
    if (a.depth != b.depth) return a.depth > b.depth;
    // The direction turns here: layer, order and depth put the larger value first, distance and
    // index the smaller. With equal layer, order and depth in one module, a hit at distance 2
    // comes before one at 5.
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.index < b.index;
}

// ---- the event system ----

EventSystem* EventSystem::current() {
    // The system enabled last is the current one. When it is disabled, the one enabled before it
    // takes over again.
    auto& l = enabled_list<EventSystem>();
    return l.empty() ? nullptr : l.back();
}

EventSystem::~EventSystem() { unlist(this); }
void EventSystem::on_enable() { list_last(this); }
void EventSystem::on_disable() { unlist(this); }
void EventSystem::on_destroy() { unlist(this); }

void EventSystem::set_selected_game_object(GameObject* go) {
    // The select and deselect handlers run inside this method. A handler that tries to change the
    // selection gets an error and the running change goes on, so two changes cannot interleave or
    // recurse without end.
    if (selecting_) {
        log_error("EventSystem, SetSelectedGameObject while selecting " +
                  (selected_ ? clip_for_log(selected_->name()) : std::string("nothing")));
        return;
    }
    // Selecting the selected object again sends no events.
    if (selected_.get() == go) return;
    selecting_ = true;
    BaseEventData data;
    // Deselect goes out while selected_ still holds the old object, select after it holds the new
    // one. A destroyed object is dropped without a deselect.
    if (selected_ && !selected_->destroyed()) execute_events::execute(selected_.get(), data, EventHandlerKind::deselect);
    selected_ = Ref<GameObject>(go);
    // Null is a valid argument and just clears the selection.
    if (go) execute_events::execute(go, data, EventHandlerKind::select);
    selecting_ = false;
}

// Answers from the hover state that the input module on the same object stored when it last
// processed the pointer; no raycast is made here. False for an id that has not been seen, and for
// a finger that has been lifted, since its release clears the hover.
bool EventSystem::is_pointer_over_game_object(int pointer_id) const {
    auto* module = game_object() ? game_object()->get_component<StandaloneInputModule>() : nullptr;
    auto* data = module ? module->pointer_data(pointer_id) : nullptr;
    return data && data->pointer_enter && !data->pointer_enter->destroyed();
}

void EventSystem::raycast_all(PointerEventData& e, std::vector<RaycastResult>& out) {
    out.clear();
    // By index: a raycaster may enable or disable others while it runs.
    auto& list = BaseRaycaster::all();
    // The size is read again on each pass because list is the live list; an iterator or a stored
    // size could go stale when a raycaster changes it.
    for (size_t i = 0; i < list.size(); ++i) {
        BaseRaycaster* r = list[i];
        if (!r->is_active_and_enabled()) continue;
        // Keeps the raycaster alive through its own raycast call.
        Ref<BaseRaycaster> keep(r);
        r->raycast(e, out);
    }
    // Stable, so hits that compare equal stay in the order in which the raycasters added them.
    std::stable_sort(out.begin(), out.end(), raycast_before);
}

// ---- the input module ----

namespace {
// One observer shared by all input modules. Being a function-local static, it is built at first
// use.
StandaloneInputModule::Observer& observer() {
    static StandaloneInputModule::Observer o;
    return o;
}
// Used for pointer down, up and click only. The receiver is null when no object handled the event,
// so an observer also hears of presses that hit nothing.
void notify(EventHandlerKind kind, const PointerEventData& e, GameObject* receiver) {
    if (auto& o = observer()) o(kind, e, receiver);
}
}  // namespace

void StandaloneInputModule::set_observer(Observer o) { observer() = std::move(o); }

// Lookup only: an unknown id gives null and creates no entry, unlike data_for.
PointerEventData* StandaloneInputModule::pointer_data(int id) const {
    auto it = pointers_.find(id);
    return it == pointers_.end() ? nullptr : it->second.get();
}

// Gets the pointer's lasting data, made the first time an id appears. The press, click and drag
// logic relies on its fields carrying over from one frame to the next, so the same object must
// come back for the same id.
PointerEventData& StandaloneInputModule::data_for(int id) {
    auto& slot = pointers_[id];
    if (!slot) {
        slot = make_object<PointerEventData>();
        slot->pointer_id = id;
    }
    slot->reset();
    return *slot;
}

void StandaloneInputModule::raycast_into(PointerEventData& e) {
    auto* es = EventSystem::current();
    // hits_ is a member so that its storage can be reused. It is emptied again at the end, so that
    // no references to hit objects are held until the next raycast.
    hits_.clear();
    if (es) es->raycast_all(e, hits_);
    // Cleared before the search, so that with no hit the pointer is over nothing instead of over
    // the last frame's object.
    e.pointer_current_raycast.clear();
    for (auto& h : hits_)
        if (h.game_object) {
            e.pointer_current_raycast = h;
            break;
        }
    hits_.clear();
}

namespace {

// The nearest object that is an ancestor of both, where an object counts as its own ancestor: for
// a panel and a button inside it the result is the panel. Null when they share none or either is
// null.
GameObject* common_root(GameObject* a, GameObject* b) {
    for (GameObject* x = a; x; x = parent_of(x))
        for (GameObject* y = b; y; y = parent_of(y))
            if (x == y) return x;
    return nullptr;
}

// Moves the hover to enter, or to nothing for null. Ancestors shared by the old and new object
// stay hovered and hear nothing: going from button A to button B in one panel sends exit to A and
// enter to B, and none to the panel.
void exit_and_enter(PointerEventData& e, GameObject* enter) {
    // With no new object, or no known old one, there is no shared ancestor to spare, so whatever
    // is still hovered gets its exit.
    if (!enter || !e.pointer_enter) {
        // Innermost first, then any that left the hierarchy meanwhile.
        auto hovered = std::move(e.hovered);
        e.hovered.clear();
        for (GameObject* t = e.pointer_enter.get(); t; t = parent_of(t)) {
            auto it = std::find(hovered.begin(), hovered.end(), Ref<GameObject>(t));
            if (it == hovered.end()) continue;
            hovered.erase(it);
            execute_events::execute(t, e, EventHandlerKind::pointer_exit);
        }
        // These were entered earlier but are no longer among the parents of the old object, for
        // example after being moved elsewhere. Without this they would never hear an exit.
        for (auto& h : hovered) execute_events::execute(h.get(), e, EventHandlerKind::pointer_exit);
        if (!enter) {
            e.pointer_enter = {};
            return;
        }
    }
    // The usual case of a pointer staying on one object ends here, so enter is not sent on each
    // frame.
    if (e.pointer_enter.get() == enter) return;
    GameObject* root = common_root(e.pointer_enter.get(), enter);
    if (e.pointer_enter) {
        for (GameObject* t = e.pointer_enter.get(); t && t != root; t = parent_of(t)) {
            execute_events::execute(t, e, EventHandlerKind::pointer_exit);
            e.hovered.erase(std::remove(e.hovered.begin(), e.hovered.end(), Ref<GameObject>(t)), e.hovered.end());
        }
    }
    // Set before the calls, so an enter handler already sees the new object in the event. Enter
    // goes from the innermost object outwards.
    e.pointer_enter = Ref<GameObject>(enter);
    for (GameObject* t = enter; t && t != root; t = parent_of(t)) {
        execute_events::execute(t, e, EventHandlerKind::pointer_enter);
        e.hovered.push_back(Ref<GameObject>(t));
    }
}

}  // namespace

// Press and release may both be true in one frame; the two blocks then run in turn and a complete
// click comes out.
void StandaloneInputModule::process_press(PointerEventData& e, bool pressed, bool released, bool exit_on_release) {
    GameObject* current = e.pointer_current_raycast.game_object.get();
    if (pressed) {
        e.eligible_for_click = true;
        e.delta = {};
        e.dragging = false;
        e.use_drag_threshold = true;
        e.press_position = e.position;
        e.pointer_press_raycast = e.pointer_current_raycast;
        // Hover is brought up to date before the press, so an object gets its enter before its
        // down. A finger has no hover before it touches.
        if (e.pointer_enter.get() != current) exit_and_enter(e, current);
        GameObject* pressed_go = execute_events::execute_hierarchy(current, e, EventHandlerKind::pointer_down);
        notify(EventHandlerKind::pointer_down, e, pressed_go);
        // An object that handles clicks but not pointer down must still become the pressed object,
        // or its click would not match on release.
        if (!pressed_go) pressed_go = execute_events::get_event_handler(current, EventHandlerKind::pointer_click);
        float now = float(App::get().time().unscaled_time);
        // Counts quick repeated presses on one object: three presses, each within
        // double_click_time of the one before, give 1, 2 and 3. This must precede
        // set_pointer_press, which overwrites last_press with the by now empty pointer_press.
        if (pressed_go && pressed_go == e.last_press.get() && now - e.click_time < double_click_time)
            ++e.click_count;
        else
            e.click_count = 1;
        // The time of the press, not of the release, so the interval above runs from press to
        // press.
        e.click_time = now;
        e.set_pointer_press(pressed_go);
        e.raw_pointer_press = Ref<GameObject>(current);
        // Searched apart from the pressed object and often a different one: pressing a button
        // inside a draggable list presses the button, but a drag would go to the list.
        e.pointer_drag = Ref<GameObject>(execute_events::get_event_handler(current, EventHandlerKind::drag));
        if (e.pointer_drag)
            execute_events::execute(e.pointer_drag.get(), e, EventHandlerKind::initialize_potential_drag);
    }
    if (released) {
        // The up goes to the object that was pressed, wherever the pointer is now. With nothing
        // pressed execute returns false and the observer gets a null receiver.
        GameObject* press = e.pointer_press.get();
        bool up = execute_events::execute(press, e, EventHandlerKind::pointer_up);
        notify(EventHandlerKind::pointer_up, e, up ? press : nullptr);
        GameObject* click_handler = execute_events::get_event_handler(current, EventHandlerKind::pointer_click);
        // A click needs the release to resolve to the same object as the press, so sliding off a
        // button before letting go gives none. A drop is sent only when there is no click and a
        // drag is under way.
        if (press && press == click_handler && e.eligible_for_click) {
            execute_events::execute(press, e, EventHandlerKind::pointer_click);
            notify(EventHandlerKind::pointer_click, e, press);
        } else if (e.pointer_drag && e.dragging) {
            execute_events::execute_hierarchy(current, e, EventHandlerKind::drop);
        }
        e.eligible_for_click = false;
        // The press stays as the last press, for the next click's count.
        if (e.pointer_press) e.last_press = e.pointer_press;
        e.pointer_press = {};
        e.raw_pointer_press = {};
        // End of drag comes after up and after click or drop, while dragging and pointer_drag are
        // still set, so the handlers can read them.
        if (e.pointer_drag && e.dragging) execute_events::execute(e.pointer_drag.get(), e, EventHandlerKind::end_drag);
        e.dragging = false;
        e.pointer_drag = {};
        // A lifted finger is no longer over anything, so its hover ends. A mouse stays where it is
        // and only has its hover refreshed.
        if (exit_on_release) exit_and_enter(e, nullptr);
        else if (current != e.pointer_enter.get()) exit_and_enter(e, current);
    }
}

void StandaloneInputModule::process_move(PointerEventData& e) { exit_and_enter(e, e.pointer_current_raycast.game_object.get()); }

void StandaloneInputModule::process_drag(PointerEventData& e) {
    if (!e.is_pointer_moving() || !e.pointer_drag) return;
    if (!e.dragging) {
        auto* es = EventSystem::current();
        // Pixels the pointer must travel from the press position before a drag begins; 10 when
        // there is no event system to ask.
        float threshold = es ? float(es->pixel_drag_threshold) : 10.0f;
        Vector2 d{e.press_position.x - e.position.x, e.press_position.y - e.position.y};
        // Compares squares to avoid a root: with a threshold of 10, a move of (6, 8) gives 100 and
        // starts the drag, (6, 7) gives 85 and does not. A handler of initialize_potential_drag
        // can turn use_drag_threshold off, so that the first movement starts it.
        if (!e.use_drag_threshold || d.x * d.x + d.y * d.y >= threshold * threshold) {
            execute_events::execute(e.pointer_drag.get(), e, EventHandlerKind::begin_drag);
            e.dragging = true;
        }
    }
    // Asked again because the begin_drag handler has the event and may have cleared the drag
    // target.
    if (!e.dragging || !e.pointer_drag) return;
    // A drag takes the pointer from the pressed object: it gets its up and no click.
    if (e.pointer_press != e.pointer_drag) {
        execute_events::execute(e.pointer_press.get(), e, EventHandlerKind::pointer_up);
        e.eligible_for_click = false;
        if (e.pointer_press) e.last_press = e.pointer_press;
        e.pointer_press = {};
        e.raw_pointer_press = {};
    }
    execute_events::execute(e.pointer_drag.get(), e, EventHandlerKind::drag);
}

void StandaloneInputModule::process_touches() {
    auto touches = App::get().input().touches();  // a handler may change the input
    for (auto& t : touches) {
        PointerEventData& e = data_for(t.finger_id);
        // Holds the event data while handlers run, independent of the map it lives in.
        Ref<PointerEventData> keep(&e);
        bool pressed = t.phase == TouchPhase::began;
        bool released = t.phase == TouchPhase::ended || t.phase == TouchPhase::canceled;
        // A finger id can be used again, so at a new touch e.position is still where the former
        // one ended. Taking the difference would report a jump.
        e.delta = pressed ? Vector2{} : Vector2{t.position.x - e.position.x, t.position.y - e.position.y};
        e.position = t.position;
        e.button = PointerButton::left;
        e.scroll_delta = {};
        raycast_into(e);
        process_press(e, pressed, released, true);
        // The release has already ended the hover; a move here would enter the object again with
        // no finger on it.
        if (!released) {
            process_move(e);
            process_drag(e);
        }
    }
}

void StandaloneInputModule::process_mouse() {
    auto& in = App::get().input();
    Vector2 pos = in.mouse_position();
    // On the first pass there is no earlier position, so the delta is zero instead of the distance
    // from the default point.
    Vector2 delta = mouse_seen_ ? Vector2{pos.x - last_mouse_.x, pos.y - last_mouse_.y} : Vector2{};
    mouse_seen_ = true;
    last_mouse_ = pos;
    // The buttons use the ids -1, -2 and -3, for left and the two after it, so that each keeps its
    // own press and drag. The raycast is made once, for the left one, and copied to the others.
    PointerEventData& left = data_for(-1);
    Ref<PointerEventData> keep(&left);
    left.position = pos;
    left.delta = delta;
    left.scroll_delta = in.mouse_scroll_delta();
    left.button = PointerButton::left;
    raycast_into(left);
    for (int b = 0; b < 3; ++b) {
        PointerEventData& e = b == 0 ? left : data_for(-1 - b);
        Ref<PointerEventData> keep_e(&e);
        if (b > 0) {
            e.position = left.position;
            e.delta = left.delta;
            e.scroll_delta = left.scroll_delta;
            e.button = PointerButton(b);
            e.pointer_current_raycast = left.pointer_current_raycast;
        }
        process_press(e, in.mouse_button_down(b), in.mouse_button_up(b), false);
        // Steady hover tracking belongs to the left button's data. The other two change theirs
        // only at press and release, so plain movement does not send enter and exit three times.
        if (b == 0) process_move(e);
        process_drag(e);
    }
    // Goes to the nearest scroll handler at or above the object hit at the start of this pass.
    if (left.scroll_delta.x != 0 || left.scroll_delta.y != 0)
        execute_events::execute_hierarchy(left.pointer_current_raycast.game_object.get(), left, EventHandlerKind::scroll);
}

void StandaloneInputModule::process() {
    if (!is_active_and_enabled()) return;
    auto& in = App::get().input();
    // While there is any touch the mouse is left out for the frame, so one gesture is not handled
    // by both.
    if (in.touch_count() > 0) {
        process_touches();
        return;
    }
    bool mouse_active = in.mouse_present();
    // Without a reported mouse, a held button still counts, and so does one released in this
    // frame; otherwise that release would be lost and the object would stay pressed.
    for (int b = 0; b < 3 && !mouse_active; ++b) mouse_active = in.mouse_button(b) || in.mouse_button_up(b);
    if (mouse_active || in.mouse_scroll_delta().x != 0 || in.mouse_scroll_delta().y != 0) process_mouse();
}

// ---- registration ----

namespace {

// Scripts see the enumerator's number itself, so reordering the enumerators changes the ids they
// get.
int handler_id(EventHandlerKind k) { return int(k); }

// Accepts 0 up to cancel, which therefore has to stay the last enumerator. out is written only on
// success, so callers must not read it after false.
bool check_kind(int64_t id, EventHandlerKind& out) {
    if (id < 0 || id > int64_t(EventHandlerKind::cancel)) {
        log_error("ExecuteEvents, unknown handler " + std::to_string(id));
        return false;
    }
    out = EventHandlerKind(id);
    return true;
}

// A missing event returns false without a message, an unknown id logs an error. That pointer kinds
// get pointer data is left to execute.
bool script_execute(GameObject* target, BaseEventData* data, int handler) {
    EventHandlerKind k;
    if (!data || !check_kind(handler, k)) return false;
    return execute_events::execute(target, *data, k);
}
GameObject* script_execute_hierarchy(GameObject* root, BaseEventData* data, int handler) {
    EventHandlerKind k;
    if (!data || !check_kind(handler, k)) return nullptr;
    return execute_events::execute_hierarchy(root, *data, k);
}
GameObject* script_get_handler(GameObject* root, int handler) {
    EventHandlerKind k;
    return check_kind(handler, k) ? execute_events::get_event_handler(root, k) : nullptr;
}
bool script_can_handle(GameObject* go, int handler) {
    EventHandlerKind k;
    return check_kind(handler, k) && execute_events::can_handle(go, k);
}

// The scripts' ExecuteEvents: handlers travel as ids (ExecuteEvents.pointerClickHandler ...).
struct ExecuteEventsApi {
    // The registration takes its getter as a template argument, with no place for a runtime value,
    // so each kind needs a function of its own.
    template <EventHandlerKind K>
    static int id() {
        return handler_id(K);
    }
};

EventSystem* current_system() { return EventSystem::current(); }
GameObject* selected_of(EventSystem* es) { return es->current_selected_game_object(); }
void select(EventSystem* es, GameObject* go) { es->set_selected_game_object(go); }
// Without an id the question is about the mouse, whose left button has the id -1.
bool pointer_over(EventSystem* es) { return es->is_pointer_over_game_object(-1); }
bool pointer_over_id(EventSystem* es, int id) { return es->is_pointer_over_game_object(id); }

GameObject* enter_of(PointerEventData* e) { return e->pointer_enter.get(); }
GameObject* press_of(PointerEventData* e) { return e->pointer_press.get(); }
GameObject* raw_press_of(PointerEventData* e) { return e->raw_pointer_press.get(); }
GameObject* drag_of(PointerEventData* e) { return e->pointer_drag.get(); }
RaycastResult hit_of(PointerEventData* e) { return e->pointer_current_raycast; }
RaycastResult press_hit_of(PointerEventData* e) { return e->pointer_press_raycast; }
// Returns the sorted hits by value; a null event gives an empty list.
std::vector<RaycastResult> raycast_all_of(EventSystem* es, PointerEventData* e) {
    std::vector<RaycastResult> out;
    if (e) es->raycast_all(*e, out);
    return out;
}
GameObject* result_object(RaycastResult* r) { return r->game_object.get(); }
BaseRaycaster* result_module(RaycastResult* r) { return r->module.get(); }
int button_of(PointerEventData* e) { return int(e->button); }
bool used_of(BaseEventData* e) { return e->used(); }
void use_of(BaseEventData* e) { e->use(); }

}  // namespace

void register_event_system_types() {
    // A second run would add the frame hook again, and input would then be processed twice a
    // frame.
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    using K = EventHandlerKind;
    Class<RaycastResult>("RaycastResult")
        .property<&result_object>("gameObject")
        .property<&result_module>("module")
        .field<&RaycastResult::distance>("distance")
        .field<&RaycastResult::index>("index")
        .field<&RaycastResult::depth>("depth")
        .field<&RaycastResult::sorting_layer>("sortingLayer")
        .field<&RaycastResult::sorting_order>("sortingOrder")
        .field<&RaycastResult::world_position>("worldPosition")
        .field<&RaycastResult::world_normal>("worldNormal")
        .field<&RaycastResult::screen_position>("screenPosition")
        .property<&RaycastResult::is_valid>("isValid");
    Class<BaseEventData>::make<Object>("BaseEventData")
        .property<&used_of>("used")
        .method<&use_of>("Use")
        .property<&BaseEventData::selected_object>("selectedObject");
    Class<PointerEventData>::make<BaseEventData>("PointerEventData")
        .field<&PointerEventData::pointer_id>("pointerId")
        .field<&PointerEventData::position>("position")
        .field<&PointerEventData::delta>("delta")
        .field<&PointerEventData::press_position>("pressPosition")
        .field<&PointerEventData::scroll_delta>("scrollDelta")
        .field<&PointerEventData::click_count>("clickCount")
        .field<&PointerEventData::click_time>("clickTime")
        .field<&PointerEventData::dragging>("dragging")
        .field<&PointerEventData::use_drag_threshold>("useDragThreshold")
        .field<&PointerEventData::eligible_for_click>("eligibleForClick")
        .property<&button_of>("button")
        .property<&enter_of>("pointerEnter")
        .property<&press_of>("pointerPress")
        .property<&raw_press_of>("rawPointerPress")
        .property<&drag_of>("pointerDrag")
        .property<&hit_of>("pointerCurrentRaycast")
        .property<&press_hit_of>("pointerPressRaycast")
        .method<&PointerEventData::is_pointer_moving>("IsPointerMoving");
    Class<BaseRaycaster>::make<Behaviour>("BaseRaycaster");
    Class<EventSystem>::make<Behaviour>("EventSystem")
        .field<&EventSystem::pixel_drag_threshold>("pixelDragThreshold", true)
        .field<&EventSystem::send_navigation_events>("sendNavigationEvents", true)
        .static_property<&current_system>("current")
        .property<&selected_of>("currentSelectedGameObject")
        .method<&select>("SetSelectedGameObject")
        .method<&pointer_over>("IsPointerOverGameObject")
        .method<&pointer_over_id>("IsPointerOverGameObject")
        .method<&raycast_all_of>("RaycastAll");
    Class<StandaloneInputModule>::make<Behaviour>("StandaloneInputModule");
    Class<ExecuteEventsApi>("ExecuteEvents")
        .no_patch()
        .static_method<&script_execute>("Execute")
        .static_method<&script_execute_hierarchy>("ExecuteHierarchy")
        .static_method<&script_get_handler>("GetEventHandler")
        .static_method<&script_can_handle>("CanHandleEvent")
        .static_property<&ExecuteEventsApi::id<K::pointer_enter>>("pointerEnterHandler")
        .static_property<&ExecuteEventsApi::id<K::pointer_exit>>("pointerExitHandler")
        .static_property<&ExecuteEventsApi::id<K::pointer_down>>("pointerDownHandler")
        .static_property<&ExecuteEventsApi::id<K::pointer_up>>("pointerUpHandler")
        .static_property<&ExecuteEventsApi::id<K::pointer_click>>("pointerClickHandler")
        .static_property<&ExecuteEventsApi::id<K::initialize_potential_drag>>("initializePotentialDrag")
        .static_property<&ExecuteEventsApi::id<K::begin_drag>>("beginDragHandler")
        .static_property<&ExecuteEventsApi::id<K::drag>>("dragHandler")
        .static_property<&ExecuteEventsApi::id<K::end_drag>>("endDragHandler")
        .static_property<&ExecuteEventsApi::id<K::drop>>("dropHandler")
        .static_property<&ExecuteEventsApi::id<K::scroll>>("scrollHandler")
        .static_property<&ExecuteEventsApi::id<K::select>>("selectHandler")
        .static_property<&ExecuteEventsApi::id<K::deselect>>("deselectHandler")
        .static_property<&ExecuteEventsApi::id<K::submit>>("submitHandler")
        .static_property<&ExecuteEventsApi::id<K::cancel>>("cancelHandler");
    // The current event system's module turns the frame's input into events before the updates.
    App::get().add_frame_hook(App::Phase::frame_start, [] {
        // Looked up on each frame, so the hook follows a change of the current system and does
        // nothing while there is none.
        auto* es = EventSystem::current();
        if (!es || !es->game_object()) return;
        // Handlers called from process may destroy the system or the module, so both are held
        // until it returns.
        Ref<EventSystem> keep(es);
        if (auto* module = es->game_object()->get_component<StandaloneInputModule>()) {
            Ref<StandaloneInputModule> keep_module(module);
            guarded(module, [&] { module->process(); });
        }
    });
}

}  // namespace engine
