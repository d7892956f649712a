/*
 * Turns a content source folder into the files of one version. pack() loads the assets, settles
 * which bundle each belongs to, derives the bundles' dependencies from references between
 * documents and refuses cycles, then builds the archives and their lists in memory. Content errors
 * end in fail(), which throws PackError. Output is written only after the input checks have
 * passed, first to a partial folder that is then renamed. The steps depend on their order:
 * dependencies need the bundle names, and the content manifest needs the bytes of every other
 * file.
 */
#include "pack.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/bundle/assets.h"
#include "engine/bundle/format.h"
#include "engine/bundle/naming.h"
#include "boot/StartupTypes.h"
#include "engine/json/json.h"
#include "engine/render/pipeline.h"
#include "engine/scene/document.h"

namespace bundle_pack {

namespace fs = std::filesystem;
using engine::bundle::AssetKind;
using engine::bundle::to_lower;

namespace {

constexpr std::string_view lua_bundle = "lua.u3d";
constexpr std::string_view shader_bundle = "shader.u3d";
constexpr std::string_view persist_bundle = "persistcfg.u3d";
constexpr std::string_view path_map_bundle = "assetbundlelist.u3d";
constexpr std::string_view content_manifest = "abmanifest.u3d";
constexpr std::string_view root_folder = "_mossAB";

[[noreturn]] void fail(const std::string& msg) { throw PackError(msg); }

// An empty file gives an empty string: inserting no characters sets failbit on ss, not on in, and
// str() works regardless.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail(fmt::format("cannot read {}", p.string()));
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

// Creates the parent folders first, because output names can hold slashes, as in ui/icon/bag.u3d.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) fail(fmt::format("cannot write {}", p.string()));
}

// Files below a folder as sorted "/"-separated relative paths; names starting with "." skipped.
std::vector<std::string> list_files(const fs::path& root) {
    std::vector<std::string> out;
    // A missing folder counts as empty, which is what makes raw/, scenes/ and resources/ optional.
    if (!fs::is_directory(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().starts_with(".")) {
            // Skipping the entry alone would still visit the files inside a folder such as .git;
            // this keeps the iterator from going down into it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
    }
    // Directory iteration has no defined order. Sorting makes repeated packs process files alike,
    // and find_asset relies on it for its choice between matches.
    std::sort(out.begin(), out.end());
    return out;
}

// Used for names from the source and for derived bundle names. The text in what tells the user
// where the name came from.
void check_name(const std::string& name, const std::string& what) {
    if (auto why = engine::bundle::content_name_problem(name)) fail(fmt::format("{} \"{}\": {}", what, name, *why));
}

std::string json_write(const std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>& body) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    body(w);
    return std::string(sb.GetString(), sb.GetSize());
}

// Filled in stages: loading sets path, lower, kind and bytes, and the bundle step sets name and
// bundle once pack.json's groups are known.
struct Asset {
    std::string path;   // below bundles/, as written
    std::string lower;  // lower-case path
    // For a scene this is the file name without its extension, otherwise the asset part of its
    // address.
    std::string name;
    AssetKind kind;
    // Moved into the bundle draft when the archives are built, so nothing may read it after that.
    std::string bytes;
    std::string bundle;
    // Set through pack.json's "readable" list and passed on to the bundle's index.
    bool readable = false;
};

// Scene and template documents are read as the player reads them, so a component type or field
// the registry does not know fails the pack with the player's own message.
void check_documents(const fs::path& source, const std::vector<Asset>& assets) {
    // The registry has to be filled before the first document is checked, or the types added here
    // would count as unknown.
    register_startup_types();
    // Turns the reader's exception into a PackError with the same text.
    auto check = [](const std::string& bytes, const std::string& origin) {
        try {
            engine::check_document(bytes, origin);
        } catch (const engine::DocumentError& e) {
            fail(e.what());
        }
    };
    for (auto& a : assets)
        if (a.kind == AssetKind::scene || a.kind == AssetKind::object_template) check(a.bytes, "bundles/" + a.path);
    // Clips and controllers too, so a bad curve fails the pack rather than the load in the game.
    for (auto& a : assets) {
        // Fresh for each asset, so a message cannot carry over from the one before.
        std::string why;
        if (a.kind == AssetKind::animation_clip && !engine::AnimationClip::parse(a.bytes, &why, false))
            fail(fmt::format("bundles/{}: {}", a.path, why));
        if (a.kind == AssetKind::animator_controller && !engine::AnimatorController::parse(a.bytes, &why, false))
            fail(fmt::format("bundles/{}: {}", a.path, why));
        if (a.kind == AssetKind::timeline && !engine::TimelineAsset::parse(a.bytes, "bundles/" + a.path, &why, false))
            fail(why);
        if (a.kind == AssetKind::renderer && !engine::RendererAsset::parse(a.bytes, "bundles/" + a.path, &why, false))
            fail(fmt::format("bundles/{}: {}", a.path, why));
    }
    // The built-in content beside the bundles: the first scenes and the built-in templates.
    for (auto& rel : list_files(source / "scenes"))
        if (rel.ends_with(".json")) check(read_file(source / "scenes" / rel), "scenes/" + rel);
    for (auto& rel : list_files(source / "resources"))
        if (rel.ends_with(".prefab")) check(read_file(source / "resources" / rel), "resources/" + rel);
}

std::optional<AssetKind> kind_of(const std::string& lower_path) {
    auto ext = std::string(engine::bundle::extension(lower_path));
    static const std::map<std::string, AssetKind> by_ext{
        {".scene", AssetKind::scene},         {".prefab", AssetKind::object_template},
        {".mat", AssetKind::material},        {".sprite", AssetKind::sprite},
        {".spriteatlas", AssetKind::sprite_atlas}, {".shader", AssetKind::shader},
        {".controller", AssetKind::animator_controller}, {".anim", AssetKind::animation_clip}, {".playable", AssetKind::timeline},
        {".png", AssetKind::texture},         {".font", AssetKind::font},
        {".ttf", AssetKind::font_file},       {".otf", AssetKind::font_file},
        {".ttc", AssetKind::font_file},       {".shadervariants", AssetKind::shader_variants},
        {".renderer", AssetKind::renderer},
    };
    if (auto it = by_ext.find(ext); it != by_ext.end()) return it->second;
    if (ext == ".asset")
        return lower_path.ends_with("_skeletondata.asset") ? std::optional(AssetKind::skeleton_data) : std::nullopt;
    return AssetKind::text;
}

// The {"asset": "path"} references of a document, in document order.
std::vector<std::string> asset_references(const rapidjson::Value& root) {
    std::vector<std::string> out;
    // An explicit stack replaces recursion, so the nesting depth of a document does not use up the
    // call stack.
    std::vector<const rapidjson::Value*> stack{&root};
    while (!stack.empty()) {
        const rapidjson::Value* v = stack.back();
        stack.pop_back();
        if (v->IsObject()) {
            auto a = v->FindMember("asset");
            // The object's members are still walked afterwards, so references nested beside or
            // below this one are found too. A value that is not a string is no reference.
            if (a != v->MemberEnd() && a->value.IsString()) out.emplace_back(a->value.GetString(), a->value.GetStringLength());
            // Members are pushed last to first so that the first is popped first. For {"a":
            // {"asset": "x"}, "b": {"asset": "y"}} b goes on before a, and the result is x, y.
            for (auto m = v->MemberEnd(); m != v->MemberBegin();) stack.push_back(&(--m)->value);
        } else if (v->IsArray()) {
            for (auto e = v->End(); e != v->Begin();) stack.push_back(--e);
        }
    }
    return out;
}

// What pack.json asks for, with names as written; pack() lowers their case when it matches them.
// All three stay empty if there is no such file.
struct Config {
    std::vector<std::string> persist;
    std::vector<std::string> readable;
    std::map<std::string, std::vector<std::string>> groups;
};

Config read_config(const fs::path& file) {
    Config c;
    if (!fs::exists(file)) return c;
    auto text = read_file(file);
    rapidjson::Document doc;
    auto parsed = engine::json::parse(doc, text);
    // The two failures share one message: text that does not parse gives the parser's reason,
    // valid JSON of another type gives "another value".
    if (!parsed || !doc.IsObject())
        fail(fmt::format("pack.json: not a JSON object ({})", parsed ? "another value" : parsed.message));
    for (auto& m : doc.GetObject()) {
        std::string key = m.name.GetString();
        if (key == "persist") {
            if (!m.value.IsArray()) fail("pack.json: \"persist\" must be an array of asset paths");
            for (auto& p : m.value.GetArray()) {
                if (!p.IsString()) fail("pack.json: \"persist\" must be an array of asset paths");
                c.persist.emplace_back(p.GetString(), p.GetStringLength());
            }
        } else if (key == "readable") {
            if (!m.value.IsArray()) fail("pack.json: \"readable\" must be an array of texture paths or folders");
            for (auto& p : m.value.GetArray()) {
                if (!p.IsString()) fail("pack.json: \"readable\" must be an array of texture paths or folders");
                c.readable.emplace_back(p.GetString(), p.GetStringLength());
            }
        } else if (key == "bundles") {
            if (!m.value.IsObject()) fail("pack.json: \"bundles\" must map bundle names to lists of asset paths");
            for (auto& g : m.value.GetObject()) {
                // Creates the group even when its list is empty. A bundle name that appears twice
                // in the object collects both lists.
                auto& members = c.groups[g.name.GetString()];
                if (!g.value.IsArray()) fail(fmt::format("pack.json: bundle \"{}\" must list asset paths", g.name.GetString()));
                for (auto& p : g.value.GetArray()) {
                    if (!p.IsString()) fail(fmt::format("pack.json: bundle \"{}\" must list asset paths", g.name.GetString()));
                    members.emplace_back(p.GetString(), p.GetStringLength());
                }
            }
        } else {
            // Refusing unknown keys keeps a misspelt one from being ignored in silence.
            fail(fmt::format("pack.json: unknown key \"{}\"", key));
        }
    }
    return c;
}

// A file's content hash: over its entries' names and bytes, not the container, so a rebuild
// of unchanged content keeps it.
std::string content_hash(std::vector<engine::bundle::ArchiveFile> files) {
    // The list is taken by value, so sorting here leaves the caller's order alone.
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::string all;
    for (auto& f : files) {
        all += f.name;
        // The zero bytes and the size mark where each part ends. Name "a" with bytes "bc" adds a,
        // 0, 2, 0, bc, while name "ab" with byte "c" adds ab, 0, 1, 0, c, so the two cannot give
        // the same input.
        all += '\0';
        all += std::to_string(f.bytes.size());
        all += '\0';
        all += f.bytes;
    }
    return md5_hex(all);
}

// One finished file; its name is the path below _mossAB.
struct Output {
    std::string name;
    std::string bytes;
    // For a bundle the content_hash of its entries, for a raw file simply the MD5 of its bytes.
    std::string hash;
};

// index.assets[i] describes bytes[i], so both lists must grow together and keep the same order.
struct BundleDraft {
    engine::bundle::BundleIndex index;
    std::vector<std::string> bytes;
};

// Consumes the draft and gives the finished archive.
Output build_bundle(BundleDraft draft) {
    // Index order is path order, so the index text is stable too.
    std::vector<size_t> order(draft.index.assets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions rather than the assets, so that one order can be applied to both lists.
    // Paths b, a give the order 1, 0, and the loop below takes asset 1 with bytes 1 first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return draft.index.assets[a].path < draft.index.assets[b].path; });
    engine::bundle::BundleIndex index{draft.index.name, draft.index.dependencies, {}};
    std::vector<std::string> bytes;
    for (size_t i : order) {
        index.assets.push_back(draft.index.assets[i]);
        bytes.push_back(std::move(draft.bytes[i]));
    }
    std::vector<engine::bundle::ArchiveFile> files{{std::string(engine::bundle::index_entry), engine::bundle::index_to_json(index)}};
    for (size_t i = 0; i < bytes.size(); ++i)
        files.push_back({std::string(engine::bundle::asset_folder) + index.assets[i].path, bytes[i]});
    // Has to be taken here, since the next line moves files into write_archive.
    auto hash = content_hash(files);
    return {index.name, engine::bundle::write_archive(std::move(files)), std::move(hash)};
}

BundleDraft text_bundle(std::string name, std::string asset_name, std::string path, std::string text) {
    BundleDraft s;
    s.index.name = std::move(name);
    s.index.assets.push_back({std::move(asset_name), std::move(path), AssetKind::text});
    s.bytes.push_back(std::move(text));
    return s;
}

// No newline follows the last line, and an empty list gives an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace

// Gives 32 lower-case hex digits for the 16 bytes of an MD5. The width in the format keeps leading
// zeros, so the byte 10 becomes "0a".
std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest returns 1 on success. It can fail here where OpenSSL is set up to refuse MD5.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) fail("MD5 is not available");
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

Result pack(const Options& opt) {
    if (!fs::is_directory(opt.source)) fail(fmt::format("the content source {} is not a folder", opt.source.string()));
    if (opt.version <= 0) fail("the content version must be a positive integer");
    check_name(opt.root_name, "the root manifest name");
    // check_name is also used for paths with folders, such as sound/x.acf, so the slash needs its
    // own test.
    if (opt.root_name.find('/') != std::string::npos) fail("the root manifest name must be a plain file name");

    Result result;
    // Names the pack produces itself. shader.u3d is not among them because source assets may go
    // into it.
    const std::set<std::string> reserved{std::string(lua_bundle), std::string(persist_bundle), std::string(path_map_bundle),
                                         std::string(content_manifest), opt.root_name};
    Config config = read_config(opt.source / "pack.json");

    // ---- assets and their bundles ----
    std::vector<Asset> assets;
    // Holds positions rather than pointers, which would become invalid as the vector grows.
    std::map<std::string, size_t> by_lower;
    for (auto& rel : list_files(opt.source / "bundles")) {
        check_name(rel, "the asset path");
        Asset a;
        a.path = rel;
        a.lower = to_lower(rel);
        auto kind = kind_of(a.lower);
        if (!kind) fail(fmt::format("bundles/{}: unknown kind (skeleton data files end in _SkeletonData.asset)", rel));
        a.kind = *kind;
        a.bytes = read_file(opt.source / "bundles" / rel);
        // assets.size() is the position the push_back below will use. ui/Bag.png and ui/bag.png
        // have the same key, so the second is refused: lookups ignore case and could not tell them
        // apart.
        if (auto [it, fresh] = by_lower.emplace(a.lower, assets.size()); !fresh)
            fail(fmt::format("bundles/{} and bundles/{} differ only in case", assets[it->second].path, rel));
        assets.push_back(std::move(a));
    }

    // Textures whose pixels the scripts read back.
    for (auto& r : config.readable) {
        std::string lr = to_lower(r);
        // A trailing slash makes the entry a prefix: "ui/icon/" matches ui/icon/bag.png. Without
        // it the whole path must be equal, apart from case.
        bool folder = lr.ends_with("/");
        bool matched = false;
        for (auto& a : assets) {
            if (folder ? !a.lower.starts_with(lr) : a.lower != lr) continue;
            if (a.kind != AssetKind::texture) {
                // A folder may hold other kinds beside its textures, so those are passed over.
                // Naming such an asset directly is an error.
                if (folder) continue;
                fail(fmt::format("pack.json: \"readable\" names bundles/{}, which is no texture", a.path));
            }
            matched = true;
            a.readable = true;
        }
        // A folder that holds no texture ends here too, because only textures set matched.
        if (!matched) fail(fmt::format("pack.json: \"readable\" names \"{}\", which matches no texture", r));
    }

    std::map<std::string, std::string> path_map;  // lower-case asset path -> bundle
    for (auto& [group, members] : config.groups) {
        // Group names that differ only in case end up as the same bundle.
        std::string bundle = engine::bundle::with_bundle_extension(to_lower(group));
        for (auto& m : members) {
            std::string lm = to_lower(m);
            bool folder = lm.ends_with("/");
            bool matched = false;
            for (auto& a : assets) {
                if (folder ? !a.lower.starts_with(lm) : a.lower != lm) continue;
                matched = true;
                // Listing an asset twice for the same bundle, say by folder and by path, is
                // harmless. Only two different bundles conflict.
                auto [it, fresh] = path_map.emplace(a.lower, bundle);
                if (!fresh && it->second != bundle)
                    fail(fmt::format("pack.json: bundles/{} is put in both {} and {}", a.path, it->second, bundle));
            }
            if (!matched) fail(fmt::format("pack.json: bundle \"{}\" names \"{}\", which matches no asset", group, m));
        }
    }
    // Hands out pointers into path_map, which is complete at this point and not changed
    // afterwards.
    engine::bundle::BundleMapLookup lookup = [&](const std::string& p) -> const std::string* {
        auto it = path_map.find(p);
        return it == path_map.end() ? nullptr : &it->second;
    };

    std::map<std::string, std::vector<size_t>> bundles;  // bundle name -> asset indexes
    // Scene names must be unique across all bundles, unlike other asset names, which are compared
    // within their own bundle.
    std::map<std::string, size_t> scene_names;
    for (size_t i = 0; i < assets.size(); ++i) {
        auto& a = assets[i];
        auto address = engine::bundle::asset_address(a.path, lookup);
        a.bundle = address.bundle;
        if (a.kind == AssetKind::scene) {
            auto fn = std::string(engine::bundle::file_name(a.path));
            // The kind was chosen by the .scene extension, so there is a dot to cut at: Main.scene
            // becomes "Main".
            a.name = fn.substr(0, fn.rfind('.'));
            if (auto [it, fresh] = scene_names.emplace(to_lower(a.name), i); !fresh)
                fail(fmt::format("bundles/{} and bundles/{} are both scene \"{}\"", assets[it->second].path, a.path, a.name));
        } else {
            a.name = address.asset;
        }
        check_name(a.bundle, fmt::format("bundles/{}: the bundle name", a.path));
        if (reserved.count(a.bundle)) fail(fmt::format("bundles/{}: the bundle name {} is reserved", a.path, a.bundle));
        // Loads of dependencies and kept bundles name a bundle by itself; it must map back.
        if (engine::bundle::asset_address(a.bundle).bundle != a.bundle)
            fail(fmt::format("bundles/{}: the bundle name {} does not name itself under the naming rule", a.path, a.bundle));
        // Compares with the assets already in the bundle; this one joins after the loop.
        for (size_t j : bundles[a.bundle])
            if (to_lower(assets[j].name) == to_lower(a.name))
                fail(fmt::format("bundles/{} and bundles/{} are both \"{}\" in bundle {}", assets[j].path, a.path, a.name, a.bundle));
        bundles[a.bundle].push_back(i);
    }

    // ---- dependencies from the documents' asset references ----
    auto find_asset = [&](const std::string& ref) -> const Asset* {
        std::string lr = to_lower(ref);
        // A full path wins over a match without extension.
        if (auto it = by_lower.find(lr); it != by_lower.end()) return &assets[it->second];
        // A reference without an extension takes the first asset in path order whose path matches
        // once its extension is cut off. With ui/bag.mat and ui/bag.png, "ui/bag" gives the .mat
        // file.
        if (engine::bundle::extension(lr).empty())
            for (auto& a : assets)
                if (a.lower.substr(0, a.lower.size() - engine::bundle::extension(a.lower).size()) == lr) return &a;
        return nullptr;
    };
    // The inner set removes repeated references and keeps the names sorted, so the dependency list
    // in the index is stable.
    std::map<std::string, std::set<std::string>> deps;
    for (auto& a : assets) {
        // Creates the entry even if no reference follows, so the cycle search below covers every
        // bundle that holds assets.
        deps[a.bundle];
        if (!engine::bundle::is_document_kind(a.kind)) continue;
        rapidjson::Document doc;
        if (auto parsed = engine::json::parse(doc, a.bytes); !parsed)
            fail(fmt::format("bundles/{}: not JSON ({} at {})", a.path, parsed.message, parsed.offset));
        for (auto& ref : asset_references(doc)) {
            const Asset* target = find_asset(ref);
            if (!target) fail(fmt::format("bundles/{}: refers to the missing asset \"{}\"", a.path, ref));
            if (target->kind == AssetKind::scene) fail(fmt::format("bundles/{}: refers to the scene \"{}\"", a.path, ref));
            // A reference within the same bundle needs no dependency, and recording it would look
            // like a cycle of one.
            if (target->bundle != a.bundle) deps[a.bundle].insert(target->bundle);
        }
    }
    // Has to run before the bundles are built, which moves the assets' bytes away.
    check_documents(opt.source, assets);
    // A cycle could never finish loading: refuse it, naming the bundles on it.
    {
        // A bundle not yet in the map reads as 0, which means not visited.
        std::map<std::string, int> state;  // 1 on the path, 2 done
        std::vector<std::string> path;
        // Depth-first search. It is a std::function because a lambda cannot call itself by its own
        // name. Entries that deps[b] and state[d] may add do not disturb the running loops, as
        // std::map keeps iterators valid on insertion.
        std::function<void(const std::string&)> visit = [&](const std::string& b) {
            state[b] = 1;
            path.push_back(b);
            for (auto& d : deps[b]) {
                if (state[d] == 1) {
                    // Cuts off the way that led to the cycle. With the path a, b, c and a
                    // dependency from c on b, the message reads "b -> c -> b", without a.
                    auto from = std::find(path.begin(), path.end(), d);
                    std::string cycle;
                    for (auto it = from; it != path.end(); ++it) cycle += *it + " -> ";
                    fail(fmt::format("the bundles depend on each other in a cycle: {}{}", cycle, d));
                }
                if (state[d] == 0) visit(d);
            }
            path.pop_back();
            // Everything below b is free of cycles now, so later visits skip it and each bundle is
            // searched once.
            state[b] = 2;
        };
        for (auto& [b, _] : deps)
            if (state[b] == 0) visit(b);
    }

    // ---- scripts ----
    BundleDraft lua;
    lua.index.name = std::string(lua_bundle);
    std::map<std::string, std::string> script_names;
    for (auto& rel : list_files(opt.source / "lua")) {
        // Stray files are worth a warning, not a failure.
        if (to_lower(std::string(engine::bundle::extension(rel))) != ".lua") {
            result.warnings.push_back(fmt::format("lua/{}: not a .lua file, left out", rel));
            continue;
        }
        check_name(rel, "the script path");
        std::string name = to_lower(std::string(engine::bundle::file_name(rel)));
        // Scripts are found by base name alone, so ui/Bag.lua and shop/bag.lua would both be
        // "bag.lua".
        if (auto [it, fresh] = script_names.emplace(name, rel); !fresh)
            fail(fmt::format("lua/{} and lua/{} have the same script name \"{}\"", it->second, rel, name));
        lua.index.assets.push_back({name, rel, AssetKind::text});
        lua.bytes.push_back(read_file(opt.source / "lua" / rel));
    }
    // Looks at lower-case base names, so Main.lua in a subfolder counts as well.
    if (!script_names.count("main.lua"))
        fail("lua/main.lua is missing: the game starts by running the script module \"main\"");

    // ---- every output file ----
    std::vector<Output> outputs;
    // Collects the entries of the root manifest: the bundles that go through add_bundle. Raw files
    // and the two manifests are not in it.
    std::vector<engine::AssetBundleManifest::Entry> manifest;
    auto add_bundle = [&](BundleDraft draft) {
        // Copied first, because build_bundle takes the draft over.
        auto direct = draft.index.dependencies;
        auto out = build_bundle(std::move(draft));
        manifest.push_back({out.name, out.hash, std::move(direct)});
        outputs.push_back(std::move(out));
    };
    // Without shader assets an empty shader.u3d is still written, so the file exists in every
    // version.
    if (!bundles.count(std::string(shader_bundle))) bundles[std::string(shader_bundle)];
    for (auto& [name, members] : bundles) {
        BundleDraft draft;
        draft.index.name = name;
        draft.index.dependencies.assign(deps[name].begin(), deps[name].end());
        for (size_t i : members) {
            draft.index.assets.push_back({assets[i].name, assets[i].path, assets[i].kind, assets[i].readable});
            draft.bytes.push_back(std::move(assets[i].bytes));
        }
        add_bundle(std::move(draft));
    }
    add_bundle(std::move(lua));

    // Holds bundles, not assets: two persist entries from the same bundle give one line.
    std::set<std::string> persist;
    for (auto& p : config.persist) {
        const Asset* a = find_asset(p);
        if (!a) fail(fmt::format("pack.json: the persist list names \"{}\", which is no asset", p));
        persist.insert(a->bundle);
    }
    add_bundle(text_bundle(std::string(persist_bundle), "persistcfg", "persistCfg.txt",
                           join_lines(std::vector<std::string>(persist.begin(), persist.end()))));
    std::vector<std::string> map_lines;
    // Lists just the assets that pack.json's groups placed, as lower-case path=bundle. The others
    // follow the naming rule and need no entry.
    for (auto& [k, v] : path_map) map_lines.push_back(k + "=" + v);
    add_bundle(text_bundle(std::string(path_map_bundle), "assetbundlelist", "assetBundleList.txt", join_lines(map_lines)));

    std::sort(manifest.begin(), manifest.end(), [](auto& a, auto& b) { return a.name < b.name; });
    {
        BundleDraft root;
        root.index.name = opt.root_name;
        root.index.assets.push_back({"AssetBundleManifest", "AssetBundleManifest.json", AssetKind::bundle_manifest});
        root.bytes.push_back(engine::AssetBundleManifest::to_json(manifest));
        // Goes straight to outputs, past add_bundle, so the root manifest does not list itself.
        outputs.push_back(build_bundle(std::move(root)));
    }

    std::set<std::string> taken;
    for (auto& o : outputs) taken.insert(o.name);
    for (auto& rel : list_files(opt.source / "raw")) {
        check_name(rel, "the raw file");
        // The content manifest is not built yet and so is missing from taken; the reserved names
        // cover it.
        if (taken.count(rel) || reserved.count(rel)) fail(fmt::format("raw/{}: the name is taken by a bundle", rel));
        auto bytes = read_file(opt.source / "raw" / rel);
        auto md5 = md5_hex(bytes);
        outputs.push_back({rel, std::move(bytes), md5});
    }
    std::sort(outputs.begin(), outputs.end(), [](auto& a, auto& b) { return a.name < b.name; });

    std::string infoes = json_write([&](auto& w) {
        w.StartObject();
        w.Key("Infoes");
        w.StartArray();
        for (auto& o : outputs) {
            // MD5 and size describe the file as it is downloaded, so a download can be checked
            // against them. The hash describes a bundle's content and stays the same when only the
            // container changes.
            auto md5 = md5_hex(o.bytes);
            w.StartObject();
            w.Key("Name");
            w.String(o.name.data(), rapidjson::SizeType(o.name.size()));
            w.Key("MD5");
            w.String(md5.data(), rapidjson::SizeType(md5.size()));
            w.Key("Size");
            w.Uint64(o.bytes.size());
            w.Key("Hash");
            w.String(o.hash.data(), rapidjson::SizeType(o.hash.size()));
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
    // Built last from the finished list, so it covers every other file and cannot contain its own
    // MD5.
    Output content = build_bundle(text_bundle(std::string(content_manifest), "abmanifest", "abmanifest.json", infoes));

    // ---- write: a fresh folder beside the old one, then swapped in ----
    fs::path version_dir = opt.out / std::to_string(opt.version);
    result.folder = version_dir / root_folder;
    // A sibling of the final folder, so the rename stays within one file system.
    fs::path tmp = version_dir / (std::string(root_folder) + ".partial");
    try {
        // Clears what an interrupted pack may have left, which would otherwise end up in the new
        // output.
        fs::remove_all(tmp);
        for (auto& o : outputs) {
            write_file(tmp / o.name, o.bytes);
            result.files.push_back(o.name);
        }
        write_file(tmp / content.name, content.bytes);
        result.files.push_back(content.name);
        // Comes only after every new file is written. The old folder must go first, since a rename
        // onto a folder with content fails.
        fs::remove_all(result.folder);
        fs::rename(tmp, result.folder);
    } catch (const fs::filesystem_error& e) {
        // This form of remove_all reports through ec instead of throwing, so a failed cleanup
        // cannot hide the original error.
        std::error_code ec;
        fs::remove_all(tmp, ec);
        fail(fmt::format("cannot write the output: {}", e.what()));
    } catch (const PackError&) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
        // write_file's message already names the file, so it passes on unchanged.
        throw;
    }
    return result;
}

}  // namespace bundle_pack
