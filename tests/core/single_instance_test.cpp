#include <gtest/gtest.h>

#include <algorithm>

#include "boot/Launcher.h"
#include "core/SingleModel.h"
#include "core/SingletonMono.h"
#include "support/app_fixture.h"

namespace {

class Service : public SingleModel<Service> {
public:
    Service() { ++made; }
    static inline int made = 0;
};

// Made only by the first-use test, so the order the tests run in does not matter.
class FirstUse : public SingleModel<FirstUse> {
public:
    FirstUse() { ++made; }
    static inline int made = 0;
};

class Keeper : public SingletonMono<Keeper> {};

class SingleTest : public testing_support::AppTest {};

TEST_F(SingleTest, SingleModelIsMadeOnFirstUseOnly) {
    bool had = FirstUse::hasInstance;
    int before = FirstUse::made;
    EXPECT_EQ(before, had ? 1 : 0);
    FirstUse& a = FirstUse::Instance();
    EXPECT_TRUE(FirstUse::hasInstance);
    EXPECT_EQ(&a, &FirstUse::Instance());
    EXPECT_EQ(FirstUse::made, 1);
}

TEST_F(SingleTest, NewObjReservesTheNameOnceAndMakesKeptObjects) {
    auto& reserved = Launcher::reserveObj;
    // A repeated run finds the name reserved already: start from a list without it.
    reserved.erase(std::remove(reserved.begin(), reserved.end(), "PoolPrefab"), reserved.end());
    size_t before = reserved.size();
    auto* a = Service::Instance().NewObj("PoolPrefab");
    auto* b = Service::Instance().NewObj("PoolPrefab");
    EXPECT_NE(a, b);
    EXPECT_EQ(reserved.size(), before + 1);
    EXPECT_EQ(std::count(reserved.begin(), reserved.end(), "PoolPrefab"), 1);
    EXPECT_EQ(a->scene(), world().kept_scene());
    EXPECT_EQ(b->scene(), world().kept_scene());
    EXPECT_EQ(a->name(), "PoolPrefab");
}

TEST_F(SingleTest, SingletonMonoKeepsOneHiddenInstance) {
    engine::Ref<Keeper> k(Keeper::Instance());
    ASSERT_NE(k.get(), nullptr);
    EXPECT_EQ(k->game_object()->name(), "Keeper");
    EXPECT_EQ(k->game_object()->hide_flags(), engine::hide_flags::hide_and_dont_save);
    EXPECT_EQ(k->game_object()->scene(), world().kept_scene());
    // A copy placed later removes its whole object.
    auto extra = engine::GameObject::create("placed");
    extra->add_component<Keeper>();
    step();
    EXPECT_TRUE(extra->destroyed());
    EXPECT_EQ(Keeper::Instance(), k.get());
    // Once its object is gone the next use makes a new one.
    engine::destroy(k->game_object());
    step();
    Keeper* k2 = Keeper::Instance();
    EXPECT_NE(k2, k.get());
    EXPECT_FALSE(k2->destroyed());
}

TEST_F(SingleTest, SingletonMonoPlacedFirstBecomesTheInstance) {
    engine::World::get().reset();
    auto placed = engine::GameObject::create("placed");
    // A fresh run: nothing stored yet, or only a destroyed instance from an earlier test.
    auto* k = placed->add_component<Keeper>();
    EXPECT_EQ(Keeper::Instance(), k);
    EXPECT_EQ(placed->scene(), world().kept_scene());
}

}  // namespace
