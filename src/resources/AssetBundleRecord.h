#pragma once
// One bundle known to the bundle manager: its loaded engine bundle, dependency links both ways,
// the scene objects registered as its users and its group. Use is decided by liveness when asked.
#include <functional>
#include <string>
#include <vector>

#include "engine/bundle/asset_bundle.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

enum class RefMode : int32_t { Normal = 0, Story = 1, Battle = 2 };

class AssetBundleRecord : public engine::Object {
    ENGINE_CLASS(AssetBundleRecord)
public:
    AssetBundleRecord(std::string name, std::string path);
    ~AssetBundleRecord() override;

    static inline int32_t _ID = 0;

    std::string name;
    std::string path;
    engine::Ref<engine::AssetBundle> assetBundle;
    int32_t ID = 0;
    bool isLoading = false;
    bool isValid = false;
    bool persist = false;
    int loadResCoroutine = 0;  // engine routine ids; 0 for none
    int loadAbCoroutine = 0;
    std::function<void(engine::Object*)> finishLoad;
    // What the pending request asked for, so a load of another asset never answers it.
    std::string finishLoadAsset;
    const engine::reflect::ClassInfo* finishLoadClass = nullptr;
    std::vector<engine::Ref<AssetBundleRecord>> deps;
    // Dependents point back without holding them, so two records never keep each other alive;
    // a record leaves its dependencies' lists when it goes.
    std::vector<AssetBundleRecord*> refs;
    std::vector<engine::Ref<engine::GameObject>> instances;
    RefMode refMode = RefMode::Normal;

    void SetAssetBundle(engine::Ref<engine::AssetBundle> bundle, const std::vector<std::string>& dependencies);
    void SetPersist() {
        ENGINE_PATCH(&AssetBundleRecord::SetPersist);
        persist = true;
    }
    void ClearAssetBundle();
    void Remove();
    void AddDep(const std::string& bundleName);
    void AddRef(AssetBundleRecord* record);
    void RemoveRef(AssetBundleRecord* record);
    void AddInstance(engine::GameObject* obj);
    void RemoveInstance(engine::GameObject* obj);
    // Destroyed users never count as use; dropping them only frees what they hold.
    void DropDeadInstances();
    bool CheckInsValid() const;
    bool CheckRefValid() const;
    bool CheckValid() const;
    void FinishLoad(engine::Object* obj);
    void SetPending(std::function<void(engine::Object*)> cb, std::string asset, const engine::reflect::ClassInfo& cls) {
        finishLoad = std::move(cb);
        finishLoadAsset = std::move(asset);
        finishLoadClass = finishLoad ? &cls : nullptr;
    }
    std::string GetDes() const;
};

std::string RefModeName(RefMode m);
