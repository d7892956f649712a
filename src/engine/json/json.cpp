/*
 * Parses JSON into a RapidJSON document without recursion and with a limit on nesting. Both entry
 * points wrap their text in a stream and call parse_stream, where the reader sends its events
 * through DepthLimited to the document. A refused event stops the reader, and the reason and
 * offset go into the ParseResult.
 */
#include "engine/json/json.h"

#include <fmt/format.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace engine::json {

namespace {

// Passes the reader's events on to the document, counting open objects and arrays.
struct DepthLimited {
    rapidjson::Document& doc;
    unsigned depth = 0;
    bool too_deep = false;

    bool open() {
        // With a limit of 512, the 512th nested level is accepted and the 513th refused. Returning
        // false makes the reader stop with a general termination error, so too_deep records the
        // real cause.
        if (++depth <= max_depth) return true;
        too_deep = true;
        return false;
    }
    bool Null() { return doc.Null(); }
    bool Bool(bool b) { return doc.Bool(b); }
    bool Int(int i) { return doc.Int(i); }
    bool Uint(unsigned u) { return doc.Uint(u); }
    bool Int64(int64_t i) { return doc.Int64(i); }
    bool Uint64(uint64_t u) { return doc.Uint64(u); }
    bool Double(double d) { return doc.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc.Key(s, n, copy); }
    bool StartObject() { return open() && doc.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return --depth, doc.EndObject(n); }
    bool StartArray() { return open() && doc.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return --depth, doc.EndArray(n); }
};

template <unsigned flags, class Stream>
ParseResult parse_stream(rapidjson::Document& doc, Stream& stream) {
    ParseResult result;
    // Populate replaces the value only when generate returns true, so clearing it first keeps a
    // failed parse from leaving the previous content behind.
    doc.SetNull();
    auto generate = [&](rapidjson::Document& target) {
        DepthLimited handler{target};
        rapidjson::Reader reader;
        // The iterative flag keeps the reader's state on a heap stack instead of the call stack.
        rapidjson::ParseResult r = reader.Parse<flags | rapidjson::kParseIterativeFlag>(stream, handler);
        if (r) return true;
        result.ok = false;
        result.offset = r.Offset();
        result.message = handler.too_deep ? fmt::format("nested deeper than {} levels", max_depth)
                                          : std::string(rapidjson::GetParseError_En(r.Code()));
        return false;
    };
    doc.Populate(generate);
    return result;
}

}  // namespace

std::string ParseResult::describe() const { return fmt::format("{} at offset {}", message, offset); }

// The stream is bounded by the size, so the text needs no terminator. Strings are copied into doc,
// which may outlive the text.
ParseResult parse(rapidjson::Document& doc, std::string_view text) {
    // As the document's own parse reads a text: a UTF-8 byte-order mark is skipped.
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return parse_stream<rapidjson::kParseNoFlags>(doc, stream);
}

// Decodes strings inside the buffer, so text is altered and must not be modified or moved while
// doc is in use. The stream has no length and relies on the terminator that std::string keeps.
ParseResult parse_in_place(rapidjson::Document& doc, std::string& text) {
    rapidjson::InsituStringStream stream(text.data());
    return parse_stream<rapidjson::kParseInsituFlag>(doc, stream);
}

}  // namespace engine::json
