#pragma once
// Dynamic values of the reflection registry: what documents, patch slots and generic calls carry.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/object/ref.h"

namespace engine {
class Object;
}

namespace engine::reflect {

struct ClassInfo;
struct Value;

using List = std::vector<Value>;
// Text keys to values (a script table with text keys).
using Map = std::map<std::string, Value, std::less<>>;

// A script value held by reference: a table handed over this way is the same table on both
// sides, so what the callee writes into it the caller sees.
class ScriptRef {
public:
    virtual ~ScriptRef() = default;
};

// A function value held by native code (a script function, or a native one). Calls may throw.
class Callable {
public:
    virtual ~Callable() = default;
    virtual std::vector<Value> call(std::span<const Value> args) = 0;
    // The first out.size() results into out (missing ones as none), without a result vector:
    // the path of native callbacks that are called often.
    virtual void call_into(std::span<const Value> args, std::span<Value> out);
    // Whether both hold the same function (two holders of one script function are the same).
    virtual bool same_function(const Callable& other) const { return this == &other; }
};
using Function = std::shared_ptr<Callable>;

// A value-type instance (vector, colour, serialised pair...) owned by the value.
struct StructValue {
    const ClassInfo* cls = nullptr;
    std::shared_ptr<void> data;
};

struct Value {
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Ref<Object>, StructValue,
                                 Function, std::shared_ptr<List>, std::shared_ptr<Map>, std::shared_ptr<ScriptRef>>;
    Storage v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(int64_t(i)) {}
    Value(int64_t i) : v(i) {}
    Value(double d) : v(d) {}
    Value(float f) : v(double(f)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(Ref<Object> o) : v(std::move(o)) {}
    Value(StructValue s) : v(std::move(s)) {}
    Value(Function f) : v(std::move(f)) {}
    Value(List l) : v(std::make_shared<List>(std::move(l))) {}
    Value(Map m) : v(std::make_shared<Map>(std::move(m))) {}
    Value(std::shared_ptr<ScriptRef> r) : v(std::move(r)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(v); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(v); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(&v); }
    template <class T>
    T* get_if() { return std::get_if<T>(&v); }

    bool is_number() const { return is<int64_t>() || is<double>(); }
    double as_number() const { return is<int64_t>() ? double(std::get<int64_t>(v)) : std::get<double>(v); }
    // Text form for logs and errors.
    std::string describe() const;
};

inline void Callable::call_into(std::span<const Value> args, std::span<Value> out) {
    auto r = call(args);
    for (size_t i = 0; i < out.size(); ++i) out[i] = i < r.size() ? std::move(r[i]) : Value();
}

}  // namespace engine::reflect
