// Rich-text markup: tags to per-character styles. A tag that is not understood is text.
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "engine/text/text.h"

namespace engine::text {

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes give U+FFFD and advance by one.
char32_t decode(std::string_view s, size_t& i) {
    // The leading bits of the first byte give the length: 110 starts two bytes, 1110 three, 11110
    // four. A stray continuation byte gives 0. The byte is read unchecked, so the caller keeps i
    // below the size.
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid too. Moving on by a single byte lets
    // the next call start at what may be a good character.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the first byte. For E4 BD A0 it is 0x0F, so c starts as
    // 4, becomes 0x13D and ends as 0x4F60.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (n & 0x3F);
    }
    // Indexed by length: the least code point that needs that many bytes. C0 80 decodes to 0,
    // which is below 0x80, so the overlong form is refused.
    static constexpr char32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min_of[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which bytes above 0x7F are where char is
    // signed; hence the cast.
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string_view unquote(std::string_view v) {
    // The size test keeps a lone quote from matching itself as both ends. A quote without its
    // partner stays in the value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

bool parse_hex(std::string_view s, uint32_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    // Digits must fill the whole string: 12g stops early and fails, and a value past 32 bits sets
    // ec.
    return ec == std::errc() && p == s.data() + s.size();
}

bool parse_float(std::string_view s, float& out) {
    if (s.empty()) return false;
    // strtof needs a terminating zero, which a view into the raw text does not have.
    std::string z(s);
    char* end = nullptr;
    out = std::strtof(z.c_str(), &end);
    // Besides trailing junk this refuses inf, nan and numbers too large for a float, so no size
    // can become infinite here.
    return end == z.c_str() + z.size() && std::isfinite(out);
}

bool parse_color(std::string_view v, Color& out) {
    v = unquote(v);
    if (!v.empty() && v[0] == '#') {
        std::string_view h = v.substr(1);
        uint32_t x = 0;
        if (!parse_hex(h, x)) return false;
        auto byte = [](uint32_t b) { return static_cast<float>(b & 0xFF) / 255.0f; };
        // One hex digit stands for the same digit twice, and times 17 does that: 8 becomes 0x88,
        // or 136.
        auto nib = [](uint32_t b) { return static_cast<float>((b & 0xF) * 17) / 255.0f; };
        // The number of digits picks the layout, not the value, so leading zeros count. #f80 gives
        // 1, 0.533, 0 with alpha 1; a two-digit #ff is no colour.
        switch (h.size()) {
            case 3: out = {nib(x >> 8), nib(x >> 4), nib(x), 1}; return true;
            case 4: out = {nib(x >> 12), nib(x >> 8), nib(x >> 4), nib(x)}; return true;
            case 6: out = {byte(x >> 16), byte(x >> 8), byte(x), 1}; return true;
            case 8: out = {byte(x >> 24), byte(x >> 16), byte(x >> 8), byte(x)}; return true;
            default: return false;
        }
    }
    static const std::pair<const char*, Color> names[] = {
        {"black", {0, 0, 0, 1}},      {"white", {1, 1, 1, 1}},       {"red", {1, 0, 0, 1}},
        {"green", {0, 1, 0, 1}},      {"blue", {0, 0, 1, 1}},        {"yellow", {1, 1, 0, 1}},
        {"orange", {1, 0.5f, 0, 1}},  {"purple", {0.627f, 0.125f, 0.941f, 1}},
    };
    std::string n = lower(v);
    for (auto& [name, c] : names)
        if (n == name) {
            out = c;
            return true;
        }
    return false;
}

// key=value attributes after the tag's own value: <sprite="asset" name="x" index=3>.
std::string_view attribute(std::string_view body, std::string_view key) {
    size_t at = 0;
    while ((at = body.find(key, at)) != std::string_view::npos) {
        // The key counts only at the start of the body or after a space and with '=' right behind
        // it, so a longer word ending in the key is passed over.
        bool starts = at == 0 || body[at - 1] == ' ';
        size_t eq = at + key.size();
        if (starts && eq < body.size() && body[eq] == '=') {
            size_t v = eq + 1, end = v;
            if (v < body.size() && (body[v] == '"' || body[v] == '\'')) {
                end = body.find(body[v], v + 1);
                if (end == std::string_view::npos) return {};
                // The quotes stay on the result, and the caller strips them where it wants the
                // bare value.
                return body.substr(v, end - v + 1);
            }
            while (end < body.size() && body[end] != ' ') ++end;
            return body.substr(v, end - v);
        }
        at = eq;
    }
    return {};
}

// A size in force: absolute when set, else the component's size times scale plus add.
struct SizeTag {
    // A relative tag changes scale and add while absolute is 0, since the component's size is not
    // known during parsing.
    float absolute = 0, scale = 1, add = 0;
};

struct State {
    // Counters rather than flags, so in <b><b>x</b>y</b> the y is still bold.
    int bold = 0, italic = 0;
    std::vector<Color> colors;
    std::vector<SizeTag> sizes;
    // Indices into Markup::links, innermost last. Closing a link drops the index here but keeps
    // the entry there, as earlier characters refer to it.
    std::vector<int> links;
    std::vector<float> alphas;
};

class Parser {
public:
    // Only a view is kept, so the raw text must outlive the parser. The strings in the result are
    // copies.
    Parser(std::string_view raw, bool rich, bool escapes) : raw_(raw), rich_(rich), escapes_(escapes) {}

    Markup run() {
        size_t i = 0;
        while (i < raw_.size()) {
            // tag() and escape() move i only when they succeed. On failure the same byte falls
            // through to decode(), which always advances, so the loop ends.
            if (rich_ && raw_[i] == '<' && tag(i)) continue;
            if (escapes_ && raw_[i] == '\\' && escape(i)) continue;
            size_t start = i;
            char32_t c = decode(raw_, i);
            emit(c, start, i - start);
        }
        // The result is moved out, so a parser serves for one run.
        return std::move(out_);
    }

private:
    // Stamps the character with the innermost style in force now; later tags do not change it. The
    // reference is good until the next emit, which may reallocate the vector.
    MarkupChar& emit(char32_t c, size_t index, size_t length) {
        MarkupChar m;
        m.code = c;
        m.source_index = static_cast<int>(index);
        m.source_length = static_cast<int>(length);
        m.style = (st_.bold ? bold : 0) | (st_.italic ? italic : 0);
        if (!st_.sizes.empty()) {
            m.size = st_.sizes.back().absolute;
            m.size_scale = st_.sizes.back().scale;
            m.size_add = st_.sizes.back().add;
        }
        if (!st_.colors.empty()) {
            m.has_color = true;
            m.color = st_.colors.back();
        }
        if (!st_.alphas.empty()) m.alpha = st_.alphas.back();
        if (!st_.links.empty()) m.link = st_.links.back();
        out_.chars.push_back(m);
        return out_.chars.back();
    }

    bool escape(size_t& i) {
        // A backslash at the very end has nothing to escape and stays text.
        if (i + 1 >= raw_.size()) return false;
        char k = raw_[i + 1];
        char32_t c = 0;
        size_t len = 2;
        if (k == 'n') c = '\n';
        else if (k == 'r') c = '\r';
        else if (k == 't') c = '\t';
        else if (k == 'u' || k == 'U') {
            size_t digits = k == 'u' ? 4 : 8;
            uint32_t v = 0;
            if (i + 2 + digits > raw_.size() || !parse_hex(raw_.substr(i + 2, digits), v) || v > 0x10FFFF ||
                (v >= 0xD800 && v <= 0xDFFF))
                return false;
            c = v;
            len = 2 + digits;
        } else {
            return false;
        }
        emit(c, i, len);
        i += len;
        return true;
    }

    // Handles the tag at raw_[i] and moves past it; false leaves the '<' to be text.
    bool tag(size_t& i) {
        // Bounds the scan for each '<', so text full of them does not search to the end every
        // time.
        constexpr size_t max_tag = 128;
        size_t end = i + 1;
        while (end < raw_.size() && end - i < max_tag && raw_[end] != '>' && raw_[end] != '<') ++end;
        // The scan also stops at another '<', so in "a < b <i>" the first one is text and the
        // second still opens a tag.
        if (end >= raw_.size() || raw_[end] != '>') return false;
        std::string_view body = raw_.substr(i + 1, end - i - 1);
        size_t length = end + 1 - i;
        // The place and length of the whole tag go along so that <br> and sprites can record the
        // source bytes they came from.
        if (!apply(body, i, length)) return false;
        i = end + 1;
        return true;
    }

    bool apply(std::string_view body, size_t index, size_t length) {
        if (body.empty()) return false;
        // The rest must match a tag name exactly apart from case, so </B> closes bold but </b > is
        // text.
        if (body[0] == '/') return close(lower(body.substr(1)));
        size_t name_end = 0;
        while (name_end < body.size() && body[name_end] != '=' && body[name_end] != ' ') ++name_end;
        std::string name = lower(body.substr(0, name_end));
        std::string_view value;
        if (name_end < body.size() && body[name_end] == '=') {
            size_t v = name_end + 1, e = v;
            if (v < body.size() && (body[v] == '"' || body[v] == '\'')) {
                e = body.find(body[v], v + 1);
                // A quote that is never closed takes the rest of the body as the value.
                e = e == std::string_view::npos ? body.size() : e + 1;
            } else {
                while (e < body.size() && body[e] != ' ') ++e;
            }
            value = body.substr(v, e - v);
        }
        // Tags without a value must be nothing but their name: <b> is bold, <b x> is text.
        bool bare = name_end == body.size();
        if (name == "b" && bare) return ++st_.bold, true;
        if (name == "i" && bare) return ++st_.italic, true;
        if (name == "br" && bare) {
            emit('\n', index, length);
            return true;
        }
        if (name == "color") {
            Color c;
            if (!parse_color(value, c)) return false;
            st_.colors.push_back(c);
            return true;
        }
        if (name == "alpha") {
            std::string_view v = unquote(value);
            uint32_t a = 0;
            // Exactly '#' and two digits: #80 gives 128 / 255, about 0.502. Alpha has its own
            // stack, so it nests independently of colour.
            if (v.size() != 3 || v[0] != '#' || !parse_hex(v.substr(1), a)) return false;
            st_.alphas.push_back(static_cast<float>(a) / 255.0f);
            return true;
        }
        if (name == "size") return size(unquote(value));
        if (name == "link") {
            // The index is taken before the push, so it names the entry added next.
            st_.links.push_back(static_cast<int>(out_.links.size()));
            out_.links.push_back({std::string(unquote(value))});
            return true;
        }
        if (name == "sprite") return sprite(body, value, index, length);
        return false;
    }

    bool size(std::string_view v) {
        // Starts from the enclosing size, so relative tags build on each other, and closing one
        // restores what was there before.
        SizeTag t = st_.sizes.empty() ? SizeTag{} : st_.sizes.back();
        float x = 0;
        if (!v.empty() && v.back() == '%') {
            if (!parse_float(v.substr(0, v.size() - 1), x) || x < 0) return false;
            // Add is scaled as well: <size=+4><size=150%> gives scale 1.5 and add 6, which turns
            // 20 into 36, the same as (20 + 4) * 1.5.
            t = {t.absolute * x / 100, t.scale * x / 100, t.add * x / 100};
        } else if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
            if (!parse_float(v.substr(1), x)) return false;
            if (v[0] == '-') x = -x;
            if (t.absolute > 0) t.absolute = std::max(0.0f, t.absolute + x);
            else t.add += x;
        } else {
            if (!parse_float(v, x) || x < 0) return false;
            // A plain number replaces all that the outer tags built up.
            t = {x, 1, 0};
        }
        st_.sizes.push_back(t);
        return true;
    }

    bool sprite(std::string_view body, std::string_view value, size_t index, size_t length) {
        std::string_view asset, name = unquote(attribute(body, "name")), idx = attribute(body, "index");
        int glyph = -1;
        if (!value.empty()) {
            uint32_t n = 0;
            std::string_view v = unquote(value);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // Only an unquoted whole number is a glyph index: <sprite=3> is glyph 3, <sprite="3">
            // is an asset named 3.
            if (value.front() != '"' && value.front() != '\'' && ec == std::errc() && p == v.data() + v.size())
                glyph = static_cast<int>(n);
            else
                asset = v;
        }
        if (!idx.empty()) {
            uint32_t n = 0;
            auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), n);
            if (ec != std::errc() || p != idx.data() + idx.size()) return false;
            glyph = static_cast<int>(n);
        }
        // Every refusal must come before the emit below; otherwise the tag would leave a sprite
        // and also appear as text.
        if (glyph < 0 && name.empty()) return false;
        MarkupChar& m = emit(0xFFFC, index, length);
        m.is_sprite = true;
        m.sprite = glyph;
        // An index wins over a name, which is then not recorded.
        if (glyph < 0) {
            m.sprite_name = static_cast<int>(out_.sprite_names.size());
            out_.sprite_names.emplace_back(name);
        }
        if (!asset.empty()) {
            auto it = std::find(out_.sprite_assets.begin(), out_.sprite_assets.end(), asset);
            // The position is worked out before the append, which would invalidate the iterator.
            // For a new name it equals the old size, the slot the name then gets.
            m.sprite_asset = static_cast<int>(it - out_.sprite_assets.begin());
            if (it == out_.sprite_assets.end()) out_.sprite_assets.emplace_back(asset);
        }
        return true;
    }

    bool close(const std::string& name) {
        // An empty stack gives false, which makes a closing tag with nothing open show as text.
        auto pop = [](auto& stack) {
            if (stack.empty()) return false;
            stack.pop_back();
            return true;
        };
        if (name == "b") return st_.bold > 0 ? (--st_.bold, true) : false;
        if (name == "i") return st_.italic > 0 ? (--st_.italic, true) : false;
        if (name == "color") return pop(st_.colors);
        if (name == "size") return pop(st_.sizes);
        if (name == "link") return pop(st_.links);
        if (name == "alpha") return pop(st_.alphas);
        return false;
    }

    std::string_view raw_;
    bool rich_, escapes_;
    State st_;
    Markup out_;
};

}  // namespace

Markup parse_markup(std::string_view raw, bool rich, bool escapes) { return Parser(raw, rich, escapes).run(); }

std::u32string utf8_to_utf32(std::string_view s) {
    std::u32string out;
    // Each step consumes at least one byte, so the byte count is an upper bound and the loop does
    // not reallocate.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(decode(s, i));
    return out;
}

// The inverse of decode() for valid code points, without checking the range. U+20AC falls in the
// three-byte case and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace engine::text
