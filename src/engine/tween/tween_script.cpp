// The tween handles and the library's operations as the scripts see them.
#include "engine/log/log.h"
#include "engine/reflect/registry.h"
#include "engine/tween/tween.h"

namespace engine {

namespace {

// The static class the scripts call the library's operations on.
struct TweenLibrary {};

using Fn = std::function<void()>;

// The library's setters return a reference to the tween they were called on. These wrappers turn
// it into a pointer, so that a script can chain calls on the same tween. t is dereferenced at once
// and must not be null.
Tween* delay(Tween* t, float s) { return &t->set_delay(s); }
// One function per argument count: a function pointer given as a template argument carries no
// default arguments, so the shorter forms leave the missing values to set_ease itself.
Tween* ease_code3(Tween* t, int e, float overshoot, float period) { return &t->set_ease(e, overshoot, period); }
Tween* ease_code2(Tween* t, int e, float overshoot) { return &t->set_ease(e, overshoot); }
Tween* ease_code(Tween* t, int e) { return &t->set_ease(e); }
// Takes a curve of the script's own in place of a numbered ease. The function object is moved on,
// which spares a copy of whatever it captured.
Tween* ease_curve(Tween* t, std::function<float(float)> curve) { return &t->set_ease(std::move(curve)); }
// The loop type arrives as a plain int, so its range is checked before the cast to LoopType. With
// n = 4 and k = 3 the error is logged, k becomes 0 (restart) and the tween still gets its 4 loops.
Tween* loops2(Tween* t, int n, int k) {
    if (k < 0 || k > 2) {
        log_error("Tween.SetLoops: loop type " + std::to_string(k) + " is not 0 (restart), 1 (yoyo) or 2 (incremental)");
        k = 0;
    }
    return &t->set_loops(n, LoopType(k));
}
Tween* loops(Tween* t, int n) { return &t->set_loops(n); }
// An id is kept either as a string or as a 64-bit integer. A double loses its fraction, so 7.9 is
// stored as 7. A value of another kind is logged and leaves the tween's id untouched; t is
// returned either way, so a chain of calls goes on.
Tween* id(Tween* t, reflect::Value v) {
    if (auto s = v.get_if<std::string>()) t->set_id(*s);
    else if (auto i = v.get_if<int64_t>()) t->set_id(*i);
    else if (auto d = v.get_if<double>()) t->set_id(int64_t(*d));
    else log_error("Tween.SetId: an id is a number or a string, got " + v.describe());
    return t;
}
Tween* target(Tween* t, Object* o) { return &t->set_target(o); }
Tween* update(Tween* t, bool unscaled) { return &t->set_update(unscaled); }
Tween* auto_kill1(Tween* t, bool on) { return &t->set_auto_kill(on); }
// Here and in the pairs below, the name without a digit leaves the last argument to the library's
// default, and the one with a digit passes the script's value.
Tween* auto_kill(Tween* t) { return &t->set_auto_kill(); }
Tween* relative1(Tween* t, bool on) { return &t->set_relative(on); }
Tween* relative(Tween* t) { return &t->set_relative(); }
Tween* speed_based1(Tween* t, bool on) { return &t->set_speed_based(on); }
Tween* speed_based(Tween* t) { return &t->set_speed_based(); }
Tween* on_start(Tween* t, Fn f) { return &t->on_start(std::move(f)); }
Tween* on_update(Tween* t, Fn f) { return &t->on_update(std::move(f)); }
Tween* on_step(Tween* t, Fn f) { return &t->on_step_complete(std::move(f)); }
Tween* on_complete(Tween* t, Fn f) { return &t->on_complete(std::move(f)); }
Tween* on_kill(Tween* t, Fn f) { return &t->on_kill(std::move(f)); }
void kill1(Tween* t, bool complete) { t->kill(complete); }
void kill(Tween* t) { t->kill(); }
void restart1(Tween* t, bool with_delay) { t->restart(with_delay); }
void restart(Tween* t) { t->restart(); }
void go_to2(Tween* t, float time, bool and_play) { t->go_to(time, and_play); }
void go_to(Tween* t, float time) { t->go_to(time); }
float elapsed1(Tween* t, bool loops) { return t->elapsed(loops); }
float elapsed(Tween* t) { return t->elapsed(); }
float elapsed_pct1(Tween* t, bool loops) { return t->elapsed_percentage(loops); }
float elapsed_pct(Tween* t) { return t->elapsed_percentage(); }
float duration1(Tween* t, bool loops) { return t->duration(loops); }
float duration(Tween* t) { return t->duration(); }

// The builders return a Sequence pointer, not a Tween one, so that Append, Join and the others can
// follow each other in one chain.
Sequence* append(Sequence* s, Tween* t) { return &s->append(t); }
Sequence* join(Sequence* s, Tween* t) { return &s->join(t); }
Sequence* insert(Sequence* s, float at, Tween* t) { return &s->insert(at, t); }
Sequence* prepend(Sequence* s, Tween* t) { return &s->prepend(t); }
Sequence* append_interval(Sequence* s, float d) { return &s->append_interval(d); }
Sequence* prepend_interval(Sequence* s, float d) { return &s->prepend_interval(d); }
Sequence* append_callback(Sequence* s, Fn f) { return &s->append_callback(std::move(f)); }
Sequence* insert_callback(Sequence* s, float at, Fn f) { return &s->insert_callback(at, std::move(f)); }

// A target object, an int id or a string id, as the scripts pass them.
template <class Op>
int by_target_or_id(const reflect::Value& v, const char* what, Op op) {
    // op is a generic lambda, instantiated once for each kind of key: const Object*,
    // std::string_view and int64_t. Overload resolution then picks the library function for that
    // key. The casts to int turn the library's count into the type the scripts receive.
    if (auto o = v.get_if<Ref<Object>>()) return int(op(static_cast<const Object*>(o->get())));
    // The view only borrows the characters for the length of this call.
    if (auto s = v.get_if<std::string>()) return int(op(std::string_view(*s)));
    if (auto i = v.get_if<int64_t>()) return int(op(*i));
    // Cut to an integer just as id() does, so that a tween given the id 7.9 is found again by 7.9
    // as well as by 7.
    if (auto d = v.get_if<double>()) return int(op(int64_t(*d)));
    // what is the script-side name of the operation, used only in this message. The 0 returned
    // reads the same as a key that matched no tween.
    log_error(std::string("DOTween.") + what + ": expected a target object or an id, got " + v.describe());
    return 0;
}
int lib_kill2(reflect::Value v, bool complete) {
    // complete can be captured by reference because by_target_or_id runs the lambda before it
    // returns and does not store it.
    return by_target_or_id(v, "Kill", [&](auto k) { return tween::kill(k, complete); });
}
// States false itself, whereas obj_kill and lib_kill_all leave the argument to the library's
// default. A change of that default would therefore not reach this call.
int lib_kill(reflect::Value v) { return lib_kill2(std::move(v), false); }
int lib_complete(reflect::Value v) {
    return by_target_or_id(v, "Complete", [](auto k) { return tween::complete(k); });
}
int lib_pause(reflect::Value v) {
    return by_target_or_id(v, "Pause", [](auto k) { return tween::pause(k); });
}
int lib_play(reflect::Value v) {
    return by_target_or_id(v, "Play", [](auto k) { return tween::play(k); });
}
int lib_restart(reflect::Value v) {
    return by_target_or_id(v, "Restart", [](auto k) { return tween::restart(k); });
}
// Takes an object only; unlike the operations above, it has no form for string or number ids.
bool lib_is_tweening2(Object* o, bool only_playing) { return tween::is_tweening(o, only_playing); }
bool lib_is_tweening(Object* o) { return tween::is_tweening(o); }
int lib_kill_all1(bool complete) { return int(tween::kill_all(complete)); }
int lib_kill_all() { return int(tween::kill_all()); }
void lib_clear() { tween::clear(); }
Sequence* lib_sequence() {
    // The handle from sequence() is a temporary that ends with this statement, so the raw pointer
    // stays valid only as long as the library keeps the tween.
    return tween::sequence().get();  // the running list holds it
}
// A float tween through a getter and a setter, as the library's To has it.
Tween* lib_to(std::function<float()> get, std::function<void(float)> set, float end, float duration) {
    // Calling an empty std::function throws, so a missing getter or setter is refused here, before
    // there is a tween that would call it. The script gets null back.
    if (!get || !set) {
        log_error("DOTween.To: a getter and a setter are needed");
        return nullptr;
    }
    return tween::to(std::move(get), std::move(set), end, duration).get();  // the running list holds it
}
int lib_playing() { return int(tween::playing_count()); }
// Evaluates the ease for one moment directly; no tween is created or looked up.
float lib_ease5(int e, float time, float duration, float overshoot, float period) {
    return ease::evaluate(e, time, duration, overshoot, period);
}
float lib_ease(int e, float time, float duration) { return ease::evaluate(e, time, duration); }

// The object itself is the key in this group, so there is no need to tell kinds of id apart as
// by_target_or_id does. The receiver of the script call arrives as the first parameter.
int obj_kill1(Object* o, bool complete) { return int(tween::kill(o, complete)); }
int obj_kill(Object* o) { return int(tween::kill(o)); }
int obj_complete(Object* o) { return int(tween::complete(o)); }
int obj_pause(Object* o) { return int(tween::pause(o)); }
int obj_play(Object* o) { return int(tween::play(o)); }
int obj_restart(Object* o) { return int(tween::restart(o)); }

}  // namespace

// The static flag makes a second call return at once, so that the methods are not added twice.
// Tween is registered before Sequence, which names it as its base.
void register_tween_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    // Overloads are registered under one script name. Most differ in their argument count, but
    // ease_code and ease_curve both take one argument and differ only in its type, a number or a
    // function.
    Class<Tween>::make<Object>("Tween")
        .property<&Tween::is_active>("isActive")
        .method<&delay>("SetDelay")
        .method<&ease_code>("SetEase")
        .method<&ease_code2>("SetEase")
        .method<&ease_code3>("SetEase")
        .method<&ease_curve>("SetEase")
        .method<&loops>("SetLoops")
        .method<&loops2>("SetLoops")
        .method<&id>("SetId")
        .method<&target>("SetTarget")
        .method<&update>("SetUpdate")
        .method<&auto_kill>("SetAutoKill")
        .method<&auto_kill1>("SetAutoKill")
        .method<&relative>("SetRelative")
        .method<&relative1>("SetRelative")
        .method<&speed_based>("SetSpeedBased")
        .method<&speed_based1>("SetSpeedBased")
        .method<&on_start>("OnStart")
        .method<&on_update>("OnUpdate")
        .method<&on_step>("OnStepComplete")
        .method<&on_complete>("OnComplete")
        .method<&on_kill>("OnKill")
        .method<&kill>("Kill")
        .method<&kill1>("Kill")
        .method<&Tween::complete>("Complete")
        .method<&Tween::pause>("Pause")
        .method<&Tween::play>("Play")
        .method<&restart>("Restart")
        .method<&restart1>("Restart")
        .method<&go_to>("Goto")
        .method<&go_to2>("Goto")
        .method<&Tween::is_active>("IsActive")
        .method<&Tween::is_playing>("IsPlaying")
        .method<&Tween::is_complete>("IsComplete")
        .method<&elapsed>("Elapsed")
        .method<&elapsed1>("Elapsed")
        .method<&elapsed_pct>("ElapsedPercentage")
        .method<&elapsed_pct1>("ElapsedPercentage")
        .method<&duration>("Duration")
        .method<&duration1>("Duration")
        .method<&Tween::delay>("Delay")
        .method<&Tween::loops>("Loops")
        .method<&Tween::completed_loops>("CompletedLoops");
    // With Tween as the base, only the building operations are listed here.
    Class<Sequence>::make<Tween>("Sequence")
        .method<&append>("Append")
        .method<&join>("Join")
        .method<&insert>("Insert")
        .method<&prepend>("Prepend")
        .method<&append_interval>("AppendInterval")
        .method<&prepend_interval>("PrependInterval")
        .method<&append_callback>("AppendCallback")
        .method<&insert_callback>("InsertCallback");
    // TweenLibrary is an empty struct that serves as a tag for the type parameter. Its entries are
    // static methods, so no instance of it is needed.
    Class<TweenLibrary>("DOTween")
        .static_method<&lib_sequence>("Sequence")
        .static_method<&lib_to>("To")
        .static_method<&lib_kill>("Kill")
        .static_method<&lib_kill2>("Kill")
        .static_method<&lib_complete>("Complete")
        .static_method<&lib_pause>("Pause")
        .static_method<&lib_play>("Play")
        .static_method<&lib_restart>("Restart")
        .static_method<&lib_is_tweening>("IsTweening")
        .static_method<&lib_is_tweening2>("IsTweening")
        .static_method<&lib_kill_all>("KillAll")
        .static_method<&lib_kill_all1>("KillAll")
        .static_method<&lib_clear>("Clear")
        .static_method<&lib_playing>("TotalPlayingTweens")
        .static_method<&lib_ease>("EaseValue")
        .static_method<&lib_ease5>("EaseValue");
    // extend() adds to the Object class instead of making a new one, which puts these calls on the
    // scripts' objects in general. They act on the tweens whose target is that object.
    Class<Object>::extend()
        .method<&obj_kill>("DOKill")
        .method<&obj_kill1>("DOKill")
        .method<&obj_complete>("DOComplete")
        .method<&obj_pause>("DOPause")
        .method<&obj_play>("DOPlay")
        .method<&obj_restart>("DORestart");
}

}  // namespace engine
