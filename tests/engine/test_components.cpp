/*
 * Holds the callback journal that all test behaviours share, and registers Recorder and its fields
 * with the reflection registry.
 */
#include "test_components.h"

#include "engine/reflect/registry.h"

namespace engine_test {

std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

void register_test_types() {
    // Set before the registration runs, so a second call returns at once and the class is
    // registered a single time.
    static bool done = false;
    if (done) return;
    done = true;
    engine::reflect::Class<Recorder>::make<engine::Behaviour>("Recorder")
        .field<&Recorder::tag>("tag", true)
        .field<&Recorder::speed>("speed", true)
        .field<&Recorder::target>("target", true)
        .field<&Recorder::buddy>("buddy", true)
        .field<&Recorder::items>("items", true)
        .method<&Recorder::OnSdkCallback>("OnSdkCallback");
}

}  // namespace engine_test
