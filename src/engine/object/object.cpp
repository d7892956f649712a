/*
 * Numbers engine objects as they are built, counts those in memory, and separates the end of an
 * object's use from the end of its memory: destruction runs the object's own override once, while
 * deletion waits for the last reference to go.
 */
#include "engine/object/object.h"


namespace engine {
namespace {
std::atomic<int> next_id{1};
std::atomic<size_t> live_objects{0};
}  // namespace

Object::Object() : id_(next_id.fetch_add(1, std::memory_order_relaxed)) {
    live_objects.fetch_add(1, std::memory_order_relaxed);
}
Object::~Object() { live_objects.fetch_sub(1, std::memory_order_relaxed); }

size_t live_object_count() noexcept { return live_objects.load(std::memory_order_relaxed); }

const reflect::ClassInfo* Object::reflected_class() const noexcept { return &reflect::class_info<Object>(); }

void object_add_ref(const Object* o) noexcept { o->refs_.fetch_add(1, std::memory_order_relaxed); }

void object_release(const Object* o) noexcept {
    // Acquire-release ordering lets the thread that drops the last reference see the other
    // threads' earlier writes before it deletes.
    if (o->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

bool object_alive(const Object* o) noexcept { return !o->destroyed(); }

void destroy_immediate(Object* o) {
    if (o && !o->destroyed()) o->destroy_now();
}

}  // namespace engine
