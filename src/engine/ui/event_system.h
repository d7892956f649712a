#pragma once
// The event system: raycasters find what lies under a pointer, the input module turns the
// frame's touches, mouse buttons and wheel into pointer events, and handlers (interfaces that
// components implement) receive them on the hit object or its nearest ancestor with a handler.
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/game_object.h"

namespace engine {

class BaseRaycaster;
class Camera;

struct RaycastResult {
    Ref<GameObject> game_object;
    Ref<BaseRaycaster> module;
    float distance = 0;
    float index = 0;
    int depth = 0;
    int sorting_layer = 0;  // a sorting layer id
    int sorting_order = 0;
    Vector3 world_position{};
    Vector3 world_normal{};
    Vector2 screen_position{};

    bool is_valid() const;
    void clear() { *this = RaycastResult{}; }
};

// What every event carries; a handler that uses the event marks it.
class BaseEventData : public Object {
    ENGINE_CLASS(BaseEventData)
public:
    bool used() const { return used_; }
    void use() { used_ = true; }
    void reset() { used_ = false; }
    GameObject* selected_object() const;

private:
    bool used_ = false;
};

enum class PointerButton { left = 0, right = 1, middle = 2 };

class PointerEventData : public BaseEventData {
    ENGINE_CLASS(PointerEventData)
public:
    // Touches: the finger id; the mouse: -1 left, -2 right, -3 middle.
    int pointer_id = 0;
    PointerButton button = PointerButton::left;
    Vector2 position{};
    Vector2 delta{};
    Vector2 press_position{};
    Vector2 scroll_delta{};
    int click_count = 0;
    float click_time = 0;
    bool dragging = false;
    bool use_drag_threshold = true;
    bool eligible_for_click = false;
    Ref<GameObject> pointer_enter;
    // The object that received the down (or handles the click), and the object actually hit.
    Ref<GameObject> pointer_press;
    Ref<GameObject> raw_pointer_press;
    Ref<GameObject> last_press;
    Ref<GameObject> pointer_drag;
    RaycastResult pointer_current_raycast;
    RaycastResult pointer_press_raycast;
    // The objects under the pointer that received enter, innermost first.
    std::vector<Ref<GameObject>> hovered;

    bool is_pointer_moving() const { return delta.x * delta.x + delta.y * delta.y > 0; }
    // Sets the pressed object; the one before becomes the last press.
    void set_pointer_press(GameObject* go);
};

// Handler interfaces. A component implements those it answers; an enabled, active behaviour
// (or any other component) of the target object receives the event.
struct PointerEnterHandler {
    virtual ~PointerEnterHandler() = default;
    virtual void on_pointer_enter(PointerEventData& e) = 0;
};
struct PointerExitHandler {
    virtual ~PointerExitHandler() = default;
    virtual void on_pointer_exit(PointerEventData& e) = 0;
};
struct PointerDownHandler {
    virtual ~PointerDownHandler() = default;
    virtual void on_pointer_down(PointerEventData& e) = 0;
};
struct PointerUpHandler {
    virtual ~PointerUpHandler() = default;
    virtual void on_pointer_up(PointerEventData& e) = 0;
};
struct PointerClickHandler {
    virtual ~PointerClickHandler() = default;
    virtual void on_pointer_click(PointerEventData& e) = 0;
};
struct InitializePotentialDragHandler {
    virtual ~InitializePotentialDragHandler() = default;
    virtual void on_initialize_potential_drag(PointerEventData& e) = 0;
};
struct BeginDragHandler {
    virtual ~BeginDragHandler() = default;
    virtual void on_begin_drag(PointerEventData& e) = 0;
};
struct DragHandler {
    virtual ~DragHandler() = default;
    virtual void on_drag(PointerEventData& e) = 0;
};
struct EndDragHandler {
    virtual ~EndDragHandler() = default;
    virtual void on_end_drag(PointerEventData& e) = 0;
};
struct DropHandler {
    virtual ~DropHandler() = default;
    virtual void on_drop(PointerEventData& e) = 0;
};
struct ScrollHandler {
    virtual ~ScrollHandler() = default;
    virtual void on_scroll(PointerEventData& e) = 0;
};
struct SelectHandler {
    virtual ~SelectHandler() = default;
    virtual void on_select(BaseEventData& e) = 0;
};
struct DeselectHandler {
    virtual ~DeselectHandler() = default;
    virtual void on_deselect(BaseEventData& e) = 0;
};
struct SubmitHandler {
    virtual ~SubmitHandler() = default;
    virtual void on_submit(BaseEventData& e) = 0;
};
struct CancelHandler {
    virtual ~CancelHandler() = default;
    virtual void on_cancel(BaseEventData& e) = 0;
};

// One value per handler interface; the scripts see them as ExecuteEvents.<name>Handler.
enum class EventHandlerKind {
    pointer_enter,
    pointer_exit,
    pointer_down,
    pointer_up,
    pointer_click,
    initialize_potential_drag,
    begin_drag,
    drag,
    end_drag,
    drop,
    scroll,
    select,
    deselect,
    submit,
    cancel,
};
const char* event_handler_name(EventHandlerKind kind);

namespace execute_events {
// Sends the event to every component of target with that handler, in component order; true
// when at least one ran. A pointer event needs PointerEventData (anything else is refused).
bool execute(GameObject* target, BaseEventData& data, EventHandlerKind kind);
// The object or its nearest ancestor with a handler receives it; that object, or none.
GameObject* execute_hierarchy(GameObject* root, BaseEventData& data, EventHandlerKind kind);
// The object or its nearest ancestor that can handle the event; none when nothing can.
GameObject* get_event_handler(GameObject* root, EventHandlerKind kind);
bool can_handle(GameObject* go, EventHandlerKind kind);
}  // namespace execute_events

// Finds what lies under a pointer. Enabled raycasters are listed for the event system.
class BaseRaycaster : public Behaviour {
    ENGINE_CLASS(BaseRaycaster)
public:
    virtual void raycast(PointerEventData& e, std::vector<RaycastResult>& out) = 0;
    virtual Camera* event_camera() const { return nullptr; }
    // Raycasters of different modules order by these first (higher first).
    virtual int sort_order_priority() const { return std::numeric_limits<int>::min(); }
    virtual int render_order_priority() const { return std::numeric_limits<int>::min(); }

    ~BaseRaycaster() override;
    // Enabled raycasters, in the order they were enabled.
    static const std::vector<BaseRaycaster*>& all();

    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;
};

// The engine's order of hits: front first.
bool raycast_before(const RaycastResult& a, const RaycastResult& b);

class StandaloneInputModule;

// The current event system is the one enabled last; its input module runs at the start of
// every frame, before the scene's updates.
class EventSystem : public Behaviour {
    ENGINE_CLASS(EventSystem)
public:
    int pixel_drag_threshold = 10;
    bool send_navigation_events = true;

    ~EventSystem() override;
    static EventSystem* current();
    GameObject* current_selected_game_object() const { return selected_.get(); }
    // Deselects the old object and selects the new one (their select handlers run).
    void set_selected_game_object(GameObject* go);
    // Whether the pointer (by id; -1 the mouse) is over an object that received enter.
    bool is_pointer_over_game_object(int pointer_id = -1) const;
    // Every raycaster's hits, front first.
    void raycast_all(PointerEventData& e, std::vector<RaycastResult>& out);

    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;

private:
    Ref<GameObject> selected_;
    bool selecting_ = false;
};

// Turns the frame's touches (each finger its own pointer), the mouse buttons (pointers -1, -2,
// -3) and the wheel into pointer events.
class StandaloneInputModule : public Behaviour {
    ENGINE_CLASS(StandaloneInputModule)
public:
    // What the module delivered: down, up and click, with the object that took each (none when
    // nothing did). For the player's log of scripted input.
    using Observer = std::function<void(EventHandlerKind, const PointerEventData&, GameObject* receiver)>;
    static void set_observer(Observer observer);

    float double_click_time = 0.3f;

    // One frame's input; the frame hook calls it on the current event system's module.
    void process();
    // The pointer's data while it is known (a finger that lifted keeps its click history).
    PointerEventData* pointer_data(int pointer_id) const;

private:
    PointerEventData& data_for(int id);
    void raycast_into(PointerEventData& e);
    void process_press(PointerEventData& e, bool pressed, bool released, bool exit_on_release);
    void process_move(PointerEventData& e);
    void process_drag(PointerEventData& e);
    void process_touches();
    void process_mouse();
    std::map<int, Ref<PointerEventData>> pointers_;
    std::vector<RaycastResult> hits_;
    Vector2 last_mouse_{};
    bool mouse_seen_ = false;
};

void register_event_system_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::RaycastResult);
