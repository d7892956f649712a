/*
 * Stores and looks up the pairs of one section; a key stored with an empty value reads back just
 * like a key that is absent.
 */
#include "boot/IniSection.h"

#include "core/CompositeFormat.h"
#include "engine/log/log.h"

void IniSection::AddPair(const std::string& key, const std::string& value) {
    if (keyValuePairs.emplace(key, value).second) return;
    const FormatArg args[] = {tag, key};
    engine::log_error(CompositeFormat("Ini section {0} already contains keyword {1}", args));
}

std::string IniSection::GetValue(std::string_view key) const {
    if (key.empty()) return {};
    auto it = keyValuePairs.find(key);
    return it == keyValuePairs.end() ? std::string() : it->second;
}
