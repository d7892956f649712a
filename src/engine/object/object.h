#pragma once
// The base of everything the engine manages: instance id, name, destroyed flag, reference count.
#include <atomic>
#include <string>

#include "engine/object/ref.h"
#include "engine/reflect/registry.h"

namespace engine {

class Object {
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    int instance_id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }
    virtual void set_name(std::string name) { name_ = std::move(name); }
    bool destroyed() const noexcept { return destroyed_; }

    // The registry class of the dynamic type; registered classes override through ENGINE_CLASS.
    virtual const reflect::ClassInfo* reflected_class() const noexcept;

    int ref_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

protected:
    // Immediate destruction; scene objects override to take their children and components along.
    virtual void destroy_now() { destroyed_ = true; }
    void mark_destroyed() noexcept { destroyed_ = true; }
    friend void destroy_immediate(Object*);
    friend class GameObject;
    friend class World;

private:
    friend void object_add_ref(const Object*) noexcept;
    friend void object_release(const Object*) noexcept;
    mutable std::atomic<int> refs_{0};
    int id_;
    bool destroyed_ = false;
    std::string name_;
};

template <class T, class... A>
Ref<T> make_object(A&&... a) { return Ref<T>(new T(std::forward<A>(a)...)); }

// Destroys at once (assets, and scene objects where the end of the frame is too late).
void destroy_immediate(Object* o);

// Engine objects in memory now, destroyed ones that something still references included: what a
// long run watches to see that nothing piles up.
size_t live_object_count() noexcept;

}  // namespace engine

// Inside a registered class's body: ties the dynamic type to its registry entry.
#define ENGINE_CLASS(T)                                                                    \
public:                                                                                    \
    const ::engine::reflect::ClassInfo* reflected_class() const noexcept override {        \
        return &::engine::reflect::class_info<T>();                                        \
    }                                                                                      \
                                                                                           \
private:
