#pragma once
// The built-in module "rapidjson", the scripts' JSON codec:
//
//   rapidjson.decode(text) -> value
//       objects become tables, arrays become sequences (1-based) marked as arrays, null becomes
//       rapidjson.null; integers stay integers. Invalid JSON raises
//       "rapidjson.decode: invalid JSON at offset N: <reason>".
//   rapidjson.encode(value [, pretty]) -> text
//       nil and rapidjson.null -> null; a table marked as an array, or whose keys are exactly 1..n,
//       -> array; any other table -> object (string keys; number keys written as text); an empty
//       table -> {}. Functions, userdata, NaN, infinities and tables nested deeper than 128 levels
//       (cycles) raise "rapidjson.encode: ...".
//   rapidjson.null          the JSON null
//   rapidjson.array([t])    marks t (or a new table) as an array, so that it encodes as [] when empty
#include <lua.hpp>

namespace engine::lua {

int open_rapidjson(lua_State* L);

}  // namespace engine::lua
