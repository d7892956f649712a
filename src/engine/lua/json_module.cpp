#include "engine/lua/json_module.h"

#include <cmath>
#include <new>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace engine::lua {

namespace {

// Native state lives in userdata with a finaliser, so a Lua error (longjmp) skips no destructor.
struct DocBox {
    rapidjson::Document doc;
};
struct EncBox {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w{sb};
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pw{sb};
};

template <class T>
int box_gc(lua_State* L) {
    static_cast<T*>(lua_touserdata(L, 1))->~T();
    return 0;
}

template <class T>
T* new_box(lua_State* L) {
    void* p = lua_newuserdatauv(L, sizeof(T), 0);
    T* box = new (p) T();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, box_gc<T>);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    return box;
}

constexpr int kMaxDepth = 128;
constexpr int kArrayMt = 1;  // upvalue index of the array marker metatable

void push_json(lua_State* L, const rapidjson::Value& v, int depth) {
    if (depth > kMaxDepth) luaL_error(L, "rapidjson.decode: nested deeper than %d levels", kMaxDepth);
    luaL_checkstack(L, 4, "rapidjson.decode");
    switch (v.GetType()) {
        case rapidjson::kNullType: lua_pushlightuserdata(L, nullptr); break;
        case rapidjson::kFalseType: lua_pushboolean(L, 0); break;
        case rapidjson::kTrueType: lua_pushboolean(L, 1); break;
        case rapidjson::kNumberType:
            if (v.IsInt64())
                lua_pushinteger(L, v.GetInt64());
            else
                lua_pushnumber(L, v.GetDouble());
            break;
        case rapidjson::kStringType: lua_pushlstring(L, v.GetString(), v.GetStringLength()); break;
        case rapidjson::kArrayType: {
            lua_createtable(L, int(v.Size()), 0);
            lua_Integer i = 0;
            for (auto& e : v.GetArray()) {
                push_json(L, e, depth + 1);
                lua_rawseti(L, -2, ++i);
            }
            lua_pushvalue(L, lua_upvalueindex(kArrayMt));
            lua_setmetatable(L, -2);
            break;
        }
        case rapidjson::kObjectType:
            lua_createtable(L, 0, int(v.MemberCount()));
            for (auto& m : v.GetObject()) {
                lua_pushlstring(L, m.name.GetString(), m.name.GetStringLength());
                push_json(L, m.value, depth + 1);
                lua_rawset(L, -3);
            }
            break;
    }
}

int decode(lua_State* L) {
    size_t len;
    const char* text = luaL_checklstring(L, 1, &len);
    DocBox* box = new_box<DocBox>(L);
    box->doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text, len);
    if (box->doc.HasParseError())
        return luaL_error(L, "rapidjson.decode: invalid JSON at offset %d: %s", int(box->doc.GetErrorOffset()),
                          rapidjson::GetParseError_En(box->doc.GetParseError()));
    push_json(L, box->doc, 0);
    return 1;
}

// 0 when the table at idx is no sequence, else its length.
lua_Integer sequence_length(lua_State* L, int idx) {
    lua_Integer count = 0, max = 0;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pop(L, 1);
        if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 1) {
            lua_pop(L, 1);
            return 0;
        }
        ++count;
        if (lua_tointeger(L, -1) > max) max = lua_tointeger(L, -1);
    }
    return count == max ? count : 0;
}

template <class W>
void encode_value(lua_State* L, int idx, W& w, int depth) {
    auto fail = [L](const char* what) { luaL_error(L, "rapidjson.encode: %s", what); };
    switch (lua_type(L, idx)) {
        case LUA_TNIL: w.Null(); break;
        case LUA_TBOOLEAN: w.Bool(lua_toboolean(L, idx)); break;
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx))
                w.Int64(lua_tointeger(L, idx));
            else if (!w.Double(lua_tonumber(L, idx)))
                fail("cannot encode NaN or infinity");
            break;
        case LUA_TSTRING: {
            size_t len;
            const char* s = lua_tolstring(L, idx, &len);
            w.String(s, rapidjson::SizeType(len));
            break;
        }
        case LUA_TLIGHTUSERDATA:
            if (lua_touserdata(L, idx) != nullptr) fail("cannot encode a userdata value");
            w.Null();
            break;
        case LUA_TTABLE: {
            if (depth >= kMaxDepth) fail("tables nested too deep (or cyclic)");
            luaL_checkstack(L, 6, "rapidjson.encode");
            bool marked = false;
            if (lua_getmetatable(L, idx)) {
                marked = lua_rawequal(L, -1, lua_upvalueindex(kArrayMt));
                lua_pop(L, 1);
            }
            lua_Integer n = sequence_length(L, idx);
            if (marked || n > 0) {
                if (marked) n = lua_Integer(lua_rawlen(L, idx));
                w.StartArray();
                for (lua_Integer i = 1; i <= n; ++i) {
                    lua_rawgeti(L, idx, i);
                    encode_value(L, lua_gettop(L), w, depth + 1);
                    lua_pop(L, 1);
                }
                w.EndArray();
                break;
            }
            w.StartObject();
            lua_pushnil(L);
            while (lua_next(L, idx)) {
                int kt = lua_type(L, -2);
                if (kt != LUA_TSTRING && kt != LUA_TNUMBER) fail("object keys must be strings or numbers");
                lua_pushvalue(L, -2);  // a copy: converting the key itself would upset lua_next
                size_t len;
                const char* k = lua_tolstring(L, -1, &len);
                w.Key(k, rapidjson::SizeType(len));
                lua_pop(L, 1);
                encode_value(L, lua_gettop(L), w, depth + 1);
                lua_pop(L, 1);
            }
            w.EndObject();
            break;
        }
        default: luaL_error(L, "rapidjson.encode: cannot encode a %s value", luaL_typename(L, idx));
    }
}

int encode(lua_State* L) {
    luaL_checkany(L, 1);
    bool pretty = lua_toboolean(L, 2);
    lua_settop(L, 1);
    EncBox* box = new_box<EncBox>(L);
    if (pretty)
        encode_value(L, 1, box->pw, 0);
    else
        encode_value(L, 1, box->w, 0);
    lua_pushlstring(L, box->sb.GetString(), box->sb.GetSize());
    return 1;
}

int mark_array(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_newtable(L);
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(kArrayMt));
    lua_setmetatable(L, 1);
    return 1;
}

}  // namespace

int open_rapidjson(lua_State* L) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);  // the array marker
    lua_pushliteral(L, "array");
    lua_setfield(L, -2, "__jsontype");
    const luaL_Reg fns[] = {{"decode", decode}, {"encode", encode}, {"array", mark_array}, {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 1);
    lua_pushlightuserdata(L, nullptr);
    lua_setfield(L, -2, "null");
    return 1;
}

}  // namespace engine::lua
