#include "engine/lua/json_module.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <locale.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace engine::lua {

namespace {

constexpr int kMaxDepth = 128;        // decoding, and encoding unless max_depth says otherwise
constexpr int kMaxEncodeDepth = 1000;  // the most max_depth may ask for: the encoder recurses
// Numbers reach the handlers as text and are converted by `number` below: RapidJSON's exact
// number reader makes garbage of a zero significand with an exponent ("0e-146" -> 1.35e272).
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

// Every function of the module holds the two shared marker metatables as upvalues.
constexpr int kArrayMt = 1;
constexpr int kObjectMt = 2;

constexpr const char* kDocument = "rapidjson.Document";
constexpr const char* kSchema = "rapidjson.SchemaDocument";
constexpr const char* kValidator = "rapidjson.SchemaValidator";

// Native state lives in userdata with a finaliser, so a Lua error (longjmp) skips no destructor.
template <class T>
int box_gc(lua_State* L) {
    static_cast<T*>(lua_touserdata(L, 1))->~T();
    return 0;
}

template <class T, class... A>
T* new_box(lua_State* L, const char* tname, A&&... args) {
    if (luaL_newmetatable(L, tname)) {
        lua_pushcfunction(L, box_gc<T>);
        lua_setfield(L, -2, "__gc");
    }
    void* p = lua_newuserdatauv(L, sizeof(T), 1);
    T* box = new (p) T(std::forward<A>(args)...);
    lua_rotate(L, -2, 1);
    lua_setmetatable(L, -2);
    return box;
}

enum class Text { plain, escapes, invalid };

// ASCII bytes that go into a JSON string as they are.
constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// Whether a string goes between quotes as it is, needs escapes, or is no UTF-8 (overlong forms,
// surrogates and code points beyond U+10FFFF included). One pass; eight plain bytes at a time.
Text classify(const char* text, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto end = p + n;
    bool escapes = false;
    for (;;) {
        for (uint64_t w; end - p >= 8; p += 8) {
            std::memcpy(&w, p, 8);
            // High bits where a byte is below 0x20, '"' or '\\' (false alarms only fall through), or >= 0x80.
            uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
            if ((((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHighs) break;
        }
        while (p < end && kPlain[*p]) ++p;
        if (p == end) break;
        unsigned c = *p;
        if (c < 0x80) {
            escapes = true;
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07;
        } else {
            return Text::invalid;
        }
        if (end - p < len) return Text::invalid;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return Text::invalid;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return Text::invalid;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return Text::invalid;
        p += len;
    }
    return escapes ? Text::escapes : Text::plain;
}

// ---- decoding -------------------------------------------------------------------------------

// What the reader's own checks miss, for both handlers below: nesting beyond kMaxDepth, and a
// lone low surrogate escape ("\udc00"), which the reader turns into bytes that are no UTF-8.
// A JSON number's text to the handler's integer or double event, as RapidJSON's reader would send
// it: integers that fit 64 bits as integers, all else as the nearest double.
template <class Handler>
bool number(Handler& h, const char* s, size_t n) {
    const char* end = s + n;
    if (std::none_of(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
        if (*s == '-') {
            int64_t v;
            if (auto r = std::from_chars(s, end, v); r.ec == std::errc() && r.ptr == end) return h.Int64(v);
        } else {
            uint64_t v;
            if (auto r = std::from_chars(s, end, v); r.ec == std::errc() && r.ptr == end)
                return v <= uint64_t(INT64_MAX) ? h.Int64(int64_t(v)) : h.Uint64(v);
        }
    }
    double d;
    auto r = std::from_chars(s, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars says so for underflow too; strtod tells them apart (an infinity) and rounds
        // an underflow to the nearest subnormal or zero, as RapidJSON does.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        std::string text(s, n);
        errno = 0;
        d = strtod_l(text.c_str(), nullptr, c_locale);
        if (std::isinf(d)) {
            h.stopped = rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig);
            return false;
        }
    } else if (r.ec != std::errc() || r.ptr != end) {
        h.stopped = rapidjson::GetParseError_En(rapidjson::kParseErrorValueInvalid);
        return false;
    }
    return h.Double(d);
}

struct Checks {
    const char* stopped = nullptr;  // why a handler stopped the reader
    int depth = 0;
    bool surrogates = true;  // whether the text may hold a surrogate escape

    // Clears `surrogates` when the text holds no "\\uD800" to "\\uDFFF" (one fast scan for '\\').
    void scan(const char* text, size_t n) {
        const char* end = text + n;
        for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p))));) {
            if (end - p >= 4 && p[1] == 'u' && (p[2] | 0x20) == 'd' && p[3] && std::strchr("89abcdefABCDEF", p[3]))
                return;
            p += 2;
            if (p >= end) break;
        }
        surrogates = false;
    }

    bool open() {
        static_assert(kMaxDepth == 128, "the message below names the limit");
        if (depth == kMaxDepth) {
            stopped = "nested deeper than 128 levels";
            return false;
        }
        ++depth;
        return true;
    }
    bool text_ok(const char* s, rapidjson::SizeType n) {
        // The input is validated as it is read, so only an escape can make a surrogate (ED A0..BF).
        if (surrogates && std::memchr(s, 0xED, n) && classify(s, n) == Text::invalid) {
            stopped = rapidjson::GetParseError_En(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
            return false;
        }
        return true;
    }
};

// Reader events straight into Lua values: each open container sits on the Lua stack, with the
// pending key above an object.
struct LuaBuilder : Checks {
    lua_State* L;
    int array_mt, object_mt;  // stack indices of the markers
    struct Level {
        lua_Integer n;
        bool array;
    };
    Level levels[kMaxDepth];
    // Recent keys, each held by a stack slot from key_base on (no cache while key_base is 0).
    static constexpr int kKeySlots = 64;
    static constexpr rapidjson::SizeType kMaxCachedKey = 40;
    struct CachedKey {
        const char* s;
        size_t n;
    };
    CachedKey keys[kKeySlots] = {};
    int key_base = 0;
    // The size of the last object and array closed at each depth: documents repeat their shapes,
    // and a table made at its final size is never rehashed. Each closed table sets the hint, so
    // what a hint allocates in vain was paid for by elements the text really held.
    int object_hint[kMaxDepth] = {};
    int array_hint[kMaxDepth] = {};

    LuaBuilder(lua_State* L, int array_mt, int object_mt) : L(L), array_mt(array_mt), object_mt(object_mt) {}

    bool add() {
        if (depth > 0) {
            Level& l = levels[depth - 1];
            if (l.array)
                lua_rawseti(L, -2, ++l.n);
            else
                lua_rawset(L, -3);
        }
        return true;
    }
    bool open(bool array) {
        if (!Checks::open()) return false;
        luaL_checkstack(L, 4, "rapidjson");
        if (array)
            lua_createtable(L, array_hint[depth - 1], 0);
        else
            lua_createtable(L, 0, object_hint[depth - 1]);
        lua_pushvalue(L, array ? array_mt : object_mt);
        lua_setmetatable(L, -2);
        levels[depth - 1] = {0, array};
        return true;
    }
    bool Null() {
        lua_pushlightuserdata(L, nullptr);
        return add();
    }
    bool Bool(bool b) {
        lua_pushboolean(L, b);
        return add();
    }
    bool Int(int i) {
        lua_pushinteger(L, i);
        return add();
    }
    bool Uint(unsigned u) {
        lua_pushinteger(L, u);
        return add();
    }
    bool Int64(int64_t i) {
        lua_pushinteger(L, i);
        return add();
    }
    bool Uint64(uint64_t u) {
        if (u > uint64_t(INT64_MAX))
            lua_pushnumber(L, double(u));
        else
            lua_pushinteger(L, lua_Integer(u));
        return add();
    }
    bool Double(double d) {
        lua_pushnumber(L, d);
        return add();
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(*this, s, n); }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (!text_ok(s, n)) return false;
        lua_pushlstring(L, s, n);
        return add();
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (!text_ok(s, n)) return false;
        if (!key_base || n > kMaxCachedKey) {
            lua_pushlstring(L, s, n);
            return true;
        }
        // Objects repeat their keys: one met before is pushed from its slot, not interned again.
        unsigned h = (n * 31u + (n ? (unsigned char)s[0] * 7u + (unsigned char)s[n - 1] : 0u)) % kKeySlots;
        CachedKey& c = keys[h];
        if (c.s && c.n == n && std::memcmp(c.s, s, n) == 0) {
            lua_pushvalue(L, key_base + int(h));
            return true;
        }
        lua_pushlstring(L, s, n);
        lua_copy(L, -1, key_base + int(h));
        c = {lua_tostring(L, -1), n};
        return true;
    }
    bool StartObject() { return open(false); }
    bool EndObject(rapidjson::SizeType n) {
        object_hint[--depth] = int(std::min<rapidjson::SizeType>(n, kMaxHint));
        return add();
    }
    bool StartArray() { return open(true); }
    bool EndArray(rapidjson::SizeType n) {
        array_hint[--depth] = int(std::min<rapidjson::SizeType>(n, kMaxHint));
        return add();
    }
    static constexpr rapidjson::SizeType kMaxHint = 1024;
};

// Forwards reader events to a document.
struct DocumentBuilder : Checks {
    rapidjson::Document& d;
    explicit DocumentBuilder(rapidjson::Document& d) : d(d) {}
    bool Null() { return d.Null(); }
    bool Bool(bool b) { return d.Bool(b); }
    bool Int(int i) { return d.Int(i); }
    bool Uint(unsigned u) { return d.Uint(u); }
    bool Int64(int64_t i) { return d.Int64(i); }
    bool Uint64(uint64_t u) { return d.Uint64(u); }
    bool Double(double v) { return d.Double(v); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(*this, s, n); }
    bool String(const char* s, rapidjson::SizeType n, bool c) { return text_ok(s, n) && d.String(s, n, c); }
    bool Key(const char* s, rapidjson::SizeType n, bool c) { return text_ok(s, n) && d.Key(s, n, c); }
    bool StartObject() { return open() && d.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return --depth, d.EndObject(n); }
    bool StartArray() { return open() && d.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return --depth, d.EndArray(n); }
};

struct ParseOutcome {
    bool ok;
    size_t offset;
    const char* reason;
};

// Parses a whole text (a zero byte ends the reader's input, so one before the end is trailing data).
// RapidJSON's encoding check takes a multi-byte sequence's tail without looking for the end, so
// the text is read through a stream that stops at its length, or the in-place copy is padded.
template <class Handler>
ParseOutcome parse_text(rapidjson::Reader& reader, const char* text, size_t n, Handler& h, char* insitu = nullptr) {
    h.scan(text, n);
    rapidjson::ParseResult r;
    size_t tell;
    if (insitu) {  // a copy of the text whose strings are decoded in place, saving the reader a copy
        rapidjson::InsituStringStream in(insitu);
        r = reader.Parse<kParseFlags | rapidjson::kParseInsituFlag>(in, h);
        tell = in.Tell();
    } else {
        rapidjson::MemoryStream in(text, n);
        r = reader.Parse<kParseFlags>(in, h);
        tell = in.Tell();
    }
    if (h.stopped) return {false, r.Offset(), h.stopped};
    if (r.IsError()) return {false, r.Offset(), rapidjson::GetParseError_En(r.Code())};
    if (tell != n)
        return {false, tell, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)};
    return {true, 0, nullptr};
}

int push_parse_error(lua_State* L, const ParseOutcome& r) {
    lua_pushnil(L);
    lua_pushfstring(L, "invalid JSON at offset %I: %s", lua_Integer(r.offset), r.reason);
    return 2;
}

constexpr size_t kCopyPadding = 4;  // zero bytes after an in-place copy: a sequence's longest tail and its end

struct ReaderBox {
    rapidjson::Reader reader;
    LuaBuilder builder;
    ReaderBox(lua_State* L, int array_mt, int object_mt) : builder(L, array_mt, object_mt) {}
};

// Pushes the decoded value (1 result), or nil and a message (2 results). Stack: the copy of the
// text, the reader's box, the key slots, then the values being built.
int decode_text(lua_State* L, const char* text, size_t n) {
    int base = lua_gettop(L);
    auto* copy = static_cast<char*>(lua_newuserdatauv(L, n + kCopyPadding, 0));
    std::memcpy(copy, text, n);
    std::memset(copy + n, 0, kCopyPadding);
    auto* box = new_box<ReaderBox>(L, "rapidjson.reader", L, lua_upvalueindex(kArrayMt), lua_upvalueindex(kObjectMt));
    luaL_checkstack(L, LuaBuilder::kKeySlots + 8, "rapidjson.decode");
    box->builder.key_base = lua_gettop(L) + 1;
    lua_settop(L, lua_gettop(L) + LuaBuilder::kKeySlots);
    ParseOutcome r = parse_text(box->reader, text, n, box->builder, copy);
    if (!r.ok) {
        lua_settop(L, base);
        return push_parse_error(L, r);
    }
    lua_replace(L, base + 1);
    lua_settop(L, base + 1);
    return 1;
}

// Pushes a document's value as Lua values; false when it is nested too deep.
bool push_value(lua_State* L, const rapidjson::Value& v) {
    int base = lua_gettop(L);
    auto* box = new_box<ReaderBox>(L, "rapidjson.reader", L, lua_upvalueindex(kArrayMt), lua_upvalueindex(kObjectMt));
    if (!v.Accept(box->builder)) {
        lua_settop(L, base);
        return false;
    }
    lua_remove(L, base + 1);
    return true;
}

// Parses text into a document, which keeps its value on failure.
ParseOutcome parse_document(rapidjson::Document& doc, const char* text, size_t n) {
    ParseOutcome out{};
    auto generate = [&](rapidjson::Document& d) {
        DocumentBuilder h{d};
        rapidjson::Reader reader;
        out = parse_text(reader, text, n, h);
        return out.ok;
    };
    doc.Populate(generate);
    return out;
}

int decode(lua_State* L) {
    size_t n;
    const char* text = luaL_checklstring(L, 1, &n);
    return decode_text(L, text, n);
}

// ---- encoding -------------------------------------------------------------------------------

struct EncodeOptions {
    bool pretty = false;
    bool sort_keys = false;
    bool empty_table_as_array = false;
    int max_depth = kMaxDepth;
};

EncodeOptions read_options(lua_State* L, int arg) {
    EncodeOptions o;
    if (lua_isnoneornil(L, arg)) return o;
    luaL_checktype(L, arg, LUA_TTABLE);
    auto flag = [&](const char* key) {
        lua_getfield(L, arg, key);
        bool b = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return b;
    };
    o.pretty = flag("pretty");
    o.sort_keys = flag("sort_keys");
    o.empty_table_as_array = flag("empty_table_as_array");
    if (lua_getfield(L, arg, "max_depth") != LUA_TNIL) {
        int isnum;
        lua_Integer d = lua_tointegerx(L, -1, &isnum);
        luaL_argcheck(L, isnum && d > 0, arg, "max_depth must be a positive integer");
        o.max_depth = int(std::min<lua_Integer>(d, kMaxEncodeDepth));
    }
    lua_pop(L, 1);
    return o;
}

// Copies a string that needs no escapes in one go (the writer's own loop goes byte by byte).
struct Writer : rapidjson::Writer<rapidjson::StringBuffer> {
    using rapidjson::Writer<rapidjson::StringBuffer>::Writer;
    void plain(const char* s, size_t n) {
        Prefix(rapidjson::kStringType);
        char* p = os_->Push(n + 2);
        p[0] = '"';
        std::memcpy(p + 1, s, n);
        p[n + 1] = '"';
    }
};
using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

struct KeyRef {
    const char* s;
    size_t n;
    int index;  // stack slot that keeps the key alive
};

// Lua values as events for a writer or a document. Raises (longjmp) on values JSON cannot hold;
// it holds nothing that needs a destructor.
template <class Out>
struct Encoder {
    lua_State* L;
    Out& out;
    const EncodeOptions& opt;
    std::vector<KeyRef>& keys;  // scratch of sort_keys, lives in a box
    const char* who;

    enum class Shape { unmarked, array, object };
    static constexpr int kBatch = 16;
    // The shared markers, compared by address.
    const void* array_mt = lua_topointer(L, lua_upvalueindex(kArrayMt));
    const void* object_mt = lua_topointer(L, lua_upvalueindex(kObjectMt));

    [[noreturn]] void fail(const char* what) {
        luaL_error(L, "%s: %s", who, what);
        std::abort();  // not reached
    }

    void string(const char* s, size_t n, bool key) {
        if (n > UINT32_MAX) fail("string too long");
        Text t = classify(s, n);
        if (t == Text::invalid) fail("invalid UTF-8 in a string");
        if constexpr (std::is_same_v<Out, Writer>) {
            if (t == Text::plain) return out.plain(s, n);
        }
        if (key)
            out.Key(s, rapidjson::SizeType(n), true);
        else
            out.String(s, rapidjson::SizeType(n), true);
    }

    Shape marker(int idx) {
        if (!lua_getmetatable(L, idx)) return Shape::unmarked;
        Shape s = Shape::unmarked;
        const void* mt = lua_topointer(L, -1);
        if (mt == array_mt) {
            s = Shape::array;
        } else if (mt == object_mt) {
            s = Shape::object;
        } else {
            lua_pushliteral(L, "__jsontype");
            if (lua_rawget(L, -2) == LUA_TSTRING) {
                const char* t = lua_tostring(L, -1);
                if (std::strcmp(t, "array") == 0)
                    s = Shape::array;
                else if (std::strcmp(t, "object") == 0)
                    s = Shape::object;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return s;
    }

    // The value at idx, of Lua type `type`.
    void value(int idx, int type, int depth) {
        switch (type) {
            case LUA_TNIL: out.Null(); break;
            case LUA_TBOOLEAN: out.Bool(lua_toboolean(L, idx)); break;
            case LUA_TNUMBER: {
                // Integers, and whole floats that fit one, are written as integers.
                int whole;
                lua_Integer i = lua_tointegerx(L, idx, &whole);
                if (whole) {
                    out.Int64(i);
                    break;
                }
                double d = lua_tonumber(L, idx);
                if (!std::isfinite(d)) fail("cannot encode NaN or infinity");
                out.Double(d);
                break;
            }
            case LUA_TSTRING: {
                size_t n;
                const char* s = lua_tolstring(L, idx, &n);
                string(s, n, false);
                break;
            }
            case LUA_TLIGHTUSERDATA:
                if (lua_touserdata(L, idx) != nullptr) fail("cannot encode a userdata value");
                out.Null();
                break;
            case LUA_TTABLE: table(idx, depth); break;
            default: luaL_error(L, "%s: cannot encode a %s value", who, luaL_typename(L, idx));
        }
    }
    void value(int idx, int depth) { value(idx, lua_type(L, idx), depth); }

    void table(int idx, int depth) {
        if (depth >= opt.max_depth)
            luaL_error(L, "%s: tables nested deeper than %d levels (or cyclic)", who, opt.max_depth);
        luaL_checkstack(L, kBatch + 4, "rapidjson.encode");
        Shape shape = marker(idx);
        lua_Integer n = shape == Shape::object ? 0 : lua_Integer(lua_rawlen(L, idx));
        if (shape == Shape::unmarked) {
            if (n > 0) {
                shape = Shape::array;
            } else if (opt.empty_table_as_array) {
                lua_pushnil(L);
                if (lua_next(L, idx))
                    lua_pop(L, 2);
                else
                    shape = Shape::array;
            }
        }
        if (shape == Shape::array) {
            out.StartArray();
            int top = lua_gettop(L);
            for (lua_Integer i = 1; i <= n; ++i) {
                int slot = top + 1 + int((i - 1) % kBatch);
                value(slot, lua_rawgeti(L, idx, i), depth + 1);
                if (slot == top + kBatch) lua_settop(L, top);  // elements leave the stack a batch at a time
            }
            lua_settop(L, top);
            out.EndArray(rapidjson::SizeType(n));
        } else if (opt.sort_keys) {
            sorted_object(idx, depth);
        } else {
            out.StartObject();
            rapidjson::SizeType count = 0;
            int slot = lua_gettop(L) + 2;
            lua_pushnil(L);
            while (lua_next(L, idx)) {
                if (lua_type(L, -2) == LUA_TSTRING) {  // only string keys go into an object
                    size_t kn;
                    const char* k = lua_tolstring(L, -2, &kn);
                    string(k, kn, true);
                    value(slot, lua_type(L, slot), depth + 1);
                    ++count;
                }
                lua_pop(L, 1);
            }
            out.EndObject(count);
        }
    }

    void sorted_object(int idx, int depth) {
        int top = lua_gettop(L);
        size_t base = keys.size();
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            lua_pop(L, 1);
            if (lua_type(L, -1) != LUA_TSTRING) continue;
            luaL_checkstack(L, 4, "rapidjson.encode");
            lua_pushvalue(L, -1);  // the copy stays below, holding the key
            lua_insert(L, -2);
            size_t kn;
            const char* k = lua_tolstring(L, -2, &kn);
            keys.push_back({k, kn, lua_gettop(L) - 1});
        }
        std::sort(keys.begin() + long(base), keys.end(), [](const KeyRef& a, const KeyRef& b) {
            int c = std::memcmp(a.s, b.s, std::min(a.n, b.n));
            return c != 0 ? c < 0 : a.n < b.n;
        });
        out.StartObject();
        size_t end = keys.size();
        for (size_t i = base; i < end; ++i) {
            KeyRef k = keys[i];  // a copy: nested objects grow the vector
            string(k.s, k.n, true);
            lua_pushvalue(L, k.index);
            lua_rawget(L, idx);
            value(lua_gettop(L), depth + 1);
            lua_pop(L, 1);
        }
        out.EndObject(rapidjson::SizeType(end - base));
        keys.resize(base);
        lua_settop(L, top);
    }
};

struct EncBox {
    rapidjson::StringBuffer sb;
    std::vector<KeyRef> keys;
    // Writers keep a stack of their own, so they live here too.
    std::optional<Writer> writer;
    std::optional<PrettyWriter> pretty;
};

// Encodes the value at idx into box->sb.
void encode_to(lua_State* L, EncBox* box, int idx, const EncodeOptions& o, const char* who) {
    if (o.pretty)
        Encoder<PrettyWriter>{L, box->pretty.emplace(box->sb), o, box->keys, who}.value(idx, 0);
    else
        Encoder<Writer>{L, box->writer.emplace(box->sb), o, box->keys, who}.value(idx, 0);
}

int encode_as(lua_State* L, const char* who) {
    luaL_checkany(L, 1);
    EncodeOptions o = read_options(L, 2);
    lua_settop(L, 1);
    EncBox* box = new_box<EncBox>(L, "rapidjson.encoder");
    encode_to(L, box, 1, o, who);
    lua_pushlstring(L, box->sb.GetString(), box->sb.GetSize());
    return 1;
}

int encode(lua_State* L) { return encode_as(L, "rapidjson.encode"); }
int encode_for_dump(lua_State* L) { return encode_as(L, "rapidjson.dump"); }

// Fills doc from the Lua value at idx, with the encoder's rules; raises like encode.
void fill_document(lua_State* L, rapidjson::Document& doc, int idx, const char* who) {
    idx = lua_absindex(L, idx);
    EncBox* box = new_box<EncBox>(L, "rapidjson.encoder");
    EncodeOptions o;
    auto generate = [&](rapidjson::Document& d) {
        Encoder<rapidjson::Document>{L, d, o, box->keys, who}.value(idx, 0);
        return true;
    };
    doc.Populate(generate);
    lua_pop(L, 1);
}

// ---- files ----------------------------------------------------------------------------------

struct FileBox {
    FILE* f = nullptr;
    ~FileBox() {
        if (f) std::fclose(f);
    }
};

// Pushes the whole file as a string; false (and nothing pushed, errno kept) when it cannot be read.
bool read_file(lua_State* L, const char* path) {
    FileBox* fb = new_box<FileBox>(L, "rapidjson.file");
    fb->f = std::fopen(path, "rb");
    if (!fb->f) {
        lua_pop(L, 1);
        return false;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t got;
    do {
        char* p = luaL_prepbuffer(&b);
        got = std::fread(p, 1, LUAL_BUFFERSIZE, fb->f);
        luaL_addsize(&b, got);
    } while (got == LUAL_BUFFERSIZE);
    bool failed = std::ferror(fb->f);
    int err = errno;
    luaL_pushresult(&b);
    std::fclose(fb->f);
    fb->f = nullptr;
    lua_remove(L, -2);
    if (failed) {
        lua_pop(L, 1);
        errno = err;
        return false;
    }
    return true;
}

// Writes bytes to a file: true, or false and a message pushed.
bool write_file(lua_State* L, const char* path, const char* data, size_t n) {
    FileBox* fb = new_box<FileBox>(L, "rapidjson.file");
    fb->f = std::fopen(path, "wb");
    bool ok = fb->f && std::fwrite(data, 1, n, fb->f) == n;
    if (fb->f) {
        ok = std::fclose(fb->f) == 0 && ok;
        fb->f = nullptr;
    }
    int err = errno;
    lua_pop(L, 1);
    if (!ok) lua_pushfstring(L, "cannot write '%s': %s", path, std::strerror(err));
    return ok;
}

// Leaves the text of a file on the stack (a UTF-8 byte-order mark cut off) for decode_text.
const char* file_text(lua_State* L, size_t* n) {
    const char* s = lua_tolstring(L, -1, n);
    if (*n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) {
        s += 3;
        *n -= 3;
    }
    return s;
}

int load(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    if (!read_file(L, path)) return luaL_error(L, "rapidjson.load: cannot read '%s': %s", path, std::strerror(errno));
    size_t n;
    const char* text = file_text(L, &n);
    return decode_text(L, text, n);
}

int dump(lua_State* L) {
    const char* path = luaL_checkstring(L, 2);
    if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TTABLE);
    lua_settop(L, 3);
    lua_pushvalue(L, lua_upvalueindex(kArrayMt));
    lua_pushvalue(L, lua_upvalueindex(kObjectMt));
    lua_pushcclosure(L, encode_for_dump, 2);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    size_t n;
    const char* text = lua_tolstring(L, -1, &n);
    if (!write_file(L, path, text, n)) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// ---- markers --------------------------------------------------------------------------------

int mark(lua_State* L, int own, const char* type) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_newtable(L);
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    bool shared = !lua_getmetatable(L, 1) || lua_rawequal(L, -1, lua_upvalueindex(kArrayMt)) ||
                  lua_rawequal(L, -1, lua_upvalueindex(kObjectMt));
    if (shared) {
        // Changing a shared marker would change every table that carries it: swap it instead.
        lua_pushvalue(L, lua_upvalueindex(own));
        lua_setmetatable(L, 1);
    } else {
        lua_pushstring(L, type);
        lua_setfield(L, 2, "__jsontype");
    }
    lua_settop(L, 1);
    return 1;
}

int mark_array(lua_State* L) { return mark(L, kArrayMt, "array"); }
int mark_object(lua_State* L) { return mark(L, kObjectMt, "object"); }

// ---- Document -------------------------------------------------------------------------------

struct DocBox {
    rapidjson::Document doc;
};

DocBox* check_doc(lua_State* L, int arg) { return static_cast<DocBox*>(luaL_checkudata(L, arg, kDocument)); }

int document_new(lua_State* L) {
    int type = lua_type(L, 1);
    if (type != LUA_TNONE && type != LUA_TSTRING && type != LUA_TTABLE)
        return luaL_typeerror(L, 1, "string or table");
    DocBox* box = new_box<DocBox>(L, kDocument);
    if (type == LUA_TSTRING) {
        size_t n;
        const char* text = lua_tolstring(L, 1, &n);
        ParseOutcome r = parse_document(box->doc, text, n);
        if (!r.ok)
            return luaL_error(L, "rapidjson.Document: invalid JSON at offset %I: %s", lua_Integer(r.offset), r.reason);
    } else if (type == LUA_TTABLE) {
        fill_document(L, box->doc, 1, "rapidjson.Document");
    }
    return 1;
}

int document_parse(lua_State* L) {
    DocBox* box = check_doc(L, 1);
    size_t n;
    const char* text = luaL_checklstring(L, 2, &n);
    ParseOutcome r = parse_document(box->doc, text, n);
    if (!r.ok) return push_parse_error(L, r);
    lua_pushboolean(L, 1);
    return 1;
}

int document_parse_file(lua_State* L) {
    DocBox* box = check_doc(L, 1);
    const char* path = luaL_checkstring(L, 2);
    if (!read_file(L, path)) {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot read '%s': %s", path, std::strerror(errno));
        return 2;
    }
    size_t n;
    const char* text = file_text(L, &n);
    ParseOutcome r = parse_document(box->doc, text, n);
    if (!r.ok) return push_parse_error(L, r);
    lua_pushboolean(L, 1);
    return 1;
}

// The value at a JSON pointer (made, with its parents, when create is set); nullptr when absent.
// Making pads an array with nulls up to the index, so indexes that large are refused.
rapidjson::Value* resolve(rapidjson::Document& doc, const char* s, size_t n, bool create, bool* valid) {
    constexpr rapidjson::SizeType kMaxIndex = 1 << 20;
    rapidjson::Pointer p(s, n);
    *valid = p.IsValid() && p.GetTokenCount() <= size_t(kMaxDepth);
    for (size_t i = 0; *valid && create && i < p.GetTokenCount(); ++i) {
        rapidjson::SizeType index = p.GetTokens()[i].index;
        *valid = index == rapidjson::kPointerInvalidIndex || index <= kMaxIndex;
    }
    if (!*valid) return nullptr;
    return create ? &p.Create(doc, doc.GetAllocator()) : p.Get(doc);
}

int document_get(lua_State* L) {
    DocBox* box = check_doc(L, 1);
    size_t n;
    const char* s = luaL_checklstring(L, 2, &n);
    bool valid;
    const rapidjson::Value* v = resolve(box->doc, s, n, false, &valid);
    if (!valid) return luaL_error(L, "rapidjson.Document:get: invalid JSON pointer '%s'", s);
    if (!v) {
        lua_settop(L, 3);
        return 1;  // the default, or nil
    }
    if (!push_value(L, *v)) return luaL_error(L, "rapidjson.Document:get: value nested deeper than %d levels", kMaxDepth);
    return 1;
}

int document_set(lua_State* L) {
    DocBox* box = check_doc(L, 1);
    size_t n;
    const char* s = luaL_checklstring(L, 2, &n);
    luaL_checkany(L, 3);
    // Built apart first: a value that cannot be encoded leaves the document as it was.
    DocBox* value = new_box<DocBox>(L, "rapidjson.scratch");
    fill_document(L, value->doc, 3, "rapidjson.Document:set");
    bool valid;
    rapidjson::Value* target = resolve(box->doc, s, n, true, &valid);
    if (!valid) return luaL_error(L, "rapidjson.Document:set: invalid JSON pointer '%s'", s);
    target->CopyFrom(value->doc, box->doc.GetAllocator());
    return 0;
}

// Writes a document's text into box->sb.
void stringify_to(EncBox* box, const rapidjson::Document& doc, bool pretty) {
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(box->sb);
        doc.Accept(w);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> w(box->sb);
        doc.Accept(w);
    }
}

int document_stringify(lua_State* L) {
    DocBox* doc = check_doc(L, 1);
    EncodeOptions o = read_options(L, 2);
    EncBox* box = new_box<EncBox>(L, "rapidjson.encoder");
    stringify_to(box, doc->doc, o.pretty);
    lua_pushlstring(L, box->sb.GetString(), box->sb.GetSize());
    return 1;
}

int document_save(lua_State* L) {
    DocBox* doc = check_doc(L, 1);
    const char* path = luaL_checkstring(L, 2);
    EncodeOptions o = read_options(L, 3);
    EncBox* box = new_box<EncBox>(L, "rapidjson.encoder");
    stringify_to(box, doc->doc, o.pretty);
    if (!write_file(L, path, box->sb.GetString(), box->sb.GetSize())) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// ---- schemas --------------------------------------------------------------------------------

struct SchemaBox {
    rapidjson::Document source;  // kept beside the compiled schema
    std::optional<rapidjson::SchemaDocument> schema;
};

struct ValidatorBox {
    rapidjson::SchemaValidator v;
    explicit ValidatorBox(const rapidjson::SchemaDocument& s) : v(s) {}
};

int schema_new(lua_State* L) {
    int type = lua_type(L, 1);
    DocBox* from = type == LUA_TUSERDATA ? static_cast<DocBox*>(luaL_testudata(L, 1, kDocument)) : nullptr;
    if (type != LUA_TNONE && type != LUA_TSTRING && type != LUA_TTABLE && !from)
        return luaL_typeerror(L, 1, "string, table or rapidjson.Document");
    SchemaBox* box = new_box<SchemaBox>(L, kSchema);
    box->source.SetObject();
    if (from) {
        box->source.CopyFrom(from->doc, box->source.GetAllocator());
    } else if (type == LUA_TTABLE) {
        fill_document(L, box->source, 1, "rapidjson.SchemaDocument");
    } else if (type == LUA_TSTRING && lua_rawlen(L, 1) > 0) {
        size_t n;
        const char* text = lua_tolstring(L, 1, &n);
        ParseOutcome r = parse_document(box->source, text, n);
        if (!r.ok)
            return luaL_error(L, "rapidjson.SchemaDocument: invalid JSON at offset %I: %s", lua_Integer(r.offset),
                              r.reason);
    }
    box->schema.emplace(box->source);
    return 1;
}

int validator_new(lua_State* L) {
    auto* schema = static_cast<SchemaBox*>(luaL_checkudata(L, 1, kSchema));
    new_box<ValidatorBox>(L, kValidator, *schema->schema);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);  // the schema lives as long as its validator
    return 1;
}

int validate(lua_State* L, ValidatorBox* vb, DocBox* doc) {
    vb->v.Reset();
    doc->doc.Accept(vb->v);
    if (vb->v.IsValid()) {
        lua_pushboolean(L, 1);
        return 1;
    }
    EncBox* box = new_box<EncBox>(L, "rapidjson.encoder");
    vb->v.GetInvalidDocumentPointer().StringifyUriFragment(box->sb);
    lua_pushboolean(L, 0);
    lua_pushfstring(L, "invalid \"%s\" in document at pointer \"%s\"", vb->v.GetInvalidSchemaKeyword(),
                    box->sb.GetString());
    vb->v.Reset();
    return 2;
}

int validator_validate(lua_State* L) {
    return validate(L, static_cast<ValidatorBox*>(luaL_checkudata(L, 1, kValidator)), check_doc(L, 2));
}

int document_validate(lua_State* L) {
    return validate(L, static_cast<ValidatorBox*>(luaL_checkudata(L, 2, kValidator)), check_doc(L, 1));
}

// ---- the module -----------------------------------------------------------------------------

// The shared marker metatables, one pair per state.
void push_marker(lua_State* L, const char* key, const char* type) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "__jsontype");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

void push_markers(lua_State* L) {
    push_marker(L, "rapidjson array marker", "array");
    push_marker(L, "rapidjson object marker", "object");
}

// A class metatable whose methods share the markers.
template <class T>
void define_class(lua_State* L, const char* name, const luaL_Reg* methods) {
    luaL_newmetatable(L, name);
    lua_pushcfunction(L, box_gc<T>);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");  // scripts cannot reach __gc
    lua_newtable(L);
    push_markers(L);
    luaL_setfuncs(L, methods, 2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

}  // namespace

int open_rapidjson(lua_State* L) {
    const luaL_Reg doc_methods[] = {{"parse", document_parse},   {"parseFile", document_parse_file},
                                    {"get", document_get},       {"set", document_set},
                                    {"stringify", document_stringify}, {"save", document_save},
                                    {"validate", document_validate}, {nullptr, nullptr}};
    const luaL_Reg schema_methods[] = {{nullptr, nullptr}};
    const luaL_Reg validator_methods[] = {{"validate", validator_validate}, {nullptr, nullptr}};
    define_class<DocBox>(L, kDocument, doc_methods);
    define_class<SchemaBox>(L, kSchema, schema_methods);
    define_class<ValidatorBox>(L, kValidator, validator_methods);

    const luaL_Reg fns[] = {{"decode", decode},
                            {"encode", encode},
                            {"load", load},
                            {"dump", dump},
                            {"array", mark_array},
                            {"object", mark_object},
                            {"Document", document_new},
                            {"SchemaDocument", schema_new},
                            {"SchemaValidator", validator_new},
                            {nullptr, nullptr}};
    lua_newtable(L);
    push_markers(L);
    luaL_setfuncs(L, fns, 2);
    lua_pushlightuserdata(L, nullptr);
    lua_setfield(L, -2, "null");
    lua_pushliteral(L, "rapidjson");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}

}  // namespace engine::lua
