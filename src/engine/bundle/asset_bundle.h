#pragma once
// Loaded asset bundles: opened from a file (now, or in a later frame) or from bytes, giving
// their assets by name and type. A bundle holding scenes makes them loadable by name while it
// is loaded. Main thread only.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bundle/archive.h"
#include "engine/bundle/assets.h"
#include "engine/object/game_object.h"
#include "engine/scene/async_operation.h"

namespace engine {

class AssetBundleRequest;
class AssetBundleCreateRequest;

class AssetBundle : public Object {
    ENGINE_CLASS(AssetBundle)
public:
    ~AssetBundle() override;

    // None, with an error line naming the file and the reason, when the archive is missing,
    // damaged or hostile.
    static Ref<AssetBundle> load_from_file(const std::filesystem::path& file);
    // Completes in a later frame (see bundle::pump); its bundle is none when the load failed.
    static Ref<AssetBundleCreateRequest> load_from_file_async(const std::filesystem::path& file);
    // From bytes received over the network; origin names them in error lines.
    static Ref<AssetBundle> load_from_memory(std::string bytes, std::string origin = "memory");

    static std::vector<Ref<AssetBundle>> loaded_bundles();
    static void unload_all(bool unload_objects);

    // The name the bundle was built under (also its object name).
    const std::string& bundle_name() const noexcept { return archive_->index().name; }
    const std::vector<std::string>& dependencies() const noexcept { return archive_->index().dependencies; }
    // Names of the loadable assets (scenes excluded), in index order.
    std::vector<std::string> all_asset_names() const;
    std::vector<std::string> scene_names() const;

    // The asset whose name (or content path) matches, case-insensitively, and whose class is
    // cls or derives from it; none otherwise. The same asset gives the same object until the
    // bundle is unloaded. Object templates come as detached scene objects.
    Ref<Object> load_asset(std::string_view name, const reflect::ClassInfo& cls);
    template <class T = Object>
    Ref<T> load_asset(std::string_view name) {
        return ref_cast<T>(load_asset(name, reflect::class_info<T>()));
    }
    // Every loadable asset of that class, in index order.
    std::vector<Ref<Object>> load_all_assets(const reflect::ClassInfo& cls);
    std::vector<Ref<Object>> load_all_assets() { return load_all_assets(reflect::class_info<Object>()); }
    // Completes in a later frame with the asset (none when absent or of another class).
    Ref<AssetBundleRequest> load_asset_async(std::string_view name, const reflect::ClassInfo& cls);

    // Forgets the bundle and its scenes. With unload_objects the assets loaded from it are
    // destroyed; without, they live on until unload_unused_assets finds them unused.
    void unload(bool unload_objects);
    bool is_loaded() const noexcept { return !destroyed(); }

    // The asset of this content path (matched case-insensitively; a path without extension
    // matches on the path without extension), none when the bundle has none of that class.
    Ref<Object> load_by_path(std::string_view path, const reflect::ClassInfo& cls);

protected:
    void destroy_now() override { unload(false); }

private:
    friend struct BundleAccess;
    AssetBundle(std::unique_ptr<bundle::Archive> archive, std::string origin);
    Ref<Object> load_index_asset(size_t i);
    bool matches_class(size_t i, const reflect::ClassInfo& cls) const;

    std::unique_ptr<bundle::Archive> archive_;
    std::string origin_;
    std::vector<Ref<Object>> loaded_;      // per index asset, once loaded
    std::vector<std::string> lower_names_;
    std::vector<std::string> lower_paths_;
    // Lower-case asset names and paths to the index assets that carry them, in index order.
    std::unordered_map<std::string, std::vector<uint32_t>> by_key_;
    std::vector<bool> building_;           // guards a template whose document refers to itself
    std::shared_ptr<AssetBundle*> scene_token_;
};

class AssetBundleCreateRequest : public AsyncOperation {
    ENGINE_CLASS(AssetBundleCreateRequest)
public:
    // None until done, and when the load failed.
    const Ref<AssetBundle>& bundle() const noexcept { return bundle_; }

private:
    friend struct BundleAccess;
    Ref<AssetBundle> bundle_;
};

class AssetBundleRequest : public AsyncOperation {
    ENGINE_CLASS(AssetBundleRequest)
public:
    const Ref<Object>& asset() const noexcept { return asset_; }

private:
    friend struct BundleAccess;
    Ref<Object> asset_;
};

namespace bundle {

// Completes the asynchronous loads asked for in an earlier frame; call once per frame.
void pump();

// Destroys the assets no longer held outside the engine: those of unloaded bundles, and the
// loaded copies of those of loaded bundles (which load them again when asked). Returns how many.
size_t unload_unused_assets();

// The asset at a content path in any loaded bundle; none when absent or of another class.
// It resolves {"asset": "path"} fields of documents once register_bundle_types has run.
Ref<Object> find_loaded_asset(std::string_view path, const reflect::ClassInfo& cls);

}  // namespace bundle

// Registers the bundle and asset classes for the scripts and installs find_loaded_asset as
// the documents' asset resolver; safe to call more than once.
void register_bundle_types();

}  // namespace engine
