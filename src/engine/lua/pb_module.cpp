/*
 * Converts between Lua tables and protobuf wire bytes, driven by schemas that scripts load at run
 * time as serialized FileDescriptorSets. The registry holds one current State; loading fills its
 * type map, and encoding, decoding, packing and unpacking look a type up there by name and then go
 * through its fields in number order. Encoder appends to a std::string, while Decoder reads
 * through a Reader and builds its results on the Lua stack. Both may call script hooks midway, so
 * State::busy makes loading and clearing refuse until they end. The buffer and slice modules reach
 * the same wire primitives through format letters, without a schema.
 */
#include "engine/lua/pb_module.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "engine/lua/binding.h"

namespace engine::lua {

namespace {

namespace gp = google::protobuf;

// Thrown for bad arguments, malformed bytes and failed hooks. Being a type of its own lets pb_pack
// catch it and put the argument number in front of the message without catching unrelated
// exceptions.
struct PbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a C++ exception instead of raising a Lua error, so strings, vectors and the Busy counter
// are unwound on the way out. Being noreturn, it can also end a switch case or a function that has
// to return a value.
template <typename... A>
[[noreturn]] void fail(fmt::format_string<A...> f, A&&... a) {
    throw PbError(fmt::format(f, std::forward<A>(a)...));
}

// Integer arguments inside guarded bodies (which must not raise Lua errors past live objects).
lua_Integer int_arg(lua_State* L, int idx) {
    // lua_tointegerx follows Lua's own conversions: 3, 3.0 and "3" give 3, while 3.5 and "#3" fail
    // here. The "#" texts are understood by check_integer instead.
    int ok = 0;
    lua_Integer v = lua_tointegerx(L, idx, &ok);
    if (!ok) fail("bad argument #{} (integer expected, got {})", idx, luaL_typename(L, idx));
    return v;
}
// An explicit nil counts as left out, so a caller can skip the start of a range and still give its
// end.
lua_Integer opt_int(lua_State* L, int idx, lua_Integer def) { return lua_isnoneornil(L, idx) ? def : int_arg(L, idx); }

// ---- wire format ----

enum Wire { kVarint = 0, k64 = 1, kBytes = 2, kGStart = 3, kGEnd = 4, k32 = 5 };
// Indexed by the Wire values, so the order has to follow that enum.
const char* const wire_names[] = {"varint", "64bit", "bytes", "gstart", "gend", "32bit"};
// The range check is needed because the three low bits of a tag can also be 6 or 7, and because
// type_wire holds -1 for a field without a type.
const char* wire_name(int w) { return w >= 0 && w < 6 ? wire_names[w] : "<unknown>"; }

// Field types by their descriptor numbers; 0 is a field whose type the schema left out.
enum FType {
    // make_field casts the descriptor's type number straight to these values, so the order is
    // fixed by protobuf: tDouble is 1 and tSInt64 is 18. tCount is the length of the three tables
    // below.
    tNone = 0, tDouble, tFloat, tInt64, tUInt64, tInt32, tFixed64, tFixed32, tBool, tString, tGroup, tMessage,
    tBytes, tUInt32, tEnum, tSFixed32, tSFixed64, tSInt32, tSInt64, tCount
};
// Indexed by FType, as are type_wire and type_fmt; a change to the enum has to be made at the same
// position in each of them.
const char* const type_names[] = {"<unknown>", "double", "float",  "int64",  "uint64",   "int32",   "fixed64",
                                  "fixed32",   "bool",   "string", "group",  "message",  "bytes",   "uint32",
                                  "enum",      "sfixed32", "sfixed64", "sint32", "sint64"};
// The wire type of a single value. The -1 for tNone equals no wire type a tag can carry, so a
// field without a type fails the comparison in Decoder::field. A packed list travels as kBytes
// whatever its element's entry here says.
const int type_wire[] = {-1, k64, k32, kVarint, kVarint, kVarint, k64, k32, kVarint, kBytes, kGStart, kBytes,
                         kBytes, kVarint, kVarint, k32, k64, kVarint, kVarint};
// The pack/unpack format letter of each type.
const char type_fmt[] = {'!', 'F', 'f', 'I', 'U', 'i', 'X', 'x', 'b', 't', 'g', 'S', 's', 'u', 'v', 'y', 'Y', 'j', 'J'};

// Packed lists join their values without tags, which works for varints and fixed-width numbers.
// The decoder asks this too, so that it takes a packed list for a field declared unpacked.
bool packable(int t) { return t != tString && t != tBytes && t != tMessage && t != tGroup && t != tNone; }

// Writes seven bits at a time, lowest first, with the high bit set on each byte that has a
// successor. For 300 the loop writes 0x2C | 0x80 = 0xAC and leaves 2, so the result is AC 02. Zero
// still gives one byte.
inline void put_varint(std::string& out, uint64_t v) {
    // Ten bytes are enough: nine hold 63 bits and the tenth holds the last one.
    char b[10];
    int n = 0;
    while (v >= 0x80) {
        b[n++] = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    b[n++] = char(v);
    out.append(b, size_t(n));
}
// Shifting the bytes out gives little-endian order, as the wire format wants, whatever the byte
// order of the machine: 1 becomes 01 00 00 00.
inline void put_fixed32(std::string& out, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    out.append(b, 4);
}
inline void put_fixed64(std::string& out, uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char(v >> (8 * i));
    out.append(b, 8);
}
// Maps small negative numbers to small unsigned ones, so that their varints stay short: 0, -1, 1,
// -2 become 0, 1, 2, 3. The right shift gives all ones for a negative number, and the left shift
// is done unsigned to avoid signed overflow.
inline uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
// Undoes zigzag: the lowest bit, negated, is either zero or a mask of all ones. For 3 this is 1 ^
// -1, which is -2.
inline int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }
inline uint32_t zigzag32(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }
inline int32_t unzigzag32(uint32_t v) { return int32_t(v >> 1) ^ -int32_t(v & 1); }

// Writes a length prefix for the bytes appended since `at` (where one byte was reserved).
void close_length(std::string& out, size_t at) {
    // The reserved byte itself does not count towards the length.
    size_t len = out.size() - at - 1;
    // Up to 127 bytes the length fits the reserved byte and nothing has to move.
    if (len < 0x80) {
        out[at] = char(len);
        return;
    }
    // A longer length puts its first byte in the reserved place and inserts the rest, which shifts
    // the payload: 300 writes AC there and inserts 02. Offsets past this point go stale, while
    // earlier ones hold, so nested values have to be closed from the innermost outwards; the outer
    // length then counts the inner one at its final size.
    std::string v;
    put_varint(v, len);
    out[at] = v[0];
    out.insert(at + 1, v, 1, std::string::npos);
}

// A view of bytes being read; offsets in messages count from 1 at `base`.
struct Reader {
    // Stays at the start of the whole input while readers for nested values narrow p and end, so
    // the offsets in error messages count from the outermost bytes.
    const uint8_t* base;
    const uint8_t* p;
    const uint8_t* end;
    size_t offset(const uint8_t* at) const { return size_t(at - base) + 1; }
    // On failure v is left alone but p has already moved, so callers that report a position save
    // it first. Both data that ends midway and a number too long for 64 bits give false.
    bool varint(uint64_t& v) {
        uint64_t r = 0;
        for (int shift = 0; shift < 70 && p < end; shift += 7) {
            uint8_t b = *p++;
            // The tenth byte has room for bit 63 alone. A value above 1 there would overflow or
            // announce an eleventh byte.
            if (shift == 63 && b > 1) return false;
            r |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                v = r;
                return true;
            }
        }
        return false;
    }
    bool fixed(int n, uint64_t& v) {
        // Checked before reading, so that a failure leaves p where it was.
        if (end - p < n) return false;
        v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
        p += n;
        return true;
    }
};

// ---- numbers from Lua values ----

// "#"-prefixed, signed, decimal or "0x" hexadecimal integer text; wraps into 64 bits.
bool parse_integer(std::string_view s, uint64_t& out) {
    // Some results: "#0x10" gives 16, "--5" gives 5, and "-1" gives the 64-bit pattern of all
    // ones, which casts back to -1.
    size_t i = 0;
    if (i < s.size() && s[i] == '#') ++i;
    bool neg = false;
    while (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-') neg = !neg;
        ++i;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects text with no digits after its prefixes, such as "", "#", "-" or "0x".
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        uint64_t next = v * uint64_t(base) + uint64_t(d);
        if ((next - uint64_t(d)) / uint64_t(base) != v) return false;  // more than 64 bits
        v = next;
    }
    // Negation is done modulo 2^64, so the result is the two's complement pattern of the negative
    // number.
    out = neg ? uint64_t(0) - v : v;
    return true;
}

bool number_to_integer(double d, uint64_t& out) {
    // Accepts the signed and the unsigned 64-bit ranges together, from -2^63 up to just below
    // 2^64. The condition is written negated so that NaN, for which each comparison is false, is
    // refused as well; floor then refuses fractions.
    if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0) || std::floor(d) != d) return false;
    // Values below 2^63 go through int64_t because converting a negative double directly to an
    // unsigned type is undefined; larger ones do not fit int64_t and are converted directly.
    out = d < 9223372036854775808.0 ? uint64_t(int64_t(d)) : uint64_t(d);
    return true;
}

// An integer argument: a number, or a numeric ("#") text. `what` names it in messages.
uint64_t check_integer(lua_State* L, int idx, const std::string& what) {
    // The result is a 64-bit pattern that the caller reads as signed or unsigned. A case that
    // finds no value ends in fail(), which does not return, so no case runs on into the next.
    uint64_t v = 0;
    switch (lua_type(L, idx)) {
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx)) return uint64_t(lua_tointeger(L, idx));
            // Floats pass when they are whole, so 3.0 is taken as 3 and 3.5 is an error.
            if (number_to_integer(lua_tonumber(L, idx), v)) return v;
            fail("integer format error: number has no integer representation ({})", what);
        case LUA_TSTRING: {
            size_t n;
            const char* s = lua_tolstring(L, idx, &n);
            // Integer text is tried first, because it reaches the full unsigned range and knows
            // the "#" prefix; Lua's own number syntax comes second and adds forms such as "1e3",
            // which gives 1000.
            if (parse_integer({s, n}, v)) return v;
            lua_Number d;
            // lua_stringtonumber pushes the number only when it succeeds, so the pop belongs
            // inside this branch.
            if (lua_stringtonumber(L, s) != 0) {
                d = lua_tonumber(L, -1);
                lua_pop(L, 1);
                if (number_to_integer(d, v)) return v;
            }
            fail("number/'#number' expected for {}, got string", what);
        }
        default: fail("number/'#number' expected for {}, got {}", what, luaL_typename(L, idx));
    }
}

// Takes a Lua number, a "#" integer text or text in Lua's number syntax. The "#" form is read as
// signed, so "#-2" gives -2.0.
double check_number(lua_State* L, int idx, const std::string& what) {
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_tonumber(L, idx);
    if (lua_type(L, idx) == LUA_TSTRING) {
        size_t n;
        const char* s = lua_tolstring(L, idx, &n);
        uint64_t v;
        if (n && s[0] == '#' && parse_integer({s, n}, v)) return double(int64_t(v));
        if (lua_stringtonumber(L, s) != 0) {
            double d = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return d;
        }
    }
    fail("number expected for {}, got {}", what, luaL_typename(L, idx));
}

// ---- schema ----

struct Type;

// Fields lie by value in Type::fields, so a pointer to one holds only until that vector is changed
// or sorted again. pb_clear copies a field's name before erasing for this reason.
struct Field {
    std::string name;
    int32_t number = 0;
    uint8_t type = tNone;
    // proto3_optional marks a field with explicit presence: its zero value is written out and no
    // default is filled in for it.
    bool repeated = false, packed = false, ext = false, proto3_optional = false, has_default = false;
    // An index into the oneofs of the message that holds the field, or -1 for none. define_message
    // checks the range, because the code that reads the index does not.
    int oneof = -1;
    // Kept as the descriptor's text and parsed when push_default_value needs it; it stays empty
    // without an explicit default.
    std::string default_text;
    // Not owned. It points at an entry of State::types, whose address does not change, and the
    // entry may still be an undefined placeholder. Null when the descriptor gives no type name.
    Type* sub = nullptr;  // the message or enum type named by the field
};

struct EnumValue {
    std::string name;
    int32_t number;
};

// Serves messages and enums alike: is_enum decides whether by_name holds positions in fields or in
// values, and the name lookups answer null for the wrong kind. After a change to fields or values
// reindex() has to run, or the lookup tables point at wrong entries.
struct Type {
    std::string name;      // ".pkg.Msg"
    std::string basename;  // "Msg"
    bool defined = false;  // a loaded schema defines it (otherwise only referenced)
    bool cleared = false;  // dropped by pb.clear: fields of this type are left out
    bool is_enum = false, is_map = false, proto3 = false;
    std::vector<Field> fields;  // by number
    std::vector<std::string> oneofs;
    std::vector<EnumValue> values;  // declaration order
    std::unordered_map<std::string, int> by_name;
    std::vector<int> dense;  // field index by number, for small numbers
    // Holds the numbers that dense does not take: negative ones and those from 1024 up.
    std::unordered_map<int32_t, int> sparse;
    std::unordered_map<int32_t, int> value_by_number;  // index into values (the last alias)
    // Mirror whether the state's hook tables hold a function for this type, which spares a table
    // lookup for each value. hook_common changes the flag together with the table.
    bool enc_hook = false, dec_hook = false;

    // Gaps in dense hold -1. A small number beyond the end of dense falls through to sparse, which
    // has no entry for it, and so gives null too.
    const Field* field(int32_t number) const {
        if (number >= 0 && size_t(number) < dense.size()) {
            int i = dense[size_t(number)];
            return i < 0 ? nullptr : &fields[size_t(i)];
        }
        auto it = sparse.find(number);
        return it == sparse.end() ? nullptr : &fields[size_t(it->second)];
    }
    // The enum check is needed because by_name would then give a position in values, not in
    // fields.
    const Field* field(std::string_view n) const {
        auto it = by_name.find(std::string(n));
        return it == by_name.end() || is_enum ? nullptr : &fields[size_t(it->second)];
    }
    const EnumValue* value(std::string_view n) const {
        auto it = by_name.find(std::string(n));
        return it == by_name.end() || !is_enum ? nullptr : &values[size_t(it->second)];
    }
    // The map is keyed by 32 bits, so the number is compared whole as well: 2^32 + 1 would be cut
    // down to 1 and must not be taken for the value 1.
    const EnumValue* value(int64_t number) const {
        auto it = value_by_number.find(int32_t(number));
        return it == value_by_number.end() || int64_t(int32_t(number)) != number ? nullptr : &values[size_t(it->second)];
    }
    // Rebuilds the lookup tables from fields or values. Sorting by number also fixes the order in
    // which fields are encoded and in which pb.pack and pb.unpack line up their values.
    void reindex() {
        std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.number < b.number; });
        by_name.clear();
        dense.clear();
        sparse.clear();
        value_by_number.clear();
        if (is_enum) {
            for (size_t i = 0; i < values.size(); ++i) {
                // Later entries overwrite earlier ones, so with A = 1 and B = 1 both names give 1
                // but the number 1 gives B.
                by_name[values[i].name] = int(i);
                value_by_number[values[i].number] = int(i);
            }
            return;
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            by_name[fields[i].name] = int(i);
            int32_t n = fields[i].number;
            // The limit keeps dense at no more than 1024 entries, even when a field number runs
            // into the millions.
            if (n >= 0 && n < 1024) {
                if (dense.size() <= size_t(n)) dense.resize(size_t(n) + 1, -1);
                dense[size_t(n)] = int(i);
            } else {
                sparse[n] = int(i);
            }
        }
    }
};

// Auto is settled for each message by fill_defaults: Copy for proto3 types, None for the others.
// Copy writes the defaults into the decoded table, while Metatable lets them show through __index.
enum class Defaults { Auto, None, Copy, Metatable };
// How push_int64 gives numbers outside 0 to 2^32 - 1; smaller ones stay Lua integers in each mode.
enum class Int64As { Number, String, Hex };

// One schema database with its options ("pb.State" userdata). Its user values hold the decode
// hooks, the encode hooks and the default tables, each a table keyed by full type name.
struct State {
    // Keyed by full name with the leading dot. Types are held by pointer so that growing the map
    // does not move them; Field::sub and references held during loading depend on it.
    std::unordered_map<std::string, std::unique_ptr<Type>> types;
    bool enum_as_name = true;
    Int64As int64 = Int64As::Number;
    Defaults defaults = Defaults::Auto;
    // hooks governs the decode hooks and enc_hooks the encode hooks. A function that was set does
    // not run until its switch is on.
    bool hooks = false, enc_hooks = false, encode_defaults = false, default_array = false, default_message = false;
    int busy = 0;  // encodes and decodes under way (a hook may call back into pb)

    // The leading dot may be left out: "pkg.Msg" is looked up as ".pkg.Msg". Types that are only
    // referenced, and cleared ones, count as missing.
    Type* find(std::string_view name) {
        if (name.empty()) return nullptr;
        std::string key;
        if (name[0] != '.') key.reserve(name.size() + 1), key += '.';
        key += name;
        auto it = types.find(key);
        return it == types.end() || !it->second->defined ? nullptr : it->second.get();
    }
    // Makes an undefined placeholder when the name is new, so a field can point at a type that is
    // defined later; the definition then fills in the same object.
    Type& get(const std::string& full) {
        auto& slot = types[full];
        if (!slot) {
            slot = std::make_unique<Type>();
            slot->name = full;
            auto dot = full.rfind('.');
            slot->basename = full.substr(dot == std::string::npos ? 0 : dot + 1);
        }
        return *slot;
    }
};

// User value slots count from 1; kUserValues is their number, not a slot of its own.
enum { kDecHooks = 1, kEncHooks = 2, kDefaults = 3, kUserValues = 3 };
// Its address serves as the registry key, and its content is not used.
char current_state_key;
constexpr const char* kStateMeta = "pb.State";
constexpr const char* kBufferMeta = "pb.Buffer";
constexpr const char* kSliceMeta = "pb.Slice";

// Lua frees the memory of the userdata but knows nothing of the C++ object built in it, so the
// destructor has to be called here.
int state_gc(lua_State* L) {
    static_cast<State*>(luaL_checkudata(L, 1, kStateMeta))->~State();
    return 0;
}

// Leaves the userdata on the stack and returns the object inside it, which lives as long as Lua
// can reach the userdata.
State* new_state(lua_State* L) {
    auto* S = new (lua_newuserdatauv(L, sizeof(State), kUserValues)) State();
    for (int i = 1; i <= kUserValues; ++i) {
        lua_newtable(L);
        lua_setiuservalue(L, -2, i);
    }
    // luaL_newmetatable pushes the metatable in either case but reports true only the first time.
    // __gc has to be in it before lua_setmetatable, since Lua marks an object for finalisation at
    // that moment.
    if (luaL_newmetatable(L, kStateMeta)) {
        lua_pushcfunction(L, state_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    return S;
}

// Pushes the current state (making an empty one when there is none) and returns it.
State* push_state(lua_State* L) {
    // The userdata found stays on the stack as the pushed state, so there is no pop on this path.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &current_state_key) == LUA_TUSERDATA)
        return static_cast<State*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    State* S = new_state(L);
    // One copy goes into the registry and the other stays on the stack for the caller.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &current_state_key);
    return S;
}

// ---- loading schemas ----

std::string resolve(State& S, const std::string& scope, const std::string& name) {
    // Names that start with a dot are already absolute.
    if (name.empty() || name[0] == '.') return name;
    // A relative name: the innermost enclosing scope that holds it, else the outermost.
    std::string s = scope;
    // With scope ".a.M" and name "T" this tries ".a.M.T", ".a.T" and ".T". The scope is cut at its
    // last dot each time round, and an empty scope ends the search.
    for (;;) {
        std::string cand = s + "." + name;
        auto it = S.types.find(cand);
        if (it != S.types.end()) return cand;
        if (s.empty()) return "." + name;
        auto dot = s.rfind('.');
        s = dot == std::string::npos ? std::string() : s.substr(0, dot);
    }
}

// The set is parsed with ParsePartialFromArray, which lets required parts be missing, so they are
// checked here. A message or enum field without a type name would leave Field::sub null.
bool valid_field(const gp::FieldDescriptorProto& f) {
    if (!f.has_name() || f.name().empty()) return false;
    if ((f.type() == gp::FieldDescriptorProto::TYPE_MESSAGE || f.type() == gp::FieldDescriptorProto::TYPE_ENUM) &&
        f.type_name().empty())
        return false;
    return true;
}

// Descends into nested messages, so one bad field at any depth rejects the whole file.
bool valid_message(const gp::DescriptorProto& m) {
    if (m.name().empty()) return false;
    for (auto& f : m.field())
        if (!valid_field(f)) return false;
    for (auto& f : m.extension())
        if (!valid_field(f) || f.extendee().empty()) return false;
    for (auto& e : m.enum_type())
        if (e.name().empty()) return false;
    for (auto& n : m.nested_type())
        if (!valid_message(n)) return false;
    return true;
}

bool valid_file(const gp::FileDescriptorProto& file) {
    for (auto& m : file.message_type())
        if (!valid_message(m)) return false;
    for (auto& e : file.enum_type())
        if (e.name().empty()) return false;
    for (auto& f : file.extension())
        if (!valid_field(f) || f.extendee().empty()) return false;
    return true;
}

struct Loader {
    State& S;
    // Set by file() for the file being read; make_field takes the packed default from it and
    // define_message copies it into the type.
    bool proto3;
    // Full names of the types touched, possibly repeated. load_schema drops their cached default
    // tables afterwards.
    std::vector<std::string>& changed;

    Field make_field(const gp::FieldDescriptorProto& fp, const std::string& scope) {
        Field f;
        f.name = fp.name();
        f.number = fp.number();
        // An absent type and a number past the known ones both become tNone, which keeps indexing
        // of the type tables in range.
        f.type = fp.has_type() && int(fp.type()) < int(tCount) ? uint8_t(fp.type()) : uint8_t(tNone);
        f.repeated = fp.label() == gp::FieldDescriptorProto::LABEL_REPEATED;
        f.proto3_optional = fp.proto3_optional();
        // protoc describes a proto3 optional field as the sole member of a made-up oneof. Skipping
        // that index keeps the made-up name out of decoded tables.
        if (fp.has_oneof_index() && !f.proto3_optional) f.oneof = fp.oneof_index();
        if (fp.has_default_value()) {
            f.has_default = true;
            f.default_text = fp.default_value();
        }
        if (!fp.type_name().empty()) {
            // Creates a placeholder when the named type is not there yet, so the order of types
            // within a set does not matter for this pointer.
            f.sub = &S.get(resolve(S, scope, fp.type_name()));
            // With a type name but no type, the kind is taken from what is known so far, and a
            // placeholder counts as a message. Enums are defined ahead of messages in each scope,
            // so those of the same scope are recognised.
            if (f.type == tNone) f.type = f.sub->is_enum ? tEnum : tMessage;
        }
        // An explicit option wins in either direction. Without one, repeated numeric fields are
        // packed in proto3 and unpacked otherwise.
        f.packed = fp.options().has_packed() ? fp.options().packed() : (proto3 && f.repeated && packable(f.type));
        return f;
    }

    // A redefinition fills the existing object again, so pointers from fields to this enum remain
    // valid. Its fields are cleared too, because the name may have stood for a message before.
    void define_enum(const gp::EnumDescriptorProto& e, const std::string& scope) {
        Type& t = S.get(scope + "." + e.name());
        t.defined = true;
        t.cleared = false;
        t.is_enum = true;
        t.fields.clear();
        t.values.clear();
        for (auto& v : e.value()) t.values.push_back({v.name(), v.number()});
        t.reindex();
        changed.push_back(t.name);
    }

    void define_message(const gp::DescriptorProto& m, const std::string& scope) {
        // The reference survives the nested definitions below although they add to the map, since
        // the map holds its types by pointer.
        Type& t = S.get(scope + "." + m.name());
        // Nested types come before the fields, so that relative type names in the fields resolve
        // to them and not to a type of the same name further out.
        for (auto& e : m.enum_type()) define_enum(e, t.name);
        for (auto& n : m.nested_type()) define_message(n, t.name);
        t.defined = true;
        t.cleared = false;
        t.is_enum = false;
        t.is_map = m.options().map_entry();
        t.proto3 = proto3;
        t.values.clear();
        // A redefinition replaces the type's own fields; extensions added by other files stay.
        std::erase_if(t.fields, [](const Field& f) { return !f.ext; });
        t.oneofs.clear();
        for (auto& o : m.oneof_decl()) t.oneofs.push_back(o.name());
        for (auto& fp : m.field()) {
            Field f = make_field(fp, t.name);
            // Drops an index past the declared oneofs; Decoder::message and push_field_info use it
            // without a check of their own.
            if (f.oneof >= int(t.oneofs.size())) f.oneof = -1;
            // A later field with the same number or name displaces the earlier one, extensions
            // included, so both lookups stay unambiguous.
            std::erase_if(t.fields, [&](const Field& g) { return g.number == f.number || g.name == f.name; });
            t.fields.push_back(std::move(f));
        }
        t.reindex();
        changed.push_back(t.name);
        // Extensions come last, when the message and its nested types are in place to be named or
        // extended.
        for (auto& x : m.extension()) extend(x, t.name);
    }

    // The target may still be a placeholder. It then keeps the extension until its definition
    // arrives, because define_message removes only fields not marked ext.
    void extend(const gp::FieldDescriptorProto& fp, const std::string& scope) {
        Type& target = S.get(resolve(S, scope, fp.extendee()));
        Field f = make_field(fp, scope);
        f.ext = true;
        // A oneof index would refer to another message's list, so extensions carry none.
        f.oneof = -1;
        std::erase_if(target.fields, [&](const Field& g) { return g.number == f.number || g.name == f.name; });
        target.fields.push_back(std::move(f));
        target.reindex();
        changed.push_back(target.name);
    }

    void file(const gp::FileDescriptorProto& fd) {
        proto3 = fd.syntax() == "proto3";
        // Package "a.b" becomes ".a.b" and no package becomes an empty scope, so appending "." and
        // a name gives a full name in both cases.
        std::string scope = fd.package().empty() ? "" : "." + fd.package();
        // Enums go first because make_field may have to ask whether a named type is one;
        // file-level extensions go last, once the messages they may name exist.
        for (auto& e : fd.enum_type()) define_enum(e, scope);
        for (auto& m : fd.message_type()) define_message(m, scope);
        for (auto& x : fd.extension()) extend(x, scope);
    }
};

// The 1-based offset at which bytes stop being a well-formed message of type d (0 when they are one).
size_t broken_at(const gp::Descriptor* d, Reader r, int depth) {
    while (r.p < r.end) {
        uint64_t tag;
        const uint8_t* at = r.p;
        // A failed varint has already moved the read position, so the offset comes from the saved
        // one.
        if (!r.varint(tag)) return r.offset(at);
        const uint8_t* value = r.p;
        uint64_t v;
        switch (int(tag & 7)) {
            case kVarint:
                if (!r.varint(v)) return r.offset(value);
                break;
            case k64:
                if (!r.fixed(8, v)) return r.offset(value);
                break;
            case k32:
                if (!r.fixed(4, v)) return r.offset(value);
                break;
            case kBytes: {
                // A length that runs past the end is reported at the length itself, not at the
                // data behind it.
                if (!r.varint(v) || v > uint64_t(r.end - r.p)) return r.offset(value);
                // The descriptor tells which length-delimited fields hold messages and need a look
                // inside. Strings and unknown fields have any content accepted.
                auto* f = d ? d->FindFieldByNumber(int(tag >> 3)) : nullptr;
                // Limits the recursion: content nested deeper than 64 levels is stepped over
                // without being examined.
                if (f && f->type() == gp::FieldDescriptor::TYPE_MESSAGE && depth < 64) {
                    // The inner reader keeps the outer base, so the offset found inside can be
                    // returned unchanged.
                    size_t inner = broken_at(f->message_type(), Reader{r.base, r.p, r.p + v}, depth + 1);
                    if (inner) return inner;
                }
                r.p += v;
                break;
            }
            default: return r.offset(value);
        }
    }
    return 0;
}

// Loads a serialized FileDescriptorSet; on bad bytes answers the offset where they broke off.
bool load_schema(lua_State* L, State& S, std::string_view bytes, size_t& offset) {
    // A hook that replaced a type would pull the field list away from the encode or decode walking
    // it. The state's userdata must be on the top of the stack when this function is called, since
    // the default tables are fetched from there.
    if (S.busy) fail("pb.load: cannot change schemas from a hook while encoding or decoding");
    gp::FileDescriptorSet set;
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The parser takes its size as an int, so larger input is refused before the cast.
    if (bytes.size() > size_t(INT32_MAX) || !set.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
        // The parser does not tell where it stopped, so the bytes are walked once more to find the
        // place. If the walk finds nothing wrong, the offset is one past the end.
        offset = broken_at(gp::FileDescriptorSet::descriptor(), Reader{data, data, data + bytes.size()}, 0);
        if (!offset) offset = bytes.size() + 1;
        return false;
    }
    offset = bytes.size() + 1;
    // The whole set is checked before the first type is touched, so a rejected set leaves the
    // schema as it was. The offset is then one past the end, because the bytes themselves were
    // well formed.
    for (auto& file : set.file())
        if (!valid_file(file)) return false;
    std::vector<std::string> changed;
    Loader loader{S, false, changed};
    for (auto& file : set.file()) loader.file(file);
    // Cached default tables of redefined types are stale.
    lua_getiuservalue(L, -1, kDefaults);
    // Setting a name to nil makes push_defaults build that table again on its next use. This also
    // drops a table that a script had put there.
    for (auto& name : changed) {
        lua_pushnil(L);
        lua_setfield(L, -2, name.c_str());
    }
    lua_pop(L, 1);
    return true;
}

// Serializes the descriptor schema compiled into the protobuf library and loads it by the ordinary
// path, so scripts can name types such as google.protobuf.FileDescriptorSet without loading
// anything.
void load_descriptor_types(lua_State* L, State& S) {
    gp::FileDescriptorProto proto;
    gp::FileDescriptorProto::descriptor()->file()->CopyTo(&proto);
    gp::FileDescriptorSet set;
    *set.add_file() = proto;
    size_t offset;
    load_schema(L, S, set.SerializeAsString(), offset);
}

// ---- bytes arguments: strings, buffers and slices ----

struct Buffer {
    // The bytes packed so far; encoding with a buffer and buffer.pack append at the end.
    std::string data;
};

// Owns a copy of its bytes, so later changes to the source do not reach it. From slice_reset_to
// on, levels holds at least one view, which cur() relies on; slice_leave and slice_delete keep it
// so.
struct Slice {
    struct View {
        // pos is the read position and moves from start towards end as values are read.
        size_t pos, start, end;  // 0-based; end is one past the last byte
    };
    std::string data;
    std::vector<View> levels;  // the current view last
    View& cur() { return levels.back(); }
};

// Returns a view and copies nothing: it holds while the argument stays on the stack and the buffer
// or slice is not changed.
std::string_view bytes_arg(lua_State* L, int idx, bool allow_nil = false) {
    if (allow_nil && lua_isnoneornil(L, idx)) return {};
    // Tests the exact type, because lua_tolstring would turn a number argument into a string in
    // its stack slot.
    if (lua_type(L, idx) == LUA_TSTRING) {
        size_t n;
        const char* s = lua_tolstring(L, idx, &n);
        return {s, n};
    }
    if (auto* b = static_cast<Buffer*>(luaL_testudata(L, idx, kBufferMeta))) return b->data;
    if (auto* s = static_cast<Slice*>(luaL_testudata(L, idx, kSliceMeta))) {
        // A slice contributes its unread part, from the read position to the end of the current
        // view. Reading through this view does not move the position.
        auto& v = s->cur();
        return std::string_view(s->data).substr(v.pos, v.end - v.pos);
    }
    fail("string/buffer/slice expected, got {}", luaL_typename(L, idx));
}

// ---- pushing decoded numbers ----

void push_int64(lua_State* L, const State& S, uint64_t v, bool is_signed) {
    // Numbers from 0 to 2^32 - 1 are pushed as integers in each mode, so the text forms appear for
    // large values and for negative signed ones.
    bool small = is_signed ? int64_t(v) >= 0 && v <= 0xFFFFFFFFu : v <= 0xFFFFFFFFu;
    if (S.int64 == Int64As::Number || small) {
        // In Number mode an unsigned value from 2^63 up shows as a negative Lua integer with the
        // same bits, which encodes back to the same bytes.
        lua_pushinteger(L, lua_Integer(v));
    } else if (S.int64 == Int64As::String) {
        // The "#" lets check_integer read the text back as an exact integer. A signed -1 becomes
        // "#-1" here and "#0xFFFFFFFFFFFFFFFF" in the hexadecimal mode.
        auto s = is_signed ? fmt::format("#{}", int64_t(v)) : fmt::format("#{}", v);
        lua_pushlstring(L, s.data(), s.size());
    } else {
        auto s = fmt::format("#0x{:X}", v);
        lua_pushlstring(L, s.data(), s.size());
    }
}

// ---- hooks and default tables ----

// Calls the hook at the stack top with the value below it; leaves the replacement
// (or the value, when the hook answers nil) on the top.
void call_hook(lua_State* L) {
    lua_pushvalue(L, -2);  // value, hook, value
    // The protected call keeps a script error from jumping over the C++ objects of the encode or
    // decode under way; it goes on as a PbError, which unwinds them.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        // The text is copied before the pop, since Lua may collect the string once it is off the
        // stack. An error value that is not text gets the fixed message.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in a pb hook";
        // Removes the error value and the original value beneath it.
        lua_pop(L, 2);
        throw PbError(msg);
    }
    if (lua_isnil(L, -1)) lua_pop(L, 1);
    else lua_remove(L, -2);
}

// Replaces the value at the top by the hook's answer when type t has a hook in table slot.
void run_hook(lua_State* L, int state_idx, int slot, const Type& t) {
    // state_idx has to be an absolute index, because the stack has grown by an unknown amount when
    // this runs. Whether hooks are enabled is for the callers to check.
    lua_getiuservalue(L, state_idx, slot);
    lua_getfield(L, -1, t.name.c_str());
    lua_remove(L, -2);
    // Without a hook the value on the top stays as it was.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    call_hook(L);
}

// Pushes exactly one value in each case. A default text that cannot be read gives nil, and
// push_defaults then ends up with no entry for the field.
void push_default_value(lua_State* L, const State& S, const Field& f) {
    const std::string& d = f.default_text;
    switch (f.type) {
        case tEnum: {
            if (!f.sub) {
                lua_pushinteger(L, 0);
                return;
            }
            // Without an explicit default the value numbered 0 stands in. If the enum has no such
            // value, plain 0 is pushed.
            const EnumValue* v = f.has_default ? f.sub->value(std::string_view(d)) : f.sub->value(int64_t(0));
            if (!v) {
                if (f.has_default) lua_pushnil(L);
                else lua_pushinteger(L, 0);
            } else if (S.enum_as_name) {
                lua_pushlstring(L, v->name.data(), v->name.size());
            } else {
                lua_pushinteger(L, v->number);
            }
            return;
        }
        case tBool:
            if (!f.has_default) lua_pushboolean(L, 0);
            else if (d == "true") lua_pushboolean(L, 1);
            else if (d == "false") lua_pushboolean(L, 0);
            else lua_pushnil(L);
            return;
        case tString:
        case tBytes: lua_pushlstring(L, d.data(), d.size()); return;
        // "inf", "-inf" and "nan" are how descriptors spell these values, and Lua's number syntax
        // does not read them. Other text is pushed as a float, so "1" gives 1.0.
        case tDouble:
        case tFloat:
            if (!f.has_default) lua_pushnumber(L, 0.0);
            else if (d == "inf") lua_pushnumber(L, HUGE_VAL);
            else if (d == "-inf") lua_pushnumber(L, -HUGE_VAL);
            else if (d == "nan") lua_pushnumber(L, NAN);
            else if (lua_stringtonumber(L, d.c_str()) != 0) lua_pushnumber(L, lua_tonumber(L, -1)), lua_remove(L, -2);
            else lua_pushnil(L);
            return;
        default: {
            uint64_t v = 0;
            if (f.has_default && !parse_integer(d, v)) {
                lua_pushnil(L);
                return;
            }
            // Signedness affects only how push_int64 shows values beyond the small range, so the
            // 32-bit unsigned types need no mention here.
            bool is_signed = f.type != tUInt64 && f.type != tFixed64;
            push_int64(L, S, v, is_signed);
        }
    }
}

// Pushes the default table of t: explicit defaults, and the zero values of proto3 scalars; its
// __index is itself so it can serve as a metatable.
void push_defaults(lua_State* L, int state_idx, const State& S, const Type& t) {
    lua_getiuservalue(L, state_idx, kDefaults);
    // A table found here was built earlier or set by a script through pb.defaults; the latter then
    // replaces the schema's defaults.
    if (lua_getfield(L, -1, t.name.c_str()) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, int(t.fields.size()) + 1);
    if (t.is_enum) {
        // For an enum the table maps value names to numbers.
        for (auto& v : t.values) {
            lua_pushinteger(L, v.number);
            lua_setfield(L, -2, v.name.c_str());
        }
    } else {
        for (auto& f : t.fields) {
            // These fields have no scalar default: absence has a meaning of its own for oneof
            // members and proto3 optional fields, and fill_defaults and default_messages deal with
            // lists and messages.
            if (f.repeated || f.type == tMessage || f.type == tGroup || f.type == tNone || f.oneof >= 0 ||
                f.proto3_optional)
                continue;
            // Outside proto3, a field without an explicit default stays absent from the table.
            if (!f.has_default && !t.proto3) continue;
            push_default_value(L, S, f);
            lua_setfield(L, -2, f.name.c_str());
        }
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    // Stores the table under the type's name for later calls while a second reference stays on the
    // stack as the result.
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, t.name.c_str());
    lua_remove(L, -2);
}

// ---- encoding ----

struct Encoder {
    lua_State* L;
    State& S;
    // Absolute stack index of the State userdata, from which run_hook fetches its tables.
    int state_idx;
    std::string& out;
    // Counts open messages. It is not wound back when an error is thrown, since the encoder is
    // given up then.
    int depth = 0;

    std::string what(const Field& f) { return fmt::format("field '{}'", f.name); }

    uint64_t enum_value(const Field& f, int idx) {
        // The hook works on a pushed copy, so its answer replaces the copy and the caller's stack
        // slot keeps the original. The copy is popped once its number has been read.
        if (f.sub && S.enc_hooks && f.sub->enc_hook) {
            lua_pushvalue(L, idx);
            run_hook(L, state_idx, kEncHooks, *f.sub);
            uint64_t v = enum_value_raw(f, lua_gettop(L));
            lua_pop(L, 1);
            return v;
        }
        return enum_value_raw(f, idx);
    }
    // A string is tried as a value name first and as integer text second, so "#3" can stand for a
    // number that has no name. The number is widened with its sign, which gives a negative value
    // ten bytes on the wire.
    uint64_t enum_value_raw(const Field& f, int idx) {
        int t = lua_type(L, idx);
        if (t == LUA_TSTRING) {
            size_t n;
            const char* s = lua_tolstring(L, idx, &n);
            if (f.sub)
                if (auto* v = f.sub->value(std::string_view(s, n))) return uint64_t(int64_t(v->number));
            uint64_t v;
            if (parse_integer({s, n}, v)) return v;
            fail("can not encode unknown enum '{}' at field '{}'", std::string_view(s, n), f.name);
        }
        if (t != LUA_TNUMBER) fail("number/string expected at enum field '{}', got {}", f.name, luaL_typename(L, idx));
        return check_integer(L, idx, what(f));
    }

    // Takes any number that fits 32 bits as either signed or unsigned, from -2^31 to 2^32 - 1. An
    // int32 field given 4294967295 therefore writes -1, and a uint32 field given -1 writes
    // 4294967295.
    uint64_t int32_value(const Field& f, int idx, bool is_unsigned) {
        uint64_t v = check_integer(L, idx, what(f));
        auto s = int64_t(v);
        if (s < INT32_MIN || s > int64_t(UINT32_MAX))
            fail("integer {} out of range for {} {}", s, type_names[f.type], what(f));
        // The signed form is widened to 64 bits because protobuf writes a negative int32 as a
        // ten-byte varint; the unsigned form stays within 32 bits and five bytes.
        return is_unsigned ? uint64_t(uint32_t(v)) : uint64_t(int64_t(int32_t(uint32_t(v))));
    }

    // Encodes the value at idx as f's payload, without a tag. False: left out as a default.
    bool scalar(const Field& f, int idx, bool skip_default, std::string& o) {
        switch (f.type) {
            case tInt32:
            case tUInt32:
            case tEnum: {
                uint64_t v = f.type == tEnum ? enum_value(f, idx) : int32_value(f, idx, f.type == tUInt32);
                // Decided before anything is written to o, so a false result means o is unchanged.
                // value() relies on this and removes the tag alone.
                if (skip_default && v == 0) return false;
                put_varint(o, v);
                return true;
            }
            case tSInt32: {
                auto v = int32_t(uint32_t(int32_value(f, idx, false)));
                if (skip_default && v == 0) return false;
                put_varint(o, zigzag32(v));
                return true;
            }
            case tInt64:
            case tUInt64:
            case tSInt64:
            case tFixed64:
            case tSFixed64: {
                uint64_t v = check_integer(L, idx, what(f));
                if (skip_default && v == 0) return false;
                if (f.type == tSInt64) put_varint(o, zigzag(int64_t(v)));
                else if (f.type == tFixed64 || f.type == tSFixed64) put_fixed64(o, v);
                else put_varint(o, v);
                return true;
            }
            case tFixed32:
            case tSFixed32: {
                // Both fixed types write the low 32 bits, so -1 becomes FF FF FF FF; the sign
                // matters only when reading.
                uint64_t v = int32_value(f, idx, true);
                if (skip_default && v == 0) return false;
                put_fixed32(o, uint32_t(v));
                return true;
            }
            case tBool: {
                // No conversion by truthiness: 0, "" and "false" are errors, not booleans.
                if (lua_type(L, idx) != LUA_TBOOLEAN)
                    fail("boolean expected for field '{}', got {}", f.name, luaL_typename(L, idx));
                bool b = lua_toboolean(L, idx);
                if (skip_default && !b) return false;
                o.push_back(char(b));
                return true;
            }
            case tDouble:
            case tFloat: {
                double d = check_number(L, idx, what(f));
                // Negative zero has a bit pattern other than the default's and is written out,
                // which keeps its sign through a round trip.
                if (skip_default && d == 0.0 && !std::signbit(d)) return false;
                if (f.type == tDouble) {
                    uint64_t u;
                    // Copies the bit pattern; a cast would convert the number instead.
                    std::memcpy(&u, &d, 8);
                    put_fixed64(o, u);
                } else {
                    auto fl = float(d);
                    uint32_t u;
                    std::memcpy(&u, &fl, 4);
                    put_fixed32(o, u);
                }
                return true;
            }
            default: fail("unknown type {} for field '{}'", type_names[f.type], f.name);
        }
    }

    // The field number sits above the three bits of the wire type: field 5 as bytes gives 5 * 8 +
    // 2 = 0x2A.
    void tag(const Field& f, int wire) { put_varint(out, (uint64_t(uint32_t(f.number)) << 3) | uint64_t(wire)); }

    // One value of f (a single field, or one element of a repeated one).
    void value(const Field& f, int idx, bool skip_default) {
        switch (f.type) {
            case tString:
            case tBytes: {
                // Numbers are refused, not converted. lua_tolstring would change the stack slot in
                // place, and when that slot is a map key it would upset the lua_next loop in
                // map().
                if (lua_type(L, idx) != LUA_TSTRING)
                    fail("string expected for field '{}', got {}", f.name, luaL_typename(L, idx));
                size_t n;
                const char* s = lua_tolstring(L, idx, &n);
                if (skip_default && n == 0) return;
                tag(f, kBytes);
                put_varint(out, n);
                out.append(s, n);
                return;
            }
            case tMessage: {
                if (!f.sub) fail("unknown type <unknown>");
                int top = lua_gettop(L);
                // The hook's answer lands on the top and idx moves to it, so the type check below
                // applies to what the hook returned. lua_settop at the end drops it again.
                if (S.enc_hooks && f.sub->enc_hook) {
                    lua_pushvalue(L, idx);
                    run_hook(L, state_idx, kEncHooks, *f.sub);
                    idx = lua_gettop(L);
                }
                if (lua_type(L, idx) != LUA_TTABLE)
                    fail("table expected at field '{}', got {}", f.name, luaL_typename(L, idx));
                tag(f, kBytes);
                // The message is written in place behind one reserved byte, and close_length sets
                // the real length afterwards, so no second buffer is needed for nested content.
                size_t at = out.size();
                out.push_back(0);
                message(*f.sub, idx);
                close_length(out, at);
                lua_settop(L, top);
                return;
            }
            case tNone:
            case tGroup: fail("unknown type {}", type_names[f.type]);
            default: {
                // The tag goes out before it is known whether the value is a default to be left
                // out; cutting back to this size removes the tag again.
                size_t before = out.size();
                tag(f, type_wire[f.type]);
                if (!scalar(f, idx, skip_default, out)) out.resize(before);
            }
        }
    }

    void map(const Field& f, int idx) {
        const Type& entry = *f.sub;
        // In a protobuf map entry the key is field 1 and the value is field 2.
        const Field* kf = entry.field(1);
        const Field* vf = entry.field(2);
        if (!kf || !vf) fail("bad map entry type '{}'", entry.name);
        lua_pushnil(L);
        // idx must be an absolute index, since the key stays on the stack between rounds. Lua's
        // traversal order is unspecified, so equal tables may give their entries in a different
        // order.
        while (lua_next(L, idx)) {
            tag(f, kBytes);
            size_t at = out.size();
            out.push_back(0);
            // The key and the value are written even when they are zero or empty, because
            // skip_default is false here.
            value(*kf, lua_gettop(L) - 1, false);
            value(*vf, lua_gettop(L), false);
            close_length(out, at);
            // Pops the value and leaves the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
    }

    void field(const Field& f, int idx) {
        if (f.repeated) {
            if (lua_type(L, idx) != LUA_TTABLE)
                fail("table expected at field '{}', got {}", f.name, luaL_typename(L, idx));
            // Maps are repeated entry messages in the schema but keyed tables in Lua, so they part
            // from the list path here.
            if (f.sub && f.sub->is_map && f.type == tMessage) return map(f, idx);
            // The raw length and raw reads below ignore metamethods, so the elements stored in the
            // table itself are what gets written.
            auto n = lua_Integer(lua_rawlen(L, idx));
            if (f.packed && packable(f.type)) {
                // proto2 writes an empty list too, so that it decodes as an empty table again;
                // proto3 decodes absent lists as empty ones anyway.
                if (n == 0 && implicit_presence) return;
                tag(f, kBytes);
                size_t at = out.size();
                out.push_back(0);
                // Elements follow one another without tags. Defaults are not skipped, since
                // leaving out a zero would shift the elements after it.
                for (lua_Integer i = 1; i <= n; ++i) {
                    lua_rawgeti(L, idx, i);
                    scalar(f, lua_gettop(L), false, out);
                    lua_pop(L, 1);
                }
                close_length(out, at);
                return;
            }
            // In an unpacked list each element carries its own tag, and zero elements are written
            // for the same reason as in the packed form.
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, idx, i);
                value(f, lua_gettop(L), false);
                lua_pop(L, 1);
            }
            return;
        }
        value(f, idx, skip_defaults_for(f));
    }

    // Whether the message being written leaves out zero values, as proto3 does. message() sets it
    // for each type; pb_pack calls field() directly and so sets it itself.
    bool implicit_presence = false;
    // Members of a oneof, proto3 optional fields and extensions are excluded because for them a
    // zero that is present differs from an absent one.
    bool skip_defaults_for(const Field& f) const {
        return implicit_presence && !S.encode_defaults && f.oneof < 0 && !f.proto3_optional && !f.ext;
    }

    void message(const Type& t, int idx) {
        // A table that contains itself would otherwise recurse without end.
        if (++depth > 100) fail("message nested too deep (or a cyclic table) in type '{}'", t.name);
        // Every nesting level leaves values on the Lua stack, which grows only on request.
        if (!lua_checkstack(L, 10)) fail("stack overflow encoding type '{}'", t.name);
        // Pushing names and values would shift what a negative index refers to.
        idx = lua_absindex(L, idx);
        // Saved and restored because a message of one syntax may contain messages of the other.
        bool saved = implicit_presence;
        implicit_presence = t.proto3;
        for (const Field& f : t.fields) {
            if (f.sub && f.sub->cleared) continue;
            lua_pushlstring(L, f.name.data(), f.name.size());
            // A raw read, so defaults that show through a metatable after decoding are not written
            // back as if they had been set.
            if (lua_rawget(L, idx) != LUA_TNIL) field(f, lua_gettop(L));
            lua_pop(L, 1);
        }
        implicit_presence = saved;
        --depth;
    }

    // The top-level message at idx, after its encode hook.
    void root(const Type& t, int idx) {
        // Does what value() does for a nested message, but without tag and length, since the
        // outermost message has neither.
        int top = lua_gettop(L);
        if (S.enc_hooks && t.enc_hook) {
            lua_pushvalue(L, idx);
            run_hook(L, state_idx, kEncHooks, t);
            idx = lua_gettop(L);
        }
        if (lua_type(L, idx) != LUA_TTABLE) fail("table expected for type '{}', got {}", t.name, luaL_typename(L, idx));
        message(t, idx);
        lua_settop(L, top);
    }
};

// ---- decoding ----

struct Decoder {
    lua_State* L;
    State& S;
    int state_idx;
    // Covers the value being read. Nested messages, map entries and packed lists put a narrower
    // reader here and restore the outer one afterwards, so the readers below cannot run past the
    // inner end.
    Reader r;
    int depth = 0;

    // Reached when the tag's wire type does not fit the field's declared type. Both are named,
    // since a wrong schema is as likely a cause as damaged data.
    [[noreturn]] void mismatch(const Field& f, const uint8_t* at, int wire) {
        int expected = f.type < tCount ? type_wire[f.type] : -1;
        fail("type mismatch for {}field '{}' at offset {}, {} expected for type {}, got {}", f.repeated ? "repeated " : "",
             f.name, r.offset(at), wire_name(expected), type_names[f.type < tCount ? f.type : 0], wire_name(wire));
    }

    uint64_t varint() {
        const uint8_t* at = r.p;
        uint64_t v;
        if (!r.varint(v)) fail("invalid varint value at offset {}", r.offset(at));
        return v;
    }
    uint64_t fixed(int n) {
        const uint8_t* at = r.p;
        uint64_t v;
        if (!r.fixed(n, v)) fail("invalid fixed{} value at offset {}", n * 8, r.offset(at));
        return v;
    }
    // The length-delimited value at the read position; advances past it.
    Reader bytes() {
        const uint8_t* at = r.p;
        uint64_t n;
        if (!r.varint(n)) fail("invalid bytes length: 0 (at offset {})", r.offset(at));
        // Compared with the bytes left before the pointer is advanced, so a huge length cannot
        // produce a pointer beyond the data.
        if (n > uint64_t(r.end - r.p)) fail("unfinished bytes (len {} at offset {})", n, r.offset(r.p));
        // Keeps the outer base, so errors inside the value still report offsets in the whole
        // input.
        Reader sub{r.base, r.p, r.p + n};
        r.p += n;
        return sub;
    }

    // Skips an unknown field's value; false when the data ends inside it.
    bool skip(int wire) {
        uint64_t v;
        switch (wire) {
            case kVarint: return r.varint(v);
            case k64: return r.fixed(8, v);
            case k32: return r.fixed(4, v);
            case kBytes:
                if (!r.varint(v) || v > uint64_t(r.end - r.p)) return false;
                r.p += v;
                return true;
            case kGStart:
            case kGEnd: return true;  // group markers carry no bytes of their own
            default: return false;
        }
    }

    void enum_value(const Field& f, uint64_t v) {
        // A number without a name in the enum is pushed as a number, so values from a newer schema
        // are not lost.
        const EnumValue* ev = S.enum_as_name && f.sub ? f.sub->value(int64_t(v)) : nullptr;
        if (ev) lua_pushlstring(L, ev->name.data(), ev->name.size());
        else push_int64(L, S, v, false);
        // The enum's decode hook receives the name or number just pushed, and its answer takes
        // that place.
        if (S.hooks && f.sub && f.sub->dec_hook) run_hook(L, state_idx, kDecHooks, *f.sub);
    }

    // Pushes one value of f whose wire type matches.
    void value(const Field& f) {
        switch (f.type) {
            // Keeps the low 32 bits, so the ten-byte varint of a negative int32 comes back as that
            // negative number.
            case tInt32: lua_pushinteger(L, int32_t(varint())); break;
            case tUInt32: lua_pushinteger(L, uint32_t(varint())); break;
            case tSInt32: lua_pushinteger(L, unzigzag32(uint32_t(varint()))); break;
            case tInt64: push_int64(L, S, varint(), true); break;
            case tUInt64: push_int64(L, S, varint(), false); break;
            case tSInt64: push_int64(L, S, uint64_t(unzigzag(varint())), true); break;
            case tBool: lua_pushboolean(L, varint() != 0); break;
            case tEnum: enum_value(f, varint()); break;
            case tFixed32: lua_pushinteger(L, uint32_t(fixed(4))); break;
            case tSFixed32: lua_pushinteger(L, int32_t(uint32_t(fixed(4)))); break;
            case tFixed64: push_int64(L, S, fixed(8), false); break;
            case tSFixed64: push_int64(L, S, fixed(8), true); break;
            case tFloat: {
                auto u = uint32_t(fixed(4));
                float fl;
                std::memcpy(&fl, &u, 4);
                lua_pushnumber(L, fl);
                break;
            }
            case tDouble: {
                uint64_t u = fixed(8);
                double d;
                std::memcpy(&d, &u, 8);
                lua_pushnumber(L, d);
                break;
            }
            case tString:
            case tBytes: {
                Reader b = bytes();
                lua_pushlstring(L, reinterpret_cast<const char*>(b.p), size_t(b.end - b.p));
                break;
            }
            case tMessage: {
                Reader b = bytes();
                lua_createtable(L, 0, int(f.sub->fields.size()));
                // Taken after bytes() has moved past the nested message, so restoring it resumes
                // behind that message.
                Reader saved = r;
                r = b;
                // message() leaves its result in the slot of the table, a hook's answer included,
                // so exactly one value remains pushed as in the other cases.
                message(*f.sub, lua_gettop(L));
                r = saved;
                break;
            }
            default: fail("unknown type {}", type_names[f.type]);
        }
    }

    // The table at t[f.name], made (with the array or map metatable) when absent.
    int child_table(const Field& f, int t, bool is_map) {
        lua_pushlstring(L, f.name.data(), f.name.size());
        // A table already there is used again, which lets a list whose elements are spread over
        // the input, or that the caller's table already holds, be extended.
        if (lua_rawget(L, t) == LUA_TTABLE) return lua_gettop(L);
        lua_pop(L, 1);
        lua_newtable(L);
        lua_getiuservalue(L, state_idx, kDefaults);
        // "*map" and "*arr" name the metatables that a script can obtain or set through
        // pb.defaults. lua_setmetatable pops the metatable; the other branch has to pop the nil.
        if (lua_getfield(L, -1, is_map ? "*map" : "*arr") == LUA_TTABLE) lua_setmetatable(L, -3);
        else lua_pop(L, 1);
        lua_pop(L, 1);
        // The new table is stored under the field's name, and another reference to it stays on the
        // top for the caller.
        lua_pushlstring(L, f.name.data(), f.name.size());
        lua_pushvalue(L, -2);
        lua_rawset(L, t);
        return lua_gettop(L);
    }

    void map_entry(const Field& f, int t) {
        const Type& entry = *f.sub;
        const Field* kf = entry.field(1);
        const Field* vf = entry.field(2);
        if (!kf || !vf) fail("bad map entry type '{}'", entry.name);
        int m = child_table(f, t, true);
        Reader b = bytes();
        Reader saved = r;
        r = b;
        int top = lua_gettop(L);
        bool have_key = false, have_value = false;
        // Two nil slots for the key and the value, at top + 1 and top + 2. Fields may come in
        // either order, so each result is moved into its own slot.
        lua_pushnil(L);
        lua_pushnil(L);
        while (r.p < r.end) {
            uint64_t tg;
            if (!r.varint(tg)) break;
            int wire = int(tg & 7);
            const Field* ef = (tg >> 3) == 1 ? kf : (tg >> 3) == 2 ? vf : nullptr;
            if (!ef) {
                if (!skip(wire)) break;
                continue;
            }
            if (wire != type_wire[ef->type]) mismatch(*ef, r.p, wire);
            value(*ef);
            // A key or value that occurs twice overwrites the slot, so the last one counts.
            lua_replace(L, ef == kf ? top + 1 : top + 2);
            (ef == kf ? have_key : have_value) = true;
        }
        r = saved;
        // Encoders may leave out a zero key or value, so a missing one takes the default of its
        // type.
        if (!have_key) {
            push_default_value(L, S, *kf);
            lua_replace(L, top + 1);
        }
        if (!have_value) {
            if (vf->type == tMessage) lua_newtable(L);
            else push_default_value(L, S, *vf);
            lua_replace(L, top + 2);
        }
        // Storing under a nil key would raise a Lua error, so an entry whose default could not be
        // formed is dropped.
        if (!lua_isnil(L, top + 1) && !lua_isnil(L, top + 2)) lua_rawset(L, m);
        // Clears the map table and whatever is left above it, which restores the stack to its
        // height before the call.
        lua_settop(L, m - 1);
    }

    void field(const Field& f, int wire, int t) {
        const uint8_t* at = r.p;
        int expected = type_wire[f.type];
        // On the wire each map entry is a length-delimited message of its own, and one call
        // handles one entry.
        if (f.repeated && f.sub && f.sub->is_map && f.type == tMessage) {
            if (wire != kBytes) mismatch(f, at, wire);
            return map_entry(f, t);
        }
        if (f.repeated) {
            int arr = child_table(f, t, false);
            // New elements go behind those already there.
            auto n = lua_Integer(lua_rawlen(L, arr));
            // Decided by the wire type and not by the schema's packed flag, so either form is read
            // whichever way the field is declared.
            if (wire == kBytes && packable(f.type)) {
                Reader b = bytes();
                Reader saved = r;
                r = b;
                // The narrowed end makes an element that crosses the list's boundary an error
                // instead of letting it read on into the next field.
                while (r.p < r.end) {
                    value(f);
                    lua_rawseti(L, arr, ++n);
                }
                r = saved;
            } else {
                if (wire != expected) mismatch(f, at, wire);
                value(f);
                lua_rawseti(L, arr, n + 1);
            }
            lua_pop(L, 1);
            return;
        }
        if (wire != expected || f.type == tNone) mismatch(f, at, wire);
        // The key is pushed before the value because lua_rawset wants that order. A field that
        // occurs again overwrites its earlier value.
        lua_pushlstring(L, f.name.data(), f.name.size());
        value(f);
        lua_rawset(L, t);
    }

    void fill_defaults(const Type& t, int tbl) {
        Defaults mode = S.defaults;
        if (mode == Defaults::Auto) mode = t.proto3 ? Defaults::Copy : Defaults::None;
        if (mode == Defaults::Copy) {
            // Copies the defaults for names the table lacks, so what a caller's own table already
            // holds is kept.
            push_defaults(L, state_idx, S, t);
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                // The type is tested first because lua_tostring would turn a number key into a
                // string in place and break the traversal. "__index" belongs to the table's use as
                // a metatable and is not a field.
                if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__index") == 0) {
                    lua_pop(L, 1);
                    continue;
                }
                lua_pushvalue(L, -2);
                if (lua_rawget(L, tbl) == LUA_TNIL) {
                    lua_pop(L, 1);
                    // The stack goes from key, value to key, key, value, so that lua_rawset takes
                    // the upper pair and the lower key is left for lua_next.
                    lua_pushvalue(L, -2);
                    lua_insert(L, -2);
                    lua_rawset(L, tbl);
                } else {
                    lua_pop(L, 2);
                }
            }
            lua_pop(L, 1);
        } else if (mode == Defaults::Metatable) {
            // Absent fields read through __index while the table itself holds only what was
            // decoded.
            push_defaults(L, state_idx, S, t);
            lua_setmetatable(L, tbl);
        }
        // With the None mode and default_array off, a repeated field without elements stays nil;
        // otherwise it becomes an empty table.
        if (mode != Defaults::None || S.default_array) {
            for (auto& f : t.fields)
                if (f.repeated && !(f.sub && f.sub->cleared)) {
                    child_table(f, tbl, f.sub && f.sub->is_map && f.type == tMessage);
                    lua_pop(L, 1);
                }
        }
    }

    void default_messages(const Type& t, int tbl) {
        for (auto& f : t.fields) {
            // Members of a oneof are left alone, since filling one in would make it look chosen.
            if (f.repeated || f.type != tMessage || !f.sub || f.sub->cleared || f.oneof >= 0) continue;
            lua_pushlstring(L, f.name.data(), f.name.size());
            if (lua_rawget(L, tbl) == LUA_TNIL) {
                lua_pop(L, 1);
                lua_pushlstring(L, f.name.data(), f.name.size());
                lua_newtable(L);
                Reader saved = r;
                // An empty reader makes message() see no input, so the nested table receives just
                // its type's defaults.
                r.p = r.end;
                message(*f.sub, lua_gettop(L));
                r = saved;
                lua_rawset(L, tbl);
            } else {
                lua_pop(L, 1);
            }
        }
    }

    // Decodes the reader's bytes into the table at tbl; leaves the result (the table, or its
    // hook's answer) in place of the table.
    void message(const Type& t, int tbl, bool hook = true) {
        // tbl must be an absolute index. depth bounds the recursion that nested input could
        // otherwise drive until the C stack runs out.
        if (++depth > 100) fail("message nested too deep in type '{}'", t.name);
        if (!lua_checkstack(L, 12)) fail("stack overflow decoding type '{}'", t.name);
        // Defaults go in first and decoded fields overwrite them.
        fill_defaults(t, tbl);
        while (r.p < r.end) {
            uint64_t tg;
            // A tag that does not parse ends the message, as does an unknown field cut short.
            if (!r.varint(tg)) break;
            int wire = int(tg & 7);
            // Held in 64 bits and checked against INT32_MAX, so an oversized number is not cut
            // down to that of a real field.
            uint64_t number = tg >> 3;
            const Field* f = number <= uint64_t(INT32_MAX) ? t.field(int32_t(number)) : nullptr;
            // A field without a usable type is treated like an unknown one and skipped, so
            // pb.clear on a type does not stop messages that mention it from decoding.
            if (!f || (f->sub && f->sub->cleared) || (f->type == tMessage && !f->sub)) {
                if (!skip(wire)) break;
                continue;
            }
            if (f->type == tGroup) {
                if (!skip(wire)) break;
                continue;
            }
            field(*f, wire, tbl);
            // Records the chosen member under the oneof's name: after field "b" of oneof "kind",
            // the table also holds kind = "b". When several members arrive, the last one stays
            // recorded.
            if (f->oneof >= 0) {
                auto& o = t.oneofs[size_t(f->oneof)];
                lua_pushlstring(L, o.data(), o.size());
                lua_pushlstring(L, f->name.data(), f->name.size());
                lua_rawset(L, tbl);
            }
        }
        if (S.default_message) default_messages(t, tbl);
        // Runs once the fields and defaults are in place, so the hook sees the finished table. Its
        // answer is moved to tbl, where the caller expects the result.
        if (hook && S.hooks && t.dec_hook) {
            lua_pushvalue(L, tbl);
            run_hook(L, state_idx, kDecHooks, t);
            lua_replace(L, tbl);
        }
        --depth;
    }
};

// ---- the "pb" functions ----

struct Busy {
    State& S;
    // A counter and not a flag, because a hook may start an encode or decode of its own. The
    // destructor lowers it also when an error is thrown.
    explicit Busy(State& s) : S(s) { ++S.busy; }
    ~Busy() { --S.busy; }
};

// The current state, pushed after the first `slots` arguments (missing ones become nil); its
// index in *idx.
State& current(lua_State* L, int* idx, int slots = 0) {
    // The state is pushed right behind the arguments, so without padding it would take the place
    // of a missing one: pb.clear() would find the state where it looks for a type name. Functions
    // that pass no slots can tell from the index how many arguments came.
    if (lua_gettop(L) < slots) lua_settop(L, slots);
    State* S = push_state(L);
    *idx = lua_gettop(L);
    return *S;
}

// The reference stays good through an encode or decode, because loading and clearing are refused
// while one is under way.
Type& check_type(lua_State* L, State& S, int arg) {
    size_t n = 0;
    const char* s = lua_tolstring(L, arg, &n);
    if (!s) fail("type name expected, got {}", luaL_typename(L, arg));
    Type* t = S.find({s, n});
    if (!t) fail("type '{}' does not exists", std::string_view(s, n));
    return *t;
}

// pb.load(bytes) answers whether the schema was taken and an offset, which is one past the last
// byte on success and the place of the damage when the bytes are malformed.
int pb_load(lua_State* L) {
    return guarded_call(L, [L] {
        std::string_view bytes = bytes_arg(L, 1);
        int si;
        State& S = current(L, &si, 1);
        size_t offset;
        bool ok = load_schema(L, S, bytes, offset);
        lua_pushboolean(L, ok);
        lua_pushinteger(L, lua_Integer(offset));
        return 2;
    });
}

// Pushes a file's bytes, or nil and a message.
bool push_file(lua_State* L, const char* name) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends. The answer
    // tells the caller how many values were pushed: one for true, two for false.
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", name, std::strerror(errno));
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string data = std::move(ss).str();
    lua_pushlstring(L, data.data(), data.size());
    return true;
}

int pb_loadfile(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (!push_file(L, name)) return 2;
    // Puts the file's bytes where the name was and drops further arguments, so that pb_load sees
    // an ordinary call with one argument.
    lua_replace(L, 1);
    lua_settop(L, 1);
    return pb_load(L);
}

// pb.encode(type, table [, buffer]) answers the bytes, or the buffer with the bytes appended. An
// error leaves the buffer as it was, since the output is added at the end.
int pb_encode(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 3);
        Type& t = check_type(L, S, 1);
        Busy busy(S);
        auto* buf = static_cast<Buffer*>(luaL_testudata(L, 3, kBufferMeta));
        // Written apart and appended at the end: a hook may change the buffer meanwhile.
        std::string out;
        out.reserve(128);
        Encoder e{L, S, si, out};
        e.root(t, 2);
        if (buf) {
            buf->data += out;
            lua_pushvalue(L, 3);
        } else {
            lua_pushlstring(L, out.data(), out.size());
        }
        return 1;
    });
}

// Decodes data into the table at tbl. Bytes of a buffer or slice are copied first: a hook may
// change the object while the decode reads them.
int decode_into(lua_State* L, State& S, int si, const Type& t, std::string_view data, bool owned, int tbl,
                bool hook = true) {
    std::string copy;
    // owned says that the bytes cannot change, as with a Lua string still on the stack. With
    // decode hooks off no hook runs during the decode, so the copy is saved there as well.
    if (!owned && S.hooks) data = copy.assign(data);
    Busy busy(S);
    auto* p = reinterpret_cast<const uint8_t*>(data.data());
    Decoder d{L, S, si, Reader{p, p, p + data.size()}};
    d.message(t, tbl, hook);
    return 1;
}

// pb.decode(type [, bytes [, table]]) fills and answers the given table, or a new one. With nil
// for the bytes the result holds just the defaults.
int pb_decode(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 3);
        Type& t = check_type(L, S, 1);
        std::string_view data = bytes_arg(L, 2, true);
        // A second reference to the caller's table goes on the top, so a hook's answer replaces
        // that slot and becomes the result.
        if (lua_type(L, 3) == LUA_TTABLE) lua_pushvalue(L, 3);
        else lua_createtable(L, 0, int(t.fields.size()));
        decode_into(L, S, si, t, data, lua_type(L, 2) != LUA_TUSERDATA, lua_gettop(L));
        return 1;
    });
}

// Without arguments drops everything, with a type name that type, and with a field name or number
// as well just that field. An unknown type is ignored.
int pb_clear(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 2);
        if (S.busy) fail("pb.clear: cannot change schemas from a hook while encoding or decoding");
        lua_getiuservalue(L, si, kDefaults);
        if (lua_isnoneornil(L, 1)) {
            // No field of any type is left to point at a type, so all of them can go.
            S.types.clear();
            // Fresh tables remove the hooks and cached defaults, including the map and array
            // metatables kept under "*map" and "*arr".
            for (int i = 1; i <= kUserValues; ++i) {
                lua_newtable(L);
                lua_setiuservalue(L, si, i);
            }
            return 0;
        }
        size_t n;
        const char* s = luaL_checklstring(L, 1, &n);
        Type* t = S.find({s, n});
        if (!t) return 0;
        // Needed for both the type and the single field, as the cached defaults may hold the
        // removed field.
        lua_pushnil(L);
        lua_setfield(L, -2, t->name.c_str());
        // Hooks belong to the type as a whole, so removing one field keeps them.
        if (lua_isnoneornil(L, 2))
            for (int slot : {kDecHooks, kEncHooks}) {
                lua_getiuservalue(L, si, slot);
                lua_pushnil(L);
                lua_setfield(L, -2, t->name.c_str());
                lua_pop(L, 1);
            }
        if (!lua_isnoneornil(L, 2)) {
            const Field* f = lua_type(L, 2) == LUA_TNUMBER ? t->field(int32_t(lua_tointeger(L, 2)))
                                                          : t->field(std::string_view(luaL_checkstring(L, 2)));
            if (f) {
                // f points into the vector being changed, so the name is copied before the erase
                // moves the elements.
                std::string gone = f->name;
                std::erase_if(t->fields, [&](const Field& g) { return g.name == gone; });
                t->reindex();
            }
            return 0;
        }
        // The object is emptied in place and not removed from the map, because fields of other
        // types still point at it. The cleared mark tells the encoder and decoder to leave those
        // fields out, and loading the type again makes them work again.
        std::string name = t->name, base = t->basename;
        *t = Type{};
        t->name = name;
        t->basename = base;
        t->cleared = true;
        return 0;
    });
}

// Pushes the name, number, type, default text or nil, and label; a member of a oneof adds the
// oneof's name and its position counted from 1. The return value is the number of results, as a
// Lua C function must report it.
int push_field_info(lua_State* L, const Type& t, const Field& f) {
    lua_pushlstring(L, f.name.data(), f.name.size());
    lua_pushinteger(L, f.number);
    // Message and enum fields give the full type name, which can be passed back to pb.type or
    // pb.fields.
    if (f.sub) lua_pushlstring(L, f.sub->name.data(), f.sub->name.size());
    else lua_pushstring(L, type_names[f.type]);
    if (f.has_default) lua_pushlstring(L, f.default_text.data(), f.default_text.size());
    else lua_pushnil(L);
    lua_pushstring(L, f.repeated ? (f.packed && packable(f.type) ? "packed" : "repeated") : "optional");
    if (f.oneof < 0) return 5;
    lua_pushstring(L, t.oneofs[size_t(f.oneof)].c_str());
    lua_pushinteger(L, f.oneof + 1);
    return 7;
}

int pb_field(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 2);
        Type* t = S.find(luaL_checkstring(L, 1));
        if (!t) return 0;
        // For an enum the second argument names a value, and the results are that value's name and
        // number.
        if (t->is_enum) {
            const EnumValue* v = lua_type(L, 2) == LUA_TNUMBER ? t->value(int64_t(lua_tointeger(L, 2)))
                                                              : t->value(std::string_view(luaL_checkstring(L, 2)));
            if (!v) return 0;
            lua_pushstring(L, v->name.c_str());
            lua_pushinteger(L, v->number);
            return 2;
        }
        const Field* f = lua_type(L, 2) == LUA_TNUMBER ? t->field(int32_t(lua_tointeger(L, 2)))
                                                      : t->field(std::string_view(luaL_checkstring(L, 2)));
        return f ? push_field_info(L, *t, *f) : 0;
    });
}

// Iterator over the fields (or enum values) of the type named by upvalue 1.
int fields_next(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si);
        // Looked up again at each step, so a type cleared inside the loop ends it instead of
        // leaving a stale pointer.
        Type* t = S.find(lua_tostring(L, lua_upvalueindex(1)));
        auto i = size_t(lua_tointeger(L, lua_upvalueindex(2)));
        if (!t) return 0;
        // The position lives in the closure's second upvalue, so one iterator serves a single
        // pass.
        lua_pushinteger(L, lua_Integer(i + 1));
        lua_replace(L, lua_upvalueindex(2));
        if (t->is_enum) {
            if (i >= t->values.size()) return 0;
            lua_pushstring(L, t->values[i].name.c_str());
            lua_pushinteger(L, t->values[i].number);
            return 2;
        }
        if (i >= t->fields.size()) return 0;
        return push_field_info(L, *t, t->fields[i]);
    });
}

// The type's name and a starting position of 0 become the upvalues of fields_next. An unknown type
// is no error and gives a loop without steps.
int pb_fields(lua_State* L) {
    luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, fields_next, 2);
    return 1;
}

int push_type_info(lua_State* L, const Type& t) {
    lua_pushstring(L, t.name.c_str());
    lua_pushstring(L, t.basename.c_str());
    lua_pushstring(L, t.is_enum ? "enum" : t.is_map ? "map" : "message");
    return 3;
}

int pb_type(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 1);
        Type* t = S.find(luaL_checkstring(L, 1));
        return t ? push_type_info(L, *t) : 0;
    });
}

// pb.types() iterator: (_, previous name) -> the next defined type.
int types_next(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 2);
        auto it = S.types.begin();
        if (!lua_isnoneornil(L, 2)) {
            // Continues from the name of the previous step, so the iterator keeps no state between
            // calls. If that type is gone from the map, the loop ends.
            it = S.types.find(lua_tostring(L, 2) ? lua_tostring(L, 2) : "");
            if (it == S.types.end()) return 0;
            ++it;
        }
        while (it != S.types.end() && !it->second->defined) ++it;
        return it == S.types.end() ? 0 : push_type_info(L, *it->second);
    });
}

// The three values a generic for expects: the iterator, an unused state and a nil control value,
// which makes types_next begin at the first type.
int pb_types(lua_State* L) {
    lua_pushcfunction(L, types_next);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

// Works in both directions: a number gives the value's name and a name gives its number. An
// unknown one gives no result, while an unknown type is an error.
int pb_enum(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 2);
        Type& t = check_type(L, S, 1);
        const EnumValue* v = nullptr;
        if (lua_type(L, 2) == LUA_TNUMBER) v = t.value(int64_t(check_integer(L, 2, "enum value")));
        else v = t.value(std::string_view(luaL_checkstring(L, 2)));
        if (!v) return 0;
        if (lua_type(L, 2) == LUA_TNUMBER) lua_pushstring(L, v->name.c_str());
        else lua_pushinteger(L, v->number);
        return 1;
    });
}

int pb_defaults(lua_State* L) {
    return guarded_call(L, [L] {
        // Counted before the state is pushed, so that an explicit nil, which removes the table,
        // can be told from a missing argument, which reads it.
        int nargs = lua_gettop(L);
        int si;
        State& S = current(L, &si);
        size_t n;
        const char* name = lua_tolstring(L, 1, &n);
        if (!name) fail("type name expected, got {}", luaL_typename(L, 1));
        Type* t = nullptr;
        // Names starting with "*" are not types; they select the metatables given to decoded maps
        // and arrays.
        if (name[0] != '*') {
            t = S.find({name, n});
            if (!t) fail("type not found: '{}'", std::string_view(name, n));
        }
        // "*array" is stored under the shorter key that child_table looks up.
        const char* key = t ? t->name.c_str() : std::strcmp(name, "*array") == 0 ? "*arr" : name;
        lua_getiuservalue(L, si, kDefaults);
        int d = lua_gettop(L);
        if (nargs >= 2) {  // set (nil removes); answers the table before
            if (!lua_isnil(L, 2) && !lua_istable(L, 2)) fail("table expected, got {}", luaL_typename(L, 2));
            // The old table is fetched before the new one is stored and stays on the top as the
            // result.
            lua_getfield(L, d, key);
            lua_pushvalue(L, 2);
            lua_setfield(L, d, key);
            return 1;
        }
        if (t) {
            push_defaults(L, si, S, *t);
            return 1;
        }
        if (lua_getfield(L, d, key) == LUA_TNIL) {  // the map or array metatable, made on first use
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, d, key);
        }
        return 1;
    });
}

int hook_common(lua_State* L, int slot) {
    return guarded_call(L, [L, slot] {
        int si;
        State& S = current(L, &si);
        Type* t = S.find(luaL_checkstring(L, 1));
        if (!t) fail("type not found: '{}'", lua_tostring(L, 1));
        // The state sits right behind the arguments: at index 2 for pb.hook(name), which only
        // asks, and at 3 for pb.hook(name, nil), which removes the hook.
        bool set = si > 2;  // a second argument, maybe nil
        if (set && !lua_isnil(L, 2) && !lua_isfunction(L, 2))
            fail("function expected, got {}", luaL_typename(L, 2));
        lua_getiuservalue(L, si, slot);
        // The hook set before is the result in either case, so a script can put it back later.
        lua_getfield(L, -1, t->name.c_str());
        if (set) {
            lua_pushvalue(L, 2);
            lua_setfield(L, -3, t->name.c_str());
            (slot == kDecHooks ? t->dec_hook : t->enc_hook) = !lua_isnil(L, 2);
        }
        return 1;
    });
}
int pb_hook(lua_State* L) { return hook_common(L, kDecHooks); }
int pb_encode_hook(lua_State* L) { return hook_common(L, kEncHooks); }

// Sets one option on the current state. Options do not travel between states, so switching with
// pb.state also switches them.
int pb_option(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si);
        std::string o = luaL_checkstring(L, 1);
        if (o == "enum_as_name") S.enum_as_name = true;
        else if (o == "enum_as_value") S.enum_as_name = false;
        else if (o == "int64_as_number") S.int64 = Int64As::Number;
        else if (o == "int64_as_string") S.int64 = Int64As::String;
        else if (o == "int64_as_hexstring") S.int64 = Int64As::Hex;
        else if (o == "auto_default_values") S.defaults = Defaults::Auto;
        else if (o == "no_default_values") S.defaults = Defaults::None;
        else if (o == "use_default_values") S.defaults = Defaults::Copy;
        else if (o == "use_default_metatable") S.defaults = Defaults::Metatable;
        else if (o == "enable_hooks") S.hooks = true;
        else if (o == "disable_hooks") S.hooks = false;
        else if (o == "enable_enchooks") S.enc_hooks = true;
        else if (o == "disable_enchooks") S.enc_hooks = false;
        else if (o == "encode_default_values") S.encode_defaults = true;
        else if (o == "no_encode_default_values") S.encode_defaults = false;
        else if (o == "decode_default_array") S.default_array = true;
        else if (o == "no_decode_default_array") S.default_array = false;
        else if (o == "decode_default_message") S.default_message = true;
        else if (o == "no_decode_default_message") S.default_message = false;
        else if (o == "encode_order" || o == "no_encode_order") {
            // Fields are always written in number order.
        } else {
            fail("invalid option '{}'", o);
        }
        return 0;
    });
}

int pb_state(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &current_state_key);
    // The old state was pushed just above, so a height over 1 means an argument was given. Passing
    // nil removes the current state, and the next function that needs one starts with an empty
    // one.
    if (lua_gettop(L) > 1) {
        if (!lua_isnil(L, 1)) luaL_checkudata(L, 1, kStateMeta);
        lua_pushvalue(L, 1);
        // Pops the copy, which leaves the previous state on the top as the result; a script can
        // pass it back to return to its schemas.
        lua_rawsetp(L, LUA_REGISTRYINDEX, &current_state_key);
    }
    return 1;
}

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Two digits and a separating space for each byte: the bytes 0A FF give "0A FF".
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        if (i) out.push_back(' ');
        auto c = uint8_t(s[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The 1-based inclusive range [i, j] of a string of n bytes, negative counting from the end.
std::string_view sub_range(lua_State* L, std::string_view s, int i_arg, int j_arg) {
    auto n = lua_Integer(s.size());
    lua_Integer i = opt_int(L, i_arg, 1), j = opt_int(L, j_arg, -1);
    // For 5 bytes, -2 becomes 4 and -9 is raised to 1. Zero counts as 1.
    if (i < 0) i = std::max<lua_Integer>(n + i + 1, 1);
    else if (i == 0) i = 1;
    // A negative end may land at zero or below and then gives an empty range; an end beyond the
    // data is cut to n.
    if (j < 0) j = n + j + 1;
    else if (j > n) j = n;
    // With i at least 1 and j at most n, this test also catches a start behind the last byte, so
    // the substr call stays in range.
    if (i > j) return {};
    return s.substr(size_t(i - 1), size_t(j - i + 1));
}

int pb_tohex(lua_State* L) {
    return guarded_call(L, [L] {
        auto h = hex(sub_range(L, bytes_arg(L, 1), 2, 3));
        lua_pushlstring(L, h.data(), h.size());
        return 1;
    });
}

int pb_fromhex(lua_State* L) {
    size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    std::string out;
    // Holds the first digit of a pair until the second arrives. Characters that are not
    // hexadecimal digits are skipped, and a single digit left at the end is dropped: "0A F" gives
    // one byte.
    int half = -1;
    for (size_t i = 0; i < n; ++i) {
        int d = s[i] >= '0' && s[i] <= '9' ? s[i] - '0'
                : s[i] >= 'a' && s[i] <= 'f' ? s[i] - 'a' + 10
                : s[i] >= 'A' && s[i] <= 'F' ? s[i] - 'A' + 10
                                             : -1;
        if (d < 0) continue;
        if (half < 0) half = d;
        else out.push_back(char(half << 4 | d)), half = -1;
    }
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// Translates in whichever direction the argument calls for: a format letter to a type name, then a
// wire type name to its letter, then a field type name to its letter. "32bit" gives "d" and
// "int32" gives "i".
int pb_typefmt(lua_State* L) {
    std::string_view s = luaL_checkstring(L, 1);
    if (s.size() == 1) {
        for (int t = 1; t < tCount; ++t)
            if (type_fmt[t] == s[0]) {
                lua_pushstring(L, type_names[t]);
                return 1;
            }
        if (s[0] == 'v' || s[0] == 's') {
            lua_pushstring(L, s[0] == 'v' ? "enum" : "bytes");
            return 1;
        }
    }
    static const std::pair<const char*, const char*> wires[] = {
        {"varint", "v"}, {"64bit", "q"}, {"bytes", "s"}, {"gstart", "!"}, {"gend", "!"}, {"32bit", "d"}};
    for (auto& [name, f] : wires)
        if (s == name) {
            lua_pushstring(L, f);
            return 1;
        }
    for (int t = 1; t < tCount; ++t)
        if (s == type_names[t]) {
            lua_pushlstring(L, &type_fmt[t], 1);
            return 1;
        }
    // A loaded type's name, as pb.field gives it for message and enum fields.
    State* S = push_state(L);
    Type* t = S->find(s);
    lua_pushstring(L, !t ? "!" : t->is_enum ? "v" : "message");
    return 1;
}

// pb.pack(type [, buffer], field values in number order...) -> bytes (or the buffer)
int pb_pack(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si);
        Type& t = check_type(L, S, 1);
        Busy busy(S);
        auto* buf = static_cast<Buffer*>(luaL_testudata(L, 2, kBufferMeta));
        // The state's index si bounds the arguments, so field values run from first to si - 1.
        int first = buf ? 3 : 2;
        std::string out;
        Encoder e{L, S, si, out};
        // field() is called directly here, without message(), which would otherwise set this from
        // the type.
        e.implicit_presence = t.proto3;
        // Arguments match fields by position in number order. Fields beyond the last argument are
        // left out, as is a field whose argument is nil.
        for (size_t i = 0; i < t.fields.size() && first + int(i) < si; ++i) {
            int arg = first + int(i);
            if (lua_isnil(L, arg)) continue;
            // Adds the argument's position to the message, since the caller passed values and not
            // named fields.
            try {
                e.field(t.fields[i], arg);
            } catch (const PbError& err) {
                fail("bad argument #{} to 'pack' ({})", arg, err.what());
            }
        }
        if (buf) {
            buf->data += out;
            lua_pushvalue(L, 2);
        } else {
            lua_pushlstring(L, out.data(), out.size());
        }
        return 1;
    });
}

// pb.unpack(type, data) -> the message's field values in number order
int pb_unpack(lua_State* L) {
    return guarded_call(L, [L] {
        int si;
        State& S = current(L, &si, 2);
        Type& t = check_type(L, S, 1);
        std::string_view data = bytes_arg(L, 2);
        // Decodes into a table that is needed only in here, then lays the values out on the stack
        // field by field.
        lua_createtable(L, 0, int(t.fields.size()));
        int tbl = lua_gettop(L);
        // The values alone, as pb.pack takes them: the message's own hook does not run.
        decode_into(L, S, si, t, data, lua_type(L, 2) != LUA_TUSERDATA, tbl, false);
        // Each field leaves one value on the stack, so a type with many fields needs more room
        // than Lua grants by itself.
        if (!lua_checkstack(L, int(t.fields.size()) + 4)) fail("too many fields in '{}'", t.name);
        // The same choice that fill_defaults makes, so an absent message value gets defaults under
        // the conditions in which scalars do.
        bool defaults = S.defaults == Defaults::Copy || S.defaults == Defaults::Metatable ||
                        (S.defaults == Defaults::Auto && t.proto3);
        for (auto& f : t.fields) {
            lua_pushlstring(L, f.name.data(), f.name.size());
            int kind = lua_rawget(L, tbl);
            bool absent = kind == LUA_TNIL;
            if (!absent && f.repeated && kind == LUA_TTABLE) {
                lua_pushnil(L);
                if (lua_next(L, -2)) lua_pop(L, 2);
                else absent = true;
            }
            // A message value left out of the bytes unpacks as that message's defaults.
            if (absent && defaults && f.type == tMessage && f.sub && !f.sub->cleared) {
                lua_pop(L, 1);
                lua_createtable(L, 0, int(f.sub->fields.size()));
                decode_into(L, S, si, *f.sub, {}, true, lua_gettop(L));
            }
        }
        // One result for each field, with nil for the absent ones, which keeps the positions in
        // step with pb.pack.
        return int(t.fields.size());
    });
}

// ---- pb.buffer and pb.slice: the wire format by hand ----

// Packs the values from argument *arg on by the format; '(' ')' nest length-delimited values.
void pack_format(lua_State* L, std::string& out, std::string_view fmt, int& arg) {
    // Offsets of the length bytes reserved for '(' that are still waiting for their ')'.
    std::vector<size_t> open;
    const State& S = *push_state(L);
    lua_pop(L, 1);
    (void)S;
    for (char c : fmt) {
        // type_fmt has no terminating zero, so its length is given. For a letter it lacks, such as
        // 'd', find gives npos, which is cast to -1 and raised to 0, the unknown type.
        auto what = [&] { return fmt::format("type '{}'", type_names[std::max(0, int(std::string_view(type_fmt, tCount).find(c)))]); };
        switch (c) {
            case '(':
                open.push_back(out.size());
                out.push_back(0);
                continue;
            case ')':
                if (open.empty()) fail("unexpected ')' in format");
                // Closes the most recent '(' first, which is the order close_length needs for the
                // offsets below it to stay right.
                close_length(out, open.back());
                open.pop_back();
                continue;
            case '#': {
                // Turns everything written after the given offset into a length-delimited value:
                // with 5 bytes written and the offset 2, a length of 3 is inserted in front of the
                // last three.
                lua_Integer at = int_arg(L, arg++);
                if (at < 0 || size_t(at) > out.size()) fail("encode bytes failed");
                std::string len;
                put_varint(len, out.size() - size_t(at));
                out.insert(size_t(at), len);
                continue;
            }
            default: break;
        }
        // The letters below take one argument each, while the brackets above take none.
        int a = arg++;
        switch (c) {
            case 'v':
            case 'I':
            case 'U': {
                if (lua_type(L, a) == LUA_TSTRING) {
                    uint64_t v;
                    size_t n;
                    const char* s = lua_tolstring(L, a, &n);
                    if (!parse_integer({s, n}, v)) fail("integer format error: '{}'", std::string_view(s, n));
                    put_varint(out, v);
                } else if (lua_type(L, a) == LUA_TNUMBER && !lua_isinteger(L, a)) {
                    uint64_t v;
                    if (!number_to_integer(lua_tonumber(L, a), v)) fail("integer format error");
                    put_varint(out, v);
                } else {
                    put_varint(out, check_integer(L, a, what()));
                }
                break;
            }
            // The three letters write the same low 32 bits; they differ in how unpack_format reads
            // the value back.
            case 'd':
            case 'x':
            case 'y': put_fixed32(out, uint32_t(check_integer(L, a, what()))); break;
            case 'q':
            case 'X':
            case 'Y': put_fixed64(out, check_integer(L, a, what())); break;
            // Cut to 32 bits and then widened with its sign, so -1 takes ten bytes, as an int32
            // field would write it.
            case 'i': put_varint(out, uint64_t(int64_t(int32_t(uint32_t(check_integer(L, a, what())))))); break;
            case 'u': put_varint(out, uint32_t(check_integer(L, a, what()))); break;
            case 'j': put_varint(out, zigzag32(int32_t(uint32_t(check_integer(L, a, what()))))); break;
            case 'J': put_varint(out, zigzag(int64_t(check_integer(L, a, what())))); break;
            case 'b': out.push_back(char(lua_toboolean(L, a) ? 1 : 0)); break;
            case 'f': {
                auto fl = float(check_number(L, a, what()));
                uint32_t u;
                std::memcpy(&u, &fl, 4);
                put_fixed32(out, u);
                break;
            }
            case 'F': {
                double d = check_number(L, a, what());
                uint64_t u;
                std::memcpy(&u, &d, 8);
                put_fixed64(out, u);
                break;
            }
            case 's':
            case 't':
            case 'c': {
                std::string_view s = bytes_arg(L, a);
                // 'c' writes the bytes bare, so the reader has to be given their count; 's' and
                // 't' put the length in front.
                if (c != 'c') put_varint(out, s.size());
                out.append(s);
                break;
            }
            default: fail("invalid formater: '{}'", c);
        }
    }
    if (!open.empty()) fail("unmatch '(' in format");
}

Buffer& check_buffer(lua_State* L, int idx) { return *static_cast<Buffer*>(luaL_checkudata(L, idx, kBufferMeta)); }

// Ends the object that buffer_new_at built inside the userdata; Lua itself frees just the memory.
int buffer_gc(lua_State* L) {
    check_buffer(L, 1).~Buffer();
    return 0;
}

int buffer_reset_from(lua_State* L, Buffer& b, int from) {
    b.data.clear();
    for (int i = from; i <= lua_gettop(L); ++i) b.data.append(bytes_arg(L, i));
    return 0;
}

// from is the first argument with content: 1 for pb.buffer.new(...), and 2 for calling the module,
// where Lua passes the module table as the first argument.
int buffer_new_at(lua_State* L, int from) {
    return guarded_call(L, [L, from] {
        // Noted before the new object is pushed, so that it is not taken for one of the arguments.
        int top = lua_gettop(L);
        auto* b = new (lua_newuserdatauv(L, sizeof(Buffer), 0)) Buffer();
        // Set before the arguments are read, so that if one of them is refused the collector still
        // runs the destructor.
        luaL_setmetatable(L, kBufferMeta);
        for (int i = from; i <= top; ++i) b->data.append(bytes_arg(L, i));
        return 1;
    });
}
int buffer_new(lua_State* L) { return buffer_new_at(L, 1); }
int buffer_call(lua_State* L) { return buffer_new_at(L, 2); }

int buffer_reset(lua_State* L) {
    return guarded_call(L, [L] {
        buffer_reset_from(L, check_buffer(L, 1), 2);
        lua_settop(L, 1);
        return 1;
    });
}
// Empties the buffer and asks for its storage to be released. The object remains valid and can be
// filled again; its destructor runs on collection.
int buffer_delete(lua_State* L) {
    auto& b = check_buffer(L, 1);
    b.data.clear();
    b.data.shrink_to_fit();
    return 0;
}
int buffer_len(lua_State* L) {
    lua_pushinteger(L, lua_Integer(check_buffer(L, 1).data.size()));
    return 1;
}
int buffer_tostring(lua_State* L) {
    lua_pushfstring(L, "pb.Buffer: %p", lua_touserdata(L, 1));
    return 1;
}
int buffer_result(lua_State* L) {
    return guarded_call(L, [L] {
        auto s = sub_range(L, check_buffer(L, 1).data, 2, 3);
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    });
}
int buffer_tohex(lua_State* L) {
    return guarded_call(L, [L] {
        auto h = hex(sub_range(L, bytes_arg(L, 1), 2, 3));
        lua_pushlstring(L, h.data(), h.size());
        return 1;
    });
}
// b:pack(fmt, ...) -> b; buffer.pack(fmt, ...) -> bytes
int buffer_pack(lua_State* L) {
    // The first argument decides the form: a buffer is appended to and answered, otherwise the
    // format comes first and the bytes are answered as a string.
    return guarded_call(L, [L] {
        auto* b = static_cast<Buffer*>(luaL_testudata(L, 1, kBufferMeta));
        int arg = b ? 2 : 1;
        std::string_view fmt = luaL_checkstring(L, arg++);
        std::string local;
        pack_format(L, b ? b->data : local, fmt, arg);
        if (b) lua_pushvalue(L, 1);
        else lua_pushlstring(L, local.data(), local.size());
        return 1;
    });
}

Slice& check_slice(lua_State* L, int idx) { return *static_cast<Slice*>(luaL_checkudata(L, idx, kSliceMeta)); }

int slice_gc(lua_State* L) {
    check_slice(L, 1).~Slice();
    return 0;
}

// The view [i, j] (1-based, inclusive, negative from the end) of a view.
Slice::View sub_view(lua_State* L, const Slice::View& v, int i_arg, int j_arg) {
    // Counts relative to the view and translates to positions in the data: in a view from 10 to
    // 20, the range 3 to 5 gives start 12 and end 15.
    auto n = lua_Integer(v.end - v.start);
    lua_Integer i = opt_int(L, i_arg, 1), j = opt_int(L, j_arg, -1);
    if (i < 0) i = std::max<lua_Integer>(n + i + 1, 1);
    else if (i == 0) i = 1;
    if (j < 0) j = n + j + 1;
    else if (j > n) j = n;
    // An empty range gives an empty view at the start, so start, pos and end stay in order.
    if (i > j) return {v.start, v.start, v.start};
    size_t s = v.start + size_t(i - 1);
    return {s, s, v.start + size_t(j)};
}

void slice_reset_to(lua_State* L, Slice& s, int data_arg) {
    // Copied before the old bytes are replaced, so a slice can be reset from its own content. Nil
    // gives an empty slice.
    s.data = std::string(bytes_arg(L, data_arg, true));
    s.levels.assign(1, Slice::View{0, 0, s.data.size()});
    // The range arguments follow the data argument and narrow the single view that covers
    // everything; levels entered before are gone.
    s.levels[0] = sub_view(L, s.levels[0], data_arg + 1, data_arg + 2);
}

int slice_new_at(lua_State* L, int from) {
    return guarded_call(L, [L, from] {
        int top = lua_gettop(L);
        auto* s = new (lua_newuserdatauv(L, sizeof(Slice), 0)) Slice();
        luaL_setmetatable(L, kSliceMeta);
        // Were the new object left on the top, a call with data alone would have it read as the
        // start of the range. Moved below, the data is at from + 1 and the range behind it.
        lua_insert(L, from);  // keep the arguments where sub_view reads them
        slice_reset_to(L, *s, from + 1);
        lua_settop(L, from);
        (void)top;
        return 1;
    });
}
int slice_new(lua_State* L) { return slice_new_at(L, 1); }
int slice_call(lua_State* L) { return slice_new_at(L, 2); }

int slice_reset(lua_State* L) {
    return guarded_call(L, [L] {
        slice_reset_to(L, check_slice(L, 1), 2);
        lua_settop(L, 1);
        return 1;
    });
}
// Keeps one empty level, so the slice can still be asked for its length or be read, and reset to
// new data.
int slice_delete(lua_State* L) {
    auto& s = check_slice(L, 1);
    s.data.clear();
    s.data.shrink_to_fit();
    s.levels.assign(1, Slice::View{0, 0, 0});
    return 0;
}
// The length counts the unread bytes and so shrinks as values are read.
int slice_len(lua_State* L) {
    auto& v = check_slice(L, 1).cur();
    lua_pushinteger(L, lua_Integer(v.end - v.pos));
    return 1;
}
int slice_tostring(lua_State* L) {
    lua_pushfstring(L, "pb.Slice: %p", lua_touserdata(L, 1));
    return 1;
}
int slice_result(lua_State* L) {
    return guarded_call(L, [L] {
        auto& s = check_slice(L, 1);
        // The read position is passed as the start, so the range counts from the next unread byte
        // and not from the beginning of the view.
        auto v = sub_view(L, Slice::View{s.cur().pos, s.cur().pos, s.cur().end}, 2, 3);
        lua_pushlstring(L, s.data.data() + v.start, v.end - v.start);
        return 1;
    });
}
int slice_tohex(lua_State* L) {
    return guarded_call(L, [L] {
        auto& s = check_slice(L, 1);
        auto v = sub_view(L, Slice::View{s.cur().pos, s.cur().pos, s.cur().end}, 2, 3);
        auto h = hex(std::string_view(s.data).substr(v.start, v.end - v.start));
        lua_pushlstring(L, h.data(), h.size());
        return 1;
    });
}
int slice_level(lua_State* L) {
    auto& s = check_slice(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushinteger(L, lua_Integer(s.levels.size()));
        return 1;
    }
    lua_Integer n = luaL_checkinteger(L, 2);
    auto count = lua_Integer(s.levels.size());
    // Negative numbers count from the innermost level: with three levels, -1 means the third.
    if (n < 0) n += count + 1;
    if (n < 1 || n > count) return 0;
    auto& v = s.levels[size_t(n - 1)];
    lua_Integer base = 1;
    // Position and start are moved to counting from 1. The end needs no change, since the 0-based
    // position past the last byte is the last byte's number counted from 1.
    lua_pushinteger(L, lua_Integer(v.pos) + base);
    lua_pushinteger(L, lua_Integer(v.start) + base);
    lua_pushinteger(L, lua_Integer(v.end));
    return 3;
}
int slice_enter(lua_State* L) {
    return guarded_call(L, [L] {
        auto& s = check_slice(L, 1);
        Slice::View next;
        // Without a range the next value must be length-delimited, and its content becomes the new
        // level. With a range the level is cut from the current view, whose read position then
        // stays put.
        if (lua_isnoneornil(L, 2)) {
            auto& v = s.cur();
            auto* base = reinterpret_cast<const uint8_t*>(s.data.data());
            Reader r{base, base + v.pos, base + v.end};
            uint64_t n;
            const uint8_t* at = r.p;
            if (!r.varint(n) || n > uint64_t(r.end - r.p)) fail("bytes wireformat expected at offset {}", r.offset(at));
            next = {size_t(r.p - base), size_t(r.p - base), size_t(r.p - base) + n};
            // Moves the outer level behind the value, so reading goes on there after leave. It has
            // to happen before the push_back, which may move the levels and leave v dangling.
            v.pos = next.end;
        } else {
            next = sub_view(L, s.cur(), 2, 3);
        }
        s.levels.push_back(next);
        lua_settop(L, 1);
        return 1;
    });
}
int slice_leave(lua_State* L) {
    return guarded_call(L, [L] {
        auto& s = check_slice(L, 1);
        lua_Integer n = opt_int(L, 2, 1);
        auto max = lua_Integer(s.levels.size());
        if (n > max) fail("level ({}) exceed max level {}", n, max);
        // The outermost level is kept, so leaving as many levels as there are ends at one level.
        for (lua_Integer i = 0; i < n && s.levels.size() > 1; ++i) s.levels.pop_back();
        lua_settop(L, 1);
        // Answers the slice and the number of levels left.
        lua_pushinteger(L, lua_Integer(s.levels.size()));
        return 2;
    });
}

// Reads values by format from the view; a value missing at the very end gives nil.
int unpack_format(lua_State* L, const std::string& data, Slice::View& v, std::string_view fmt, int arg) {
    // v.pos is written back at the end, so an error midway leaves the slice's position where it
    // was before the call. Offsets and '@' count from the start of the view.
    auto* base = reinterpret_cast<const uint8_t*>(data.data());
    Reader r{base + v.start, base + v.pos, base + v.end};
    const State& S = *push_state(L);
    lua_pop(L, 1);
    int results = 0;
    for (char c : fmt) {
        if (!lua_checkstack(L, 4)) fail("too many values in format");
        const uint8_t* at = r.p;
        uint64_t u = 0;
        auto need = [&](bool ok, const char* kind) {
            if (!ok) fail("invalid {} value at offset {}", kind, r.offset(at));
        };
        // At the end of the data the value letters give nil instead of an error, while the
        // position letters still work. 'c' consumes its count argument even so, to keep later
        // letters in step with theirs.
        if (r.p == r.end && c != '@' && c != '*' && c != '+') {
            lua_pushnil(L);
            ++results;
            if (c == 'c') ++arg;
            continue;
        }
        switch (c) {
            case 'v': need(r.varint(u), "varint"); push_int64(L, S, u, true); break;
            case 'I': need(r.varint(u), "varint"); push_int64(L, S, u, true); break;
            case 'U': need(r.varint(u), "varint"); push_int64(L, S, u, false); break;
            case 'i': need(r.varint(u), "varint"); lua_pushinteger(L, int32_t(u)); break;
            case 'u': need(r.varint(u), "varint"); lua_pushinteger(L, uint32_t(u)); break;
            case 'j': need(r.varint(u), "varint"); lua_pushinteger(L, unzigzag32(uint32_t(u))); break;
            case 'J': need(r.varint(u), "varint"); push_int64(L, S, uint64_t(unzigzag(u)), true); break;
            case 'b': need(r.varint(u), "varint"); lua_pushboolean(L, u != 0); break;
            case 'd':
            case 'x': need(r.fixed(4, u), "fixed32"); lua_pushinteger(L, uint32_t(u)); break;
            case 'y': need(r.fixed(4, u), "fixed32"); lua_pushinteger(L, int32_t(uint32_t(u))); break;
            case 'q':
            case 'Y': need(r.fixed(8, u), "fixed64"); push_int64(L, S, u, true); break;
            case 'X': need(r.fixed(8, u), "fixed64"); push_int64(L, S, u, false); break;
            case 'f': {
                need(r.fixed(4, u), "fixed32");
                auto w = uint32_t(u);
                float fl;
                std::memcpy(&fl, &w, 4);
                lua_pushnumber(L, fl);
                break;
            }
            case 'F': {
                need(r.fixed(8, u), "fixed64");
                double d;
                std::memcpy(&d, &u, 8);
                lua_pushnumber(L, d);
                break;
            }
            case 's':
            case 't': {
                // The varint is read first, so u holds the length by the time it is compared with
                // the bytes left.
                need(r.varint(u) && u <= uint64_t(r.end - r.p), "bytes");
                lua_pushlstring(L, reinterpret_cast<const char*>(r.p), size_t(u));
                r.p += u;
                break;
            }
            case 'c': {
                lua_Integer n = int_arg(L, arg++);
                if (n < 0 || n > r.end - r.p) fail("invalid sub string at offset {}", r.offset(at));
                lua_pushlstring(L, reinterpret_cast<const char*>(r.p), size_t(n));
                r.p += n;
                break;
            }
            case '@': lua_pushinteger(L, lua_Integer(r.p - r.base) + 1); break;
            case '*':
            case '+': {
                lua_Integer n = int_arg(L, arg++);
                // '*' takes a position counted from 1, so 1 is the start of the view; '+' moves
                // from the current place, backwards for a negative number.
                lua_Integer pos = c == '*' ? n - 1 : lua_Integer(r.p - r.base) + n;
                if (pos < 0 || pos > r.end - r.base) fail("invalid position {} in format", n);
                r.p = r.base + pos;
                // Moving the position produces no value, so the result count is not raised.
                continue;
            }
            default: fail("invalid formater: '{}'", c);
        }
        ++results;
    }
    v.pos = size_t(r.p - base);
    return results;
}

// s:unpack(fmt, ...) reads from the slice; slice.unpack(data, fmt, ...) from any bytes.
int slice_unpack(lua_State* L) {
    // On a slice the reading moves its position on. Other bytes are copied and read through a
    // temporary view, whose final position is dropped.
    return guarded_call(L, [L] {
        if (auto* s = static_cast<Slice*>(luaL_testudata(L, 1, kSliceMeta)))
            return unpack_format(L, s->data, s->cur(), luaL_checkstring(L, 2), 3);
        std::string data(bytes_arg(L, 1));
        Slice::View v{0, 0, data.size()};
        return unpack_format(L, data, v, luaL_checkstring(L, 2), 3);
    });
}

// ---- pb.conv ----

int conv_common(lua_State* L, int op) {
    return guarded_call(L, [L, op] {
        int t = lua_type(L, 1);
        if (t != LUA_TNUMBER && t != LUA_TSTRING) fail("number/string expected, got {}", luaL_typename(L, 1));
        const State& S = *push_state(L);
        lua_pop(L, 1);
        uint64_t v = 0;
        // Operations 0 to 7 work on an integer, parsed here for them. The codes from 8 up read the
        // argument in their own case.
        if (op < 8) {
            if (t == LUA_TSTRING) {
                size_t n;
                const char* s = lua_tolstring(L, 1, &n);
                if (!parse_integer({s, n}, v)) fail("integer format error: '{}'", std::string_view(s, n));
            } else {
                v = check_integer(L, 1, "value");
            }
        }
        switch (op) {
            // Gives the value that an int32 varint carries: -1 is widened to 64 set bits, which
            // shows as -1 in Number mode and as "#18446744073709551615" in String mode.
            case 0: push_int64(L, S, uint64_t(int64_t(int32_t(uint32_t(v)))), false); break;  // encode_int32
            case 1: lua_pushinteger(L, int32_t(uint32_t(v))); break;                           // decode_int32
            case 2: lua_pushinteger(L, uint32_t(v)); break;                                    // (en|de)code_uint32
            case 3: lua_pushinteger(L, zigzag32(int32_t(uint32_t(v)))); break;                 // encode_sint32
            case 4: lua_pushinteger(L, unzigzag32(uint32_t(v))); break;                        // decode_sint32
            case 5: push_int64(L, S, zigzag(int64_t(v)), false); break;                        // encode_sint64
            case 6: push_int64(L, S, uint64_t(unzigzag(v)), true); break;                      // decode_sint64
            case 7: {                                                                          // decode_float
                // The integer is taken as the bit pattern of a float, so 0x3F800000 gives 1.0.
                auto w = uint32_t(v);
                float fl;
                std::memcpy(&fl, &w, 4);
                lua_pushnumber(L, fl);
                break;
            }
            case 8: {  // encode_float
                auto fl = float(check_number(L, 1, "value"));
                uint32_t w;
                std::memcpy(&w, &fl, 4);
                lua_pushinteger(L, w);
                break;
            }
            case 9: {  // encode_double
                double d = check_number(L, 1, "value");
                uint64_t w;
                std::memcpy(&w, &d, 8);
                push_int64(L, S, w, false);
                break;
            }
            default: {  // decode_double
                // Takes the 64-bit pattern as a number or as text. The text form matters when
                // int64_as_string or int64_as_hexstring made encode_double answer one.
                uint64_t w = t == LUA_TSTRING ? 0 : check_integer(L, 1, "value");
                if (t == LUA_TSTRING) {
                    size_t n;
                    const char* s = lua_tolstring(L, 1, &n);
                    if (!parse_integer({s, n}, w)) fail("integer format error: '{}'", std::string_view(s, n));
                }
                double d;
                std::memcpy(&d, &w, 8);
                lua_pushnumber(L, d);
            }
        }
        return 1;
    });
}

// ---- pb.io ----

int io_read(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    if (name) return push_file(L, name) ? 1 : 2;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t n;
    // Without a name standard input is read to its end; a read of zero bytes ends the loop.
    do {
        char* p = luaL_prepbuffer(&b);
        n = std::fread(p, 1, LUAL_BUFFERSIZE, stdin);
        luaL_addsize(&b, n);
    } while (n > 0);
    luaL_pushresult(&b);
    return 1;
}

int write_all(lua_State* L, std::FILE* f, int from) {
    for (int i = from; i <= lua_gettop(L); ++i) {
        size_t n;
        // Numbers are written as their text, like Lua's own io.write; other types are an argument
        // error.
        const char* s = lua_type(L, i) == LUA_TNUMBER || lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &n) : nullptr;
        if (!s) return luaL_argerror(L, i, "string expected");
        // A short write stops at once and is reported as 0, which the callers turn into Lua's
        // usual failure results.
        if (std::fwrite(s, 1, n, f) != n) return 0;
    }
    return 1;
}

int io_write(lua_State* L) {
    if (!write_all(L, stdout, 1)) return luaL_fileresult(L, 0, nullptr);
    lua_pushboolean(L, 1);
    return 1;
}

int io_dump(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return luaL_fileresult(L, 0, name);
    int ok = write_all(L, f, 2);
    // Closing flushes what is still buffered, so a full disk may show up only here; it counts as a
    // failed write.
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) return luaL_fileresult(L, 0, name);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

int open_pb(lua_State* L) {
    // The module's first state holds the descriptor types; a state made later starts empty.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &current_state_key) == LUA_TNIL) {
        State* S = new_state(L);
        // The new state is on the top of the stack, where load_schema looks for its default
        // tables. It enters the registry after the descriptor types are loaded.
        int rc = guarded_call(L, [L, S] {
            load_descriptor_types(L, *S);
            return 0;
        });
        (void)rc;
        lua_rawsetp(L, LUA_REGISTRYINDEX, &current_state_key);
    }
    // Removes the value looked up at the start: the existing state, or the nil that lay beneath
    // the new one.
    lua_pop(L, 1);
    const luaL_Reg fns[] = {{"load", pb_load},
                            {"loadfile", pb_loadfile},
                            {"encode", pb_encode},
                            {"decode", pb_decode},
                            {"clear", pb_clear},
                            {"pack", pb_pack},
                            {"unpack", pb_unpack},
                            {"types", pb_types},
                            {"type", pb_type},
                            {"fields", pb_fields},
                            {"field", pb_field},
                            {"typefmt", pb_typefmt},
                            {"enum", pb_enum},
                            {"defaults", pb_defaults},
                            {"hook", pb_hook},
                            {"encode_hook", pb_encode_hook},
                            {"option", pb_option},
                            {"state", pb_state},
                            {"tohex", pb_tohex},
                            {"fromhex", pb_fromhex},
                            {nullptr, nullptr}};
    luaL_newlib(L, fns);
    return 1;
}

namespace {

// A module table whose call makes a new object, and the objects' metatable with the same methods.
void open_object_module(lua_State* L, const char* meta, const luaL_Reg* fns, lua_CFunction call, lua_CFunction gc,
                        lua_CFunction len, lua_CFunction tostr) {
    lua_newtable(L);
    luaL_setfuncs(L, fns, 0);
    if (luaL_newmetatable(L, meta)) {
        // With the module table as __index, the functions double as methods: pb.buffer.len(b) and
        // b:len() run the same code.
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, len);
        lua_setfield(L, -2, "__len");
        lua_pushcfunction(L, tostr);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
    // A separate metatable for the module table itself. Its __call receives the module as the
    // first argument, which is why buffer_call and slice_call start at the second.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, call);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
}

}  // namespace

int open_pb_buffer(lua_State* L) {
    const luaL_Reg fns[] = {{"new", buffer_new},       {"delete", buffer_delete}, {"reset", buffer_reset},
                            {"tohex", buffer_tohex},   {"result", buffer_result}, {"pack", buffer_pack},
                            {"len", buffer_len},       {nullptr, nullptr}};
    open_object_module(L, kBufferMeta, fns, buffer_call, buffer_gc, buffer_len, buffer_tostring);
    return 1;
}

int open_pb_slice(lua_State* L) {
    const luaL_Reg fns[] = {{"new", slice_new},     {"delete", slice_delete}, {"reset", slice_reset},
                            {"tohex", slice_tohex}, {"result", slice_result}, {"level", slice_level},
                            {"enter", slice_enter}, {"leave", slice_leave},   {"unpack", slice_unpack},
                            {"len", slice_len},     {nullptr, nullptr}};
    open_object_module(L, kSliceMeta, fns, slice_call, slice_gc, slice_len, slice_tostring);
    return 1;
}

int open_pb_conv(lua_State* L) {
    // The codes are the cases of conv_common's switch, so the two have to change together.
    // Encoding and decoding a uint32 are the same truncation and share code 2.
    static const std::pair<const char*, int> ops[] = {
        {"encode_int32", 0},  {"decode_int32", 1},  {"encode_uint32", 2}, {"decode_uint32", 2},
        {"encode_sint32", 3}, {"decode_sint32", 4}, {"encode_sint64", 5}, {"decode_sint64", 6},
        {"decode_float", 7},  {"encode_float", 8},  {"encode_double", 9}, {"decode_double", 10}};
    lua_newtable(L);
    for (auto& [name, op] : ops) {
        // The code becomes the closure's upvalue, so one C function serves the whole table.
        lua_pushinteger(L, op);
        lua_pushcclosure(
            L, [](lua_State* L) { return conv_common(L, int(lua_tointeger(L, lua_upvalueindex(1)))); }, 1);
        lua_setfield(L, -2, name);
    }
    return 1;
}

int open_pb_io(lua_State* L) {
    const luaL_Reg fns[] = {{"read", io_read}, {"write", io_write}, {"dump", io_dump}, {nullptr, nullptr}};
    luaL_newlib(L, fns);
    return 1;
}

}  // namespace engine::lua
