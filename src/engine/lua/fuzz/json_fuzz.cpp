// Coverage-guided fuzzing of the scripts' "rapidjson" module: any text is decoded, and what
// decodes is encoded (plain and pretty) and decoded again; only a crash is a finding.
#include "engine/lua/fuzz/lua_module_fuzz.h"
#include "engine/lua/json_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = engine::lua::fuzz::module_state("rapidjson", engine::lua::open_rapidjson, R"(
        local json = rapidjson
        function fuzz(s)
            local v = json.decode(s)
            if v == nil then return end
            local text = json.encode(v)
            json.decode(text)
            json.encode(v, {pretty = true, sort_keys = true})
        end)");
    engine::lua::fuzz::feed(L, data, size);
    return 0;
}
