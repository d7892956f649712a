#pragma once
// bundle-pack: turns a content source folder into the bundles, lists and manifests of one
// content version, laid out as a CDN version folder that a server can serve as it stands.
//
// Content source layout (scenes/ and resources/ of the built-in content are not packed, but their
// documents are checked like the packed ones; everything else in the folder is left alone):
//
//   bundles/    packed assets; the path below bundles/ is the asset path, so
//               bundles/ui/Icon/Bag.PNG is "ui/Icon/Bag.PNG" in bundle "ui/icon/bag.u3d".
//               The kind comes from the extension:
//                 .scene (scene, loadable by its file name), .prefab (object template),
//                 .mat (material), .sprite, .spriteatlas, .shader, .controller (animator
//                 controller), .anim (animation clip), .playable (timeline), *_SkeletonData.asset (skeleton data): JSON
//                 documents of the engine's formats; {"asset": "path"} fields in them name other
//                 assets by asset path and make the bundles depend on each other;
//                 .png (texture); anything else a text asset of raw bytes.
//               Files whose name starts with "." are skipped.
//   lua/        Lua scripts (*.lua, any depth), packed into "lua.u3d" under their lower-case
//               base names ("street/StreetUtil.lua" is "streetutil.lua"); base names must differ,
//               and one of them must be main.lua.
//   raw/        raw media copied as they are ("raw/sound/x.acf" is the content file "sound/x.acf").
//   pack.json   optional:
//               {"persist": ["ui/common/Frame.prefab"],       asset paths whose bundles are kept
//                "bundles": {"ui/common": ["ui/common/",       bundle name -> asset paths, or
//                                          "ui/Extra.png"]},    folders when ending in "/"
//                "readable": ["ui/Mask.png", "ui/hit/"]}       textures (or folders of them) whose
//                                                              pixels stay readable when loaded
//
// Output, below <out>/<version>/_mossAB/: one file per bundle (named by the shared naming rule),
// "lua.u3d", "shader.u3d", "persistcfg.u3d" (the persist list: one bundle name per line),
// "assetbundlelist.u3d" (the path map: "lower-case asset path=bundle name" per line), the root
// manifest bundle named <root> holding "AssetBundleManifest", the raw files, and last
// "abmanifest.u3d", the content manifest of every other file with its MD5, size and hash.
// The same input always gives the same bytes.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bundle_pack {

struct Options {
    std::filesystem::path source;
    std::filesystem::path out;
    int version = 0;        // the content version, the CDN version folder's name
    std::string root_name;  // file name of the root manifest bundle
};

struct Result {
    std::filesystem::path folder;     // <out>/<version>/_mossAB
    std::vector<std::string> files;   // content names written, "abmanifest.u3d" last
    std::vector<std::string> warnings;
};

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Scene and template documents (.scene, .prefab, scenes/*.json) are read through the player's
// document reader: an unknown component type or field is a PackError with the player's message.
// Throws PackError naming the offending files; the previous output then stays as it was.
Result pack(const Options& options);

// 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);

}  // namespace bundle_pack
