#pragma once
// The volume stack: post-effect values blended from the volumes that reach a point.
//
//   struct Fog : VolumeComponent {
//       FloatParameter density{1};
//       std::vector<VolumeParameter*> parameters() override { return {&density}; }
//   };
//   float d = VolumeManager::stack().get<Fog>().density.value;   // after update(camera)
//
// A volume holds a profile of components. Global volumes reach everywhere; a local one reaches
// points inside its box (centre and size around its object's position), fading out over
// blend_distance beyond it. Volumes blend in ascending priority (equal ones in enabling order):
// each overridden parameter moves from the stack's value towards the volume's by
// weight x reach; parameters no volume overrides keep their defaults.
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"

namespace engine {

class VolumeParameter {
public:
    virtual ~VolumeParameter() = default;
    bool override_state = false;
    virtual void blend_from(const VolumeParameter& to, float t) = 0;
    virtual void set_from(const VolumeParameter& other) = 0;
};

template <class T>
class TypedVolumeParameter : public VolumeParameter {
public:
    explicit TypedVolumeParameter(T v = {}, bool overrides = false) : value(v) { override_state = overrides; }
    T value;
    void blend_from(const VolumeParameter& to, float t) override {
        value = lerp_value(value, static_cast<const TypedVolumeParameter&>(to).value, t);
    }
    void set_from(const VolumeParameter& other) override {
        value = static_cast<const TypedVolumeParameter&>(other).value;
    }

private:
    static float lerp_value(float a, float b, float t) { return a + (b - a) * t; }
    static Vector4 lerp_value(Vector4 a, Vector4 b, float t) {
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    }
    static bool lerp_value(bool a, bool b, float t) { return t > 0 ? b : a; }
};
using FloatParameter = TypedVolumeParameter<float>;
using Vector4Parameter = TypedVolumeParameter<Vector4>;
using BoolParameter = TypedVolumeParameter<bool>;

class VolumeComponent : public Object {
    ENGINE_CLASS(VolumeComponent)
public:
    bool active = true;
    virtual bool is_active() const { return active; }
    virtual bool is_tile_compatible() const { return false; }
    // The parameters in declaration order; the same order in every instance of a type.
    virtual std::vector<VolumeParameter*> parameters() = 0;
};

class Volume : public Behaviour {
    ENGINE_CLASS(Volume)
public:
    bool is_global = true;
    float weight = 1;
    float priority = 0;
    float blend_distance = 0;
    Vector3 center;                 // local box, around the object's world position
    Vector3 size{1, 1, 1};
    std::vector<Ref<VolumeComponent>> profile;

    // The profile's component of that type; none when it has none.
    template <class T>
    T* find() const {
        for (auto& c : profile)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }

    void on_enable() override;
    void on_disable() override;
};

// The blended values: one component per type, made with its defaults on first use.
class VolumeStack {
public:
    template <class T>
    T& get() {
        auto& slot = components_[std::type_index(typeid(T))];
        if (!slot.current) slot = {Ref<VolumeComponent>(new T), Ref<VolumeComponent>(new T)};
        return static_cast<T&>(*slot.current);
    }

private:
    friend class VolumeManager;
    struct Slot {
        Ref<VolumeComponent> current, defaults;
    };
    std::unordered_map<std::type_index, Slot> components_;
};

// Registers Volume for documents and scripts (its profile is filled in code); safe to call more than once.
void register_volume_type();

class VolumeManager {
public:
    static VolumeStack& stack();
    // Blends the stack for a point (a camera's position) from the enabled volumes on the layers
    // of layer_mask. A volume whose weight is not a number is skipped with an error line.
    static void update(Vector3 point, int layer_mask = -1);
    static const std::vector<Volume*>& volumes();

private:
    friend class Volume;
    static std::vector<Volume*>& registry();
};

}  // namespace engine
