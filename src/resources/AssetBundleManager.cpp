/*
 * Locates, loads, caches and releases asset bundles and the assets inside them. In bundle mode,
 * Init runs UseManifest to learn which files have a local copy, loads the persistent bundles and
 * then reports completion. An asset path goes through GetBundleName to a bundle and an asset;
 * LoadAssetBundle brings in the bundle after its dependencies, and Load takes the asset out.
 * Synchronous and asynchronous loads share the same records, so a synchronous request can take
 * over a pending one. Registered users tie objects to records, and UpdateValid removes records
 * that no longer pass their check.
 */
#include "resources/AssetBundleManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "boot/GameConfig.h"
#include "boot/Launcher.h"
#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "core/RtCoMgr.h"
#include "core/Wait_AO.h"
#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/scene/instantiate.h"
#include "engine/web/web_request.h"
#include "resources/ABManifest.h"
#include "resources/AtlasManager.h"
#include "resources/DownloadABConfig.h"

namespace fs = std::filesystem;
using engine::Ref;
using engine::reflect::ClassInfo;
using engine::reflect::class_info;

namespace {

// Text of nothing but whitespace gives an empty string. The carriage return is in the set, so
// lists with Windows line ends split cleanly into names.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Empty pieces are kept and the result has at least one element: "a=b=" gives three parts and an
// empty text gives one. Callers can therefore judge a line by its number of parts.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

std::string combine(const std::string& root, const std::string& name) { return (fs::path(root) / name).string(); }

std::string data_folder() { return engine::app().content_dir().string(); }

}  // namespace

// ---- initialisation ----

void AssetBundleManager::Init(std::function<void()> onFinish) {
    ENGINE_PATCH(&AssetBundleManager::Init, onFinish);
    _cacheMap.clear();
    _packABPath = fmt::format("{}/{}/", engine::app().streaming_assets_path().string(), DownloadABConfig::BUNDLE_DIR);
    _localABPath = DownloadABConfig::persistentDataPath_FileStream();
    // Stored before any start-up work, because without bundle mode OnInitFinish runs inside this
    // very call.
    _onFinish = std::move(onFinish);
    _localABSet.clear();
    _luaFileMap.clear();
    _loadedAssetBundles.clear();
    _persistAssetBundles.clear();
    _singleObjRef.clear();
    _multiObjRef.clear();
    if (!Launcher::openAbMode) {
        OnInitFinish();
        return;
    }
    RtCoMgr::_().Start(UseManifest());
}

// Decides for each file whether its local or its packaged copy is used. Each failure on the way
// ends the start through cannotStart, so the finish callback does not run then.
engine::Routine AssetBundleManager::UseManifest() {
    Ref<AssetBundleManager> self(this);
    // Without hot update _localABSet stays empty, so BundleName2Path resolves each bundle to the
    // packaged folder.
    if (!GameConfig::IsHotUpdate) {
        DoUseManifest(_packABPath);
        co_return;
    }
    std::string uri = DownloadABConfig::persistentDataPath_WWW() + "/" + DownloadABConfig::MANIFEST_AB;
    auto req = engine::web::WebRequest::get(uri);
    co_yield std::make_shared<Wait_AO>(req->send());
    // The manager may be gone by the time the request completes, so it is tested before any member
    // is touched.
    if (!self) co_return;
    // Without its manifest the game cannot start: the run ends with the reason.
    auto cannotStart = [&uri](const std::string& why) {
        OrluneLog::LogErrorFormat("UseManifest, get local manifest err: {0}", why);
        engine::app().fail("AssetBundleManager, start-up stopped: the local manifest " + uri + " cannot be read: " + why);
    };
    if (!req->error().empty()) {
        cannotStart(req->error());
        co_return;
    }
    // Read into memory from the finished request; uri serves as the name of the source here and in
    // later errors.
    auto bundle = engine::AssetBundle::load_from_memory(req->text(), uri);
    auto text = bundle ? bundle->load_asset<engine::TextAsset>("abmanifest") : Ref<engine::TextAsset>();
    if (!text) {
        if (bundle) bundle->unload(true);
        cannotStart("no abmanifest in " + uri);
        co_return;
    }
    // Made as an engine object: a filled constructor slot hands the scripts the instance.
    engine::Ref<ABSystem::ABManifestData> parsed;
    try {
        parsed = engine::make_object<ABSystem::ABManifestData>(text->text(), uri);
    } catch (const ABSystem::ManifestError& e) {
        bundle->unload(true);
        cannotStart(e.what());
        co_return;
    }
    auto& manifest = *parsed;
    // The parsed manifest holds its own copy of the text, so the bundle and its text asset can go
    // now.
    bundle->unload(true);
    bool rootLocal = false;
    // Presence is tested for names in the manifest alone, so a stray file in the local folder is
    // never picked up. The root bundle is noted separately because it decides which folder
    // DoUseManifest reads.
    for (std::string_view name : manifest.abList()) {
        if (fs::exists(fs::path(_localABPath) / name)) {
            _localABSet.emplace(name);
            if (name == GameConfig::RootABName) rootLocal = true;
        }
    }
    DoUseManifest(rootLocal ? _localABPath : _packABPath);
}

void AssetBundleManager::DoUseManifest(const std::string& root) {
    if (auto bundle = engine::AssetBundle::load_from_file(combine(root, GameConfig::RootABName))) {
        _manifest = bundle->load_asset<engine::AssetBundleManifest>("AssetBundleManifest");
        // Unloaded with false, since the manifest object taken from the bundle is needed for as
        // long as dependencies are looked up.
        bundle->unload(false);
    }
    if (!_manifest) {
        // Content packed for another configuration: no bundle would find what it depends on.
        engine::app().fail(fmt::format(
            "AssetBundleManager, start-up stopped: the root bundle '{}' named by the configuration is no bundle manifest "
            "in {}",
            GameConfig::RootABName, root));
        // Returning here leaves _hasInit unset and the finish callback uncalled.
        return;
    }
    // Must follow the loading of _manifest: LoadAssetBundle asks it for dependencies and would
    // otherwise load these bundles without them.
    LoadPersistAsset();
    OnInitFinish();
}

void AssetBundleManager::LoadPersistAsset() {
    // The record is kept because ReadLuaAsset and IsLuaFileExsit read scripts straight from its
    // bundle.
    _luaRecord = LoadAssetBundle("lua.u3d", true, "");
    LoadAssetBundle("shader.u3d", true, "");
    auto persist = LoadTextAsset(persistCfg, false);
    // Without this list the path mapping below is not read either.
    if (!persist) return;
    for (auto& line : split(persist->text(), '\n'))
        if (!blank(line)) LoadPersistent(trim(line));  // a blank line (the file's last) names nothing
    if (auto list = LoadTextAsset(assetBundleList, false)) {
        for (auto& line : split(list->text(), '\n')) {
            // A line "x/y=z" maps the path x/y to bundle z. Lines without exactly one "=" are
            // passed over, which also covers blank ones.
            auto parts = split(trim(line), '=');
            if (parts.size() != 2) continue;
            // Checked with the extension added, since that is the form in which the name later
            // becomes a file name.
            if (auto problem = engine::bundle::content_name_problem(engine::bundle::with_bundle_extension(parts[1]))) {
                OrluneLog::LogErrorFormat("** AssetBundleManager.LoadPersistAsset, refused bundle name {0}: {1}",
                                          parts[1], *problem);
                continue;
            }
            // emplace keeps the first mapping when a path is listed twice.
            path2bundleName.emplace(parts[0], parts[1]);
        }
    }
    // Both lists have been copied into records and the mapping by now, so their bundles can be
    // released; RemoveAsset spares a bundle that is persistent.
    RemoveAsset(persistCfg);
    RemoveAsset(assetBundleList);
}

void AssetBundleManager::OnInitFinish() {
    // Set before the callback, so code run from it already sees the manager as initialised.
    _hasInit = true;
    if (_onFinish) _onFinish();
}

// ---- records and users ----

std::string AssetBundleManager::RecordKey(const std::string& bundleName) {
    // Lower case plus extension is the key of both record tables. Other code must go through this
    // function, or one bundle could end up with two records.
    return engine::bundle::with_bundle_extension(engine::bundle::to_lower(bundleName));
}

// Looks without creating: first among the loaded bundles, then among the persistent ones. An empty
// name is turned away before the extension would make a key of it.
Ref<AssetBundleRecord> AssetBundleManager::GetBundleRecord(const std::string& rawName) {
    ENGINE_PATCH(&AssetBundleManager::GetBundleRecord, rawName);
    if (rawName.empty()) return {};
    std::string bundleName = RecordKey(rawName);
    if (auto it = _loadedAssetBundles.find(bundleName); it != _loadedAssetBundles.end()) return it->second;
    if (auto it = _persistAssetBundles.find(bundleName); it != _persistAssetBundles.end()) return it->second;
    return {};
}

// persist chooses the table for a new record; an existing record is returned from whichever table
// holds it.
Ref<AssetBundleRecord> AssetBundleManager::GetOrNewBundleRecord(const std::string& rawName, bool persist) {
    ENGINE_PATCH(&AssetBundleManager::GetOrNewBundleRecord, rawName, persist);
    if (auto r = GetBundleRecord(rawName)) return r;
    std::string bundleName = RecordKey(rawName);
    auto r = engine::make_object<AssetBundleRecord>(bundleName, BundleName2Path(bundleName));
    r->isLoading = false;
    // A new record counts as valid before it has a bundle. Whoever creates one must therefore load
    // it at once or set isLoading, as LoadAsync does.
    r->isValid = true;
    // The mode in force at creation stays with the record and is what ClearAbMode selects by.
    r->refMode = currentRefMode;
    (persist ? _persistAssetBundles : _loadedAssetBundles)[bundleName] = r;
    return r;
}

// Registers obj as a user of the bundle behind path. With singleRef an object has one such bundle
// and a new one replaces it; otherwise the bundles add up.
void AssetBundleManager::AddObjInstance(engine::GameObject* obj, const std::string& path, bool singleRef) {
    ENGINE_PATCH(&AssetBundleManager::AddObjInstance, obj, path, singleRef);
    if (!Launcher::openAbMode || !obj) return;
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    auto record = LoadAssetBundle(bundle, false, "");
    // Persistent bundles are not removed for lack of users, so none are recorded for them.
    if (!record || record->persist) return;
    record->AddInstance(obj);
    const int id = obj->instance_id();
    if (singleRef) {
        auto [it, added] = _singleObjRef.try_emplace(id, SingleUse{Ref<engine::GameObject>(obj), record});
        // try_emplace leaves an existing entry untouched. If that entry names another bundle, the
        // old record must lose this user before the new one takes its place.
        if (!added && it->second.record != record) {
            auto old = it->second.record;
            old->RemoveInstance(obj);
            _singleObjRef[id].record = record;
        }
    } else {
        auto& use = _multiObjRef[id];
        if (!use.obj) use.obj = Ref<engine::GameObject>(obj);
        // Registering the same object twice for one bundle leaves a single entry in its list.
        if (std::find(use.records.begin(), use.records.end(), record) == use.records.end()) use.records.push_back(record);
    }
    // Amortised: a game that destroys users without unregistering them stays bounded.
    if (_singleObjRef.size() + _multiObjRef.size() >= _dropDeadAt) DropDeadUsers();
}

void AssetBundleManager::DropDeadUsers() {
    std::erase_if(_singleObjRef, [](auto& e) { return !CUtil::CheckObj(e.second.obj); });
    std::erase_if(_multiObjRef, [](auto& e) { return !CUtil::CheckObj(e.second.obj); });
    // The next sweep waits until the tables have doubled: 5000 survivors put it at 10000 entries,
    // unless the minimum is higher. The cost of sweeping is thus spread over the registrations
    // between two sweeps.
    _dropDeadAt = std::max(kMinDropDeadAt, 2 * (_singleObjRef.size() + _multiObjRef.size()));
}

void AssetBundleManager::RemoveObjRef(engine::GameObject* obj, int dep) {
    ENGINE_PATCH(&AssetBundleManager::RemoveObjRef, obj, dep);
    if (!Launcher::openAbMode || !obj) return;
    const int id = obj->instance_id();
    if (auto it = _singleObjRef.find(id); it != _singleObjRef.end()) {
        // The record is copied out and the entry erased by id, so nothing here relies on the table
        // entry or its iterator surviving RemoveInstance.
        auto record = it->second.record;
        record->RemoveInstance(obj);
        _singleObjRef.erase(id);
    }
    if (auto it = _multiObjRef.find(id); it != _multiObjRef.end()) {
        // Copied for the same reason as the single record above: the loop does not walk a list
        // that lives in the table.
        auto records = it->second.records;
        for (auto& r : records) r->RemoveInstance(obj);
        _multiObjRef.erase(id);
    }
}

// Detaches all users of the whole bundle, not just those of the asset named by path. Nothing is
// unloaded here; the record is merely left without users for a later check.
void AssetBundleManager::RemovePathRef(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::RemovePathRef, path);
    if (!Launcher::openAbMode) return;
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    auto record = LoadAssetBundle(bundle, false, "");
    if (!record || record->persist) return;
    record->instances.clear();
    // Holds references to the detached single users until the next call replaces them.
    tmpObjects.clear();
    for (auto it = _singleObjRef.begin(); it != _singleObjRef.end();) {
        if (it->second.record == record) {
            tmpObjects.push_back(it->second.obj);
            it = _singleObjRef.erase(it);
        } else {
            ++it;
        }
    }
    // Entries stay even when their list becomes empty, since an object may use further bundles;
    // RemoveObjRef or the sweep of dead users takes them out.
    for (auto& [id, use] : _multiObjRef) std::erase(use.records, record);
}

// Works on the bundle, so other assets from the same bundle are affected too. Persistent records
// are left alone.
void AssetBundleManager::RemoveAsset(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::RemoveAsset, path);
    if (!Launcher::openAbMode) return;
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    auto record = LoadAssetBundle(bundle, false, "");
    if (record && !record->persist) record->Remove();
}

bool AssetBundleManager::UpdateValid() {
    ENGINE_PATCH(&AssetBundleManager::UpdateValid);
    if (!Launcher::openAbMode) return false;
    // Dead users go first, from the tables and from the records, so that CheckValid below judges
    // by the users still alive.
    DropDeadUsers();
    for (auto* table : {&_loadedAssetBundles, &_persistAssetBundles})
        for (auto& [name, r] : *table) r->DropDeadInstances();
    bool any = false;
    // Persistent records are swept of dead instances above but are not candidates for removal.
    // Remove must not erase from this table, or the loop would continue on an invalid iterator.
    for (auto& [name, r] : _loadedAssetBundles) {
        if (!r->CheckValid()) {
            r->Remove();
            any = true;
        }
    }
    return any;
}

// Touches just the records created under mode. force removes them regardless of their users;
// otherwise a record has to fail CheckValid first.
void AssetBundleManager::ClearAbMode(RefMode mode, bool force) {
    ENGINE_PATCH(&AssetBundleManager::ClearAbMode, mode, force);
    if (!Launcher::openAbMode) return;
    for (auto& [name, r] : _loadedAssetBundles)
        if (r->refMode == mode && (force || !r->CheckValid())) r->Remove();
}

void AssetBundleManager::UnloadBundle(const std::string& bundleName) {
    ENGINE_PATCH(&AssetBundleManager::UnloadBundle, bundleName);
    auto r = GetBundleRecord(bundleName);
    if (!r) return;
    r->ClearAssetBundle();
    _loadedAssetBundles.erase(RecordKey(bundleName));
}

// Persistent bundles stay loaded, so scripts and shaders remain available; Clear is the call that
// drops those as well.
void AssetBundleManager::UnloadBundleAll() {
    ENGINE_PATCH(&AssetBundleManager::UnloadBundleAll);
    if (!Launcher::openAbMode) return;
    for (auto& [name, r] : _loadedAssetBundles)
        if (r->assetBundle) r->ClearAssetBundle();
    _loadedAssetBundles.clear();
    // Comes after the table is cleared, so assets held through those records no longer count as
    // used.
    engine::bundle::unload_unused_assets();
}

void AssetBundleManager::Clear() {
    ENGINE_PATCH(&AssetBundleManager::Clear);
    // Done before the mode test because LoadCache fills this map in both modes.
    _cacheMap.clear();
    if (!Launcher::openAbMode) return;
    if (_luaRecord && _luaRecord->assetBundle) _luaRecord->assetBundle->unload(true);
    _luaFileMap.clear();
    for (auto& [name, r] : _loadedAssetBundles)
        if (r->assetBundle) r->assetBundle->unload(true);
    _loadedAssetBundles.clear();
    for (auto& [name, r] : _persistAssetBundles)
        if (r->assetBundle) r->assetBundle->unload(true);
    _persistAssetBundles.clear();
    _singleObjRef.clear();
    _multiObjRef.clear();
    // Without the manifest, loads find no dependencies, so Init has to run again before bundles
    // are used.
    _manifest.reset();
    _localABSet.clear();
    engine::AssetBundle::unload_all(true);
}

std::string AssetBundleManager::CountValidBundle() const {
    ENGINE_PATCH(&AssetBundleManager::CountValidBundle);
    int valid = 0;
    // isValid adds 1 or 0. Persistent records are counted separately and are not part of the sum.
    for (auto& [name, r] : _loadedAssetBundles) valid += r->isValid;
    int total = int(_loadedAssetBundles.size());
    return fmt::format("Loaded valid: {}, invalid: {}, sum: {}, persist: {}", valid, total - valid, total,
                       _persistAssetBundles.size());
}

// Takes a snapshot of the loaded table as it stands now, replacing the previous one; persistent
// records are not included.
void AssetBundleManager::SaveAbRef() {
    ENGINE_PATCH(&AssetBundleManager::SaveAbRef);
    _savedAssetBundles.clear();
    for (auto& [name, r] : _loadedAssetBundles) _savedAssetBundles.insert(r.get());
}

// ---- names and paths ----

void AssetBundleManager::GetBundleName(const std::string& path, std::string& bundleName, std::string& assetName) const {
    // The callback lets the address be taken from the path list read at start-up; null tells
    // asset_address that the path is not listed there. Listed paths must be in lower case to
    // match.
    auto address = engine::bundle::asset_address(path, [this](const std::string& lower) -> const std::string* {
        auto it = path2bundleName.find(lower);
        return it == path2bundleName.end() ? nullptr : &it->second;
    });
    bundleName = std::move(address.bundle);
    assetName = std::move(address.asset);
}

std::string AssetBundleManager::BundleName2Path(const std::string& bundleName) const {
    ENGINE_PATCH(&AssetBundleManager::BundleName2Path, bundleName);
    std::string name = engine::bundle::with_bundle_extension(bundleName);
    // A local copy takes precedence over the packaged file. The set holds names as the manifest
    // spells them, extension included, so the extension is added before the lookup.
    return combine(_localABSet.count(name) ? _localABPath : _packABPath, name);
}

std::string AssetBundleManager::GetBinPath(const std::string& shortPath, const std::string& extension) const {
    ENGINE_PATCH(&AssetBundleManager::GetBinPath, shortPath, extension);
    std::string f = shortPath + extension;
    if (!Launcher::openAbMode) return combine(data_folder(), f);
    if (_localABSet.count(f)) return combine(_localABPath, f);
    // Unlike the other two results, this one starts at the bundle directory and not at an absolute
    // folder.
    return combine(DownloadABConfig::BUNDLE_DIR, f);
}

// ---- synchronous loads ----

Ref<AssetBundleRecord> AssetBundleManager::LoadAssetBundle(const std::string& rawName, bool persist,
                                                           const std::string& refName) {
    ENGINE_PATCH(&AssetBundleManager::LoadAssetBundle, rawName, persist, refName);
    // From here on the lower-case key with its extension is used, while messages about a refused
    // name show it as the caller gave it.
    std::string bundleName = RecordKey(rawName);
    // Names come from scripts and content lists: none may reach outside the content roots.
    if (auto problem = engine::bundle::content_name_problem(bundleName)) {
        OrluneLog::LogErrorFormat("** AssetBundleManager.LoadAssetBundle, refused bundle name {0}: {1}", rawName,
                                  *problem);
        return {};
    }
    auto record = GetBundleRecord(bundleName);
    std::string file = BundleName2Path(bundleName);
    std::vector<std::string> deps;
    // direct_dependencies gives one level; the recursive calls below reach the deeper ones.
    if (_manifest) deps = _manifest->direct_dependencies(bundleName);
    if (!record) {
        record = GetOrNewBundleRecord(bundleName, persist);
    } else if (record->isLoading) {
        // The synchronous load takes over: both routines are stopped so they cannot set the bundle
        // a second time. The pending callback stays in the record, and Load answers it once the
        // asset is there.
        record->isLoading = false;
        engine::stop_routine(record->loadResCoroutine);
        engine::stop_routine(record->loadAbCoroutine);
        record->loadResCoroutine = record->loadAbCoroutine = 0;
    } else if (record->isValid) {
        // A valid record can still lack its bundle, for instance after a failed load. It is
        // returned all the same, so callers must test assetBundle; refName just tells the log who
        // asked.
        if (!record->assetBundle) OrluneLog::LogErrorFormat("** AssetBundleManager.LoadAssetBundle err {0}, by ref:{1}", bundleName, refName);
        return record;
    }
    // The record is already in its table, so a dependency that leads back here finds it and
    // returns, and the recursion ends. persist is passed down because a lasting bundle needs its
    // dependencies to last too.
    for (auto& d : deps) LoadAssetBundle(d, persist, bundleName);
    record->SetAssetBundle(engine::AssetBundle::load_from_file(file), deps);
    if (persist) record->SetPersist();
    return record;
}

Ref<engine::Object> AssetBundleManager::LoadBuiltIn(const std::string& path, const ClassInfo& cls) {
    // The test goes from the concrete class to the requested one, so asking for a base class of
    // TextAsset also takes this branch and does not go on to templates.
    if (class_info<engine::TextAsset>().is_a(cls)) {
        if (auto t = engine::app().load_text_resource(path)) return engine::make_object<engine::TextAsset>(std::move(*t));
        return {};
    }
    if (class_info<engine::GameObject>().is_a(cls)) return engine::app().load_template_resource(path);
    return {};
}

// Turns a path into an asset in both modes and also settles a request that is pending on the same
// bundle. The result is null on failure, which is logged in bundle mode.
Ref<engine::Object> AssetBundleManager::Load(const std::string& rawPath, const ClassInfo& cls, bool persist) {
    if (blank(rawPath)) {
        OrluneLog::LogErrorFormat("** AssetBundleManager.Load<{0}>, path is null or empty", cls.name);
        return {};
    }
    std::string path = trim(rawPath);
    if (!Launcher::openAbMode) return LoadBuiltIn(path, cls);
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    auto record = LoadAssetBundle(bundle, persist, "");
    if (!record || !record->assetBundle) {
        OrluneLog::LogErrorFormat("** AssetBundleManager.Load<{0}>, Failed to load AssetBundle {1}", cls.name, path);
        // A pending asynchronous request is answered with null, so its caller is not left waiting.
        if (record) record->FinishLoad(nullptr);
        return {};
    }
    auto obj = record->assetBundle->load_asset(asset, cls);
    record->isLoading = false;
    // A pending request of another asset of this bundle gets the asset it asked for.
    if (record->finishLoad && record->finishLoadClass &&
        (record->finishLoadAsset != asset || record->finishLoadClass != &cls)) {
        auto theirs = record->assetBundle->load_asset(record->finishLoadAsset, *record->finishLoadClass);
        record->FinishLoad(theirs.get());
    } else {
        // The usual end of a LoadAsync on a known bundle: the pending request names this asset and
        // class, so it receives the object just loaded, or null when the bundle lacks it.
        record->FinishLoad(obj.get());
    }
    return obj;
}

Ref<engine::Object> AssetBundleManager::LoadCache(const std::string& path, const ClassInfo& cls) {
    // The class is part of the key, so one path loaded as two classes has two entries. The path is
    // used untrimmed, so spaces around it make another key.
    std::string key = engine::bundle::to_lower(cls.name) + "_" + path;
    if (auto it = _cacheMap.find(key); it != _cacheMap.end()) {
        // A cached object that does not fit the class yields null and is not loaded again.
        auto* c = it->second ? it->second->reflected_class() : nullptr;
        return c && c->is_a(cls) ? it->second : Ref<engine::Object>();
    }
    auto obj = Load(path, cls, true);
    // Failures are not cached, so the next call tries again.
    if (obj) _cacheMap[key] = obj;
    return obj;
}

std::vector<Ref<engine::Object>> AssetBundleManager::LoadPersistent(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadPersistent, path);
    if (!Launcher::openAbMode) return {};
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    auto record = LoadAssetBundle(bundle, true, "");
    // The asset part of path is ignored: all assets of the bundle are loaded and returned.
    if (record && record->assetBundle) return record->assetBundle->load_all_assets();
    OrluneLog::LogErrorFormat("** load persist failed: {0}", path);
    return {};
}

Ref<engine::Sprite> AssetBundleManager::LoadSprite(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadSprite, path);
    if (path.empty()) return {};
    std::string p = trim(path);
    // The atlas comes first; a sprite of its own is loaded just when no atlas has it.
    if (auto sprite = AtlasManager::Instance().GetAtlasSprite(p)) return sprite;
    return Load<engine::Sprite>(p);
}

Ref<engine::TextAsset> AssetBundleManager::LoadTextAsset(const std::string& path, bool persist) {
    ENGINE_PATCH(&AssetBundleManager::LoadTextAsset, path, persist);
    return Load<engine::TextAsset>(path, persist);
}

Ref<engine::TimelineAsset> AssetBundleManager::LoadPlayable(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadPlayable, path);
    return Load<engine::TimelineAsset>(path);
}

Ref<engine::Shader> AssetBundleManager::LoadShader(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadShader, path);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. It is case-sensitive.
    if (path.rfind("shaders/", 0) == 0) return Load<engine::Shader>(path);
    OrluneLog::LogErrorFormat("** LoadShader, path must start with shaders/");
    return {};
}

Ref<engine::Material> AssetBundleManager::LoadMaterial(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadMaterial, path);
    auto m = Load<engine::Material>(path);
    // m is null after a failed load, so ResetMatShader has to accept null.
    ResetMatShader(m.get());
    return m;
}

Ref<engine::SkeletonDataAsset> AssetBundleManager::LoadSkeletonDataAsset(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadSkeletonDataAsset, path);
    return Load<engine::SkeletonDataAsset>(path);
}

Ref<engine::AnimatorController> AssetBundleManager::LoadAnimatorController(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::LoadAnimatorController, path);
    return Load<engine::AnimatorController>(path);
}

// Returns the loaded template itself, shared by all who load the path; Instantiate gives a copy
// that can be changed freely.
Ref<engine::GameObject> AssetBundleManager::LoadObject(const std::string& path, bool persist) {
    ENGINE_PATCH(&AssetBundleManager::LoadObject, path, persist);
    auto obj = Load<engine::GameObject>(path, persist);
    if (obj) {
        ResetShader(obj.get());
        return obj;
    }
    OrluneLog::LogErrorFormat("** LoadObject, failed {0}", path);
    return {};
}

Ref<engine::GameObject> AssetBundleManager::Instantiate(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::Instantiate, path);
    auto tpl = LoadObject(path, false);
    if (!tpl) {
        OrluneLog::LogErrorFormat("** Instantiate, failed {0}", path);
        return {};
    }
    // The copy is not registered as a user of its bundle here; AddObjInstance does that.
    auto copy = engine::instantiate(tpl.get());
    ResetShader(copy.get());
    return copy;
}

bool AssetBundleManager::Exists(const std::string& rawPath) {
    ENGINE_PATCH(&AssetBundleManager::Exists, rawPath);
    if (blank(rawPath)) return false;
    std::string path = trim(rawPath);
    if (!Launcher::openAbMode) return fs::exists(data_folder() + "/ABResources/" + path);
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    // The question loads the bundle if it is not loaded yet, and the bundle stays loaded
    // afterwards.
    auto record = LoadAssetBundle(bundle, false, "");
    if (!record || !record->assetBundle) return false;
    auto names = record->assetBundle->all_asset_names();
    return std::find(names.begin(), names.end(), asset) != names.end();
}

// ---- script files ----

namespace {
// Module name to the file that holds it: separators unified, lower case, cut at the first "."
// (above index 0), then the base name plus the extension.
std::string lua_file_name(const std::string& luaName, const std::string& extension) {
    std::string n = engine::bundle::to_lower(CUtil::FormatPath(luaName));
    // If n is "ui/login.bytes", the cut leaves "ui/login" and the base name with extension lua
    // becomes "login.lua". Folders are dropped, so two modules with the same base name mean the
    // same file.
    if (auto dot = n.find('.'); dot != std::string::npos && dot > 0) n = n.substr(0, dot);
    return std::string(engine::bundle::file_name(n)) + "." + engine::bundle::to_lower(extension);
}
}  // namespace

std::string AssetBundleManager::DevLuaFile(const std::string& file) {
    // The folder is walked on the first call and the result kept, so files added later are not
    // seen. An empty result is not remembered and the walk is repeated.
    if (_devLuaFiles.empty()) {
        std::error_code ec;
        auto root = engine::app().content_dir() / "lua";
        // The error code makes a missing folder end the walk without an exception. For equal base
        // names the first one met is kept, and directory order is unspecified, so names should be
        // unique below this folder.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file())
                _devLuaFiles.emplace(engine::bundle::to_lower(it->path().filename().string()), it->path().string());
    }
    auto it = _devLuaFiles.find(file);
    return it == _devLuaFiles.end() ? std::string() : it->second;
}

std::optional<std::string> AssetBundleManager::ReadLuaAsset(const std::string& luaName, const std::string& extension) {
    ENGINE_PATCH(&AssetBundleManager::ReadLuaAsset, luaName, extension);
    std::string file = lua_file_name(luaName, extension);
    if (auto it = _luaFileMap.find(file); it != _luaFileMap.end()) return it->second;
    std::optional<std::string> bytes;
    if (!Launcher::openAbMode) {
        // A development start reads the script sources of the content folder.
        if (auto p = DevLuaFile(file); !p.empty()) {
            // Binary mode keeps the bytes exactly as stored, line ends included.
            std::ifstream in(p, std::ios::binary);
            bytes = std::string(std::istreambuf_iterator<char>(in), {});
        }
    } else if (_luaRecord && _luaRecord->assetBundle) {
        if (auto t = _luaRecord->assetBundle->load_asset<engine::TextAsset>(file)) bytes = t->bytes();
    }
    if (!bytes) {
        OrluneLog::LogErrorFormat("AssetBundleManager.ReadLuaAsset, fail to load lua file {0}", luaName);
        return std::nullopt;
    }
    // Just successful reads are cached, so a missing script is searched for again each time. The
    // copy stays until Init or Clear empties the map.
    _luaFileMap[file] = *bytes;
    return bytes;
}

// Describes where ReadLuaAsset looks in the current mode; it does not search for the file itself.
std::string AssetBundleManager::LuaFilePlace(const std::string& luaName, const std::string& extension) const {
    std::string file = lua_file_name(luaName, extension);
    if (!Launcher::openAbMode)
        return fmt::format("(no file '{}' under {})", file, (engine::app().content_dir() / "lua").string());
    if (!_luaRecord || !_luaRecord->assetBundle) return fmt::format("(no file '{}': the bundle lua.u3d is not loaded)", file);
    return fmt::format("(no file '{}' in the bundle lua.u3d)", file);
}

bool AssetBundleManager::IsLuaFileExsit(const std::string& path) {
    ENGINE_PATCH(&AssetBundleManager::IsLuaFileExsit, path);
    // Here the folders in path count, while the bundle branch below reduces it to a base name.
    if (!Launcher::readLuaFromStreaming || !Launcher::openAbMode)
        return fs::exists(data_folder() + "/Lua/" + path + ".lua");
    std::string file = lua_file_name(path, "lua");
    if (_luaFileMap.count(file)) return true;
    if (!_luaRecord || !_luaRecord->assetBundle) return false;
    // The asset is loaded just to learn whether it exists and is not put into _luaFileMap;
    // ReadLuaAsset does that.
    return bool(_luaRecord->assetBundle->load_asset<engine::TextAsset>(file));
}

// ---- asynchronous loads ----

void AssetBundleManager::LoadAsync(const std::string& path, const ClassInfo& cls,
                                   std::function<void(engine::Object*)> callback) {
    if (!Launcher::openAbMode) {
        // The class goes by address and must outlive the routine; path and callback are handed
        // over by value because this call returns first.
        engine::start_routine(*this, LoadAsyncNonAb(path, &cls, std::move(callback)));
        return;
    }
    std::string bundle, asset;
    GetBundleName(path, bundle, asset);
    if (auto record = GetBundleRecord(bundle)) {
        // The request is recorded before Load, which answers it through FinishLoad. The callback
        // can therefore run before LoadAsync returns, even if the bundle was still loading, and
        // callers must cope with both timings.
        record->SetPending(std::move(callback), asset, cls);
        Load(path, cls, false);
        return;
    }
    auto record = GetOrNewBundleRecord(bundle, false);
    // Set at once, because a new record otherwise counts as valid and a synchronous load in
    // between would return it without its bundle.
    record->isLoading = true;
    record->SetPending(std::move(callback), asset, cls);
    // The handle is kept so that LoadAssetBundle can stop the routine and dependent bundles can
    // wait for it.
    record->loadResCoroutine = engine::start_routine(*this, LoadResAsync(record, asset, &cls));
}

engine::Routine AssetBundleManager::LoadAsyncNonAb(std::string path, const ClassInfo* cls,
                                                   std::function<void(engine::Object*)> callback) {
    // Two yields put the load and the callback after the requesting call, so the callback does not
    // run inside it.
    co_yield nullptr;
    co_yield nullptr;
    auto obj = Load(path, *cls, false);
    if (callback) callback(obj.get());
}

engine::Routine AssetBundleManager::LoadResAsync(Ref<AssetBundleRecord> record, std::string assetName,
                                                 const ClassInfo* cls) {
    co_yield nullptr;
    // The inner routine has its own handle, since a synchronous load has to stop both.
    record->loadAbCoroutine = engine::start_routine(*this, LoadAssetBundleAsync(record));
    while (engine::routine_running(record->loadAbCoroutine)) co_yield nullptr;
    if (!record->assetBundle) {
        OrluneLog::LogErrorFormat("** LoadResAsync, Failed to loadAsync AssetBundle {0}", record->path);
        // Still answers the request, so the caller learns of the failure through null.
        record->FinishLoad(nullptr);
        co_return;
    }
    Ref<engine::AssetBundleRequest> req = record->assetBundle->load_asset_async(assetName, *cls);
    co_yield Ref<engine::AsyncOperation>(req);
    record->FinishLoad(req->asset().get());
}

engine::Routine AssetBundleManager::LoadAssetBundleAsync(Ref<AssetBundleRecord> record) {
    co_yield nullptr;
    // A synchronous load may have taken over during the yield and cleared the flag; loading the
    // file again would then be wrong.
    if (!record->isLoading) co_return;
    std::vector<std::string> deps;
    if (_manifest) deps = _manifest->direct_dependencies(record->name);
    // All dependencies are started before any is waited for, so they can load side by side. One
    // that already has a record is loaded synchronously within this call.
    for (auto& d : deps) LoadAsync(d, class_info<engine::Object>(), nullptr);
    for (auto& d : deps) {
        auto r = GetBundleRecord(d);
        while (r && engine::routine_running(r->loadResCoroutine)) co_yield nullptr;
    }
    Ref<engine::AssetBundleCreateRequest> req = engine::AssetBundle::load_from_file_async(record->path);
    co_yield Ref<engine::AsyncOperation>(req);
    // On failure the record keeps no bundle, which is how LoadResAsync recognises it.
    if (req->bundle()) record->SetAssetBundle(req->bundle(), deps);
}

void AssetBundleManager::LoadSpriteAsync(const std::string& path, std::function<void(engine::Object*)> callback) {
    ENGINE_PATCH(&AssetBundleManager::LoadSpriteAsync, path, callback);
    LoadAsync(path, class_info<engine::Sprite>(), std::move(callback));
}

void AssetBundleManager::LoadObjectAsync(const std::string& path, std::function<void(engine::Object*)> callback) {
    ENGINE_PATCH(&AssetBundleManager::LoadObjectAsync, path, callback);
    LoadAsync(path, class_info<engine::GameObject>(), std::move(callback));
}

void AssetBundleManager::InstantiateAsync(const std::string& path, std::function<void(engine::GameObject*)> callback) {
    ENGINE_PATCH(&AssetBundleManager::InstantiateAsync, path, callback);
    Ref<AssetBundleManager> self(this);
    LoadObjectAsync(path, [self, path, callback = std::move(callback)](engine::Object* obj) {
        auto* tpl = dynamic_cast<engine::GameObject*>(obj);
        // On failure the callback is not called at all, unlike in LoadAsyncNonAb, which passes
        // null.
        if (!CUtil::CheckObj(tpl)) {
            OrluneLog::LogErrorFormat("** InstantiateAsync, failed {0}", path);
            return;
        }
        auto copy = engine::instantiate(tpl);
        // Just the copy gets its shaders reset; the template is left as loaded, whereas the
        // synchronous path resets both.
        self->ResetShader(copy.get());
        if (callback) callback(copy.get());
    });
}
