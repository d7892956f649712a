#pragma once
// Pools of object-template instances keyed by asset path. Idle instances are not deactivated but
// parked far off screen (x = -20000 in world space, under the pool root and their pool object);
// handing one back resets it for the next use.
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SingleModel.h"
#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

// What a hand-back needs from the layers above resources, set when those register their types.
// Unset, the step is skipped.
struct PoolHooks {
    // Drops the UI listeners and script callbacks of a subtree.
    static inline std::function<void(engine::GameObject*)> resetEvents;
    // The scripts' own cache clean-up of an instance; false when no script host is there to ask.
    static inline std::function<bool(engine::GameObject*)> cleanPoolCache;
    // The scripts' check of a new copy against the object it replaces.
    static inline std::function<void(engine::GameObject*, engine::GameObject*)> checkInstantiateObj;
    // Enables or disables the object's sound effect, when it has one.
    static inline std::function<void(engine::GameObject*, bool)> enableSoundEffect;
};

// Names the pool of the instance it sits on. Negative lifeFrame: idle since that frame.
class PoolTag final : public engine::Behaviour {
    ENGINE_CLASS(PoolTag)
public:
    int32_t lifeFrame = 0;
    int32_t index = 0;
    std::string path;
};

class PoolItem : public engine::Behaviour {
    ENGINE_CLASS(PoolItem)
public:
    std::string path;
    engine::Ref<engine::GameObject> template_;  // "template" to the scripts
    std::list<engine::Ref<engine::GameObject>> unused;  // oldest first
    std::list<engine::Ref<engine::GameObject>> used;
    // Instances are held by the lists, so a key never outlives its object.
    std::unordered_map<engine::GameObject*, engine::Ref<PoolTag>> objTag;
    std::vector<std::string> releaseChild;
    int32_t index = 0;
    int32_t unusedCount = 0;
    int32_t usedCount = 0;

    void Init(const std::string& path, engine::GameObject* obj, bool persist);
    engine::GameObject* NewObj(bool onlyCache = false);
    engine::GameObject* Get();
    void Recycle(engine::GameObject* obj);
    void ReleaseObj(engine::GameObject* obj);
    void Cache(int n);
    void CheckPool();
    void AddReleaseChildPath(const std::string& path);
    void Clear();

private:
    void Recount();
};

class PrefabPool : public engine::Object, public SingleModel<PrefabPool> {
    ENGINE_CLASS(PrefabPool)
public:
    PrefabPool();

    engine::Ref<engine::Transform> root;
    std::vector<std::string> paths;
    std::map<std::string, engine::Ref<PoolItem>> poolDic;
    // Set by the soft restart while it clears: hand-backs are ignored.
    bool isStop = false;

    engine::GameObject* Instantiate(const std::string& path);
    void Recycle(engine::GameObject* obj);
    PoolItem* Add2Pool(const std::string& path, engine::GameObject* prefab, bool persist = false);
    void Cache(const std::string& path, int n, bool persist = false);
    void Init();
    bool IsInPool(const std::string& path) const;
    PoolItem* GetPoolItem(const std::string& path) const;
    void CheckPool();
    void ClearPoolItem(const std::string& path);
    void Clear();
    std::string GetTotalCount() const;

private:
    // The root, made again when something destroyed it (a world reset).
    engine::Transform* Root();
};

class PrefabBuilder : public engine::Object, public SingleModel<PrefabBuilder> {
    ENGINE_CLASS(PrefabBuilder)
public:
    PrefabBuilder() = default;

    // The paths marked for pooling; always true.
    std::map<std::string, bool> pathRecord;

    engine::GameObject* Instantiate(const std::string& path, bool fromRecover = false);
    void InstantiateAsync(const std::string& path, std::function<void(engine::GameObject*)> callback);
    void Recycle(engine::GameObject* obj);
    void LoadObject(const std::string& path);
    void Add2PoolRecord(const std::string& path, int n = 0);
    void Add2Record(const std::string& path, engine::GameObject* obj) {
        ENGINE_PATCH(&PrefabBuilder::Add2Record, path, obj);
    }
    bool IsInPool(const std::string& path) const;

    static std::string FullPath2Path(const std::string& path);
    static void CheckNewObj(engine::GameObject* newObj, engine::GameObject* oldObj = nullptr);
    static engine::GameObject* BuildPlaceholder(engine::Component* subPlaceholder);
    static void RecoverPlaceholder(engine::GameObject* obj) { ENGINE_PATCH_STATIC(&PrefabBuilder::RecoverPlaceholder, obj); }
};

// Data only: what a placeholder stands for.
class Placeholder : public engine::Behaviour {
    ENGINE_CLASS(Placeholder)
public:
    std::string ID;
    std::string path;
    std::string fullPath;
    std::string gameObjectID;
    std::string rectTransformID;
    std::string luaObjID;
};

void register_pool_types();
