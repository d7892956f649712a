/*
 * Keeps typed preferences in an in-memory map and mirrors that map to one JSON file. Opening a
 * store replaces the map with the file's entries; getters then read memory alone, while a change
 * updates the map first and then rewrites the whole file through the atomic writer. Each entry
 * carries a type tag beside its value, so the loader and the saver must agree on the tags.
 */
#include "engine/app/preferences.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engine/json/json.h"
#include "engine/log/log.h"

namespace engine {

// The order matters: the bytes are flushed and synced before the rename, so the final name never
// points at data still waiting to be written. The temporary file sits beside the target, which
// keeps the rename within one directory.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    // An error here is not checked, because the open below fails if the directory is still
    // missing.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto tmp = path;
    tmp += ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The call stands left of && so that it runs even after an earlier failure; the same order
    // below guarantees that the file gets closed.
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

// The path is kept before reading, so a store whose file does not exist yet can still be saved by
// its first change.
void Preferences::open(std::filesystem::path file) {
    file_ = std::move(file);
    values_.clear();
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    rapidjson::Document doc;
    auto parsed = json::parse(doc, text);
    if (!parsed || !doc.IsObject()) {
        log_error("Preferences, the stored preferences in " + file_.string() + " are damaged and were read as empty (" +
                  (parsed ? std::string("not a JSON object") : parsed.describe()) + ")");
        return;
    }
    // An entry looks like "coins": {"t": "i", "v": 250}. One that fails its type check is skipped
    // alone and the rest still load.
    for (auto& m : doc.GetObject()) {
        const auto& v = m.value;
        std::string key(m.name.GetString(), m.name.GetStringLength());
        if (v.IsObject() && v.HasMember("t") && v.HasMember("v") && v["t"].IsString()) {
            std::string t = v["t"].GetString();
            const auto& x = v["v"];
            if (t == "s" && x.IsString()) {
                values_[key] = std::string(x.GetString(), x.GetStringLength());
                continue;
            }
            // An integer outside the int range, such as 3000000000, fails this test and is dropped
            // with the warning.
            if (t == "i" && x.IsInt()) {
                values_[key] = x.GetInt();
                continue;
            }
            // Whole numbers are accepted too, so a hand-written 3 loads as 3.0.
            if (t == "f" && x.IsNumber()) {
                values_[key] = x.GetFloat();
                continue;
            }
        }
        log_warning("Preferences, the stored preference \"" + clip_for_log(key) + "\" in " + file_.string() +
                    " was dropped: its value is not of the type it names");
    }
}

// No getter converts between types: a key stored as int and asked for as text gives the fallback.
std::string Preferences::get_string(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto s = std::get_if<std::string>(&it->second)) return *s;
    return fallback;
}

int Preferences::get_int(const std::string& key, int fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto s = std::get_if<int>(&it->second)) return *s;
    return fallback;
}

float Preferences::get_float(const std::string& key, float fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto s = std::get_if<float>(&it->second)) return *s;
    return fallback;
}

// Assigning replaces the old value together with its type.
void Preferences::set_string(const std::string& key, std::string value) {
    values_[key] = std::move(value);
    save();
}
void Preferences::set_int(const std::string& key, int value) {
    values_[key] = value;
    save();
}
void Preferences::set_float(const std::string& key, float value) {
    values_[key] = value;
    save();
}
void Preferences::delete_key(const std::string& key) {
    // An absent key causes no write.
    if (values_.erase(key)) save();
}
void Preferences::delete_all() {
    values_.clear();
    save();
}

void Preferences::save() const {
    // Without a path, before open or after close, changes stay in memory.
    if (file_.empty()) return;
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    for (auto& [k, v] : values_) {
        w.Key(k.c_str(), rapidjson::SizeType(k.size()));
        w.StartObject();
        w.Key("t");
        if (auto s = std::get_if<std::string>(&v)) {
            w.String("s");
            w.Key("v");
            w.String(s->c_str(), rapidjson::SizeType(s->size()));
        } else if (auto i = std::get_if<int>(&v)) {
            w.String("i");
            w.Key("v");
            w.Int(*i);
        } else {
            w.String("f");
            w.Key("v");
            // Widening a float to double is exact, so reading it back gives the same float.
            w.Double(double(std::get<float>(v)));
        }
        w.EndObject();
    }
    w.EndObject();
    // A failed write is only logged; the new value stays in memory and the next change writes it
    // again.
    if (!write_file_atomic(file_, std::string_view(buf.GetString(), buf.GetSize())))
        log_error("Preferences, could not write " + file_.string());
}

}  // namespace engine
