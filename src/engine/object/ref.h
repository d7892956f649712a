#pragma once
// Ref<T>: the intrusive handle everyone holds to an engine object. A destroyed object stays
// allocated while referenced and reports destroyed, so a stored Ref can be checked.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace engine {

class Object;
void object_add_ref(const Object* o) noexcept;
void object_release(const Object* o) noexcept;
bool object_alive(const Object* o) noexcept;

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p) { if (p_) object_add_ref(p_); }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.detach())) {}
    ~Ref() { if (p_) object_release(p_); }

    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }

    // The raw pointer, also for a destroyed object.
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    // True while the object exists and is not destroyed (the engine's object truth test).
    bool alive() const noexcept { return p_ && object_alive(p_); }
    explicit operator bool() const noexcept { return alive(); }
    // The pointer when alive, else null.
    T* live() const noexcept { return alive() ? p_ : nullptr; }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

    template <class U>
    friend bool operator==(const Ref& a, const Ref<U>& b) noexcept { return a.get() == b.get(); }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
Ref<T> make_ref_from(T* p) { return Ref<T>(p); }

// Checked downcast; null when the object is not a T.
template <class T, class U>
Ref<T> ref_cast(const Ref<U>& r) { return Ref<T>(dynamic_cast<T*>(r.get())); }

}  // namespace engine
