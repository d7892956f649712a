#include "resources/ABManifest.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "core/OrluneLog.h"

namespace ABSystem {

namespace {

std::string text_field(const rapidjson::Value& e, const char* key, std::string_view debugPath) {
    auto it = e.FindMember(key);
    if (it == e.MemberEnd() || it->value.IsNull()) return {};
    if (!it->value.IsString())
        throw ManifestError(fmt::format("{}: the manifest field {} is not a text", debugPath, key));
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

ABManifestContainer ParseManifestContainer(std::string_view json, std::string_view debugPath) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError())
        throw ManifestError(fmt::format("{}: the manifest is not valid JSON at offset {}: {}", debugPath,
                                        doc.GetErrorOffset(), rapidjson::GetParseError_En(doc.GetParseError())));
    ABManifestContainer c;
    if (!doc.IsObject()) return c;
    auto infoes = doc.FindMember("Infoes");
    if (infoes == doc.MemberEnd() || infoes->value.IsNull()) return c;
    if (!infoes->value.IsArray())
        throw ManifestError(fmt::format("{}: the manifest field Infoes is not an array", debugPath));
    for (auto& e : infoes->value.GetArray()) {
        if (!e.IsObject()) throw ManifestError(fmt::format("{}: a manifest entry is not an object", debugPath));
        auto m = std::make_shared<ABManifestMeta>();
        m->Name = text_field(e, "Name", debugPath);
        m->MD5 = text_field(e, "MD5", debugPath);
        m->Hash = text_field(e, "Hash", debugPath);
        if (auto s = e.FindMember("Size"); s != e.MemberEnd() && !s->value.IsNull()) {
            if (!s->value.IsUint64())
                throw ManifestError(fmt::format("{}: the manifest field Size of {} is not a size", debugPath, m->Name));
            m->Size = s->value.GetUint64();
        }
        c.Infoes.push_back(std::move(m));
    }
    return c;
}

ABManifestData::ABManifestData(std::string_view json, std::string_view debugPath) {
    auto c = ParseManifestContainer(json, debugPath);
    if (c.Infoes.empty()) {
        EmptyCtor();
        return;
    }
    abList_.reserve(c.Infoes.size());
    abInfoDic_.reserve(c.Infoes.size());
    for (auto& m : c.Infoes) {
        if (m->Name.empty()) {
            OrluneLog::LogErrorFormat("{0}", "abmanifest中出现ABName为空的数据: " + m->MD5);
            continue;
        }
        if (m->MD5.empty()) {
            OrluneLog::LogErrorFormat("{0}", "abmanifest中出现MD5为空的数据: " + m->Name);
            continue;
        }
        if (!abInfoDic_.emplace(m->Name, m).second)
            throw ManifestError(fmt::format("{}: the manifest names {} twice", debugPath, m->Name));
        abList_.push_back(m->Name);
    }
}

void ABManifestData::EmptyCtor() {
    abList_.clear();
    abInfoDic_.clear();
}

const ABManifestMetaRef* ABManifestData::find(const std::string& name) const {
    auto it = abInfoDic_.find(name);
    return it == abInfoDic_.end() ? nullptr : &it->second;
}

std::vector<std::string> ABManifestData::GetAllAssetBundles() const { return abList_; }

std::string ABManifestData::GetAssetBundleMD5(const std::string& name) const {
    auto m = find(name);
    return m ? (*m)->MD5 : std::string();
}

uint64_t ABManifestData::GetAssetBundleSize(const std::string& name) const {
    auto m = find(name);
    return m ? (*m)->Size : 0;
}

std::string ABManifestData::GetAssetBundleHash(const std::string& name) const {
    auto m = find(name);
    return m ? (*m)->Hash : std::string();
}

std::vector<ABManifestMetaRef> ABManifestData::DiffWith(const ABManifestData& other) const {
    std::vector<ABManifestMetaRef> out;
    for (auto& name : other.abList_) {
        const auto& theirs = *other.find(name);
        auto mine = find(name);
        if (!mine || ((*mine)->MD5 != theirs->MD5 && (*mine)->Hash != theirs->Hash)) out.push_back(theirs);
    }
    return out;
}

void ABManifestData::Dispose() {
    abList_.clear();
    abList_.shrink_to_fit();
    abInfoDic_.clear();
}

}  // namespace ABSystem
