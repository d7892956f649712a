// The scripts' "rapidjson" module, driven from Lua as game scripts use it. The expected texts
// follow the documented behaviour of the open-source Lua module whose API scripts are written to.
#include <gmock/gmock.h>

#include <random>

#include "engine/lua/json_module.h"
#include "lua_fixture.h"
#include "support/app_fixture.h"

using namespace lua_test;
using testing::HasSubstr;

namespace {

// One Lua chunk and the text it is judged by. What expected means depends on the helper that takes
// the case: expect_texts compares it with the whole returned string, while expect_errors looks for
// it anywhere inside the error message.
struct Case {
    std::string code;
    std::string expected;
};

// Fixture for the tests below. It loads the module once per test into the global json, so chunks
// can use it without their own require. Chunks of one test share the Lua state: a global set by
// one chunk, such as doc or dir, is there for the next.
class JsonModuleTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        // The opener has to be registered before the next line runs, because require looks the
        // name up among the registered modules.
        env->add_module("rapidjson", engine::lua::open_rapidjson);
        env->run("json = require('rapidjson')");
    }
    // Runs a chunk and takes its result as text. The chunk must therefore return a string or a
    // number; booleans and nil go through tostring in the cases that check them.
    std::string str(const std::string& code) { return as_str(eval(code)); }
    // Each case's chunk returns a text; compares them all, naming the failing chunk.
    void expect_texts(std::initializer_list<Case> cases) {
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it. Cases
        // run in the order listed, which matters where one changes a document or writes a file
        // that a later one reads.
        for (auto& [code, expected] : cases) EXPECT_EQ(str(code), expected) << code;
    }
    // The match is by substring, so a case can give just the telling part of a message and leave
    // out any position or prefix around it.
    void expect_errors(std::initializer_list<Case> cases) {
        for (auto& [code, message] : cases) EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
    }
    // Hands bytes to the scripts without going through Lua source, so nothing needs escaping.
    // Passing the length keeps zero bytes and malformed UTF-8 as they are. lua_setglobal pops the
    // value, which leaves the stack balanced.
    void set_global(const char* name, const std::string& value) {
        lua_pushlstring(env->state(), value.data(), value.size());
        lua_setglobal(env->state(), name);
    }
};

// Two choices are pinned here: how a number is written, and whether a table becomes an array or an
// object. A __jsontype of 'array' or 'object' decides before the contents do, so json.object({1,
// 2}) gives {} because its integer keys are not string keys. Without a known marker, a non-empty
// sequence makes an array and everything else an object.
TEST_F(JsonModuleTest, EncodesValuesAndTables) {
    // The edge of the integer range is one-sided: -2.0^63 is exactly math.mininteger and is
    // written as an integer, while 2.0^63 is one more than math.maxinteger and stays a double,
    // written with its shortest digits and a trailing .0.
    expect_texts({
        {"return json.encode('very funny')", R"("very funny")"},
        {"return json.encode(nil) .. json.encode(json.null) .. json.encode(true) .. json.encode(false)",
         "nullnulltruefalse"},
        {"return json.encode(math.maxinteger) .. ' ' .. json.encode(math.mininteger)",
         "9223372036854775807 -9223372036854775808"},
        // Whole floats inside the 64-bit range are written as integers, others as RapidJSON writes doubles.
        {"return json.encode({1.99e3, -100E5, -0.0, 12.34, -0.001, 1e20, 2.3456789012e76})",
         "[1990,-10000000,0,12.34,-0.001,100000000000000000000.0,2.3456789012e76]"},
        {"return json.encode({-2.0^63, 2.0^63})", "[-9223372036854775808,9223372036854776000.0]"},
        {R"(return json.encode({'"', '\\', '/', '\b\f\n\r\t', '\0', '我'}))", R"(["\"","\\","/","\b\f\n\r\t","\u0000","我"])"},
        {"return json.encode({})", "{}"},
        {"return json.encode(json.object()) .. json.encode(json.array())", "{}[]"},
        {"return json.encode(setmetatable({}, {__jsontype = 'array'}))", "[]"},
        // Holes are nulls; a table with a sequence is an array and its other keys are left out.
        {"return json.encode({1, nil, 3})", "[1,null,3]"},
        {"return json.encode({1, 2, a = 3})", "[1,2]"},
        // An object holds only the string keys.
        {"return json.encode({[10] = 1, [true] = 2, [2.5] = 3, a = 4})", R"({"a":4})"},
        {"return json.encode(setmetatable({1, 2, k = 'v'}, {__jsontype = 'object'}))", R"({"k":"v"})"},
        {"return json.encode(json.object({1, 2}))", "{}"},
        // A marker in a metatable of the script's own, next to its other fields.
        {"return json.encode(setmetatable({}, {__index = {x = 1}, __jsontype = 'array'}))", "[]"},
        {"return json.encode(setmetatable({}, {__jsontype = 'other'}))", "{}"},
        {"return json.encode({a = {{b = {1.5, 2}, c = {}}, {}}}, {sort_keys = true})", R"({"a":[{"b":[1.5,2],"c":{}},{}]})"},
    });
}

// Cases with several keys in one object ask for sort_keys, since Lua's table order is unspecified
// and the text could not be compared otherwise. Sorting is by byte value at every level, so A, B,
// Z come before a, b, z, and "ab" falls between "a" and "b".
TEST_F(JsonModuleTest, EncodeOptions) {
    // empty_table_as_array touches only tables without a marker: a becomes [], but the
    // json.object() under o stays {}. With max_depth = 2, {b = {}} still passes because the outer
    // table is level 1 and the inner one level 2. Pretty output indents by four spaces and keeps
    // empty containers on one line.
    expect_texts({
        {"return json.encode({Z = 1, a = 2, z = 3, b = 4, A = 5, B = 6}, {sort_keys = true})",
         R"({"A":5,"B":6,"Z":1,"a":2,"b":4,"z":3})"},
        {"return json.encode({b = {z = 1, a = {y = 2, c = 3}}, a = {q = 4, aa = 5}, ab = 6}, {sort_keys = true})",
         R"({"a":{"aa":5,"q":4},"ab":6,"b":{"a":{"c":3,"y":2},"z":1}})"},
        {"return json.encode({a = {{b = {1.5}}, {}}}, {pretty = true})",
         "{\n    \"a\": [\n        {\n            \"b\": [\n                1.5\n            ]\n        },\n        {}\n    ]\n}"},
        {"return json.encode({b = true, a = false}, {sort_keys = true, pretty = true})",
         "{\n    \"a\": false,\n    \"b\": true\n}"},
        {"return json.encode({a = {}, b = {c = 1}, o = json.object()}, {empty_table_as_array = true, sort_keys = true})",
         R"({"a":[],"b":{"c":1},"o":{}})"},
        {"return json.encode({a = {}})", R"({"a":{}})"},
        {"return json.encode({b = {}}, {max_depth = 2})", R"({"b":{}})"},
        {"return json.encode({1}, {})", "[1]"},
    });
}

// Encoding raises its failures as Lua errors, unlike decoding, which returns nil and a message for
// bad text. Calling encode with no argument is an error too, although an explicit nil encodes as
// null.
TEST_F(JsonModuleTest, EncodeErrors) {
    // A cycle is caught by the depth limit, which is why the message names both causes. The
    // default is 128 levels, and asking for 100000 still stops at 1000. In the max_depth = 2 case
    // the value of b is level 2 and the value of c is level 3, which is refused. String checks
    // cover keys as well as values, including the overlong form \xc0\x80.
    expect_errors({
        {"json.encode(print)", "rapidjson.encode: cannot encode a function value"},
        {"json.encode({f = print})", "cannot encode a function value"},
        {"json.encode(coroutine.create(print))", "cannot encode a thread value"},
        {"json.encode(CS.Vector3(1,2,3))", "cannot encode a userdata value"},
        {"json.encode(0/0)", "cannot encode NaN or infinity"},
        {"json.encode({-math.huge})", "cannot encode NaN or infinity"},
        {"json.encode('\\xff')", "invalid UTF-8 in a string"},
        {"json.encode({['\\xc0\\x80'] = 1})", "invalid UTF-8 in a string"},
        {"json.encode({'\\xed\\xa0\\x80'})", "invalid UTF-8 in a string"},  // a surrogate
        {"local t = {}; t.self = t; json.encode(t)", "tables nested deeper than 128 levels (or cyclic)"},
        {"local t = {}; t[1] = t; json.encode(t, {sort_keys = true, max_depth = 100000})",
         "nested deeper than 1000 levels"},
        {"json.encode({b = {c = {e = {}}}}, {max_depth = 2})", "tables nested deeper than 2 levels"},
        {"json.encode({}, true)", "bad argument #2 to 'encode' (table expected, got boolean)"},
        {"json.encode({}, {max_depth = 0})", "max_depth must be a positive integer"},
        {"json.encode()", "bad argument #1 to 'encode' (value expected)"},
    });
}

TEST_F(JsonModuleTest, DecodesValues) {
    // Each chunk gets the decoded value as v and returns 'ok' when it is what the text says.
    struct Decode {
        const char* json;
        // Body of a Lua chunk that sees the decoded value as v and must return true.
        const char* check;
    };
    // load compiles the check with a prefix that binds its first argument to v, so each check
    // stays a short expression. The check runs in the global environment and can therefore use
    // json as well. A failed decode leaves v nil, and its message is dropped.
    env->run("function decoded(s, check) local v = json.decode(s); return load('local v = ...; ' .. check)(v) end");
    // Integers that fit 64 signed bits keep Lua's integer type; larger ones become floats, so
    // 18446744073709551615 (2^64 - 1) rounds to 2^64. "1.0" decodes as a float yet encodes as 1,
    // because whole floats are written as integers. null becomes json.null instead of nil, which
    // lets [1, null, 3] keep a length of 3.
    for (auto [text, check] : std::initializer_list<Decode>{
             {R"("very funny")", "return v == 'very funny'"},
             {"1234", "return math.type(v) == 'integer' and v == 1234"},
             {"12.34", "return v == 12.34"},
             {"1.0", "return math.type(v) == 'float' and json.encode(v) == '1'"},
             {"-0", "return math.type(v) == 'integer' and v == 0"},
             {"9223372036854775807", "return v == math.maxinteger"},
             {"-9223372036854775808", "return v == math.mininteger"},
             {"18446744073709551615", "return math.type(v) == 'float' and v == 2^64"},
             {"100000000000000000000", "return v == 1e20"},
             {"23456789012E66", "return v == 23456789012E66"},
             // A zero significand is zero whatever its exponent (RapidJSON's exact reader alone
             // makes 1.35e272 of the first).
             {"[0e-146, 0.000e-300, -0e5, 1e-400]", "return v[1] == 0 and v[2] == 0 and v[3] == 0 and v[4] == 0"},
             {"0.1", "return v == 0.1"},
             {"[2.2250738585072011e-308, 1.7976931348623157e308]", "return v[1] == 2.2250738585072011e-308 and v[2] == 1.7976931348623157e308"},
             {"true", "return v == true"},
             {"null", "return v == json.null"},
             {R"("\u0000x\ud83d\ude00")", "return v == '\\0x\\u{1F600}'"},
             {R"(["\"", "\\", "\/", "\b\f\n\r\t", "\u0021"])", "return table.concat(v) == '\"\\\\/\\b\\f\\n\\r\\t!'"},
             {"[1, null, 3]", "return #v == 3 and v[2] == json.null"},
             {R"({"a": 1, "b": [true], "c": {}})", "return v.a == 1 and v.b[1] == true and next(v.c) == nil"},
             // Decoded tables carry their kind, so they encode back the way they came.
             {R"({"e": [], "o": {}, "n": [[], {}]})", R"(return json.encode(v, {sort_keys = true}) == '{"e":[],"n":[[],{}],"o":{}}')"},
             {"[]", "return getmetatable(v) == getmetatable(json.array())"},
             {"{}", "return getmetatable(v) == getmetatable(json.object())"},
             {"  [1]\n", "return v[1] == 1"},
         }) {
        lua_State* L = env->state();
        // The function goes on the stack first, then its two arguments, as the call below expects.
        // Passing the text as an argument means its backslashes are read once, by the JSON parser,
        // and not by Lua first.
        lua_getglobal(L, "decoded");
        lua_pushstring(L, text);
        lua_pushstring(L, check);
        engine::lua::protected_call(L, 2, 1);
        EXPECT_TRUE(lua_toboolean(L, -1)) << text << " / " << check;
        // Pops the single result so the stack does not grow from case to case.
        lua_pop(L, 1);
    }
    EXPECT_EQ(str("return json.encode(json.decode(12))"), "12");  // a number is taken as its text
}

// Malformed text is an expected outcome and comes back as nil plus a message; an argument of the
// wrong type is a mistake in the script and raises. Both halves are checked here.
TEST_F(JsonModuleTest, DecodeReportsBadInputAsNilAndMessage) {
    env->run(R"(function decode_error(s)
        local v, m = json.decode(s)
        assert(v == nil and type(m) == 'string', 'no failure answer')
        return m
    end)");
    // These are built natively and shared as globals. The bracket at offset 128 would open level
    // 129, so 129 and 100000 brackets must fail at the same place: parsing stops at the limit
    // however much text follows. 128 brackets decode, and they also encode again under the default
    // limit.
    set_global("deep", std::string(100000, '[') + std::string(100000, ']'));
    set_global("deep129", std::string(129, '[') + std::string(129, ']'));
    set_global("deep128", std::string(128, '[') + std::string(128, ']'));
    expect_texts({
        {"return decode_error('{\"a\": }')", "invalid JSON at offset 6: Invalid value."},
        {"return decode_error('')", "invalid JSON at offset 0: The document is empty."},
        {"return decode_error('{}10')", "invalid JSON at offset 2: The document root must not be followed by other values."},
        {"return decode_error('[1]\\0[2]')", "invalid JSON at offset 3: The document root must not be followed by other values."},
        {"return decode_error('{12}')", "invalid JSON at offset 1: Missing a name for object member."},
        {"return decode_error('[\"a]')", "invalid JSON at offset 4: Missing a closing quotation mark in string."},
        {"return decode_error('[999999999999999999e9999999999999999999]')",
         "invalid JSON at offset 1: Number too big to be stored in double."},
        {"return decode_error('-1e400')", "invalid JSON at offset 0: Number too big to be stored in double."},
        {"return decode_error('\"a\\xff\"')", "invalid JSON at offset 2: Invalid encoding in string."},
        {"return decode_error('{\"\\xc0\\x80\": 1}')", "invalid JSON at offset 2: Invalid encoding in string."},
        {"return select(2, json.Document():parse('[\"\\xed\\xa0\\x80\"]'))", "invalid JSON at offset 2: Invalid encoding in string."},
        {"return decode_error('\"\\\\ud800\"')", "invalid JSON at offset 1: The surrogate pair in string is invalid."},
        {"return decode_error('[\"\\\\udc00\"]')", "invalid JSON at offset 9: The surrogate pair in string is invalid."},
        {"return decode_error('{\"\\\\udfff\": 1}')", "invalid JSON at offset 9: The surrogate pair in string is invalid."},
        {"return decode_error(deep129)", "invalid JSON at offset 128: nested deeper than 128 levels"},
        {"return decode_error(deep)", "invalid JSON at offset 128: nested deeper than 128 levels"},
        {"return json.encode(json.decode(deep128)):sub(1, 3)", "[[["},
    });
    expect_errors({
        {"json.decode(true)", "bad argument #1 to 'decode' (string expected, got boolean)"},
        {"json.decode({})", "string expected, got table"},
        {"json.decode(json.null)", "string expected, got light userdata"},
    });
    // Neither the failed decodes nor the raised errors may leave values on the stack.
    EXPECT_EQ(lua_gettop(env->state()), 0);
}

// A text that ends inside a multi-byte sequence must not be read past its end (the sanitizer
// build sees an overread).
TEST_F(JsonModuleTest, TextEndingInsideASequenceIsNotReadPastItsEnd) {
    // Each text stops after the first bytes of a longer sequence: one of three, two of four, and
    // one of two. decode answers these with nil and a message, whereas the Document constructor
    // raises, so both ways in are tried.
    for (const char* text : {"[\"\xe6", "[[\"\xf0\x9f", "\"\xc3"}) {
        set_global("text", text);
        EXPECT_EQ(str("local v, e = json.decode(text); return tostring(v) .. ' ' .. tostring(e ~= nil)"), "nil true")
            << text;
        EXPECT_THAT(error_of("json.Document(text)"), HasSubstr("invalid")) << text;
    }
}

// The marker is stored in the metatable, so who owns that metatable matters. A script's own is
// edited in place, and every table using it then takes the new kind. The module's shared ones must
// not be edited, or marking one decoded table would change the others.
TEST_F(JsonModuleTest, MarkersKeepScriptMetatablesAndShareTheirOwn) {
    // In the fourth case mt is marked array and then object; the last mark wins, and a fresh {1}
    // given the same mt encodes as {}. In the re-marking case only a turns into [], while b,
    // decoded the same way, stays {}.
    expect_texts({
        // Without a table: a new one each time, all sharing one marker.
        {"local a, b = json.array(), json.array(); return tostring(a ~= b and getmetatable(a) == getmetatable(b))",
         "true"},
        {"return getmetatable(json.array()).__jsontype .. getmetatable(json.object()).__jsontype", "arrayobject"},
        // A metatable of the script's own is kept and gets the marker field.
        {R"(local mt = {__index = {hp = 3}}
            local t = json.array(setmetatable({}, mt))
            return tostring(getmetatable(t) == mt) .. mt.__jsontype .. t.hp .. json.encode(t))",
         "truearray3[]"},
        {"local mt = {}; json.object(json.array(setmetatable({1}, mt))); return mt.__jsontype .. json.encode(setmetatable({1}, mt))",
         "object{}"},
        // Re-marking a decoded table swaps its shared marker instead of changing every decoded table.
        {R"(local a, b = json.decode('{}'), json.decode('{}')
            json.array(a)
            return json.encode(a) .. json.encode(b) .. json.encode(json.object(json.decode('[]'))))",
         "[]{}{}"},
        {"local t = {1, 2}; return tostring(json.array(t) == t)", "true"},
    });
    // An explicit argument has to be a table; only a call without one creates a new table.
    expect_errors({{"json.array(5)", "bad argument #1 to 'array' (table expected, got number)"}});
}

// load and dump split their failures differently. load raises when the file cannot be read but
// returns nil and a message when its contents are bad. dump returns false and a message for both
// an unencodable value and an unwritable path, and raises only for arguments of the wrong type.
TEST_F(JsonModuleTest, LoadAndDumpFiles) {
    testing_support::TempDir dir;
    // The trailing slash lets the chunks build paths with a plain dir .. 'name'.
    set_global("dir", dir.path().string() + "/");
    // The leading byte order mark must be skipped for this file to load.
    dir.write("bom.json", "\xEF\xBB\xBF{\"zh\": \"我能吞下玻璃\", \"n\": [1, 2.5]}");
    dir.write("empty.json", "");
    dir.write("bad.json", "[1,]");
    expect_texts({
        {"local v = json.load(dir .. 'bom.json'); return v.zh .. v.n[2]", "我能吞下玻璃2.5"},
        {"return select(2, json.load(dir .. 'empty.json'))", "invalid JSON at offset 0: The document is empty."},
        {"local v, m = json.load(dir .. 'bad.json'); return tostring(v) .. ' ' .. m", "nil invalid JSON at offset 3: Invalid value."},
        {"return tostring(json.dump({b = true, a = {json.null}}, dir .. 'out.json', {sort_keys = true, pretty = true}))",
         "true"},
        {"return tostring(json.dump({1, 'x'}, dir .. 'flat.json'))", "true"},
        {"local ok, m = json.dump({f = print}, dir .. 'never.json'); return tostring(ok) .. ' ' .. m",
         "false rapidjson.dump: cannot encode a function value"},
        {"local ok, m = json.dump({}, dir .. 'no/such/folder/x.json'); return tostring(ok) .. ' ' .. m",
         "false cannot write '" + dir.path().string() + "/no/such/folder/x.json': No such file or directory"},
    });
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.json"), "{\n    \"a\": [\n        null\n    ],\n    \"b\": true\n}");
    EXPECT_EQ(testing_support::read_file(dir.path() / "flat.json"), R"([1,"x"])");
    // The value that could not be encoded must not leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.json"));
    expect_errors({
        {"json.load(dir .. 'missing.json')", "rapidjson.load: cannot read '"},
        {"json.dump({}, dir .. 'x.json', 1)", "bad argument #3 to 'dump' (table expected, got number)"},
        {"json.dump({}, nil, {})", "bad argument #2 to 'dump' (string expected, got nil)"},
    });
}

// Documents are addressed by JSON Pointer: an empty pointer is the whole document, ~1 stands for a
// slash in a name and ~0 for a tilde. A path that leads nowhere gives nil, or the default passed
// as second argument.
TEST_F(JsonModuleTest, DocumentPointersAndText) {
    testing_support::TempDir dir;
    set_global("dir", dir.path().string() + "/");
    dir.write("doc.json", R"({"k": [1, 2]})");
    // A global, so both case lists below read the same document.
    env->run(R"(doc = json.Document('{"a": ["apple", "air"], "/": 10, "~": 0.5, " ": "ws"}'))");
    // stringify keeps the members in document order, while get('') builds a Lua table and needs
    // sort_keys for a fixed text. A pointer ending in - appends to an array, so '/n/-' adds "end"
    // after the null. A failed parse or set leaves the earlier content in place: after parse('[')
    // the document is still [1].
    expect_texts({
        {"return json.encode(doc:get(''), {sort_keys = true})", R"({" ":"ws","/":10,"a":["apple","air"],"~":0.5})"},
        {"return doc:get('/a/0') .. doc:get('/a/1') .. doc:get('/~1') .. doc:get('/~0') .. doc:get('/ ')", "appleair100.5ws"},
        {"return tostring(doc:get('/d')) .. tostring(doc:get('/a/3')) .. doc:get('/d', 'disk')", "nilnildisk"},
        {"return doc:stringify()", R"({"a":["apple","air"],"/":10,"~":0.5," ":"ws"})"},
        {"return json.Document({x = {1}}):stringify({pretty = true})", "{\n    \"x\": [\n        1\n    ]\n}"},
        {"return json.Document():stringify()", "null"},
        // set makes the parents it needs; a value that cannot be encoded leaves the document alone.
        {R"(local d = json.Document()
            d:set('/a/b/c', true); d:set('/n', {1, json.null}); d:set('/n/-', 'end')
            return d:stringify())",
         R"({"a":{"b":{"c":true}},"n":[1,null,"end"]})"},
        {R"(local d = json.Document('{"a": 1}')
            assert(not pcall(d.set, d, '/a', {print}))
            return d:stringify())",
         R"({"a":1})"},
        {"local d = json.Document(); return tostring(d:parse('[]')) .. d:stringify()", "true[]"},
        {"local d = json.Document('[1]'); local ok, m = d:parse('['); return tostring(ok) .. ' ' .. m .. ' ' .. d:stringify()",
         "nil invalid JSON at offset 1: Invalid value. [1]"},
        {"local d = json.Document(); assert(d:parseFile(dir .. 'doc.json')); return d:stringify()", R"({"k":[1,2]})"},
        {"local ok, m = json.Document():parseFile(dir .. 'none.json'); return tostring(ok) .. ' ' .. m:sub(1, 11)",
         "nil cannot read"},
        {"assert(doc:save(dir .. 'saved.json', {pretty = true})); return json.load(dir .. 'saved.json').a[2]", "air"},
        {"return tostring(getmetatable(doc))", "false"},  // scripts cannot reach the finaliser
    });
    // Document() without arguments is a null document, but an explicit nil is refused. Pointers
    // must start with a slash, and set also refuses one of 201 names and an index far beyond the
    // end of an array. Calling doc.get with a dot passes 5 as the object, which the type check
    // catches.
    expect_errors({
        {"json.Document(nil)", "bad argument #1 to 'Document' (string or table expected, got nil)"},
        {"json.Document(10)", "string or table expected, got number"},
        {"json.Document(true)", "string or table expected, got boolean"},
        {"json.Document(print)", "string or table expected, got function"},
        {"json.Document('{')", "rapidjson.Document: invalid JSON at offset 1"},
        {"json.Document({print})", "rapidjson.Document: cannot encode a function value"},
        {"doc:get('a')", "rapidjson.Document:get: invalid JSON pointer 'a'"},
        {"doc:set('a', 1)", "rapidjson.Document:set: invalid JSON pointer 'a'"},
        {"doc:set('/' .. string.rep('a/', 200) .. 'a', 1)", "invalid JSON pointer"},
        {"json.Document('[]'):set('/99999999', 1)", "invalid JSON pointer '/99999999'"},
        {"doc.get(5, '')", "rapidjson.Document expected, got number"},
    });
}

// Validation can start from either side, validator:validate(document) or
// document:validate(validator). Failure gives false and a message with the schema keyword and the
// place in the document, such as "minimum" at #/hp for -1.
TEST_F(JsonModuleTest, SchemaValidation) {
    // The first case validates 7 after a failing document, so a failure must not stick to the
    // validator. In the garbage collection case no script variable refers to the schema document
    // any more, so the validator itself has to hold it.
    expect_texts({
        {R"(local v = json.SchemaValidator(json.SchemaDocument('{"type": ["number", "string"]}'))
            local bad = json.Document('{"a": "b"}')
            return tostring(v:validate(json.Document('42'))) .. tostring(v:validate(json.Document('"s"')))
                .. ' ' .. select(2, v:validate(bad)) .. ' ' .. tostring(v:validate(json.Document('7'))))",
         "truetrue invalid \"type\" in document at pointer \"#\" true"},
        {R"(local v = json.SchemaValidator(json.SchemaDocument({type = 'object', properties = {hp = {type = 'integer', minimum = 0}}}))
            local ok, m = json.Document({hp = -1}):validate(v)
            return tostring(ok) .. ' ' .. m .. ' ' .. tostring(json.Document({hp = 3}):validate(v)))",
         "false invalid \"minimum\" in document at pointer \"#/hp\" true"},
        {R"(local v = json.SchemaValidator(json.SchemaDocument(json.Document('{"maxItems": 1}')))
            return tostring(v:validate(json.Document('[1]'))) .. tostring(v:validate(json.Document('[1, 2]'))))",
         "truefalse"},
        // No schema, or an empty text, accepts everything.
        {"return tostring(json.SchemaValidator(json.SchemaDocument()):validate(json.Document('[1]')))", "true"},
        {"return tostring(json.SchemaValidator(json.SchemaDocument('')):validate(json.Document('{}')))", "true"},
        // A validator keeps its schema alive.
        {R"(local v = json.SchemaValidator(json.SchemaDocument('{"type": "string"}'))
            collectgarbage(); collectgarbage()
            return tostring(v:validate(json.Document('1'))))",
         "false"},
    });
    // The messages tell a missing argument ("no value") from an explicit nil, and name the
    // module's own types instead of plain userdata.
    expect_errors({
        {"json.SchemaDocument(nil)", "bad argument #1 to 'SchemaDocument' (string, table or rapidjson.Document expected, got nil)"},
        {"json.SchemaDocument(10)", "got number"},
        {"json.SchemaDocument(print)", "got function"},
        {"json.SchemaDocument(json.SchemaDocument())", "got rapidjson.SchemaDocument"},
        {"json.SchemaDocument('{')", "rapidjson.SchemaDocument: invalid JSON at offset 1"},
        {"json.SchemaValidator()", "bad argument #1 to 'SchemaValidator' (rapidjson.SchemaDocument expected, got no value)"},
        {"json.SchemaValidator(json.Document())", "rapidjson.SchemaDocument expected, got rapidjson.Document"},
        {"json.SchemaValidator(json.SchemaDocument()):validate({})", "rapidjson.Document expected, got table"},
    });
}

// Seeded mutations of valid texts: every entry point taking outside text answers or fails cleanly,
// and whatever decodes encodes back to a text that decodes to the same.
TEST_F(JsonModuleTest, SurvivesRandomInput) {
    // The seeds cover different ground: mixed values with an escape, nesting with a surrogate
    // pair, and a text that is itself a schema, so some mutations still reach the validator with
    // real rules.
    const std::string seeds[] = {R"({"a":[1,2,{"b":null}],"c":"d\u00e9","e":-0.5e10})", "[[[[1]]],true,\"\\ud83d\\ude00\"]",
                                 R"({"type":"object","properties":{"n":{"type":"integer","maximum":3}}})"};
    // The round trip compares two encodings with sorted keys, not the input, whose spacing,
    // escapes and number forms may differ. A text decode accepts must also be accepted by
    // Document:parse. The schema step sits in pcall because a mutated text need not be a usable
    // schema; there only surviving the call counts. The text null decodes to json.null, so it
    // counts as decoded.
    env->run(R"(
        function try_text(s)
            local v, m = json.decode(s)
            if v == nil then assert(type(m) == 'string'); return false end
            local once = json.encode(v, {sort_keys = true})
            assert(json.encode(json.decode(once), {sort_keys = true}) == once, 'round trip changed ' .. once)
            local d = json.Document()
            assert(d:parse(s) == true)
            assert(json.decode(d:stringify()) ~= nil)
            pcall(function() json.SchemaValidator(json.SchemaDocument(s)):validate(d) end)
            return true
        end)");
    // A fixed seed gives the same mutations on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    lua_State* L = env->state();
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[i % 3];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length: inserting there appends, but erasing and
            // overwriting need an existing byte and are skipped.
            size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
                case 0: s.insert(at, 1, char(rng() % 256)); break;
                case 1:
                    if (at < s.size()) s.erase(at, 1);
                    break;
                default:
                    if (at < s.size()) s[at] = char(rng() % 256);
            }
        }
        lua_getglobal(L, "try_text");
        // The length is passed because a mutation can put a zero byte into the text.
        lua_pushlstring(L, s.data(), s.size());
        engine::lua::protected_call(L, 1, 1);
        decoded += lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    // Both outcomes must be common enough; if nearly everything decoded, or nearly nothing did,
    // the loop would exercise just one of the two paths.
    EXPECT_GT(decoded, 100);
    EXPECT_LT(decoded, 2900);
    EXPECT_EQ(lua_gettop(L), 0);
}

// Seeded random Lua values (nesting, cycles, holes, odd keys and numbers): encode either raises a
// "rapidjson.encode:" error or gives JSON that decodes.
TEST_F(JsonModuleTest, EncoderSurvivesRandomValues) {
    // pool collects each table as it is created, so a link into it may point to an ancestor and
    // close a cycle, or to a sibling and share it. Fresh nesting ends at seven levels, so passing
    // the limit of 20 takes such links. Keys 1, 2 and 4 leave holes. The loop mixes sorted and
    // pretty output, and if either outcome is too rare the chunk returns the two counts instead of
    // 'ok', which shows them in the failure.
    EXPECT_EQ(str(R"(
        math.randomseed(99)
        local leaves = {1, -7, 2.5, 1e300, 0/0, math.huge, 'x', '\xff', '', true, false, json.null, print}
        local function build(depth, pool)
            local t = {}
            pool[#pool + 1] = t
            for _ = 1, math.random(0, 5) do
                local r = math.random(10)
                local key = ({1, 2, 4, 'k', 's' .. math.random(3), 2.5, true})[math.random(7)]
                if r <= 3 and depth < 6 then t[key] = build(depth + 1, pool)
                elseif r == 4 then t[key] = pool[math.random(#pool)]  -- may close a cycle
                else t[key] = leaves[math.random(#leaves)] end
            end
            if math.random(4) == 1 then json.array(t) end
            return t
        end
        local encoded, failed = 0, 0
        for i = 1, 2000 do
            local v = build(0, {})
            local ok, s = pcall(json.encode, v, {sort_keys = i % 2 == 0, pretty = i % 3 == 0, max_depth = 20})
            if ok then
                assert(json.decode(s) ~= nil, s); encoded = encoded + 1
            else
                assert(tostring(s):find('rapidjson.encode: ', 1, true), s); failed = failed + 1
            end
        end
        return (encoded > 200 and failed > 200) and 'ok' or (encoded .. ' ' .. failed))"),
              "ok");
}

}  // namespace
