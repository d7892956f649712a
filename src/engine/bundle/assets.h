#pragma once
// The asset classes that bundles hold. Kinds that have no engine class of their own yet are
// JSON documents tagged with their kind, each its own class so a typed load tells them apart.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/animation/clip.h"
#include "engine/bundle/format.h"
#include "engine/object/object.h"

namespace engine {

class TextAsset : public Object {
    ENGINE_CLASS(TextAsset)
public:
    explicit TextAsset(std::string bytes = {}) : bytes_(std::move(bytes)) {}
    // The raw bytes, as stored.
    const std::string& bytes() const noexcept { return bytes_; }
    const std::string& text() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// A PNG image; only its size is read, from the IHDR header.
class Texture2D : public Object {
    ENGINE_CLASS(Texture2D)
public:
    Texture2D(int width, int height, std::string png) : width_(width), height_(height), png_(std::move(png)) {}
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    const std::string& png_bytes() const noexcept { return png_; }

    struct Size {
        int width = 0;
        int height = 0;
    };
    // The size from a PNG's signature and IHDR chunk; false when the bytes are no PNG.
    static bool read_png_size(std::string_view png, Size& out);

private:
    int width_;
    int height_;
    std::string png_;
};

// A JSON document of one of the engine's formats, kept as text (checked to be JSON).
class JsonAsset : public Object {
    ENGINE_CLASS(JsonAsset)
public:
    JsonAsset(bundle::AssetKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    bundle::AssetKind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

private:
    bundle::AssetKind kind_;
    std::string text_;
};

#define ENGINE_JSON_ASSET(Name, Kind)                                             \
    class Name : public JsonAsset {                                               \
        ENGINE_CLASS(Name)                                                        \
    public:                                                                       \
        explicit Name(std::string text) : JsonAsset(Kind, std::move(text)) {}     \
    }

ENGINE_JSON_ASSET(Material, bundle::AssetKind::material);
ENGINE_JSON_ASSET(Sprite, bundle::AssetKind::sprite);
ENGINE_JSON_ASSET(SpriteAtlas, bundle::AssetKind::sprite_atlas);
ENGINE_JSON_ASSET(Shader, bundle::AssetKind::shader);
ENGINE_JSON_ASSET(TimelineAsset, bundle::AssetKind::timeline);
ENGINE_JSON_ASSET(SkeletonDataAsset, bundle::AssetKind::skeleton_data);
#undef ENGINE_JSON_ASSET

// The bundle manifest of a content build: every bundle with its hash and direct dependencies.
//
// {"bundles": [{"name": "a.u3d", "hash": "…", "dependencies": ["b.u3d"]}]}
class AssetBundleManifest : public Object {
    ENGINE_CLASS(AssetBundleManifest)
public:
    struct Entry {
        std::string name;
        std::string hash;
        std::vector<std::string> dependencies;
    };
    explicit AssetBundleManifest(std::vector<Entry> entries);
    // Parses the JSON; none with the reason in *error when it is not a valid manifest.
    static Ref<AssetBundleManifest> parse(std::string_view json, std::string* error);
    static std::string to_json(const std::vector<Entry>& entries);

    std::vector<std::string> all_asset_bundles() const;
    // Empty for an unknown bundle.
    std::vector<std::string> direct_dependencies(const std::string& bundle) const;
    // Direct dependencies first, then theirs, each once, never the bundle itself.
    std::vector<std::string> all_dependencies(const std::string& bundle) const;
    std::string bundle_hash(const std::string& bundle) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> by_name_;
};

}  // namespace engine
