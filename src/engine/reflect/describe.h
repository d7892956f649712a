#pragma once
// The registry as a reference text: every class the documents and scripts can name, with its
// base, constructors, fields, properties, methods and enum items.
#include <string>

#include "engine/reflect/registry.h"

namespace engine::reflect {

// Classes in name order. Marks: "component" (a document may add it), "reflection only" (reached
// through CS.GetClass, not CS.<name>), "serialised" on the fields a document sets.
std::string describe_registry(const Registry& registry);

}  // namespace engine::reflect
