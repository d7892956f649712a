#pragma once
// The INI parser: named sections of key-value pairs. It never fails: the first error is logged
// and what was read before it stays.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "boot/IniSection.h"

class IniFile {
public:
    // path names the text in messages only; an empty or absent text gives no sections.
    IniFile(std::optional<std::string_view> text, std::string path);

    // None for an empty name or an unknown section; with remove the section leaves the file.
    std::shared_ptr<IniSection> GetSection(std::string_view name, bool remove = false);

    static constexpr std::string_view trimChars = " \r\t";
    static constexpr std::string_view commentStr = ";";

    std::map<std::string, std::shared_ptr<IniSection>, std::less<>> sections;

private:
    // False when parsing must stop.
    bool ParseLine(std::string_view line, int contentNumber);

    std::string _path;
    std::shared_ptr<IniSection> _newSection;
};
