#pragma once
// The content manifest: every file of one content version with its MD5, size and hash, parsed
// from the JSON text asset "abmanifest" of the bundle "abmanifest.u3d".
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/object/ref.h"

namespace ABSystem {

struct ABManifestMeta {
    std::string Name;
    std::string MD5;
    uint64_t Size = 0;
    std::string Hash;
};
using ABManifestMetaRef = std::shared_ptr<ABManifestMeta>;

struct ABManifestContainer {
    std::vector<ABManifestMetaRef> Infoes;
};

// A text that is not a manifest (bad JSON, a field of the wrong type, a repeated name).
struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ABManifestData {
public:
    ABManifestData() { EmptyCtor(); }
    // Throws ManifestError; debugPath only names the source in the error.
    ABManifestData(std::string_view json, std::string_view debugPath);

    void EmptyCtor();
    std::vector<std::string> GetAllAssetBundles() const;
    std::string GetAssetBundleMD5(const std::string& name) const;
    uint64_t GetAssetBundleSize(const std::string& name) const;
    std::string GetAssetBundleHash(const std::string& name) const;
    // other's entries that this manifest lacks or holds with both another MD5 and another hash,
    // in other's file order; the very entry objects of other.
    std::vector<ABManifestMetaRef> DiffWith(const ABManifestData& other) const;
    void Dispose();

    const std::vector<std::string>& abList() const { return abList_; }
    const ABManifestMetaRef* find(const std::string& name) const;

private:
    std::vector<std::string> abList_;
    // Keyed by views of the entries' own names, which live as long as the entries.
    std::unordered_map<std::string_view, ABManifestMetaRef> abInfoDic_;
};

// Maps the JSON text onto the container: exact key names, unknown keys ignored, missing keys left
// at their defaults. Throws ManifestError on invalid JSON or a field of the wrong type.
ABManifestContainer ParseManifestContainer(std::string_view json, std::string_view debugPath);

}  // namespace ABSystem

namespace engine {
class AssetBundleManifest;
}

namespace ABSystem {

// The same four queries over either a parsed content manifest or the engine's own bundle-build
// manifest (bundle names with a hash each, no sizes).
class ABManifestInterface {
public:
    ABManifestInterface() = default;
    explicit ABManifestInterface(engine::Ref<engine::AssetBundleManifest> manifest);
    explicit ABManifestInterface(std::shared_ptr<ABManifestData> data);

    bool isEngineManifest() const { return engine_ != nullptr; }
    std::vector<std::string> GetAllAssetBundles() const;
    std::string GetAssetBundleMD5(const std::string& name) const;
    uint64_t GetAssetBundleSize(const std::string& name) const;
    std::string GetAssetBundleHash(const std::string& name) const;

private:
    engine::Ref<engine::AssetBundleManifest> engine_;
    std::shared_ptr<ABManifestData> data_;
};

}  // namespace ABSystem
