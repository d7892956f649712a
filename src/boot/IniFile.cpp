/*
 * Splits a text into trimmed, comment-free lines and builds the section map from them in one pass.
 * The constructor walks the lines and gives each one that has content to ParseLine, which either
 * opens a section or adds a pair to the section opened last. _newSection carries that open section
 * from line to line, so the order of the lines matters. A false from ParseLine ends the walk, and
 * the sections filled so far stay in the map.
 */
#include "boot/IniFile.h"

#include "core/CompositeFormat.h"
#include "engine/log/log.h"

namespace {

// The result is a view into the argument and lives no longer than its text; a text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
    auto b = s.find_first_not_of(IniFile::trimChars);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(IniFile::trimChars);
    return s.substr(b, e - b + 1);
}

template <class... A>
void error(std::string_view format, const A&... args) {
    FormatArg list[] = {FormatArg(args)...};
    engine::log_error(CompositeFormat(format, list));
}

}  // namespace

IniFile::IniFile(std::optional<std::string_view> text, std::string path) : _path(std::move(path)) {
    if (!text || text->empty()) return;
    std::string_view rest = *text;
    int contentNumber = 0;
    while (true) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty()) {
            line = trim(line);
            // The blanks before a comment stay: "[a] ;x" is a head followed by a string.
            if (auto c = line.find(commentStr); c != std::string_view::npos) line = line.substr(0, c);
            if (!line.empty() && !ParseLine(line, contentNumber++)) return;
        }
        // The last line has no line feed. Without this exit, npos + 1 would wrap to 0, nothing
        // would be removed and the loop would read the same line forever.
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
}

// The line must not be empty, since front() is read at once. contentNumber counts only lines with
// content, so blank and comment lines before the first head do not shift it.
bool IniFile::ParseLine(std::string_view line, int contentNumber) {
    if (line.front() == '[') {
        // The last bracket closes the head: "[a]b]" names the section "a]b".
        auto close = line.rfind(']');
        // No closing bracket, or "[]": the head is ignored and keys go on into the previous section.
        if (close == std::string_view::npos || close == 1) return true;
        std::string name(line.substr(1, close - 1));
        if (close != line.size() - 1) {
            error("IniFile {0} format error : section [{1}] followed by string: {2}", _path, name, line.substr(close + 1));
            return false;
        }
        if (sections.count(name)) {
            error("IniFile {0} format error : section [{1}] already exsists", _path, name);
            return false;
        }
        // The map and _newSection share one object, so pairs added later through _newSection show
        // up in the map.
        _newSection = std::make_shared<IniSection>(name);
        sections.emplace(std::move(name), _newSection);
        return true;
    }
    if (contentNumber == 0) {
        error("IniFile {0} format error : unexpected string ({1}) was found before first section.", _path, line);
        return false;
    }
    if (auto eq = line.find('='); eq != std::string_view::npos) {
        // Reached without a section when the first head was ignored: in "[]" then "k=v" the pair
        // has number 1 and passes the test above.
        if (!_newSection) {
            error("IniFile {0} parse error", _path);
            return false;
        }
        // The first equals sign splits the line: "a = b=c" gives the key "a" and the value "b=c".
        _newSection->AddPair(std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
        return true;
    }
    error("IniFile {0} format error: {1}", _path, line);
    return false;
}

std::shared_ptr<IniSection> IniFile::GetSection(std::string_view name, bool remove) {
    if (name.empty()) return nullptr;
    auto it = sections.find(name);
    if (it == sections.end()) return nullptr;
    // This copy keeps the section alive for the caller when the map's entry is erased.
    auto s = it->second;
    if (remove) sections.erase(it);
    return s;
}
