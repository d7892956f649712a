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
    // Set by the registry: the flag that the function's macro line raises (see slot_declared).
    const bool* declared_flag = nullptr;

    // Whether the function's body checks this slot, i.e. whether filling it has any effect.
    bool declared() const { return declared_flag && *declared_flag; }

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

// Raised before main by each macro line (kept apart from the slot, whose initialisation may be
// dynamic and so unordered with the raising), so the registry knows which functions check
// their slot without running them.
template <auto F>
inline bool slot_declared = false;
template <class T, class... A>
inline bool ctor_slot_declared = false;

namespace detail {
template <auto F>
struct DeclareSlot {
    static inline const bool on = (slot_declared<F> = true);
};
template <class T, class... A>
struct DeclareCtorSlot {
    static inline const bool on = (ctor_slot_declared<T, A...> = true);
};
}  // namespace detail

}  // namespace engine::reflect
