#pragma once
// The content manifest: every file of one content version with its MD5, size and hash, parsed
// from the JSON text asset "abmanifest" of the bundle "abmanifest.u3d".
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/object.h"

namespace ABSystem {

// One entry. Its texts are views into the manifest text it was parsed from, which every handle of
// an entry keeps alive.
struct ABManifestMeta {
    std::string_view Name;
    std::string_view MD5;
    uint64_t Size = 0;
    std::string_view Hash;
};
// Entries are shared by reference (a difference list holds the manifest's own entries).
using ABManifestMetaRef = std::shared_ptr<const ABManifestMeta>;

// The JSON root: the text (unescaped in place) that the entries view into, and the entries in
// array order.
struct ABManifestContainer {
    std::string text;
    std::vector<ABManifestMeta> Infoes;
};

// A text that is not a manifest (bad JSON, a field of the wrong type, nested deeper than the
// limit for outside JSON, a repeated name).
struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An engine object, so a patched method can hand the scripts the instance: create it with
// make_object where scripts may see it.
class ABManifestData : public engine::Object {
    ENGINE_CLASS(ABManifestData)
public:
    ABManifestData();
    // Throws ManifestError; debugPath only names the source in the error.
    ABManifestData(std::string_view json, std::string_view debugPath);

    void EmptyCtor();
    std::vector<std::string> GetAllAssetBundles() const;
    std::string GetAssetBundleMD5(std::string_view name) const;
    uint64_t GetAssetBundleSize(std::string_view name) const;
    std::string GetAssetBundleHash(std::string_view name) const;
    // other's entries that this manifest lacks or holds with both another MD5 and another hash,
    // in other's file order; the very entry objects of other.
    std::vector<ABManifestMetaRef> DiffWith(const ABManifestData& other) const;
    void Dispose();

    // The names in file order, views into the entries.
    const std::vector<std::string_view>& abList() const { return abList_; }
    // The entry of a name; null when absent.
    ABManifestMetaRef find(std::string_view name) const;

private:
    // Index of the kept entry with this name and hash, or -1.
    int64_t lookup(std::string_view name, uint32_t hash) const;

    // The kept entries only (Infoes), in file order.
    std::shared_ptr<ABManifestContainer> store_;
    std::vector<std::string_view> abList_;
    // Open addressing over the kept entries: hash and entry index + 1 (0 is a free slot).
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };
    std::vector<Slot> index_;
    std::vector<uint32_t> hashes_;  // per kept entry, so a difference hashes nothing again
};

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
    explicit ABManifestInterface(engine::Ref<ABManifestData> data);

    bool isEngineManifest() const { return engine_ != nullptr; }
    std::vector<std::string> GetAllAssetBundles() const;
    std::string GetAssetBundleMD5(const std::string& name) const;
    uint64_t GetAssetBundleSize(const std::string& name) const;
    std::string GetAssetBundleHash(const std::string& name) const;

private:
    engine::Ref<engine::AssetBundleManifest> engine_;
    engine::Ref<ABManifestData> data_;
};

}  // namespace ABSystem

// An entry reaches the scripts as a copy of its four fields. Coming back (a patched DiffWith's
// list) each entry owns its texts, since a script's strings do not outlive the call.
ENGINE_VALUE_TYPE(ABSystem::ABManifestMeta);

template <>
struct engine::reflect::Traits<ABSystem::ABManifestMetaRef> {
    static const TypeInfo& type() { return traits_of<ABSystem::ABManifestMeta>::type(); }
    static void put(Frame& f, const ABSystem::ABManifestMetaRef& v) { f.ret_value(to_value(v), type()); }
    static Value to_value(const ABSystem::ABManifestMetaRef& v) {
        return v ? traits_of<ABSystem::ABManifestMeta>::to_value(*v) : Value();
    }
    static ABSystem::ABManifestMetaRef from_value(const Value& v);
};
