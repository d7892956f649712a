/*
 * Turns a bundle description held in memory into the bytes of a zip archive, and maps asset kinds
 * to and from the names stored in its index. write_bundle puts the JSON from index_to_json beside
 * the asset bytes and hands the list to write_archive. There the files are sorted, given one fixed
 * date and mode, and compressed into a memory buffer that is read back as a string. A libzip
 * failure surfaces as std::runtime_error once the archive and its buffer are released.
 */
#include "engine/bundle/format.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace engine::bundle {

namespace {
// These strings are written to bundle.json as an asset's kind, so renaming one breaks the match
// with archives already built. The array size must equal the number of entries: a spare slot would
// hold {text, ""}, and an empty name would then be found as text.
constexpr std::array<std::pair<AssetKind, std::string_view>, 17> kind_names{{
    {AssetKind::text, "text"},
    {AssetKind::texture, "texture"},
    {AssetKind::object_template, "template"},
    {AssetKind::scene, "scene"},
    {AssetKind::material, "material"},
    {AssetKind::sprite, "sprite"},
    {AssetKind::sprite_atlas, "sprite_atlas"},
    {AssetKind::shader, "shader"},
    {AssetKind::animator_controller, "animator_controller"},
    {AssetKind::timeline, "timeline"},
    {AssetKind::skeleton_data, "skeleton_data"},
    {AssetKind::bundle_manifest, "manifest"},
    {AssetKind::animation_clip, "animation_clip"},
    {AssetKind::font, "font"},
    {AssetKind::font_file, "font_file"},
    {AssetKind::shader_variants, "shader_variants"},
    {AssetKind::renderer, "renderer"},
}};

// 1980-01-01 00:00:00, the earliest time a zip entry can carry.
constexpr zip_uint16_t fixed_dos_time = 0;
// DOS packs a date as years since 1980 from bit 9 up, the month from bit 5 and the day below it,
// so this comes to 33.
constexpr zip_uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;

[[noreturn]] void zip_fail(const char* what, zip_error_t* err) {
    std::string msg = std::string("write_archive: ") + what + ": " + zip_error_strerror(err);
    throw std::runtime_error(msg);
}
}  // namespace

std::string_view kind_name(AssetKind k) {
    for (auto& [kind, name] : kind_names)
        if (kind == k) return name;
    return "unknown";
}

std::optional<AssetKind> kind_from_name(std::string_view name) {
    for (auto& [kind, n] : kind_names)
        if (n == name) return kind;
    return std::nullopt;
}

// Works by exclusion: a kind added to the enum counts as a document until it is listed here.
bool is_document_kind(AssetKind k) {
    return k != AssetKind::text && k != AssetKind::texture && k != AssetKind::font_file;
}

std::string index_to_json(const BundleIndex& index) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("format");
    w.Int(format_version);
    w.Key("name");
    w.String(index.name.data(), rapidjson::SizeType(index.name.size()));
    w.Key("dependencies");
    w.StartArray();
    for (auto& d : index.dependencies) w.String(d.data(), rapidjson::SizeType(d.size()));
    w.EndArray();
    w.Key("assets");
    w.StartArray();
    for (auto& a : index.assets) {
        w.StartObject();
        w.Key("name");
        w.String(a.name.data(), rapidjson::SizeType(a.name.size()));
        w.Key("path");
        w.String(a.path.data(), rapidjson::SizeType(a.path.size()));
        w.Key("kind");
        auto k = kind_name(a.kind);
        w.String(k.data(), rapidjson::SizeType(k.size()));
        // Written only when set, so a reader has to take a missing member as false.
        if (a.readable) {
            w.Key("readable");
            w.Bool(true);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
}

std::string write_archive(std::vector<ArchiveFile> files) {
    std::sort(files.begin(), files.end(), [](const ArchiveFile& a, const ArchiveFile& b) { return a.name < b.name; });

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!out) zip_fail("cannot make a buffer", &err);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!za) {
        // The archive takes over the buffer only when opening succeeds, so here it must still be
        // freed by hand.
        zip_source_free(out);
        zip_fail("cannot open the buffer", &err);
    }
    // The result is read back from the buffer after the archive is closed.
    zip_source_keep(out);
    // The message is built first because zip_discard frees za and its error text with it. The free
    // after it drops the extra reference taken by zip_source_keep.
    auto fail = [&](const char* what) {
        std::string msg = std::string("write_archive: ") + what + ": " + zip_strerror(za);
        zip_discard(za);
        zip_source_free(out);
        throw std::runtime_error(msg);
    };
    for (auto& f : files) {
        // The source points into f.bytes without copying, and the bytes are read in zip_close, so
        // files must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(za, f.bytes.data(), f.bytes.size(), 0);
        if (!src) fail("cannot make an entry source");
        zip_int64_t idx = zip_file_add(za, f.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // The archive owns src only after a successful add. A duplicate name ends up here too,
            // as no overwrite flag is passed.
            zip_source_free(src);
            fail("cannot add an entry");
        }
        auto i = zip_uint64_t(idx);
        // The Unix mode sits in the upper 16 bits of the attributes: 0100644 octal is 0x81A4,
        // stored as 0x81A40000.
        if (zip_file_set_dostime(za, i, fixed_dos_time, fixed_dos_date, 0) != 0 ||
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | 0644) << 16) != 0 ||
            zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0)
            fail("cannot set the entry's attributes");
    }
    // Compression and writing happen here. Success frees za, while the kept reference leaves the
    // buffer readable.
    if (zip_close(za) != 0) fail("cannot write the archive");

    std::string result;
    zip_stat_t st;
    if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) {
        zip_source_free(out);
        throw std::runtime_error("write_archive: cannot read the written archive");
    }
    result.resize(size_t(st.size));
    zip_int64_t n = zip_source_read(out, result.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    // The sign is tested first, since a negative count cast to unsigned would look like a huge
    // size.
    if (n < 0 || zip_uint64_t(n) != st.size) throw std::runtime_error("write_archive: short read of the written archive");
    return result;
}

std::string write_bundle(const BundleIndex& index, const std::vector<std::string>& asset_bytes) {
    if (asset_bytes.size() != index.assets.size())
        throw std::invalid_argument("write_bundle: one byte string per asset is needed");
    std::vector<ArchiveFile> files;
    files.reserve(index.assets.size() + 1);
    files.push_back({std::string(index_entry), index_to_json(index)});
    for (size_t i = 0; i < index.assets.size(); ++i)
        files.push_back({std::string(asset_folder) + index.assets[i].path, asset_bytes[i]});
    return write_archive(std::move(files));
}

}  // namespace engine::bundle
