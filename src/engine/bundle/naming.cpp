/*
 * Derives bundle and asset names from content paths and checks names that come from outside.
 * asset_address lower-cases the path, picks the bundle by the first matching rule and passes the
 * result through with_bundle_extension. content_name_problem walks a name once and reports a
 * single problem by fixed priority. The functions share no mutable state, and the path helpers
 * return views into their argument, which must outlive them.
 */
#include "engine/bundle/naming.h"

#include <array>
#include <fmt/format.h>

namespace engine::bundle {

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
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

// Looks only at the file name, so a dot in a folder does not count: "a.b/c" gives nothing, while
// "ui/Bag.PNG" gives ".PNG" with its case kept.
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
    // Calling an empty std::function would throw, hence the test of mapped first. A mapped name is
    // taken as it is, without lower-casing.
    if (const std::string* m = mapped ? mapped(p) : nullptr) {
        out.bundle = *m;
    } else if (p.find("lihui/") != std::string::npos && p.find("_skeletondata") != std::string::npos) {
        // The slash in "lihui/" guarantees that rfind finds one. For example
        // "lihui/hero/hero_skeletondata.asset" gives "lihui/hero", so the files of one folder
        // share a bundle.
        out.bundle = p.substr(0, p.rfind('/'));
    } else if (p.find("shaders/") != std::string::npos) {
        out.bundle = "shader";
    } else {
        // "ui/Icon/Bag.PNG" becomes "ui/icon/bag" here and "ui/icon/bag.u3d" below.
        out.bundle = p.substr(0, p.size() - extension(p).size());
    }
    out.bundle = with_bundle_extension(std::move(out.bundle));
    return out;
}

namespace {

// The bytes that content_name_problem looks at twice.
constexpr auto unusual_in_name = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'/', '.', '\\', ':', '\0'}) t[c] = true;
    return t;
}();

}  // namespace

std::optional<std::string> content_name_problem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > max_name_length) return fmt::format("the name is longer than {} bytes", max_name_length);
    if (name.front() == '/') return "the name is absolute";
    // One pass (manifests hold tens of thousands of names); the problems are told in this order:
    // "..", the first bad byte, the first bad segment.
    bool dotdot = false;
    const char* bad_byte = nullptr;
    std::optional<std::string> bad_segment;
    size_t segment = 0;  // where the current segment starts
    // Runs one step past the end with a made-up '/', which closes the last segment like the
    // others. That is how "a/" is found to end in an empty segment.
    for (size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '/';
        if (!unusual_in_name[static_cast<unsigned char>(c)]) continue;
        switch (c) {
            case '/': {
                size_t len = i - segment;
                if (!bad_segment) {
                    if (len == 0) bad_segment = "the name has an empty segment";
                    else if (len == 1 && name[segment] == '.') bad_segment = "the name has a \".\" segment";
                    else if (len > max_name_segment)
                        bad_segment = fmt::format("the name has a segment longer than {} bytes", max_name_segment);
                }
                segment = i + 1;
                break;
            }
            case '.':
                // Matches two dots anywhere, so "a..b" is refused as well as a ".." segment.
                if (i + 1 < name.size() && name[i + 1] == '.') dotdot = true;
                break;
            case '\\':
                if (!bad_byte) bad_byte = "the name contains a backslash";
                break;
            case ':':
                if (!bad_byte) bad_byte = "the name contains a colon";
                break;
            case '\0':
                if (!bad_byte) bad_byte = "the name contains a NUL";
                break;
            default: break;
        }
    }
    if (dotdot) return "the name contains \"..\"";
    if (bad_byte) return bad_byte;
    if (bad_segment) return bad_segment;
    return std::nullopt;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Without the cast, UTF-8 bytes would be negative where char is signed and would be
        // escaped as control bytes. A newline comes out as "\x0a".
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f)
            out += fmt::format("\\x{:02x}", b);
        else
            out += c;
    }
    return out;
}

}  // namespace engine::bundle
