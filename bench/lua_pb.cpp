// The scripts' "pb" codec on a 50-field message with nested and repeated fields (bench/proto),
// against an in-run baseline: libprotobuf's generated C++ parse and serialise of the same message
// plus the Lua table work (the message built from, or turned into, the same Lua table through the
// library's reflection). Goal: "pb" within 1.5x of the baseline each way.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <lua.hpp>

#include "bench_msg.pb.h"
#include "engine/lua/pb_module.h"

namespace {

namespace gp = google::protobuf;
using FD = gp::FieldDescriptor;

// The message as a script would build it: 32-bit and 64-bit integers, floats, strings, enum names,
// 30 binary bytes, nested messages, arrays and a map. BM_BaselineDecode checks for 8 path entries
// and f39 as RUNNING, so keep those in step with it.
const char* const kTable = R"(
    local t = {origin = {x = 1, y = -2, label = 'origin'}, target = {x = 300, y = 400, label = 'target'},
               ids = {}, path = {}, tags = {}, counters = {}}
    for i = 1, 10 do t['f' .. i] = i * 1000 - 7 end
    for i = 11, 15 do t['f' .. i] = (1 << 40) + i end
    for i = 16, 20 do t['f' .. i] = i * 123456 end
    for i = 21, 25 do t['f' .. i] = i / 3 end
    for i = 26, 28 do t['f' .. i] = i + 0.5 end
    for i = 29, 31 do t['f' .. i] = true end
    for i = 32, 38 do t['f' .. i] = 'field number ' .. i end
    t.f39, t.f40 = 'RUNNING', 'DONE'
    t.f41, t.f42, t.f43, t.f44 = -5000, 77, 1 << 50, string.rep('\1\2\3', 10)
    for i = 1, 20 do t.ids[i] = i * 37 end
    for i = 1, 8 do t.path[i] = {x = i, y = -i, label = 'p' .. i} end
    for i = 1, 6 do t.tags[i] = 'tag' .. i end
    for i = 1, 6 do t.counters['c' .. i] = i end
    return t)";

// One Lua state per benchmark with the codec, the source table and the encoded bytes held in its
// registry, where they survive collection and can be pushed without a name lookup. The
// constructor's steps build on each other: module, schema, table, then bytes.
struct Fixture {
    lua_State* L = luaL_newstate();
    int table_ref, bytes_ref, pb_ref;
    std::string bytes;
    Fixture() {
        luaL_openlibs(L);
        // The 0 means no global is made; the module is left on the stack, and luaL_ref takes it
        // from there.
        luaL_requiref(L, "pb", engine::lua::open_pb, 0);
        pb_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        std::ifstream in(BENCH_SCHEMA, std::ios::binary);
        std::string schema(std::istreambuf_iterator<char>(in), {});
        lua_rawgeti(L, LUA_REGISTRYINDEX, pb_ref);
        lua_getfield(L, -1, "load");
        lua_pushlstring(L, schema.data(), schema.size());
        lua_call(L, 1, 1);
        // Stops here if the schema was not accepted, because the encode call below needs the
        // message type.
        if (!lua_toboolean(L, -1)) throw std::runtime_error("cannot load the benchmark schema");
        lua_pop(L, 2);
        if (luaL_dostring(L, kTable)) throw std::runtime_error(lua_tostring(L, -1));
        // luaL_dostring leaves the chunk's returned table on top, which luaL_ref pops into the
        // registry.
        table_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        // The bytes both decoders read come from pb.encode itself, so this needs pb_ref and
        // table_ref to be set already.
        bytes = call("encode", table_ref);
        lua_pushlstring(L, bytes.data(), bytes.size());
        bytes_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~Fixture() { lua_close(L); }
    // pb.<fn>("bench.Big", registry[arg]); the result's bytes when it is a string.
    std::string call(const char* fn, int arg) {
        // The stack holds the module and then the function with its arguments. The call leaves the
        // module and one result, hence the final pop of two.
        lua_rawgeti(L, LUA_REGISTRYINDEX, pb_ref);
        lua_getfield(L, -1, fn);
        lua_pushliteral(L, "bench.Big");
        lua_rawgeti(L, LUA_REGISTRYINDEX, arg);
        lua_call(L, 2, 1);
        std::string out;
        // Encoded bytes are copied out by length, since they may contain zeros. For decode the
        // result is a table, so out stays empty and nothing is copied.
        if (lua_type(L, -1) == LUA_TSTRING) out.assign(lua_tostring(L, -1), lua_rawlen(L, -1));
        lua_pop(L, 2);
        return out;
    }
};

// The baseline's table work: a message to a Lua table and back, field by field by name.
void push_value(lua_State* L, const gp::Message& m, const FD* f, int i);

// Pushes exactly one table for the message and calls itself through push_value for nested ones.
// Plain singular fields are stored even when unset, with their default value.
void push_message(lua_State* L, const gp::Message& m) {
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    lua_createtable(L, 0, d->field_count());
    for (int i = 0; i < d->field_count(); ++i) {
        const FD* f = d->field(i);
        // Maps are tested first because reflection reports them as repeated too. Each entry is a
        // small message with the key as field 0 and the value as field 1.
        if (f->is_map()) {
            lua_createtable(L, 0, r->FieldSize(m, f));
            for (int k = 0; k < r->FieldSize(m, f); ++k) {
                const auto& e = r->GetRepeatedMessage(m, f, k);
                push_value(L, e, e.GetDescriptor()->field(0), -1);
                push_value(L, e, e.GetDescriptor()->field(1), -1);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            lua_createtable(L, r->FieldSize(m, f), 0);
            for (int k = 0; k < r->FieldSize(m, f); ++k) {
                push_value(L, m, f, k);
                // Protobuf counts elements from 0 and Lua arrays from 1, so element 0 goes to
                // index 1.
                lua_rawseti(L, -2, k + 1);
            }
        } else if (f->cpp_type() == FD::CPPTYPE_MESSAGE && !r->HasField(m, f)) {
            // An unset nested message leaves no key in the table. Skipping it also ends the
            // recursion for a type that contains itself. Nothing has been pushed yet, so the stack
            // stays level.
            continue;
        } else {
            push_value(L, m, f, -1);
        }
        lua_setfield(L, -2, f->name().c_str());
    }
}

// Pushes one value: element i of a repeated field, or the singular value when i is negative.
// Reflection has separate getters for the two and using the wrong one is a fatal error, so the
// caller must choose i to match the field.
void push_value(lua_State* L, const gp::Message& m, const FD* f, int i) {
    const auto* r = m.GetReflection();
    bool rep = i >= 0;
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: lua_pushinteger(L, rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f)); break;
        case FD::CPPTYPE_UINT32: lua_pushinteger(L, rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f)); break;
        case FD::CPPTYPE_INT64: lua_pushinteger(L, rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f)); break;
        // Lua integers are signed, so values from 2^63 upwards keep their bits but appear
        // negative: 2^64 - 1 becomes -1.
        case FD::CPPTYPE_UINT64: lua_pushinteger(L, lua_Integer(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f))); break;
        case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f)); break;
        case FD::CPPTYPE_FLOAT: lua_pushnumber(L, rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f)); break;
        case FD::CPPTYPE_BOOL: lua_pushboolean(L, rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)); break;
        case FD::CPPTYPE_ENUM: {
            // Enums become their names, the form the source table uses for f39 and f40.
            const auto* v = rep ? r->GetRepeatedEnum(m, f, i) : r->GetEnum(m, f);
            lua_pushlstring(L, v->name().data(), v->name().size());
            break;
        }
        case FD::CPPTYPE_STRING: {
            std::string scratch;
            // scratch is used only if the library does not hold the field as a std::string. Lua
            // copies the bytes at once, so the reference need not outlive this block.
            const std::string& s = rep ? r->GetRepeatedStringReference(m, f, i, &scratch) : r->GetStringReference(m, f, &scratch);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case FD::CPPTYPE_MESSAGE: push_message(L, rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f)); break;
    }
}

// The reverse of push_value for one scalar, read from stack index idx without pushing anything.
// Repeated values are appended only for int32 and string; a repeated field of another scalar kind
// would need its own Add call here.
void set_value(lua_State* L, gp::Message& m, const FD* f, int idx) {
    const auto* r = m.GetReflection();
    bool rep = f->is_repeated();
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: rep ? r->AddInt32(&m, f, int32_t(lua_tointeger(L, idx))) : r->SetInt32(&m, f, int32_t(lua_tointeger(L, idx))); break;
        case FD::CPPTYPE_UINT32: r->SetUInt32(&m, f, uint32_t(lua_tointeger(L, idx))); break;
        case FD::CPPTYPE_INT64: r->SetInt64(&m, f, lua_tointeger(L, idx)); break;
        case FD::CPPTYPE_UINT64: r->SetUInt64(&m, f, uint64_t(lua_tointeger(L, idx))); break;
        case FD::CPPTYPE_DOUBLE: r->SetDouble(&m, f, lua_tonumber(L, idx)); break;
        case FD::CPPTYPE_FLOAT: r->SetFloat(&m, f, float(lua_tonumber(L, idx))); break;
        case FD::CPPTYPE_BOOL: r->SetBool(&m, f, lua_toboolean(L, idx)); break;
        // FindValueByName returns null for an unknown name, so the table must hold names declared
        // in the enum.
        case FD::CPPTYPE_ENUM: r->SetEnum(&m, f, f->enum_type()->FindValueByName(lua_tostring(L, idx))); break;
        case FD::CPPTYPE_STRING: {
            size_t n;
            // The length keeps zeros inside binary strings. lua_tolstring turns a number into a
            // string in place, which would upset lua_next on a map key, so keys of string maps
            // must already be strings.
            const char* s = lua_tolstring(L, idx, &n);
            rep ? r->AddString(&m, f, std::string(s, n)) : r->SetString(&m, f, std::string(s, n));
            break;
        }
        // Nested messages are handled by fill_message, which needs the new or mutable child to
        // recurse into.
        case FD::CPPTYPE_MESSAGE: break;
    }
}

void fill_message(lua_State* L, gp::Message& m, int t) {
    // Made absolute because the pushes below would shift what a negative index such as -1 refers
    // to.
    t = lua_absindex(L, t);
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FD* f = d->field(i);
        // A missing key leaves the field unset; the nil still has to be popped before going on.
        if (lua_getfield(L, t, f->name().c_str()) == LUA_TNIL) {
            lua_pop(L, 1);
            continue;
        }
        int v = lua_gettop(L);
        if (f->is_map()) {
            // lua_next starts from nil, and each round leaves the key at -2 and the value at -1.
            // Only the value is popped, because the key is needed to find the next entry.
            lua_pushnil(L);
            while (lua_next(L, v)) {
                auto* e = r->AddMessage(&m, f);
                set_value(L, *e, e->GetDescriptor()->field(0), -2);
                set_value(L, *e, e->GetDescriptor()->field(1), -1);
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            // The raw length is reliable only for arrays without holes, which is how the source
            // table builds its lists.
            auto n = lua_Integer(lua_rawlen(L, v));
            for (lua_Integer k = 1; k <= n; ++k) {
                lua_rawgeti(L, v, k);
                if (f->cpp_type() == FD::CPPTYPE_MESSAGE) fill_message(L, *r->AddMessage(&m, f), -1);
                else set_value(L, m, f, -1);
                lua_pop(L, 1);
            }
        } else if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
            // MutableMessage creates the child if needed and marks it as present, so even an empty
            // Lua table yields a set field.
            fill_message(L, *r->MutableMessage(&m, f), v);
        } else {
            set_value(L, m, f, v);
        }
        lua_pop(L, 1);
    }
}

void BM_PbDecode(benchmark::State& state) {
    // The fixture is built before the loop, so loading the schema and encoding the input are not
    // timed.
    Fixture fx;
    for (auto _ : state) fx.call("decode", fx.bytes_ref);
    state.SetBytesProcessed(int64_t(state.iterations() * fx.bytes.size()));
}
BENCHMARK(BM_PbDecode);

void BM_BaselineDecode(benchmark::State& state) {
    Fixture fx;
    bench::Big check;
    // A single check before timing that the library understands the bytes pb.encode wrote; a ratio
    // between codecs that disagree about the format would mean nothing.
    if (!check.ParseFromString(fx.bytes) || check.path_size() != 8 || check.f39() != bench::RUNNING)
        state.SkipWithError("the library reads other values than pb.encode wrote");
    for (auto _ : state) {
        // A new message each time puts its allocation and release into the baseline, and the table
        // is built from it afterwards.
        bench::Big m;
        m.ParseFromString(fx.bytes);
        push_message(fx.L, m);
        lua_pop(fx.L, 1);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * fx.bytes.size()));
}
BENCHMARK(BM_BaselineDecode);

void BM_PbEncode(benchmark::State& state) {
    Fixture fx;
    // The time includes call() copying the encoded bytes from the Lua string into a std::string.
    for (auto _ : state) fx.call("encode", fx.table_ref);
    state.SetBytesProcessed(int64_t(state.iterations() * fx.bytes.size()));
}
BENCHMARK(BM_PbEncode);

void BM_BaselineEncode(benchmark::State& state) {
    Fixture fx;
    // Kept outside the loop so that its storage is reused after the first iteration.
    std::string out;
    for (auto _ : state) {
        bench::Big m;
        lua_rawgeti(fx.L, LUA_REGISTRYINDEX, fx.table_ref);
        // The table is at the top of the stack, and fill_message leaves it there for the pop that
        // follows.
        fill_message(fx.L, m, -1);
        lua_pop(fx.L, 1);
        m.SerializeToString(&out);
        lua_pushlstring(fx.L, out.data(), out.size());  // the result is a Lua string, as pb.encode's
        lua_pop(fx.L, 1);
        benchmark::DoNotOptimize(out);
    }
    // All four runs count the encoded size, so their bytes per second can be compared directly in
    // both directions.
    state.SetBytesProcessed(int64_t(state.iterations() * fx.bytes.size()));
}
BENCHMARK(BM_BaselineEncode);

}  // namespace

BENCHMARK_MAIN();
