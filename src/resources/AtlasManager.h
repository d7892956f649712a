#pragma once
// The sprite-atlas cache: sprite paths below an atlas root map to their atlas, loaded once through
// the bundle manager and kept until its bundle is released or the cache is cleared.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SingleModel.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/render/sprite.h"

class AtlasManager : public engine::Object, public SingleModel<AtlasManager> {
    ENGINE_CLASS(AtlasManager)
public:
    AtlasManager() = default;

    // The order matters: lookups test the roots in turn.
    static inline std::vector<std::string> atlasRoot{"ui/atlas", "lang/dist/atlas"};

    engine::Ref<engine::GameObject> _root;
    // By lower-case atlas key; an entry without an atlas records a failed load.
    std::unordered_map<std::string, engine::Ref<engine::SpriteAtlas>> _loadedAltas;

    static std::string GetAtlasRoot(const std::string& path);
    static std::string GetAtlasName(const std::string& path);
    engine::Ref<engine::SpriteAtlas> GetAtlas(const std::string& path);
    engine::Ref<engine::Sprite> GetAtlasSprite(const std::string& path);
    void RemoveAtlas(const std::string& path);
    void Clear();
    engine::GameObject* rootObj();
    void AddDebugObj(const std::string& atlasName) { ENGINE_PATCH(&AtlasManager::AddDebugObj, atlasName); }
    engine::Ref<engine::SpriteAtlas> LoadAtlas(const std::string& atlasName) {
        ENGINE_PATCH(&AtlasManager::LoadAtlas, atlasName);
        return {};
    }

private:
    // The cache key of a path below a root; empty when the path names no atlas.
    static std::string AtlasKey(const std::string& path);
};

void register_atlas_manager_types();
