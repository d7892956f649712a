// Coverage-guided fuzzing of the scripts' "rapidjson" module. The first byte picks the entry
// point: decode the rest and encode what decodes (plain, pretty, sorted, shallow) and decode that
// again; read it as a document and follow a pointer taken from its own text; or validate a
// document against the rest read as a schema. Only a crash is a finding.
#include "engine/lua/fuzz/lua_module_fuzz.h"
#include "engine/lua/json_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const engine::lua::fuzz::Module modules[] = {{"rapidjson", engine::lua::open_rapidjson}};
    static lua_State* L = engine::lua::fuzz::module_state(modules, R"lua(
        local json = rapidjson
        local function codec(s)
            local v = json.decode(s)
            if v == nil then return end
            json.decode(json.encode(v))
            json.encode(v, {pretty = true, sort_keys = true, empty_table_as_array = true})
            pcall(json.encode, v, {max_depth = 3})
        end
        local function document(s)
            local ok, doc = pcall(json.Document, s)
            if not ok then return end
            local pointer = s:match('"(/[^"]*)"') or '/0'
            doc:get(pointer)
            pcall(doc.set, doc, pointer, {1, 'x'})
            doc:stringify()
        end
        local function schema(s)
            local ok, sd = pcall(json.SchemaDocument, s)
            if not ok then return end
            local validator = json.SchemaValidator(sd)
            validator:validate(json.Document('{"a": [1, "b", null, 2.5], "n": 3}'))
        end
        return {codec, document, schema})lua");
    engine::lua::fuzz::feed(L, data, size);
    return 0;
}
