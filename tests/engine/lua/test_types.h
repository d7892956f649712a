#pragma once
// Classes registered for the binding tests: a reference class with every kind of member,
// a value type, an enum, a class-wide helper and a class without patch slots.
#include <functional>
#include <string>
#include <vector>

#include "engine/object/object.h"
#include "engine/reflect/patch.h"

namespace lua_test {

enum class Mood { Calm = 1, Angry = 5 };

struct Pair {
    int a = 0;
    float b = 0;
};

class Counter : public engine::Object {
    ENGINE_CLASS(Counter)
public:
    Counter() { ENGINE_PATCH_CTOR(); }
    explicit Counter(int start) : value(start) { ENGINE_PATCH_CTOR(start); }

    int value = 0;
    Mood mood = Mood::Calm;
    Pair pair;

    int add(int n) {
        ENGINE_PATCH(static_cast<int (Counter::*)(int)>(&Counter::add), n);
        return value += n;
    }
    int add(int n, int times) { return value += n * times; }
    std::string add(std::string s) { return "text:" + s; }
    std::string describe(double x) {
        ENGINE_PATCH(&Counter::describe, x);
        return "n=" + std::to_string(int(x));
    }
    int get_twice() const {
        ENGINE_PATCH(&Counter::get_twice);
        return value * 2;
    }
    void set_twice(int v) { value = v / 2; }
    // Calls the callback for each of 1..n and sums what it returns.
    int each(int n, std::function<int(int)> fn) {
        int s = 0;
        for (int i = 1; i <= n; ++i) s += fn(i);
        return s;
    }
    void keep(engine::reflect::Function fn) { kept = std::move(fn); }
    engine::reflect::Bytes bytes(engine::reflect::Bytes in) {
        in.push_back(0);
        return in;
    }
    Counter* self() { return this; }
    engine::reflect::Function kept;

    static int made;
    static int sum(int a, int b) {
        ENGINE_PATCH_STATIC(&Counter::sum, a, b);
        return a + b;
    }
    static double mul(double a, double b) { return a * b; }
};

// A native object with a destructor, alive while a bound function throws.
struct Witness {
    static int alive;
    Witness() { ++alive; }
    ~Witness() { --alive; }
};
int throw_holding(int code);

class Plain : public engine::Object {
    ENGINE_CLASS(Plain)
public:
    int hidden = 7;
};

void register_test_types();

}  // namespace lua_test

ENGINE_VALUE_TYPE(lua_test::Pair);
