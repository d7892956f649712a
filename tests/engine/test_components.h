/*
 * Recorder turns each engine callback into a "tag.what" line, so a test can compare the exact
 * order of calls across several objects. Two hooks let a test run its own code in the middle of
 * awake or update.
 */
#pragma once
// Behaviours for the engine tests: they record their callbacks into one shared journal.
#include <functional>
#include <string>
#include <vector>

#include "engine/object/game_object.h"

namespace engine_test {

std::vector<std::string>& journal();

class Recorder : public engine::Behaviour {
    ENGINE_CLASS(Recorder)
public:
    std::string tag = "r";
    int speed = 0;
    engine::Ref<engine::GameObject> target;
    engine::Ref<Recorder> buddy;
    std::vector<engine::Ref<engine::GameObject>> items;
    std::function<void(Recorder&)> on_update_hook;
    std::function<void(Recorder&)> on_awake_hook;
    // Raised by the constructor and lowered by the destructor, so a test can tell when a component
    // is really freed.
    static inline int alive = 0;
    Recorder() { ++alive; }
    ~Recorder() override { --alive; }

    // The note comes before the hook, so whatever the hook sets off is journaled after "awake".
    void awake() override { note("awake"); if (on_awake_hook) on_awake_hook(*this); }
    void on_enable() override { note("enable"); }
    void start() override { note("start"); }
    void fixed_update() override { note("fixed"); }
    void update() override {
        note("update");
        if (on_update_hook) on_update_hook(*this);
    }
    void late_update() override { note("late"); }
    void on_disable() override { note("disable"); }
    void on_destroy() override { note("destroy"); }
    void on_application_pause(bool p) override { note(p ? "pause" : "resume"); }
    void OnSdkCallback(std::string body) { note("message " + body); }

private:
    // With tag "r", update() adds "r.update"; distinct tags keep several recorders apart.
    void note(const std::string& what) { journal().push_back(tag + "." + what); }
};

// Registers the test classes (idempotent).
void register_test_types();

}  // namespace engine_test
