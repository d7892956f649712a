/*
 * Exercises the prefab pools with one small JSON template, first built live, then packed into
 * bundles, and last with a Lua host that joins in the clean-up. An object's round trip is the main
 * thread: a pool item clones its template, the test hangs the clone under some other object, and
 * Recycle finds it there by its PoolTag and parks it under its pool item again. The tests read the
 * result from the tag, the pool item's counters and the text of GetTotalCount. The pool and the
 * builder are singletons that outlive a test, so the fixtures empty the pool before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "boot/GameStart.h"
#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "content_fixture.h"
#include "engine/render/texture.h"
#include "engine/scene/document.h"
#include "engine/ui/image.h"
#include "engine/ui/selectable.h"
#include "presentation/sound/SoundTrigger.h"
#include "resources/PrefabPool.h"
#include "script/host_fixture.h"

using namespace engine;
using engine::bundle::AssetKind;

namespace {

// An item with a sound effect (no sound named, so it never plays) and a pictured child.
const char* kItem = R"({"objects": [{"name": "Item", "components": [{"type": "SoundEffect"}],
    "children": [{"name": "Icon", "components": [{"type": "Image"}]}, {"name": "Label"}]}]})";

// Gives the first root of the parsed document. The at(0) throws if the document has no root, so a
// broken kItem fails in SetUp rather than in a later check.
Ref<GameObject> item_template() {
    auto roots = build_document(kItem, "item.json");
    return roots.at(0);
}

// Fixture for pools fed with a live template. The helpers dereference what they look up without a
// null check, so tag and effect_on may be called only on objects known to carry those components,
// such as clones of tpl.
class PoolTest : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        // kItem names its components by type, so the types are registered before item_template
        // builds the document.
        register_startup_types();
        Launcher::openAbMode = false;  // live templates unless a test packs bundles
        reset_pools();
        tpl = item_template();
    }
    void TearDown() override {
        reset_pools();
        ContentTest::TearDown();
    }
    // Clear alone is not enough here: it leaves the paths list as it was, which CountsAndClearing
    // checks. The stop flag and the builder's record of marked paths are therefore put back by
    // hand, or one test's marks would steer the next one.
    static void reset_pools() {
        auto& p = PrefabPool::Instance();
        p.Clear();
        p.isStop = false;
        p.paths.clear();
        PrefabBuilder::Instance().pathRecord.clear();
    }
    PrefabPool& pool() { return PrefabPool::Instance(); }
    static PoolTag* tag(GameObject* o) { return o->get_component<PoolTag>(); }
    static bool effect_on(GameObject* o) { return o->get_component<SoundEffect>()->enabled(); }
    // Cast to a signed int because an idle tag holds the negated frame number, and negating an
    // unsigned count would not compare as meant.
    int frame() const { return int(engine::App::get().time().frame_count); }
    Ref<GameObject> tpl;
};

// The root must survive scene changes, so the test looks for it in the kept scene and for its name
// in the launcher's list of reserved objects. The name is the link between the two: renaming the
// object means changing both.
TEST_F(PoolTest, RootIsAKeptReservedObjectParkedOffScreen) {
    auto* root = pool().root.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->game_object()->name(), "PoolPrefab");
    EXPECT_EQ(root->game_object()->scene(), world().kept_scene());
    auto& reserved = Launcher::reserveObj;
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), "PoolPrefab"), reserved.end());
    EXPECT_EQ(root->local_position().x, -10000);
}

TEST_F(PoolTest, HandOutAndBackParksTheInstanceAndReleasesNamedChildren) {
    auto* item = pool().Add2Pool("ui/item", tpl.get());
    item->AddReleaseChildPath("Icon");
    // The same path is added twice on purpose; releaseChild keeps it once.
    item->AddReleaseChildPath("Icon");
    EXPECT_EQ(item->releaseChild.size(), 1u);
    EXPECT_EQ(item->game_object()->name(), "ui/item");
    EXPECT_EQ(pool().Add2Pool("ui/item", nullptr), item);  // an existing pool as it is

    // Moves the frame count on, so that the hand-out is stamped with a later frame than the one in
    // which the pool was made.
    step();
    Ref<GameObject> a(pool().Instantiate("ui/item"));
    ASSERT_TRUE(a.alive());
    EXPECT_EQ(a->transform()->parent(), item->transform());
    EXPECT_EQ(tag(a.get())->path, "ui/item");
    // The sign of lifeFrame tells the state: a hand-out in frame 7 stores 7, a hand-back in frame
    // 8 stores -8.
    EXPECT_EQ(tag(a.get())->lifeFrame, frame());
    EXPECT_EQ(tag(a.get())->index, 0);
    // The template's image has no sprite, so one is set here. Without it, the later check that the
    // hand-back released the picture would pass for nothing.
    auto* icon = a->transform()->find("Icon")->game_object()->get_component<Image>();
    icon->sprite = Sprite::create(make_object<Texture2D>(4, 4), {0, 0, 4, 4}, {0.5f, 0.5f});

    auto screen = GameObject::create("Screen");
    a->transform()->set_parent(screen->transform(), false);
    a->transform()->set_local_position({5, 5, 0});
    step();
    // Screen itself has no tag. Recycle still searches below it, so handing back a whole screen
    // returns the pooled objects that hang inside it.
    pool().Recycle(screen.get());
    EXPECT_EQ(a->transform()->parent(), item->transform());
    // This is the world position, not the local one set above. It is twice the root's own -10000,
    // so a parked instance lies even further out than the root.
    EXPECT_EQ(a->transform()->position().x, -20000);
    EXPECT_TRUE(a->active_self());  // parked, not deactivated
    EXPECT_EQ(tag(a.get())->lifeFrame, -frame());
    EXPECT_FALSE(icon->sprite.alive());
    EXPECT_EQ(item->usedCount, 0);
    EXPECT_EQ(item->unusedCount, 1);

    // A second hand-back, a frame later, changes nothing.
    int idleSince = tag(a.get())->lifeFrame;
    // Without this step a second stamp would write the same number and go unseen. If the first
    // hand-back was in frame n, stamping again would now give -(n + 1) instead of -n.
    step();
    pool().Recycle(a.get());
    EXPECT_EQ(tag(a.get())->lifeFrame, idleSince);
    EXPECT_EQ(item->unusedCount, 1);
    // The "type" figure counts pools, not instances: one pool here, three in CountsAndClearing,
    // where two of them are empty.
    EXPECT_EQ(pool().GetTotalCount(), "use: 0,  unuse: 1,  type = 1");

    // The idle instance is handed out again.
    EXPECT_EQ(pool().Instantiate("ui/item"), a.get());
    EXPECT_EQ(pool().GetTotalCount(), "use: 1,  unuse: 0,  type = 1");
}

// Listeners added at run time would otherwise stay on a reused instance and fire for its next
// user. The button sits on a child of the instance, so the clean-up has to walk the subtree and
// not just the root.
TEST_F(PoolTest, HandBackRemovesTheRunTimeListenersOfTheWholeSubtree) {
    auto* item = pool().Add2Pool("ui/item", tpl.get());
    auto* a = item->Get();
    auto* label = a->transform()->find("Label")->game_object();
    label->set_active(false);  // inactive parts are cleaned too
    auto* button = label->add_component<Button>();
    button->on_click->add_listener([] {});
    ASSERT_EQ(button->on_click->listener_count(), 1);
    pool().Recycle(a);
    EXPECT_EQ(button->on_click->listener_count(), 0);
}

// Both instances go back in the same frame, so their stamps are equal and only the order of the
// hand-backs can decide. c went in first and comes out first, which leaves b idle.
TEST_F(PoolTest, OldestIdleFirstAndDestroyedIdleOnesAreSkipped) {
    auto* item = pool().Add2Pool("ui/item", tpl.get());
    auto* b = item->Get();
    auto* c = item->Get();
    EXPECT_NE(b, c);
    pool().Recycle(c);
    pool().Recycle(b);
    EXPECT_EQ(item->Get(), c);

    // The queue still refers to b after this. The next Get has to pass over the dead entry and
    // make a new instance.
    destroy(b);  // idle, destroyed by someone else
    step();
    auto* d = item->Get();
    EXPECT_NE(d, b);
    // b took index 0 and c took 1, so the new one gets 2: an index is not used again when its
    // object dies. The two tags left belong to c and d.
    EXPECT_EQ(tag(d)->index, 2);
    EXPECT_EQ(item->usedCount, 2);
    EXPECT_EQ(item->unusedCount, 0);
    EXPECT_EQ(item->objTag.size(), 2u);
}

TEST_F(PoolTest, CacheMakesSilentIdleInstancesAndHandOutEnablesTheirSound) {
    pool().Add2Pool("ui/item", tpl.get());
    // Frame 0 has no negative, so the idle stamp needs a frame above zero to be told from an unset
    // one.
    step(3);
    pool().Cache("ui/item", 3);
    auto* item = pool().GetPoolItem("ui/item");
    ASSERT_EQ(item->unused.size(), 3u);
    for (auto& o : item->unused) {
        EXPECT_FALSE(effect_on(o.get()));
        EXPECT_EQ(tag(o.get())->lifeFrame, -frame());
        EXPECT_LT(tag(o.get())->lifeFrame, 0);
    }
    // The count is a level to fill up to, not a number to add: three are idle already, so asking
    // for two makes none. Adding would have given five.
    pool().Cache("ui/item", 2);
    EXPECT_EQ(item->unused.size(), 3u);

    auto* got = pool().Instantiate("ui/item");
    EXPECT_TRUE(effect_on(got));
    // Back in the pool it is silent again, so the next hand-out plays it anew.
    pool().Recycle(got);
    EXPECT_FALSE(effect_on(got));
}

// Two pools share one template, so only the tag's path can tell where an instance belongs. The
// icons pool hands out three: child, kept and keptChild. Two return and one stays out, which gives
// used 1 and unused 2.
TEST_F(PoolTest, ParentHandsBackEveryEnabledPooledDescendantToItsOwnPool) {
    auto* panels = pool().Add2Pool("ui/panel", tpl.get());
    auto* icons = pool().Add2Pool("ui/icon", tpl.get());
    auto* parent = panels->Get();
    auto* child = icons->Get();
    auto* kept = icons->Get();
    child->transform()->set_parent(parent->transform()->find("Label"));
    kept->transform()->set_parent(parent->transform());
    kept->set_active(false);  // inactive ones are found too
    auto* keptChild = icons->Get();
    keptChild->transform()->set_parent(kept->transform());
    // A disabled tag protects its own object but does not end the search: keptChild, one level
    // further down, still goes home.
    tag(kept)->set_enabled(false);  // keeps its object out of every hand-back

    pool().Recycle(parent);
    EXPECT_EQ(parent->transform()->parent(), panels->transform());
    EXPECT_EQ(child->transform()->parent(), icons->transform());
    EXPECT_EQ(kept->transform()->parent(), parent->transform());
    EXPECT_EQ(keptChild->transform()->parent(), icons->transform());
    EXPECT_EQ(icons->usedCount, 1);
    EXPECT_EQ(icons->unusedCount, 2);
}

TEST_F(PoolTest, WhileStoppedAndForStrangersHandBackDoesNothing) {
    auto* item = pool().Add2Pool("ui/item", tpl.get());
    auto* a = item->Get();
    auto screen = GameObject::create("Screen");
    a->transform()->set_parent(screen->transform());
    pool().isStop = true;
    pool().Recycle(screen.get());
    EXPECT_EQ(a->transform()->parent(), screen->transform());
    pool().isStop = false;

    auto stranger = GameObject::create("Stranger");
    // The tag names a real pool, yet that pool never made this object. A matching path is not
    // enough to be taken in, so the stranger keeps its place and the idle count stays 0.
    stranger->add_component<PoolTag>()->path = "ui/item";
    pool().Recycle(stranger.get());
    EXPECT_EQ(stranger->transform()->parent(), nullptr);
    EXPECT_EQ(item->unusedCount, 0);
    // A null object is accepted and ignored; the check is that this call returns.
    pool().Recycle(nullptr);
}

// Follows the counts from no pools to three and back. Init makes a pool for each entry in paths
// even when no template can be found, and such a pool gives nullptr instead of failing. Clear
// drops the pools but keeps paths and the root, so Init could be run again.
TEST_F(PoolTest, CountsAndClearing) {
    EXPECT_EQ(pool().GetTotalCount(), "use: 0,  unuse: 0,  type = 0");
    pool().paths = {"ui/a", "ui/b"};
    pool().Init();  // no template anywhere: pools that hand out nothing
    EXPECT_TRUE(pool().IsInPool("ui/a"));
    EXPECT_EQ(pool().Instantiate("ui/b"), nullptr);
    // Holds the pool's own object, so the test can still ask whether it is alive once the pool is
    // gone.
    Ref<GameObject> itemObj(pool().Add2Pool("ui/item", tpl.get())->game_object());
    pool().Cache("ui/item", 2);
    EXPECT_EQ(pool().GetTotalCount(), "use: 0,  unuse: 2,  type = 3");
    pool().ClearPoolItem("ui/item");
    EXPECT_FALSE(pool().IsInPool("ui/item"));
    EXPECT_EQ(pool().GetPoolItem("ui/item"), nullptr);
    step();
    EXPECT_FALSE(itemObj.alive());
    pool().Clear();
    EXPECT_EQ(pool().GetTotalCount(), "use: 0,  unuse: 0,  type = 0");
    EXPECT_EQ(pool().paths.size(), 2u);
    EXPECT_TRUE(pool().root.alive());
}

// The order of the steps shows in the rows. A name with a "." loses what follows the last one and
// is lower-cased, and only then is the lower-case folder prefix cut. So the second row keeps its
// mixed-case prefix, while the third loses it but keeps the capital in "Item".
TEST(PoolKeys, FullPath2Path) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Assets/ABResources/ui/Item.png", "ui/item"},
        {"Assets/ABResources/ui/Item", "Assets/ABResources/ui/Item"},  // no ".": not lower-cased
        {"assets/abresources/ui/Item", "ui/Item"},
        {"UI/Icon.Bag.prefab", "ui/icon.bag"},
    };
    for (auto& c : cases) EXPECT_EQ(PrefabBuilder::FullPath2Path(c.in), c.out) << c.in;
}

// ---- through bundles ----

class PoolBundles : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // Set after the base SetUp, which turns it off. The bundles are packed before the manager
        // starts, and the log is emptied last so that start-up lines don't count in a test.
        Launcher::openAbMode = true;
        manifest({});
        pack("ui/item.u3d", {{"item", "ui/Item.prefab", AssetKind::object_template, kItem}});
        pack("ui/panel.u3d", {{"panel", "ui/Panel.prefab", AssetKind::object_template, kItem}});
        mgr = &start_manager();
        log.clear();
    }
    AssetBundleManager* mgr = nullptr;
};

// No Add2Pool comes first: Instantiate makes the pool on demand and loads its template from the
// bundle. The sweep, UpdateValid, then unloads the bundle only once the pool is cleared and a
// frame has passed for its object to be destroyed.
TEST_F(PoolBundles, APoolKeepsItsTemplateBundleLoadedUntilCleared) {
    auto* a = pool().Instantiate("ui/Item.prefab");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(loaded("ui/item.u3d"));
    step();
    mgr->UpdateValid();
    EXPECT_TRUE(loaded("ui/item.u3d"));  // the pool object uses it
    pool().ClearPoolItem("ui/Item.prefab");
    step();
    mgr->UpdateValid();
    EXPECT_FALSE(loaded("ui/item.u3d"));

    EXPECT_EQ(pool().Instantiate("ui/missing.prefab"), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::error,
                             "** AssetBundleManager.Load<GameObject>, Failed to load AssetBundle ui/missing.prefab"));
}

// The parent shows which way a request went: a pooled instance sits under its pool item, while one
// from the bundle manager has no parent and leaves no pool behind. An empty path gives nullptr.
TEST_F(PoolBundles, BuilderSendsMarkedPathsToThePoolsAndTheRestToTheBundleManager) {
    auto& b = PrefabBuilder::Instance();
    EXPECT_EQ(b.Instantiate(""), nullptr);
    b.Add2PoolRecord("ui/Item.prefab", 5);
    EXPECT_TRUE(b.IsInPool("ui/Item.prefab"));
    auto* pooled = b.Instantiate("ui/Item.prefab");
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->transform()->parent(), pool().GetPoolItem("ui/Item.prefab")->transform());

    auto* plain = b.Instantiate("ui/Panel.prefab");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->transform()->parent(), nullptr);
    EXPECT_FALSE(pool().IsInPool("ui/Panel.prefab"));
    b.Recycle(pooled);
    EXPECT_EQ(pool().GetPoolItem("ui/Item.prefab")->unusedCount, 1);

    // The callback has run before InstantiateAsync returns, so got can be read on the next line.
    // It is the instance handed back just above, the only idle one.
    GameObject* got = nullptr;
    b.InstantiateAsync("ui/Item.prefab", [&](GameObject* o) { got = o; });
    EXPECT_EQ(got, pooled);  // at once, from the pool

    // LoadObject marks its path as well, so a path that was plain a moment ago now counts as
    // pooled.
    b.LoadObject("ui/Panel.prefab");
    EXPECT_TRUE(b.IsInPool("ui/Panel.prefab"));
}

// ---- the scripts' step ----

const char* kPoolMain = R"(
calls = {}
local M = {}
function M.init()
    luaErrorFunc = function(m) return tostring(m) end
    compUtil = {
        cleanPoolCache = function(o) calls[#calls + 1] = 'clean ' .. o.name end,
        checkInstantiateObj = function(n, o) calls[#calls + 1] = 'check ' .. n.name .. ' ' .. o.name end,
    }
end
function M.tick() end
return M
)";

class PoolScripts : public script_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        register_startup_types();
        PrefabPool::Instance().Clear();
        PrefabPool::Instance().isStop = false;
        tpl = item_template();
    }
    void TearDown() override {
        // The pools and the main-scene entry go before the host does, because the entry holds a
        // plain pointer to it.
        PrefabPool::Instance().Clear();
        GameStart::Instance.reset();
        HostTest::TearDown();
    }
    // The main scene's entry, on an inactive object so that it does not start the game.
    void main_scene_entry() {
        auto go = GameObject::create("GameStart");
        go->set_active(false);
        auto* gs = go->add_component<GameStart>();
        // Pooled objects reach the scripts through this pointer; having a running host is not
        // enough, as the last test shows.
        gs->luaEnv = &host();
        GameStart::Instance = Ref<GameStart>(gs);
    }
    Ref<GameObject> tpl;
};

// The instance carries the template's name with "(Clone)" added, not the pool's path, and that is
// what the scripts see. No warning may appear, since a warning is the sign of a skipped script
// step.
TEST_F(PoolScripts, HandBackAsksTheScriptsThroughTheMainSceneHost) {
    start_host(kPoolMain);
    main_scene_entry();
    auto* item = PrefabPool::Instance().Add2Pool("ui/pooled", tpl.get());
    auto* inst = item->Get();
    PrefabPool::Instance().Recycle(inst);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "clean Item(Clone)");
    EXPECT_EQ(log.count(LogLevel::warning), 0u);

    auto other = GameObject::create("Old");
    PrefabBuilder::CheckNewObj(inst, other.get());
    PrefabBuilder::CheckNewObj(inst, nullptr);  // both must be live
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "clean Item(Clone),check Item(Clone) Old");
    // The scripts reach the pools by reflection.
    EXPECT_EQ(lua("return CS.GetClass('PrefabPool').Instance:GetTotalCount()"), "use: 0,  unuse: 1,  type = 1");
}

// The script step is optional, the rest is not: the instance still returns to its pool and is
// counted as idle. The empty calls table proves that no script function ran, and the warning names
// the object that missed its clean-up.
TEST_F(PoolScripts, BeforeTheMainSceneTheScriptStepIsSkippedAndTheRestOfTheResetHolds) {
    start_host(kPoolMain);  // a host, but no main-scene entry holding it
    auto* item = PrefabPool::Instance().Add2Pool("ui/pooled", tpl.get());
    item->AddReleaseChildPath("Icon");
    auto* inst = item->Get();
    auto screen = GameObject::create("Screen");
    inst->transform()->set_parent(screen->transform());
    PrefabPool::Instance().Recycle(screen.get());
    EXPECT_EQ(inst->transform()->parent(), item->transform());
    EXPECT_EQ(item->unusedCount, 1);
    EXPECT_EQ(lua("return tostring(#calls)"), "0");
    EXPECT_TRUE(log.contains(LogLevel::warning,
                             "PoolItem.ReleaseObj, no script host: the scripts' clean-up of Item(Clone) is skipped"));
}

}  // namespace
