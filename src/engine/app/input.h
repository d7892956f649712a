#pragma once
// Input state for one frame: keys that went down, touches, the multi-touch switch. Tests set it.
#include <unordered_set>
#include <vector>

#include "engine/math/math.h"

namespace engine {

enum class KeyCode { none, escape, return_key, keypad_enter, space, backspace, d };

enum class TouchPhase { began, moved, stationary, ended, canceled };

struct Touch {
    int finger_id = 0;
    Vector2 position{};
    TouchPhase phase = TouchPhase::began;
};

class Input {
public:
    // Went down in the current frame.
    bool key_down(KeyCode k) const { return down_.count(k) != 0; }
    bool any_key_down() const { return !down_.empty(); }
    // Marks a key as gone down for the next frame (or the current one, before its fixed steps).
    void press(KeyCode k) { down_.insert(k); }

    const std::vector<Touch>& touches() const { return touches_; }
    int touch_count() const { return int(touches_.size()); }
    void set_touches(std::vector<Touch> t) { touches_ = std::move(t); }

    bool multi_touch_enabled() const { return multi_touch_; }
    void set_multi_touch_enabled(bool on) { multi_touch_ = on; }

    // End of frame: keys and touches were this frame's.
    void end_frame() {
        down_.clear();
        touches_.clear();
    }

private:
    std::unordered_set<KeyCode> down_;
    std::vector<Touch> touches_;
    bool multi_touch_ = true;
};

}  // namespace engine
