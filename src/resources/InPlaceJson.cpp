#include "resources/InPlaceJson.h"

#include <bit>

namespace ABSystem {

namespace {

// The high bit of each of the 8 bytes that is '"', '\' or below 0x20 (the bytes a string's plain
// run stops at); above the lowest such byte, others may be marked too.
inline uint64_t string_stops(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zero_bytes = [](uint64_t v) { return (v - ones) & ~v & highs; };
    return zero_bytes(x ^ (ones * '"')) | zero_bytes(x ^ (ones * '\\')) | ((x - ones * 0x20) & ~x & highs);
}

inline bool is_string_stop(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

}  // namespace

bool InPlaceJson::read_hex4(uint32_t& v) {
    if (end_ - p_ < 4) return fail("a \\u escape is cut short");
    v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
        const char c = *p_;
        const unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                           : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                           : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                  : 16u;
        if (d == 16) return fail("a \\u escape has a character that is not hexadecimal");
        v = v << 4 | d;
    }
    return true;
}

// p_ after the backslash; writes the character at w, which never passes p_.
bool InPlaceJson::read_escape(char*& w) {
    if (p_ == end_) return fail("a string is not closed");
    const char c = *p_++;
    switch (c) {
        case '"': *w++ = '"'; return true;
        case '\\': *w++ = '\\'; return true;
        case '/': *w++ = '/'; return true;
        case 'b': *w++ = '\b'; return true;
        case 'f': *w++ = '\f'; return true;
        case 'n': *w++ = '\n'; return true;
        case 'r': *w++ = '\r'; return true;
        case 't': *w++ = '\t'; return true;
        case 'u': break;
        default: --p_; return fail("a string has an invalid escape");
    }
    uint32_t cp;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a \\u escape is a lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("a \\u escape's high surrogate has no low one");
        p_ += 2;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("a \\u escape's high surrogate has no low one");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
        *w++ = char(cp);
    } else if (cp < 0x800) {
        *w++ = char(0xC0 | cp >> 6);
        *w++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = char(0xE0 | cp >> 12);
        *w++ = char(0x80 | (cp >> 6 & 0x3F));
        *w++ = char(0x80 | (cp & 0x3F));
    } else {
        *w++ = char(0xF0 | cp >> 18);
        *w++ = char(0x80 | (cp >> 12 & 0x3F));
        *w++ = char(0x80 | (cp >> 6 & 0x3F));
        *w++ = char(0x80 | (cp & 0x3F));
    }
    return true;
}

// p_ at the opening quote; leaves it after the closing one.
bool InPlaceJson::read_string(std::string_view& out) {
    char* const start = ++p_;
    char* w = nullptr;  // where unescaped text goes, once an escape has been met
    while (true) {
        // The plain run up to the next stop byte, eight bytes at a time while they last.
        char* run = p_;
        while (end_ - p_ >= 8) {
            uint64_t x;
            std::memcpy(&x, p_, 8);
            if (uint64_t stops = string_stops(x)) {
                if constexpr (std::endian::native == std::endian::little) p_ += std::countr_zero(stops) / 8;
                break;
            }
            p_ += 8;
        }
        while (p_ < end_ && !is_string_stop(*p_)) ++p_;
        if (w) {
            std::memmove(w, run, size_t(p_ - run));
            w += p_ - run;
        }
        if (p_ == end_) return fail("a string is not closed");
        const char c = *p_;
        if (c == '"') {
            out = std::string_view(start, size_t((w ? w : p_) - start));
            ++p_;
            return true;
        }
        if (c != '\\') return fail("a string holds a control character");
        if (!w) w = p_;
        ++p_;
        if (!read_escape(w)) return false;
    }
}

}  // namespace ABSystem
