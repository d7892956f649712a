// Coverage-guided fuzzing of the scripts' "pb" module. The schema is the descriptor schema
// itself, whose messages nest recursively. The first byte picks the entry point: load the rest
// as a schema set, or decode it as a schema set and encode the result again.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>

#include "engine/lua/fuzz/lua_module_fuzz.h"
#include "engine/lua/pb_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = [] {
        lua_State* s = engine::lua::fuzz::module_state("pb", engine::lua::open_pb, R"(
            local T = 'google.protobuf.FileDescriptorSet'
            function fuzz(s)
                local mode, rest = s:byte(1) or 0, s:sub(2)
                if mode % 2 == 0 then
                    pb.load(rest)
                else
                    local v = pb.decode(T, rest)
                    if type(v) == 'table' then pb.decode(T, pb.encode(T, v)) end
                end
            end)");
        google::protobuf::FileDescriptorSet set;
        google::protobuf::FileDescriptorSet::descriptor()->file()->CopyTo(set.add_file());
        const std::string bytes = set.SerializeAsString();
        lua_getglobal(s, "pb");
        lua_getfield(s, -1, "load");
        lua_pushlstring(s, bytes.data(), bytes.size());
        if (lua_pcall(s, 1, 0, 0) != LUA_OK) lua_pop(s, 1);
        lua_pop(s, 1);
        return s;
    }();
    engine::lua::fuzz::feed(L, data, size);
    return 0;
}
