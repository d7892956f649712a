/*
 * Animates values over time, alone or grouped in sequences, and controls them by target or id. New
 * tweens join one shared running list, which a frame hook walks: advance() spends the delay,
 * begin() reads the start state, and seek() turns a time into a loop and a position, calls the
 * virtual apply() and then the callbacks. A sequence is itself a tween whose apply() seeks its
 * items, so its children leave the list and follow its clock. Killing only marks a tween;
 * compact() drops it once no step or callback is under way.
 */
#include "engine/tween/tween.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/guard.h"

namespace engine {

namespace {

// The running tweens in creation order. Killed ones and those moved into a sequence stay listed
// until the end of a stepping pass, so that a callback never frees a tween being stepped.
struct Running {
    std::vector<Ref<Tween>> list;
    // While set, compact() does nothing, which keeps the indexes of step_all() valid.
    bool stepping = false;
    // Set when a tween is killed or joins a sequence; without it compact() returns at once.
    bool dirty = false;
    int callback_depth = 0;  // no callback is released while one runs
};
Running& running() {
    static Running r;
    return r;
}

}  // namespace

// A killed tween lets go of its callbacks and accessors (and what they hold, script functions
// included): a script's handle on it may outlive the script state.
void release_callbacks(Tween& t) {
    t.release_accessors();
    if (auto* x = t.extras_.get()) x->on_start = x->on_update = x->on_step_complete = x->on_complete = x->on_kill = nullptr;
    if (auto* seq = dynamic_cast<Sequence*>(&t))
        for (auto& item : seq->items_) {
            // Children are released through their sequence because compact() drops them from the
            // list without releasing them.
            item.callback = nullptr;
            if (item.tween) release_callbacks(*item.tween);
        }
}

namespace {

// During a pass or a callback this returns with dirty still set, so a later call does the work.
void compact() {
    auto& r = running();
    if (!r.dirty || r.stepping || r.callback_depth > 0) return;
    r.dirty = false;
    std::erase_if(r.list, [](const Ref<Tween>& t) {
        // The sequence's item still holds this tween, so leaving the list ends only its separate
        // stepping and its callbacks must stay.
        if (t->in_sequence()) return true;
        if (!t->killed()) return false;
        release_callbacks(*t);
        return true;
    });
}

void step_all() {
    auto& r = running();
    if (r.list.empty()) return;
    const auto& time = App::get().time();
    const float dt = time.delta_time, udt = time.unscaled_delta_time;
    r.stepping = true;
    // Tweens started during this pass wait for the next frame.
    const size_t n = r.list.size();
    // An index and not an iterator: a callback may start a tween, and appending can move the
    // list's storage.
    for (size_t i = 0; i < n; ++i) {
        Tween* t = r.list[i].get();
        // Tested at each turn, as an earlier callback in the same pass may have killed this tween
        // or put it into a sequence.
        if (!t->is_active() || t->in_sequence()) continue;
        guarded(t, [&] { t->advance(dt, udt); });
    }
    r.stepping = false;
    compact();
}

// Infinities are turned away as well as NaN.
bool is_number(float v) { return std::isfinite(v); }

}  // namespace

// ---- Tween ----

Tween::Tween(float duration) : duration_(duration) {
    // A negative duration becomes 0 and the tween still runs; a non-finite one kills it. Both
    // leave duration_ at 0, so later arithmetic never meets the bad value.
    if (!is_number(duration)) {
        duration_ = 0;
        refuse("the duration is not a number");
    } else if (duration < 0) {
        duration_ = 0;
    }
}

Tween::~Tween() = default;

// Kills without running on_kill. Once killed, further bad settings in the same chain log nothing
// more.
void Tween::refuse(const std::string& why) {
    if (killed()) return;
    log_error("Tween not started: " + why);
    kill_now(false);
}

Tween& Tween::set_delay(float seconds) {
    if (!is_number(seconds)) refuse("the delay is not a number");
    else delay_ = std::max(0.0f, seconds);
    return *this;
}

// The code is checked here because ease::evaluate throws on a bad one, which would then happen
// during a step. Choosing a code also clears a custom curve, which eased() would otherwise prefer.
Tween& Tween::set_ease(Ease e, float overshoot, float period) {
    if (!ease::valid(e))
        refuse(fmt::format("ease code {} is outside 0..{}", e, int(ease::last)));
    else if (!is_number(overshoot) || !is_number(period))
        refuse("the ease's overshoot or period is not a number");
    else {
        ease_ = e;
        overshoot_ = overshoot;
        period_ = period;
        if (extras_) extras_->curve = nullptr;
    }
    return *this;
}

// The ease code is kept: with an empty curve eased() goes back to it.
Tween& Tween::set_ease(ease::Curve curve) {
    extras().curve = std::move(curve);
    return *this;
}

Tween& Tween::set_loops(int loops, LoopType type) {
    // loops_ ends up as -1 for endless or at least 1; a request for 0 loops plays once.
    loops_ = loops < 0 ? -1 : std::max(1, loops);
    loop_type_ = type;
    return *this;
}

Tween& Tween::set_id(int64_t id) {
    // id_kind_ tells which sort of id was set last: 1 for a number, 2 for a string.
    id_kind_ = 1;
    int_id_ = id;
    if (extras_) extras_->string_id.clear();
    return *this;
}

Tween& Tween::set_id(std::string id) {
    id_kind_ = 2;
    extras().string_id = std::move(id);
    return *this;
}

Tween& Tween::set_target(Object* target) {
    target_ = Ref<Object>(target);
    return *this;
}

Tween& Tween::set_update(bool unscaled) {
    unscaled_ = unscaled;
    return *this;
}

Tween& Tween::set_auto_kill(bool on) {
    auto_kill_ = on;
    return *this;
}

Tween& Tween::set_relative(bool on) {
    relative_ = on;
    return *this;
}

Tween& Tween::set_speed_based(bool on) {
    speed_based_ = on;
    return *this;
}

// Allocated on first use, so a plain tween carries no callback storage. Code that only reads tests
// extras_ instead of calling this.
Tween::Extras& Tween::extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

Tween& Tween::on_start(Callback fn) { extras().on_start = std::move(fn); return *this; }
Tween& Tween::on_update(Callback fn) { extras().on_update = std::move(fn); return *this; }
Tween& Tween::on_step_complete(Callback fn) { extras().on_step_complete = std::move(fn); return *this; }
Tween& Tween::on_complete(Callback fn) { extras().on_complete = std::move(fn); return *this; }
Tween& Tween::on_kill(Callback fn) { extras().on_kill = std::move(fn); return *this; }

// Endless tweens report infinity, which lets seek() compare and clamp without a special case.
double Tween::total() const noexcept {
    return loops_ < 0 ? std::numeric_limits<double>::infinity() : double(duration_) * loops_;
}

float Tween::duration(bool include_loops) const noexcept {
    return include_loops ? float(total()) : duration_;
}

float Tween::elapsed(bool include_loops) const noexcept {
    if (include_loops) return float(position_);
    // A finished tween has completed_loops_ equal to loops_, and its last loop should read as
    // full, not as empty. With duration 2, 3 loops and position 6 this subtracts 2 * 2 and gives 2
    // instead of 0.
    return float(position_ - double(completed_loops_ >= loops_ && loops_ > 0 ? loops_ - 1 : completed_loops_) * duration_);
}

// An endless tween has no overall share, so it reports that of the current loop. Without any
// length the answer is 0 or 1 by complete_.
float Tween::elapsed_percentage(bool include_loops) const noexcept {
    if (include_loops && loops_ >= 0) {
        double t = total();
        return t > 0 ? float(position_ / t) : (complete_ ? 1.0f : 0.0f);
    }
    return duration_ > 0 ? elapsed(false) / duration_ : (complete_ ? 1.0f : 0.0f);
}

float Tween::eased(float position) const {
    // A custom curve gets a fraction clamped to 0..1, and 1 when there is no duration to divide
    // by.
    if (extras_ && extras_->curve) return extras_->curve(duration_ > 0 ? std::clamp(position / duration_, 0.0f, 1.0f) : 1.0f);
    return ease::evaluate(ease_, position, duration_, overshoot_, period_);
}

// Returns whether the tween is still alive afterwards, so callers can stop when the callback
// killed it; an empty callback counts as run. The raised depth keeps compact() from destroying the
// function while it executes.
bool Tween::run(const Callback* fn) {
    if (fn && *fn && !killed()) {
        Ref<Tween> keep(this);  // a callback may drop the last other reference
        auto& depth = running().callback_depth;
        ++depth;
        try {
            (*fn)();
        } catch (...) {
            --depth;
            throw;
        }
        --depth;
    }
    return !killed();
}

void Tween::kill_now(bool run_kill_callback) {
    if (killed()) return;
    // Marked before anything else, so a kill made from inside on_kill returns at the top. Children
    // are killed before the sequence's own on_kill runs.
    killed_ = true;
    playing_ = false;
    running().dirty = true;
    if (auto* seq = dynamic_cast<Sequence*>(this))
        for (auto& item : seq->items_)
            if (item.tween) item.tween->kill_now(run_kill_callback);
    if (run_kill_callback && extras_ && extras_->on_kill) {
        Ref<Tween> keep(this);
        // Moved into a local, so it runs at most once and stays alive even if the tween's
        // callbacks are released meanwhile.
        auto fn = std::move(extras_->on_kill);
        fn();
    }
}

// Runs once, when the delay is over or when kill, complete or go_to forces the start.
void Tween::begin() {
    started_ = true;
    // Counts the delay as spent, so a forced start does not wait for it afterwards.
    delay_elapsed_ = delay_;
    if (!startup() || killed()) return;
    if (speed_based_) {
        // Until now duration_ held a speed in units per second: a distance of 10 at speed 5
        // becomes 2 seconds. startup() comes first because it may read the start point the
        // distance is measured from.
        float speed = duration_;
        duration_ = speed > 0 ? distance() / speed : 0;
        if (!is_number(duration_)) {
            duration_ = 0;
            refuse("a speed-based tween's distance is not a number");
            return;
        }
    }
    // Endless loops of nothing would never end a frame's work.
    if (duration_ <= 0 && loops_ < 0) loops_ = 1;
    run(callback(&Extras::on_start));
}

// Moves to an absolute time counted over all loops, without the delay. With duration 2, 3 loops
// and to = 2.5 the loop is 1 and pos 0.5; a yoyo tween then applies 2 - 0.5 = 1.5.
void Tween::seek(double to, bool callbacks) {
    const double end = total();
    const bool finished = to >= end;
    to = std::max(0.0, std::min(to, end));
    const int before = completed_loops_;
    int loop;
    double pos;
    if (finished) {
        // The exact end belongs to the last loop at full length, not to the start of one more. A
        // yoyo tween with 2 loops therefore finishes on its start value.
        loop = std::max(0, loops_ - 1);
        pos = duration_;
        completed_loops_ = loops_;
    } else {
        // Mostly still in the loop of the last step: no division then.
        double k = completed_loops_;
        double from = k * duration_;
        if (!(to >= from && to < from + duration_)) k = duration_ > 0 ? std::floor(to / duration_) : 0;
        // Kept below the int limit, as an endless tween's loop number has no other bound.
        loop = int(std::min(k, double(std::numeric_limits<int>::max() - 1)));
        pos = to - k * duration_;
        completed_loops_ = loop;
    }
    // Stored before apply() and the callbacks, so they read the new position.
    position_ = to;
    const bool backwards = loop_type_ == LoopType::yoyo && loop % 2 == 1;
    apply(float(backwards ? duration_ - pos : pos), loop);
    const bool was_complete = complete_;
    complete_ = finished;
    if (!callbacks || killed()) return;
    // The order is update, step complete, complete, kill, and it stops as soon as one of them
    // kills the tween. Step complete runs once per seek even if several loops went by.
    if (!run(callback(&Extras::on_update))) return;
    if (completed_loops_ > before && !run(callback(&Extras::on_step_complete))) return;
    if (finished && !was_complete) {
        if (!run(callback(&Extras::on_complete))) return;
        // Children of a sequence stay alive, since the sequence may rewind and play them again.
        if (auto_kill_ && !sequence_) kill_now(true);
    }
}

void Tween::advance(float dt, float unscaled_dt) {
    if (killed() || !playing_ || complete_) return;
    // A tween whose target was destroyed ends here, before its accessors are used again.
    if (target_.get() && target_->destroyed()) {
        kill_now(true);
        return;
    }
    double step = unscaled_ ? unscaled_dt : dt;
    // Written this way round so that NaN stops here too, along with a paused clock's 0.
    if (!(step > 0)) return;
    if (delay_elapsed_ < delay_) {
        delay_elapsed_ += float(step);
        if (delay_elapsed_ < delay_) return;
        // The part of the step beyond the delay is used at once: delay 0.5 with 0.4 spent and a
        // step of 0.25 leaves 0.15 to play.
        step = delay_elapsed_ - delay_;
    }
    if (!started_) {
        begin();
        if (killed()) return;
    }
    seek(position_ + step, true);
}

namespace {
// Children follow their sequence's clock, so direct control would bring the two out of step; the
// call is logged and ignored.
bool nested(const Tween& t, const char* what) {
    if (!t.in_sequence()) return false;
    log_error(fmt::format("Tween.{}: a tween inside a sequence is controlled through its sequence", what));
    return true;
}
}  // namespace

void Tween::kill(bool complete) {
    if (killed() || nested(*this, "Kill")) return;
    if (complete && loops_ >= 0 && !complete_) {
        // Even a tween that never ran is started first, since its start state is read there and
        // the end is applied from it. Endless tweens have no end and are killed where they are.
        if (!started_) begin();
        if (!killed()) seek(total(), true);
    }
    kill_now(true);
}

void Tween::complete() {
    if (killed() || complete_ || loops_ < 0 || nested(*this, "Complete")) return;
    if (!started_) begin();
    // With auto kill on, this also kills the tween, after on_complete.
    if (!killed()) seek(total(), true);
}

void Tween::pause() {
    if (!nested(*this, "Pause")) playing_ = false;
}

void Tween::play() {
    if (!killed() && !nested(*this, "Play")) playing_ = true;
}

// Rewinds without callbacks. A tween that has not started has no value to put back and is only set
// playing.
void Tween::restart(bool include_delay) {
    if (killed() || nested(*this, "Restart")) return;
    if (started_) {
        completed_loops_ = 0;
        seek(0, false);
    }
    // Cleared after the seek, because seeking a tween of no length to 0 marks it complete again.
    complete_ = false;
    if (include_delay) delay_elapsed_ = 0;
    playing_ = true;
}

void Tween::go_to(float time, bool and_play) {
    if (killed() || nested(*this, "Goto")) return;
    if (!is_number(time)) {
        log_error("Tween.Goto: the time is not a number");
        return;
    }
    if (!started_) begin();
    if (killed()) return;
    // Times past the end are clamped by seek(), which also recomputes complete_, so a finished
    // tween that is still alive can go back and play.
    seek(std::max(0.0f, time), true);
    if (!killed()) playing_ = and_play;
}

// ---- string values ----

namespace {
// Byte offsets of the first n code points of s (or its size).
size_t utf8_prefix(const std::string& s, size_t n) {
    // Each turn takes one lead byte and the continuation bytes (10xxxxxx) after it, so a cut never
    // splits a character. A two-byte letter followed by a digit gives 2 for n = 1.
    size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return i;
}
}  // namespace

namespace tween_detail {
// Counts code points by skipping continuation bytes, in step with utf8_prefix.
float length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return float(n);
}

// Writes the end text over the start text from the left. From "abcd" to "xy" at f = 0.5, n is 1
// and shown is 3: "x" followed by code points 1 and 2 of the start gives "xbc".
std::string Ops<std::string>::lerp(const std::string& start, const std::string& end, float f) {
    f = std::clamp(f, 0.0f, 1.0f);
    const float from = length(start), to = length(end);
    auto n = size_t(std::lround(f * to));
    // The shown length runs from the start text's to the end text's.
    auto shown = size_t(std::lround(from + (to - from) * f));
    std::string out = end.substr(0, utf8_prefix(end, n));
    if (shown > n) {
        size_t a = utf8_prefix(start, n);
        out += start.substr(a, utf8_prefix(start, shown) - a);
    }
    return out;
}
}  // namespace tween_detail

// ---- paths ----

PathTween::PathTween(std::function<Vector3()> get, std::function<void(Vector3)> set, std::vector<Vector3> points,
                     float duration, Kind kind, int resolution)
    : Tween(duration), get_(std::move(get)), set_(std::move(set)), waypoints_(std::move(points)), kind_(kind),
      resolution_(std::clamp(resolution, 1, 1000)) {
    // Checked at creation, so a bad point is reported before the path is ever measured.
    for (auto& p : waypoints_)
        if (!tween_detail::finite(p)) {
            refuse("a path point is not a number");
            break;
        }
}

// A Catmull-Rom segment from point i to i + 1, so i + 1 must exist. It passes through both: u = 0
// gives p1 and u = 1 gives p2. At the ends of the path the missing neighbour is replaced by the
// end point itself.
Vector3 PathTween::curve(size_t i, float u) const {
    const size_t n = points_.size();
    Vector3 p1 = points_[i], p2 = points_[i + 1];
    Vector3 p0 = i > 0 ? points_[i - 1] : p1, p3 = i + 2 < n ? points_[i + 2] : p2;
    float u2 = u * u, u3 = u2 * u;
    return (p1 * 2.0f + (p2 - p0) * u + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * u2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * u3) *
           0.5f;
}

// The path begins where the object is now, so the current position is read here and put before the
// waypoints.
bool PathTween::startup() {
    Vector3 from = get_ ? get_() : Vector3{};
    if (!tween_detail::finite(from)) {
        refuse("the position read at the start is not a number");
        return false;
    }
    points_.clear();
    points_.push_back(from);
    points_.insert(points_.end(), waypoints_.begin(), waypoints_.end());
    samples_.clear();
    if (kind_ == Kind::linear || points_.size() < 3) {
        samples_ = points_;
    } else {
        // Each segment adds resolution_ samples and the first point is added once: 4 points at
        // resolution 10 give 31 samples. A path of two points is a straight line and skips this.
        samples_.push_back(points_[0]);
        for (size_t i = 0; i + 1 < points_.size(); ++i)
            for (int j = 1; j <= resolution_; ++j) samples_.push_back(curve(i, float(j) / float(resolution_)));
    }
    // lengths_[i] is the distance along the path up to samples_[i], so both lists have the same
    // size and lengths_ never falls.
    lengths_.assign(1, 0.0f);
    for (size_t i = 1; i < samples_.size(); ++i)
        lengths_.push_back(lengths_.back() + tween_detail::length(samples_[i] - samples_[i - 1]));
    return true;
}

// Measures by distance and not by point number, which keeps the speed even when points are
// unevenly spaced.
Vector3 PathTween::point_at(float share) const {
    if (samples_.empty()) return {};
    float total = lengths_.back();
    if (samples_.size() == 1 || total <= 0) return samples_.back();
    // Eases that go beyond 0..1 stop at the ends of the path.
    float d = std::clamp(share, 0.0f, 1.0f) * total;
    // With lengths 0, 3, 7 and share 0.5, d is 3.5: the first greater length is at i = 2, and u is
    // 0.5 / 4 = 0.125. As lengths_[0] is 0 and d is not below it, i is at least 1.
    size_t i = size_t(std::upper_bound(lengths_.begin(), lengths_.end(), d) - lengths_.begin());
    if (i >= samples_.size()) return samples_.back();
    float seg = lengths_[i] - lengths_[i - 1];
    float u = seg > 0 ? (d - lengths_[i - 1]) / seg : 0;
    return samples_[i - 1] + (samples_[i] - samples_[i - 1]) * u;
}

void PathTween::apply(float position, int) {
    if (set_) set_(point_at(eased(position)));
}

// ---- sequences ----

Sequence::~Sequence() = default;

// Tests the sequence first and then t, with the null test before anything reads t. A killed
// sequence refuses silently.
bool Sequence::can_add(Tween* t, const char* what) {
    if (killed()) return false;
    const char* why = nullptr;
    if (started_) why = "the sequence has started";
    else if (!t) why = "no tween";
    else if (t == this) why = "a sequence cannot hold itself";
    else if (t->killed()) why = "the tween was killed";
    else if (t->sequence_) why = "the tween is in a sequence already";
    else if (t->started_) why = "the tween has started";
    else if (t->speed_based_) why = "a speed-based tween has no duration to place";
    if (!why) return true;
    log_error(fmt::format("Sequence.{}: {}", what, why));
    return false;
}

void Sequence::add(float at, Tween* t) {
    t->sequence_ = this;
    // An endless child would make the sequence's own duration infinite, so it plays once.
    if (t->loops_ < 0) t->loops_ = 1;
    t->playing_ = true;
    items_.push_back({at, Ref<Tween>(t), {}});
    // join() places the next tween at this same time. Callbacks and appended intervals leave it
    // alone.
    last_at_ = at;
    // Asks compact() to take the child off the running list.
    running().dirty = true;
    recompute();
}

void Sequence::recompute() {
    for (auto& item : items_) {
        float end = item.at;
        if (item.tween) end += item.tween->delay_ + float(item.tween->total());
        // Only ever grows, so time added by append_interval() is not lost.
        duration_ = std::max(duration_, end);
    }
}

Sequence& Sequence::append(Tween* t) {
    if (can_add(t, "Append")) add(duration_, t);
    return *this;
}

Sequence& Sequence::join(Tween* t) {
    if (can_add(t, "Join")) add(last_at_, t);
    return *this;
}

Sequence& Sequence::insert(float at, Tween* t) {
    if (!is_number(at)) log_error("Sequence.Insert: the time is not a number");
    else if (can_add(t, "Insert")) add(std::max(0.0f, at), t);
    return *this;
}

Sequence& Sequence::prepend(Tween* t) {
    if (!can_add(t, "Prepend")) return *this;
    // An endless tween counts as one loop, which is what add() makes of it.
    float span = t->delay_ + float(t->total() < 0 || t->loops_ < 0 ? t->duration_ : t->total());
    // Shifted before the new tween is added, so that one stays at 0. A span of 1.5 moves items at
    // 0 and 2 to 1.5 and 3.5.
    for (auto& item : items_) item.at += span;
    duration_ += span;
    add(0, t);
    return *this;
}

Sequence& Sequence::append_interval(float seconds) {
    // Only the end moves; the gap shows once something is appended after it.
    if (!is_number(seconds)) log_error("Sequence.AppendInterval: the interval is not a number");
    else if (!started_) duration_ += std::max(0.0f, seconds);
    return *this;
}

Sequence& Sequence::prepend_interval(float seconds) {
    if (!is_number(seconds)) {
        log_error("Sequence.PrependInterval: the interval is not a number");
        return *this;
    }
    if (started_) return *this;
    seconds = std::max(0.0f, seconds);
    for (auto& item : items_) item.at += seconds;
    // Moves with the items, so a following join() still lines up with the same tween.
    last_at_ += seconds;
    duration_ += seconds;
    return *this;
}

Sequence& Sequence::append_callback(Callback fn) {
    return insert_callback(duration_, std::move(fn));
}

Sequence& Sequence::insert_callback(float at, Callback fn) {
    if (!is_number(at)) log_error("Sequence.InsertCallback: the time is not a number");
    else if (fn && !started_ && !killed()) {
        at = std::max(0.0f, at);
        items_.push_back({at, {}, std::move(fn)});
        duration_ = std::max(duration_, at);
    }
    return *this;
}

void Sequence::apply(float position, int loop) {
    const double pos = position;
    if (loop != last_loop_) {
        const bool forward = loop > last_loop_;
        // Updated before any item plays. A yoyo sequence needs no reset here, since its next pass
        // runs back over the same items.
        last_loop_ = loop;
        if (loop_type() != LoopType::yoyo) {
            // The pass that ended plays to its end first: its last callbacks and completions run.
            if (forward && last_position_ < duration_) {
                play_items(duration_);
                if (killed()) return;
            }
            // A new pass: everything back to its start, later tweens first, so that the earliest start wins.
            for (auto it = items_.rbegin(); it != items_.rend(); ++it)
                if (it->tween && it->tween->started_) {
                    it->tween->completed_loops_ = 0;
                    it->tween->seek(0, false);
                }
            // Below every item's time, so a callback placed at 0 counts as crossed again in the
            // new pass.
            last_position_ = -1;
        }
    }
    play_items(pos);
}

// Items are visited in the order they were added, reversed when time runs backwards. None can be
// added once the sequence has started, so the references stay valid while callbacks run.
void Sequence::play_items(double pos) {
    const bool backwards = pos < last_position_;
    const double last = last_position_;
    auto visit = [&](Item& item) {
        if (killed()) return;
        if (item.callback) {
            // One end of the interval is open, so a callback does not run twice: a step from 0.9
            // to 1.0 runs one at 1.0, and the next step from 1.0 does not.
            bool crossed = backwards ? (pos <= item.at && item.at < last) : (last < item.at && item.at <= pos);
            if (crossed) run(&item.callback);
            return;
        }
        Tween* t = item.tween.get();
        if (t->killed()) return;
        if (t->target_.get() && t->target_->destroyed()) {
            t->kill_now(true);
            return;
        }
        // Children are not stepped by advance(), so their delay is taken off here.
        const double local = pos - item.at - t->delay_;
        const bool fresh = !t->started_;
        if (fresh) {
            // A child starts when its delay is over and time runs forwards; until then its start
            // value is not read.
            if (local < 0 || backwards) return;
            t->begin();
            if (t->killed()) return;
        }
        const double clamped = std::clamp(local, 0.0, t->total());
        // A child resting before its start or after its end is left alone, which also keeps its
        // on_update from running on every step. A fresh one is sought even at 0.
        if (!fresh && clamped == t->position_) return;
        t->seek(clamped, true);
    };
    if (backwards)
        for (size_t i = items_.size(); i-- > 0;) visit(items_[i]);
    else
        for (size_t i = 0; i < items_.size(); ++i) visit(items_[i]);
    last_position_ = pos;
}

// ---- the library ----

namespace tween {

namespace detail {
void add(Tween* t) {
    // The frame hook is installed with the first tween and serves all later ones.
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        App::get().add_frame_hook(App::Phase::update, step_all);
    }
    if (!t->is_active()) return;  // refused at creation
    compact();
    running().list.emplace_back(t);
}
}  // namespace detail

Ref<Tweener<float>> to_alpha(std::function<Color()> get, std::function<void(Color)> set, float end, float duration) {
    // Without a getter the alpha starts from 0.
    auto t = make_object<Tweener<float>>([get] { return get ? get().a : 0.0f; },
                                         [get, set](float a) {
                                             if (!set) return;
                                             // The colour is read again at each step, so changes
                                             // made elsewhere to its other channels are kept.
                                             Color c = get ? get() : Color{};
                                             c.a = a;
                                             set(c);
                                         },
                                         end, duration);
    detail::add(t.get());
    return t;
}

Ref<PathTween> path(std::function<Vector3()> get, std::function<void(Vector3)> set, std::vector<Vector3> points,
                    float duration, PathTween::Kind kind, int resolution) {
    auto t = make_object<PathTween>(std::move(get), std::move(set), std::move(points), duration, kind, resolution);
    detail::add(t.get());
    return t;
}

Ref<Sequence> sequence() {
    auto s = make_object<Sequence>();
    detail::add(s.get());
    return s;
}

namespace {
// Runs fn on every listed tween that matches, in creation order; a snapshot, since fn may start
// or kill tweens.
template <class Match, class Fn>
size_t each(Match match, Fn fn) {
    // The Refs keep every matched tween alive until the loop below ends. The result counts the
    // matches, including tweens on which fn had nothing to do.
    std::vector<Ref<Tween>> hit;
    for (auto& t : running().list)
        if (t->is_active() && !t->in_sequence() && match(*t)) hit.push_back(t);
    for (auto& t : hit) fn(*t);
    compact();
    return hit.size();
}
auto by_target(const Object* target) {
    // A null target matches nothing, not even tweens that have no target.
    return [target](const Tween& t) { return target && t.target() == target; };
}
auto by_id(int64_t id) {
    return [id](const Tween& t) { return t.has_int_id(id); };
}
auto by_id(std::string_view id) {
    return [id](const Tween& t) { return t.has_string_id(id); };
}
}  // namespace

// These calls differ only in how they match and what they do; children of a sequence are skipped
// by each(), so they are reached through their sequence.
size_t kill(const Object* target, bool complete) { return each(by_target(target), [&](Tween& t) { t.kill(complete); }); }
size_t kill(int64_t id, bool complete) { return each(by_id(id), [&](Tween& t) { t.kill(complete); }); }
size_t kill(std::string_view id, bool complete) { return each(by_id(id), [&](Tween& t) { t.kill(complete); }); }
size_t complete(const Object* target) { return each(by_target(target), [](Tween& t) { t.complete(); }); }
size_t complete(int64_t id) { return each(by_id(id), [](Tween& t) { t.complete(); }); }
size_t complete(std::string_view id) { return each(by_id(id), [](Tween& t) { t.complete(); }); }
size_t pause(const Object* target) { return each(by_target(target), [](Tween& t) { t.pause(); }); }
size_t pause(int64_t id) { return each(by_id(id), [](Tween& t) { t.pause(); }); }
size_t pause(std::string_view id) { return each(by_id(id), [](Tween& t) { t.pause(); }); }
size_t play(const Object* target) { return each(by_target(target), [](Tween& t) { t.play(); }); }
size_t play(int64_t id) { return each(by_id(id), [](Tween& t) { t.play(); }); }
size_t play(std::string_view id) { return each(by_id(id), [](Tween& t) { t.play(); }); }
size_t restart(const Object* target) { return each(by_target(target), [](Tween& t) { t.restart(); }); }
size_t restart(int64_t id) { return each(by_id(id), [](Tween& t) { t.restart(); }); }
size_t restart(std::string_view id) { return each(by_id(id), [](Tween& t) { t.restart(); }); }

bool is_tweening(const Object* target, bool only_playing) {
    for (auto& t : running().list)
        if (t->is_active() && !t->in_sequence() && target && t->target() == target && (!only_playing || t->is_playing()))
            return true;
    return false;
}

size_t kill_all(bool complete) {
    // A sequence found here kills its own children, so skipping them leaves none running.
    return each([](const Tween&) { return true; }, [&](Tween& t) { t.kill(complete); });
}

// Kills everything without callbacks, children included. Called during a step or a callback, it
// leaves the release to a later compact().
void clear() {
    auto& r = running();
    for (auto& t : r.list) t->kill_now(false);
    r.dirty = true;
    compact();
}

// Counts a sequence as one tween, however many it holds.
size_t active_count() {
    size_t n = 0;
    for (auto& t : running().list) n += t->is_active() && !t->in_sequence();
    return n;
}

size_t playing_count() {
    size_t n = 0;
    for (auto& t : running().list) n += !t->in_sequence() && t->is_playing();
    return n;
}

}  // namespace tween

}  // namespace engine
