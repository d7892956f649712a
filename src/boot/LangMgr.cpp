/*
 * Builds the text map from the JSON tables in the asset bundles and answers lookups by key. Init
 * takes the map that InitFromAB merges from the tables, each parsed by FillMap. The bundle manager
 * must therefore exist before Init is called. Errors leave as LangError, while a lookup that finds
 * nothing gives the key itself back.
 */
#include "boot/LangMgr.h"

#include <fmt/format.h>

#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "resources/AssetBundleManager.h"

void LangMgr::Init() {
    ENGINE_PATCH_STATIC(&LangMgr::Init);
    // The assignment comes after the whole merge, so an exception on the way leaves _txtMap
    // untouched.
    _txtMap = InitFromAB();
}

std::unordered_map<std::string, std::string> LangMgr::InitFromAB() {
    ENGINE_PATCH_STATIC(&LangMgr::InitFromAB);
    std::unordered_map<std::string, std::string> map;
    auto* mgr = AssetBundleManager::Instance.live();
    if (!mgr) throw LangError("LangMgr.InitFromAB, the bundle manager does not exist");
    for (auto& name : TxtNames) {
        std::string path = fmt::format("lang/{}/text/{}", FixPath, name);
        auto asset = mgr->LoadTextAsset(path, false);
        if (!asset) throw LangError("LangMgr.InitFromAB, the table " + path + " is missing");
        std::unordered_map<std::string, std::string> table;
        try {
            table = FillMap(asset->text(), path);
        } catch (...) {
            mgr->RemoveAsset(path);  // a bad table keeps no bundle loaded
            throw;
        }
        // The asset can go now because FillMap has copied every key and text into strings of its
        // own.
        mgr->RemoveAsset(path);
        // A later table wins: a key present in both "common" and "story" ends with the text from
        // "story".
        for (auto& [k, v] : table) map[k] = std::move(v);
    }
    return map;
}

std::unordered_map<std::string, std::string> LangMgr::FillMap(const std::string& json, const std::string& path) {
    ENGINE_PATCH_STATIC(&LangMgr::FillMap, json, path);
    rapidjson::Document doc;
    auto parsed = engine::json::parse(doc, json);
    if (!parsed || !doc.IsObject())
        throw LangError("LangMgr.FillMap, the table " + path + " is not a JSON object" +
                        (parsed ? std::string() : " (" + parsed.describe() + ")"));
    std::unordered_map<std::string, std::string> map;
    for (auto& m : doc.GetObject()) {
        // The explicit length keeps a key whole even if it holds a null character.
        std::string key(m.name.GetString(), m.name.GetStringLength());
        if (!m.value.IsString())
            throw LangError(fmt::format("LangMgr.FillMap, the key {} of {} has no text", engine::clip_for_log(key), path));
        map[std::move(key)] = std::string(m.value.GetString(), m.value.GetStringLength());
    }
    return map;
}

std::string LangMgr::Get(const std::string& key) {
    ENGINE_PATCH_STATIC(&LangMgr::Get, key);
    if (key.empty() || !_txtMap) return key;
    auto it = _txtMap->find(key);
    return it == _txtMap->end() ? key : it->second;
}

void LangMgr::Clear() {
    ENGINE_PATCH_STATIC(&LangMgr::Clear);
    // The map stays present but empty, so Get returns its key until the next Init.
    if (_txtMap) _txtMap->clear();
}
