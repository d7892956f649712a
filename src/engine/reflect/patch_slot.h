#pragma once
// Storage of patch slots. One slot per patchable native function, keyed by the function itself,
// so the check in the function's body is a single load of a static pointer. The registry names
// the slots (class, member, signature) when the class is described; see patch.h for the macros.
#include <string>

#include "engine/reflect/value.h"

namespace engine::reflect {

struct PatchSlot {
    // What the macro tests; null while empty.
    Callable* fn = nullptr;
    Function hold;
    // "Class.member(signature)", set by the registry; used in error messages.
    std::string name;

    void fill(Function f) {
        hold = std::move(f);
        fn = hold.get();
    }
    void clear() {
        fn = nullptr;
        hold.reset();
    }
};

// The slot of a method, property accessor or class-wide function.
template <auto F>
inline PatchSlot patch_slot{};

// The slot of the constructor of T taking A... (decayed parameter types).
template <class T, class... A>
inline PatchSlot ctor_patch_slot{};

}  // namespace engine::reflect
