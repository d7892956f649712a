/*
 * Exercises the object and list pools and the dictionary that is saved as two parallel lists. The
 * pool tests follow objects through Get and Release and compare the counts at each stage. The
 * dictionary tests first call the serialisation hooks by hand: OnBeforeSerialize copies the pairs
 * into _keys and _values, and OnAfterDeserialize rebuilds the pairs from them. The last test takes
 * the same route through document loading and instantiation, where keys are references to objects
 * and have to be resolved.
 */
#include <gtest/gtest.h>

#include "core/CoreTypes.h"
#include "core/ListPool.h"
#include "core/ObjectPool.h"
#include "core/SerializableDictionary.h"
#include "engine/scene/document.h"
#include "engine/scene/instantiate.h"
#include "support/world_fixture.h"

namespace {

TEST(ObjectPool, CountsAndActions) {
    int got = 0, released = 0;
    // The first action runs on Get and the second on Release. Get runs its action for a reused
    // object as well as for a new one, so got ends at 2 although one object was made.
    ObjectPool<std::string> pool([&](std::string&) { ++got; }, [&](std::string& s) { ++released; s = "idle"; });
    auto a = pool.Get();
    EXPECT_EQ(pool.countAll, 1);
    EXPECT_EQ(pool.countActive(), 1);
    pool.Release(a);
    // A release moves the object from active to inactive, while countAll goes on counting the
    // objects made.
    EXPECT_EQ(pool.countAll, 1);
    EXPECT_EQ(pool.countActive(), 0);
    EXPECT_EQ(pool.countInactive(), 1);
    EXPECT_EQ(*a, "idle");
    EXPECT_EQ(pool.Get(), a);  // reused, not made anew
    EXPECT_EQ(pool.countAll, 1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(released, 1);
}

TEST(ListPool, ReleasedListsComeBackEmptyAndADoubleReleaseThrows) {
    auto l = ListPool<int>::Get();
    l->assign({1, 2, 3});
    ListPool<int>::Release(l);
    EXPECT_TRUE(l->empty());
    // The counts belong to the list type, not to this test, so they are compared with values taken
    // here instead of fixed numbers.
    int all = ListPool<int>::countAll(), idle = ListPool<int>::countInactive();
    try {
        ListPool<int>::Release(l);
        ADD_FAILURE();
    } catch (const PoolError& e) {
        EXPECT_STREQ(e.what(), "Internal error. Trying to destroy object that is already released to pool.");
    }
    EXPECT_EQ(ListPool<int>::countAll(), all);
    EXPECT_EQ(ListPool<int>::countInactive(), idle);
    // The refused release left one entry for the list in the pool, and Get hands back the list
    // released last.
    EXPECT_EQ(ListPool<int>::Get(), l);
    EXPECT_THROW(ListPool<int>::Release(nullptr), PoolError);
}

using NameTable = SerializableDictionary<std::string, int>;
using ObjectTable = SerializableDictionary<engine::Ref<engine::GameObject>, std::string>;

// A component whose serialised field is a dictionary, as a panel's state recorder keeps one.
class TableHolder : public engine::Behaviour {
    ENGINE_CLASS(TableHolder)
public:
    NameTable names;
    ObjectTable objects;
};

class DictionaryTest : public testing_support::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // SetUp runs for each test but type registration is process-wide, so a static initialiser
        // makes it happen once.
        static bool once = [] {
            register_core_types();
            NameTable::Register("NameTable");
            ObjectTable::Register("ObjectTable");
            engine::reflect::Class<TableHolder>::make<engine::Behaviour>("TableHolder")
                .field<&TableHolder::names>("names", true)
                .field<&TableHolder::objects>("objects", true);
            return true;
        }();
        (void)once;
    }
};

TEST_F(DictionaryTest, SerialisationMirrorsThePairs) {
    NameTable t;
    t["a"] = 1;
    t["b"] = 2;
    t.OnBeforeSerialize();
    EXPECT_EQ(t._keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t._values, (std::vector<int>{1, 2}));

    NameTable u;
    u._keys = {"x", "y", "z"};
    u._values = {7, 8};  // the longer list's extra entry is ignored
    u.OnAfterDeserialize();
    EXPECT_EQ(u.size(), 2u);
    EXPECT_EQ(u.at("y"), 8);
    // Only the keys are replaced, so the values are still 7 and 8. Both pairs now have the key
    // "x", and the rebuild throws instead of keeping one of them.
    u._keys = {"x", "x"};
    EXPECT_THROW(u.OnAfterDeserialize(), std::invalid_argument);
}

TEST_F(DictionaryTest, PairsKeepTheOrderTheyWereAddedIn) {
    NameTable t;
    t["b"] = 1;
    t["a"] = 2;
    t.emplace("c", 3);
    t["a"] = 4;  // an existing key keeps its place
    t.erase("b");
    t["b"] = 5;  // back at the end
    // The order goes from b, a, c to a, c when b is erased, then to a, c, b. The values follow as
    // 4, 3, 5.
    t.OnBeforeSerialize();
    EXPECT_EQ(t._keys, (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(t._values, (std::vector<int>{4, 3, 5}));
    EXPECT_EQ(t.find("c")->second, 3);
    EXPECT_EQ(t.find("z"), t.end());

    // Object keys too, whatever their addresses.
    std::vector<engine::Ref<engine::GameObject>> made;
    for (int i = 0; i < 8; ++i) made.push_back(engine::GameObject::create("o" + std::to_string(i)));
    ObjectTable o;
    // Insertion runs against the order of creation, so sorting by age would not give the expected
    // names. The index is signed because the loop ends at -1.
    for (int i = 7; i >= 0; --i) o[made[size_t(i)]] = made[size_t(i)]->name();
    o.OnBeforeSerialize();
    std::vector<std::string> names;
    for (auto& k : o._keys) names.push_back(k->name());
    EXPECT_EQ(names, (std::vector<std::string>{"o7", "o6", "o5", "o4", "o3", "o2", "o1", "o0"}));
    for (auto& m : made) engine::destroy_immediate(m.get());
}

TEST_F(DictionaryTest, DocumentsLoadItAndDropDeadKeys) {
    // The values of "names" come before its keys, so pairs can be built only after both lists are
    // read; the third value has no key and is dropped. The references 2 and 3 name children that
    // appear later in the text, so they must be resolved after the tree exists.
    auto roots = engine::build_document(R"({"objects": [
        {"name": "holder", "id": 1, "components": [{"type": "TableHolder", "fields": {
            "names": {"_values": [1, 2, 3], "_keys": ["a", "b"]},
            "objects": {"_keys": [{"ref": 2}, {"ref": 3}], "_values": ["two", "three"]}}}],
         "children": [{"name": "c2", "id": 2}, {"name": "c3", "id": 3}]}]})",
                                        "test");
    auto* h = roots[0]->get_component<TableHolder>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->names.size(), 2u);
    EXPECT_EQ(h->names.at("b"), 2);
    ASSERT_EQ(h->objects.size(), 2u);

    // A copy remaps the keys to the copy's own objects; a destroyed key drops its pair at load.
    auto* c3 = roots[0]->transform()->child(1)->game_object();
    engine::destroy_immediate(c3);
    // The round trip stands for a save and load: the pair of the destroyed child goes through the
    // lists, and the rebuild leaves it out, taking the size from 2 to 1.
    h->objects.OnBeforeSerialize();
    h->objects.OnAfterDeserialize();
    ASSERT_EQ(h->objects.size(), 1u);
    auto copy = engine::instantiate(roots[0].get());
    auto* hc = copy->get_component<TableHolder>();
    ASSERT_EQ(hc->objects.size(), 1u);
    // The key must be the copy's own first child; a key still pointing at the original's child
    // would tie the two trees together.
    EXPECT_EQ(hc->objects.begin()->first.get(), copy->transform()->child(0)->game_object());
    EXPECT_EQ(hc->objects.begin()->second, "two");
    // Detached trees are destroyed by their maker.
    for (auto& r : roots) engine::destroy_immediate(r.get());

    // The repeated key that gives std::invalid_argument in a direct call is reported as a
    // DocumentError when it comes from a document.
    EXPECT_THROW(engine::build_document(R"({"objects": [{"name": "h", "components": [{"type": "TableHolder",
        "fields": {"names": {"_keys": ["a", "a"], "_values": [1, 2]}}}]}]})",
                                        "dup"),
                 engine::DocumentError);
}

}  // namespace
