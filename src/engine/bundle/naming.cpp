#include "engine/bundle/naming.h"

namespace engine::bundle {

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension(std::string_view path) {
    auto name = file_name(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

std::string with_bundle_extension(std::string name) {
    if (!name.ends_with(bundle_extension)) name += bundle_extension;
    return name;
}

AssetAddress asset_address(std::string_view path, const BundleMapLookup& mapped) {
    AssetAddress out;
    auto name = file_name(path);
    // The asset name drops everything from the last dot, even a trailing one.
    out.asset = to_lower(name.substr(0, std::min(name.rfind('.'), name.size())));

    std::string p = to_lower(path);
    if (const std::string* m = mapped ? mapped(p) : nullptr) {
        out.bundle = *m;
    } else if (p.find("lihui/") != std::string::npos && p.find("_skeletondata") != std::string::npos) {
        out.bundle = p.substr(0, p.rfind('/'));
    } else if (p.find("shaders/") != std::string::npos) {
        out.bundle = "shader";
    } else {
        out.bundle = p.substr(0, p.size() - extension(p).size());
    }
    out.bundle = with_bundle_extension(std::move(out.bundle));
    return out;
}

std::optional<std::string> content_name_problem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.front() == '/') return "the name is absolute";
    if (name.find("..") != std::string_view::npos) return "the name contains \"..\"";
    for (char c : name) {
        if (c == '\\') return "the name contains a backslash";
        if (c == ':') return "the name contains a colon";
        if (c == '\0') return "the name contains a NUL";
    }
    size_t start = 0;
    while (true) {
        size_t end = name.find('/', start);
        auto seg = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (seg.empty()) return "the name has an empty segment";
        if (seg == ".") return "the name has a \".\" segment";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace engine::bundle
