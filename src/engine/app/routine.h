#pragma once
// Routine: a C++20 coroutine that runs to its next co_yield at each resume; the yielded value
// says what it waits for. Both the engine's per-component routines and the framework's own
// scheduler run Routines. Resuming, asking what it waits for and ticking waits allocate nothing.
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "engine/scene/async_operation.h"

namespace engine {

// Base of wait objects defined above the engine (the framework's waits derive from it).
class YieldInstruction {
public:
    virtual ~YieldInstruction() = default;
};

struct WaitSeconds {
    float seconds;
};
struct WaitFrames {
    int frames;
};
struct WaitEndOfFrame {};
inline constexpr WaitEndOfFrame end_of_frame{};

struct Yield {
    enum class Kind { none, seconds, frames, end_of_frame, operation, custom };
    Kind kind = Kind::none;
    float seconds = 0;
    int frames = 0;
    Ref<AsyncOperation> operation;
    std::shared_ptr<YieldInstruction> custom;
};

class Routine {
public:
    struct promise_type {
        Yield current;
        std::exception_ptr error;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }

        std::suspend_always yield_value(std::nullptr_t) noexcept { return set(Yield::Kind::none, 0, 0); }
        std::suspend_always yield_value(WaitSeconds w) noexcept { return set(Yield::Kind::seconds, w.seconds, 0); }
        std::suspend_always yield_value(WaitFrames w) noexcept { return set(Yield::Kind::frames, 0, w.frames); }
        std::suspend_always yield_value(WaitEndOfFrame) noexcept { return set(Yield::Kind::end_of_frame, 0, 0); }
        std::suspend_always yield_value(Ref<AsyncOperation> op) noexcept {
            set(Yield::Kind::operation, 0, 0);
            current.operation = std::move(op);
            return {};
        }
        template <class T>
        std::suspend_always yield_value(std::shared_ptr<T> w) noexcept
            requires std::is_base_of_v<YieldInstruction, T>
        {
            set(Yield::Kind::custom, 0, 0);
            current.custom = std::move(w);
            return {};
        }

    private:
        std::suspend_always set(Yield::Kind k, float s, int f) noexcept {
            current.kind = k;
            current.seconds = s;
            current.frames = f;
            current.operation.reset();
            current.custom.reset();
            return {};
        }
    };

    Routine() noexcept = default;
    Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (h_) h_.destroy();
    }

    bool valid() const noexcept { return bool(h_); }
    bool done() const noexcept { return !h_ || h_.done(); }
    // Runs to the next yield (true) or to the end (false). An exception from the body ends the
    // routine and propagates from here.
    bool resume() {
        if (done()) return false;
        h_.resume();
        if (h_.promise().error) {
            auto e = std::exchange(h_.promise().error, nullptr);
            std::rethrow_exception(e);
        }
        return !h_.done();
    }
    // What the last yield waits for (none before the first resume and after the end).
    const Yield& current() const noexcept {
        static const Yield none;
        return h_ && !h_.done() ? h_.promise().current : none;
    }

private:
    explicit Routine(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

class Behaviour;

// The engine's per-component routines: stepped once per frame after the per-frame updates while
// the behaviour is active and enabled; they end with it. Seconds are scaled time.
int start_routine(Behaviour& owner, Routine routine);  // answers an id for stop_routine
void stop_routine(int id);
void stop_all_routines(Behaviour& owner);
bool routine_running(int id);

}  // namespace engine
