/*
 * Builds quaternions from Euler angles in degrees and reads the angles back.
 */
#include "engine/math/math.h"

#include <numbers>

namespace engine {
namespace {
constexpr float deg2rad = std::numbers::pi_v<float> / 180.0f;
constexpr float rad2deg = 180.0f / std::numbers::pi_v<float>;

Quaternion axis(float angle_rad, int which) {
    float h = angle_rad * 0.5f, s = std::sin(h), c = std::cos(h);
    Quaternion q{0, 0, 0, c};
    (which == 0 ? q.x : which == 1 ? q.y : q.z) = s;
    return q;
}

float wrap360(float deg) {
    float r = std::fmod(deg, 360.0f);
    return r < 0 ? r + 360.0f : r;
}
}  // namespace

Quaternion Quaternion::euler(float x_deg, float y_deg, float z_deg) {
    return axis(y_deg * deg2rad, 1) * axis(x_deg * deg2rad, 0) * axis(z_deg * deg2rad, 2);
}

Vector3 Quaternion::euler_angles() const {
    // Inverse of euler() (Y * X * Z).
    float sinx = 2.0f * (w * x - y * z);
    // Rounding can push the sine just past 1, where asin would return NaN.
    sinx = sinx > 1 ? 1 : (sinx < -1 ? -1 : sinx);
    float ex = std::asin(sinx);
    float ey, ez;
    // Near x = 90 or -90 degrees, y and z turn about the same axis, so the other branch puts the
    // whole turn into y: euler(90, 30, 10) reads back as about (90, 20, 0).
    if (std::fabs(sinx) < 0.9999f) {
        ey = std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
        ez = std::atan2(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z));
    } else {
        ey = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
        ez = 0;
    }
    // wrap360 turns an angle of -90 into 270.
    return {wrap360(ex * rad2deg), wrap360(ey * rad2deg), wrap360(ez * rad2deg)};
}

}  // namespace engine
