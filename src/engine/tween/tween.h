#pragma once
// Tweens: a value driven from a start to an end over a duration by an ease, after a delay, with
// loops, callbacks, an id and a target object; sequences of tweens on one timeline; paths through
// points. Every running tween is stepped once per frame in the update pass, in creation order.
//
// A tween reads its start value when its delay ends. A setting or a value that cannot work (an
// ease code out of range, a NaN duration, delay or value) is refused with an error line: the tween
// is killed and never writes. A tween whose target object was destroyed is killed quietly.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/tween/ease.h"

namespace engine {

enum class LoopType { restart = 0, yoyo = 1, incremental = 2 };

class Sequence;
namespace tween {
void clear();
}

class Tween : public Object {
    ENGINE_CLASS(Tween)
public:
    using Callback = std::function<void()>;
    ~Tween() override;

    // ---- settings; each returns the tween for chaining ----
    Tween& set_delay(float seconds);
    Tween& set_ease(Ease e, float overshoot_or_amplitude = ease::default_overshoot, float period = ease::default_period);
    Tween& set_ease(ease::Curve curve);
    // loops: -1 forever; 0 counts as 1.
    Tween& set_loops(int loops, LoopType type = LoopType::restart);
    Tween& set_id(int64_t id);
    Tween& set_id(std::string id);
    // The object whose per-object operations (kill, complete, pause...) include this tween; the
    // tween is killed quietly once that object is destroyed.
    Tween& set_target(Object* target);
    template <class T>
    Tween& set_target(const Ref<T>& target) { return set_target(static_cast<Object*>(target.get())); }
    // Unscaled tweens run on real time, ignoring the engine's time scale.
    Tween& set_update(bool unscaled);
    // Auto-kill (the default): the tween is killed when it completes, else it stays, paused at its end.
    Tween& set_auto_kill(bool on = true);
    // End = start + the given end value.
    Tween& set_relative(bool on = true);
    // The duration is a speed instead: units per second, the duration worked out at the start.
    Tween& set_speed_based(bool on = true);

    Tween& on_start(Callback fn);
    Tween& on_update(Callback fn);
    // After each loop, the last included.
    Tween& on_step_complete(Callback fn);
    Tween& on_complete(Callback fn);
    // When the tween is killed, however that happens.
    Tween& on_kill(Callback fn);

    // ---- control ----
    // With complete, the tween first jumps to its end (completion callbacks run); an endless tween
    // cannot complete and is only killed.
    void kill(bool complete = false);
    void complete();
    void pause();
    void play();
    // Back to the start (its delay again when include_delay) and playing.
    void restart(bool include_delay = true);
    // To `time` seconds of its loops (the delay not counted), callbacks included; playing after when and_play.
    void go_to(float time, bool and_play = false);

    // ---- state ----
    // A killed tween stays a valid handle (scripts may still ask it), it only does nothing more.
    bool killed() const noexcept { return killed_; }
    bool is_active() const noexcept { return !killed_; }
    bool is_playing() const noexcept { return !killed() && playing_ && !complete_; }
    bool is_complete() const noexcept { return complete_; }
    // The time played, without the delay: of all loops or of the current one.
    float elapsed(bool include_loops = true) const noexcept;
    float elapsed_percentage(bool include_loops = true) const noexcept;
    // One loop's duration, or of all loops (infinity when endless); read after the start for speed-based ones.
    float duration(bool include_loops = true) const noexcept;
    float delay() const noexcept { return delay_; }
    int loops() const noexcept { return loops_; }
    LoopType loop_type() const noexcept { return loop_type_; }
    int completed_loops() const noexcept { return completed_loops_; }
    Object* target() const noexcept { return target_.get(); }
    bool has_int_id(int64_t id) const noexcept { return id_kind_ == 1 && int_id_ == id; }
    bool has_string_id(std::string_view id) const noexcept { return id_kind_ == 2 && extras_->string_id == id; }
    bool unscaled() const noexcept { return unscaled_; }
    bool in_sequence() const noexcept { return sequence_ != nullptr; }

    // One frame: dt seconds of scaled time, unscaled the real ones. The stepping pass calls it.
    void advance(float dt, float unscaled_dt);

protected:
    explicit Tween(float duration);
    // Reads the start values and works out the end; false (with an error logged) refuses the tween.
    virtual bool startup() = 0;
    // Writes the value at `position` seconds into a loop (mirrored already for yoyo's way back).
    virtual void apply(float position, int loop) = 0;
    // The distance a speed-based tween covers, read after startup().
    virtual float distance() const { return 0; }
    // Lets go of the getter and setter once killed (they may hold script functions).
    virtual void release_accessors() {}
    // The eased fraction at `position` seconds of one loop.
    float eased(float position) const;
    // Refuses the tween: one error line, then killed without callbacks.
    void refuse(const std::string& why);

    float duration_;
    bool relative_ = false;
    bool started_ = false;

private:
    friend class Sequence;
    friend void tween::clear();
    friend void release_callbacks(Tween&);
    void begin();
    // To `to` seconds of all loops; with callbacks the update, step-complete and complete ones run.
    void seek(double to, bool callbacks);
    double total() const noexcept;
    bool run(const Callback* fn);  // false once the tween died in the callback
    void kill_now(bool run_kill_callback);

    // Hot state first: the stepping pass reads these for every tween.
    double position_ = 0;
    float delay_ = 0, delay_elapsed_ = 0;
    int loops_ = 1, completed_loops_ = 0;
    LoopType loop_type_ = LoopType::restart;
    Ease ease_ = ease::unset;
    float overshoot_ = ease::default_overshoot, period_ = ease::default_period;
    bool killed_ = false, playing_ = true, complete_ = false, auto_kill_ = true, unscaled_ = false, speed_based_ = false;
    int id_kind_ = 0;  // 0 none, 1 int, 2 string
    int64_t int_id_ = 0;
    Ref<Object> target_;
    Sequence* sequence_ = nullptr;
    // What few tweens use lives apart, made when first set, so that a plain tween stays small.
    struct Extras {
        Callback on_start, on_update, on_step_complete, on_complete, on_kill;
        ease::Curve curve;
        std::string string_id;
    };
    std::unique_ptr<Extras> extras_;
    Extras& extras();
    const Callback* callback(Callback Extras::*which) const noexcept {
        return extras_ ? &(extras_.get()->*which) : nullptr;
    }
};

namespace tween_detail {
// Value arithmetic of the tweened types: a + b, a - b, a + (b - a) * f, |b - a|, all finite.
template <class V>
struct Ops {
    static V lerp(const V& a, const V& change, float f) { return a + change * f; }
    static V add(const V& a, const V& b) { return a + b; }
    static V sub(const V& a, const V& b) { return a - b; }
    static V times(const V& a, int k) { return a * float(k); }
};
template <>
struct Ops<int> {
    static int lerp(int a, int change, float f) { return int(std::lround(a + double(change) * f)); }
    static int add(int a, int b) { return a + b; }
    static int sub(int a, int b) { return a - b; }
    static int times(int a, int k) { return a * k; }
};
template <>
struct Ops<Color> {
    static Color lerp(Color a, Color c, float f) { return {a.r + c.r * f, a.g + c.g * f, a.b + c.b * f, a.a + c.a * f}; }
    static Color add(Color a, Color b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
    static Color sub(Color a, Color b) { return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}; }
    static Color times(Color a, int k) { return lerp({0, 0, 0, 0}, a, float(k)); }
};
template <>
struct Ops<Rect> {
    static Rect lerp(Rect a, Rect c, float f) { return {a.x + c.x * f, a.y + c.y * f, a.width + c.width * f, a.height + c.height * f}; }
    static Rect add(Rect a, Rect b) { return {a.x + b.x, a.y + b.y, a.width + b.width, a.height + b.height}; }
    static Rect sub(Rect a, Rect b) { return {a.x - b.x, a.y - b.y, a.width - b.width, a.height - b.height}; }
    static Rect times(Rect a, int k) { return lerp({}, a, float(k)); }
};
// Text typed out: the end text's first characters (a share growing with f), then what is left of the
// start text beyond them. Characters are Unicode code points.
template <>
struct Ops<std::string> {
    static std::string lerp(const std::string& a, const std::string& end, float f);
    static std::string add(const std::string& a, const std::string& b) { return a + b; }
    static std::string sub(const std::string& end, const std::string&) { return end; }
    static std::string times(const std::string&, int) { return {}; }
};

inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(int) { return true; }
inline bool finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool finite(Vector4 v) { return std::isfinite(v.x + v.y + v.z + v.w); }
inline bool finite(Color c) { return std::isfinite(c.r + c.g + c.b + c.a); }
inline bool finite(Rect r) { return std::isfinite(r.x + r.y + r.width + r.height); }
inline bool finite(const std::string&) { return true; }

inline float length(float v) { return std::fabs(v); }
inline float length(int v) { return float(std::abs(v)); }
inline float length(Vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float length(Vector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline float length(Color c) { return std::sqrt(c.r * c.r + c.g * c.g + c.b * c.b + c.a * c.a); }
inline float length(Rect r) { return std::sqrt(r.x * r.x + r.y * r.y + r.width * r.width + r.height * r.height); }
float length(const std::string& end);  // code points

// The value type a getter returns.
template <class G>
using value_of = std::decay_t<std::invoke_result_t<G&>>;
}  // namespace tween_detail

// A tween of one value of type V (float, int, Vector2, Vector3, Color, Rect, std::string) read
// through a getter and written through a setter.
template <class V>
class Tweener final : public Tween {
public:
    using Getter = std::function<V()>;
    using Setter = std::function<void(V)>;
    Tweener(Getter get, Setter set, V end, float duration)
        : Tween(duration), get_(std::move(get)), set_(std::move(set)), end_(std::move(end)) {
        if (!tween_detail::finite(end_)) refuse("the end value is not a number");
    }

    // Plays backwards: from the end value (start + end when relative) to the value read at the start.
    Tweener& from(bool relative = false) {
        from_ = true;
        relative_ = relative;
        return *this;
    }
    // Plays from `start` to the value read at the start.
    Tweener& from(V start) {
        if (!tween_detail::finite(start)) {
            refuse("the start value is not a number");
            return *this;
        }
        from_ = true;
        relative_ = false;
        end_ = std::move(start);
        return *this;
    }
    // The start and end values in use (after the start).
    const V& start_value() const { return start_; }
    const V& end_value() const { return to_; }

private:
    using Ops = tween_detail::Ops<V>;
    bool startup() override {
        V now = get_ ? get_() : V{};
        if (!tween_detail::finite(now)) {
            refuse("the value read at the start is not a number");
            return false;
        }
        V end = relative_ ? Ops::add(now, end_) : end_;
        if (from_) std::swap(now, end);
        start_ = now;
        change_ = Ops::sub(end, now);
        to_ = std::move(end);
        return true;
    }
    void apply(float position, int loop) override {
        if (!set_) return;
        float f = eased(position);
        if constexpr (std::is_same_v<V, std::string>) {
            set_(Ops::lerp(start_, change_, f));
        } else {
            // Incremental loops: each loop starts where the last ended.
            if (loop > 0 && loop_type() == LoopType::incremental) set_(Ops::lerp(Ops::add(start_, Ops::times(change_, loop)), change_, f));
            else set_(Ops::lerp(start_, change_, f));
        }
    }
    float distance() const override { return tween_detail::length(change_); }
    void release_accessors() override {
        get_ = nullptr;
        set_ = nullptr;
    }
    Getter get_;
    Setter set_;
    V end_, start_{}, change_{}, to_{};
    bool from_ = false;
};

// A position moved along a path through way points, starting from the position read at the start.
class PathTween final : public Tween {
public:
    enum class Kind { linear, catmull_rom };
    PathTween(std::function<Vector3()> get, std::function<void(Vector3)> set, std::vector<Vector3> points,
              float duration, Kind kind, int resolution);
    const std::vector<Vector3>& points() const { return points_; }
    // The point at `share` (0..1) of the path's length.
    Vector3 point_at(float share) const;

private:
    bool startup() override;
    void apply(float position, int loop) override;
    float distance() const override { return lengths_.empty() ? 0 : lengths_.back(); }
    void release_accessors() override {
        get_ = nullptr;
        set_ = nullptr;
    }
    Vector3 curve(size_t segment, float u) const;

    std::function<Vector3()> get_;
    std::function<void(Vector3)> set_;
    std::vector<Vector3> waypoints_, points_;
    Kind kind_;
    int resolution_;
    // Sampled polyline of the curve and the distance along it at each sample.
    std::vector<Vector3> samples_;
    std::vector<float> lengths_;
};

// Tweens and callbacks on one timeline, played as one tween. A tween placed in a sequence leaves the
// list of running tweens: the sequence drives it (its own time scale and endless loops are ignored).
class Sequence final : public Tween {
    ENGINE_CLASS(Sequence)
public:
    Sequence() : Tween(0) {}
    ~Sequence() override;
    Sequence& append(Tween* t);
    // Starts with the tween that was last appended or inserted.
    Sequence& join(Tween* t);
    Sequence& insert(float at, Tween* t);
    Sequence& prepend(Tween* t);
    Sequence& append_interval(float seconds);
    // Moves everything that is in the sequence later by seconds.
    Sequence& prepend_interval(float seconds);
    Sequence& append_callback(Callback fn);
    Sequence& insert_callback(float at, Callback fn);
    size_t size() const noexcept { return items_.size(); }

private:
    struct Item {
        float at;
        Ref<Tween> tween;
        Callback callback;
    };
    bool startup() override { return true; }
    void apply(float position, int loop) override;
    // Moves the items from the last position to pos: callbacks crossed run, tweens reached seek.
    void play_items(double pos);
    bool can_add(Tween* t, const char* what);
    void add(float at, Tween* t);
    void recompute();
    friend class Tween;
    friend void release_callbacks(Tween&);

    std::vector<Item> items_;
    float last_at_ = 0;
    double last_position_ = -1;
    int last_loop_ = 0;
};

namespace tween {
// A tween of the value a getter reads and a setter writes, from its value at the start to end.
template <class G, class S>
Ref<Tweener<tween_detail::value_of<G>>> to(G get, S set, tween_detail::value_of<G> end, float duration);
// The alpha of a colour; the other channels stay as the getter reads them at each write.
Ref<Tweener<float>> to_alpha(std::function<Color()> get, std::function<void(Color)> set, float end, float duration);
// Along a path from the position at the start through points; resolution: samples per curved segment.
Ref<PathTween> path(std::function<Vector3()> get, std::function<void(Vector3)> set, std::vector<Vector3> points,
                    float duration, PathTween::Kind kind = PathTween::Kind::linear, int resolution = 10);
Ref<Sequence> sequence();

// The per-object and per-id operations; each answers how many tweens it touched.
size_t kill(const Object* target, bool complete = false);
size_t kill(int64_t id, bool complete = false);
size_t kill(std::string_view id, bool complete = false);
size_t complete(const Object* target);
size_t complete(int64_t id);
size_t complete(std::string_view id);
size_t pause(const Object* target);
size_t pause(int64_t id);
size_t pause(std::string_view id);
size_t play(const Object* target);
size_t play(int64_t id);
size_t play(std::string_view id);
size_t restart(const Object* target);
size_t restart(int64_t id);
size_t restart(std::string_view id);
// Whether a tween of the target runs (only_playing: and is not paused).
bool is_tweening(const Object* target, bool only_playing = false);
// Kills every tween (completing them first when asked).
size_t kill_all(bool complete = false);
// Kills every tween without callbacks; the library's own state starts afresh.
void clear();
// Tweens in the running list (not inside sequences), and those of them playing.
size_t active_count();
size_t playing_count();

namespace detail {
void add(Tween* t);
}
}  // namespace tween

// Script names of the tween classes and the library's operations.
void register_tween_types();

namespace tween {
template <class G, class S>
Ref<Tweener<tween_detail::value_of<G>>> to(G get, S set, tween_detail::value_of<G> end, float duration) {
    using V = tween_detail::value_of<G>;
    auto t = make_object<Tweener<V>>(typename Tweener<V>::Getter(std::move(get)),
                                     typename Tweener<V>::Setter(std::move(set)), std::move(end), duration);
    detail::add(t.get());
    return t;
}
}  // namespace tween

}  // namespace engine
