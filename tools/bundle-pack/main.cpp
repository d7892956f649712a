// bundle-pack <source> <out> --version <n> --root <name>: see pack.h for the layouts.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "pack.h"

namespace {
int usage() {
    std::fprintf(stderr, "usage: bundle-pack <content-source> <output> --version <n> --root <root-manifest-name>\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    bundle_pack::Options opt;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--version" || a == "--root") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--root") {
                opt.root_name = v;
            } else {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || n <= 0 || n > 0x7fffffff) return usage();
                opt.version = int(n);
            }
        } else if (!a.starts_with("--") && positional < 2) {
            (positional++ == 0 ? opt.source : opt.out) = a;
        } else {
            return usage();
        }
    }
    if (positional != 2 || opt.version == 0 || opt.root_name.empty()) return usage();
    try {
        auto r = bundle_pack::pack(opt);
        for (auto& w : r.warnings) std::fprintf(stderr, "bundle-pack: warning: %s\n", w.c_str());
        std::printf("bundle-pack: %zu files in %s\n", r.files.size(), r.folder.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bundle-pack: error: %s\n", e.what());
        return 1;
    }
}
