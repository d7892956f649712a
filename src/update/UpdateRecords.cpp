/*
 * Keeps the update's small record files under the local root and turns their text back into
 * values. The savers build a text and hand it to one write helper, the deleters share one delete
 * helper, and both helpers throw std::runtime_error on failure, so callers must be ready for that.
 * The two parsers touch no files: they take text already read and skip or zero what they cannot
 * use. Nothing is cached between calls, so the files are the only state.
 */
#include "update/UpdateRecords.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/OrluneLog.h"
#include "engine/app/preferences.h"
#include "engine/reflect/patch.h"
#include "resources/DownloadABConfig.h"

namespace fs = std::filesystem;

namespace {

// A failed write becomes an exception, so no caller goes on believing the record was saved.
void write_record(const std::string& path, std::string_view text) {
    if (!engine::write_file_atomic(path, text)) throw std::runtime_error("could not write " + path);
}

void delete_if_exists(const std::string& path) {
    std::error_code ec;
    // Removing a file that does not exist sets no error code, so deleting an absent record counts
    // as success.
    fs::remove(path, ec);
    if (ec) throw std::runtime_error("could not delete " + path + ": " + ec.message());
}

// A decimal 32-bit integer with optional blanks around and an optional sign, as the record holds.
bool parse_int(std::string_view s, int& out) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // from_chars refuses a leading plus, so it is taken off here; a minus is left for it to read.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Refuses leftovers such as "12a" and values outside int such as 2147483648. out is written
    // only on success, so the caller's default survives a failure.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

// The record's text as a log line can show it: control bytes escaped, a long text cut.
std::string shown(std::string_view text) {
    constexpr size_t kMax = 64;
    std::string out;
    // Unsigned, because with a signed char bytes from 0x80 up would be negative and be escaped as
    // control bytes. The cut counts input bytes, so escaping can make the result longer than kMax;
    // a newline becomes \x0a.
    for (unsigned char c : text.substr(0, kMax)) {
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '"')
            out += fmt::format("\\x{:02x}", c);
        else
            out += char(c);
    }
    if (text.size() > kMax) out += "...";
    return out;
}

}  // namespace

std::string UpdateRecords::LocalPath(std::string_view name) {
    return (fs::path(DownloadABConfig::persistentDataPath_FileStream()) / std::string(name)).string();
}

void UpdateRecords::SaveVersion(int localAbVer, int downloadingAbVer) {
    ENGINE_PATCH_STATIC(&UpdateRecords::SaveVersion, localAbVer, downloadingAbVer);
    // Versions 12 and 15 are stored as "12|15", the order ParseVersion reads.
    write_record(LocalPath(DownloadABConfig::VERSION_TXT), fmt::format("{}|{}", localAbVer, downloadingAbVer));
}

// Every name is followed by a comma, so two names give "a,b,"; ParseNameList drops the empty end.
// A name must not contain a comma itself. An empty list writes an empty file rather than deleting
// it.
void UpdateRecords::SaveValidate(const std::vector<std::string>& fileList) {
    ENGINE_PATCH_STATIC(&UpdateRecords::SaveValidate, fileList);
    std::string text;
    for (auto& f : fileList) {
        text += f;
        text += ',';
    }
    write_record(LocalPath(DownloadABConfig::VALIDATE_TXT), text);
}

void UpdateRecords::DeleteRecord() {
    ENGINE_PATCH_STATIC(&UpdateRecords::DeleteRecord);
    delete_if_exists(LocalPath(DownloadABConfig::DOWNLOADED_TXT));
}

void UpdateRecords::DeleteValidate() {
    ENGINE_PATCH_STATIC(&UpdateRecords::DeleteValidate);
    delete_if_exists(LocalPath(DownloadABConfig::VALIDATE_TXT));
}

void UpdateRecords::MoveServerMf() {
    ENGINE_PATCH_STATIC(&UpdateRecords::MoveServerMf);
    auto server = fs::path(DownloadABConfig::persistentDataPath_FileStream()) / "serverManifest" /
                  DownloadABConfig::MANIFEST_AB;
    // Without a server manifest the local one stays as it is, and this is no error.
    if (!fs::exists(server)) return;
    std::ifstream in(server, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + server.string());
    std::stringstream ss;
    ss << in.rdbuf();
    // The server's file is copied, not moved, and stays in place. It is read completely before the
    // local manifest is replaced, so a failure to open it leaves the local one untouched.
    write_record(LocalPath(DownloadABConfig::MANIFEST_AB), ss.str());
}

VersionRecord UpdateRecords::ParseVersion(std::string_view text, std::string_view uri) {
    VersionRecord r;
    if (text.empty()) {
        OrluneLog::LogErrorFormat("[update] GetLocalABVer, error: File {0} is empty", uri);
        return r;
    }
    // Anything the reading cannot take as it stands is read as 0, and said so.
    bool clean = false;
    // "12|15" gives 12 and 15, and a third part is ignored. "12|x" keeps 12 with 0 and is logged.
    // "-3|15" becomes 0 and 15, also logged. If the first part is no number, the second is not
    // read at all.
    if (auto bar = text.find('|'); bar != std::string_view::npos) {
        auto rest = text.substr(bar + 1);
        int local = 0, downloading = 0;
        if (parse_int(text.substr(0, bar), local)) {
            r.local = local < 0 ? 0 : local;
            clean = local >= 0;
            if (parse_int(rest.substr(0, rest.find('|')), downloading))
                r.downloading = downloading;
            else
                clean = false;
        }
    }
    if (!clean)
        OrluneLog::LogErrorFormat("[update] GetLocalABVer, error: File {0} holds \"{1}\", read as {2}|{3}", uri,
                                  shown(text), r.local, r.downloading);
    return r;
}

std::vector<std::string> UpdateRecords::ParseNameList(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes text.size() because a closing comma puts start exactly there, where
    // substr still gives a valid empty item. "a,,b," yields a and b, and an empty text yields no
    // names. Blanks around a name are kept.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}
