#pragma once
// One section of an INI text: its name and its key-value pairs (keys compared exactly).
#include <map>
#include <string>
#include <string_view>

class IniSection {
public:
    explicit IniSection(std::string name) : tag(std::move(name)) {}

    // A repeated key keeps its first value; the repeat goes to the error log.
    void AddPair(const std::string& key, const std::string& value);
    // The empty text for an empty key or a key the section lacks.
    std::string GetValue(std::string_view key) const;
    bool IsEmpty() const { return keyValuePairs.empty(); }

    std::map<std::string, std::string, std::less<>> keyValuePairs;
    std::string tag;
};
