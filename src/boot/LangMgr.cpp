#include "boot/LangMgr.h"

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "resources/AssetBundleManager.h"

void LangMgr::Init() { _txtMap = InitFromAB(); }

std::unordered_map<std::string, std::string> LangMgr::InitFromAB() {
    std::unordered_map<std::string, std::string> map;
    auto* mgr = AssetBundleManager::Instance.live();
    if (!mgr) throw LangError("LangMgr.InitFromAB, the bundle manager does not exist");
    for (auto& name : TxtNames) {
        std::string path = fmt::format("lang/{}/text/{}", FixPath, name);
        auto asset = mgr->LoadTextAsset(path, false);
        if (!asset) throw LangError("LangMgr.InitFromAB, the table " + path + " is missing");
        for (auto& [k, v] : FillMap(asset->text(), path)) map[k] = std::move(v);
        mgr->RemoveAsset(path);
    }
    return map;
}

std::unordered_map<std::string, std::string> LangMgr::FillMap(const std::string& json, const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject())
        throw LangError("LangMgr.FillMap, the table " + path + " is not a JSON object");
    std::unordered_map<std::string, std::string> map;
    for (auto& m : doc.GetObject()) {
        if (!m.value.IsString())
            throw LangError(fmt::format("LangMgr.FillMap, the key {} of {} has no text", m.name.GetString(), path));
        map[m.name.GetString()] = std::string(m.value.GetString(), m.value.GetStringLength());
    }
    return map;
}

std::string LangMgr::Get(const std::string& key) {
    if (key.empty() || !_txtMap) return key;
    auto it = _txtMap->find(key);
    return it == _txtMap->end() ? key : it->second;
}

void LangMgr::Clear() {
    if (_txtMap) _txtMap->clear();
}
