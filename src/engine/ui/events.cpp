/*
 * Keeps an event's two kinds of listeners: persistent calls, which name a method on a target
 * object and are run through reflection, and slots added at run time and removed by id or by
 * script function. A list of persistent calls is checked in full when it is set, and each call is
 * resolved again by the same rules when invoked. Slots removed during an invoke are only marked,
 * then erased once the outermost invoke ends, so indexes stay stable in between. Registration at
 * the end exposes the events to scripts.
 */
#include "engine/ui/events.h"

#include <fmt/format.h>

#include <optional>

#include "engine/log/log.h"

namespace engine {

namespace {

using reflect::Value;

// The argument a call passes, none for a call without one.
std::optional<Value> stored_argument(const PersistentCall& c, std::span<const Value> event_args) {
    switch (c.mode) {
        case PersistentListenerMode::event_defined:
            // Only the first of the event's arguments can be forwarded. With an empty span the
            // call is treated as one without an argument.
            if (event_args.empty()) return std::nullopt;
            return event_args[0];
        case PersistentListenerMode::void_: return std::nullopt;
        case PersistentListenerMode::object: return Value(c.object_argument);
        case PersistentListenerMode::int_: return Value(c.int_argument);
        case PersistentListenerMode::float_: return Value(c.float_argument);
        case PersistentListenerMode::string: return Value(c.string_argument);
        case PersistentListenerMode::bool_: return Value(c.bool_argument);
    }
    return std::nullopt;
}

// The type the call's argument has (for checking a call before it is made).
const reflect::TypeInfo* mode_type(PersistentListenerMode m, const reflect::TypeInfo* event_arg) {
    switch (m) {
        case PersistentListenerMode::event_defined: return event_arg;
        case PersistentListenerMode::void_: return nullptr;
        // Every object argument is typed as a plain object reference, whatever class it really
        // has, so the check before a call can't tell one class from another.
        case PersistentListenerMode::object: return &reflect::type_of<Ref<Object>>();
        case PersistentListenerMode::int_: return &reflect::type_of<int>();
        case PersistentListenerMode::float_: return &reflect::type_of<float>();
        case PersistentListenerMode::string: return &reflect::type_of<std::string>();
        case PersistentListenerMode::bool_: return &reflect::type_of<bool>();
    }
    return nullptr;
}

// Decides whether an argument may go to a parameter. Widening runs one way: an int fits a float
// parameter, but a float doesn't fit an int one. A struct must be of the parameter's class or
// derived from it, while for objects the kind alone is compared.
bool param_fits(const reflect::TypeInfo& param, const reflect::TypeInfo& arg) {
    using reflect::Kind;
    if (param.kind == Kind::Dynamic) return true;
    if (param.kind == Kind::Float) return arg.kind == Kind::Float || arg.kind == Kind::Int;
    if (param.kind == Kind::Object) return arg.kind == Kind::Object;
    if (param.kind == Kind::Struct) return arg.kind == Kind::Struct && arg.cls && param.cls && arg.cls->is_a(*param.cls);
    if (param.kind == Kind::Enum) return arg.kind == Kind::Int;
    return param.kind == arg.kind;
}

// What a call runs on its target: a method taking the argument (or none), or the setter of a
// property or field named "set_<name>".
struct Resolved {
    const reflect::Overload* overload = nullptr;
    const reflect::MemberInfo* setter = nullptr;
};

// A null arg means the call passes nothing, so only an overload without parameters matches and
// setters are ruled out. Methods win over setters, and the first fitting overload in declaration
// order is taken. If nothing fits, both pointers stay null.
Resolved resolve(const reflect::ClassInfo& cls, const std::string& name, const reflect::TypeInfo* arg) {
    Resolved r;
    if (auto* m = cls.find_method(name); m && !m->is_static) {
        for (auto& o : m->overloads) {
            if (arg ? o.params.size() == 1 && param_fits(o.params[0], *arg) : o.params.empty()) {
                r.overload = &o;
                return r;
            }
        }
    }
    // The length test demands at least one character after the prefix: "set_text" looks up the
    // member "text", while "set_" alone is rejected.
    if (arg && name.size() > 4 && name.compare(0, 4, "set_") == 0)
        if (auto* m = cls.find_member(std::string_view(name).substr(4)); m && m->set && !m->is_static && param_fits(m->type, *arg))
            r.setter = m;
    return r;
}

}  // namespace

// Checks every call before storing any, so a throw leaves the previous list in place. Calls with
// an empty target are stored unchecked and keep their position, which the index getters rely on.
void UIEventBase::set_persistent_calls(std::vector<PersistentCall> calls) {
    for (size_t i = 0; i < calls.size(); ++i) {
        auto& c = calls[i];
        if (!c.target) continue;  // an empty slot, as editors leave them: skipped when invoked
        auto* cls = c.target->reflected_class();
        auto* arg = mode_type(c.mode, arg_type_);
        // Without this test the null type would read as "no argument" in resolve, and a
        // parameterless method would be accepted for a call that is meant to forward the event's
        // value.
        if (c.mode == PersistentListenerMode::event_defined && !arg_type_)
            throw reflect::ReflectError(fmt::format("persistent call {}: this event passes no argument", i));
        auto r = cls ? resolve(*cls, c.method, arg) : Resolved{};
        if (!r.overload && !r.setter)
            throw reflect::ReflectError(fmt::format("persistent call {}: '{}' has no method '{}' taking {}", i,
                                                    cls ? cls->name : "?", clip_for_log(c.method),
                                                    arg ? reflect::type_name(*arg) : "no argument"));
    }
    calls_ = std::move(calls);
}

// An index out of range gives null, the same answer as a slot with no target.
Object* UIEventBase::persistent_target(int index) const {
    if (index < 0 || index >= int(calls_.size())) return nullptr;
    return calls_[size_t(index)].target.get();
}

std::string UIEventBase::persistent_method_name(int index) const {
    if (index < 0 || index >= int(calls_.size())) return {};
    return calls_[size_t(index)].method;
}

int UIEventBase::add_slot(reflect::Function script) {
    // The id is handed out from a counter, not taken from the position, because compacting shifts
    // positions while a caller may still hold the id.
    int id = next_id_++;
    slots_.push_back({id, std::move(script)});
    ++live_;
    return id;
}

void UIEventBase::remove_listener(int id) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].id != id || slots_[i].removed) continue;
        slots_[i].removed = true;
        // The script reference is dropped at once, even when the slot itself has to wait for an
        // invoke to finish.
        slots_[i].script.reset();
        --live_;
        dirty_ = true;
        break;
    }
    if (depth_ == 0) compact();
}

// Removes the first live slot that holds this function, either as the same reference or as another
// reference to an equal function. A function added twice therefore needs two removals.
void UIEventBase::remove_listener(const reflect::Function& fn) {
    if (!fn) return;
    for (auto& s : slots_)
        if (!s.removed && s.script && (s.script == fn || s.script->same_function(*fn))) {
            // The call may compact slots_ and invalidate the loop's iterators, so the loop must be
            // left right after it.
            remove_listener(s.id);
            return;
        }
}

// Clears the run-time slots only; persistent calls stay.
void UIEventBase::remove_all_listeners() {
    for (auto& s : slots_) {
        if (s.removed) continue;
        s.removed = true;
        s.script.reset();
        dirty_ = true;
    }
    live_ = 0;
    if (depth_ == 0) compact();
}

// Invokes can nest: going from depth 2 to 1 keeps the marked slots, and only the step to 0 erases
// them.
void UIEventBase::end_invoke() {
    if (--depth_ == 0) compact();
}

// Removed slots stay in place while an invoke runs over them (it walks by index).
void UIEventBase::compact() {
    if (!dirty_) return;
    dirty_ = false;
    // Walking from the back keeps the indexes still to be visited valid. With slots 1 and 3 of
    // four removed, 3 goes first and 1 is still slot 1. erase_at gets the same index straight
    // after each erase, so the order of the two must match.
    for (size_t i = slots_.size(); i-- > 0;) {
        if (!slots_[i].removed) continue;
        slots_.erase(slots_.begin() + std::ptrdiff_t(i));
        erase_at(i);
    }
}

void UIEventBase::invoke_persistent(std::span<const Value> args) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        const PersistentCall& c = calls_[i];
        // This reference keeps the target alive through the call, even if the called method
        // replaces the list of persistent calls.
        Ref<Object> target = c.target;
        if (!target || target->destroyed()) continue;  // its object died since the scene was read
        auto* cls = target->reflected_class();
        if (!cls) continue;
        auto arg = stored_argument(c, args);
        guarded(this, [&] {
            // Resolved anew on each invoke from the target's class and the call's mode; a call
            // that no longer resolves does nothing.
            auto r = resolve(*cls, c.method, mode_type(c.mode, arg_type_));
            if (r.overload) {
                std::vector<Value> call_args;
                if (arg) call_args.push_back(*arg);
                reflect::call(*r.overload, target.get(), std::move(call_args));
            } else if (r.setter) {
                // A setter is resolved only when the mode has an argument type, so a void call
                // never reaches this dereference. An event with an argument type must pass its
                // value here.
                reflect::set_member(*r.setter, target.get(), *arg);
            }
        });
    }
}

namespace {

template <class E>
void add_script_listener(E* e, reflect::Function fn) {
    e->add_listener(std::move(fn));
}
void remove_script_listener(UIEventBase* e, reflect::Function fn) { e->remove_listener(fn); }
void remove_all(UIEventBase* e) { e->remove_all_listeners(); }

template <class E>
void register_list(const char* name) {
    reflect::Class<E>::template make<UIEventBase>(name)
        .template method<&add_script_listener<E>>("AddListener")
        .template method<&E::invoke>("Invoke");
}

// Returns a copy, so a script that edits the list must assign it back for the change to take
// effect. The assignment goes through the full check and can throw.
std::vector<PersistentCall> calls_of(UIEventBase* e) { return e->persistent_calls(); }
void set_calls(UIEventBase* e, std::vector<PersistentCall> calls) { e->set_persistent_calls(std::move(calls)); }

}  // namespace

// Later calls return at once. The shared base is registered before the typed events built on it,
// and the void event before the click event that derives from it.
void register_event_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<PersistentListenerMode>("PersistentListenerMode")
        .value("EventDefined", PersistentListenerMode::event_defined)
        .value("Void", PersistentListenerMode::void_)
        .value("Object", PersistentListenerMode::object)
        .value("Int", PersistentListenerMode::int_)
        .value("Float", PersistentListenerMode::float_)
        .value("String", PersistentListenerMode::string)
        .value("Bool", PersistentListenerMode::bool_);
    Class<PersistentCall>("PersistentCall")
        .field<&PersistentCall::target>("target")
        .field<&PersistentCall::method>("methodName")
        .field<&PersistentCall::mode>("mode")
        .field<&PersistentCall::object_argument>("objectArgument")
        .field<&PersistentCall::int_argument>("intArgument")
        .field<&PersistentCall::float_argument>("floatArgument")
        .field<&PersistentCall::string_argument>("stringArgument")
        .field<&PersistentCall::bool_argument>("boolArgument");
    Class<UIEventBase>::make<Object>("UIEventBase")
        .embedded()
        .property<&calls_of, &set_calls>("persistentCalls", true)
        .method<&remove_script_listener>("RemoveListener")
        .method<&remove_all>("RemoveAllListeners")
        .method<&UIEventBase::persistent_event_count>("GetPersistentEventCount")
        .method<&UIEventBase::persistent_target>("GetPersistentTarget")
        .method<&UIEventBase::persistent_method_name>("GetPersistentMethodName");
    register_list<UIEventVoid>("UIEvent");
    register_list<UIEventBool>("UIEventBool");
    register_list<UIEventInt>("UIEventInt");
    register_list<UIEventFloat>("UIEventFloat");
    register_list<UIEventString>("UIEventString");
    register_list<UIEventVector2>("UIEventVector2");
    Class<ButtonClickedEvent>::make<UIEventVoid>("ButtonClickedEvent");
}

}  // namespace engine
