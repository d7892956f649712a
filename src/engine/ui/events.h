#pragma once
// UI event lists: what controls fire (a click, a new value). Two kinds of listener:
// persistent ones stored with the object in a scene document (a target object, a method name
// and an argument, called through the registry) and run-time ones added by code and scripts.
// Removing all listeners removes the run-time ones only; persistent ones stay with the object.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/guard.h"
#include "engine/object/object.h"
#include "engine/reflect/registry.h"

namespace engine {

// What a persistent listener passes: the event's own argument, nothing, or its stored argument.
enum class PersistentListenerMode { event_defined = 0, void_ = 1, object = 2, int_ = 3, float_ = 4, string = 5, bool_ = 6 };

struct PersistentCall {
    Ref<Object> target;
    std::string method;
    PersistentListenerMode mode = PersistentListenerMode::void_;
    Ref<Object> object_argument;
    int int_argument = 0;
    float float_argument = 0;
    std::string string_argument;
    bool bool_argument = false;
};

// What every list shares: the persistent calls and the run-time listener bookkeeping.
class UIEventBase : public Object {
    ENGINE_CLASS(UIEventBase)
public:
    const std::vector<PersistentCall>& persistent_calls() const { return calls_; }
    // Throws ReflectError when a call names a method its target does not have for its mode.
    void set_persistent_calls(std::vector<PersistentCall> calls);
    int persistent_event_count() const { return int(calls_.size()); }
    Object* persistent_target(int index) const;
    std::string persistent_method_name(int index) const;

    // Run-time listeners still listed (removed ones excluded).
    int listener_count() const { return live_; }
    // By the id add_listener returned; unknown ids do nothing.
    void remove_listener(int id);
    // The listener holding this script function (the first one added).
    void remove_listener(const reflect::Function& fn);
    void remove_all_listeners();

protected:
    // The listener slots; a typed list keeps its callables beside them by index.
    struct Slot {
        int id;
        reflect::Function script;  // set for script functions, to find them again
        bool removed = false;
    };
    int add_slot(reflect::Function script);
    // args: the event's arguments as values, passed to event-defined persistent calls.
    void invoke_persistent(std::span<const reflect::Value> args);
    void begin_invoke() { ++depth_; }
    void end_invoke();
    virtual void erase_at(size_t index) = 0;

    std::vector<Slot> slots_;
    // The registry's type of the list's argument, none for lists without one.
    const reflect::TypeInfo* arg_type_ = nullptr;

private:
    void compact();
    std::vector<PersistentCall> calls_;
    int next_id_ = 1;
    int live_ = 0;
    int depth_ = 0;
    bool dirty_ = false;
};

// A list of listeners taking A... (nothing, or one bool, int, float, string or 2D vector).
template <class... A>
class UIEvent : public UIEventBase {
    ENGINE_CLASS(UIEvent)
public:
    using Fn = std::function<void(A...)>;
    UIEvent() {
        if constexpr (sizeof...(A) == 1) arg_type_ = &reflect::type_of<A...>();
    }

    int add_listener(Fn fn) { return add(std::move(fn), {}); }
    // A script function; kept so that removing the same function finds it.
    int add_listener(reflect::Function fn) {
        auto call = reflect::Traits<Fn>::wrap(fn);
        return add(std::move(call), std::move(fn));
    }
    using UIEventBase::remove_listener;

    // Persistent calls, then the run-time listeners listed when the call began; one removed
    // meanwhile is skipped. A listener that throws is logged and the others still run.
    void invoke(A... a) {
        begin_invoke();
        if constexpr (sizeof...(A) == 0) {
            invoke_persistent({});
        } else {
            reflect::Value args[] = {reflect::to_value(a)...};
            invoke_persistent(args);
        }
        for (size_t i = 0, n = fns_.size(); i < n; ++i) {
            if (slots_[i].removed) continue;
            Fn fn = fns_[i];  // the listener may remove itself
            guarded(this, [&] { fn(a...); });
        }
        end_invoke();
    }

private:
    int add(Fn fn, reflect::Function script) {
        int id = add_slot(std::move(script));
        fns_.push_back(std::move(fn));
        return id;
    }
    void erase_at(size_t index) override { fns_.erase(fns_.begin() + std::ptrdiff_t(index)); }
    std::vector<Fn> fns_;
};

using UIEventVoid = UIEvent<>;
using UIEventBool = UIEvent<bool>;
using UIEventInt = UIEvent<int>;
using UIEventFloat = UIEvent<float>;
using UIEventString = UIEvent<std::string>;
using UIEventVector2 = UIEvent<Vector2>;

class ButtonClickedEvent : public UIEventVoid {
    ENGINE_CLASS(ButtonClickedEvent)
};

void register_event_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::PersistentCall);
