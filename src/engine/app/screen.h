#pragma once
// The screen: size, safe area, orientation, sleep timeout.
#include <utility>

#include "engine/math/math.h"

namespace engine {

enum class ScreenOrientation { portrait = 1, portrait_upside_down = 2, landscape_left = 3, landscape_right = 4, auto_rotation = 5 };

namespace sleep_timeout {
constexpr int never_sleep = -1;
constexpr int system_setting = -2;
}  // namespace sleep_timeout

class Screen {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    void set_size(int w, int h) {
        width_ = w;
        height_ = h;
        safe_area_ = Rect{0, 0, float(w), float(h)};
    }
    Rect safe_area() const { return safe_area_; }
    void set_safe_area(Rect r) { safe_area_ = r; }
    ScreenOrientation orientation() const { return orientation_; }
    // The device turns with the request, as a phone does: width and height swap between the
    // portrait and the landscape orientations, and the safe area (a notch) turns with the
    // screen. Auto rotation leaves the screen as it stands.
    void set_orientation(ScreenOrientation o) {
        if (o != ScreenOrientation::auto_rotation && orientation_ != ScreenOrientation::auto_rotation)
            for (int turns = (quarter_turns(o) - quarter_turns(orientation_) + 4) % 4; turns > 0; --turns)
                turn_counterclockwise();
        orientation_ = o;
    }
    int sleep_timeout() const { return sleep_timeout_; }
    void set_sleep_timeout(int t) { sleep_timeout_ = t; }

private:
    // Counterclockwise quarter turns of the device from portrait.
    static int quarter_turns(ScreenOrientation o) {
        switch (o) {
            case ScreenOrientation::landscape_left: return 1;
            case ScreenOrientation::portrait_upside_down: return 2;
            case ScreenOrientation::landscape_right: return 3;
            default: return 0;
        }
    }
    // The device's top edge becomes the screen's left edge.
    void turn_counterclockwise() {
        Rect s = safe_area_;
        float top = float(height_) - (s.y + s.height);
        safe_area_ = Rect{top, s.x, s.height, s.width};
        std::swap(width_, height_);
    }
    int width_ = 750;
    int height_ = 1334;
    Rect safe_area_{0, 0, 750, 1334};
    ScreenOrientation orientation_ = ScreenOrientation::portrait;
    int sleep_timeout_ = sleep_timeout::system_setting;
};

}  // namespace engine
