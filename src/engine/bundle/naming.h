#pragma once
// The one rule that turns an asset path into its bundle and asset names, shared by the content
// packer and the bundle manager, and the safety check for content names read from outside.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::bundle {

inline constexpr std::string_view bundle_extension = ".u3d";

struct AssetAddress {
    std::string bundle;  // always ends in ".u3d"
    std::string asset;   // the file name without extension, lower case
};

// The bundle an explicit path map assigns to a lower-case asset path; null when unmapped.
using BundleMapLookup = std::function<const std::string*(const std::string& lower_path)>;

// By the first rule that applies to the lower-case path: the path map; a skeleton-data file
// below "lihui/" goes to its folder's bundle; anything under "shaders/" goes to "shader"; else
// the path without its extension. ".u3d" is appended unless present. A bundle name maps back
// to itself.
AssetAddress asset_address(std::string_view path, const BundleMapLookup& mapped = {});

// The name with ".u3d" appended unless it already ends with it.
std::string with_bundle_extension(std::string name);

std::string to_lower(std::string_view s);
// The part after the last "/".
std::string_view file_name(std::string_view path);
// From the last "." of the file name on; empty when there is none or it is the last character.
std::string_view extension(std::string_view path);

// What file systems take: a segment of a content name, and the whole name (leaving room under
// PATH_MAX for the root it is joined to).
inline constexpr size_t max_name_segment = 255;
inline constexpr size_t max_name_length = 1024;

// Why a relative content name (archive entry, manifest or map name) is unsafe: absolute,
// containing "..", a backslash, a colon, a NUL, an empty or "." segment, or too long for a file
// system. None when it is safe.
std::optional<std::string> content_name_problem(std::string_view name);

// Outside text as it may stand in a log line: control bytes are written as "\xNN".
std::string printable(std::string_view text);

}  // namespace engine::bundle
