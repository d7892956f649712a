#pragma once
// A JSON reader for large texts owned by the caller: strings are unescaped in place, so each
// string the handler sees is a view into the text, and nesting is followed with a heap stack, not
// recursion. It checks the grammar of RFC 8259 (not the UTF-8 of strings) and hands the handler
// events, stopping when one returns false:
//   StartObject() EndObject() StartArray() EndArray() Key(view) String(view)
//   Uint64(v) for an integer in 0..2^64-1, Number() for any other number, Bool(b), Null()
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ABSystem {

class InPlaceJson {
public:
    // text must stay alive and unmoved while the views are used.
    explicit InPlaceJson(std::string& text) : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {}

    // True when the whole text is one JSON value and the handler accepted every event; else
    // error() says why, unless the handler stopped the read.
    template <class Handler>
    bool Parse(Handler& h);

    const std::string& error() const { return error_; }
    size_t offset() const { return size_t(p_ - begin_); }

private:
    bool fail(const char* what) {
        error_ = what;
        return false;
    }
    void skip_blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool at(char c) const { return p_ < end_ && *p_ == c; }
    bool read_string(std::string_view& out);
    bool read_escape(char*& w);
    bool read_hex4(uint32_t& v);
    template <class Handler>
    bool read_number(Handler& h);
    bool read_literal(const char* word, size_t len) {
        if (size_t(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return fail("an invalid value");
        p_ += len;
        return true;
    }
    // One value; a container is opened and left on the stack.
    template <class Handler>
    bool read_value(Handler& h);

    char* begin_;
    char* p_;
    char* end_;
    std::vector<char> open_;  // '{' or '[' of each open container
    bool first_ = false;      // the innermost container has no member yet
    std::string error_;
};

template <class Handler>
bool InPlaceJson::Parse(Handler& h) {
    skip_blanks();
    if (!read_value(h)) return false;
    while (!open_.empty()) {
        const bool object = open_.back() == '{';
        const char close = object ? '}' : ']';
        skip_blanks();
        if (at(close)) {
            ++p_;
            open_.pop_back();
            first_ = false;
            if (!(object ? h.EndObject() : h.EndArray())) return false;
            continue;
        }
        if (!first_) {
            if (!at(',')) return fail(object ? "a ',' or '}' is missing" : "a ',' or ']' is missing");
            ++p_;
            skip_blanks();
        }
        first_ = false;
        if (object) {
            std::string_view key;
            if (!at('"')) return fail("a key is missing");
            if (!read_string(key)) return false;
            if (!h.Key(key)) return false;
            skip_blanks();
            if (!at(':')) return fail("a ':' is missing after a key");
            ++p_;
            skip_blanks();
        }
        if (!read_value(h)) return false;
    }
    skip_blanks();
    if (p_ != end_) return fail("more text follows the value");
    return true;
}

template <class Handler>
bool InPlaceJson::read_value(Handler& h) {
    if (p_ == end_) return fail(p_ == begin_ ? "the text is empty" : "a value is missing");
    switch (*p_) {
        case '{':
        case '[': {
            const char c = *p_;
            if (!(c == '{' ? h.StartObject() : h.StartArray())) return false;
            ++p_;
            open_.push_back(c);
            first_ = true;
            return true;
        }
        case '"': {
            std::string_view s;
            return read_string(s) && h.String(s);
        }
        case 't': return read_literal("true", 4) && h.Bool(true);
        case 'f': return read_literal("false", 5) && h.Bool(false);
        case 'n': return read_literal("null", 4) && h.Null();
        default: return read_number(h);
    }
}

template <class Handler>
bool InPlaceJson::read_number(Handler& h) {
    const bool minus = at('-');
    if (minus) ++p_;
    auto digit = [&] { return p_ < end_ && unsigned(*p_ - '0') < 10; };
    if (!digit()) return fail(minus ? "a number has no digits" : "an invalid value");
    uint64_t v = 0;
    bool fits = true;
    if (*p_ == '0') {
        ++p_;
    } else {
        for (; digit(); ++p_) {
            const unsigned d = unsigned(*p_ - '0');
            if (v > (UINT64_MAX - d) / 10) fits = false;
            v = v * 10 + d;
        }
    }
    bool integral = true;
    if (at('.')) {
        ++p_;
        if (!digit()) return fail("a number has no digits after its point");
        while (digit()) ++p_;
        integral = false;
    }
    if (at('e') || at('E')) {
        ++p_;
        if (at('+') || at('-')) ++p_;
        if (!digit()) return fail("a number has no digits in its exponent");
        while (digit()) ++p_;
        integral = false;
    }
    // "-0" is the integer 0
    if (integral && fits && (!minus || v == 0)) return h.Uint64(v);
    return h.Number();
}

}  // namespace ABSystem
