/*
 * Runs the JSON module from Lua chunks and checks its output texts, its error messages and its
 * behaviour on thousands of damaged documents. SetUp registers the module and stores it in the
 * global json, which the chunks and try_json read. Accepted input is compared through eval,
 * rejected input through error_of or raises.
 */
#include <gmock/gmock.h>

#include <random>


#include "engine/lua/json_module.h"
#include "lua_fixture.h"

using namespace lua_test;
using testing::HasSubstr;

namespace {

class ModulesTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        env->add_module("rapidjson", engine::lua::open_rapidjson);
        env->run("json = require('rapidjson')");
    }
};

TEST_F(ModulesTest, JsonRoundTrip) {
    // The list t.e, decoded from [], and json.array() both encode as [], whereas a plain empty
    // table becomes {}.
    EXPECT_EQ(as_str(eval(R"(
        local t = json.decode('{"a": [1, 2.5, "x", true, null, {"b": {}}], "n": -7, "e": []}')
        assert(math.type(t.a[1]) == 'integer' and t.a[2] == 2.5 and t.a[5] == json.null and t.n == -7)
        assert(next(t.a[6].b) == nil)
        return json.encode({t.a[1], t.a[3], t.e, {k = 'v'}, json.null, json.array()}))")),
              R"([1,"x",[],{"k":"v"},null,[]])");
    EXPECT_EQ(as_str(eval("return json.encode({}) .. json.encode('q\"\\n') .. json.encode(1.5)")), R"({}"q\"\n"1.5)");
    // The gap at 2 means this is no list, so it becomes an object with its keys as text.
    EXPECT_EQ(as_str(eval("return json.encode({[1] = 'a', [3] = 'c'})")), R"({"1":"a","3":"c"})");
    EXPECT_EQ(as_str(eval("return json.encode({{}}, true)")), "[\n    {}\n]");
}

TEST_F(ModulesTest, JsonErrors) {
    struct Case {
        const char* code;
        const char* message;
    };
    for (auto [code, message] : std::initializer_list<Case>{
             {"json.decode('{\"a\": }')", "rapidjson.decode: invalid JSON at offset 6: Invalid value."},
             {"json.decode('[1, 2')", "rapidjson.decode: invalid JSON at offset 5"},
             {"json.decode('')", "rapidjson.decode: invalid JSON at offset 0"},
             {"json.decode(string.rep('[', 200) .. string.rep(']', 200))", "nested deeper than 128 levels"},
             {"json.encode({f = print})", "rapidjson.encode: cannot encode a function value"},
             {"json.encode(0/0)", "cannot encode NaN or infinity"},
             {"json.encode(math.huge)", "cannot encode NaN or infinity"},
             {"local t = {}; t.self = t; json.encode(t)", "nested too deep (or cyclic)"},
             {"json.encode({[{}] = 1})", "object keys must be strings or numbers"},
             {"json.encode(CS.Vector3(1,2,3))", "cannot encode a userdata value"},
         })
        EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
}

TEST_F(ModulesTest, JsonDecoderSurvivesRandomInput) {
    const std::string seeds[] = {R"({"a":[1,2,{"b":null}],"c":"d\u00e9"})", "[[[[1]]],-0.5e10,true]", R"("\ud83d\ude00")"};
    // Encoding the decoded value again sends odd but valid results through the encoder too.
    env->run("function try_json(s) local t = json.decode(s); json.encode(t) end");
    std::mt19937 rng(12345);
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[i % 3];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // at may equal s.size(): an insert there appends, while erase and overwrite are
            // skipped because no byte is there. The + 1 also keeps the modulus above zero when s
            // is empty.
            size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
                case 0: s.insert(at, 1, char(rng() % 256)); break;
                case 1: if (at < s.size()) s.erase(at, 1); break;
                default: if (at < s.size()) s[at] = char(rng() % 256);
            }
        }
        rejected += raises("try_json", s);
    }
    EXPECT_GT(rejected, 1000);  // most mutations are invalid JSON and must be reported, not crash
    // raises pushes a function and an argument each round; a call that failed to remove them would
    // show here.
    EXPECT_EQ(lua_gettop(env->state()), 0);
}

}  // namespace
