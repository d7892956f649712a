#pragma once
// The built-in module "rapidjson", the scripts' JSON codec. Its API is the one game scripts are
// written against (the open-source Lua module of the same name):
//
//   rapidjson.decode(text) -> value | nil, message
//       objects become tables marked as objects, arrays 1-based sequences marked as arrays (so both
//       encode back the same way, empty ones included), null becomes rapidjson.null; integers that
//       fit stay integers. Invalid JSON, invalid UTF-8, numbers too big for a double and nesting
//       deeper than 128 levels give nil and "invalid JSON at offset N: <reason>".
//   rapidjson.encode(value [, options]) -> text
//       options (a table): pretty, sort_keys, empty_table_as_array (booleans), max_depth (tables
//       nested deeper raise; default 128, at most 1000). A table is an array when its metatable's
//       __jsontype is "array", or when it has none and #t > 0 (holes become null), or when it is
//       empty and empty_table_as_array is set; otherwise an object of its string keys (other keys
//       are left out). Whole floats within the 64-bit integer range are written as integers.
//       Functions, userdata other than null, NaN, infinities, invalid UTF-8 and tables nested
//       deeper than max_depth (cycles) raise "rapidjson.encode: ...".
//   rapidjson.load(file) -> value | nil, message      (raises when the file cannot be read)
//   rapidjson.dump(value, file [, options]) -> true | false, message
//   rapidjson.null, rapidjson.array([t]), rapidjson.object([t])
//       array/object mark t (or a new table): a table without a metatable gets the shared marker,
//       one with a metatable of its own gets __jsontype set in it.
//   rapidjson.Document([text | table])  :parse(text) :parseFile(file) -> true | nil, message;
//       :get(pointer [, default]); :set(pointer, value); :stringify([options]); :save(file [, options]);
//       :validate(validator). Pointers are JSON pointers ("/a/0"); an invalid one raises, and so
//       does an array index above 1048576 given to set (which pads arrays with nulls).
//   rapidjson.SchemaDocument([text | table | document]); an empty text is the empty schema.
//   rapidjson.SchemaValidator(schema)  :validate(document) -> true | false, message
#include <lua.hpp>

namespace engine::lua {

int open_rapidjson(lua_State* L);

}  // namespace engine::lua
