// Coverage-guided fuzzing of the scripts' "pb" module. The schema is the descriptor schema
// itself, whose messages nest recursively. The first byte picks the entry point: load the rest as
// a schema set (in a scratch state, so the descriptor types stay), decode it as a schema set and
// encode the result again, or unpack it through a slice with a format taken from the input.
#include "engine/lua/fuzz/lua_module_fuzz.h"
#include "engine/lua/pb_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const engine::lua::fuzz::Module modules[] = {{"pb", engine::lua::open_pb},
                                                        {"pb.slice", engine::lua::open_pb_slice},
                                                        {"pb.buffer", engine::lua::open_pb_buffer}};
    static lua_State* L = engine::lua::fuzz::module_state(modules, R"lua(
        local T = '.google.protobuf.FileDescriptorSet'
        local formats = {'v', 'd', 'q', 's', 'vvv', 'i', 'f', 'F', 'x', 'z', 'sv', '#'}
        local function load(s)
            local kept = pb.state(nil)
            pcall(function() if pb.load(s) then pb.types() end end)
            pb.state(kept)
        end
        local function decode(s)
            local v = pb.decode(T, s)
            if type(v) == 'table' then pb.decode(T, pb.encode(T, v)) end
        end
        local function unpack(s)
            local fmt = formats[(s:byte(1) or 0) % #formats + 1]
            local sl = pb_slice.new(s:sub(2))
            for _ = 1, 4 do if not pcall(sl.unpack, sl, fmt) then break end end
            local b = pb_buffer.new()
            b:pack('vs', #s, s)
            pb_slice.new(b:result()):unpack('vs')
        end
        return {load, decode, unpack})lua");
    engine::lua::fuzz::feed(L, data, size);
    return 0;
}
