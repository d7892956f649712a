/*
 * Replaces members of the native Counter with Lua functions through CS.Patch and checks that calls
 * from C++ and from scripts both reach the replacement. A slot stays filled until it is patched
 * with nil or the environment is destroyed. A constructor slot differs from the others: its
 * function runs in addition to the native body. Errors come at two moments: an unknown class,
 * member or slot fails in CS.Patch itself, a wrong result type or a script error in the later
 * call.
 */
#include <gmock/gmock.h>

#include "lua_fixture.h"

using namespace lua_test;
using engine::reflect::ReflectError;
using testing::HasSubstr;

namespace {

using PatchTest = LuaTest;

TEST_F(PatchTest, FilledSlotReplacesTheBodyUntilCleared) {
    auto cp = engine::make_object<Counter>();  // scripts hold objects by reference: never a stack object
    Counter& c = *cp;
    c.value = 10;
    EXPECT_EQ(c.add(1), 11);
    env->run("CS.Patch('Counter', 'Add(int)', function(self, n) return self.value * 100 + n end)");
    // From native code and from scripts alike; the instance comes first.
    EXPECT_EQ(c.add(2), 1102);
    // The patch only read self.value, 11 * 100 + 2 = 1102, and the native addition did not run, so
    // the value is still 11.
    EXPECT_EQ(c.value, 11);
    EXPECT_EQ(as_int(eval("return CS.Counter(3):Add(4)")), 304);
    // The other overloads keep their own (empty) slots.
    EXPECT_EQ(c.add(1, 2), 13);
    // Class-wide functions and accessors.
    env->run(R"(
        CS.Patch('Counter', 'Sum', function(a, b) return a - b end)
        CS.Patch('Counter', 'get_twice', function(self) return -1 end)
        CS.Patch('Counter', 'Describe', function(self, x) return 'patched ' .. x end))");
    EXPECT_EQ(Counter::sum(5, 3), 2);
    EXPECT_EQ(c.get_twice(), -1);
    EXPECT_EQ(as_int(eval("return CS.Counter(1).twice")), -1);
    EXPECT_EQ(c.describe(2.5), "patched 2.5");
    env->run("CS.Patch('Counter', 'Add(int)', nil); CS.Patch('Counter', 'Sum', nil)");
    // The unpatched add(1, 2) left the value at 13, so the restored body gives 13 + 2 = 15, which
    // get_twice doubles to 30 below.
    EXPECT_EQ(c.add(2), 15);
    EXPECT_EQ(Counter::sum(5, 3), 8);
    // Disposal empties the slots the environment filled.
    env.reset();
    // TearDown resets env once more, which has no effect on an empty optional.
    EXPECT_EQ(c.get_twice(), 30);
    EXPECT_EQ(c.describe(1), "n=1");
}

TEST_F(PatchTest, ConstructorSlotRunsAfterTheBody) {
    env->run(R"(
        seen = {}
        CS.Patch('Counter', '.ctor(int)', function(self, start)
            seen[#seen + 1] = self.value .. '/' .. start
            self.value = self.value + 1
        end))");
    auto c = engine::make_object<Counter>(5);
    // The native body had already set 5 when the patch ran, as the entry 5/5 in seen shows; the
    // patch then added 1.
    EXPECT_EQ(c->value, 6);
    EXPECT_EQ(as_int(eval("return CS.Counter(9).value")), 10);
    EXPECT_EQ(as_str(eval("return table.concat(seen, ',')")), "5/5,9/9");
    auto d = engine::make_object<Counter>();  // the other constructor is not patched
    EXPECT_EQ(d->value, 0);
}

TEST_F(PatchTest, WrongResultTypesAndBadNamesAreClearErrors) {
    // The patch is accepted as it is; its result type is checked only when the member is called.
    env->run("CS.Patch('Counter', 'Add(int)', function() return 'nope' end)");
    auto cp = engine::make_object<Counter>();
    Counter& c = *cp;
    try {
        c.add(1);
        FAIL();
    } catch (const ReflectError& e) {
        EXPECT_THAT(e.what(), HasSubstr("patch of Counter.Add(int) returned a wrong type"));
    }
    EXPECT_THAT(error_of("CS.Counter():Add(1)"), HasSubstr("Counter.Add(int) returned a wrong type"));
    // A script error in the patch reaches the native caller as a script error.
    env->run("CS.Patch('Counter', 'Add(int)', function() error('inside patch') end)");
    EXPECT_THROW(c.add(1), engine::lua::ScriptError);

    struct Case {
        const char* code;
        const char* message;
    };
    // A bare name is enough for Sum, but an overloaded one such as Add needs its parameter list.
    for (auto [code, message] : std::initializer_list<Case>{
             {"CS.Patch('Counter', 'Add', print)", "Counter.Add is overloaded, name one of: Add(int), Add(int,int)"},
             {"CS.Patch('Counter', 'Add(float)', print)", "Counter has no Add(float)"},
             {"CS.Patch('Counter', 'Fly', print)", "Counter declares no member Fly"},
             {"CS.Patch('Counter', 'set_value', print)", "Counter declares no member set_value"},
             {"CS.Patch('Plain', '.ctor', print)", "Plain has no patch slots"},
             // Registered, but the body has no macro line: filling it would change nothing.
             {"CS.Patch('Counter', 'Add(int,int)', print)", "Counter.Add(int,int) has no patch slot"},
             {"CS.Patch('Counter', 'set_twice', print)", "Counter.set_twice has no patch slot"},
             {"CS.Patch('Counter', 'Mul', print)", "Counter.Mul(number,number) has no patch slot"},
             {"CS.Patch('Nope', 'x', print)", "no class 'Nope'"},
             {"CS.Patch('Counter', 'Sum', 5)", "expected a function or nil, got integer"},
         })
        EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
}

TEST_F(PatchTest, TheRegistryListsMembersWhoseBodiesLackTheMacroLine) {
    auto& counter = engine::reflect::class_info<Counter>();
    // ElementsAre also fixes the order and the number of entries, so registering another Counter
    // member without a slot means extending this list.
    EXPECT_THAT(counter.members_without_slot(),
                testing::ElementsAre("Counter.Add(int,int)", "Counter.Add(string)", "Counter.Each(int,function)",
                                     "Counter.Keep(function)", "Counter.Bytes(bytes)", "Counter.Self()",
                                     "Counter.Mul(number,number)", "Counter.ThrowHolding(int)", "Counter.set_twice"));
    // A class without slots is not asked for any.
    EXPECT_THAT(engine::reflect::class_info<Plain>().members_without_slot(), testing::IsEmpty());
}

}  // namespace
