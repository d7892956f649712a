#pragma once
// How a clip's property names reach values: through the reflection registry, so the animator
// needs to know no component class. Internal to the animation layer.
#include <string>
#include <string_view>

#include "engine/reflect/registry.h"

namespace engine {
class Object;
}

namespace engine::animation_detail {

struct PropertyPath {
    bool active_flag = false;                      // the object's own active flag
    const reflect::MemberInfo* member = nullptr;   // a number, a bool, or a value type...
    const reflect::MemberInfo* field = nullptr;    // ...and then the number inside it
};

// Accepts the engine's serialised names as aliases ("m_Color.a" for "color.a"). False with the
// reason in *why when the class has no animatable value of that name.
bool resolve_property(const reflect::ClassInfo& cls, std::string_view property, PropertyPath& out, std::string* why);

// The class a binding's type name names; none when unknown.
const reflect::ClassInfo* binding_class(std::string_view type);

// Writes the curve's value; target is the component, or the object for its active flag.
void write_property(const PropertyPath& p, Object* target, float value);

}  // namespace engine::animation_detail
