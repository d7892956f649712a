#include "resources/ABManifest.h"

#include <fmt/format.h>
#include <deque>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/error/en.h>

#include "core/OrluneLog.h"
#include "engine/bundle/assets.h"
#include "engine/bundle/naming.h"

namespace ABSystem {

namespace {

// Reads the manifest straight from the parser's events: no document tree is built, since
// manifests hold tens of thousands of entries and are read at every check.
struct ManifestReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestReader> {
    ABManifestContainer out;
    std::string_view debugPath;
    std::string error;
    int depth = 0;            // containers open
    bool inInfoes = false;    // inside the top-level "Infoes" array (depth 2)
    int skipDepth = 0;        // > 0 while skipping an unknown value's containers
    enum class Field { none, name, md5, size, hash, skip } field = Field::none;
    bool topKeyIsInfoes = false;
    ABManifestMeta* entry = nullptr;
    std::shared_ptr<std::deque<ABManifestMeta>> block;

    bool fail(const std::string& what) {
        error = fmt::format("{}: {}", debugPath, what);
        return false;
    }
    // A scalar or the start of a container at the current place.
    bool value_here(bool container) {
        if (skipDepth > 0) {
            if (container) ++skipDepth;
            return true;
        }
        if (entry && depth == 3) {
            if (field == Field::none || field == Field::skip) {
                if (container) skipDepth = 1;
                field = Field::none;
                return true;
            }
            return fail("a manifest field has a value of the wrong type");
        }
        if (depth == 1 && topKeyIsInfoes && !container) {  // "Infoes": null
            topKeyIsInfoes = false;
            return true;
        }
        if (depth == 1 && topKeyIsInfoes) return fail("the manifest field Infoes is not an array");
        if (depth == 2 && inInfoes && !container) return fail("a manifest entry is not an object");
        if (depth == 1 && container) {
            skipDepth = 1;
            return true;
        }
        return true;
    }
    bool Null() {
        if (entry && depth == 3 && skipDepth == 0) {
            field = Field::none;
            return true;
        }
        return value_here(false);
    }
    bool Default() { return value_here(false); }
    bool Uint64(uint64_t v) {
        if (entry && depth == 3 && skipDepth == 0 && field == Field::size) {
            entry->Size = v;
            field = Field::none;
            return true;
        }
        if (entry && depth == 3 && field == Field::size) return true;
        return value_here(false);
    }
    bool Uint(unsigned v) { return Uint64(v); }
    bool Int(int v) { return v >= 0 ? Uint64(uint64_t(v)) : value_here(false); }
    bool Int64(int64_t v) { return v >= 0 ? Uint64(uint64_t(v)) : value_here(false); }
    bool String(const char* str, rapidjson::SizeType len, bool) {
        if (entry && depth == 3 && skipDepth == 0) {
            std::string* target = field == Field::name ? &entry->Name
                                  : field == Field::md5 ? &entry->MD5
                                  : field == Field::hash ? &entry->Hash
                                                         : nullptr;
            if (target) {
                target->assign(str, len);
                field = Field::none;
                return true;
            }
            if (field == Field::size) return fail("the manifest field Size of " + entry->Name + " is not a size");
        }
        return value_here(false);
    }
    bool StartObject() {
        if (skipDepth > 0) {
            ++skipDepth;
            return true;
        }
        if (depth == 2 && inInfoes) {
            // One allocation for all entries: each handle shares the block's count.
            if (!block) block = std::make_shared<std::deque<ABManifestMeta>>();
            entry = &block->emplace_back();
            out.Infoes.emplace_back(block, entry);
        } else {
            if (!value_here(true)) return false;
            if (skipDepth > 0) return true;  // an unknown value's object: skipped whole
        }
        ++depth;
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType len, bool) {
        if (skipDepth > 0) return true;
        std::string_view k(str, len);
        if (depth == 1) topKeyIsInfoes = k == "Infoes";
        if (entry && depth == 3) {
            field = k == "Name" ? Field::name : k == "MD5" ? Field::md5 : k == "Size" ? Field::size
                  : k == "Hash" ? Field::hash : Field::skip;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (skipDepth > 0) {
            --skipDepth;
            return true;
        }
        --depth;
        if (depth == 2) entry = nullptr;
        return true;
    }
    bool StartArray() {
        if (skipDepth > 0) {
            ++skipDepth;
            return true;
        }
        if (depth == 1 && topKeyIsInfoes) {
            inInfoes = true;
            topKeyIsInfoes = false;
        } else {
            if (!value_here(true)) return false;
            if (skipDepth > 0) return true;
        }
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (skipDepth > 0) {
            --skipDepth;
            return true;
        }
        --depth;
        if (depth == 1) inInfoes = false;
        return true;
    }
};

}  // namespace

ABManifestContainer ParseManifestContainer(std::string_view json, std::string_view debugPath) {
    ManifestReader handler;
    handler.debugPath = debugPath;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(json.data(), json.size());
    auto result = reader.Parse(ms, handler);
    if (!handler.error.empty()) throw ManifestError(handler.error);
    if (result.IsError())
        throw ManifestError(fmt::format("{}: the manifest is not valid JSON at offset {}: {}", debugPath, result.Offset(),
                                        rapidjson::GetParseError_En(result.Code())));
    return std::move(handler.out);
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
        if (auto problem = engine::bundle::content_name_problem(m->Name)) {
            OrluneLog::LogErrorFormat("abmanifest, refused the file name {0}: {1}", m->Name, *problem);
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

namespace ABSystem {

ABManifestInterface::ABManifestInterface(engine::Ref<engine::AssetBundleManifest> manifest)
    : engine_(std::move(manifest)) {}

ABManifestInterface::ABManifestInterface(std::shared_ptr<ABManifestData> data) : data_(std::move(data)) {}

std::vector<std::string> ABManifestInterface::GetAllAssetBundles() const {
    if (engine_) return engine_->all_asset_bundles();
    return data_ ? data_->GetAllAssetBundles() : std::vector<std::string>{};
}

std::string ABManifestInterface::GetAssetBundleMD5(const std::string& name) const {
    if (engine_) return engine_->bundle_hash(name);
    return data_ ? data_->GetAssetBundleMD5(name) : std::string();
}

uint64_t ABManifestInterface::GetAssetBundleSize(const std::string& name) const {
    if (engine_) {
        OrluneLog::LogWarningFormat("ABManifestInterface.GetAssetBundleSize, the engine manifest has no sizes: {0}", name);
        return 0;
    }
    return data_ ? data_->GetAssetBundleSize(name) : 0;
}

std::string ABManifestInterface::GetAssetBundleHash(const std::string& name) const {
    if (engine_) return engine_->bundle_hash(name);
    return data_ ? data_->GetAssetBundleHash(name) : std::string();
}

}  // namespace ABSystem
