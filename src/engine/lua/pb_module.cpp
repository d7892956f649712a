#include "engine/lua/pb_module.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include "engine/lua/binding.h"

namespace engine::lua {

namespace {

namespace gp = google::protobuf;
using FD = gp::FieldDescriptor;

struct PbState {
    gp::DescriptorPool pool;
    gp::DynamicMessageFactory factory{&pool};
};

// A message kept in a userdata, so that a Lua error while it is being filled skips no destructor.
struct MsgBox {
    gp::Message* msg = nullptr;
};

int state_gc(lua_State* L) {
    static_cast<PbState*>(lua_touserdata(L, 1))->~PbState();
    return 0;
}
int msg_gc(lua_State* L) {
    delete static_cast<MsgBox*>(lua_touserdata(L, 1))->msg;
    return 0;
}

PbState& state(lua_State* L) { return *static_cast<PbState*>(lua_touserdata(L, lua_upvalueindex(1))); }

struct PbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

gp::Message* new_message(lua_State* L, const gp::Descriptor* d) {
    auto* box = static_cast<MsgBox*>(lua_newuserdatauv(L, sizeof(MsgBox), 0));
    new (box) MsgBox();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, msg_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    box->msg = state(L).factory.GetPrototype(d)->New();
    return box->msg;
}

const gp::Descriptor* find_type(lua_State* L, const char* fn, int idx) {
    const char* name = lua_tostring(L, idx);
    if (!name) throw PbError(fmt::format("pb.{}: the message type must be a string", fn));
    auto* d = state(L).pool.FindMessageTypeByName(name);
    if (!d) throw PbError(fmt::format("pb.{}: unknown message type '{}'", fn, name));
    return d;
}

const char* lua_kind(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_isinteger(L, idx) ? "integer" : "number";
    return luaL_typename(L, idx);
}

[[noreturn]] void wrong(lua_State* L, const FD* f, int idx, const char* expected) {
    throw PbError(fmt::format("pb.encode: field '{}' expects {}, got {}", f->full_name(), expected, lua_kind(L, idx)));
}

int64_t get_int(lua_State* L, const FD* f, int idx, int64_t lo, int64_t hi) {
    int ok = 0;
    lua_Integer v = lua_type(L, idx) == LUA_TNUMBER ? lua_tointegerx(L, idx, &ok) : 0;
    if (!ok) wrong(L, f, idx, "an integer");
    if (v < lo || v > hi) throw PbError(fmt::format("pb.encode: field '{}': {} is out of range", f->full_name(), v));
    return v;
}

void fill(lua_State* L, int tidx, gp::Message& m, int depth);

int enum_number(lua_State* L, const FD* f, int idx) {
    if (lua_type(L, idx) == LUA_TSTRING) {
        auto* ev = f->enum_type()->FindValueByName(lua_tostring(L, idx));
        if (!ev)
            throw PbError(fmt::format("pb.encode: field '{}': enum {} has no value '{}'", f->full_name(),
                                      f->enum_type()->full_name(), lua_tostring(L, idx)));
        return ev->number();
    }
    return int(get_int(L, f, idx, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Sets (or, for repeated fields, adds) the value at idx.
void set_one(lua_State* L, gp::Message& m, const FD* f, int idx, int depth) {
    auto* r = m.GetReflection();
    bool rep = f->is_repeated();
    constexpr int64_t i32lo = std::numeric_limits<int32_t>::min(), i32hi = std::numeric_limits<int32_t>::max();
    constexpr int64_t i64lo = std::numeric_limits<int64_t>::min(), i64hi = std::numeric_limits<int64_t>::max();
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: {
            auto v = int32_t(get_int(L, f, idx, i32lo, i32hi));
            rep ? r->AddInt32(&m, f, v) : r->SetInt32(&m, f, v);
            break;
        }
        case FD::CPPTYPE_UINT32: {
            auto v = uint32_t(get_int(L, f, idx, 0, std::numeric_limits<uint32_t>::max()));
            rep ? r->AddUInt32(&m, f, v) : r->SetUInt32(&m, f, v);
            break;
        }
        case FD::CPPTYPE_INT64: {
            auto v = int64_t(get_int(L, f, idx, i64lo, i64hi));
            rep ? r->AddInt64(&m, f, v) : r->SetInt64(&m, f, v);
            break;
        }
        case FD::CPPTYPE_UINT64: {
            auto v = uint64_t(get_int(L, f, idx, i64lo, i64hi));  // two's complement above 2^63
            rep ? r->AddUInt64(&m, f, v) : r->SetUInt64(&m, f, v);
            break;
        }
        case FD::CPPTYPE_DOUBLE:
        case FD::CPPTYPE_FLOAT: {
            if (lua_type(L, idx) != LUA_TNUMBER) wrong(L, f, idx, "a number");
            double d = lua_tonumber(L, idx);
            if (f->cpp_type() == FD::CPPTYPE_DOUBLE)
                rep ? r->AddDouble(&m, f, d) : r->SetDouble(&m, f, d);
            else
                rep ? r->AddFloat(&m, f, float(d)) : r->SetFloat(&m, f, float(d));
            break;
        }
        case FD::CPPTYPE_BOOL: {
            if (lua_type(L, idx) != LUA_TBOOLEAN) wrong(L, f, idx, "a boolean");
            bool b = lua_toboolean(L, idx);
            rep ? r->AddBool(&m, f, b) : r->SetBool(&m, f, b);
            break;
        }
        case FD::CPPTYPE_ENUM: {
            int n = enum_number(L, f, idx);
            rep ? r->AddEnumValue(&m, f, n) : r->SetEnumValue(&m, f, n);
            break;
        }
        case FD::CPPTYPE_STRING: {
            if (lua_type(L, idx) != LUA_TSTRING) wrong(L, f, idx, "a string");
            size_t len;
            const char* s = lua_tolstring(L, idx, &len);
            rep ? r->AddString(&m, f, std::string(s, len)) : r->SetString(&m, f, std::string(s, len));
            break;
        }
        case FD::CPPTYPE_MESSAGE: {
            if (lua_type(L, idx) != LUA_TTABLE) wrong(L, f, idx, "a table");
            auto& factory = state(L).factory;
            gp::Message* sub = rep ? r->AddMessage(&m, f, &factory) : r->MutableMessage(&m, f, &factory);
            fill(L, idx, *sub, depth + 1);
            break;
        }
    }
}

void fill(lua_State* L, int tidx, gp::Message& m, int depth) {
    if (depth > 100) throw PbError("pb.encode: tables nested too deep (or cyclic)");
    if (!lua_checkstack(L, 8)) throw PbError("pb.encode: stack overflow");
    tidx = lua_absindex(L, tidx);
    auto* d = m.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const FD* f = d->field(i);
        lua_pushstring(L, f->name().c_str());
        if (lua_rawget(L, tidx) == LUA_TNIL) {
            lua_pop(L, 1);
            continue;
        }
        int v = lua_gettop(L);
        if (f->is_map()) {
            if (lua_type(L, v) != LUA_TTABLE) wrong(L, f, v, "a table");
            auto* r = m.GetReflection();
            const FD* kf = f->message_type()->map_key();
            const FD* vf = f->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, v)) {
                gp::Message* entry = r->AddMessage(&m, f, &state(L).factory);
                set_one(L, *entry, kf, lua_gettop(L) - 1, depth + 1);
                set_one(L, *entry, vf, lua_gettop(L), depth + 1);
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            if (lua_type(L, v) != LUA_TTABLE) wrong(L, f, v, "a sequence table");
            lua_Integer n = lua_Integer(lua_rawlen(L, v));
            for (lua_Integer k = 1; k <= n; ++k) {
                lua_rawgeti(L, v, k);
                set_one(L, m, f, lua_gettop(L), depth);
                lua_pop(L, 1);
            }
        } else {
            set_one(L, m, f, v, depth);
        }
        lua_pop(L, 1);
    }
}

void push_message(lua_State* L, const gp::Message& m);

void push_field(lua_State* L, const gp::Message& m, const FD* f, int index) {
    auto* r = m.GetReflection();
    bool rep = index >= 0;
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: lua_pushinteger(L, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f)); break;
        case FD::CPPTYPE_UINT32: lua_pushinteger(L, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f)); break;
        case FD::CPPTYPE_INT64: lua_pushinteger(L, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f)); break;
        case FD::CPPTYPE_UINT64:
            lua_pushinteger(L, lua_Integer(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f)));
            break;
        case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f)); break;
        case FD::CPPTYPE_FLOAT: lua_pushnumber(L, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f)); break;
        case FD::CPPTYPE_BOOL: lua_pushboolean(L, rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)); break;
        case FD::CPPTYPE_ENUM:
            lua_pushinteger(L, rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
            break;
        case FD::CPPTYPE_STRING: {
            std::string s = rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case FD::CPPTYPE_MESSAGE:
            push_message(L, rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
            break;
    }
}

void push_message(lua_State* L, const gp::Message& m) {
    if (!lua_checkstack(L, 8)) throw PbError("pb.decode: stack overflow");
    auto* d = m.GetDescriptor();
    auto* r = m.GetReflection();
    lua_createtable(L, 0, d->field_count());
    for (int i = 0; i < d->field_count(); ++i) {
        const FD* f = d->field(i);
        if (f->is_repeated()) {
            int n = r->FieldSize(m, f);
            lua_createtable(L, f->is_map() ? 0 : n, f->is_map() ? n : 0);
            for (int k = 0; k < n; ++k) {
                if (f->is_map()) {
                    const gp::Message& e = r->GetRepeatedMessage(m, f, k);
                    push_field(L, e, f->message_type()->map_key(), -1);
                    push_field(L, e, f->message_type()->map_value(), -1);
                    lua_rawset(L, -3);
                } else {
                    push_field(L, m, f, k);
                    lua_rawseti(L, -2, k + 1);
                }
            }
        } else if (f->cpp_type() == FD::CPPTYPE_MESSAGE && !r->HasField(m, f)) {
            continue;
        } else {
            push_field(L, m, f, -1);
        }
        lua_setfield(L, -2, f->name().c_str());
    }
}

class Collector : public gp::DescriptorPool::ErrorCollector {
public:
    std::string text;
    void AddError(const std::string& file, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (text.empty()) text = fmt::format("{}: {}: {}", file, element, message);
    }
};

int load(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        size_t len;
        const char* s = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
        if (!s) throw PbError("pb.load: expected the bytes of a compiled schema set");
        gp::FileDescriptorSet set;
        if (!set.ParseFromArray(s, int(len))) throw PbError("pb.load: malformed schema set bytes");
        auto& pool = state(L).pool;
        for (auto& file : set.file()) {
            if (pool.FindFileByName(file.name())) continue;
            Collector errors;
            if (!pool.BuildFileCollectingErrors(file, &errors))
                throw PbError(fmt::format("pb.load: cannot add '{}': {}", file.name(), errors.text));
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

int encode(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* d = find_type(L, "encode", 1);
        if (lua_type(L, 2) != LUA_TTABLE)
            throw PbError(fmt::format("pb.encode: expected a table for '{}', got {}", d->full_name(), lua_kind(L, 2)));
        gp::Message* m = new_message(L, d);
        fill(L, 2, *m, 0);
        std::string out;
        if (!m->SerializeToString(&out)) throw PbError("pb.encode: cannot serialize '" + d->full_name() + "'");
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    });
}

int decode(lua_State* L) {
    return guarded_call(L, [L]() -> int {
        auto* d = find_type(L, "decode", 1);
        size_t len;
        const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
        if (!s) throw PbError(fmt::format("pb.decode: expected bytes for '{}', got {}", d->full_name(), lua_kind(L, 2)));
        gp::Message* m = new_message(L, d);
        if (!m->ParseFromArray(s, int(len)))
            throw PbError(fmt::format("pb.decode: malformed bytes for type '{}'", d->full_name()));
        push_message(L, *m);
        return 1;
    });
}

int has(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_pushboolean(L, state(L).pool.FindMessageTypeByName(name) != nullptr);
    return 1;
}

}  // namespace

int open_pb(lua_State* L) {
    lua_newtable(L);
    void* p = lua_newuserdatauv(L, sizeof(PbState), 0);
    new (p) PbState();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, state_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    const luaL_Reg fns[] = {{"load", load}, {"encode", encode}, {"decode", decode}, {"has", has}, {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 1);
    return 1;
}

}  // namespace engine::lua
