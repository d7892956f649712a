#pragma once
// The localised texts: one map merged from the JSON tables under "lang/dist/text/".
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct LangError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class LangMgr {
public:
    static constexpr const char* FixPath = "dist";
    static inline const std::vector<std::string> TxtNames{"common", "csv_text", "net", "story"};

    // Throws LangError on a missing table or a text that is not a JSON object of texts; the
    // previous map then stays.
    static void Init();
    static std::unordered_map<std::string, std::string> InitFromAB();
    static std::unordered_map<std::string, std::string> FillMap(const std::string& json, const std::string& path);
    static std::string Get(const std::string& key);
    static void Clear();

    static inline std::optional<std::unordered_map<std::string, std::string>> _txtMap;
};
