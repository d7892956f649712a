/*
 * Drives the asset bundle manager through start-up, synchronous and asynchronous loads, reference
 * tracking and release, using small bundles packed for each test. The fixture writes the bundles
 * that start-up reads, plus two that share a dependency, and start_manager then brings the manager
 * up over them. Game objects become users of a path through AddObjInstance; a bundle without users
 * goes when a reference is removed or moved, or at the next UpdateValid. Tests read the manager's
 * records and maps directly, and run frames with step() where destruction or an asynchronous load
 * needs them. Settings and files that start-up reads have to be in place before the manager
 * starts.
 */
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "core/CUtil.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_env.h"

using namespace engine;
using engine::bundle::AssetKind;

namespace {

class BundleManager : public testing_support::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        // Both bundles name the same dependency, which lets a test see whether it goes with the
        // first dependent or with the last.
        manifest({{"ui/panel.u3d", {"shared/common.u3d"}}, {"ui/other.u3d", {"shared/common.u3d"}}});
        pack("lua.u3d", {{"main.lua", "main.lua", AssetKind::text, "return {}"},
                         {"skill.lua", "battle/skill.lua", AssetKind::text, "return 'skill'"}});
        pack("shader.u3d", {{"blur", "shaders/ui/Blur.shader", AssetKind::shader, "{}"}});
        pack("persistcfg.u3d", {{"persistcfg", "persistCfg", AssetKind::text, "ui/keep\n"}});
        // The first line maps a path to a bundle name without its extension. The second has no
        // equals sign and yields no entry.
        pack("assetbundlelist.u3d",
             {{"assetbundlelist", "assetBundleList", AssetKind::text, "ui/mapped/icon.png=ui/atlas\nbad line\n"}});
        pack("ui/keep.u3d", {{"keep", "ui/keep.txt", AssetKind::text, "kept"}});
        pack("ui/panel.u3d", {{"panel", "ui/Panel.prefab", AssetKind::object_template,
                               R"({"objects": [{"name": "Panel"}]})"}});
        pack("ui/other.u3d", {{"other", "ui/other.txt", AssetKind::text, "other"}});
        pack("shared/common.u3d", {{"common", "shared/common.txt", AssetKind::text, "common"}});
        // The asset's path does not lead to this bundle by itself: ui/mapped/icon.png is found in
        // ui/atlas.u3d through the path map.
        pack("ui/atlas.u3d", {{"icon", "ui/mapped/icon.png", AssetKind::text, "icon"}});
    }
};

TEST_F(BundleManager, InitLoadsKeptBundlesPersistListAndPathMap) {
    auto& m = start_manager();
    EXPECT_TRUE(m.HasInit());
    EXPECT_TRUE(loaded("lua.u3d"));
    EXPECT_TRUE(loaded("shader.u3d"));
    EXPECT_TRUE(loaded("ui/keep.u3d"));
    EXPECT_TRUE(m.GetBundleRecord("ui/keep.u3d")->persist);
    // The three are lua.u3d, shader.u3d and ui/keep.u3d, the one name in the list.
    EXPECT_EQ(m.GetPersistCount(), 3);  // the list's last, blank line names nothing
    EXPECT_FALSE(loaded("persistcfg.u3d"));  // the list bundles are released after reading
    EXPECT_FALSE(loaded("assetbundlelist.u3d"));
    std::string bundle, asset;
    // The lookup ignores letter case, adds .u3d to the mapped bundle name and reduces the asset to
    // its file name without extension.
    m.GetBundleName("UI/Mapped/Icon.PNG", bundle, asset);
    EXPECT_EQ(bundle, "ui/atlas.u3d");
    EXPECT_EQ(asset, "icon");
    EXPECT_EQ(m.path2bundleName.size(), 1u);
}

TEST_F(BundleManager, MissingPersistListSkipsThePathMap) {
    // Has to happen before start_manager, which reads the list. The path map file is still there,
    // yet it is not read when the list is missing.
    std::filesystem::remove(content.path() / packed("persistcfg.u3d"));
    auto& m = start_manager();
    EXPECT_TRUE(m.path2bundleName.empty());
    EXPECT_TRUE(loaded("lua.u3d"));
}

TEST_F(BundleManager, DependenciesLoadFirstAndGoWithTheirLastDependent) {
    auto& m = start_manager();
    auto panel = m.LoadObject("ui/Panel.prefab");
    ASSERT_TRUE(panel.alive());
    EXPECT_TRUE(loaded("shared/common.u3d"));
    m.LoadTextAsset("ui/other.txt");
    auto user = GameObject::create("user");
    // By default an object has a single reference, which can point at one path at a time. Passing
    // false adds the path to the object's list of multiple references instead, so this user now
    // appears once in both counts.
    m.AddObjInstance(user.get(), "ui/Panel.prefab");
    m.AddObjInstance(user.get(), "ui/other.txt", false);
    EXPECT_EQ(m.GetSingleRefCount(), 1);
    EXPECT_EQ(m.GetMultiRefCount(), 1);

    m.RemoveAsset("ui/Panel.prefab");  // released though used
    EXPECT_FALSE(loaded("ui/panel.u3d"));
    EXPECT_FALSE(panel.alive());  // objects of an unloaded bundle report destroyed
    EXPECT_TRUE(loaded("shared/common.u3d"));  // other.u3d still depends on it
    // Drops the user's remaining reference. That leaves ui/other.u3d without users, and its
    // release takes away the last dependent of shared/common.u3d: two dependents at first, one
    // after the panel went, none now.
    m.RemoveObjRef(user.get());
    EXPECT_FALSE(loaded("ui/other.u3d"));
    EXPECT_FALSE(loaded("shared/common.u3d"));
    // a released record keeps its id and is reused by the next load
    auto rec = m.GetBundleRecord("ui/panel.u3d");
    int id = rec->ID;
    m.LoadObject("ui/Panel.prefab");
    // Same object, not an equal one: callers that hold a record across a release see it become
    // valid again.
    EXPECT_EQ(m.GetBundleRecord("ui/panel.u3d").get(), rec.get());
    EXPECT_EQ(rec->ID, id);
    EXPECT_TRUE(rec->isValid);
}

TEST_F(BundleManager, SingleReferenceMovesAndSweepsFindDestroyedUsers) {
    auto& m = start_manager();
    auto a = GameObject::create("a");
    m.AddObjInstance(a.get(), "ui/other.txt");
    // Registering the same object for the same path again adds no second instance.
    m.AddObjInstance(a.get(), "ui/other.txt");
    EXPECT_EQ(m.GetBundleRecord("ui/other.u3d")->instances.size(), 1u);
    // An object's single reference follows its latest path. The old bundle is released within this
    // call, without waiting for a sweep.
    m.AddObjInstance(a.get(), "ui/Panel.prefab");  // moves: other.u3d lost its last user
    EXPECT_FALSE(loaded("ui/other.u3d"));
    EXPECT_TRUE(loaded("ui/panel.u3d"));

    destroy(a.get());
    step();
    EXPECT_TRUE(loaded("ui/panel.u3d"));  // nobody asked yet
    // The sweep finds that the panel's user is destroyed and releases the bundle. It returns true
    // when it met unused records.
    EXPECT_TRUE(m.UpdateValid());
    EXPECT_FALSE(loaded("ui/panel.u3d"));
    EXPECT_TRUE(loaded("ui/keep.u3d"));  // persistent records are not swept
    EXPECT_TRUE(m.UpdateValid());        // released records still count as unused
    // Naming the bundle directly releases it even though it is persistent.
    m.UnloadBundle("ui/keep.u3d");
    EXPECT_FALSE(loaded("ui/keep.u3d"));
}

TEST_F(BundleManager, PathRefForgetsUsersWithoutReleasing) {
    auto& m = start_manager();
    auto single = GameObject::create("single");
    auto multi = GameObject::create("multi");
    auto other = GameObject::create("other");
    m.AddObjInstance(single.get(), "ui/other.txt");
    m.AddObjInstance(multi.get(), "ui/other.txt", false);
    m.AddObjInstance(other.get(), "ui/Panel.prefab");
    m.RemovePathRef("ui/other.txt");
    ASSERT_EQ(m.tmpObjects.size(), 1u);
    // The list collects the objects whose single reference was dropped; the one with a multiple
    // reference is not in it.
    EXPECT_EQ(m.tmpObjects[0].get(), single.get());
    EXPECT_EQ(m.GetSingleRefCount(), 1);  // the panel's user stays
    EXPECT_EQ(m.GetMultiRefCount(), 1);   // an emptied list stays
    EXPECT_TRUE(loaded("ui/other.u3d"));  // released by the next check, not here
    EXPECT_TRUE(m.UpdateValid());
    // The two users are alive, but the record no longer knows them, so the sweep treats the bundle
    // as unused.
    EXPECT_FALSE(loaded("ui/other.u3d"));
    EXPECT_TRUE(loaded("ui/panel.u3d"));

    // Not loaded: loaded for the call, and left without users.
    m.RemovePathRef("ui/keep.txt");  // persistent: nothing
    m.RemovePathRef("shared/common.txt");
    // The object collected by the first call is gone from the list by now.
    EXPECT_TRUE(m.tmpObjects.empty());
}

// Users destroyed without RemoveObjRef: the sweep drops them, so no entry outlives its object
// (under the address sanitizer a later RemovePathRef would otherwise touch freed memory).
TEST_F(BundleManager, SweptUsersLeaveNoEntriesBehind) {
    auto& m = start_manager();
    {
        // The reference ends with this block, so the test itself does not hold the object when the
        // sweep runs. One single and one multiple reference are registered, so both tables are
        // covered.
        auto gone = GameObject::create("gone");
        m.AddObjInstance(gone.get(), "ui/other.txt");
        m.AddObjInstance(gone.get(), "ui/Panel.prefab", false);
        destroy(gone.get());
    }
    step();
    EXPECT_TRUE(m.UpdateValid());
    EXPECT_EQ(m.GetSingleRefCount(), 0);
    EXPECT_EQ(m.GetMultiRefCount(), 0);
    // Asking for the paths afterwards must find no trace of the destroyed object, not even in the
    // list of collected ones.
    m.RemovePathRef("ui/other.txt");
    m.RemovePathRef("ui/Panel.prefab");
    EXPECT_TRUE(m.tmpObjects.empty());

}

// A game that makes, registers and destroys users for hours and never unregisters them.
TEST_F(BundleManager, DestroyedUsersDoNotPileUp) {
    auto& m = start_manager();
    auto keeper = GameObject::create("keeper");  // keeps the bundle loaded throughout
    m.AddObjInstance(keeper.get(), "ui/Panel.prefab", false);
    // One copy is made and a frame run before counting, so that objects created by the first load
    // belong to the baseline.
    m.Instantiate("ui/Panel.prefab");
    step();
    const size_t objects = live_object_count();
    // The first round runs without UpdateValid, so registering alone has to keep the tables small.
    // The second sweeps on every tenth pass.
    for (bool sweeps : {false, true}) {
        SCOPED_TRACE(sweeps);
        for (int i = 0; i < 2000; ++i) {
            auto panel = m.Instantiate("ui/Panel.prefab");
            m.AddObjInstance(panel.get(), "ui/Panel.prefab");
            m.AddObjInstance(panel.get(), "ui/other.txt", false);
            // Destroys the user without RemoveObjRef, leaving its two entries for the manager to
            // find.
            CUtil::Destroy(panel.get());
            step();
            if (sweeps && i % 10 == 0) m.UpdateValid();
        }
        // A round registers 4000 references, 2000 of each kind. The bound of 70 leaves room for
        // some dead ones awaiting clean-up but fails if they grow with the number of passes.
        EXPECT_LE(m.GetSingleRefCount() + m.GetMultiRefCount(), 70);
        // Room for the keeper and one more user.
        EXPECT_LE(m.GetBundleRecord("ui/panel.u3d")->instances.size(), 2u);
        EXPECT_LE(live_object_count(), objects + 300);
        EXPECT_TRUE(loaded("ui/panel.u3d"));
        // A full sweep removes the rest, so the limits that follow are much tighter than those
        // above.
        m.UpdateValid();
        EXPECT_EQ(m.GetSingleRefCount(), 0);
        EXPECT_EQ(m.GetMultiRefCount(), 1);  // the keeper
        EXPECT_LE(live_object_count(), objects + 5);
    }
}

TEST_F(BundleManager, GroupsReleaseTogether) {
    auto& m = start_manager();
    // Bundles loaded from here on belong to this group, until the mode changes again.
    m.ChangeAbMode(RefMode::Story);
    auto user = GameObject::create("user");
    m.AddObjInstance(user.get(), "ui/other.txt");
    m.ChangeAbMode(RefMode::Normal);
    m.LoadObject("ui/Panel.prefab");
    // Without force, a bundle of the group that still has a live user stays loaded.
    m.ClearAbMode(RefMode::Story);
    EXPECT_TRUE(loaded("ui/other.u3d"));
    // Forced, the group goes regardless of users; ui/panel.u3d stays because it was loaded in
    // normal mode.
    m.ClearAbMode(RefMode::Story, true);
    EXPECT_FALSE(loaded("ui/other.u3d"));
    EXPECT_TRUE(loaded("ui/panel.u3d"));
    // the shared dependency was first loaded for the story group, so the forced release took it too
    EXPECT_FALSE(loaded("shared/common.u3d"));
    // The valid record is ui/panel.u3d. The invalid ones are ui/other.u3d, shared/common.u3d and
    // the two list bundles released during start-up. The persistent records are counted apart and
    // are not in the sum.
    EXPECT_EQ(m.CountValidBundle(), "Loaded valid: 1, invalid: 4, sum: 5, persist: 3");
}

TEST_F(BundleManager, TypedLoadsCacheAndErrors) {
    auto& m = start_manager();
    auto t1 = m.LoadCache<TextAsset>("ui/keep.txt");
    auto t2 = m.LoadCache<TextAsset>("ui/keep.txt");
    ASSERT_TRUE(t1.alive());
    // The second call returns the cached object itself.
    EXPECT_EQ(t1.get(), t2.get());
    EXPECT_EQ(t1->text(), "kept");
    // The type is part of the cache key, so the text asset is not returned for a GameObject
    // request. The failed load stores nothing, which keeps the map at one entry.
    EXPECT_FALSE(m.LoadCache<GameObject>("ui/keep.txt").alive());  // another type is its own entry
    EXPECT_EQ(m._cacheMap.size(), 1u);

    log.clear();
    EXPECT_FALSE(m.LoadShader("ui/Blur.shader").alive());
    EXPECT_TRUE(log.contains(LogLevel::error, "** LoadShader, path must start with shaders/"));
    EXPECT_TRUE(m.LoadShader("shaders/ui/Blur.shader").alive());
    // A path of blanks counts as empty.
    EXPECT_FALSE(m.LoadTextAsset("  ").alive());
    EXPECT_TRUE(log.contains(LogLevel::error, "** AssetBundleManager.Load<TextAsset>, path is null or empty"));
    EXPECT_FALSE(m.LoadObject("ui/none.prefab").alive());
    EXPECT_TRUE(log.contains(LogLevel::error, "** AssetBundleManager.Load<GameObject>, Failed to load AssetBundle ui/none.prefab"));
    EXPECT_TRUE(log.contains(LogLevel::error, "** LoadObject, failed ui/none.prefab"));
    EXPECT_FALSE(m.LoadObject("ui/none.prefab").alive());
    EXPECT_TRUE(log.contains(LogLevel::error, "** AssetBundleManager.LoadAssetBundle err ui/none.u3d, by ref:"));
    auto copy = m.Instantiate("ui/Panel.prefab");
    ASSERT_TRUE(copy.alive());
    // The copy carries the template's name with a suffix, which tells the two apart.
    EXPECT_EQ(copy->name(), "Panel(Clone)");
    EXPECT_TRUE(m.Exists("ui/other.txt"));
    EXPECT_FALSE(m.Exists("ui/missing.txt"));
}

TEST_F(BundleManager, ScriptFilesByLowerCaseBaseName) {
    auto& m = start_manager();
    // Folder, letter case and the part after the dot play no role: this name ends up as skill.lua,
    // the key checked below.
    auto b = m.ReadLuaAsset("Battle\\Skill.Fire", "lua");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, "return 'skill'");
    EXPECT_EQ(m._luaFileMap.count("skill.lua"), 1u);
    // The script was packed without a folder and is still found, because the folder in the request
    // is ignored.
    EXPECT_TRUE(m.IsLuaFileExsit("street/Main"));
    EXPECT_FALSE(m.ReadLuaAsset("none", "lua").has_value());
    EXPECT_TRUE(log.contains(LogLevel::error, "AssetBundleManager.ReadLuaAsset, fail to load lua file none"));
}

TEST_F(BundleManager, PathsChooseLocalOrPackedRoot) {
    auto& m = start_manager();
    EXPECT_EQ(m.BundleName2Path("ui/panel"), (content.path() / "streaming/_mossAB/ui/panel.u3d").string());
    EXPECT_EQ(m.BundleName2Path("ui/panel.u3d"), m.BundleName2Path("ui/panel"));
    // A name that is not in the local set resolves to a path under the packed prefix, relative and
    // with the given extension.
    EXPECT_EQ(m.GetBinPath("sound/bgm", ".acb"), "_mossAB/sound/bgm.acb");
    // The set alone decides between the roots. No such file is written here, yet the path moves to
    // the data folder.
    m._localABSet.insert("sound/bgm.acb");
    EXPECT_EQ(m.GetBinPath("sound/bgm", ".acb"), (data.path() / "_mossAB/sound/bgm.acb").string());
}

TEST_F(BundleManager, AsyncLoadsCallBackLaterOrAtOnce) {
    auto& m = start_manager();
    int64_t asked = app().time().frame_count;
    Object* got = nullptr;
    // Minus one means that the callback has not run. It doubles as the loop condition below.
    int64_t at = -1;
    m.LoadObjectAsync("ui/Panel.prefab", [&](Object* o) {
        got = o;
        at = app().time().frame_count;
    });
    EXPECT_EQ(at, -1);
    EXPECT_TRUE(m.GetBundleRecord("ui/panel.u3d")->isLoading);
    // The limit of 30 frames turns a lost callback into a failed check instead of an endless loop.
    for (int i = 0; i < 30 && at < 0; ++i) step();
    ASSERT_NE(got, nullptr) << at;
    // The result may not arrive in the frame of the request or in the one after it.
    EXPECT_GE(at - asked, 2);
    EXPECT_TRUE(loaded("shared/common.u3d"));
    EXPECT_FALSE(m.GetBundleRecord("ui/panel.u3d")->isLoading);

    // a loaded bundle answers within the call
    bool now = false;
    m.LoadObjectAsync("ui/Panel.prefab", [&](Object* o) { now = o != nullptr; });
    EXPECT_TRUE(now);

    // a synchronous load takes over a running asynchronous one
    bool called = false;
    m.LoadAsync("ui/other.txt", reflect::class_info<TextAsset>(), [&](Object*) { called = true; });
    // No frame runs between the request and this load, so the callback can only have been called
    // from inside it.
    EXPECT_TRUE(m.LoadTextAsset("ui/other.txt").alive());
    EXPECT_TRUE(called);  // the pending callback went with the synchronous load
    EXPECT_FALSE(m.GetBundleRecord("ui/other.u3d")->isLoading);
}

TEST_F(BundleManager, AsyncFailureLogsAndInstantiateAsyncSkipsMissing) {
    auto& m = start_manager();
    bool called = false;
    // A value that is neither null nor a real object, so the later check proves that the callback
    // was handed null. It must not be dereferenced.
    Object* got = reinterpret_cast<Object*>(1);
    m.LoadSpriteAsync("ui/none.png", [&](Object* o) {
        called = true;
        got = o;
    });
    int copies = 0;
    // Unlike the sprite request above, which reports failure by passing null, this one does not
    // call back when the template is missing.
    m.InstantiateAsync("ui/missing.prefab", [&](GameObject*) { ++copies; });
    step(5);
    EXPECT_TRUE(called);
    EXPECT_EQ(got, nullptr);
    // The asynchronous message names the full file path, where the synchronous one names the
    // requested asset.
    EXPECT_TRUE(log.contains(LogLevel::error, "** LoadResAsync, Failed to loadAsync AssetBundle " +
                                                  (content.path() / "streaming/_mossAB/ui/none.u3d").string()));
    EXPECT_TRUE(log.contains(LogLevel::error, "** InstantiateAsync, failed ui/missing.prefab"));
    EXPECT_EQ(copies, 0);
}

TEST_F(BundleManager, BundleModeOffTakesBuiltInResources) {
    // Has to be set before the manager starts. From here on assets come from the resources folder
    // and not from bundles.
    Launcher::openAbMode = false;
    content.write("resources/lang/zh.txt", "{}");
    auto& m = start_manager();
    EXPECT_TRUE(m.HasInit());
    // Asked for without the resources folder and without an extension.
    EXPECT_EQ(m.LoadTextAsset("lang/zh")->text(), "{}");
    // Without bundles there is nothing to sweep.
    EXPECT_FALSE(m.UpdateValid());
    EXPECT_EQ(m.GetBinPath("sound/a", ".acf"), (content.path() / "sound/a.acf").string());
    bool called = false;
    m.LoadAsync("lang/zh", reflect::class_info<TextAsset>(), [&](Object* o) { called = o != nullptr; });
    // Even with nothing to unpack the callback is delayed: it is still missing after the first
    // frame and comes with the second.
    step();
    EXPECT_FALSE(called);
    step();
    EXPECT_TRUE(called);
}

TEST_F(BundleManager, HotUpdateReadsTheLocalManifestAndPrefersLocalFiles) {
    GameConfig::IsHotUpdate = true;
    // The local root holds a newer ui/other.u3d and its manifest lists it (and one file it lacks).
    auto local = [&](const std::string& name, const std::string& bytes) { data.write("_mossAB/" + name, bytes); };
    bundle::BundleIndex other{"ui/other.u3d", {}, {{"other", "ui/other.txt", AssetKind::text}}};
    local("ui/other.u3d", bundle::write_bundle(other, {"newer"}));
    bundle::BundleIndex mf{"abmanifest.u3d", {}, {{"abmanifest", "abmanifest", AssetKind::text}}};
    local("abmanifest.u3d",
          bundle::write_bundle(mf, {R"({"Infoes": [{"Name": "ui/other.u3d", "MD5": "a", "Size": 1, "Hash": "h"},
                                                  {"Name": "ui/gone.u3d", "MD5": "b", "Size": 1, "Hash": "h"},
                                                  {"Name": "../escape.u3d", "MD5": "c", "Size": 1, "Hash": "h"}]})"}));
    auto go = GameObject::create("AssetBundleManager");
    AssetBundleManager::Instance = Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
    auto& m = *AssetBundleManager::Instance;
    // Init does not complete within this call, so the test has to run frames until HasInit reports
    // true.
    m.Init([] {});
    step_until([&] { return m.HasInit(); });
    ASSERT_TRUE(m.HasInit());
    // Three names are listed and one is kept: ui/gone.u3d has no file in the local root, and the
    // third name is refused because it leads out of that root.
    EXPECT_EQ(m._localABSet, (std::unordered_set<std::string>{"ui/other.u3d"}));
    // The packed root holds this bundle too, with the text "other"; the answer shows which copy
    // was read.
    EXPECT_EQ(m.LoadTextAsset("ui/other.txt")->text(), "newer");
    EXPECT_EQ(m.LoadTextAsset("ui/keep.txt")->text(), "kept");  // not local: from the packed root
    EXPECT_TRUE(log.contains(LogLevel::error, "abmanifest, refused the file name ../escape.u3d: the name contains \"..\""));
}

TEST_F(BundleManager, HotUpdateWithoutLocalManifestNeverFinishes) {
    GameConfig::IsHotUpdate = true;
    auto go = GameObject::create("AssetBundleManager");
    AssetBundleManager::Instance = Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
    bool finished = false;
    AssetBundleManager::Instance->Init([&] { finished = true; });
    // Waits for the error and not for HasInit, which stays false when the local manifest cannot be
    // read.
    step_until([&] { return log.count(LogLevel::error) > 0; });
    EXPECT_FALSE(finished);
    EXPECT_FALSE(AssetBundleManager::Instance->HasInit());
    bool logged = false;
    // Compares just the start of the line, as the rest depends on the file error.
    for (auto& l : log.lines()) logged |= l.text.rfind("UseManifest, get local manifest err: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(BundleManager, BundleNamesAreNormalisedAndKeptInsideTheRoots) {
    auto& m = start_manager();
    m.LoadTextAsset("ui/other.txt");
    // Lower case and the .u3d ending are applied before the lookup, so both spellings reach one
    // record.
    EXPECT_EQ(m.GetBundleRecord("UI/Other").get(), m.GetBundleRecord("ui/other.u3d").get());
    EXPECT_FALSE(m.LoadAssetBundle("../../outside").alive());
    EXPECT_FALSE(m.LoadAssetBundle("/etc/passwd").alive());
    // A refused name leaves no record behind.
    EXPECT_EQ(m.GetBundleRecord("../../outside"), nullptr);
    // One error for each refused load; the record query adds none.
    EXPECT_EQ(log.count(LogLevel::error), 2u);
}

TEST_F(BundleManager, SyncLoadAnswersAPendingRequestWithItsOwnAsset) {
    pack("ui/pair.u3d", {{"first", "ui/pair/first.txt", AssetKind::text, "one"},
                         {"second", "ui/pair/second.txt", AssetKind::text, "two"}});
    auto& m = start_manager();
    // Without these entries each path would lead to a bundle of its own. Here both have to share
    // one, so that the second load finishes the bundle the first is waiting for.
    m.path2bundleName["ui/pair/first.txt"] = "ui/pair";
    m.path2bundleName["ui/pair/second.txt"] = "ui/pair";
    std::string got;
    m.LoadAsync("ui/pair/first.txt", reflect::class_info<TextAsset>(), [&](Object* o) {
        got = o ? static_cast<TextAsset*>(o)->text() : "none";
    });
    EXPECT_EQ(m.LoadTextAsset("ui/pair/second.txt")->text(), "two");
    // The waiting callback receives the asset it asked for, not the one whose load completed the
    // bundle.
    EXPECT_EQ(got, "one");
}

TEST_F(BundleManager, ClearUnloadsEverything) {
    auto& m = start_manager();
    m.LoadObject("ui/Panel.prefab");
    m.LoadCache<TextAsset>("ui/other.txt");
    m.Clear();
    // This includes the persistent bundles, which a sweep would spare.
    EXPECT_TRUE(AssetBundle::loaded_bundles().empty());
    EXPECT_EQ(m.GetLoadedCount(), 0);
    EXPECT_EQ(m.GetPersistCount(), 0);
    EXPECT_TRUE(m._cacheMap.empty());
    EXPECT_TRUE(m._luaFileMap.empty());
}

TEST_F(BundleManager, ScriptsReachInitTheMapsAndTheShaderResetBodies) {
    pack("ui/mat.u3d", {{"mat", "ui/Mat.mat", AssetKind::material, "{}"}});
    // Built by hand and not started, because the script below calls Init itself.
    auto go = GameObject::create("AssetBundleManager");
    AssetBundleManager::Instance = Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
    lua::LuaEnv env;
    // Gives the first result of the chunk, or an empty value when it returns nothing. Callers that
    // dereference the outcome must therefore return something from their script.
    auto run = [&](const char* code) {
        auto r = env.run(code);
        return r.empty() ? reflect::Value() : r[0].value();
    };
    // The flag is read in the same chunk right after Init, so "true" shows that the callback ran
    // before Init returned.
    EXPECT_EQ(*run(R"(
        local m = CS.AssetBundleManager.Instance
        m:Init(function() finished = true end)
        return tostring(finished) .. ' ' .. m.path2bundleName['ui/mapped/icon.png'])").get_if<std::string>(),
              "true ui/atlas");
    // Text keys both ways, as a table of the scripts; a key that is not text is refused.
    run("CS.AssetBundleManager.Instance.path2bundleName = { ['ui/a.png'] = 'ui/shared' }");
    auto& m = *AssetBundleManager::Instance;
    EXPECT_EQ(m.path2bundleName, (std::unordered_map<std::string, std::string>{{"ui/a.png", "ui/shared"}}));
    // In Lua this table has the number 1 as its key, which the conversion to text keys refuses.
    EXPECT_ANY_THROW(run("CS.AssetBundleManager.Instance.path2bundleName = { 'x' }"));
    auto text = m.LoadCache<TextAsset>("ui/keep.txt");
    // The cache key is the lower-case type name, an underscore and the path.
    EXPECT_EQ(*run("local c = CS.AssetBundleManager.Instance._cacheMap "
                   "return c['textasset_ui/keep.txt'].text").get_if<std::string>(),
              "kept");

    // The empty reset bodies are the scripts' to supply.
    run(R"(
        resets = {}
        CS.Patch('AssetBundleManager', 'ResetShader', function(self, obj) resets[#resets + 1] = obj.name end)
        CS.Patch('AssetBundleManager', 'ResetMatShader', function(self, mat) reset_mat = mat end))");
    // The template when it loads, then the copy.
    auto copy = m.Instantiate("ui/Panel.prefab");
    ASSERT_TRUE(copy.alive());
    EXPECT_EQ(*run("return table.concat(resets, ',')").get_if<std::string>(), "Panel,Panel(Clone)");
    auto mat = m.LoadMaterial("ui/Mat.mat");
    ASSERT_TRUE(mat.alive());
    // Hands the native object to Lua under a global name, so that the script can compare it by
    // identity with the one its patch received.
    lua::push_object(env.state(), mat.get());
    lua_setglobal(env.state(), "loaded");
    EXPECT_EQ(*run("return reset_mat == loaded").get_if<bool>(), true);
}

}  // namespace
