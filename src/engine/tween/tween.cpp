#include "engine/tween/tween.h"

#include <algorithm>
#include <vector>

#include "engine/app/app.h"
#include "engine/object/guard.h"

namespace engine {

namespace {
std::vector<Ref<Tween>>& running() {
    static std::vector<Ref<Tween>> list;
    return list;
}

void step_all() {
    auto& list = running();
    if (list.empty()) return;
    auto& t = App::get().time();
    // Tweens started during this pass wait for the next frame.
    auto now = list;
    for (auto& tw : now) {
        if (tw->destroyed()) continue;
        bool on = true;
        guarded(tw.get(), [&] { on = tw->advance(t.delta_time, t.unscaled_delta_time); });
        if (!on) tw->kill(false);
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& x) { return x->destroyed(); }), list.end());
}
}  // namespace

Tween::Tween(float from, float to, float duration, std::function<void(float)> setter)
    : from_(from), to_(to), duration_(duration), setter_(std::move(setter)) {}

void Tween::kill(bool complete) {
    if (destroyed()) return;
    if (complete) {
        if (setter_) setter_(to_);
        auto cb = std::move(on_complete_);
        mark_destroyed();
        if (cb) cb();
        return;
    }
    mark_destroyed();
}

bool Tween::advance(float dt, float unscaled_dt) {
    if (destroyed()) return false;
    if (target_.get() && !target_.alive()) return false;
    float step = unscaled_ ? unscaled_dt : dt;
    elapsed_ += step;
    if (elapsed_ < delay_) return true;
    float t = duration_ > 0 ? std::min(1.0f, (elapsed_ - delay_) / duration_) : 1.0f;
    if (setter_) setter_(from_ + (to_ - from_) * t);
    if (t < 1.0f) return true;
    auto cb = std::move(on_complete_);
    mark_destroyed();
    if (cb) cb();
    return false;
}

namespace tween {

Ref<Tween> to(float from, float to, float duration, std::function<void(float)> setter) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        App::get().add_frame_hook(step_all);
    }
    auto t = make_object<Tween>(from, to, duration, std::move(setter));
    running().push_back(t);
    return t;
}

void kill_all() {
    auto list = std::move(running());
    running().clear();
    for (auto& t : list) t->kill(false);
}

size_t active_count() {
    size_t n = 0;
    for (auto& t : running()) n += !t->destroyed();
    return n;
}

}  // namespace tween


}  // namespace engine
