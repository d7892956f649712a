#pragma once
// An animator; headless, it keeps the states asked to play, in order, for code and tests to read.
#include <string>
#include <vector>

#include "engine/object/component.h"

namespace engine {

class Animator : public Behaviour {
    ENGINE_CLASS(Animator)
public:
    // The states the controller knows; playing another one logs a warning and changes nothing.
    std::vector<std::string> states;

    void play(const std::string& state);
    const std::vector<std::string>& played() const { return played_; }

private:
    std::vector<std::string> played_;
};

void register_animator_type();

}  // namespace engine
