/*
 * Plain value types with defaulted, exact comparison, and the small vector and quaternion algebra
 * on them. Quaternions start as the identity and are expected to have unit length: the inverse and
 * the rotation of a vector both rely on it. Rays take their direction through normalized(), which
 * builds on magnitude() and dot(). Use approx() where rounding matters, since == compares each
 * float exactly.
 */
#pragma once
// Value types shared by the engine and the framework: vectors, quaternions, colours, rects, matrices.
#include <cmath>

#include "engine/reflect/registry.h"

namespace engine {

struct Vector2 {
    float x = 0, y = 0;
    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator*(Vector2 a, float s) { return {a.x * s, a.y * s}; }
    friend Vector2 operator*(float s, Vector2 a) { return {a.x * s, a.y * s}; }
    friend bool operator==(Vector2, Vector2) = default;
};

// Cells of a grid, footprints.
struct Vector2Int {
    int x = 0, y = 0;
    friend bool operator==(Vector2Int, Vector2Int) = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vector3 operator*(float s, Vector3 a) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(Vector3, Vector3) = default;
    static Vector3 one() { return {1, 1, 1}; }
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(Vector4, Vector4) = default;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(Quaternion, Quaternion) = default;

    static Quaternion identity() { return {}; }
    // Rotation in degrees about z, then x, then y (the engine's Euler order).
    static Quaternion euler(float x_deg, float y_deg, float z_deg);
    Vector3 euler_angles() const;
    // This is the conjugate, which equals the inverse only for a quaternion of unit length.
    Quaternion inverse() const { return {-x, -y, -z, w}; }
    // Hamilton product: a * b rotates by b first and then by a, so the order of the factors
    // matters.
    friend Quaternion operator*(Quaternion a, Quaternion b) {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
                a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    friend Vector3 operator*(Quaternion q, Vector3 v) {
        // v' = q v q^-1, expanded
        Vector3 u{q.x, q.y, q.z};
        float s = q.w;
        float uv = u.x * v.x + u.y * v.y + u.z * v.z;
        float uu = u.x * u.x + u.y * u.y + u.z * u.z;
        Vector3 cross{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        // With q a quarter turn about z (s = u.z = 0.7071) and v = (1, 0, 0), the first two terms
        // vanish and the cross term gives 0.7071 * 1.4142, so the result is (0, 1, 0). A q of
        // another length would also scale v by its squared length.
        return u * (2.0f * uv) + v * (s * s - uu) + cross * (2.0f * s);
    }
};

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(Color, Color) = default;
    static Color white() { return {1, 1, 1, 1}; }
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(Rect, Rect) = default;
    // The left and top-of-range edges differ: x = 0 with width = 10 contains 0 but not 10, so
    // adjoining rects never share a point. A width or height of zero or less contains nothing.
    bool contains(Vector2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

inline float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float magnitude(Vector3 v) { return std::sqrt(dot(v, v)); }
// The zero vector for a vector too short to have a direction.
inline Vector3 normalized(Vector3 v) {
    float m = magnitude(v);
    // The threshold also keeps the division away from zero.
    return m > 1e-5f ? v * (1.0f / m) : Vector3{};
}

// A half-line from an origin along a direction of length 1.
struct Ray {
    Ray() = default;
    // When d is too short for normalized(), direction is the zero vector and get_point() stays at
    // the origin.
    Ray(Vector3 o, Vector3 d) : origin(o), direction(normalized(d)) {}
    Vector3 origin{};
    Vector3 direction{0, 0, 1};
    Vector3 get_point(float distance) const { return origin + direction * distance; }
};

// The tolerance is absolute and inclusive, whatever the size of the operands; NaN never matches.
inline bool approx(float a, float b, float eps = 1e-4f) { return std::fabs(a - b) <= eps; }
inline bool approx(Vector3 a, Vector3 b, float eps = 1e-4f) {
    return approx(a.x, b.x, eps) && approx(a.y, b.y, eps) && approx(a.z, b.z, eps);
}

}  // namespace engine

ENGINE_VALUE_TYPE(engine::Vector2);
ENGINE_VALUE_TYPE(engine::Vector2Int);
ENGINE_VALUE_TYPE(engine::Vector3);
ENGINE_VALUE_TYPE(engine::Vector4);
ENGINE_VALUE_TYPE(engine::Quaternion);
ENGINE_VALUE_TYPE(engine::Color);
ENGINE_VALUE_TYPE(engine::Rect);
ENGINE_VALUE_TYPE(engine::Ray);
