#pragma once
// The built-in module "pb", the scripts' protocol-buffer codec, and its helper modules "pb.buffer",
// "pb.slice", "pb.conv" and "pb.io". The scripts' API is the one of the public lua-protobuf module
// (see the README): schemas are loaded as compiled descriptor sets (`pb.load`, `pb.loadfile`, or a
// schema compiler written in Lua that calls them), messages convert between Lua tables and the wire
// format (`pb.encode`, `pb.decode`), and the type information, options, hooks and default tables
// follow that module. Schema sets are read with libprotobuf; the types live in a state of our own
// (`pb.state`), keyed by full name (".pkg.Msg"; "pkg.Msg" is accepted), so that loading a file again
// replaces its types and `pb.clear` can drop one type. The descriptor types of descriptor.proto are
// loaded from the start.
//
// Every failure raises a Lua error, except `pb.load`, which answers false and the offset where the
// schema bytes broke off. Decoding checks every length and varint against the end of the data and
// nests messages at most 100 deep.
#include <lua.hpp>

namespace engine::lua {

int open_pb(lua_State* L);
int open_pb_buffer(lua_State* L);
int open_pb_slice(lua_State* L);
int open_pb_conv(lua_State* L);
int open_pb_io(lua_State* L);

// The modules above by their names, for a host that adds them all.
struct PbModule {
    const char* name;
    lua_CFunction open;
};
inline constexpr PbModule pb_modules[] = {{"pb", open_pb},
                                          {"pb.buffer", open_pb_buffer},
                                          {"pb.slice", open_pb_slice},
                                          {"pb.conv", open_pb_conv},
                                          {"pb.io", open_pb_io}};

}  // namespace engine::lua
