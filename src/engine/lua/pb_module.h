#pragma once
// The built-in module "pb", the scripts' protocol-buffer codec (one schema pool per state):
//
//   pb.load(bytes) -> true
//       adds the files of a compiled schema set (a serialized FileDescriptorSet, dependencies
//       first; files already loaded are skipped). Malformed bytes or a broken schema raise.
//   pb.encode(type, table) -> bytes
//       type is a full message name ("pkg.Msg"). Fields by name; absent (nil) fields are not set;
//       repeated fields are sequences, map fields are tables, nested messages are tables, enums are
//       integers or value names, 64-bit integers are Lua integers, bytes are strings. Unknown
//       types, unknown enum names and values of the wrong type raise "pb.encode: ...".
//   pb.decode(type, bytes) -> table
//       scalar fields always appear (their defaults when absent), repeated and map fields as
//       (possibly empty) tables, enums as integers, message fields only when present.
//       Malformed bytes raise "pb.decode: malformed bytes for type '<type>'".
//   pb.has(type) -> bool       whether the loaded schemas define the message type
#include <lua.hpp>

namespace engine::lua {

int open_pb(lua_State* L);

}  // namespace engine::lua
