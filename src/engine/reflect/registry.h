#pragma once
// The reflection registry: one description per class (name, base, constructors, fields,
// properties, methods with overloads, which fields are serialised). Scene and template
// documents fill components through it, the script bindings are made from it.
//
// Calls go through a Frame: the caller (script binding, document loader, generic call)
// supplies arguments and takes results, so each caller converts values its own way and the
// generated thunks stay the same for all of them.
//
// Reference classes derive from engine::Object and are held by Ref; value types (vectors,
// colours, serialised pairs) are copied; enums travel as integers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/reflect/patch_slot.h"
#include "engine/reflect/value.h"

namespace engine {
class Object;
class GameObject;
class Component;
}  // namespace engine

namespace engine::reflect {

struct ClassInfo;

// Map: a table with text keys, elem its value type. Script: a script value kept by reference.
enum class Kind : uint8_t { Void, Bool, Int, Float, String, Bytes, Enum, Struct, Object, Function, List, Map, Dynamic, Script };

struct TypeInfo {
    Kind kind = Kind::Void;
    const ClassInfo* cls = nullptr;   // Enum, Struct, Object
    const TypeInfo* elem = nullptr;   // List, Map
    // A parameter the function writes back (in and out): scripts may leave it out and get its
    // value after the result.
    bool by_ref = false;
};
std::string type_name(const TypeInfo& t);

struct ReflectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Arguments and results of one call.
class Frame {
public:
    virtual ~Frame() = default;
    virtual int arg_count() const = 0;
    virtual bool arg_bool(int i) = 0;
    virtual int64_t arg_int(int i) = 0;
    virtual double arg_float(int i) = 0;
    virtual std::string_view arg_string(int i) = 0;                     // valid during the call
    virtual Object* arg_object(int i, const ClassInfo& cls) = 0;        // null for none
    virtual const void* arg_struct(int i, const ClassInfo& cls) = 0;    // valid during the call
    virtual Function arg_function(int i) = 0;                           // empty for none
    virtual Value arg_value(int i, const TypeInfo& t) = 0;              // lists, dynamic values

    virtual void ret_none() = 0;
    virtual void ret_bool(bool v) = 0;
    virtual void ret_int(int64_t v) = 0;
    virtual void ret_float(double v) = 0;
    virtual void ret_string(std::string_view v) = 0;
    virtual void ret_object(Object* v) = 0;                             // the frame takes a reference
    virtual void ret_struct(const ClassInfo& cls, const void* v) = 0;
    virtual void ret_value(const Value& v, const TypeInfo& t) = 0;
};

// self: the Object* of a reference class (as void*), the address of a value type, null for class-wide.
using Invoke = void (*)(void* self, Frame& f);

// The fast path of functions whose parameters and result are all numbers: they travel unboxed,
// integers (and enums and bools) in i, floating-point numbers in d.
union Num {
    int64_t i;
    double d;
};
using NumInvoke = void (*)(void* self, const Num* args, Num* result);

struct Overload {
    std::vector<TypeInfo> params;
    TypeInfo result;
    Invoke invoke = nullptr;
    std::string signature;  // "name(int,string)", distinguishes overloads
    PatchSlot* slot = nullptr;
    NumInvoke num_invoke = nullptr;  // set when every parameter and the result are numbers

    // Arguments a call must pass: trailing written-back parameters may be left out.
    int required_args() const {
        int n = int(params.size());
        while (n > 0 && params[size_t(n - 1)].by_ref) --n;
        return n;
    }
};

struct MethodInfo {
    std::string name;
    bool is_static = false;
    std::vector<Overload> overloads;
};

// A field or a property.
struct MemberInfo {
    std::string name;
    TypeInfo type;
    bool is_static = false;
    bool is_property = false;
    bool serialized = false;
    Invoke get = nullptr;  // returns the value as the frame's result
    Invoke set = nullptr;  // reads argument 0; null when read-only
    PatchSlot* get_slot = nullptr;  // properties only
    PatchSlot* set_slot = nullptr;
    // Fields: assigns the field of one instance to another (self as for get), for copies.
    void (*copy)(void* from, void* to) = nullptr;
};

struct EnumItem {
    std::string name;
    int64_t value;
};

enum class ClassKind : uint8_t { Reference, Value, Enum, Static };

struct ClassInfo {
    std::string name;
    ClassKind kind = ClassKind::Reference;
    const ClassInfo* base = nullptr;
    bool registered = false;
    // Reached by the scripts' generated bindings; false: by reflection only. Both come from this description.
    bool exported = true;
    // False for classes declared without patch slots (generic helpers and the like).
    bool patchable = true;
    // Objects owned by the field that holds them (a control's event list): a document fills
    // them in place and a copy of the holder copies their serialised members into its own.
    bool embedded = false;
    // The described C++ type.
    const std::type_info* cpp_type = nullptr;
    std::vector<Overload> constructors;
    std::vector<MemberInfo> members;
    std::vector<MethodInfo> methods;
    std::vector<EnumItem> enum_items;

    // Value types.
    size_t size = 0;
    void (*construct)(void* at) = nullptr;
    void (*copy)(const void* from, void* to) = nullptr;
    void (*destroy)(void* at) noexcept = nullptr;

    // Components: adds one to a scene object.
    Component* (*add_to)(GameObject& go) = nullptr;
    // Reference classes: whether a dynamic object is of this class (for checked downcasts).
    bool (*is_instance)(const Object* o) = nullptr;

    bool is_a(const ClassInfo& other) const;
    // This class or a base is embedded.
    bool is_embedded() const {
        for (auto* c = this; c; c = c->base)
            if (c->embedded) return true;
        return false;
    }
    const MemberInfo* find_member(std::string_view n) const;  // searches the bases too
    const MethodInfo* find_method(std::string_view n) const;
    const EnumItem* find_enum(std::string_view n) const;
    // The patch slot of a member named "Add", "Add(int,int)", ".ctor", ".ctor(float,float)",
    // "get_x" or "set_x" (property accessors); declared here, not in the bases. Null with a
    // reason in *why when there is none or the name is ambiguous.
    PatchSlot* find_patch_slot(std::string_view member, std::string* why = nullptr) const;
    // Constructors, methods and property accessors declared here whose body has no macro line
    // for its slot ("Class.Add(int)"); empty for a class without patch slots.
    std::vector<std::string> members_without_slot() const;
    // Serialised members, the bases' first.
    std::vector<const MemberInfo*> serialized_members() const;
    StructValue make_struct() const;
    StructValue copy_struct(const void* from) const;
};

template <class T>
ClassInfo& class_info() {
    static ClassInfo ci;
    return ci;
}

class Registry {
public:
    static Registry& instance();
    const ClassInfo* find(std::string_view name) const;
    void add(ClassInfo& cls);
    const std::vector<ClassInfo*>& classes() const { return order_; }

private:
    std::unordered_map<std::string, ClassInfo*> by_name_;
    std::vector<ClassInfo*> order_;
};

// A Frame over plain values: the generic call path (documents, patch slots, tests).
class ValueFrame final : public Frame {
public:
    explicit ValueFrame(std::vector<Value> args) : args_(std::move(args)) {}
    std::vector<Value>& results() { return results_; }

    int arg_count() const override { return int(args_.size()); }
    bool arg_bool(int i) override;
    int64_t arg_int(int i) override;
    double arg_float(int i) override;
    std::string_view arg_string(int i) override;
    Object* arg_object(int i, const ClassInfo& cls) override;
    const void* arg_struct(int i, const ClassInfo& cls) override;
    Function arg_function(int i) override;
    Value arg_value(int i, const TypeInfo& t) override;
    void ret_none() override;
    void ret_bool(bool v) override;
    void ret_int(int64_t v) override;
    void ret_float(double v) override;
    void ret_string(std::string_view v) override;
    void ret_object(Object* v) override;
    void ret_struct(const ClassInfo& cls, const void* v) override;
    void ret_value(const Value& v, const TypeInfo& t) override;

private:
    const Value& at(int i) const;
    std::vector<Value> args_;
    std::vector<Value> results_;
};

// Generic access through the description; these throw ReflectError on misuse.
Value get_member(const MemberInfo& m, void* self);
void set_member(const MemberInfo& m, void* self, Value v);
std::vector<Value> call(const Overload& o, void* self, std::vector<Value> args);
// Whether a value can be passed as a parameter of this type (overload choice on the generic path).
bool value_matches(const Value& v, const TypeInfo& t);

// ---- type traits: how a C++ type travels through a Frame and a Value ----

template <class T>
struct is_value_type : std::false_type {};

template <class T, class = void>
struct Traits;

template <class T>
using traits_of = Traits<std::remove_cvref_t<T>>;

template <class T>
const TypeInfo& type_of() { return traits_of<T>::type(); }

template <class T>
Value to_value(const T& v) { return traits_of<T>::to_value(v); }

template <class T>
std::remove_cvref_t<T> from_value(const Value& v) { return traits_of<T>::from_value(v); }

template <>
struct Traits<bool> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Bool}; return t; }
    static bool get(Frame& f, int i) { return f.arg_bool(i); }
    static void put(Frame& f, bool v) { f.ret_bool(v); }
    static Value to_value(bool v) { return Value(v); }
    static bool from_value(const Value& v);
};

template <class T>
struct Traits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Int}; return t; }
    static T get(Frame& f, int i) { return static_cast<T>(f.arg_int(i)); }
    static void put(Frame& f, T v) { f.ret_int(static_cast<int64_t>(v)); }
    static Value to_value(T v) { return Value(static_cast<int64_t>(v)); }
    static T from_value(const Value& v) {
        if (auto p = v.get_if<int64_t>()) return static_cast<T>(*p);
        if (auto p = v.get_if<double>()) return static_cast<T>(*p);
        throw ReflectError("expected a number, got " + v.describe());
    }
};

template <class T>
struct Traits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Float}; return t; }
    static T get(Frame& f, int i) { return static_cast<T>(f.arg_float(i)); }
    static void put(Frame& f, T v) { f.ret_float(static_cast<double>(v)); }
    static Value to_value(T v) { return Value(static_cast<double>(v)); }
    static T from_value(const Value& v) {
        if (v.is_number()) return static_cast<T>(v.as_number());
        throw ReflectError("expected a number, got " + v.describe());
    }
};

template <>
struct Traits<std::string> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::String}; return t; }
    static std::string get(Frame& f, int i) { return std::string(f.arg_string(i)); }
    static void put(Frame& f, const std::string& v) { f.ret_string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
    static std::string from_value(const Value& v);
};

template <>
struct Traits<std::string_view> {
    static const TypeInfo& type() { return Traits<std::string>::type(); }
    static std::string_view get(Frame& f, int i) { return f.arg_string(i); }
    static void put(Frame& f, std::string_view v) { f.ret_string(v); }
    static Value to_value(std::string_view v) { return Value(std::string(v)); }
    // Only while the value lives: for native callbacks called with the value at hand.
    static std::string_view from_value(const Value& v) {
        if (auto p = v.get_if<std::string>()) return *p;
        if (v.is_none()) return {};
        throw ReflectError("expected a string, got " + v.describe());
    }
};

using Bytes = std::vector<uint8_t>;
template <>
struct Traits<Bytes> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Bytes}; return t; }
    static Bytes get(Frame& f, int i) {
        auto s = f.arg_string(i);
        return Bytes(s.begin(), s.end());
    }
    static void put(Frame& f, const Bytes& v) {
        f.ret_string(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    }
    static Value to_value(const Bytes& v) { return Value(std::string(v.begin(), v.end())); }
    static Bytes from_value(const Value& v) {
        auto s = Traits<std::string>::from_value(v);
        return Bytes(s.begin(), s.end());
    }
};

// A shared output buffer (the cipher's) crosses as a copy of its bytes; none for none. Coming
// back (a patch's result) the bytes are kept in a buffer of their own until the next such result.
template <>
struct Traits<const Bytes*> {
    static const TypeInfo& type() { return Traits<Bytes>::type(); }
    static void put(Frame& f, const Bytes* v) {
        if (v)
            Traits<Bytes>::put(f, *v);
        else
            f.ret_value(Value(), type());
    }
    static Value to_value(const Bytes* v) { return v ? Traits<Bytes>::to_value(*v) : Value(); }
    static const Bytes* from_value(const Value& v) {
        if (v.is_none()) return nullptr;
        thread_local Bytes kept;
        kept = Traits<Bytes>::from_value(v);
        return &kept;
    }
};

template <class E>
struct Traits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Enum, &class_info<E>()}; return t; }
    static E get(Frame& f, int i) { return static_cast<E>(f.arg_int(i)); }
    static void put(Frame& f, E v) { f.ret_int(static_cast<int64_t>(v)); }
    static Value to_value(E v) { return Value(static_cast<int64_t>(v)); }
    static E from_value(const Value& v) { return static_cast<E>(Traits<int64_t>::from_value(v)); }
};

template <class T>
struct Traits<T, std::enable_if_t<is_value_type<T>::value>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Struct, &class_info<T>()}; return t; }
    static const T& get(Frame& f, int i) { return *static_cast<const T*>(f.arg_struct(i, class_info<T>())); }
    static void put(Frame& f, const T& v) { f.ret_struct(class_info<T>(), &v); }
    static Value to_value(const T& v) { return Value(class_info<T>().copy_struct(&v)); }
    static T from_value(const Value& v) {
        auto s = v.get_if<StructValue>();
        if (!s || !s->cls || !s->cls->is_a(class_info<T>()))
            throw ReflectError("expected " + class_info<T>().name + ", got " + v.describe());
        return *static_cast<const T*>(s->data.get());
    }
};

namespace detail {
Object* object_from_value(const Value& v, const ClassInfo& cls);
}

template <class T>
struct Traits<Ref<T>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Object, &class_info<T>()}; return t; }
    static Ref<T> get(Frame& f, int i) { return Ref<T>(static_cast<T*>(f.arg_object(i, class_info<T>()))); }
    static void put(Frame& f, const Ref<T>& v) { f.ret_object(v.get()); }
    static Value to_value(const Ref<T>& v) { return Value(Ref<Object>(v.get())); }
    static Ref<T> from_value(const Value& v) {
        return Ref<T>(static_cast<T*>(detail::object_from_value(v, class_info<T>())));
    }
};

template <class T>
struct Traits<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>>> {
    using U = std::remove_cv_t<T>;
    static const TypeInfo& type() { return Traits<Ref<U>>::type(); }
    static T* get(Frame& f, int i) { return static_cast<U*>(f.arg_object(i, class_info<U>())); }
    static void put(Frame& f, T* v) { f.ret_object(const_cast<U*>(v)); }
    static Value to_value(T* v) { return Value(Ref<Object>(const_cast<U*>(v))); }
    static T* from_value(const Value& v) { return static_cast<U*>(detail::object_from_value(v, class_info<U>())); }
};

template <>
struct Traits<Function> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Function}; return t; }
    static Function get(Frame& f, int i) { return f.arg_function(i); }
    static void put(Frame& f, const Function& v) { f.ret_value(Value(v), type()); }
    static Value to_value(const Function& v) { return Value(v); }
    static Function from_value(const Value& v);
};

template <>
struct Traits<Value> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Dynamic}; return t; }
    static Value get(Frame& f, int i) { return f.arg_value(i, type()); }
    static void put(Frame& f, const Value& v) { f.ret_value(v, type()); }
    static Value to_value(const Value& v) { return v; }
    static Value from_value(const Value& v) { return v; }
};

// A script value kept by reference, as the bindings hand it over; none for nil. Native code that
// knows the script environment turns it back into its own reference type.
template <>
struct Traits<std::shared_ptr<ScriptRef>> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Script}; return t; }
    static std::shared_ptr<ScriptRef> get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const std::shared_ptr<ScriptRef>& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const std::shared_ptr<ScriptRef>& v) { return v ? Value(v) : Value(); }
    static std::shared_ptr<ScriptRef> from_value(const Value& v);
};

// A native callback as a function value: converts the arguments and the result.
template <class R, class... A>
class NativeCallable final : public Callable {
public:
    explicit NativeCallable(std::function<R(A...)> fn) : fn_(std::move(fn)) {}
    std::vector<Value> call(std::span<const Value> args) override {
        if (args.size() < sizeof...(A))
            throw ReflectError("a native callback takes " + std::to_string(sizeof...(A)) + " arguments, got " +
                               std::to_string(args.size()));
        return run(args, std::index_sequence_for<A...>{});
    }

private:
    template <size_t... I>
    std::vector<Value> run(std::span<const Value> args, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            fn_(Traits<std::remove_cvref_t<A>>::from_value(args[I])...);
            return {};
        } else {
            return {Traits<std::remove_cvref_t<R>>::to_value(fn_(Traits<std::remove_cvref_t<A>>::from_value(args[I])...))};
        }
    }
    std::function<R(A...)> fn_;
};

// A native callback parameter made from a function value: calls it with converted arguments.
// Coming back, a native callback becomes a function value.
template <class R, class... A>
struct Traits<std::function<R(A...)>> {
    using Fn = std::function<R(A...)>;
    static const TypeInfo& type() { return Traits<Function>::type(); }
    static Fn wrap(Function fn) {
        if (!fn) return {};
        return [fn = std::move(fn)](A... a) -> R {
            Value args[] = {Value(), reflect::to_value<A>(a)...};
            Value res[1];
            fn->call_into(std::span<const Value>(args + 1, sizeof...(A)), std::span<Value>(res, std::is_void_v<R> ? 0 : 1));
            if constexpr (!std::is_void_v<R>) return reflect::from_value<R>(res[0]);
        };
    }
    static Fn get(Frame& f, int i) { return wrap(f.arg_function(i)); }
    static void put(Frame& f, const Fn& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const Fn& v) {
        if (!v) return {};
        return Value(Function(std::make_shared<NativeCallable<R, A...>>(v)));
    }
    static Fn from_value(const Value& v) { return wrap(Traits<Function>::from_value(v)); }
};

// Optional values: none crosses as nil.
template <class T>
struct Traits<std::optional<T>> {
    static const TypeInfo& type() { return traits_of<T>::type(); }
    static std::optional<T> get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const std::optional<T>& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const std::optional<T>& v) { return v ? traits_of<T>::to_value(*v) : Value(); }
    static std::optional<T> from_value(const Value& v) {
        if (v.is_none()) return std::nullopt;
        return traits_of<T>::from_value(v);
    }
};

template <class T>
struct Traits<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    static const TypeInfo& type() {
        static const TypeInfo t{Kind::List, nullptr, &traits_of<T>::type()};
        return t;
    }
    static std::vector<T> get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const std::vector<T>& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const std::vector<T>& v) {
        List l;
        l.reserve(v.size());
        // const: a list of bools hands out values, not references.
        for (const auto& e : v) l.push_back(reflect::to_value<T>(e));
        return Value(std::move(l));
    }
    static std::vector<T> from_value(const Value& v) {
        std::vector<T> out;
        if (v.is_none()) return out;
        auto l = v.get_if<std::shared_ptr<List>>();
        if (!l || !*l) throw ReflectError("expected a list, got " + v.describe());
        out.reserve((*l)->size());
        for (auto& e : **l) out.push_back(reflect::from_value<T>(e));
        return out;
    }
};

// Maps with text keys cross as tables with text keys.
template <class M>
struct MapTraits {
    using T = typename M::mapped_type;
    static const TypeInfo& type() {
        static const TypeInfo t{Kind::Map, nullptr, &traits_of<T>::type()};
        return t;
    }
    static M get(Frame& f, int i) { return from_value(f.arg_value(i, type())); }
    static void put(Frame& f, const M& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const M& v) {
        Map m;
        for (auto& [k, e] : v) m.emplace(k, reflect::to_value<T>(e));
        return Value(std::move(m));
    }
    static M from_value(const Value& v) {
        M out;
        if (v.is_none()) return out;
        auto m = v.get_if<std::shared_ptr<Map>>();
        if (!m || !*m) throw ReflectError("expected a table with text keys, got " + v.describe());
        for (auto& [k, e] : **m) out.emplace(k, reflect::from_value<T>(e));
        return out;
    }
};
template <class T>
struct Traits<std::map<std::string, T>> : MapTraits<std::map<std::string, T>> {};
template <class T>
struct Traits<std::unordered_map<std::string, T>> : MapTraits<std::unordered_map<std::string, T>> {};

template <>
struct Traits<void> {
    static const TypeInfo& type() { static const TypeInfo t{Kind::Void}; return t; }
};

// ---- thunks made from member pointers ----

namespace detail {

template <class T>
T* self_cast(void* self) {
    if constexpr (std::is_base_of_v<Object, T>)
        return static_cast<T*>(static_cast<Object*>(self));
    else
        return static_cast<T*>(self);
}

template <class T>
void* to_self(T* p) {
    if constexpr (std::is_base_of_v<Object, T>)
        return static_cast<Object*>(p);
    else
        return p;
}

template <class F>
struct fn_traits;
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...)> {
    using cls = C;
    using ret = R;
    using args = std::tuple<A...>;
    static constexpr bool member = true;
};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) const> : fn_traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) noexcept> : fn_traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) const noexcept> : fn_traits<R (C::*)(A...)> {};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using cls = void;
    using ret = R;
    using args = std::tuple<A...>;
    static constexpr bool member = false;
};
template <class R, class... A>
struct fn_traits<R (*)(A...) noexcept> : fn_traits<R (*)(A...)> {};

template <class R, class Call>
void put_result(Frame& f, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        f.ret_none();
    } else {
        traits_of<R>::put(f, call());
    }
}

// A non-const lvalue reference to a value (not to an object): the function writes it back.
template <class A>
inline constexpr bool is_out_param =
    std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>> &&
    !std::is_base_of_v<Object, std::remove_cvref_t<A>>;

template <class A>
TypeInfo param_type() {
    TypeInfo t = type_of<A>();
    t.by_ref = is_out_param<A>;
    return t;
}

// Passed by value as a number (integers, floating-point numbers, enums).
template <class A>
inline constexpr bool is_num_param =
    !std::is_reference_v<A> && (std::is_arithmetic_v<A> || std::is_enum_v<A>) && !std::is_same_v<A, bool>;
template <class R>
inline constexpr bool is_num_result = std::is_void_v<R> || std::is_arithmetic_v<R> || std::is_enum_v<R>;

template <class A>
A num_arg(const Num& n) {
    if constexpr (std::is_floating_point_v<A>)
        return static_cast<A>(n.d);
    else
        return static_cast<A>(n.i);
}

template <class R, class Call>
void num_result(Num* out, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
    } else if constexpr (std::is_floating_point_v<R>) {
        out->d = static_cast<double>(call());
    } else {
        out->i = static_cast<int64_t>(call());
    }
}

template <class Tuple>
struct params_of;
template <class... A>
struct params_of<std::tuple<A...>> {
    static std::vector<TypeInfo> get() { return {param_type<A>()...}; }
    static constexpr bool has_out = (is_out_param<A> || ...);
    static constexpr bool numbers = (is_num_param<A> && ...);
};

// Calls fn with the arguments of a function that writes some back: each is read into a local
// (a left-out one starts as its type's default), and those written back are returned after
// the result, in order.
template <class R, class Args, size_t Skip, class Call, size_t... I>
void call_with_out(Frame& f, Call&& call, std::index_sequence<I...>) {
    using Locals = std::tuple<std::remove_cvref_t<std::tuple_element_t<I + Skip, Args>>...>;
    auto arg = [&f]<size_t K>(std::integral_constant<size_t, K>) {
        using A = std::remove_cvref_t<std::tuple_element_t<K + Skip, Args>>;
        if (int(K) >= f.arg_count()) return A{};
        return A(traits_of<A>::get(f, int(K)));
    };
    Locals locals{arg(std::integral_constant<size_t, I>{})...};
    put_result<R>(f, [&]() -> decltype(auto) { return call(std::get<I>(locals)...); });
    auto put_out = [&]<size_t K>(std::integral_constant<size_t, K>) {
        if constexpr (is_out_param<std::tuple_element_t<K + Skip, Args>>)
            traits_of<std::tuple_element_t<K + Skip, Args>>::put(f, std::get<K>(locals));
    };
    (put_out(std::integral_constant<size_t, I>{}), ...);
}

// Instance method of T: a member function, or a free function whose first parameter is T*.
template <auto M, class T>
struct MethodThunk {
    using Tr = fn_traits<decltype(M)>;
    static void invoke(void* self, Frame& f) { run(self, f, std::make_index_sequence<std::tuple_size_v<typename Tr::args>>{}); }
    template <size_t... I>
    static void run(void* self, Frame& f, std::index_sequence<I...>) {
        T* s = self_cast<T>(self);
        if constexpr (Tr::member && params_of<typename Tr::args>::has_out) {
            call_with_out<typename Tr::ret, typename Tr::args, 0>(
                f, [s](auto&... a) -> decltype(auto) { return (s->*M)(a...); }, std::index_sequence<I...>{});
        } else if constexpr (Tr::member) {
            put_result<typename Tr::ret>(f, [&]() -> decltype(auto) {
                return (s->*M)(traits_of<std::tuple_element_t<I, typename Tr::args>>::get(f, int(I))...);
            });
        } else if constexpr (params_of<typename Tr::args>::has_out) {
            call_with_out<typename Tr::ret, typename Tr::args, 1>(
                f, [s](auto&... a) -> decltype(auto) { return M(s, a...); },
                std::make_index_sequence<std::tuple_size_v<typename Tr::args> - 1>{});
        } else {
            run_free(s, f, std::make_index_sequence<std::tuple_size_v<typename Tr::args> - 1>{});
        }
    }
    template <size_t... I>
    static void run_free(T* s, Frame& f, std::index_sequence<I...>) {
        put_result<typename Tr::ret>(f, [&]() -> decltype(auto) {
            return M(s, traits_of<std::tuple_element_t<I + 1, typename Tr::args>>::get(f, int(I))...);
        });
    }
    static std::vector<TypeInfo> params() {
        auto p = params_of<typename Tr::args>::get();
        if constexpr (!Tr::member) p.erase(p.begin());
        return p;
    }
    static constexpr bool numbers =
        Tr::member && params_of<typename Tr::args>::numbers && is_num_result<typename Tr::ret>;
    static NumInvoke num() {
        if constexpr (numbers)
            return [](void* self, const Num* a, Num* r) {
                num_run(self_cast<T>(self), a, r, std::make_index_sequence<std::tuple_size_v<typename Tr::args>>{});
            };
        else
            return nullptr;
    }
    template <size_t... I>
    static void num_run(T* s, const Num* a, Num* r, std::index_sequence<I...>) {
        num_result<typename Tr::ret>(r, [&] { return (s->*M)(num_arg<std::tuple_element_t<I, typename Tr::args>>(a[I])...); });
    }
};

template <auto F>
struct StaticThunk {
    using Tr = fn_traits<decltype(F)>;
    static NumInvoke num() {
        if constexpr (params_of<typename Tr::args>::numbers && is_num_result<typename Tr::ret>)
            return [](void*, const Num* a, Num* r) { num_run(a, r, std::make_index_sequence<std::tuple_size_v<typename Tr::args>>{}); };
        else
            return nullptr;
    }
    template <size_t... I>
    static void num_run(const Num* a, Num* r, std::index_sequence<I...>) {
        num_result<typename Tr::ret>(r, [&] { return F(num_arg<std::tuple_element_t<I, typename Tr::args>>(a[I])...); });
    }
    static void invoke(void*, Frame& f) { run(f, std::make_index_sequence<std::tuple_size_v<typename Tr::args>>{}); }
    template <size_t... I>
    static void run(Frame& f, std::index_sequence<I...>) {
        if constexpr (params_of<typename Tr::args>::has_out)
            call_with_out<typename Tr::ret, typename Tr::args, 0>(
                f, [](auto&... a) -> decltype(auto) { return F(a...); }, std::index_sequence<I...>{});
        else
            put_result<typename Tr::ret>(f, [&]() -> decltype(auto) {
                return F(traits_of<std::tuple_element_t<I, typename Tr::args>>::get(f, int(I))...);
            });
    }
};

template <class T, class... A>
struct CtorThunk {
    static void invoke(void*, Frame& f) { run(f, std::index_sequence_for<A...>{}); }
    template <size_t... I>
    static void run(Frame& f, std::index_sequence<I...>) {
        if constexpr (std::is_base_of_v<Object, T>) {
            Ref<T> obj(new T(traits_of<A>::get(f, int(I))...));
            f.ret_object(obj.get());
        } else {
            T v{traits_of<A>::get(f, int(I))...};
            traits_of<T>::put(f, v);
        }
    }
};

template <class M>
struct member_ptr;
template <class C, class F>
struct member_ptr<F C::*> {
    using cls = C;
    using type = F;
};

template <auto P, class T>
struct FieldThunk {
    using F = typename member_ptr<decltype(P)>::type;
    static void get(void* self, Frame& f) { traits_of<F>::put(f, self_cast<T>(self)->*P); }
    static void set(void* self, Frame& f) { self_cast<T>(self)->*P = traits_of<F>::get(f, 0); }
    static void copy(void* from, void* to) { self_cast<T>(to)->*P = self_cast<T>(from)->*P; }
};

template <auto P>
struct StaticFieldThunk {
    using F = std::remove_pointer_t<decltype(P)>;
    static void get(void*, Frame& f) { traits_of<F>::put(f, *P); }
    static void set(void*, Frame& f) { *P = traits_of<F>::get(f, 0); }
};

template <auto G, auto S, class T>
struct PropertyThunk {
    using R = typename fn_traits<decltype(G)>::ret;
    static void get(void* self, Frame& f) {
        T* s = self_cast<T>(self);
        if constexpr (fn_traits<decltype(G)>::member)
            traits_of<R>::put(f, (s->*G)());
        else
            traits_of<R>::put(f, G(s));
    }
    static void set(void* self, Frame& f) {
        using A = std::tuple_element_t<fn_traits<decltype(S)>::member ? 0 : 1, typename fn_traits<decltype(S)>::args>;
        T* s = self_cast<T>(self);
        if constexpr (fn_traits<decltype(S)>::member)
            (s->*S)(traits_of<A>::get(f, 0));
        else
            S(s, traits_of<A>::get(f, 0));
    }
};

template <auto G, auto S>
struct StaticPropertyThunk {
    using R = typename fn_traits<decltype(G)>::ret;
    static void get(void*, Frame& f) { traits_of<R>::put(f, G()); }
    static void set(void*, Frame& f) {
        using A = std::tuple_element_t<0, typename fn_traits<decltype(S)>::args>;
        S(traits_of<A>::get(f, 0));
    }
};

std::string make_signature(std::string_view name, const std::vector<TypeInfo>& params);
MethodInfo& method_slot(ClassInfo& ci, const std::string& name, bool is_static);

}  // namespace detail

template <class C>
Component* add_component_of(GameObject& go);  // defined with GameObject

// Builder of one class's description.
template <class T>
class Class {
public:
    // Base is a registered class or void.
    template <class Base = void>
    static Class make(std::string name) {
        Class c(std::move(name));
        if constexpr (!std::is_void_v<Base>) c.ci_.base = &class_info<Base>();
        return c;
    }

    struct extend_tag {};
    explicit Class(extend_tag) : ci_(class_info<T>()) {}

    explicit Class(std::string name) : ci_(class_info<T>()) {
        ci_.name = std::move(name);
        ci_.cpp_type = &typeid(T);
        if constexpr (std::is_enum_v<T>) {
            ci_.kind = ClassKind::Enum;
        } else if constexpr (is_value_type<T>::value) {
            ci_.kind = ClassKind::Value;
            ci_.size = sizeof(T);
            if constexpr (std::is_default_constructible_v<T>) ci_.construct = [](void* at) { new (at) T(); };
            ci_.copy = [](const void* from, void* to) { new (to) T(*static_cast<const T*>(from)); };
            ci_.destroy = [](void* at) noexcept { static_cast<T*>(at)->~T(); };
        } else if constexpr (std::is_base_of_v<Object, T>) {
            ci_.kind = ClassKind::Reference;
            ci_.is_instance = [](const Object* o) { return dynamic_cast<const T*>(o) != nullptr; };
            if constexpr (requires { typename T::is_engine_component; } && std::is_default_constructible_v<T> &&
                          !std::is_abstract_v<T>)
                ci_.add_to = [](GameObject& go) { return add_component_of<T>(go); };
        } else {
            ci_.kind = ClassKind::Static;
        }
        Registry::instance().add(ci_);
    }

    // Adds members to a class described elsewhere (members defined beside another subsystem);
    // the class must be registered first.
    static Class extend() { return Class(extend_tag{}); }

    template <class Base>
    Class& base() {
        ci_.base = &class_info<Base>();
        return *this;
    }
    Class& embedded(bool on = true) {
        ci_.embedded = on;
        return *this;
    }
    Class& exported(bool on) {
        ci_.exported = on;
        return *this;
    }
    // The class has no patch slots.
    Class& no_patch() {
        ci_.patchable = false;
        return *this;
    }

    template <class... A>
    Class& ctor() {
        std::vector<TypeInfo> p{type_of<A>()...};
        auto sig = detail::make_signature(".ctor", p);
        auto* slot = name_slot(&ctor_patch_slot<T, std::remove_cvref_t<A>...>,
                               &ctor_slot_declared<T, std::remove_cvref_t<A>...>, sig);
        ci_.constructors.push_back({std::move(p), type_for_self(), &detail::CtorThunk<T, A...>::invoke, std::move(sig), slot});
        return *this;
    }

    // A member function, or a free function taking T* first (an extension method). S: the
    // function whose slot covers this one (a wrapper that fills in left-out arguments names
    // the function it calls).
    template <auto M, auto S = M>
    Class& method(const std::string& name) {
        using Th = detail::MethodThunk<M, T>;
        auto p = Th::params();
        auto sig = detail::make_signature(name, p);
        auto* slot = name_slot(&patch_slot<S>, &slot_declared<S>, sig);
        detail::method_slot(ci_, name, false)
            .overloads.push_back({std::move(p), type_of<typename Th::Tr::ret>(), &Th::invoke, std::move(sig), slot, Th::num()});
        return *this;
    }

    template <auto F, auto S = F>
    Class& static_method(const std::string& name) {
        using Th = detail::StaticThunk<F>;
        auto p = detail::params_of<typename Th::Tr::args>::get();
        auto sig = detail::make_signature(name, p);
        auto* slot = name_slot(&patch_slot<S>, &slot_declared<S>, sig);
        detail::method_slot(ci_, name, true)
            .overloads.push_back({std::move(p), type_of<typename Th::Tr::ret>(), &Th::invoke, std::move(sig), slot, Th::num()});
        return *this;
    }

    template <auto P>
    Class& field(const std::string& name, bool serialized = false) {
        using Th = detail::FieldThunk<P, T>;
        ci_.members.push_back({name, type_of<typename Th::F>(), false, false, serialized, &Th::get, &Th::set});
        ci_.members.back().copy = &Th::copy;
        return *this;
    }
    // A field the scripts read but cannot write.
    template <auto P>
    Class& readonly_field(const std::string& name) {
        using Th = detail::FieldThunk<P, T>;
        ci_.members.push_back({name, type_of<typename Th::F>(), false, false, false, &Th::get, nullptr});
        return *this;
    }

    template <auto G, auto S = nullptr>
    Class& property(const std::string& name, bool serialized = false) {
        using R = typename detail::fn_traits<decltype(G)>::ret;
        Invoke set = nullptr;
        PatchSlot* set_slot = nullptr;
        if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) {
            set = &detail::PropertyThunk<G, S, T>::set;
            set_slot = name_slot(&patch_slot<S>, &slot_declared<S>, "set_" + name + "(" + type_name(type_of<R>()) + ")");
        }
        ci_.members.push_back({name, type_of<R>(), false, true, serialized, &detail::PropertyThunk<G, S, T>::get, set,
                               name_slot(&patch_slot<G>, &slot_declared<G>, "get_" + name + "()"), set_slot});
        return *this;
    }

    template <auto P>
    Class& static_field(const std::string& name) {
        using Th = detail::StaticFieldThunk<P>;
        ci_.members.push_back({name, type_of<typename Th::F>(), true, false, false, &Th::get, &Th::set});
        return *this;
    }

    template <auto G, auto S = nullptr>
    Class& static_property(const std::string& name) {
        using R = typename detail::fn_traits<decltype(G)>::ret;
        Invoke set = nullptr;
        PatchSlot* set_slot = nullptr;
        if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) {
            set = &detail::StaticPropertyThunk<G, S>::set;
            set_slot = name_slot(&patch_slot<S>, &slot_declared<S>, "set_" + name + "(" + type_name(type_of<R>()) + ")");
        }
        ci_.members.push_back({name, type_of<R>(), true, true, false, &detail::StaticPropertyThunk<G, S>::get, set,
                               name_slot(&patch_slot<G>, &slot_declared<G>, "get_" + name + "()"), set_slot});
        return *this;
    }

    Class& value(const std::string& name, T v) requires std::is_enum_v<T> {
        ci_.enum_items.push_back({name, static_cast<int64_t>(v)});
        return *this;
    }

    ClassInfo& info() { return ci_; }

private:
    PatchSlot* name_slot(PatchSlot* slot, const bool* declared, const std::string& sig) {
        if (slot->name.empty()) slot->name = ci_.name + "." + sig;
        slot->declared_flag = declared;
        return slot;
    }
    static TypeInfo type_for_self() {
        if constexpr (std::is_base_of_v<Object, T>)
            return TypeInfo{Kind::Object, &class_info<T>()};
        else
            return TypeInfo{Kind::Struct, &class_info<T>()};
    }
    ClassInfo& ci_;
};

}  // namespace engine::reflect

// Marks a type as a registered value type (copied, not referenced).
#define ENGINE_VALUE_TYPE(T)                                 \
    template <>                                              \
    struct engine::reflect::is_value_type<T> : std::true_type {}
