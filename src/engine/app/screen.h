#pragma once
// The screen: size, safe area, orientation, sleep timeout.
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
    void set_orientation(ScreenOrientation o) { orientation_ = o; }
    int sleep_timeout() const { return sleep_timeout_; }
    void set_sleep_timeout(int t) { sleep_timeout_ = t; }

private:
    int width_ = 750;
    int height_ = 1334;
    Rect safe_area_{0, 0, 750, 1334};
    ScreenOrientation orientation_ = ScreenOrientation::portrait;
    int sleep_timeout_ = sleep_timeout::system_setting;
};

}  // namespace engine
