#pragma once
// Scripted input: a text of taps, drags and wheel turns by frame that stands in for a person.
// One event a line, '#' starts a comment:
//   <frame> down|move|up <x> <y> [finger]
//   <frame> tap <x> <y>                           down, then up one frame later
//   <frame> drag <x1> <y1> <x2> <y2> <frames>     down, moves spread over the frames, up after
//   <frame> wheel <dy>
// Screen points in pixels, origin bottom left. The events become the frames' touches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/input.h"

namespace engine {

struct ScriptedInputEvent {
    enum class Kind { down, move, up, wheel };
    long frame = 0;
    Kind kind = Kind::down;
    Vector2 position{};
    int finger = 0;
    float wheel = 0;
    int line = 0;  // of the text, for errors
};

class ScriptedInput {
public:
    // None, with "line N: why" in error, when a line is bad or the touches do not add up (a
    // finger that goes down twice, moves or lifts while up, or has two events in one frame).
    static std::optional<ScriptedInput> parse(std::string_view text, std::string& error);
    // The same from a file; "cannot be read" when it cannot.
    static std::optional<ScriptedInput> load(const std::filesystem::path& file, std::string& error);

    // Sets the input of this frame: held fingers stay (stationary unless moved).
    void apply(long frame, Input& input);
    // The last frame with an event; -1 for none.
    long last_frame() const { return events_.empty() ? -1 : events_.back().frame; }
    const std::vector<ScriptedInputEvent>& events() const { return events_; }

private:
    std::vector<ScriptedInputEvent> events_;  // by frame, in text order within a frame
    size_t next_ = 0;
    std::vector<Touch> held_;
};

}  // namespace engine
