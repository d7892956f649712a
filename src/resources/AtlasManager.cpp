/*
 * Resolves a sprite path to its atlas and then to the sprite. A path is reduced to a lower-case
 * key made of its root and the first name below it, and that key indexes one cache, which GetAtlas
 * fills and RemoveAtlas and Clear empty. A load that finds nothing is cached too, so the key costs
 * one attempt until its entry is removed.
 */
#include "resources/AtlasManager.h"

#include "engine/bundle/naming.h"
#include "engine/reflect/registry.h"
#include "resources/AssetBundleManager.h"

using engine::Ref;

std::string AtlasManager::GetAtlasRoot(const std::string& path) {
    ENGINE_PATCH_STATIC(&AtlasManager::GetAtlasRoot, path);
    for (auto& root : atlasRoot)
        if (path.find(root) != std::string::npos) return root;
    return {};
}

// Cuts everything through the root and its separator, then keeps the first name:
// "ui/atlas/common/btn.png" leaves "common/btn.png", which gives "common". A path without a root
// is cut as it stands, so AtlasKey tests the root first.
std::string AtlasManager::GetAtlasName(const std::string& path) {
    ENGINE_PATCH_STATIC(&AtlasManager::GetAtlasName, path);
    std::string rest = path;
    for (auto& root : atlasRoot) {
        size_t at = rest.find(root);
        if (at == std::string::npos) continue;
        size_t start = at + root.size() + 1;  // past the separator after the root
        rest = start < rest.size() ? rest.substr(start) : std::string();
    }
    if (rest.empty()) return {};
    // The search starts at 1, so a leading '/' or '.' stays in the name instead of making it
    // empty.
    size_t end = rest.find_first_of("./", 1);
    return end == std::string::npos ? rest : rest.substr(0, end);
}

std::string AtlasManager::AtlasKey(const std::string& path) {
    std::string root = GetAtlasRoot(path);
    if (root.empty()) return {};
    std::string name = GetAtlasName(path);
    // A path that stops at its root names no atlas: nothing to load.
    if (name.empty()) return {};
    return engine::bundle::to_lower(root + "/" + name);
}

Ref<engine::SpriteAtlas> AtlasManager::GetAtlas(const std::string& path) {
    ENGINE_PATCH(&AtlasManager::GetAtlas, path);
    std::string key = AtlasKey(path);
    if (key.empty()) return {};
    if (auto it = _loadedAltas.find(key); it != _loadedAltas.end()) return it->second;
    // Without a bundle manager nothing was tried: no failure to remember.
    auto* mgr = AssetBundleManager::Instance.live();
    if (!mgr) return {};
    auto atlas = mgr->Load<engine::SpriteAtlas>(key, false);
    // Loading the atlas bundle asked for this key again from its record and filled the entry.
    if (!_loadedAltas.count(key)) {
        _loadedAltas.emplace(key, atlas);
        AddDebugObj(key);
    }
    return _loadedAltas[key];
}

// The sprite name is what follows the last slash, extension included, so "ui/atlas/common/btn"
// asks the atlas for "btn".
Ref<engine::Sprite> AtlasManager::GetAtlasSprite(const std::string& path) {
    ENGINE_PATCH(&AtlasManager::GetAtlasSprite, path);
    auto atlas = GetAtlas(path);
    if (!atlas.alive()) return {};
    size_t slash = path.rfind('/');
    return Ref<engine::Sprite>(atlas->get_sprite(slash == std::string::npos ? path : path.substr(slash + 1)));
}

// Any path that reduces to the same key will do. Removing the entry also forgets a failed load, so
// the next GetAtlas tries again.
void AtlasManager::RemoveAtlas(const std::string& path) {
    ENGINE_PATCH(&AtlasManager::RemoveAtlas, path);
    std::string key = AtlasKey(path);
    if (!key.empty()) _loadedAltas.erase(key);
}

void AtlasManager::Clear() {
    ENGINE_PATCH(&AtlasManager::Clear);
    _loadedAltas.clear();
    // The next rootObj() creates a new object.
    _root = {};
}

engine::GameObject* AtlasManager::rootObj() {
    ENGINE_PATCH(&AtlasManager::rootObj);
    if (!_root.alive()) _root = engine::GameObject::create("AtlasManager");
    return _root.get();
}

namespace {
AtlasManager* instance() {
    ENGINE_PATCH_STATIC(&instance);
    return &AtlasManager::Instance();
}
}  // namespace

void register_atlas_manager_types() {
    using engine::reflect::Class;
    using A = AtlasManager;
    Class<A>::make<engine::Object>("AtlasManager")
        .exported(false)
        .static_property<&instance>("Instance")
        .static_field<&A::atlasRoot>("atlasRoot")
        .static_method<&A::GetAtlasRoot>("GetAtlasRoot")
        .static_method<&A::GetAtlasName>("GetAtlasName")
        .method<&A::GetAtlas>("GetAtlas")
        .method<&A::GetAtlasSprite>("GetAtlasSprite")
        .method<&A::RemoveAtlas>("RemoveAtlas")
        .method<&A::Clear>("Clear")
        .property<&A::rootObj>("rootObj")
        .method<&A::AddDebugObj>("AddDebugObj")
        .method<&A::LoadAtlas>("LoadAtlas");
}
