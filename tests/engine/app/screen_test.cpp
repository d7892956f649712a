#include <gtest/gtest.h>

#include "engine/app/screen.h"

namespace {

using engine::Rect;
using engine::Screen;
using O = engine::ScreenOrientation;

// A phone of 1080 x 2340 with a 90-pixel notch at its top, turned as a person turns it.
TEST(ScreenOrientation, TheScreenAndItsNotchTurnWithTheDevice) {
    struct Case {
        O to;
        int w, h;
        Rect safe;
    } cases[] = {
        {O::portrait, 1080, 2340, {0, 0, 1080, 2250}},
        {O::landscape_left, 2340, 1080, {90, 0, 2250, 1080}},   // the top went left
        {O::landscape_right, 2340, 1080, {0, 0, 2250, 1080}},   // the top went right
        {O::portrait_upside_down, 1080, 2340, {0, 90, 1080, 2250}},
        {O::auto_rotation, 1080, 2340, {0, 0, 1080, 2250}},     // as it stands
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.to));
        Screen s;
        s.set_size(1080, 2340);
        s.set_safe_area({0, 0, 1080, 2250});
        s.set_orientation(c.to);
        EXPECT_EQ(s.width(), c.w);
        EXPECT_EQ(s.height(), c.h);
        EXPECT_EQ(s.safe_area(), c.safe);
    }
    Screen s;
    s.set_size(1080, 2340);
    s.set_orientation(O::landscape_left);
    s.set_orientation(O::landscape_left);  // no second turn
    EXPECT_EQ(s.width(), 2340);
    s.set_orientation(O::landscape_right);  // half a turn: the sides stay
    EXPECT_EQ(s.width(), 2340);
    s.set_orientation(O::portrait);
    EXPECT_EQ(s.width(), 1080);
}

}  // namespace
