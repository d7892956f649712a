#pragma once
// Reading JSON that comes from outside (files in the data folder, content, server answers).
// One parse for all of them: it never recurses, so a hostile document cannot overflow the stack,
// and it refuses documents nested deeper than max_depth, so code that walks the result level by
// level stays bounded too.
//
//   rapidjson::Document doc;
//   if (auto r = engine::json::parse(doc, text); !r) log_error("X, bad answer: " + r.describe());
#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::json {

// Far above what scenes, tables, manifests and answers need (a scene nests two levels per object
// level, so this allows objects 255 deep), far below what exhausts a stack or the heap.
inline constexpr unsigned max_depth = 512;

struct ParseResult {
    bool ok = true;
    std::string message;  // what is wrong: RapidJSON's text, or that the document nests too deep
    size_t offset = 0;    // where, in bytes from the start of the text
    explicit operator bool() const noexcept { return ok; }
    // "<message> at offset <offset>"
    std::string describe() const;
};

// Parses the text into doc. On failure doc is left null and the result says why.
ParseResult parse(rapidjson::Document& doc, std::string_view text);
// The same in place: the document's strings point into the text, which must outlive it.
ParseResult parse_in_place(rapidjson::Document& doc, std::string& text);

}  // namespace engine::json
