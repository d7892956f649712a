#pragma once
// The one road to assets: bundles found by the naming rule, read from the local root when the
// local manifest lists them and they are there, else from the packed root; records track who
// uses each bundle so it is unloaded once nothing does.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/app/routine.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/object/component.h"
#include "engine/reflect/patch.h"
#include "resources/AssetBundleRecord.h"

class AssetBundleManager : public engine::Behaviour {
    ENGINE_CLASS(AssetBundleManager)
public:
    static inline engine::Ref<AssetBundleManager> Instance;
    static constexpr const char* AB_EXT = ".u3d";

    // ---- fields in declaration order ----
    std::string persistCfg = "persistCfg";
    std::string assetBundleList = "assetBundleList";
    engine::Ref<engine::AssetBundleManifest> _manifest;
    std::function<void()> _onFinish;
    std::unordered_map<std::string, std::string> path2bundleName;
    std::unordered_map<std::string, engine::Ref<AssetBundleRecord>> _loadedAssetBundles;
    std::unordered_map<std::string, engine::Ref<AssetBundleRecord>> _persistAssetBundles;
    // Users are keyed by instance id, which no other object ever gets: an entry cannot dangle or
    // pass to a new object at the same address. The handle keeps a destroyed user checkable until
    // a sweep or a later registration drops its entry.
    struct SingleUse {
        engine::Ref<engine::GameObject> obj;
        engine::Ref<AssetBundleRecord> record;
    };
    struct MultiUse {
        engine::Ref<engine::GameObject> obj;
        std::vector<engine::Ref<AssetBundleRecord>> records;
    };
    std::map<int, SingleUse> _singleObjRef;
    std::map<int, MultiUse> _multiObjRef;
    std::vector<engine::Ref<engine::GameObject>> tmpObjects;
    engine::Ref<AssetBundleRecord> _luaRecord;
    std::unordered_map<std::string, std::string> _luaFileMap;
    std::unordered_set<std::string> _localABSet;
    std::string _packABPath;
    std::string _localABPath;
    std::unordered_map<std::string, engine::Ref<engine::Object>> _cacheMap;
    bool HasInit() const {
        ENGINE_PATCH(&AssetBundleManager::HasInit);
        return _hasInit;
    }
    RefMode currentRefMode = RefMode::Normal;
    std::set<AssetBundleRecord*> _savedAssetBundles;

    // ---- initialisation ----
    void Init(std::function<void()> onFinish);

    // ---- records and users ----
    engine::Ref<AssetBundleRecord> GetBundleRecord(const std::string& bundleName);
    engine::Ref<AssetBundleRecord> GetOrNewBundleRecord(const std::string& bundleName, bool persist = false);
    void AddObjInstance(engine::GameObject* obj, const std::string& path, bool singleRef = true);
    void RemoveObjRef(engine::GameObject* obj, int dep = 0);
    void RemovePathRef(const std::string& path);
    void RemoveAsset(const std::string& path);
    bool UpdateValid();
    void ChangeAbMode(RefMode mode) {
        ENGINE_PATCH(&AssetBundleManager::ChangeAbMode, mode);
        currentRefMode = mode;
    }
    void ClearAbMode(RefMode mode, bool force = false);
    void UnloadBundle(const std::string& bundleName);
    void UnloadBundleAll();
    void Clear();
    int GetLoadedCount() const {
        ENGINE_PATCH(&AssetBundleManager::GetLoadedCount);
        return int(_loadedAssetBundles.size());
    }
    int GetPersistCount() const {
        ENGINE_PATCH(&AssetBundleManager::GetPersistCount);
        return int(_persistAssetBundles.size());
    }
    int GetSingleRefCount() const {
        ENGINE_PATCH(&AssetBundleManager::GetSingleRefCount);
        return int(_singleObjRef.size());
    }
    int GetMultiRefCount() const {
        ENGINE_PATCH(&AssetBundleManager::GetMultiRefCount);
        return int(_multiObjRef.size());
    }
    std::string CountValidBundle() const;
    void SaveAbRef();
    void CompareAbRef() { ENGINE_PATCH(&AssetBundleManager::CompareAbRef); }
    void DumpAssetBundle() { ENGINE_PATCH(&AssetBundleManager::DumpAssetBundle); }

    // ---- names and paths ----
    void GetBundleName(const std::string& path, std::string& bundleName, std::string& assetName) const;
    std::string BundleName2Path(const std::string& bundleName) const;
    std::string GetBinPath(const std::string& shortPath, const std::string& extension) const;

    // ---- synchronous loads ----
    engine::Ref<AssetBundleRecord> LoadAssetBundle(const std::string& bundleName, bool persist = false,
                                                   const std::string& refName = "");
    // The asset of that class at the path, or none.
    engine::Ref<engine::Object> Load(const std::string& path, const engine::reflect::ClassInfo& cls, bool persist = false);
    template <class T>
    engine::Ref<T> Load(const std::string& path, bool persist = false) {
        return engine::ref_cast<T>(Load(path, engine::reflect::class_info<T>(), persist));
    }
    engine::Ref<engine::Object> LoadCache(const std::string& path, const engine::reflect::ClassInfo& cls);
    template <class T>
    engine::Ref<T> LoadCache(const std::string& path) {
        return engine::ref_cast<T>(LoadCache(path, engine::reflect::class_info<T>()));
    }
    std::vector<engine::Ref<engine::Object>> LoadPersistent(const std::string& path);
    engine::Ref<engine::Sprite> LoadSprite(const std::string& path);
    engine::Ref<engine::TextAsset> LoadTextAsset(const std::string& path, bool persist = false);
    engine::Ref<engine::TimelineAsset> LoadPlayable(const std::string& path);
    engine::Ref<engine::Shader> LoadShader(const std::string& path);
    engine::Ref<engine::Material> LoadMaterial(const std::string& path);
    engine::Ref<engine::SkeletonDataAsset> LoadSkeletonDataAsset(const std::string& path);
    engine::Ref<engine::AnimatorController> LoadAnimatorController(const std::string& path);
    engine::Ref<engine::GameObject> LoadObject(const std::string& path, bool persist = false);
    engine::Ref<engine::GameObject> Instantiate(const std::string& path);
    // Bodies for the scripts to supply through their patch slots.
    void ResetShader(engine::GameObject* obj) { ENGINE_PATCH(&AssetBundleManager::ResetShader, obj); }
    void ResetMatShader(engine::Material* mat) { ENGINE_PATCH(&AssetBundleManager::ResetMatShader, mat); }
    static engine::Ref<engine::Object> InstantiateEditor(const std::string&) { return {}; }
    bool Exists(const std::string& path);

    // ---- script files ----
    std::optional<std::string> ReadLuaAsset(const std::string& luaName, const std::string& extension);
    bool IsLuaFileExsit(const std::string& path);
    // Where ReadLuaAsset looks for a module, for the scripts' error when it finds nothing.
    std::string LuaFilePlace(const std::string& luaName, const std::string& extension) const;

    // ---- asynchronous loads ----
    void LoadAsync(const std::string& path, const engine::reflect::ClassInfo& cls,
                   std::function<void(engine::Object*)> callback);
    void LoadSpriteAsync(const std::string& path, std::function<void(engine::Object*)> callback);
    void LoadObjectAsync(const std::string& path, std::function<void(engine::Object*)> callback);
    void InstantiateAsync(const std::string& path, std::function<void(engine::GameObject*)> callback);

private:
    // One record per bundle file: lower case, with the bundle extension.
    static std::string RecordKey(const std::string& bundleName);
    engine::Routine UseManifest();
    void DoUseManifest(const std::string& root);
    void LoadPersistAsset();
    void OnInitFinish();
    engine::Routine LoadAsyncNonAb(std::string path, const engine::reflect::ClassInfo* cls,
                                   std::function<void(engine::Object*)> callback);
    engine::Routine LoadResAsync(engine::Ref<AssetBundleRecord> record, std::string assetName,
                                 const engine::reflect::ClassInfo* cls);
    engine::Routine LoadAssetBundleAsync(engine::Ref<AssetBundleRecord> record);
    engine::Ref<engine::Object> LoadBuiltIn(const std::string& path, const engine::reflect::ClassInfo& cls);
    std::string DevLuaFile(const std::string& file);
    // Forgets the users that have been destroyed; their records are released by the usual checks.
    void DropDeadUsers();
    bool _hasInit = false;
    size_t _dropDeadAt = kMinDropDeadAt;  // user entries at which a registration drops dead ones
    static constexpr size_t kMinDropDeadAt = 64;
    std::unordered_map<std::string, std::string> _devLuaFiles;  // development scripts by lower-case file name
};

void register_resources_types();
