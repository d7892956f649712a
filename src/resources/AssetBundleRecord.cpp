/*
 * Keeps a bundle loaded while something still uses it and unloads it once nothing does. A record
 * is in use while a live object is registered on it or a valid record depends on it.
 * SetAssetBundle marks the record valid and links it to its dependencies through the manager; when
 * its last object is taken off, RemoveInstance calls Remove, which unloads the bundle and passes
 * the check down to those dependencies. Persistent records ignore Remove.
 */
#include "resources/AssetBundleRecord.h"

#include <algorithm>

#include "core/CUtil.h"
#include "resources/AssetBundleManager.h"
#include "resources/AtlasManager.h"

using engine::Ref;

AssetBundleRecord::AssetBundleRecord(std::string n, std::string p) : name(std::move(n)), path(std::move(p)) {
    ENGINE_PATCH_CTOR(name, path);
    ID = _ID++;
}

// Takes this record off its dependencies' user lists but does not check whether they should now
// unload; only Remove does that.
AssetBundleRecord::~AssetBundleRecord() {
    for (auto& d : deps) d->RemoveRef(this);
}

std::string RefModeName(RefMode m) {
    switch (m) {
        case RefMode::Normal: return "Normal";
        case RefMode::Story: return "Story";
        case RefMode::Battle: return "Battle";
    }
    return std::to_string(int(m));
}

void AssetBundleRecord::SetAssetBundle(Ref<engine::AssetBundle> bundle, const std::vector<std::string>& dependencies) {
    ENGINE_PATCH(&AssetBundleRecord::SetAssetBundle, bundle, dependencies);
    assetBundle = std::move(bundle);
    isLoading = false;
    // Valid means the load has ended, not that it succeeded: a null bundle also gets here, so
    // assetBundle needs its own check.
    isValid = true;
    for (auto& d : dependencies) AddDep(d);
    if (auto* mgr = AssetBundleManager::Instance.live()) refMode = mgr->currentRefMode;
    // An atlas bundle caches its atlas as it arrives; a bundle that failed to load has none to
    // cache, and asking would only log its failure again.
    if (assetBundle && !AtlasManager::GetAtlasRoot(path).empty()) AtlasManager::Instance().GetAtlas(path);
}

void AssetBundleRecord::ClearAssetBundle() {
    ENGINE_PATCH(&AssetBundleRecord::ClearAssetBundle);
    isValid = false;
    if (!assetBundle) {
        assetBundle.reset();
        return;
    }
    assetBundle->unload(true);
    assetBundle.reset();
    instances.clear();
    refs.clear();
    if (!AtlasManager::GetAtlasRoot(path).empty()) AtlasManager::Instance().RemoveAtlas(path);
}

void AssetBundleRecord::Remove() {
    ENGINE_PATCH(&AssetBundleRecord::Remove);
    // Users are not checked here, so callers test CheckValid first. The isValid test also ends
    // dependency cycles: if A and B need each other, removing A can reach B and come back to A,
    // which is already invalid and returns.
    if (!isValid || persist) return;
    // Holds the record alive until the loop ends, even if the cascade drops other handles to it.
    Ref<AssetBundleRecord> keep(this);
    ClearAssetBundle();
    for (size_t i = 0; i < deps.size(); ++i) {
        Ref<AssetBundleRecord> d = deps[i];
        d->RemoveRef(this);
        // If A and B both need C and no object uses C, removing A leaves C loaded for B; removing
        // B then unloads it.
        if (!d->CheckValid()) d->Remove();
    }
}

void AssetBundleRecord::AddDep(const std::string& bundleName) {
    ENGINE_PATCH(&AssetBundleRecord::AddDep, bundleName);
    auto* mgr = AssetBundleManager::Instance.live();
    if (!mgr) return;
    auto dep = mgr->GetOrNewBundleRecord(bundleName, false);
    if (dep.get() == this) return;
    if (std::find(deps.begin(), deps.end(), dep) == deps.end()) deps.push_back(dep);
    // Runs even when the dependency is already listed: deps survives Remove while the back
    // reference does not, so a reload has to restore it.
    dep->AddRef(this);
}

void AssetBundleRecord::AddRef(AssetBundleRecord* record) {
    ENGINE_PATCH(&AssetBundleRecord::AddRef, record);
    if (record == this) return;
    if (std::find(refs.begin(), refs.end(), record) == refs.end()) refs.push_back(record);
}

void AssetBundleRecord::RemoveRef(AssetBundleRecord* record) {
    ENGINE_PATCH(&AssetBundleRecord::RemoveRef, record);
    auto it = std::find(refs.begin(), refs.end(), record);
    if (it != refs.end()) refs.erase(it);
}

void AssetBundleRecord::DropDeadInstances() {
    std::erase_if(instances, [](auto& i) { return !CUtil::CheckObj(i); });
}

void AssetBundleRecord::AddInstance(engine::GameObject* obj) {
    ENGINE_PATCH(&AssetBundleRecord::AddInstance, obj);
    // Destroyed objects are purged here without an unload check, since a new user is about to be
    // added.
    DropDeadInstances();
    for (auto& i : instances)
        if (i.get() == obj) return;
    instances.emplace_back(obj);
}

void AssetBundleRecord::RemoveInstance(engine::GameObject* obj) {
    ENGINE_PATCH(&AssetBundleRecord::RemoveInstance, obj);
    auto it = std::find_if(instances.begin(), instances.end(), [obj](auto& i) { return i.get() == obj; });
    if (it == instances.end()) return;
    instances.erase(it);
    // An object that was never registered returns above, so it cannot trigger an unload.
    if (!CheckValid()) Remove();
}

bool AssetBundleRecord::CheckInsValid() const {
    ENGINE_PATCH(&AssetBundleRecord::CheckInsValid);
    for (auto& i : instances)
        if (CUtil::CheckObj(i)) return true;
    return false;
}

bool AssetBundleRecord::CheckRefValid() const {
    ENGINE_PATCH(&AssetBundleRecord::CheckRefValid);
    // A listed record counts only while it is valid itself, so an unloaded one does not hold this
    // bundle.
    for (auto& r : refs)
        if (r->isValid) return true;
    return false;
}

bool AssetBundleRecord::CheckValid() const {
    ENGINE_PATCH(&AssetBundleRecord::CheckValid);
    return isValid && (CheckInsValid() || CheckRefValid());
}

void AssetBundleRecord::FinishLoad(engine::Object* obj) {
    ENGINE_PATCH(&AssetBundleRecord::FinishLoad, obj);
    if (!finishLoad) return;
    // The callback is moved out and the request fields cleared before the call, so it can set a
    // new request on this record without having it wiped afterwards, and a second FinishLoad does
    // nothing.
    auto cb = std::move(finishLoad);
    finishLoad = nullptr;
    finishLoadClass = nullptr;
    finishLoadAsset.clear();
    cb(obj);
}

std::string AssetBundleRecord::GetDes() const {
    ENGINE_PATCH(&AssetBundleRecord::GetDes);
    // Counts cover the whole list but names only live or valid entries, so "instances 3" followed
    // by two names means one was destroyed.
    std::string ins = "instances " + std::to_string(instances.size()) + " : ";
    for (auto& i : instances)
        if (CUtil::CheckObj(i)) ins += i->name() + "(" + std::to_string(i->instance_id()) + ") | ";
    std::string rs = "refs " + std::to_string(refs.size()) + " : ";
    for (auto& r : refs)
        if (r->isValid) rs += r->name + " | ";
    std::string ds = "dep " + std::to_string(deps.size()) + " : ";
    for (auto& d : deps) ds += d->name + " | ";
    return "name:" + name + " ID:" + std::to_string(ID) + " valid:" + (isValid ? "True" : "False") +
           " mode:" + RefModeName(refMode) + " \n\t" + ins + " \n\t" + rs + " \n\t" + ds;
}
