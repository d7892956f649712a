#include "engine/animation/animator.h"

#include <algorithm>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

void Animator::play(const std::string& state) {
    if (std::find(states.begin(), states.end(), state) == states.end()) {
        log_warning("Animator: no state \"" + state + "\"");
        return;
    }
    played_.push_back(state);
}

void register_animator_type() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<Animator>::make<Behaviour>("Animator")
        .field<&Animator::states>("states", true)
        .method<&Animator::play>("Play");
}

}  // namespace engine
