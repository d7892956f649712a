#pragma once
// Stored preferences: text, int and float values in one file, rewritten by write-then-rename on
// every change so a crash never leaves it half written. A damaged file is reported and read as empty.
#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace engine {

class Preferences {
public:
    // Loads the file (none yet is an empty store).
    void open(std::filesystem::path file);
    void close() { file_.clear(); values_.clear(); }

    bool has_key(const std::string& key) const { return values_.count(key) != 0; }
    std::string get_string(const std::string& key, const std::string& fallback = {}) const;
    int get_int(const std::string& key, int fallback = 0) const;
    float get_float(const std::string& key, float fallback = 0) const;
    void set_string(const std::string& key, std::string value);
    void set_int(const std::string& key, int value);
    void set_float(const std::string& key, float value);
    void delete_key(const std::string& key);
    void delete_all();

private:
    void save() const;
    using Stored = std::variant<std::string, int, float>;
    std::filesystem::path file_;
    std::map<std::string, Stored> values_;
};

// Writes a whole file through a temporary file and a rename. False (and the old file kept) on failure.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace engine
