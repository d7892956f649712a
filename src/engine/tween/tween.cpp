#include "engine/tween/tween.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/app/app.h"
#include "engine/object/guard.h"

namespace engine {

namespace ease {

float apply(Ease e, float t) {
    constexpr float pi = 3.14159265358979f;
    if (e == unset) e = out_quad;
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    if (e < 2 || e > 31) return t;  // linear, and the codes without a curve here
    int family = (e - 2) / 3, kind = (e - 2) % 3;  // kind: 0 in, 1 out, 2 in-out
    auto in = [&](float x) -> float {
        switch (family) {
            case 0: return 1 - std::cos(x * pi / 2);
            case 1: return x * x;
            case 2: return x * x * x;
            case 3: return x * x * x * x;
            case 4: return x * x * x * x * x;
            case 5: return x == 0 ? 0 : std::pow(2.f, 10 * (x - 1));
            case 6: return 1 - std::sqrt(1 - x * x);
            case 7: return x == 0 || x == 1 ? x : -std::pow(2.f, 10 * (x - 1)) * std::sin((x - 1.075f) * 2 * pi / 0.3f);
            case 8: return x * x * (2.70158f * x - 1.70158f);
            default: {  // bounce, made from its out form
                auto out = [](float y) {
                    if (y < 1 / 2.75f) return 7.5625f * y * y;
                    if (y < 2 / 2.75f) { y -= 1.5f / 2.75f; return 7.5625f * y * y + 0.75f; }
                    if (y < 2.5f / 2.75f) { y -= 2.25f / 2.75f; return 7.5625f * y * y + 0.9375f; }
                    y -= 2.625f / 2.75f;
                    return 7.5625f * y * y + 0.984375f;
                };
                return 1 - out(1 - x);
            }
        }
    };
    switch (kind) {
        case 0: return in(t);
        case 1: return 1 - in(1 - t);
        default: return t < 0.5f ? in(2 * t) / 2 : 1 - in(2 - 2 * t) / 2;
    }
}

}  // namespace ease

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

Tween::Tween(std::function<float()> getter, float to, float duration, std::function<void(float)> setter)
    : getter_(std::move(getter)), to_(to), duration_(duration), setter_(std::move(setter)) {}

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
    if (!started_) {
        started_ = true;
        from_ = getter_ ? getter_() : 0.0f;
    }
    float t = duration_ > 0 ? std::min(1.0f, (elapsed_ - delay_) / duration_) : 1.0f;
    if (setter_) setter_(from_ + (to_ - from_) * ease::apply(ease_, t));
    if (t < 1.0f) return true;
    auto cb = std::move(on_complete_);
    mark_destroyed();
    if (cb) cb();
    return false;
}

namespace tween {

Ref<Tween> to(std::function<float()> getter, std::function<void(float)> setter, float end, float duration) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        App::get().add_frame_hook(step_all);
    }
    auto t = make_object<Tween>(std::move(getter), end, duration, std::move(setter));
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
