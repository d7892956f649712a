#pragma once
// The asset classes that bundles hold. Kinds that have no engine class of their own yet are
// JSON documents tagged with their kind, each its own class so a typed load tells them apart.
// Textures, sprites, atlases, shaders and materials are the render classes, made from their
// documents here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/animation/clip.h"
#include "engine/bundle/format.h"
#include "engine/object/object.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/skeleton/skeleton.h"
#include "engine/timeline/timeline.h"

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

#undef ENGINE_JSON_ASSET

// Skeleton data (src/engine/skeleton/FORMAT.md), parsed when loaded; its instances share it.
class SkeletonDataAsset : public JsonAsset {
    ENGINE_CLASS(SkeletonDataAsset)
public:
    SkeletonDataAsset(std::string text, std::shared_ptr<const skeleton::SkeletonData> data,
                      Ref<SpriteAtlas> atlas = {})
        : JsonAsset(bundle::AssetKind::skeleton_data, std::move(text)), data_(std::move(data)), atlas_(std::move(atlas)) {}
    const std::shared_ptr<const skeleton::SkeletonData>& data() const noexcept { return data_; }
    // The sprite atlas the document names; none when it names none.
    SpriteAtlas* atlas() const noexcept { return atlas_.get(); }
    // The texture the attachments draw from: the atlas's first page; none without an atlas.
    Texture2D* page_texture() const noexcept {
        return atlas_ && atlas_->sprite_count() > 0 ? atlas_->get_sprites()[0]->texture() : nullptr;
    }

private:
    std::shared_ptr<const skeleton::SkeletonData> data_;
    Ref<SpriteAtlas> atlas_;
};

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

namespace bundle {

// The documents of the render assets. Struct values are objects of their fields as in scene
// documents ({"x": 1, "y": 2}); references to other assets are {"asset": "content path"}.
//
// Sprite (.sprite):
//   {"texture": {"asset": "ui/Atlas.png"}, "rect": {"x": 0, "y": 0, "width": 32, "height": 32},
//    "pivot": {"x": 0.5, "y": 0.5}, "border": {"x": 4, "y": 4, "z": 4, "w": 4}, "pixelsPerUnit": 100}
//   rect in texture pixels (default: the whole texture); pivot in 0..1 of the rect (default the
//   centre); border left (x), bottom (y), right (z), top (w) in pixels (default none).
// Sprite atlas (.spriteatlas):
//   {"textures": [{"asset": "ui/Atlas.png"}], "pixelsPerUnit": 100,
//    "sprites": [{"name": "star", "texture": 0, "rect": {...}, "pivot": {...}, "border": {...}}]}
//   each sprite as a sprite document with "name" and the index of its texture (default 0).
// Shader (.shader):
//   {"name": "Custom/Blur", "renderQueue": 3000, "passes": 2,
//    "properties": [{"name": "_Size", "type": "float", "default": 1}, {"name": "_MainTex", "type": "texture"}]}
//   every member optional; the name defaults to the asset's name; types colour ("color"),
//   "vector", "float", "range", "texture"; defaults a number, or an {r,g,b,a} / {x,y,z,w} object.
// Material (.mat):
//   {"shader": "UI/Default" or {"asset": "shaders/Blur.shader"}, "renderQueue": 3000,
//    "keywords": ["GRAY_ON"], "properties": {"_Color": {"r": 1, "g": 1, "b": 1, "a": 1},
//    "_Size": 2, "_ClipRect": {"x": 0, "y": 0, "z": 1, "w": 1}, "_MainTex": {"asset": "ui/Bag.png"}}}
//   a shader named by text must be known (built in or loaded); without "shader" the material
//   gets the error shader, as one whose shader went missing.
// Shader-variant collection (.shadervariants):
//   {"variants": [{"shader": "Hidden/Pipeline/Blur", "keywords": ["FAST"]},
//                 {"shader": {"asset": "shaders/Blur.shader"}}]}
//   shaders by name (checked when the collection is warmed up, not when it loads) or shader
//   assets, which the collection keeps loaded.

// Finds a loaded asset of that class at a content path; none when absent.
using AssetLookup = std::function<Ref<Object>(std::string_view path, const reflect::ClassInfo& cls)>;

// Each gives none and the reason in *why when the document is malformed or refers to what
// cannot be found.
Ref<Sprite> parse_sprite(std::string_view json, const AssetLookup& lookup, std::string* why);
Ref<SpriteAtlas> parse_sprite_atlas(std::string_view json, const AssetLookup& lookup, std::string* why);
Ref<Shader> parse_shader(std::string_view json, std::string_view default_name, std::string* why);
Ref<Material> parse_material(std::string_view json, const AssetLookup& lookup, std::string* why);
Ref<ShaderVariantCollection> parse_shader_variants(std::string_view json, const AssetLookup& lookup, std::string* why);

}  // namespace bundle

}  // namespace engine
