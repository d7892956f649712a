#pragma once
// Scene and object-template documents: JSON trees of objects with components whose serialised
// fields are filled through the reflection registry.
//
// {"objects": [ {"name": "Root", "active": true, "layer": 0, "hideFlags": 0, "id": 1,
//                "transform": {"position": [x,y,z], "rotation": [ex,ey,ez], "scale": [x,y,z]},
//                "components": [ {"type": "Launcher", "id": 2, "enabled": false,
//                                 "fields": {"thinkingSdk": {"ref": 3}, "speed": 2.5}} ],
//                "children": [ ... ] } ]}
//
// A field holding an object or component of the same document is {"ref": id} (a component field
// given an object's id takes that object's component of the field's type); an asset is
// {"asset": "path"}; value types are arrays of their fields or objects by field name; enums are
// integers or item names.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/fwd.h>

#include "engine/object/game_object.h"

namespace engine {

struct DocumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Resolves {"asset": "path"} to an engine object of the wanted class; none when absent.
using AssetResolver = std::function<Ref<Object>(std::string_view path, const reflect::ClassInfo& cls)>;
void set_asset_resolver(AssetResolver resolver);
Ref<Object> resolve_asset(std::string_view path, const reflect::ClassInfo& cls);

// Builds the document's root objects detached (in no scene, no callbacks run). Throws
// DocumentError naming the document and the place; nothing half-made is left behind.
std::vector<Ref<GameObject>> build_document(std::string_view json, std::string_view origin);

// Fills an object's serialised fields from a JSON object of field names, the way a component's
// "fields" are filled (references by id cannot resolve here). Throws DocumentError naming origin
// and place.
void fill_fields(Object& target, const rapidjson::Value& fields, std::string_view origin, std::string_view place,
                 bool resolve_assets = true);

// The same reading without keeping anything: throws the DocumentError that build_document would,
// except that {"asset": path} fields are not looked up (content tools check documents before the
// assets are packed).
void check_document(std::string_view json, std::string_view origin);

}  // namespace engine
