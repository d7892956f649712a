/*
 * Describes the bundle, manifest, download-path and atlas layers to the reflection registry, so
 * that scripts can reach them by name. One function does the work and acts on its first call:
 * engine types go in first, then the resource types built up here, then the atlas and pool types
 * through their own registration functions. A pointer to a member carries no default arguments, so
 * the small functions at the top make the shorter calls. They are registered under the name of the
 * full member, with that member as second template argument.
 */
#include "engine/reflect/registry.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "resources/AssetBundleManager.h"
#include "resources/ABManifest.h"
#include "resources/DownloadABConfig.h"
#include "resources/AssetBundleRecord.h"
#include "resources/AtlasManager.h"
#include "resources/PrefabPool.h"

namespace {
// Overloads for the arguments the scripts may leave out.
auto GetOrNewBundleRecord_1(AssetBundleManager* m, std::string n) {
    // The left-out arguments are filled in by the compiler from the member's declaration, so the
    // defaults live in one place and a change there reaches this short form too.
    return m->GetOrNewBundleRecord(n);
}

// The member gives nothing back, so auto comes out as void and the script gets no result; the same
// holds for RemoveObjRef_1 and ClearAbMode_1.
auto AddObjInstance_1(AssetBundleManager* m, engine::GameObject* o, std::string p) {
    m->AddObjInstance(o, p);
}

auto RemoveObjRef_1(AssetBundleManager* m, engine::GameObject* o) {
    m->RemoveObjRef(o);
}

// The mode stays compulsory even in the short form; only what follows it is left to the default.
auto ClearAbMode_1(AssetBundleManager* m, RefMode mode) {
    m->ClearAbMode(mode);
}

auto LoadAssetBundle_1(AssetBundleManager* m, std::string n) {
    return m->LoadAssetBundle(n);
}

// The middle form: name and flag are given, the rest is defaulted. Together with LoadAssetBundle_1
// and the member itself, three call shapes share one script name.
auto LoadAssetBundle_2(AssetBundleManager* m, std::string n, bool p) {
    return m->LoadAssetBundle(n, p);
}

auto LoadTextAsset_1(AssetBundleManager* m, std::string p) {
    return m->LoadTextAsset(p);
}

auto LoadObject_1(AssetBundleManager* m, std::string p) {
    return m->LoadObject(p);
}

// A missing manifest lacks nothing.
std::vector<ABSystem::ABManifestMetaRef> DiffWith_1(ABSystem::ABManifestData* m, const ABSystem::ABManifestData* other) {
    // The pointer has to be tested before it is dereferenced, since DiffWith works on an object
    // and has no way to be told that there is none. Null gives an empty list.
    return other ? m->DiffWith(*other) : std::vector<ABSystem::ABManifestMetaRef>{};
}

}  // namespace

void register_resources_types() {
    // Raised before the registrations run, so a call that comes back here from one of them returns
    // at once and no class is described twice.
    static bool done = false;
    if (done) return;
    done = true;
    // Members below deal in engine bundles and skeleton data, for instance assetBundle and
    // LoadSkeletonDataAsset, so the engine's own types are put in ahead of them.
    engine::register_bundle_types();
    engine::register_skeleton_view_types();
    using engine::reflect::Class;
    // Read-only: the texts are views into the manifest, which a script's string would not outlive.
    Class<ABSystem::ABManifestMeta>("ABManifestMeta")
        .exported(false)
        .readonly_field<&ABSystem::ABManifestMeta::Name>("Name")
        .readonly_field<&ABSystem::ABManifestMeta::MD5>("MD5")
        .readonly_field<&ABSystem::ABManifestMeta::Size>("Size")
        .readonly_field<&ABSystem::ABManifestMeta::Hash>("Hash");
    using D = ABSystem::ABManifestData;
    // DiffWith is registered through the wrapper alone, unlike the manager's methods, where the
    // wrapper stands beside the member. A direct entry for the member would bypass the null test.
    Class<D>::make<engine::Object>("ABManifestData")
        .exported(false)
        .ctor<>()
        .ctor<std::string_view, std::string_view>()
        .method<&D::EmptyCtor>("EmptyCtor")
        .method<&D::GetAllAssetBundles>("GetAllAssetBundles")
        .method<&D::GetAssetBundleMD5>("GetAssetBundleMD5")
        .method<&D::GetAssetBundleSize>("GetAssetBundleSize")
        .method<&D::GetAssetBundleHash>("GetAssetBundleHash")
        .method<&D::find>("find")
        .method<&DiffWith_1, &D::DiffWith>("DiffWith")
        .method<&D::Dispose>("Dispose");
    // No constructor is registered because everything offered here is static: scripts use the
    // class itself and need no instance.
    Class<DownloadABConfig>("DownloadABConfig")
        .exported(false)
        .static_property<&DownloadABConfig::persistentDataPath_FileStream>("persistentDataPath_FileStream")
        .static_property<&DownloadABConfig::persistentDataPath_WWW>("persistentDataPath_WWW")
        .static_property<&DownloadABConfig::streamingAssetsPath_WWW>("streamingAssetsPath_WWW")
        .static_method<&DownloadABConfig::UrlWithRandomSeed>("UrlWithRandomSeed");
    // The enumerators are listed by hand, so a value added to RefMode stays unknown to scripts by
    // name until it is added here as well.
    Class<RefMode>("RefMode").value("Normal", RefMode::Normal).value("Story", RefMode::Story).value("Battle", RefMode::Battle);
    // Unlike the manifest entries, these are plain fields, open to writing from scripts. _ID is
    // one value shared by the class, whereas ID belongs to the single record.
    Class<AssetBundleRecord>::make<engine::Object>("AssetBundleRecord")
        .ctor<std::string, std::string>()
        .field<&AssetBundleRecord::name>("name")
        .field<&AssetBundleRecord::path>("path")
        .field<&AssetBundleRecord::assetBundle>("assetBundle")
        .field<&AssetBundleRecord::ID>("ID")
        .field<&AssetBundleRecord::isLoading>("isLoading")
        .field<&AssetBundleRecord::isValid>("isValid")
        .field<&AssetBundleRecord::persist>("persist")
        .field<&AssetBundleRecord::deps>("deps")
        .field<&AssetBundleRecord::refs>("refs")
        .field<&AssetBundleRecord::instances>("instances")
        .field<&AssetBundleRecord::refMode>("refMode")
        .static_field<&AssetBundleRecord::_ID>("_ID")
        .method<&AssetBundleRecord::SetAssetBundle>("SetAssetBundle")
        .method<&AssetBundleRecord::SetPersist>("SetPersist")
        .method<&AssetBundleRecord::ClearAssetBundle>("ClearAssetBundle")
        .method<&AssetBundleRecord::Remove>("Remove")
        .method<&AssetBundleRecord::AddDep>("AddDep")
        .method<&AssetBundleRecord::AddRef>("AddRef")
        .method<&AssetBundleRecord::RemoveRef>("RemoveRef")
        .method<&AssetBundleRecord::AddInstance>("AddInstance")
        .method<&AssetBundleRecord::RemoveInstance>("RemoveInstance")
        .method<&AssetBundleRecord::CheckInsValid>("CheckInsValid")
        .method<&AssetBundleRecord::CheckRefValid>("CheckRefValid")
        .method<&AssetBundleRecord::CheckValid>("CheckValid")
        .method<&AssetBundleRecord::FinishLoad>("FinishLoad")
        .method<&AssetBundleRecord::GetDes>("GetDes");
    using M = AssetBundleManager;
    // No constructor is offered; scripts get at the manager through the static Instance. Where a
    // name appears more than once, the entries differ in the number of arguments they take, so a
    // new optional parameter on a member needs another wrapper here if scripts are to leave it
    // out.
    Class<M>::make<engine::Behaviour>("AssetBundleManager")
        .static_field<&M::Instance>("Instance")
        .field<&M::persistCfg>("persistCfg")
        .field<&M::assetBundleList>("assetBundleList")
        .field<&M::currentRefMode>("currentRefMode")
        .field<&M::tmpObjects>("tmpObjects")
        .field<&M::path2bundleName>("path2bundleName")
        .field<&M::_cacheMap>("_cacheMap")
        .property<&M::HasInit>("HasInit")
        .method<&M::Init>("Init")
        .method<&M::GetBundleRecord>("GetBundleRecord")
        .method<&M::GetOrNewBundleRecord>("GetOrNewBundleRecord")
        .method<&GetOrNewBundleRecord_1, &M::GetOrNewBundleRecord>("GetOrNewBundleRecord")
        .method<&M::AddObjInstance>("AddObjInstance")
        .method<&AddObjInstance_1, &M::AddObjInstance>("AddObjInstance")
        .method<&M::RemoveObjRef>("RemoveObjRef")
        .method<&RemoveObjRef_1, &M::RemoveObjRef>("RemoveObjRef")
        .method<&M::RemovePathRef>("RemovePathRef")
        .method<&M::RemoveAsset>("RemoveAsset")
        .method<&M::UpdateValid>("UpdateValid")
        .method<&M::ChangeAbMode>("ChangeAbMode")
        .method<&M::ClearAbMode>("ClearAbMode")
        .method<&ClearAbMode_1, &M::ClearAbMode>("ClearAbMode")
        .method<&M::UnloadBundle>("UnloadBundle")
        .method<&M::UnloadBundleAll>("UnloadBundleAll")
        .method<&M::Clear>("Clear")
        .method<&M::GetLoadedCount>("GetLoadedCount")
        .method<&M::GetPersistCount>("GetPersistCount")
        .method<&M::GetSingleRefCount>("GetSingleRefCount")
        .method<&M::GetMultiRefCount>("GetMultiRefCount")
        .method<&M::CountValidBundle>("CountValidBundle")
        .method<&M::SaveAbRef>("SaveAbRef")
        .method<&M::CompareAbRef>("CompareAbRef")
        .method<&M::DumpAssetBundle>("DumpAssetBundle")
        .method<&M::LoadAssetBundle>("LoadAssetBundle")
        .method<&LoadAssetBundle_1, &M::LoadAssetBundle>("LoadAssetBundle")
        .method<&LoadAssetBundle_2, &M::LoadAssetBundle>("LoadAssetBundle")
        .method<&M::LoadSprite>("LoadSprite")
        .method<&M::LoadTextAsset>("LoadTextAsset")
        .method<&LoadTextAsset_1, &M::LoadTextAsset>("LoadTextAsset")
        .method<&M::LoadPlayable>("LoadPlayable")
        .method<&M::LoadShader>("LoadShader")
        .method<&M::LoadMaterial>("LoadMaterial")
        .method<&M::LoadSkeletonDataAsset>("LoadSkeletonDataAsset")
        .method<&M::LoadAnimatorController>("LoadAnimatorController")
        .method<&M::LoadObject>("LoadObject")
        .method<&LoadObject_1, &M::LoadObject>("LoadObject")
        .method<&M::Instantiate>("Instantiate")
        .method<&M::LoadPersistent>("LoadPersistent")
        .method<&M::ReadLuaAsset>("ReadLuaAsset")
        .method<&M::IsLuaFileExsit>("IsLuaFileExsit")
        .method<&M::Exists>("Exists")
        .method<&M::GetBinPath>("GetBinPath")
        .method<&M::BundleName2Path>("BundleName2Path")
        .method<&M::ResetMatShader>("ResetMatShader")
        .method<&M::ResetShader>("ResetShader")
        .method<&M::LoadSpriteAsync>("LoadSpriteAsync")
        .method<&M::LoadObjectAsync>("LoadObjectAsync")
        .method<&M::InstantiateAsync>("InstantiateAsync");
    // These two keep their registrations next to their own classes, so a new member of PrefabPool
    // or the atlas manager is added there and not in this function.
    register_atlas_manager_types();
    register_pool_types();
}
