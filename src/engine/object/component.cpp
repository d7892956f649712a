/*
 * Takes single components out of service and switches behaviours on and off, keeping the World's
 * live set in step with the callbacks. A behaviour joins that set before on_enable and leaves it
 * before on_disable. Exceptions from callbacks end up counted and logged.
 */
#include "engine/object/component.h"

#include <algorithm>
#include <atomic>

#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/scene/world.h"

namespace engine {

namespace {
std::atomic<size_t> callback_exceptions{0};
}

size_t callback_exception_count() noexcept { return callback_exceptions.load(); }

// Rethrows e to learn its type, so e must not be null.
void log_callback_exception(const Object* context, std::exception_ptr e) {
    callback_exceptions.fetch_add(1);
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        log_error(ex.what(), context);
    } catch (...) {
        log_error("unknown exception in an engine callback", context);
    }
}

Transform* Component::transform() const noexcept { return go_ ? go_->transform() : nullptr; }

const std::string& Component::name() const noexcept {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    return go_ ? go_->name() : empty;
}

void Component::destroy_now() {
    if (destroyed()) return;
    if (go_ && go_->transform() == this) {
        log_error("Destroying the transform of a scene object is not allowed; destroy the object", go_);
        return;
    }
    // Erasing the list entry below may drop the last other reference while this function still
    // runs.
    Ref<Component> keep(this);
    if (is_behaviour()) {
        auto* b = static_cast<Behaviour*>(this);
        if (b->live_index_ >= 0) {
            World::get().behaviour_left_live(b);
            guarded(b, [b] { b->on_disable(); });
        }
        // A behaviour that never had awake gets no on_destroy either.
        if (b->awoken_) guarded(b, [b] { b->on_destroy(); });
    }
    mark_destroyed();
    if (go_) {
        auto& list = go_->components_;
        list.erase(std::remove_if(list.begin(), list.end(), [this](auto& c) { return c.get() == this; }), list.end());
    }
}

void Behaviour::set_enabled(bool on) {
    if (enabled_ == on || destroyed()) return;
    enabled_ = on;
    auto* go = game_object();
    // Only the flag is stored here; GameObject::refresh_active reads it later. This also covers an
    // awake that enables a sibling whose own awake is still to come.
    if (!go || !go->active_in_hierarchy() || !awoken_) return;
    if (on) {
        World::get().behaviour_became_live(this);
        guarded(this, [this] { on_enable(); });
    } else if (live_index_ >= 0) {
        World::get().behaviour_left_live(this);
        guarded(this, [this] { on_disable(); });
    }
}

}  // namespace engine
