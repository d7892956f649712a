/*
 * Runs the bundle manager over bundles that a test writes itself. SetUp puts the global switches
 * and the static caches in a known state, pack and manifest write archives below the packed root,
 * and start_manager builds the manager and waits for its start-up. TearDown takes the manager down
 * and puts the statics back, so that no test sees what another one left.
 */
#pragma once
// An app whose packed root holds real bundles written by the test, with a bundle manager made
// as start-up makes it. Header-only: it needs the resources layer, which not every test links.
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "boot/Launcher.h"
#include "engine/bundle/format.h"
#include "resources/AssetBundleManager.h"
#include "resources/DownloadABConfig.h"
#include "update/ResUpdateHelper.h"

namespace testing_support {

struct PackedAsset {
    std::string name, path;
    engine::bundle::AssetKind kind;
    std::string bytes;
};

// Base: AppTest or a fixture built on it (a UI fixture's canvas, say).
template <class Base = AppTest>
class ContentTestOn : public Base {
protected:
    // The base is set up first and torn down last, so the statics here change only while its world
    // and content folder exist.
    void SetUp() override {
        Base::SetUp();
        register_resources_types();
        DownloadABConfig::ResetCache();
        Orlune::ResUpdate::ResUpdateHelper::ResetStatics();
        Launcher::openAbMode = true;
        Launcher::readLuaFromStreaming = true;
        GameConfig::IsHotUpdate = false;
        GameConfig::RootABName = "_mossAB";
    }
    void TearDown() override {
        // A test that never called start_manager has no live manager, and then Clear is skipped.
        if (auto* m = AssetBundleManager::Instance.live()) m->Clear();
        AssetBundleManager::Instance.reset();
        Launcher::openAbMode = false;
        Launcher::readLuaFromStreaming = false;
        Orlune::ResUpdate::ResUpdateHelper::ResetStatics();
        DownloadABConfig::ResetCache();
        Base::TearDown();
    }
    static std::string packed(const std::string& name) { return "streaming/_mossAB/" + name; }
    // The index entries and the bytes are filled in the same order, because write_bundle pairs
    // them by position.
    void pack(const std::string& name, std::vector<PackedAsset> assets) {
        engine::bundle::BundleIndex index{name, {}, {}};
        std::vector<std::string> bytes;
        for (auto& a : assets) {
            index.assets.push_back({a.name, a.path, a.kind});
            bytes.push_back(a.bytes);
        }
        this->content.write(packed(name), engine::bundle::write_bundle(index, bytes));
    }
    // The root manifest bundle with each bundle's direct dependencies.
    void manifest(std::vector<std::pair<std::string, std::vector<std::string>>> deps) {
        std::vector<engine::AssetBundleManifest::Entry> entries;
        // Every bundle gets the same hash "h", so a test cannot tell bundles apart by their hash
        // here.
        for (auto& [n, d] : deps) entries.push_back({n, "h", d});
        pack(GameConfig::RootABName, {{"AssetBundleManifest", "AssetBundleManifest",
                                       engine::bundle::AssetKind::bundle_manifest,
                                       engine::AssetBundleManifest::to_json(entries)}});
    }
    AssetBundleManager& start_manager() {
        auto go = engine::GameObject::create("AssetBundleManager");
        AssetBundleManager::Instance = engine::Ref<AssetBundleManager>(go->add_component<AssetBundleManager>());
        int finished = 0;
        // Init has to call back before it returns: the callback counts in a local variable, and
        // the count is checked at once.
        AssetBundleManager::Instance->Init([&] { ++finished; });
        EXPECT_EQ(finished, 1);
        return *AssetBundleManager::Instance;
    }
    // A record can outlast its bundle, so both the record and a live bundle are asked for.
    bool loaded(const std::string& bundle) {
        auto r = AssetBundleManager::Instance->GetBundleRecord(bundle);
        return r && r->assetBundle.alive();
    }
};
class ContentTest : public ContentTestOn<> {};

}  // namespace testing_support
