/*
 * Keeps instances of prefabs for reuse, one pool per path. PrefabBuilder::Instantiate goes to the
 * pools when the path is marked in pathRecord and to the bundle manager otherwise; PrefabPool
 * finds or creates the pool, and PoolItem hands out an idle instance or clones its template. An
 * instance carries a PoolTag with its path, which is how a hand-back finds the right pool again.
 * The tag's lifeFrame holds the frame of the last hand-out, or the negated frame of the hand-back
 * while idle, and has to agree with the list the instance is in.
 */
#include "resources/PrefabPool.h"

#include <algorithm>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/scene/instantiate.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "resources/AssetBundleManager.h"

using engine::GameObject;
using engine::Ref;

namespace {

// Idle instances are not deactivated here, only moved far away. The root and each pool object
// below it both take this offset, so with unscaled transforms an idle instance rests at x = -20000
// from the root's parent.
constexpr engine::Vector3 kParked{-10000, 0, 0};

int32_t frame() { return int32_t(engine::app().time().frame_count); }

bool contains(const std::list<Ref<GameObject>>& l, const GameObject* o) {
    return std::any_of(l.begin(), l.end(), [o](auto& e) { return e.get() == o; });
}

// Erasing an entry gives up its reference, so a caller that still needs the object must hold it
// elsewhere first.
void drop_from(std::list<Ref<GameObject>>& l, const GameObject* o) {
    l.remove_if([o](auto& e) { return e.get() == o; });
}

// The tags of a subtree in depth-first order, inactive objects included. By class identity, not a
// cast per component: a hand-back walks every component of the subtree.
// Held, since the scripts' clean-up of one instance may destroy another.
void collect_tags(const GameObject* go, const engine::reflect::ClassInfo* cls, std::vector<Ref<PoolTag>>& out) {
    // The exact class match is what makes the static_cast valid; a component of a class derived
    // from PoolTag is passed over.
    for (auto& c : go->components())
        if (c->reflected_class() == cls && !c->destroyed()) out.emplace_back(static_cast<PoolTag*>(c.get()));
    for (auto& child : go->transform()->children()) collect_tags(child.get(), cls, out);
}

void soundEffect(GameObject* o, bool on) {
    if (PoolHooks::enableSoundEffect) PoolHooks::enableSoundEffect(o, on);
}

}  // namespace

// ---- PoolItem ----

void PoolItem::Recount() {
    // The counts mirror the list sizes for GetTotalCount and reflection, so each change to used or
    // unused has to be followed by this.
    usedCount = int32_t(used.size());
    unusedCount = int32_t(unused.size());
}

// A usable obj becomes the template; otherwise the path is loaded, and persist matters for that
// load alone. A live template is kept on a repeated call. With neither an obj nor a manager the
// template stays empty, and NewObj and Get return null.
void PoolItem::Init(const std::string& p, GameObject* obj, bool persist) {
    ENGINE_PATCH(&PoolItem::Init, p, obj, persist);
    path = p;
    auto* mgr = AssetBundleManager::Instance.live();
    if (!template_.alive()) {
        if (CUtil::CheckObj(obj))
            template_ = Ref<GameObject>(obj);
        else if (mgr)
            template_ = mgr->Load<GameObject>(path, persist);
    }
    // The pool object keeps the template's bundle loaded while it exists.
    if (mgr) mgr->AddObjInstance(game_object(), path, true);
}

// Clones the template below the pool object and files the clone as idle (onlyCache) or in use,
// with the matching sign in lifeFrame. It returns null without a live template, which Cache and
// Get rely on to stop.
GameObject* PoolItem::NewObj(bool onlyCache) {
    ENGINE_PATCH(&PoolItem::NewObj, onlyCache);
    if (!template_.alive()) return nullptr;
    auto inst = engine::instantiate(template_.get(), game_object()->transform());
    inst->transform()->set_local_position({0, 0, 0});
    inst->transform()->set_local_scale({1, 1, 1});
    auto* tag = inst->get_component<PoolTag>();
    // The template may already carry a tag; a second one would make a hand-back meet the same
    // object twice.
    if (!tag) tag = inst->add_component<PoolTag>();
    tag->path = path;
    if (onlyCache) {
        unused.push_back(inst);
        tag->lifeFrame = -frame();
        soundEffect(inst.get(), false);
    } else {
        used.push_back(inst);
        tag->lifeFrame = frame();
    }
    Recount();
    objTag[inst.get()] = Ref<PoolTag>(tag);
    tag->index = index++;
    return inst.get();
}

// Takes the instance that has been idle longest, since Recycle appends at the back and this pops
// the front. The result is still a child of the pool object; placing it is up to the caller.
GameObject* PoolItem::Get() {
    ENGINE_PATCH(&PoolItem::Get);
    if (!template_.alive()) return nullptr;
    Ref<GameObject> inst;
    if (!unused.empty()) {
        inst = unused.front();
        unused.pop_front();
        // Moved before its liveness is known: if it was destroyed while idle, the CheckPool below
        // takes it out of used again.
        used.push_back(inst);
        Recount();
    }
    GameObject* obj = inst.live();
    if (!obj) {
        CheckPool();
        obj = NewObj(false);
        if (!obj) return nullptr;
    }
    obj->set_active(true);
    // The sign has to turn positive here, or Recycle would take the instance for an idle one and
    // leave it in used for good.
    if (auto it = objTag.find(obj); it != objTag.end() && it->second.alive()) it->second->lifeFrame = frame();
    soundEffect(obj, true);
    return obj;
}

void PoolItem::Recycle(GameObject* obj) {
    ENGINE_PATCH(&PoolItem::Recycle, obj);
    // Ignores objects of other pools and a second hand-back of the same instance.
    if (!contains(used, obj)) return;
    auto& tag = objTag[obj];
    // The remembered tag component may have been destroyed while its object lived on, so the
    // object is asked again.
    if (!tag.alive()) tag = Ref<PoolTag>(obj->get_component<PoolTag>());
    if (!tag.alive() || tag->lifeFrame < 0) return;
    // An instance handed out at frame 120 and returned at frame 300 goes from 120 to -300.
    tag->lifeFrame = -frame();
    // Added to unused before it leaves used, so one of the lists holds a reference throughout.
    if (!contains(unused, obj)) unused.emplace_back(obj);
    drop_from(used, obj);
    Recount();
    obj->transform()->set_parent(game_object()->transform());
    obj->transform()->set_local_position({0, 0, 0});
    // Idle, it stays silent: the next hand-out enables it and so plays its sound again.
    soundEffect(obj, false);
    // Runs last, when lists, tag and parent already describe an idle instance, because the hooks
    // it calls may run code that comes back to this pool.
    ReleaseObj(obj);
}

// Strips what a former user left on the instance: sprites and bundle links of the children listed
// in releaseChild, then events, then the scripts' state. A listed path that finds no child is
// skipped. The warning appears when the clean-up hook is unset and also when it returns false.
void PoolItem::ReleaseObj(GameObject* obj) {
    ENGINE_PATCH(&PoolItem::ReleaseObj, obj);
    auto* mgr = AssetBundleManager::Instance.live();
    for (auto& childPath : releaseChild) {
        auto* child = obj->transform()->find(childPath);
        if (!child) continue;
        if (auto* image = child->game_object()->get_component<engine::Image>()) {
            image->sprite = {};
            image->set_all_dirty();
        }
        if (mgr) mgr->RemoveObjRef(child->game_object(), 0);
    }
    if (PoolHooks::resetEvents) PoolHooks::resetEvents(obj);
    // Before the main scene there is no script host: the rest of the reset still holds.
    if (!PoolHooks::cleanPoolCache || !PoolHooks::cleanPoolCache(obj))
        OrluneLog::LogWarningFormat("PoolItem.ReleaseObj, no script host: the scripts' clean-up of {0} is skipped",
                                    obj->name());
}

// Tops the idle list up to n rather than adding n: with 2 idle and n = 5 it makes 3. The cast to
// int keeps a negative n from comparing as a huge unsigned number, and a failed NewObj has to end
// the loop, as the list would not grow.
void PoolItem::Cache(int n) {
    ENGINE_PATCH(&PoolItem::Cache, n);
    while (int(unused.size()) < n)
        if (!NewObj(true)) return;
}

// Forgets instances destroyed from outside. The map keys are readable here because the lists still
// hold the objects, so an object must leave the lists only together with its entry.
void PoolItem::CheckPool() {
    ENGINE_PATCH(&PoolItem::CheckPool);
    for (auto it = objTag.begin(); it != objTag.end();) {
        GameObject* o = it->first;
        if (!o->destroyed()) {
            ++it;
            continue;
        }
        drop_from(used, o);
        drop_from(unused, o);
        it = objTag.erase(it);
    }
    Recount();
}

// Paths are relative to the instance, as ReleaseObj looks them up from its transform. Duplicates
// are refused so that a child is released once per hand-back.
void PoolItem::AddReleaseChildPath(const std::string& p) {
    ENGINE_PATCH(&PoolItem::AddReleaseChildPath, p);
    if (std::find(releaseChild.begin(), releaseChild.end(), p) == releaseChild.end()) releaseChild.push_back(p);
}

// Ends the pool: it destroys the object this component sits on, so the item must not be used
// afterwards. Instances still handed out are no longer known to any pool.
void PoolItem::Clear() {
    ENGINE_PATCH(&PoolItem::Clear);
    objTag.clear();
    used.clear();
    unused.clear();
    Recount();
    engine::destroy(game_object());
}

// ---- PrefabPool ----

PrefabPool::PrefabPool() { Root(); }

// Made on demand and made again if the root object was destroyed in between.
engine::Transform* PrefabPool::Root() {
    if (!root.alive()) {
        auto* go = NewObj("PoolPrefab");
        go->set_active(true);
        root = Ref<engine::Transform>(go->transform());
        root->set_local_position(kParked);
    }
    return root.get();
}

// Add2Pool returns a pool in every case, so the chained call is valid; the result is null when
// that pool has no template.
GameObject* PrefabPool::Instantiate(const std::string& path) {
    ENGINE_PATCH(&PrefabPool::Instantiate, path);
    return Add2Pool(path, nullptr, false)->Get();
}

// Returns obj and every pooled object nested in it, each to the pool its own tag names. An object
// without tags, or whose pool is gone, is left where it is and not destroyed. The tags are
// gathered before the first hand-back because each one moves objects to another parent.
void PrefabPool::Recycle(GameObject* obj) {
    ENGINE_PATCH(&PrefabPool::Recycle, obj);
    if (isStop || !CUtil::CheckObj(obj)) return;
    std::vector<Ref<PoolTag>> tags;
    collect_tags(obj, &engine::reflect::class_info<PoolTag>(), tags);
    for (auto& tag : tags) {
        // Checked for each tag at its turn, since an earlier hand-back may have destroyed it.
        if (!tag.alive() || !tag->enabled()) continue;
        if (auto it = poolDic.find(tag->path); it != poolDic.end() && it->second.alive())
            it->second->Recycle(tag->game_object());
    }
}

// An existing pool wins: prefab and persist are then ignored. A new pool is registered even if its
// template failed to load, so later calls return that same pool.
PoolItem* PrefabPool::Add2Pool(const std::string& path, GameObject* prefab, bool persist) {
    ENGINE_PATCH(&PrefabPool::Add2Pool, path, prefab, persist);
    if (auto it = poolDic.find(path); it != poolDic.end()) {
        if (it->second.alive()) return it->second.get();
        poolDic.erase(it);  // its object was destroyed from outside
    }
    auto go = GameObject::create(path);
    go->transform()->set_parent(Root(), false);
    go->transform()->set_local_position(kParked);
    auto* item = go->add_component<PoolItem>();
    item->Init(path, prefab, persist);
    poolDic.emplace(path, Ref<PoolItem>(item));
    return item;
}

void PrefabPool::Cache(const std::string& path, int n, bool persist) {
    ENGINE_PATCH(&PrefabPool::Cache, path, n, persist);
    Add2Pool(path, nullptr, persist)->Cache(n);
}

void PrefabPool::Init() {
    ENGINE_PATCH(&PrefabPool::Init);
    // Walks a copy, so the loop stays valid should a load change paths.
    for (auto& p : std::vector<std::string>(paths)) Add2Pool(p, nullptr, false);
}

// Tells whether an entry exists, even one whose pool object was destroyed; GetPoolItem returns
// null for that one.
bool PrefabPool::IsInPool(const std::string& path) const {
    ENGINE_PATCH(&PrefabPool::IsInPool, path);
    return poolDic.count(path) > 0;
}

PoolItem* PrefabPool::GetPoolItem(const std::string& path) const {
    ENGINE_PATCH(&PrefabPool::GetPoolItem, path);
    auto it = poolDic.find(path);
    return it == poolDic.end() ? nullptr : it->second.live();
}

void PrefabPool::CheckPool() {
    ENGINE_PATCH(&PrefabPool::CheckPool);
    for (auto& [p, item] : poolDic)
        if (auto* i = item.live()) i->CheckPool();
}

void PrefabPool::ClearPoolItem(const std::string& path) {
    ENGINE_PATCH(&PrefabPool::ClearPoolItem, path);
    auto it = poolDic.find(path);
    if (it == poolDic.end()) return;
    // Holds the item through its own destruction. The entry goes first, so code run by Clear finds
    // no pool under this path.
    Ref<PoolItem> item = it->second;
    poolDic.erase(it);
    if (item.alive()) item->Clear();
}

void PrefabPool::Clear() {
    ENGINE_PATCH(&PrefabPool::Clear);
    // The map is emptied before any pool is cleared, so code run by the clearing cannot disturb
    // this loop. A moved-from map has no guaranteed content, hence the clear().
    auto pools = std::move(poolDic);
    poolDic.clear();
    for (auto& [p, item] : pools)
        if (item.alive()) item->Clear();
}

// Pools with 3 used and 1 idle, and 2 used and 4 idle, give "use: 5,  unuse: 5,  type = 2".
// Destroyed instances count until CheckPool runs, and type includes entries whose pool object is
// gone.
std::string PrefabPool::GetTotalCount() const {
    ENGINE_PATCH(&PrefabPool::GetTotalCount);
    int used = 0, unused = 0;
    for (auto& [p, item] : poolDic)
        if (auto* i = item.live()) {
            used += i->usedCount;
            unused += i->unusedCount;
        }
    return CUtil::Format("use: {0},  unuse: {1},  type = {2}", used, unused, int(poolDic.size()));
}

// ---- PrefabBuilder ----

GameObject* PrefabBuilder::Instantiate(const std::string& path, bool fromRecover) {
    ENGINE_PATCH(&PrefabBuilder::Instantiate, path, fromRecover);
    if (path.empty()) return nullptr;
    GameObject* inst = nullptr;
    // Pooled here means marked in pathRecord. With fromRecover set, neither branch calls
    // RecoverPlaceholder, and the pooled one also skips Add2Record.
    if (IsInPool(path)) {
        inst = PrefabPool::Instance().Instantiate(path);
        if (fromRecover) return inst;
        RecoverPlaceholder(inst);
    } else {
        // Outside play mode nothing is loaded and no error is logged; inst stays null and is still
        // passed to Add2Record.
        if (engine::app().is_playing()) {
            if (auto* mgr = AssetBundleManager::Instance.live())
                inst = mgr->Instantiate(path).get();
            else
                OrluneLog::LogErrorFormat("PrefabBuilder.Instantiate, no bundle manager for {0}", path);
        }
        if (!fromRecover) RecoverPlaceholder(inst);
    }
    Add2Record(path, inst);
    return inst;
}

// For a pooled path the callback runs before this returns, and it may receive null. Without a
// bundle manager the error is logged and the callback is not called.
void PrefabBuilder::InstantiateAsync(const std::string& path, std::function<void(GameObject*)> callback) {
    ENGINE_PATCH(&PrefabBuilder::InstantiateAsync, path, callback);
    if (IsInPool(path)) {
        auto* inst = PrefabPool::Instance().Instantiate(path);
        RecoverPlaceholder(inst);
        if (callback) callback(inst);
        return;
    }
    if (auto* mgr = AssetBundleManager::Instance.live())
        mgr->InstantiateAsync(path, std::move(callback));
    else
        OrluneLog::LogErrorFormat("PrefabBuilder.InstantiateAsync, no bundle manager for {0}", path);
}

void PrefabBuilder::Recycle(GameObject* obj) {
    ENGINE_PATCH(&PrefabBuilder::Recycle, obj);
    PrefabPool::Instance().Recycle(obj);
}

void PrefabBuilder::LoadObject(const std::string& path) {
    ENGINE_PATCH(&PrefabBuilder::LoadObject, path);
    if (auto* mgr = AssetBundleManager::Instance.live()) mgr->LoadObject(path, false);
    // Marks the path as pooled whatever came of the load, so later Instantiate calls for it go
    // through PrefabPool.
    pathRecord.emplace(path, true);
}

// Only marks the path; its pool is created by the first Instantiate.
void PrefabBuilder::Add2PoolRecord(const std::string& path, int n) {
    ENGINE_PATCH(&PrefabBuilder::Add2PoolRecord, path, n);
    pathRecord.emplace(path, true);
}

// Asks the builder's own record, not PrefabPool::IsInPool: a pool made directly through PrefabPool
// does not count here.
bool PrefabBuilder::IsInPool(const std::string& path) const {
    ENGINE_PATCH(&PrefabBuilder::IsInPool, path);
    return pathRecord.count(path) > 0;
}

// Turns an asset path into a resource path: "Assets/ABResources/UI/Login.prefab" loses its
// extension, is lowered and then loses the prefix, leaving "ui/login". A path without a dot keeps
// its case, so its prefix is removed only if already in lower case.
std::string PrefabBuilder::FullPath2Path(const std::string& path) {
    ENGINE_PATCH_STATIC(&PrefabBuilder::FullPath2Path, path);
    std::string p = path;
    if (p.find('.') != std::string::npos) {
        size_t dot = p.rfind('.');
        size_t slash = p.find_last_of("/\\");
        // A dot in a folder name is no extension: "v1.2/login" keeps its full length.
        if (slash == std::string::npos || dot > slash) p.resize(dot);
        p = engine::bundle::to_lower(p);
    }
    static const std::string prefix = "assets/abresources/";
    for (size_t at; (at = p.find(prefix)) != std::string::npos;) p.erase(at, prefix.size());
    return p;
}

void PrefabBuilder::CheckNewObj(GameObject* newObj, GameObject* oldObj) {
    ENGINE_PATCH_STATIC(&PrefabBuilder::CheckNewObj, newObj, oldObj);
    if (!CUtil::CheckObj(newObj) || !CUtil::CheckObj(oldObj)) return;
    if (PoolHooks::checkInstantiateObj) PoolHooks::checkInstantiateObj(newObj, oldObj);
}

GameObject* PrefabBuilder::BuildPlaceholder(engine::Component* subPlaceholder) {
    ENGINE_PATCH_STATIC(&PrefabBuilder::BuildPlaceholder, subPlaceholder);
    return subPlaceholder ? subPlaceholder->game_object() : nullptr;
}

// ---- registration ----

namespace {
PrefabPool* pool_instance() {
    ENGINE_PATCH_STATIC(&pool_instance);
    return &PrefabPool::Instance();
}
PrefabBuilder* builder_instance() {
    ENGINE_PATCH_STATIC(&builder_instance);
    return &PrefabBuilder::Instance();
}
// Overloads for the arguments the scripts may leave out.
PoolItem* Add2Pool_2(PrefabPool* p, std::string path, GameObject* prefab) { return p->Add2Pool(path, prefab); }
void Cache_2(PrefabPool* p, std::string path, int n) { p->Cache(path, n); }
GameObject* NewObj_0(PoolItem* i) { return i->NewObj(); }
GameObject* Instantiate_1(PrefabBuilder* b, std::string path) { return b->Instantiate(path); }
void Add2PoolRecord_1(PrefabBuilder* b, std::string path) { b->Add2PoolRecord(path); }
void CheckNewObj_1(GameObject* o) { PrefabBuilder::CheckNewObj(o); }
}  // namespace

// Publishes the types to reflection under the given names, which can differ from the C++ ones, as
// "template" does for template_. Where a short wrapper is paired with a full method, both go under
// one name, so a change to a method's parameters has to be carried over to its wrapper.
void register_pool_types() {
    using engine::reflect::Class;
    Class<PoolTag>::make<engine::Behaviour>("PoolTag")
        .exported(false)
        .field<&PoolTag::lifeFrame>("lifeFrame", true)
        .field<&PoolTag::index>("index", true)
        .field<&PoolTag::path>("path", true);
    using I = PoolItem;
    Class<I>::make<engine::Behaviour>("PoolItem")
        .exported(false)
        .field<&I::path>("path")
        .field<&I::template_>("template")
        .field<&I::releaseChild>("releaseChild")
        .field<&I::index>("index")
        .field<&I::unusedCount>("unusedCount")
        .field<&I::usedCount>("usedCount")
        .method<&I::Init>("Init")
        .method<&I::NewObj>("NewObj")
        .method<&NewObj_0, &I::NewObj>("NewObj")
        .method<&I::Get>("Get")
        .method<&I::Recycle>("Recycle")
        .method<&I::ReleaseObj>("ReleaseObj")
        .method<&I::Cache>("Cache")
        .method<&I::CheckPool>("CheckPool")
        .method<&I::AddReleaseChildPath>("AddReleaseChildPath")
        .method<&I::Clear>("Clear");
    using P = PrefabPool;
    Class<P>::make<engine::Object>("PrefabPool")
        .exported(false)
        .static_property<&pool_instance>("Instance")
        .field<&P::root>("root")
        .field<&P::paths>("paths")
        .field<&P::poolDic>("poolDic")
        .field<&P::isStop>("isStop")
        .method<&P::Instantiate>("Instantiate")
        .method<&P::Recycle>("Recycle")
        .method<&P::Add2Pool>("Add2Pool")
        .method<&Add2Pool_2, &P::Add2Pool>("Add2Pool")
        .method<&P::Cache>("Cache")
        .method<&Cache_2, &P::Cache>("Cache")
        .method<&P::Init>("Init")
        .method<&P::IsInPool>("IsInPool")
        .method<&P::GetPoolItem>("GetPoolItem")
        .method<&P::CheckPool>("CheckPool")
        .method<&P::ClearPoolItem>("ClearPoolItem")
        .method<&P::Clear>("Clear")
        .method<&P::GetTotalCount>("GetTotalCount");
    using B = PrefabBuilder;
    Class<B>::make<engine::Object>("PrefabBuilder")
        .exported(false)
        .static_property<&builder_instance>("Instance")
        .field<&B::pathRecord>("pathRecord")
        .method<&B::Instantiate>("Instantiate")
        .method<&Instantiate_1, &B::Instantiate>("Instantiate")
        .method<&B::InstantiateAsync>("InstantiateAsync")
        .method<&B::Recycle>("Recycle")
        .method<&B::LoadObject>("LoadObject")
        .method<&B::Add2PoolRecord>("Add2PoolRecord")
        .method<&Add2PoolRecord_1, &B::Add2PoolRecord>("Add2PoolRecord")
        .method<&B::Add2Record>("Add2Record")
        .method<&B::IsInPool>("IsInPool")
        .static_method<&B::FullPath2Path>("FullPath2Path")
        .static_method<&B::CheckNewObj>("CheckNewObj")
        .static_method<&CheckNewObj_1, &B::CheckNewObj>("CheckNewObj")
        .static_method<&B::BuildPlaceholder>("BuildPlaceholder")
        .static_method<&B::RecoverPlaceholder>("RecoverPlaceholder");
    using H = Placeholder;
    Class<H>::make<engine::Behaviour>("Placeholder")
        .exported(false)
        .field<&H::ID>("ID", true)
        .field<&H::path>("path", true)
        .field<&H::fullPath>("fullPath", true)
        .field<&H::gameObjectID>("gameObjectID", true)
        .field<&H::rectTransformID>("rectTransformID", true)
        .field<&H::luaObjID>("luaObjID", true);
}
