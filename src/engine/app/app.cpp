/*
 * Runs the application's frame loop and owns the state around it: time, configuration, resources,
 * device answers and coroutine-like routines. init must come first, since it resets the shared
 * systems and registers the scenes folder; step then advances one frame, and shutdown ends the
 * run. Within a frame, control passes from hooks and scene loads through fixed steps, updates and
 * late updates to the end-of-frame routines. Routines live in one list that is stepped twice per
 * frame, and stopped ones are only marked until the second pass removes them.
 */
#include "engine/app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "engine/audio/audio.h"
#include "engine/log/log.h"
#include "engine/object/guard.h"
#include "engine/physics/physics2d.h"
#include "engine/scene/document.h"
#include "engine/scene/world.h"
#include "engine/tween/tween.h"

namespace engine {

namespace {
// No value means the file could not be opened; an empty file gives an empty string. Binary mode
// keeps the bytes unchanged.
std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

std::chrono::system_clock::time_point Clock::local_now() const {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(now_));
}

void settle_time_zone() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // glibc's default zone; the leading ":" names a zone file.
        if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
#endif
        tzset();
    });
}

App& App::get() {
    static App a;
    return a;
}

// Hooks, the clipboard and the routine id counter are left as they are. Because the counter goes
// on, an id from before init can't match a routine started later.
void App::init(AppConfig config) {
    settle_time_zone();
    tween::clear();
    audio::System::get().reset();
    World::get().reset();
    physics2d::reset();
    routines_.clear();
    config_ = std::move(config);
    time_ = Time{};
    clock_ = Clock{};
    input_ = Input{};
    screen_ = Screen{};
    accumulator_ = 0;
    quit_requested_ = false;
    failure_.clear();
    opened_urls_.clear();
    device_id_.clear();
    graphics_device_id_ = graphics_vendor_id_ = 0;
    playing_ = true;
    if (!config_.persistent_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config_.persistent_dir, ec);
        prefs_.open(config_.persistent_dir / "prefs.json");
    } else {
        prefs_.close();
    }
    auto scenes = config_.content_dir / "scenes";
    // The folder is captured by value, so this source keeps reading from it even if config_
    // changes.
    World::get().add_scene_source([scenes](std::string_view name) -> std::optional<SceneDocument> {
        if (!is_scene_name_inside_folder(name)) return std::nullopt;
        auto p = scenes / (std::string(name) + ".json");
        auto text = read_file(p);
        if (!text) return std::nullopt;
        return SceneDocument{std::move(*text), p.string()};
    });
}

// Checks whole path components: "a/../b" is refused, while "a..b" passes. An embedded null
// character is refused because file calls would end the path there.
bool is_scene_name_inside_folder(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    std::filesystem::path p{std::string(name)};
    if (p.has_root_path()) return false;
    for (auto& part : p)
        if (part == "..") return false;
    return true;
}

void App::shutdown() {
    tween::clear();
    routines_.clear();
    World::get().reset();
    physics2d::reset();
    prefs_.close();
    playing_ = false;
}

// The clock and the unscaled times take dt as given; scaled time is capped first and multiplied
// second. With the defaults, a dt of 1 gives a scaled delta of about 0.333, hence 16 fixed steps
// from an empty accumulator.
void App::step(float dt) {
    auto& w = World::get();
    clock_.advance(dt);
    time_.frame_count++;
    time_.unscaled_delta_time = dt;
    time_.unscaled_time += dt;
    float scaled = std::min(dt, time_.maximum_delta_time) * time_.time_scale;
    time_.delta_time = scaled;

    run_hooks(Phase::frame_start);
    w.process_loads();
    w.run_starts();

    accumulator_ += scaled;
    // A small tolerance keeps float deltas such as 0.02 from losing a step to rounding.
    const double eps = 1e-6;
    // What is left over carries into the next frame: 0.05 at a fixed delta of 0.02 runs two steps
    // and keeps 0.01. A fixed delta of 0 or less runs none, where the loop would otherwise not
    // end.
    while (time_.fixed_delta_time > 0 && accumulator_ + eps >= time_.fixed_delta_time) {
        accumulator_ -= time_.fixed_delta_time;
        time_.fixed_time += time_.fixed_delta_time;
        time_.in_fixed_step = true;
        time_.delta_time = time_.fixed_delta_time;
        w.run_fixed_update();
        run_hooks(Phase::fixed_step);
        time_.in_fixed_step = false;
    }

    // The fixed steps overwrote the delta, so the frame's own is put back before updates and
    // routine waits read it.
    time_.delta_time = scaled;
    time_.time += scaled;
    w.run_update();
    run_hooks(Phase::update);
    step_routines(false);
    w.run_late_update();
    run_hooks(Phase::before_render);
    step_routines(true);
    w.end_of_frame();
    input_.end_frame();
}

// By index: a hook may add further hooks.
void App::run_hooks(Phase phase) {
    auto& list = hooks_[size_t(phase)];
    for (size_t i = 0; i < list.size(); ++i) guarded(nullptr, list[i]);
}

std::optional<std::string> App::load_text_resource(std::string_view path) const {
    auto base = config_.content_dir / "resources";
    std::string p(path);
    // The path as given is tried first, then each extension in turn, so "a.txt" wins over "a.json"
    // for "a".
    for (const char* ext : {"", ".txt", ".ini", ".json", ".bytes", ".lua"})
        if (auto t = read_file(base / (p + ext))) return t;
    return std::nullopt;
}

Ref<GameObject> App::load_template_resource(std::string_view path) {
    auto file = config_.content_dir / "resources" / (std::string(path) + ".prefab");
    auto text = read_file(file);
    if (!text) {
        log_error(fmt::format("Resources.Load, no object template at '{}'", path));
        return {};
    }
    try {
        auto roots = build_document(*text, file.string());
        if (roots.size() != 1) {
            // The document's objects are already built by now, so the surplus roots are destroyed
            // before giving up.
            for (auto& r : roots) destroy_immediate(r.get());
            log_error(fmt::format("{}: an object template must hold exactly one root object", file.string()));
            return {};
        }
        return roots[0];
    } catch (const DocumentError& e) {
        log_error(e.what());
        return {};
    }
}

// An id already held in memory wins, then a non-empty stored file, then a new one of 32 hex
// digits. Without a persistent folder, the new id lasts only until the next init.
std::string App::device_unique_identifier() {
    if (!device_id_.empty()) return device_id_;
    auto file = config_.persistent_dir / "device_id";
    if (!config_.persistent_dir.empty())
        if (auto t = read_file(file); t && !t->empty()) return device_id_ = *t;
    std::random_device rd;
    std::mt19937_64 gen(rd());
    device_id_ = fmt::format("{:016x}{:016x}", gen(), gen());
    if (!config_.persistent_dir.empty()) write_file_atomic(file, device_id_);
    return device_id_;
}

void App::open_url(const std::string& url) {
    opened_urls_.push_back(url);
    log_info("Application.OpenURL " + url);
}

void App::quit() {
    quit_requested_ = true;
    log_info("Application.Quit");
}

void App::fail(const std::string& reason) {
    log_error(reason);
    // An empty reason is stored as "failed", since an empty failure_ means that nothing failed.
    if (failure_.empty()) failure_ = reason.empty() ? "failed" : reason;
    quit();
}

void App::set_focus(bool focus) { World::get().send_application_focus(focus); }
void App::set_pause(bool pause) { World::get().send_application_pause(pause); }
// Neither quit nor shutdown sends this event; the driver has to call it before shutdown resets the
// world.
void App::send_quit() { World::get().send_application_quit(); }

// ---- engine routines ----

int App::start_routine(Behaviour& owner, Routine routine) {
    if (!owner.is_active_and_enabled()) {
        log_error("StartCoroutine, the behaviour is not active", &owner);
        return 0;
    }
    int id = next_routine_id_++;
    auto e = std::make_unique<RoutineEntry>(RoutineEntry{id, Ref<Behaviour>(&owner), std::move(routine)});
    // The first step runs inside the call, as callers expect.
    bool running = false;
    // A routine that finishes in this first step is never listed; its id is still returned, and
    // routine_running answers false for it. 0 is returned only for an inactive owner, as ids start
    // at 1.
    guarded(&owner, [&] { running = e->routine.resume(); });
    if (!running) return id;
    e->started = true;
    const Yield& y = e->routine.current();
    e->seconds_left = y.seconds;
    e->frames_left = y.frames;
    routines_.push_back(std::move(e));
    return id;
}

// Dropping the owner marks the entry as stopped without destroying it, so a routine may stop
// itself while its own code is running.
void App::stop_routine(int id) {
    for (auto& e : routines_)
        if (e->id == id) e->owner.reset();
}

bool App::routine_running(int id) const {
    if (id <= 0) return false;
    for (auto& e : routines_)
        if (e->id == id) return e->owner.alive() && !e->routine.done();
    return false;
}

void App::stop_all_routines(const Behaviour& owner) {
    for (auto& e : routines_)
        if (e->owner.get() == &owner) e->owner.reset();
}

void App::step_routines(bool end_of_frame_phase) {
    // The count is taken up front, so routines started during this pass wait for a later one.
    size_t n = routines_.size();
    for (size_t i = 0; i < n; ++i) {
        RoutineEntry& e = *routines_[i];
        // Comes before the phase check: a routine whose owner is gone or disabled ends for good
        // and does not resume when the owner is enabled again.
        if (!e.owner.alive() || !e.owner->is_active_and_enabled()) {
            e.owner.reset();
            continue;
        }
        const Yield& y = e.routine.current();
        bool is_eof = y.kind == Yield::Kind::end_of_frame;
        if (is_eof != end_of_frame_phase) continue;
        bool ready = true;
        switch (y.kind) {
            case Yield::Kind::seconds:
                // Counts scaled time, so a time scale of 0 holds the wait. A wait of 0.05 at
                // deltas of 0.02 ends on the third pass, at about -0.01.
                e.seconds_left -= time_.delta_time;
                ready = e.seconds_left <= 0;
                break;
            // A count of 1 is ready on the first pass that reaches it, a count of 3 on the third.
            case Yield::Kind::frames: ready = --e.frames_left <= 0; break;
            case Yield::Kind::operation: ready = !y.operation || y.operation->is_done(); break;
            default: break;
        }
        if (!ready) continue;
        // Stays false if resume does not return normally, which ends the routine just as finishing
        // does.
        bool running = false;
        guarded(e.owner.get(), [&] { running = e.routine.resume(); });
        if (!running) {
            e.owner.reset();
            continue;
        }
        e.seconds_left = e.routine.current().seconds;
        e.frames_left = e.routine.current().frames;
    }
    // Entries are erased only here, after the loop, so the indexes above stay valid.
    if (end_of_frame_phase)
        routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& e) { return !e->owner; }),
                        routines_.end());
}

int start_routine(Behaviour& owner, Routine routine) { return App::get().start_routine(owner, std::move(routine)); }
void stop_routine(int id) { App::get().stop_routine(id); }
void stop_all_routines(Behaviour& owner) { App::get().stop_all_routines(owner); }
bool routine_running(int id) { return App::get().routine_running(id); }

}  // namespace engine
