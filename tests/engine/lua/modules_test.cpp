#include <gmock/gmock.h>

#include <random>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "engine/lua/json_module.h"
#include "engine/lua/pb_module.h"
#include "lua_fixture.h"

using namespace lua_test;
using testing::HasSubstr;

namespace {

class ModulesTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        env->add_module("rapidjson", engine::lua::open_rapidjson);
        env->add_module("pb", engine::lua::open_pb);
        env->run("json = require('rapidjson'); pb = require('pb')");
    }
    // Calls a global function with one string argument; true when it raised.
    bool raises(const char* fn, const std::string& arg) {
        lua_State* L = env->state();
        lua_getglobal(L, fn);
        lua_pushlstring(L, arg.data(), arg.size());
        try {
            engine::lua::protected_call(L, 1, 0);
        } catch (const engine::lua::ScriptError&) {
            return true;
        }
        return false;
    }
};

TEST_F(ModulesTest, JsonRoundTrip) {
    EXPECT_EQ(as_str(eval(R"(
        local t = json.decode('{"a": [1, 2.5, "x", true, null, {"b": {}}], "n": -7, "e": []}')
        assert(math.type(t.a[1]) == 'integer' and t.a[2] == 2.5 and t.a[5] == json.null and t.n == -7)
        assert(next(t.a[6].b) == nil)
        return json.encode({t.a[1], t.a[3], t.e, {k = 'v'}, json.null, json.array()}))")),
              R"([1,"x",[],{"k":"v"},null,[]])");
    EXPECT_EQ(as_str(eval("return json.encode({}) .. json.encode('q\"\\n') .. json.encode(1.5)")), R"({}"q\"\n"1.5)");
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
    env->run("function try_json(s) local t = json.decode(s); json.encode(t) end");
    std::mt19937 rng(12345);
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[i % 3];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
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
    EXPECT_EQ(lua_gettop(env->state()), 0);
}

std::string schema_bytes() {
    google::protobuf::FileDescriptorSet set;
    bool ok = google::protobuf::TextFormat::ParseFromString(R"(
        file {
          name: "game.proto" package: "game" syntax: "proto3"
          enum_type { name: "Kind" value { name: "NONE" number: 0 } value { name: "HERO" number: 3 } }
          message_type {
            name: "Item"
            field { name: "id" number: 1 type: TYPE_INT32 label: LABEL_OPTIONAL }
            field { name: "name" number: 2 type: TYPE_STRING label: LABEL_OPTIONAL }
          }
          message_type {
            name: "Player"
            field { name: "uid" number: 1 type: TYPE_INT64 label: LABEL_OPTIONAL }
            field { name: "level" number: 2 type: TYPE_UINT32 label: LABEL_OPTIONAL }
            field { name: "hp" number: 3 type: TYPE_DOUBLE label: LABEL_OPTIONAL }
            field { name: "online" number: 4 type: TYPE_BOOL label: LABEL_OPTIONAL }
            field { name: "kind" number: 5 type: TYPE_ENUM type_name: ".game.Kind" label: LABEL_OPTIONAL }
            field { name: "avatar" number: 6 type: TYPE_BYTES label: LABEL_OPTIONAL }
            field { name: "items" number: 7 type: TYPE_MESSAGE type_name: ".game.Item" label: LABEL_REPEATED }
            field { name: "best" number: 8 type: TYPE_MESSAGE type_name: ".game.Item" label: LABEL_OPTIONAL }
            field { name: "scores" number: 9 type: TYPE_SINT32 label: LABEL_REPEATED }
            field { name: "tags" number: 10 type: TYPE_MESSAGE type_name: ".game.Player.TagsEntry" label: LABEL_REPEATED }
            nested_type {
              name: "TagsEntry" options { map_entry: true }
              field { name: "key" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
              field { name: "value" number: 2 type: TYPE_INT32 label: LABEL_OPTIONAL }
            }
          }
        })",
                                                                  &set);
    EXPECT_TRUE(ok);
    return set.SerializeAsString();
}

TEST_F(ModulesTest, ProtobufRoundTrip) {
    lua_State* L = env->state();
    auto bytes = schema_bytes();
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "schema");
    EXPECT_EQ(as_str(eval(R"(
        assert(pb.load(schema) and pb.load(schema))   -- loading twice skips known files
        assert(pb.has('game.Player') and not pb.has('game.Nope'))
        local b = pb.encode('game.Player', {uid = 1 << 40, level = 7, hp = 2.5, online = true, kind = 'HERO',
            avatar = 'a\0b', items = {{id = 1, name = 'sword'}, {id = 2}}, scores = {-3, 4},
            tags = {gold = 10, gem = -1}})
        local p = pb.decode('game.Player', b)
        assert(p.uid == 1 << 40 and p.level == 7 and p.hp == 2.5 and p.online and p.kind == 3)
        assert(p.avatar == 'a\0b' and #p.items == 2 and p.items[1].name == 'sword' and p.items[2].name == '')
        assert(p.scores[1] == -3 and p.tags.gold == 10 and p.tags.gem == -1 and p.best == nil)
        local e = pb.decode('game.Player', '')
        assert(e.uid == 0 and e.name == nil and #e.items == 0 and e.best == nil)
        return 'ok')")),
              "ok");
}

TEST_F(ModulesTest, ProtobufErrors) {
    auto bytes = schema_bytes();
    lua_State* L = env->state();
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "schema");
    env->run("pb.load(schema)");
    struct Case {
        const char* code;
        const char* message;
    };
    for (auto [code, message] : std::initializer_list<Case>{
             {"pb.encode('game.Nope', {})", "pb.encode: unknown message type 'game.Nope'"},
             {"pb.decode('x.Y', '')", "pb.decode: unknown message type 'x.Y'"},
             {"pb.decode('game.Player', '\\255\\255\\255')", "pb.decode: malformed bytes for type 'game.Player'"},
             {"pb.encode('game.Player', {level = 'x'})", "field 'game.Player.level' expects an integer, got string"},
             {"pb.encode('game.Player', {level = -1})", "'game.Player.level': -1 is out of range"},
             {"pb.encode('game.Player', {hp = true})", "expects a number, got boolean"},
             {"pb.encode('game.Player', {kind = 'VILLAIN'})", "enum game.Kind has no value 'VILLAIN'"},
             {"pb.encode('game.Player', {items = {5}})", "field 'game.Player.items' expects a table, got integer"},
             {"pb.encode('game.Player', 3)", "expected a table for 'game.Player'"},
             {"pb.load('\\255garbage')", "pb.load: malformed schema set bytes"},
         })
        EXPECT_THAT(error_of(code), HasSubstr(message)) << code;
    // A schema whose dependency is missing.
    google::protobuf::FileDescriptorSet broken;
    auto* f = broken.add_file();
    f->set_name("broken.proto");
    f->add_dependency("missing.proto");
    auto s = broken.SerializeAsString();
    lua_pushlstring(L, s.data(), s.size());
    lua_setglobal(L, "broken");
    EXPECT_THAT(error_of("pb.load(broken)"), HasSubstr("pb.load: cannot add 'broken.proto'"));
}

TEST_F(ModulesTest, ProtobufDecoderSurvivesRandomInput) {
    auto bytes = schema_bytes();
    lua_State* L = env->state();
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "schema");
    env->run(R"(
        pb.load(schema)
        valid = pb.encode('game.Player', {uid = 5, items = {{id = 1, name = 'x'}}, tags = {a = 1}, best = {id = 9}})
        function try_pb(s) local p = pb.decode('game.Player', s); pb.encode('game.Player', p) end)");
    std::string valid = as_str(eval("return valid"));
    // Invalid text in string fields is logged by the library on every parse; not useful here.
    auto* previous = google::protobuf::SetLogHandler(nullptr);
    std::mt19937 rng(777);
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        if (i % 2) {
            s.resize(rng() % 64);
            for (auto& c : s) c = char(rng() % 256);
        } else {
            s = valid;
            for (int e = 0; e < 3; ++e) s[rng() % s.size()] = char(rng() % 256);
        }
        rejected += raises("try_pb", s);
    }
    google::protobuf::SetLogHandler(previous);
    EXPECT_GT(rejected, 500);
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
