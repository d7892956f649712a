/*
 * Makes the test classes known to the reflection layer under the names scripts use, and defines
 * their static counters. Registration binds overloads, fields, properties and static functions,
 * including a free function that throws while it holds live objects.
 */
#include "test_types.h"

#include <stdexcept>

#include "engine/reflect/engine_types.h"

namespace lua_test {

int Counter::made = 0;
int Witness::alive = 0;

// A positive code throws with both locals alive, so unwinding has to bring Witness::alive back
// down and free the string. Zero or less returns 100.
int throw_holding(int code) {
    Witness w;
    std::string big(100, 'x');  // a heap allocation the sanitizer would report as leaked
    if (code > 0) throw std::runtime_error("native failure " + std::to_string(code));
    return int(big.size());
}

// May be called by every test: the static flag turns repeat calls into no-ops.
void register_test_types() {
    static bool done = false;
    if (done) return;
    done = true;
    engine::register_engine_types();
    using engine::reflect::Class;
    Class<Mood>("Mood").value("Calm", Mood::Calm).value("Angry", Mood::Angry);
    Class<Pair>("Pair").ctor<int, float>().field<&Pair::a>("a").field<&Pair::b>("b");
    // The casts each select one C++ overload of add, since its bare address is ambiguous; the
    // three share the script name Add.
    Class<Counter>::make<engine::Object>("Counter")
        .ctor<>()
        .ctor<int>()
        .field<&Counter::value>("value")
        .field<&Counter::mood>("mood")
        .field<&Counter::pair>("pair")
        .property<&Counter::get_twice, &Counter::set_twice>("twice")
        .method<static_cast<int (Counter::*)(int)>(&Counter::add)>("Add")
        .method<static_cast<int (Counter::*)(int, int)>(&Counter::add)>("Add")
        .method<static_cast<std::string (Counter::*)(std::string)>(&Counter::add)>("Add")
        .method<&Counter::describe>("Describe")
        .method<&Counter::each>("Each")
        .method<&Counter::keep>("Keep")
        .method<&Counter::bytes>("Bytes")
        .method<&Counter::self>("Self")
        .static_field<&Counter::made>("made")
        .static_method<&Counter::sum>("Sum")
        .static_method<&Counter::mul>("Mul")
        .static_method<&throw_holding>("ThrowHolding");
    Class<Plain>::make<engine::Object>("Plain").exported(false).no_patch().ctor<>().field<&Plain::hidden>("hidden");
}

}  // namespace lua_test
