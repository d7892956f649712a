#include "engine/bundle/assets.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unordered_set>

#include "engine/bundle/naming.h"
#include "engine/json/json.h"

namespace engine {

bool Texture2D::read_png_size(std::string_view png, Size& out) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24) return false;
    for (int i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(png[size_t(i)]) != signature[i]) return false;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    if (be32(8) != 13 || png.substr(12, 4) != "IHDR") return false;
    uint32_t w = be32(16), h = be32(20);
    // The format allows 1 to 2^31-1 pixels each way.
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return false;
    out = {int(w), int(h)};
    return true;
}

AssetBundleManifest::AssetBundleManifest(std::vector<Entry> entries) : entries_(std::move(entries)) {
    for (size_t i = 0; i < entries_.size(); ++i) by_name_.emplace(entries_[i].name, i);
}

Ref<AssetBundleManifest> AssetBundleManifest::parse(std::string_view json, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return Ref<AssetBundleManifest>();
    };
    rapidjson::Document doc;
    if (auto parsed = json::parse(doc, json); !parsed) return fail(fmt::format("the manifest is not JSON ({})", parsed.message));
    if (!doc.IsObject()) return fail("the manifest is not a JSON object");
    auto list = doc.FindMember("bundles");
    if (list == doc.MemberEnd() || !list->value.IsArray()) return fail("the manifest has no \"bundles\" array");
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    std::string why;
    auto safe_name = [&](const rapidjson::Value& v, std::string& out) -> bool {
        if (!v.IsString()) {
            why = "a bundle name in the manifest is not a string";
            return false;
        }
        out.assign(v.GetString(), v.GetStringLength());
        auto problem = bundle::content_name_problem(out);
        if (problem) why = fmt::format("the bundle name \"{}\" in the manifest is unsafe: {}", out, *problem);
        return !problem;
    };
    for (auto& b : list->value.GetArray()) {
        if (!b.IsObject()) return fail("a manifest entry is not an object");
        Entry e;
        auto n = b.FindMember("name");
        if (n == b.MemberEnd()) return fail("a manifest entry has no name");
        if (!safe_name(n->value, e.name)) return fail(why);
        if (!seen.insert(e.name).second) return fail(fmt::format("the bundle \"{}\" is listed twice", e.name));
        if (auto h = b.FindMember("hash"); h != b.MemberEnd() && h->value.IsString())
            e.hash.assign(h->value.GetString(), h->value.GetStringLength());
        if (auto d = b.FindMember("dependencies"); d != b.MemberEnd()) {
            if (!d->value.IsArray()) return fail(fmt::format("the dependencies of \"{}\" are not an array", e.name));
            for (auto& dep : d->value.GetArray()) {
                std::string dn;
                if (!safe_name(dep, dn)) return fail(why);
                e.dependencies.push_back(std::move(dn));
            }
        }
        entries.push_back(std::move(e));
    }
    return Ref<AssetBundleManifest>(new AssetBundleManifest(std::move(entries)));
}

std::string AssetBundleManifest::to_json(const std::vector<Entry>& entries) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    auto str = [&](const std::string& s) { w.String(s.data(), rapidjson::SizeType(s.size())); };
    w.StartObject();
    w.Key("bundles");
    w.StartArray();
    for (auto& e : entries) {
        w.StartObject();
        w.Key("name");
        str(e.name);
        w.Key("hash");
        str(e.hash);
        w.Key("dependencies");
        w.StartArray();
        for (auto& d : e.dependencies) str(d);
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
}

std::vector<std::string> AssetBundleManifest::all_asset_bundles() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(e.name);
    return out;
}

std::vector<std::string> AssetBundleManifest::direct_dependencies(const std::string& bundle) const {
    auto it = by_name_.find(bundle);
    return it == by_name_.end() ? std::vector<std::string>{} : entries_[it->second].dependencies;
}

std::vector<std::string> AssetBundleManifest::all_dependencies(const std::string& bundle) const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen{bundle};
    // Breadth first; the seen set lets a manifest with cycles end.
    for (size_t next = 0; next <= out.size(); ++next) {
        auto deps = direct_dependencies(next == 0 ? bundle : out[next - 1]);
        for (auto& d : deps)
            if (seen.insert(d).second) out.push_back(d);
    }
    return out;
}

std::string AssetBundleManifest::bundle_hash(const std::string& bundle) const {
    auto it = by_name_.find(bundle);
    return it == by_name_.end() ? std::string() : entries_[it->second].hash;
}

}  // namespace engine
