#include <gmock/gmock.h>

#include "engine/lua/binding.h"
#include "engine/object/game_object.h"
#include "engine/scene/world.h"
#include "lua_fixture.h"

using namespace lua_test;
using engine::reflect::Value;
using testing::HasSubstr;

namespace {

using BindingTest = LuaTest;

TEST_F(BindingTest, MembersOverloadsAndFields) {
    EXPECT_EQ(as_int(eval("local c = CS.Counter(10); c:Add(5); return c.value")), 15);
    EXPECT_EQ(as_int(eval("local c = CS.Counter.New(); return c:Add(2, 3)")), 6);
    EXPECT_EQ(as_str(eval("return CS.Counter():Add('x')")), "text:x");
    // A float with an integer value fits an int parameter; a fractional one does not.
    EXPECT_EQ(as_int(eval("return CS.Counter():Add(4.0)")), 4);
    EXPECT_THAT(error_of("CS.Counter():Add(4.5)"), HasSubstr("Counter.Add: bad arguments (number)"));
    EXPECT_THAT(error_of("CS.Counter():Add(1, 2, 3)"), HasSubstr("expected Add(int) | Add(int,int) | Add(string)"));
    EXPECT_THAT(error_of("CS.Counter():Add({})"), HasSubstr("bad arguments (table)"));
    // A method called with '.' instead of ':'.
    EXPECT_THAT(error_of("CS.Counter().Add(3)"), HasSubstr("self must be a Counter"));
    // Properties go through their accessors.
    EXPECT_EQ(as_int(eval("local c = CS.Counter(4); c.twice = 20; return c.value * 100 + c.twice")), 1020);
    EXPECT_THAT(error_of("CS.Counter().value = 'x'"), HasSubstr("Counter.value expects int, got string"));
    EXPECT_THAT(error_of("return CS.Counter().nothing"), HasSubstr("Counter has no member 'nothing'"));
    EXPECT_THAT(error_of("CS.GameObject.New('g').activeSelf = false"), HasSubstr("GameObject.activeSelf is read-only"));
}

TEST_F(BindingTest, EnumsValueTypesAndClassWideState) {
    EXPECT_EQ(as_int(eval("return CS.Mood.Angry")), 5);
    EXPECT_EQ(as_int(eval("local c = CS.Counter(); c.mood = CS.Mood.Angry; return c.mood")), 5);
    // Value types are copies with fields by name.
    EXPECT_EQ(as_int(eval(R"(
        local p = CS.Pair(3, 1.5)
        local c = CS.Counter()
        c.pair = p
        p.a = 99                      -- the copy in c is unchanged
        local q = c.pair
        q.a = q.a + 1                 -- neither is c's
        return c.pair.a * 1000 + q.a + (p == CS.Pair(99, 1.5) and 100000 or 0))")),
              100000 + 3 * 1000 + 4);
    EXPECT_EQ(as_int(eval("local v = CS.Vector3(1, 2, 3); v.y = 7; return math.tointeger(v.x + v.y + v.z)")), 11);
    EXPECT_THAT(error_of("CS.Counter().pair = CS.Vector3(1,2,3)"), HasSubstr("expects Pair, got Vector3"));
    // Class-wide fields and methods through the namespace table.
    lua_test::Counter::made = 0;
    EXPECT_EQ(as_int(eval("CS.Counter.made = 41; CS.Counter.made = CS.Counter.made + 1; return CS.Counter.made")), 42);
    EXPECT_EQ(lua_test::Counter::made, 42);
    EXPECT_EQ(as_int(eval("return CS.Counter.Sum(2, 3)")), 5);
    EXPECT_THAT(error_of("return CS.Counter.Nope"), HasSubstr("Counter has no class-wide member 'Nope'"));
    EXPECT_THAT(error_of("return CS.Counter.Sum('a', 3)"), HasSubstr("expected Sum(int,int)"));
    // Exported classes appear in CS; the others only by reflection.
    EXPECT_TRUE(eval("return CS.Plain").is_none());
    EXPECT_EQ(as_int(eval("local P = CS.GetClass('Plain'); return P().hidden")), 7);
    EXPECT_TRUE(eval("return CS.NoSuchClass").is_none());
}

TEST_F(BindingTest, ObjectIdentityAndDestroyedObjects) {
    auto go = engine::GameObject::create("hero");
    auto* L = env->state();
    engine::lua::push_object(L, go.get());
    lua_setglobal(L, "hero");
    EXPECT_EQ(eval(R"(
        t = hero.transform
        t:SetSiblingIndex(0)
        local same = rawequal(t.gameObject, hero) and rawequal(hero.transform, t)
        local keyed = {[hero] = 1}
        return same and keyed[t.gameObject] == 1 and hero.name == 'hero' and not CS.IsNull(hero))")
                  .get_if<bool>()
                  ? true
                  : false,
              true);
    EXPECT_EQ(as_int(eval("local c = CS.Counter(); return rawequal(c:Self(), c) and 1 or 0")), 1);

    engine::World::get().destroy(go.get());
    engine::World::get().end_of_frame();
    ASSERT_TRUE(go->destroyed());
    EXPECT_EQ(eval("return CS.IsNull(hero) and CS.IsNull(nil)").describe(), "true");
    EXPECT_THAT(error_of("return hero.name"), HasSubstr("the GameObject 'hero' is destroyed"));
    EXPECT_THAT(error_of("hero:SetActive(true)"), HasSubstr("the GameObject 'hero' is destroyed"));
    // Also through a method found while it was alive.
    EXPECT_THAT(error_of("t:SetSiblingIndex(0)"), HasSubstr("SetSiblingIndex: the Transform"));
    EXPECT_THAT(error_of("t:SetSiblingIndex(0)"), HasSubstr("is destroyed"));
    // The userdata keeps the object allocated until the script lets go of it.
    int refs = go->ref_count();
    EXPECT_GE(refs, 2);
    eval("hero = nil t = nil");
    env->full_gc();
    EXPECT_EQ(go->ref_count(), refs - 1);
}

TEST_F(BindingTest, CallbacksAndBytes) {
    EXPECT_EQ(as_int(eval("return CS.Counter():Each(4, function(i) return i * i end)")), 1 + 4 + 9 + 16);
    // A script error inside the callback reaches the calling script with its message.
    EXPECT_THAT(error_of("CS.Counter():Each(2, function(i) error('cb failed ' .. i) end)"), HasSubstr("cb failed 1"));
    // The callback's result must convert to the native type.
    EXPECT_THAT(error_of("CS.Counter():Each(1, function() return 'no' end)"), HasSubstr("expected a number"));
    EXPECT_EQ(as_str(eval("return CS.Counter():Bytes('a\\0b')")), std::string("a\0b\0", 4));
}

TEST_F(BindingTest, NativeExceptionBecomesScriptErrorWithoutLeaks) {
    Witness::alive = 0;
    EXPECT_EQ(as_int(eval("return CS.Counter.ThrowHolding(0)")), 100);
    auto r = eval(R"(
        local ok, err = pcall(CS.Counter.ThrowHolding, 7)
        return (ok and 'ok' or err))");
    EXPECT_THAT(as_str(r), HasSubstr("native failure 7"));
    EXPECT_EQ(Witness::alive, 0);
    // Also through a protected call from native code.
    EXPECT_THAT(error_of("CS.Counter.ThrowHolding(3)"), HasSubstr("native failure 3"));
    EXPECT_EQ(Witness::alive, 0);
}

TEST_F(BindingTest, NumberCallsTakeTheShortWayAndFallBackForEverythingElse) {
    auto go = engine::GameObject::create("root");
    auto a = engine::GameObject::create("a"), b = engine::GameObject::create("b");
    a->transform()->set_parent(go->transform(), false);
    b->transform()->set_parent(go->transform(), false);
    auto* L = env->state();
    engine::lua::push_object(L, b.get());
    lua_setglobal(L, "b");
    // Numbers as Lua converts them, the result as its kind.
    EXPECT_EQ(as_int(eval("b.transform:SetSiblingIndex('0') return b.transform:GetSiblingIndex()")), 0);
    EXPECT_EQ(eval("return CS.Counter.Mul(2, 3.5)").describe(), "7");
    EXPECT_EQ(as_int(eval("return CS.Counter.Sum(2, 3)")), 5);
    // A method closure with another class's instance, missing or wrong arguments: the general errors.
    EXPECT_THAT(error_of("local f = b.transform.SetSiblingIndex; f(b, 1)"), HasSubstr("self must be a Transform"));
    EXPECT_THAT(error_of("b.transform:SetSiblingIndex()"), HasSubstr("bad arguments"));
    EXPECT_THAT(error_of("CS.Counter.Mul({}, 1)"), HasSubstr("bad arguments (table, integer)"));
    // A patched function reached this way runs its patch.
    env->run("CS.Patch('Counter', 'Sum', function(x, y) return x * y end)");
    EXPECT_EQ(as_int(eval("return CS.Counter.Sum(2, 3)")), 6);
    env->run("CS.Patch('Counter', 'Sum', nil)");
}

}  // namespace
