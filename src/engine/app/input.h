#pragma once
// Input state for one frame: keys that went down, touches, the mouse (buttons 0-2, position,
// wheel), the multi-touch switch, the gyroscope. Tests and the player's scripted input set it.
#include <array>
#include <unordered_set>
#include <vector>

#include "engine/math/math.h"

namespace engine {

enum class KeyCode { none, escape, return_key, keypad_enter, space, backspace, d };

// The device's attitude sensor. A headless machine has none until one is set up; its readings
// are whatever was set last (they stay across frames).
struct Gyroscope {
    bool supported = false;
    // Switched on by the code that reads it; readings do not depend on it here.
    bool enabled = false;
    float update_interval = 0;
    // The device's rotation in space.
    Quaternion attitude{};
    Vector3 gravity{0, 0, -1};
};
// Where the mouse cursor may go: anywhere, held at the window's centre, or kept inside the window.
enum class CursorLockMode { none = 0, locked = 1, confined = 2 };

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

    bool touch_supported() const { return touch_supported_; }
    void set_touch_supported(bool on) { touch_supported_ = on; }

    // The mouse: buttons 0 (left), 1 (right), 2 (middle). A held button stays held across
    // frames; down and up are this frame's changes. With mouse simulation on, the first touch
    // also reads as button 0 at its position.
    bool mouse_present() const { return mouse_present_; }
    void set_mouse_present(bool on) { mouse_present_ = on; }
    bool simulate_mouse_with_touches() const { return simulate_mouse_; }
    void set_simulate_mouse_with_touches(bool on) { simulate_mouse_ = on; }
    bool mouse_button(int b) const {
        if (simulated_touch() && b == 0) return true;
        return valid(b) && held_[size_t(b)];
    }
    bool mouse_button_down(int b) const {
        if (auto* t = simulated_touch(); t && b == 0 && t->phase == TouchPhase::began) return true;
        return valid(b) && down_buttons_[size_t(b)];
    }
    bool mouse_button_up(int b) const {
        if (auto* t = simulated_touch();
            t && b == 0 && (t->phase == TouchPhase::ended || t->phase == TouchPhase::canceled))
            return true;
        return valid(b) && up_buttons_[size_t(b)];
    }
    // Presses or releases a button in the current frame.
    void set_mouse_button(int b, bool held) {
        if (!valid(b) || held_[size_t(b)] == held) return;
        held_[size_t(b)] = held;
        (held ? down_buttons_ : up_buttons_)[size_t(b)] = true;
    }
    Vector2 mouse_position() const {
        if (auto* t = simulated_touch()) return t->position;
        return mouse_position_;
    }
    void set_mouse_position(Vector2 p) { mouse_position_ = p; }
    // The wheel's movement in this frame (y: up is positive).
    Vector2 mouse_scroll_delta() const { return scroll_delta_; }
    void set_mouse_scroll_delta(Vector2 d) { scroll_delta_ = d; }
    // The "Mouse ScrollWheel" axis: 0.1 per notch of the wheel, as the default input settings read it.
    float scroll_wheel_axis() const { return scroll_delta_.y * 0.1f; }

    Gyroscope& gyro() { return gyro_; }
    const Gyroscope& gyro() const { return gyro_; }

    bool multi_touch_enabled() const { return multi_touch_; }
    void set_multi_touch_enabled(bool on) { multi_touch_ = on; }

    // End of frame: keys and touches were this frame's.
    void end_frame() {
        down_.clear();
        touches_.clear();
        down_buttons_ = {};
        up_buttons_ = {};
        scroll_delta_ = {};
    }

    CursorLockMode cursor_lock_state() const { return cursor_lock_; }
    void set_cursor_lock_state(CursorLockMode m) { cursor_lock_ = m; }

private:
    static bool valid(int b) { return b >= 0 && b < 3; }
    const Touch* simulated_touch() const { return simulate_mouse_ && !touches_.empty() ? &touches_[0] : nullptr; }

    Gyroscope gyro_;
    std::unordered_set<KeyCode> down_;
    std::vector<Touch> touches_;
    bool multi_touch_ = true;
    bool touch_supported_ = true;
    bool mouse_present_ = false;
    bool simulate_mouse_ = true;
    CursorLockMode cursor_lock_ = CursorLockMode::none;
    std::array<bool, 3> held_{}, down_buttons_{}, up_buttons_{};
    Vector2 mouse_position_{};
    Vector2 scroll_delta_{};
};

}  // namespace engine
