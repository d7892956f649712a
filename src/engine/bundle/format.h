#pragma once
// The bundle archive: a zip holding an index "bundle.json" and each asset at "assets/<path>".
//
// bundle.json: {"format": 1, "name": "ui/icon/bag.u3d", "dependencies": ["shader.u3d"],
//               "assets": [{"name": "bag", "path": "ui/Icon/Bag.PNG", "kind": "texture"}]}
//
// A texture entry may carry "readable": true, which keeps its pixels readable by scripts
// (GetPixel and the like); without it, as in the engine, a loaded texture is not readable.
//
// Asset names are what loads ask for (case-insensitive); paths are the content paths that
// documents use in {"asset": "path"} fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::bundle {

inline constexpr std::string_view index_entry = "bundle.json";
inline constexpr std::string_view asset_folder = "assets/";
inline constexpr int format_version = 1;

enum class AssetKind {
    text,
    texture,
    object_template,
    scene,
    material,
    sprite,
    sprite_atlas,
    shader,
    animator_controller,
    timeline,
    skeleton_data,
    bundle_manifest,
    animation_clip,
    font,       // a font asset document (engine/text/font_asset.cpp)
    font_file,  // a font file's bytes
    shader_variants,  // a shader-variant collection document
    renderer,   // a renderer asset document (engine/render/pipeline.h)
};

std::string_view kind_name(AssetKind k);
std::optional<AssetKind> kind_from_name(std::string_view name);
// Whether the asset is a JSON document of the engine's formats.
bool is_document_kind(AssetKind k);

struct IndexAsset {
    std::string name;
    std::string path;
    AssetKind kind = AssetKind::text;
    bool readable = false;  // textures only
};

struct BundleIndex {
    std::string name;
    std::vector<std::string> dependencies;
    std::vector<IndexAsset> assets;
};

std::string index_to_json(const BundleIndex& index);

struct ArchiveFile {
    std::string name;
    std::string bytes;
};

// A zip of the files in name order with fixed times and attributes, so the same files always
// give the same bytes. Throws std::runtime_error when libzip fails.
std::string write_archive(std::vector<ArchiveFile> files);

// A whole bundle archive: the index plus each asset's bytes (in index order).
std::string write_bundle(const BundleIndex& index, const std::vector<std::string>& asset_bytes);

}  // namespace engine::bundle
