// bundle-pack <source> <out> --version <n> --root <name>: see pack.h for the layouts.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/app/app.h"
#include "pack.h"

namespace {

const char* const kHelp =
    "usage: bundle-pack <content-source> <output> --version <n> --root <root-manifest-name>\n"
    "\n"
    "Packs a content source folder into one content version: the bundles, the script bundle,\n"
    "the lists and the manifests, laid out as a CDN version folder that a server can serve as it\n"
    "stands and that the player reads as its packed content (--streaming <dir> with the output's\n"
    "_mossAB folder copied to <dir>/_mossAB).\n"
    "\n"
    "Options:\n"
    "  --version N   the content version (a positive integer): the output folder's name, and the\n"
    "                number GameConfig's resVersion and the update configuration's ABVer give\n"
    "  --root NAME   file name of the root manifest bundle; the player looks for it under the name\n"
    "                <curServ>_<platform> in lower case, from GameConfig's [base] curServ and the\n"
    "                platform Android: \"demo_android\" for curServ=Demo\n"
    "  --help        this text\n"
    "\n"
    "Content source:\n"
    "  bundles/     assets, by asset path (bundles/ui/Icon/Bag.PNG is \"ui/Icon/Bag.PNG\" in the\n"
    "               bundle ui/icon/bag.u3d); the kind follows the extension: .scene, .prefab (object\n"
    "               template), .mat, .sprite, .spriteatlas, .shader, .controller, .anim, .playable,\n"
    "               *_SkeletonData.asset, .png, .font (font asset), .ttf/.otf/.ttc (font file);\n"
    "               anything else is a text asset\n"
    "  lua/         the scripts, found by their lower-case base name; lua/main.lua is required\n"
    "  raw/         raw media copied as they are (raw/sound/x.acf is the content file sound/x.acf)\n"
    "  pack.json    optional: {\"persist\": [asset paths], \"bundles\": {name: [paths or folders/]},\n"
    "               \"readable\": [texture paths or folders/ whose pixels scripts may read]}\n"
    "  scenes/, resources/   built-in content: not packed, but their documents are checked\n"
    "\n"
    "Scene and template documents are read as the player reads them: an unknown component type or\n"
    "field is an error with the player's message (orlune_player --list-types lists them all).\n"
    "\n"
    "Output, in <output>/<version>/_mossAB/: one .u3d file per bundle, lua.u3d, shader.u3d,\n"
    "persistcfg.u3d, assetbundlelist.u3d, the root manifest bundle <root>, the raw files, and\n"
    "abmanifest.u3d (every other file with its MD5, size and hash). A failed pack leaves the\n"
    "previous output as it was.\n";

// The short form for a wrong command line goes to stderr with exit code 2. The full text goes to
// stdout with 0, since there it was asked for.
int usage() {
    std::fprintf(stderr, "usage: bundle-pack <content-source> <output> --version <n> --root <root-manifest-name>\n"
                         "       bundle-pack --help\n");
    return 2;
}

}  // namespace

// Exit codes: 0 for a finished pack or --help, 1 when the pack fails, 2 for a command line that
// cannot be used. Options and the two folders may come in any order.
int main(int argc, char** argv) {
    engine::settle_time_zone();
    bundle_pack::Options opt;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes effect as soon as it is reached, even if required arguments are missing. A wrong
        // argument before it has already ended in usage().
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // Without a following value the option falls through to the last branch and gives the
        // usage text.
        if ((a == "--version" || a == "--root") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--root") {
                opt.root_name = v;
            } else {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                // *end rejects trailing text, so "2x" is refused rather than read as 2. Zero and
                // negative numbers are refused, and the upper bound keeps the conversion to int
                // exact.
                if (v.empty() || *end || n <= 0 || n > 0x7fffffff) return usage();
                opt.version = int(n);
            }
        } else if (!a.starts_with("--") && positional < 2) {
            (positional++ == 0 ? opt.source : opt.out) = a;
        } else {
            // Reached by an unknown "--" option, an option without its value, or a third folder. A
            // word with a single dash counts as a folder name.
            return usage();
        }
    }
    // A version of 0 means none was given, as the loop accepts positive numbers only.
    if (positional != 2 || opt.version == 0 || opt.root_name.empty()) return usage();
    try {
        auto r = bundle_pack::pack(opt);
        // Warnings go to stderr and leave the exit code at 0, so stdout carries just the summary
        // line.
        for (auto& w : r.warnings) std::fprintf(stderr, "bundle-pack: warning: %s\n", w.c_str());
        std::printf("bundle-pack: %zu files in %s\n", r.files.size(), r.folder.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        // Covers the pack's own errors and those of the standard library, such as a failed
        // allocation, with the same message form.
        std::fprintf(stderr, "bundle-pack: error: %s\n", e.what());
        return 1;
    }
}
