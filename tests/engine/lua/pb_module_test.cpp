// The scripts' "pb" module and its helpers, driven from Lua as game scripts use them. The schemas
// come from tests/engine/lua/proto, compiled by protoc at build time; libprotobuf itself checks
// that what the module writes is the wire format and reads what the library writes.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "engine/lua/pb_module.h"
#include "lua_fixture.h"

using namespace lua_test;
using testing::HasSubstr;

namespace {

namespace gp = google::protobuf;

// A file that cannot be opened yields an empty string, not an error; binary mode keeps the bytes
// unchanged.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PbTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        // The modules must be added and schema_path set before the chunk below, which requires
        // them and loads that file.
        for (auto& m : engine::lua::pb_modules) env->add_module(m.name, m.open);
        set_global("schema_path", PB_TEST_SCHEMA);
        // same compares the values under a's keys, then looks for keys that only b has. Leaves are
        // compared with ==, so 3 and 3.0 count as equal. check builds its message before assert
        // tests the condition, so show also runs on matching values and would recurse without end
        // on a table that refers to itself.
        env->run(R"(
            pb = require('pb'); buffer = require('pb.buffer'); slice = require('pb.slice')
            conv = require('pb.conv'); pbio = require('pb.io')
            assert(pb.loadfile(schema_path))
            -- Deep comparison for the checks below.
            function same(a, b)
                if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end
                for k, v in pairs(a) do if not same(v, b[k]) then return false end end
                for k in pairs(b) do if a[k] == nil then return false end end
                return true
            end
            function show(v)
                if type(v) ~= 'table' then return type(v) == 'string' and string.format('%q', v) or tostring(v) end
                local keys = {}
                for k in pairs(v) do keys[#keys + 1] = k end
                table.sort(keys, function(x, y) return tostring(x) < tostring(y) end)
                local parts = {}
                for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. show(v[k]) end
                return '{' .. table.concat(parts, ',') .. '}'
            end
            function check(got, want, what) assert(same(got, want), (what or '') .. ': got ' .. show(got) .. ', want ' .. show(want)) end)");
    }
    void set_global(const char* name, const std::string& bytes) {
        lua_pushlstring(env->state(), bytes.data(), bytes.size());
        lua_setglobal(env->state(), name);
    }
    void run_ok(const std::string& code) { EXPECT_EQ(error_of(code), "") << code; }
};

// The schema set in a libprotobuf pool, to cross-check the wire format.
struct Library {
    gp::DescriptorPool pool;
    // Declared after pool so that it is destroyed first: it refers to the pool.
    gp::DynamicMessageFactory factory{&pool};
    Library() {
        gp::FileDescriptorSet set;
        EXPECT_TRUE(set.ParseFromString(read_file(PB_TEST_SCHEMA)));
        // BuildFile resolves imports among files already in the pool, so the set must list a file
        // after those it depends on. ASSERT is not possible in a constructor, hence EXPECT.
        for (auto& f : set.file()) EXPECT_TRUE(pool.BuildFile(f)) << f.name();
    }
    // The type must exist in the schema, since GetPrototype cannot take the null descriptor of an
    // unknown name. The message relies on the factory and must be destroyed before the Library,
    // which declaring lib first in the test ensures.
    std::unique_ptr<gp::Message> make(const std::string& type) {
        return std::unique_ptr<gp::Message>(factory.GetPrototype(pool.FindMessageTypeByName(type))->New());
    }
};

// Damage is reported through the results, false and an offset, while an argument of the wrong type
// raises. A refused set leaves no type behind: X and Y stay unknown.
TEST_F(PbTest, SchemasLoadFromDescriptorSetsAndAnswerFalseOnBadBytes) {
    // In the first damaged set, bytes 1 to 4 are an undefined field 2, byte 5 opens a file entry
    // of length 2, and the entry's last byte, at offset 8, claims 3 bytes that are not there. In
    // the second, the innermost length of 1 covers only the tag 24 at offset 7, so its value is
    // missing at offset 8 although the input goes on.
    run_ok(R"(
        -- descriptor.proto is there from the start, so a schema compiler in Lua can build a set
        -- as a table, encode it and load it.
        assert(pb.type('.google.protobuf.FileDescriptorSet') == '.google.protobuf.FileDescriptorSet')
        local set = pb.encode('.google.protobuf.FileDescriptorSet', {file = {{
            name = 'made.proto', package = 'made',
            message_type = {{name = 'Msg', field = {{name = 'v', number = 1, label = 'LABEL_OPTIONAL', type = 'TYPE_INT32'}}}},
        }}})
        local ok, offset = pb.load(set)
        assert(ok == true and offset == #set + 1, tostring(offset))
        check(pb.decode('made.Msg', pb.encode('made.Msg', {v = 5})), {v = 5})
        -- Damaged sets: false and the 1-based offset of the value that broke off; nothing raised.
        for _, c in ipairs{
            {'\16\255\255\1\10\2\18\3', 8},        -- a length past the end of the file entry
            {'\10\5\34\3\50\1\24\255\255', 8},     -- a varint cut short in a field
            {'\10', 2},                             -- a length missing
            {'\10\1\10\1', 4},                      -- a nested length missing
        } do
            local ok, at = pb.load(c[1])
            assert(ok == false and at == c[2], pb.tohex(c[1]) .. ' -> ' .. tostring(ok) .. ' ' .. tostring(at))
        end
        -- A field without a name, or a message field without its type, is refused as a whole.
        local nameless = pb.encode('.google.protobuf.FileDescriptorSet', {file = {{name = 'x.proto',
            message_type = {{name = 'X', field = {{number = 1, type = 'TYPE_INT32'}}}}}}})
        assert(pb.load(nameless) == false and pb.type('X') == nil)
        local untyped = pb.encode('.google.protobuf.FileDescriptorSet', {file = {{name = 'y.proto',
            message_type = {{name = 'Y', field = {{name = 'f', number = 1, type = 'TYPE_MESSAGE'}}}}}}})
        assert(pb.load(untyped) == false and pb.type('Y') == nil)
        local ok, err = pb.loadfile('/nonexistent/x.pb')
        assert(ok == nil and err:find('/nonexistent/x.pb', 1, true), err))");
    EXPECT_THAT(error_of("pb.load(42)"), HasSubstr("string/buffer/slice expected, got number"));
}

// Loading a type under an existing name replaces it whole. The bytes 08 07, written while field 1
// was an integer, then meet a string field and raise a type mismatch.
TEST_F(PbTest, ReloadReplacesTypesAndClearDropsThem) {
    // With hot.Msg cleared, Holder still works: decoding skips the bytes of msg and encoding
    // ignores the key, so both give {n = 3}. pb.state(nil) switches to an empty state and returns
    // the old one, which must be passed back to see t.P2 again. The pb.clear() without arguments
    // comes last because it removes the types that the earlier steps use.
    run_ok(R"(
        local function schema(fields)
            return pb.encode('.google.protobuf.FileDescriptorSet', {file = {{name = 'hot.proto', package = 'hot',
                message_type = {{name = 'Msg', field = fields}, {name = 'Holder', field = {
                    {name = 'msg', number = 1, type = 'TYPE_MESSAGE', type_name = '.hot.Msg'},
                    {name = 'n', number = 2, type = 'TYPE_INT32'}}}}}}})
        end
        assert(pb.load(schema{{name = 'old', number = 1, type = 'TYPE_INT32'}}))
        local v1 = pb.encode('hot.Msg', {old = 7})
        -- The hot-updated schema: field 1 is now a string named 'new'.
        assert(pb.load(schema{{name = 'new', number = 1, type = 'TYPE_STRING'}, {name = 'extra', number = 2, type = 'TYPE_BOOL'}}))
        assert(pb.field('hot.Msg', 'old') == nil and pb.field('hot.Msg', 'new') == 'new')
        check(pb.decode('hot.Msg', pb.encode('hot.Msg', {old = 7, new = 'x', extra = true})), {new = 'x', extra = true})
        local ok, err = pcall(pb.decode, 'hot.Msg', v1)
        assert(not ok and err:find('type mismatch for field \'new\''), err)
        -- One field, then one type: fields of a cleared type are left out.
        pb.clear('hot.Msg', 'extra')
        assert(pb.field('hot.Msg', 'extra') == nil)
        local both = pb.encode('hot.Holder', {msg = {new = 'y'}, n = 3})
        pb.clear('hot.Msg')
        assert(pb.type('hot.Msg') == nil)
        check(pb.decode('hot.Holder', both), {n = 3})
        check(pb.decode('hot.Holder', pb.encode('hot.Holder', {msg = {new = 'y'}, n = 3})), {n = 3})
        -- A state of its own, then everything cleared.
        local old = pb.state(nil)
        assert(pb.type('t.P2') == nil and pb.type('.google.protobuf.FileDescriptorSet') == nil)
        pb.state(old)
        assert(pb.type('t.P2'))
        pb.clear()
        assert(pb.type('t.P2') == nil and pb.type('hot.Holder') == nil))");
}

// The leading dot is optional but the package is not, so P2 alone finds nothing. The entry type
// generated for the map field named has the kind map, and the round trip is run for messages only.
TEST_F(PbTest, TypeNamesWithAndWithoutTheLeadingDot) {
    run_ok(R"(
        for _, c in ipairs{
            {'t.P2', '.t.P2', 'P2', 'message'}, {'.t.P2', '.t.P2', 'P2', 'message'},
            {'t.Color', '.t.Color', 'Color', 'enum'}, {'.t.P2.NamedEntry', '.t.P2.NamedEntry', 'NamedEntry', 'map'},
        } do
            check({pb.type(c[1])}, {c[2], c[3], c[4]}, c[1])
            if c[4] == 'message' then check(pb.decode(c[1], pb.encode(c[1], {i32 = 1})), {i32 = 1}, c[1]) end
        end
        assert(pb.type('P2') == nil and pb.type('') == nil and pb.type('t.') == nil)
        local seen = {}
        for name, base, kind in pb.types() do seen[name] = kind end
        assert(seen['.t.P3'] == 'message' and seen['.t.Kind'] == 'enum' and seen['.google.protobuf.FieldOptions'] == 'message'))");
}

// A 32-bit field takes the bit pattern of either sign: 0xFFFFFFFF in an int32 comes back as -1.
// Lua has no unsigned 64-bit integers, so the largest uint64 also reads as -1. '#9007199254740993'
// is 2^53 + 1, which a double cannot hold, so the text must be converted straight to an integer.
// The math.type check is needed because 3 == 3.0 in Lua.
TEST_F(PbTest, ValuesRoundTripByTheModulesRules) {
    // A tag is field number * 8 + wire type. packed is field 20 with wire type 2, so 162, or A2 01
    // as a varint, followed by the length 3 and the values. unpacked is field 19 with wire type 0,
    // so 152, or 98 01, before each value. In the last decode 154 is field 19 with wire type 2,
    // and the field declared unpacked takes 5 and 6 from a packed run.
    run_ok(R"(
        local cases = {
            -- field, value given, value decoded
            {'i32', -5, -5}, {'i32', '12', 12}, {'i32', 3.0, 3}, {'i32', '#-7', -7}, {'i32', 0xFFFFFFFF, -1},
            {'u32', -1, 0xFFFFFFFF}, {'u32', '0x10', 16},
            {'i64', math.mininteger, math.mininteger}, {'i64', '#9007199254740993', 9007199254740993},
            {'u64', -1, -1}, {'u64', '#18446744073709551615', -1},
            {'s32', -2147483648, -2147483648}, {'s64', math.mininteger, math.mininteger},
            {'f32', 4294967295, 4294967295}, {'f64', math.maxinteger, math.maxinteger},
            {'sf32', -3, -3}, {'sf64', -4, -4},
            {'fl', 0.5, 0.5}, {'db', '2.25', 2.25}, {'db', -0.0, -0.0},
            {'b', false, false}, {'s', '', ''}, {'s', '\255\254 not UTF-8', '\255\254 not UTF-8'}, {'by', 'a\0b', 'a\0b'},
            {'color', 'BLUE', 'BLUE'}, {'color', 2, 'GREEN'}, {'color', 7, 7},   -- an unknown value stays a number
            {'with_default', 0, 0},                                             -- proto2: a set default is written
            {'item', {id = 1, name = 'x'}, {id = 1, name = 'x'}}, {'item', {}, {}},
            {'items', {{id = 1}, {}, {name = 'z'}}, {{id = 1}, {}, {name = 'z'}}},
            {'unpacked', {1, -2, 3}, {1, -2, 3}}, {'packed', {1, -2, 300}, {1, -2, 300}},
            {'named', {a = {id = 1}, [''] = {}}, {a = {id = 1}, [''] = {}}},
            {'colors', {[1] = 'RED', [-5] = 3}, {[1] = 'RED', [-5] = 'BLUE'}},
            {'note', 'an extension', 'an extension'},
            {'child', {child = {child = {i32 = 3}}}, {child = {child = {i32 = 3}}}},
        }
        for _, c in ipairs(cases) do
            local got = pb.decode('t.P2', pb.encode('t.P2', {[c[1]] = c[2]}))
            check(got, {[c[1]] = c[3]}, c[1] .. ' = ' .. show(c[2]))
            assert(math.type(got[c[1]]) == math.type(c[3]), c[1] .. ': ' .. tostring(math.type(got[c[1]])))
        end
        -- Keys that are no field are ignored; a decode into a given table fills it.
        check(pb.decode('t.P2', pb.encode('t.P2', {i32 = 1, nonsense = true})), {i32 = 1})
        local into = {keep = 1}
        assert(pb.decode('t.P2', pb.encode('t.P2', {i32 = 2}), into) == into and into.keep == 1 and into.i32 == 2)
        -- Packed and unpacked lists read each other's form.
        local p = pb.encode('t.P2', {packed = {1, 2, 3}})
        assert(pb.tohex(p) == 'A2 01 03 01 02 03', pb.tohex(p))
        assert(pb.tohex(pb.encode('t.P2', {unpacked = {1, 2}})) == '98 01 01 98 01 02')
        check(pb.decode('t.P2', '\152\1\1\162\1\2\2\3'), {unpacked = {1}, packed = {2, 3}})
        check(pb.decode('t.P2', '\154\1\2\5\6'), {unpacked = {5, 6}}))");
}

TEST_F(PbTest, WireFormatMatchesTheLibrary) {
    Library lib;
    // Lua -> library.
    std::string bytes = as_str(eval(R"(
        return pb.encode('t.P2', {i32 = -1, i64 = 1 << 40, u64 = -1, s32 = -3, s64 = -4, f32 = 9, f64 = 10, sf32 = -11,
            sf64 = -12, fl = 1.5, db = -2.5, b = true, s = 'str', by = '\0\1', color = 'GREEN', item = {id = 5},
            items = {{id = 1}, {name = 'n'}}, unpacked = {1, 2}, packed = {3, -4}, colors = {[7] = 'BLUE'},
            note = 'ext', child = {i32 = 8}}))"));
    auto m = lib.make("t.P2");
    ASSERT_TRUE(m->ParseFromString(bytes));
    const auto* ext = lib.pool.FindExtensionByName("t.note");
    ASSERT_TRUE(ext);
    EXPECT_EQ(m->GetReflection()->GetString(*m, ext), "ext");
    // The library does not fail on a wrong field number or wire type but files it under the
    // unknown fields, so a successful parse alone would prove little.
    EXPECT_EQ(m->GetReflection()->GetUnknownFields(*m).field_count(), 0);
    std::string text;
    gp::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    printer.PrintToString(*m, &text);
    EXPECT_EQ(text,
              "i32: -1 i64: 1099511627776 u64: 18446744073709551615 s32: -3 s64: -4 f32: 9 f64: 10 sf32: -11 sf64: -12 "
              "fl: 1.5 db: -2.5 b: true s: \"str\" by: \"\\000\\001\" color: GREEN item { id: 5 } items { id: 1 } "
              "items { name: \"n\" } unpacked: 1 unpacked: 2 packed: 3 packed: -4 colors { key: 7 value: BLUE } "
              "child { i32: 8 } [t.note]: \"ext\" ");
    // Library -> Lua, proto3 with a oneof, a map and a closed-by-name enum list.
    auto p3 = lib.make("t.P3");
    ASSERT_TRUE(gp::TextFormat::ParseFromString(
        R"(n: 0 s: "hi" kind: HERO nums: [1, 2] text: "picked" opt: 0 counts { key: "a" value: 1 } kinds: [HERO, NONE])",
        p3.get()));
    set_global("lib_bytes", p3->SerializeAsString());
    // proto3 does not write n when it is 0, so n = 0 here is the decoder's default, while opt = 0
    // was written because an optional field records that it was set. body is added by the decoder
    // to name the oneof member present.
    run_ok(R"(
        check(pb.decode('t.P3', lib_bytes), {n = 0, s = 'hi', kind = 'HERO', nums = {1, 2}, text = 'picked', body = 'text',
            opt = 0, counts = {a = 1}, kinds = {'HERO', 'NONE'}}))");
}

// The rows decode an empty message, so whatever appears comes from defaults. The inner loop then
// restores the normal modes; a row that uses a new option has to add its opposite there, or the
// option stays on for later rows. pb.defaults(type, nil) drops the stored table, which still holds
// values made under the earlier enum mode.
TEST_F(PbTest, PresenceAndDefaultsFollowTheOptions) {
    // The bytes 184 1 are the tag of field 23, with_default, and 9 is its value. With the
    // metatable option color_default is not stored in the result but found through the defaults
    // table, which is its own __index; copy leaves that entry out because check would follow it
    // forever. Under the int64 options 5 stays a number, and larger values become # texts, a form
    // that encode accepts back.
    run_ok(R"(
        -- proto2: absent fields stay absent; proto3: scalars and lists come with their zero values,
        -- but no message, oneof member or optional field.
        check(pb.decode('t.P2', ''), {})
        local zero3 = {n = 0, s = '', kind = 'NONE', nums = {}, counts = {}, kinds = {}}
        check(pb.decode('t.P3', ''), zero3)
        -- proto3 leaves zero values out of the bytes, except in a oneof or an optional field.
        assert(pb.encode('t.P3', {n = 0, s = '', kind = 'NONE', nums = {}}) == '')
        check(pb.decode('t.P3', pb.encode('t.P3', {code = 0, opt = 0})), (function()
            local t = {code = 0, body = 'code', opt = 0}; for k, v in pairs(zero3) do t[k] = v end; return t end)())
        local cases = {
            {{'no_default_values'}, 't.P3', {}},
            {{'no_default_values', 'decode_default_array'}, 't.P3', {nums = {}, counts = {}, kinds = {}}},
            {{'use_default_values'}, 't.P2', {with_default = 42, color_default = 'GREEN', items = {}, unpacked = {},
                packed = {}, named = {}, colors = {}}},
            {{'use_default_values', 'enum_as_value'}, 't.P3', {n = 0, s = '', kind = 0, nums = {}, counts = {}, kinds = {}}},
            {{'no_default_values', 'decode_default_message'}, 't.P3', {item = {}}},
        }
        for _, c in ipairs(cases) do
            for _, o in ipairs(c[1]) do pb.option(o) end
            pb.defaults(c[2], nil)  -- built again under the enum option
            check(pb.decode(c[2], ''), c[3], table.concat(c[1], '+'))
            for _, o in ipairs{'auto_default_values', 'no_decode_default_array', 'enum_as_name', 'no_decode_default_message'} do
                pb.option(o)
            end
            pb.defaults(c[2], nil)
        end
        -- Defaults as a metatable: nothing copied, the fields read through.
        pb.option('use_default_metatable')
        local t = pb.decode('t.P2', '\184\1\9')
        assert(getmetatable(t) == pb.defaults('t.P2') and t.with_default == 9 and t.color_default == 'GREEN' and rawget(t, 'color_default') == nil)
        pb.option('auto_default_values')
        local d, copy = pb.defaults('t.P2'), {}
        for k, v in pairs(d) do if k ~= '__index' then copy[k] = v end end
        assert(d.__index == d)
        check(copy, {with_default = 42, color_default = 'GREEN'})
        -- Encoding defaults on request.
        pb.option('encode_default_values')
        assert(pb.tohex(pb.encode('t.P3', {n = 0})) == '08 00')
        pb.option('no_encode_default_values')
        -- 64-bit integers as texts, and enums as numbers.
        pb.option('int64_as_string')
        check(pb.decode('t.P2', pb.encode('t.P2', {i64 = 5, u64 = -1, s64 = -(1 << 40)})), {i64 = 5, u64 = '#18446744073709551615', s64 = '#-1099511627776'})
        pb.option('int64_as_hexstring')
        check(pb.decode('t.P2', pb.encode('t.P2', {u64 = 1 << 40})), {u64 = '#0x10000000000'})
        pb.option('int64_as_number')
        pb.option('enum_as_value')
        check(pb.decode('t.P2', pb.encode('t.P2', {color = 'BLUE'})), {color = 3})
        pb.option('enum_as_name'))");
    EXPECT_THAT(error_of("pb.option('fast')"), HasSubstr("invalid option 'fast'"));
}

// A zero value in a oneof is still written, otherwise the decoder could not tell that text was
// chosen when it is empty. With two members given, the last check relies on text being written
// after code.
TEST_F(PbTest, OneofDecodesWithItsNameNamingTheMember) {
    run_ok(R"(
        for _, c in ipairs{{{code = 5}, 'code'}, {{text = ''}, 'text'}, {{thing = {id = 1}}, 'thing'}} do
            local t = pb.decode('t.P3', pb.encode('t.P3', c[1]))
            local k, v = next(c[1])
            assert(t.body == c[2] and same(t[k], v), c[2])
        end
        -- Two members given: the one written last wins, as on any decoder.
        local t = pb.decode('t.P3', pb.encode('t.P3', {code = 1, text = 'b'}))
        assert(t.body == 'text' and t.text == 'b'))");
}

// Offsets are 1-based and count from the start of the whole input, even inside a nested value: in
// 178 1 2 8 255 the tag takes two bytes, the length is at 3, the inner tag at 4, and the varint
// that breaks off starts at 5. A bad map key is reported under 'key', its name in the entry
// message.
TEST_F(PbTest, BadValuesAndDamagedBytesRaise) {
    struct Case {
        const char* code;
        const char* message;
    };
    // The backslashes are doubled so that Lua turns the escapes into bytes. 114 is field 14, s,
    // with wire type 2; 112 is the same field as a varint. The length 255 255 255 255 15 is
    // 4294967295, far past the end. In the chunk after the table, 200 nested messages must be
    // refused while 99 nested children must still pass.
    for (auto [code, message] : std::initializer_list<Case>{
             {"pb.encode('t.Nope', {})", "type 't.Nope' does not exists"},
             {"pb.decode('t.Nope', '')", "type 't.Nope' does not exists"},
             {"pb.encode('t.P2', 5)", "table expected for type '.t.P2', got number"},
             {"pb.encode('t.P2', {s = true})", "string expected for field 's', got boolean"},
             {"pb.encode('t.P2', {i32 = 'abc'})", "number/'#number' expected for field 'i32', got string"},
             {"pb.encode('t.P2', {i32 = 1.5})", "number has no integer representation"},
             {"pb.encode('t.P2', {i32 = 1 << 40})", "out of range for int32 field 'i32'"},
             {"pb.encode('t.P2', {u64 = 1e300})", "number has no integer representation"},
             {"pb.encode('t.P2', {u64 = '#99999999999999999999'})", "number/'#number' expected for field 'u64'"},
             {"pb.encode('t.P2', {b = 1})", "boolean expected for field 'b', got number"},
             {"pb.encode('t.P2', {db = {}})", "number expected for field 'db', got table"},
             {"pb.encode('t.P2', {color = 'PINK'})", "can not encode unknown enum 'PINK' at field 'color'"},
             {"pb.encode('t.P2', {color = true})", "number/string expected at enum field 'color', got boolean"},
             {"pb.encode('t.P2', {item = 1})", "table expected at field 'item', got number"},
             {"pb.encode('t.P2', {items = 'x'})", "table expected at field 'items', got string"},
             {"pb.encode('t.P2', {named = {[1] = {}}})", "string expected for field 'key', got number"},
             {"local t = {}; t.child = t; pb.encode('t.P2', t)", "nested too deep (or a cyclic table)"},
             {"pb.decode('t.P2', '\\8')", "invalid varint value at offset 2"},
             {"pb.decode('t.P2', '\\8\\255\\255')", "invalid varint value at offset 2"},
             {"pb.decode('t.P2', '\\114\\255')", "invalid bytes length: 0 (at offset 2)"},
             {"pb.decode('t.P2', '\\114\\10abc')", "unfinished bytes (len 10 at offset 3)"},
             {"pb.decode('t.P2', '\\114\\255\\255\\255\\255\\15')", "unfinished bytes"},
             {"pb.decode('t.P2', '\\61\\1\\2')", "invalid fixed32 value at offset 2"},
             {"pb.decode('t.P2', '\\112\\1')", "type mismatch for field 's' at offset 2, bytes expected for type string, got varint"},
             {"pb.decode('t.P2', '\\8\\1\\2\\3')", ""},  // a varint where no field is: skipped
             {"pb.decode('t.P2', '\\13\\1\\2\\3\\4')", "type mismatch for field 'i32' at offset 2, varint expected for type int32, got 32bit"},
             {"pb.decode('t.P2', '\\144\\1\\1')", "type mismatch for repeated field 'items' at offset 3, bytes expected for type message, got varint"},
             {"pb.decode('t.P2', '\\178\\1\\2\\8\\255')", "invalid varint value at offset 5"},
             {"pb.decode('t.P2', {})", "string/buffer/slice expected, got table"},
         })
        EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
    // Messages nested past the limit: an error, not a stack overflow.
    run_ok(R"(
        local deep = ''
        for i = 1, 200 do deep = buffer.pack('vs', 25 * 8 + 2, deep) end
        local ok, err = pcall(pb.decode, 't.P2', deep)
        assert(not ok and err:find('nested too deep'), err)
        local t = {}
        local cur = t
        for i = 1, 99 do cur.child = {}; cur = cur.child end
        assert(pb.decode('t.P2', pb.encode('t.P2', t))))");
}

TEST_F(PbTest, HooksRunAfterDecodeAndBeforeEncode) {
    // The encode hook turns '7' into {id = 7} before the check that refuses a non-table for a
    // message field. An error in a hook ends the whole decode, and pb.clear() is refused while a
    // decode is running.
    run_ok(R"(
        local log = {}
        assert(pb.hook('t.Item') == nil)
        pb.hook('t.Item', function(t) log[#log + 1] = 'item ' .. tostring(t.id); t.seen = true end)
        pb.hook('t.Color', function(v) return {color = v} end)
        local f = function(v) if type(v) == 'string' then return {id = tonumber(v)} end end
        assert(pb.encode_hook('t.Item', f) == nil and pb.encode_hook('t.Item') == f)
        -- Off by default.
        local bytes = pb.encode('t.P2', {item = {id = 1}, color = 'RED'})
        check(pb.decode('t.P2', bytes), {item = {id = 1}, color = 'RED'})
        pb.option('enable_hooks')
        pb.option('enable_enchooks')
        local t = pb.decode('t.P2', pb.encode('t.P2', {item = '7', items = {'8', {id = 9}}, color = 'RED'}))
        check(t, {item = {id = 7, seen = true}, items = {{id = 8, seen = true}, {id = 9, seen = true}}, color = {color = 'RED'}})
        check(log, {'item 7', 'item 8', 'item 9'})
        pb.hook('t.Item', function() error('hook failed') end)
        local ok, err = pcall(pb.decode, 't.P2', bytes)
        assert(not ok and err:find('hook failed'), err)
        pb.hook('t.Item', function() pb.clear() end)
        ok, err = pcall(pb.decode, 't.P2', bytes)
        assert(not ok and err:find('cannot change schemas'), err)
        pb.hook('t.Item', nil)
        pb.option('disable_hooks')
        pb.option('disable_enchooks'))");
    EXPECT_THAT(error_of("pb.hook('t.Item', true)"), HasSubstr("function expected, got boolean"));
    EXPECT_THAT(error_of("pb.encode_hook('t.Nope')"), HasSubstr("type not found"));
}

// pb.field returns name, number, type, default as text, label and, for a oneof member, the oneof's
// name and index. A field without a default has nil in fourth place, so the label is still
// expected at index 5.
TEST_F(PbTest, TypeInformation) {
    // tohex takes a range in the manner of string.sub: 2 and -2 select 'bc' from 'abcd', which is
    // 62 63. pack and unpack go by position in field number order, so a new field with a number in
    // between shifts the values after it.
    run_ok(R"(
        check({pb.field('t.P2', 'color')}, {'color', 16, '.t.Color', nil, 'optional'})
        check({pb.field('t.P2', 23)}, {'with_default', 23, 'int32', '42', 'optional'})
        check({pb.field('t.P2', 'packed')}, {'packed', 20, 'int32', nil, 'packed'})
        check({pb.field('t.P2', 'items')}, {'items', 18, '.t.Item', nil, 'repeated'})
        check({pb.field('t.P3', 'text')}, {'text', 7, 'string', nil, 'optional', 'body', 1})
        check({pb.field('t.P2', 'note')}, {'note', 100, 'string', nil, 'optional'})
        assert(pb.field('t.P2', 'nope') == nil and pb.field('t.Nope', 'x') == nil)
        local numbers = {}
        for name, number in pb.fields('t.Item') do numbers[#numbers + 1] = name .. number end
        check(numbers, {'id1', 'name2'})
        local values = {}
        for name, number in pb.fields('t.Color') do values[name] = number end
        check(values, {NO_COLOR = 0, RED = 1, GREEN = 2, BLUE = 3})
        assert(pb.enum('t.Color', 'BLUE') == 3 and pb.enum('.t.Color', 2) == 'GREEN' and pb.enum('t.Color', 9) == nil)
        for fmt, name in pairs{F = 'double', i = 'int32', U = 'uint64', j = 'sint32', Y = 'sfixed64', t = 'string', s = 'bytes'} do
            assert(pb.typefmt(fmt) == name and pb.typefmt(name) == fmt, fmt)
        end
        assert(pb.typefmt('varint') == 'v' and pb.typefmt('.t.Item') == 'message' and pb.typefmt('?') == '!')
        assert(pb.tohex('\0\1\254') == '00 01 FE' and pb.tohex('abcd', 2, -2) == '62 63')
        assert(pb.fromhex('00 01fE') == '\0\1\254')
        -- pack/unpack: fields in number order.
        local b = pb.pack('t.Item', 5, 'five')
        check(pb.decode('t.Item', b), {id = 5, name = 'five'})
        check({pb.unpack('t.Item', b)}, {5, 'five'}))");
}

// i writes -1 extended to 64 bits, ten varint bytes, while u cuts it to 32 bits, five bytes. 300
// is AC 02: its low seven bits, 44, with the continuation bit set, then 2. j is zigzag, so -2
// becomes 3. A parenthesis puts a length before what it encloses: ((v)) with 1 gives 01, then 01
// 01, then 02 01 01.
TEST_F(PbTest, BufferSliceConvAndIo) {
    // The # with 2 inserts the length of what follows the first two bytes, so 08 01 becomes 02 08
    // 01. enter reads the length 3 and narrows the slice to 1 2 3, which is why the fourth read
    // gives nil although a 4 follows; after leave the read goes on with 4, and @ gives 6, one past
    // the end. In 'v*v' the * jumps to the position passed, so byte 1 is read twice.
    run_ok(R"(
        for _, c in ipairs{
            {'v', {300}, 'AC 02'}, {'i', {-1}, 'FF FF FF FF FF FF FF FF FF 01'}, {'j', {-2}, '03'}, {'u', {-1}, 'FF FF FF FF 0F'},
            {'d', {1}, '01 00 00 00'}, {'q', {'#0x0102'}, '02 01 00 00 00 00 00 00'}, {'f', {0.125}, '00 00 00 3E'},
            {'b', {true}, '01'}, {'s', {'ab'}, '02 61 62'}, {'c', {'ab'}, '61 62'}, {'(vv)', {1, 2}, '02 01 02'},
            {'((v))', {1}, '02 01 01'},
        } do
            local got = pb.tohex(buffer.pack(c[1], table.unpack(c[2])))
            assert(got == c[3], c[1] .. ': ' .. got)
        end
        local b = buffer.new('x')
        assert(#b == 1 and b:pack('v', 1) == b and b:result() == 'x\1' and tostring(b):find('pb.Buffer'))
        assert(pb.encode('t.Item', {id = 1}, b) == b and b:tohex() == '78 01 08 01')
        b:pack('#', 2)  -- a length for what follows offset 2
        assert(b:tohex() == '78 01 02 08 01' and b:result(-2) == '\8\1')
        assert(#b:reset() == 0)
        local s = slice.new('\3\1\2\3\4')
        assert(#s == 5 and s:level() == 1 and s:enter() == s and s:level() == 2)
        check({s:unpack('vvv')}, {1, 2, 3})
        assert(s:unpack('v') == nil)
        check({s:leave()}, {s, 1})
        check({s:unpack('v@')}, {4, 6})
        check({slice.unpack('\1\2', 'v*v', 1)}, {1, 1})
        check({slice.unpack('abcd', 'cc', 1, 3)}, {'a', 'bcd'})
        assert(pb.decode('t.Item', slice.new(pb.encode('t.Item', {id = 3}))).id == 3)
        assert(conv.encode_sint32(-1) == 1 and conv.decode_sint32(1) == -1 and conv.encode_uint32(-1) == 0xFFFFFFFF)
        assert(conv.decode_int32(0xFFFFFFFF) == -1 and conv.decode_sint64(conv.encode_sint64(-123)) == -123)
        assert(conv.decode_float(conv.encode_float(0.5)) == 0.5 and conv.decode_double(conv.encode_double(-2.5)) == -2.5))");
    struct Case {
        const char* code;
        const char* message;
    };
    // slice.unpack reports where the failing value begins: for the bytes 3 1 read as s that is the
    // length byte, whereas pb.decode names the offset after the length. One enter on a new slice
    // makes two levels, so leave(3) is refused.
    for (auto [code, message] : std::initializer_list<Case>{
             {"buffer.pack('(')", "unmatch '(' in format"},
             {"buffer.pack(')')", "unexpected ')' in format"},
             {"buffer.pack('!')", "invalid formater: '!'"},
             {"buffer.pack('v', 'foo')", "integer format error: 'foo'"},
             {"buffer.pack('v', 1e308)", "integer format error"},
             {"buffer.new():pack('#', 10)", "encode bytes failed"},
             {"slice.unpack('\\255\\255', 'v')", "invalid varint value at offset 1"},
             {"slice.unpack('\\3\\1', 's')", "invalid bytes value at offset 1"},
             {"slice.unpack('\\1\\2', 'd')", "invalid fixed32 value at offset 1"},
             {"slice.unpack('\\1', 'c', 5)", "invalid sub string at offset 1"},
             {"slice.unpack(true, 'v')", "string/buffer/slice expected, got boolean"},
             {"slice.new('\\1'):enter()", "bytes wireformat expected at offset 1"},
             {"local s = slice.new('\\1\\1'); s:enter(); s:leave(3)", "level (3) exceed max level 2"},
             {"conv.encode_sint64(true)", "number/string expected, got boolean"},
             {"conv.encode_sint64('@x')", "integer format error: '@x'"},
         })
        EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
    // pb.io on a real file.
    auto dir = std::filesystem::temp_directory_path() / ("pb_io_" + std::to_string(::getpid()));
    // The process id in the name keeps test processes that run side by side out of each other's
    // directory.
    std::filesystem::create_directories(dir);
    set_global("path", (dir / "x.bin").string());
    // dump joins its string arguments, and the zero byte comes back intact. A missing file gives
    // nil and a message and raises nothing.
    run_ok(R"(
        assert(pbio.dump(path, 'a\0', 'b') == true and pbio.read(path) == 'a\0b')
        local none, err = pbio.read(path .. '.missing')
        assert(none == nil and err:find('missing')))");
    std::filesystem::remove_all(dir);
}

// The entry points that take outside bytes, on mutated valid input and on random bytes: each
// answers or raises a script error, and the stack stays balanced.
TEST_F(PbTest, OutsideBytesNeverCrash) {
    // These are globals because raises finds functions by name. try_decode encodes its result
    // again, so the encoder meets odd values too. try_load swaps in an empty state and uses pcall,
    // because an escaping error would skip the second pb.state and leave the damaged schema in use
    // for later calls.
    env->run(R"(
        valid = pb.encode('t.P2', {i64 = 5, s = 'x', items = {{id = 1, name = 'x'}}, named = {a = {id = 2}},
            packed = {1, 2, 3}, colors = {[1] = 'RED'}, child = {child = {db = 1.5}}, note = 'n'})
        schema = pbio.read(schema_path)
        function try_decode(s) pb.encode('t.P2', pb.decode('t.P2', s)); pb.decode('t.P3', s) end
        function try_load(s) local st = pb.state(nil); pcall(pb.load, s); pb.state(st) end
        function try_slice(s) local sl = slice.new(s); sl:unpack('vsdqcjJ', 2); sl:enter() end)");
    lua_State* L = env->state();
    std::string valid = as_str(eval("return valid")), schema = as_str(eval("return schema"));
    std::mt19937 rng(777);
    // The copy taken by value keeps the valid input intact between rounds. The length stays the
    // same and a new byte may equal the old one, so some results can remain valid; the empty check
    // avoids a modulus of zero.
    auto mutate = [&](std::string s) {
        for (int e = 0; e < 3 && !s.empty(); ++e) s[rng() % s.size()] = char(rng() % 256);
        return s;
    };
    auto random_bytes = [&] {
        std::string s(rng() % 64, '\0');
        for (auto& c : s) c = char(rng() % 256);
        return s;
    };
    int rejected = 0;
    // Even rounds start from the valid message and odd ones from random bytes, 1500 of each; only
    // a lower limit of rejections is checked, as some inputs can still decode.
    for (int i = 0; i < 3000; ++i) rejected += raises("try_decode", i % 2 ? random_bytes() : mutate(valid));
    EXPECT_GT(rejected, 500);
    // The library logs every schema name that is not UTF-8; not useful here.
    auto* previous = gp::SetLogHandler(nullptr);
    // The result is dropped because try_load catches the load error itself; what counts is that
    // the call returns.
    for (int i = 0; i < 500; ++i) raises("try_load", i % 2 ? random_bytes() : mutate(schema));
    gp::SetLogHandler(previous);
    for (int i = 0; i < 1000; ++i) raises("try_slice", random_bytes());
    // raises pushes a function and an argument on each of 4500 calls, so anything that an error
    // path left on the stack would show.
    EXPECT_EQ(lua_gettop(L), 0);
    run_ok("assert(pb.type('t.P2'))");
}

}  // namespace
