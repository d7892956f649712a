/*
 * Opens a zip archive held in memory and reads its assets on demand. open checks the entry count
 * and names, parses the index entry into index_, then maps the assets to zip entry numbers, so
 * that read_asset reaches its data without another name lookup. Entry data goes through
 * read_entry, for the index as well as for assets, which enforces size, method and integrity. A
 * failure gives an empty result, with the reason in error if the caller passed one.
 */
#include "engine/bundle/archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <unordered_map>

#include "engine/bundle/naming.h"
#include "engine/json/json.h"

namespace engine::bundle {

namespace {

// Returns false so that a bool function can report and fail in one return statement. A null error
// drops the message.
bool set_error(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

// Serves calls such as zip_fclose that return a bare code because their handle is already gone.
// The text belongs to the error object, so it is copied before zip_error_fini releases it.
std::string error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Why a read of an entry failed: the entry's own error, else the archive's.
std::string file_error(zip_file_t* f, zip_t* za) {
    if (zip_error_code_zip(zip_file_get_error(f)) != ZIP_ER_OK) return zip_file_strerror(f);
    if (zip_error_code_zip(zip_get_error(za)) != ZIP_ER_OK) return zip_strerror(za);
    return "unreadable data";
}

// The entry's bytes, after checking its declared size against the cap and its method.
std::optional<std::string> read_entry(zip_t* za, uint64_t idx, const ArchiveLimits& limits, std::string* error) {
    zip_stat_t st;
    constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // libzip marks in valid which fields it filled in; a field without its bit must not be read,
    // so an entry lacking one of them is refused.
    if (zip_stat_index(za, idx, 0, &st) != 0 || (st.valid & needed) != needed) {
        set_error(error, fmt::format("entry {} cannot be read", idx));
        return std::nullopt;
    }
    // This comes before the buffer is allocated, because the declared size decides how much memory
    // is taken.
    if (st.size > limits.max_entry_size) {
        set_error(error, fmt::format("entry \"{}\" is too large ({} bytes, at most {})", st.name, st.size, limits.max_entry_size));
        return std::nullopt;
    }
    if (st.encryption_method != ZIP_EM_NONE || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
        set_error(error, fmt::format("entry \"{}\" is encrypted or uses an unsupported compression", st.name));
        return std::nullopt;
    }
    const uint64_t size = st.size;
    zip_file_t* f = zip_fopen_index(za, idx, 0);
    if (!f) {
        set_error(error, fmt::format("cannot open entry {}: {}", idx, zip_strerror(za)));
        return std::nullopt;
    }
    std::string out(size_t(size), '\0');
    uint64_t got = 0;
    std::string why;
    // zip_fread may return fewer bytes than asked, so reading goes on until the declared size is
    // reached. A zero before that means the data ended early and would otherwise loop forever.
    while (got < size && why.empty()) {
        zip_int64_t n = zip_fread(f, out.data() + got, size - got);
        if (n < 0)
            why = file_error(f, za);
        else if (n == 0)
            why = fmt::format("its data ends after {} of {} bytes", got, size);
        else
            got += uint64_t(n);
    }
    // Reading past the end makes libzip check the CRC and catches entries longer than declared.
    char extra;
    if (why.empty()) {
        zip_int64_t n = zip_fread(f, &extra, 1);
        if (n < 0) why = file_error(f, za);
        if (n > 0) why = fmt::format("its data is longer than the declared {} bytes", size);
    }
    // The handle is closed on failure too, but the first reason found is the one reported.
    if (int code = zip_fclose(f); code != 0 && why.empty()) why = error_text(code);
    if (!why.empty()) {
        set_error(error, fmt::format("entry {} is damaged ({})", idx, why));
        return std::nullopt;
    }
    return out;
}

// A missing member and one of another type both give nullopt. The length is passed along so that a
// NUL inside the string survives for the later checks to find.
std::optional<std::string> json_string(const rapidjson::Value& obj, const char* key) {
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || !it->value.IsString()) return std::nullopt;
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

Archive::~Archive() {
    // Discarding closes the archive without writing anything. It runs before the members are
    // destroyed, so bytes_ still exists while libzip lets go of it.
    if (za_) zip_discard(za_);
}

std::unique_ptr<Archive> Archive::open(std::string bytes, std::string* error, const ArchiveLimits& limits) {
    std::unique_ptr<Archive> a(new Archive());
    a->limits_ = limits;
    // The bytes move to their final place before libzip gets their address; moving them afterwards
    // could leave the source pointing at the old buffer.
    a->bytes_ = std::move(bytes);

    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, which bytes_ owns.
    zip_source_t* src = zip_source_buffer_create(a->bytes_.data(), a->bytes_.size(), 0, &err);
    if (!src) {
        set_error(error, fmt::format("not a zip archive ({})", zip_error_strerror(&err)));
        zip_error_fini(&err);
        return nullptr;
    }
    a->za_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!a->za_) {
        // Opening takes over the source only when it succeeds, so after a failure it must be freed
        // here.
        zip_source_free(src);
        set_error(error, fmt::format("not a zip archive ({})", zip_error_strerror(&err)));
        zip_error_fini(&err);
        return nullptr;
    }
    zip_error_fini(&err);

    zip_int64_t count = zip_get_num_entries(a->za_, 0);
    if (count < 0 || uint64_t(count) > limits.max_entries) {
        set_error(error, fmt::format("too many entries ({}, at most {})", count, limits.max_entries));
        return nullptr;
    }
    // Names are checked for every entry now; sizes and methods when an entry is read, which
    // keeps opening a large bundle cheap.
    std::unordered_map<std::string, uint64_t> entries;
    entries.reserve(size_t(count));
    for (uint64_t i = 0; i < uint64_t(count); ++i) {
        const char* raw = zip_get_name(a->za_, i, 0);
        if (!raw) {
            set_error(error, fmt::format("entry {} cannot be read", i));
            return nullptr;
        }
        std::string name = raw;
        // This covers entries that the index never mentions as well.
        if (auto why = content_name_problem(name)) {
            set_error(error, fmt::format("entry \"{}\" is unsafe: {}", name, *why));
            return nullptr;
        }
        // A duplicate would make a path ambiguous. The message uses raw because name may already
        // have been moved from.
        if (!entries.emplace(std::move(name), i).second) {
            set_error(error, fmt::format("entry \"{}\" appears twice", raw));
            return nullptr;
        }
    }

    auto idx = entries.find(std::string(index_entry));
    if (idx == entries.end()) {
        set_error(error, fmt::format("no index \"{}\"", index_entry));
        return nullptr;
    }
    ArchiveLimits index_limits = limits;
    // The tighter cap wins: with the default limits the index may take 16 MiB, while an asset may
    // take 256 MiB.
    index_limits.max_entry_size = std::min(limits.max_entry_size, limits.max_index_size);
    std::string why;
    auto json = read_entry(a->za_, idx->second, index_limits, &why);
    if (!json) {
        set_error(error, "the index cannot be read: " + why);
        return nullptr;
    }
    if (!a->parse_index(*json, error)) return nullptr;

    // Entry numbers are appended in index order, so entry_of_asset_[i] belongs to
    // index_.assets[i]; read_asset depends on this.
    for (auto& asset : a->index_.assets) {
        auto e = entries.find(std::string(asset_folder) + asset.path);
        if (e == entries.end()) {
            set_error(error, fmt::format("the index names \"{}\", which the archive lacks", asset.path));
            return nullptr;
        }
        a->entry_of_asset_.push_back(e->second);
    }
    return a;
}

// Parsing overwrites json, and the document's strings point into it, so whatever is kept is copied
// into index_ before returning. A failure may leave index_ half filled, which does no harm because
// open then drops the archive.
bool Archive::parse_index(std::string& json, std::string* error) {
    rapidjson::Document doc;
    // In place: the text is ours, and parsing it where it lies saves copying every string.
    if (auto parsed = json::parse_in_place(doc, json); !parsed)
        return set_error(error, fmt::format("the index is not JSON ({} at {})", parsed.message, parsed.offset));
    if (!doc.IsObject()) return set_error(error, "the index is not a JSON object");
    auto fmt_it = doc.FindMember("format");
    if (fmt_it == doc.MemberEnd() || !fmt_it->value.IsInt() || fmt_it->value.GetInt() != format_version)
        return set_error(error, fmt::format("the index is not of format {}", format_version));

    auto name = json_string(doc, "name");
    if (!name) return set_error(error, "the index has no \"name\"");
    if (auto why = content_name_problem(*name)) return set_error(error, fmt::format("the bundle name \"{}\" is unsafe: {}", *name, *why));
    index_.name = *name;

    auto deps = doc.FindMember("dependencies");
    // Dependencies may be absent, which means none; a value of the wrong type is an error.
    if (deps != doc.MemberEnd()) {
        if (!deps->value.IsArray()) return set_error(error, "\"dependencies\" is not an array");
        for (auto& d : deps->value.GetArray()) {
            if (!d.IsString()) return set_error(error, "a dependency is not a string");
            std::string dep(d.GetString(), d.GetStringLength());
            if (auto why = content_name_problem(dep))
                return set_error(error, fmt::format("the dependency \"{}\" is unsafe: {}", dep, *why));
            index_.dependencies.push_back(std::move(dep));
        }
    }

    auto assets = doc.FindMember("assets");
    if (assets == doc.MemberEnd() || !assets->value.IsArray()) return set_error(error, "the index has no \"assets\" array");
    if (assets->value.Size() > limits_.max_entries) return set_error(error, "the index lists too many assets");
    for (auto& a : assets->value.GetArray()) {
        if (!a.IsObject()) return set_error(error, "an asset of the index is not an object");
        auto an = json_string(a, "name");
        auto ap = json_string(a, "path");
        auto ak = json_string(a, "kind");
        if (!an || !ap || !ak) return set_error(error, "an asset of the index lacks its name, path or kind");
        // Asset names are held to a looser rule than paths, since only the path is looked up among
        // the zip entries.
        if (an->empty() || an->find('\0') != std::string::npos)
            return set_error(error, fmt::format("the asset name \"{}\" is empty or holds a NUL", *an));
        if (auto why = content_name_problem(*ap))
            return set_error(error, fmt::format("the asset path \"{}\" is unsafe: {}", *ap, *why));
        auto kind = kind_from_name(*ak);
        if (!kind) return set_error(error, fmt::format("the asset \"{}\" has the unknown kind \"{}\"", *an, *ak));
        // Assets are not readable unless the index says so.
        bool readable = false;
        if (auto r = a.FindMember("readable"); r != a.MemberEnd()) {
            if (!r->value.IsBool()) return set_error(error, fmt::format("the asset \"{}\" has a \"readable\" that is no bool", *an));
            readable = r->value.GetBool();
        }
        index_.assets.push_back({std::move(*an), std::move(*ap), *kind, readable});
    }
    return true;
}

std::optional<std::string> Archive::read_asset(size_t i, std::string* error) const {
    if (i >= entry_of_asset_.size()) {
        set_error(error, "no such asset");
        return std::nullopt;
    }
    // Nothing is cached here: another call for the same asset unpacks it again.
    return read_entry(za_, entry_of_asset_[i], limits_, error);
}

}  // namespace engine::bundle
