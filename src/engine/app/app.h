#pragma once
// The application: one frame loop over the world, time, input, screen, stored preferences,
// built-in resources, device answers and the application events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/input.h"
#include "engine/app/preferences.h"
#include "engine/app/routine.h"
#include "engine/app/screen.h"
#include "engine/object/game_object.h"

namespace engine {

// Every clock the system reads comes from here; tests set and advance it instead of waiting.
class Clock {
public:
    double since_startup() const noexcept { return now_; }
    void advance(double seconds) noexcept { now_ += seconds; }
    // Local date and time: the start-up moment plus the time since start-up.
    std::chrono::system_clock::time_point local_now() const;
    void set_local_start(std::chrono::system_clock::time_point t) { start_ = t; }

private:
    double now_ = 0;
    std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

struct Time {
    int64_t frame_count = 0;
    double time = 0;            // scaled, since start-up
    double unscaled_time = 0;
    float delta_time = 0;       // scaled delta of the current frame (the fixed delta inside fixed steps)
    float unscaled_delta_time = 0;
    float time_scale = 1;
    float fixed_delta_time = 0.02f;
    double fixed_time = 0;
    float maximum_delta_time = 1.0f / 3.0f;
    bool in_fixed_step = false;
};

struct AppConfig {
    std::filesystem::path content_dir;     // built-in content: scenes/, resources/
    std::filesystem::path persistent_dir;  // the app's writable folder
    std::filesystem::path streaming_dir;   // the package's built-in content files; default content_dir/streaming
};

// Makes local-time conversions read the time zone once: while TZ is unset, glibc reads the zone
// file again at every conversion, and opening an archive converts the date of every entry. With
// TZ unset this names the same default zone; a TZ that is set stays. Call before threads start;
// App::init calls it, and so does any tool that opens bundles.
void settle_time_zone();

class App {
public:
    static App& get();

    // Resets the world and applies the configuration (preferences opened, scenes folder added).
    void init(AppConfig config);
    // Ends the run: the world is reset and preferences closed.
    void shutdown();

    // One frame with the given unscaled delta in seconds.
    void step(float dt);

    Time& time() { return time_; }
    Clock& clock() { return clock_; }
    Input& input() { return input_; }
    Screen& screen() { return screen_; }
    Preferences& preferences() { return prefs_; }

    const std::filesystem::path& content_dir() const { return config_.content_dir; }
    const std::filesystem::path& persistent_data_path() const { return config_.persistent_dir; }
    // Where the package's built-in content files lie.
    std::filesystem::path streaming_assets_path() const {
        return config_.streaming_dir.empty() ? config_.content_dir / "streaming" : config_.streaming_dir;
    }
    // A media file's path: a relative one lies in the package's built-in content files.
    std::filesystem::path package_file(const std::filesystem::path& p) const {
        return p.is_relative() ? streaming_assets_path() / p : p;
    }

    // Built-in resources (content_dir/resources): a text asset by path without extension.
    std::optional<std::string> load_text_resource(std::string_view path) const;
    // An object template (content_dir/resources/<path>.prefab); none, with an error line, when absent or bad.
    Ref<GameObject> load_template_resource(std::string_view path);

    // Device answers.
    std::string device_unique_identifier();
    void set_device_unique_identifier(std::string id) { device_id_ = std::move(id); }
    // The graphics device's ids: 0 on a headless machine unless set.
    int graphics_device_id() const { return graphics_device_id_; }
    int graphics_device_vendor_id() const { return graphics_vendor_id_; }
    void set_graphics_device_ids(int device, int vendor) {
        graphics_device_id_ = device;
        graphics_vendor_id_ = vendor;
    }
    std::string clipboard() const { return clipboard_; }
    void set_clipboard(std::string s) { clipboard_ = std::move(s); }
    // No browser here: the request is recorded and logged.
    void open_url(const std::string& url);
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }

    bool is_playing() const { return playing_; }
    // Sets a flag and logs; the loop that drives the app ends on it. Never exits the process.
    void quit();
    bool quit_requested() const { return quit_requested_; }
    // A run that cannot go on (a start-up with no way forward): logs the reason as an error and
    // quits; the first reason is kept for the driver of the loop, which ends the run as failed.
    void fail(const std::string& reason);
    const std::string& failure() const { return failure_; }

    // Application events: sent to every enabled behaviour.
    void set_focus(bool focus);
    void set_pause(bool pause);
    void send_quit();

    // Where engine sub-layers hook their work into the frame. Hooks stay across init().
    enum class Phase {
        // Start of the frame, before scene loads and starts: bundle loads, web requests, input.
        frame_start,
        // After each fixed step's fixed updates: physics.
        fixed_step,
        // After the per-frame updates, before the routines and the late updates: tweens.
        update,
        // After the per-frame updates and routines (animation) and the late updates,
        // before the end-of-frame routines: layout, mesh rebuilds, rendering.
        before_render,
    };
    void add_frame_hook(std::function<void()> hook) { add_frame_hook(Phase::frame_start, std::move(hook)); }
    void add_frame_hook(Phase phase, std::function<void()> hook) {
        hooks_[size_t(phase)].push_back(std::move(hook));
    }

    // Engine routines (see routine.h).
    int start_routine(Behaviour& owner, Routine routine);
    void stop_routine(int id);
    void stop_all_routines(const Behaviour& owner);
    // Whether the routine of that id is still listed (not finished, stopped or orphaned).
    bool routine_running(int id) const;

private:
    App() = default;
    void step_routines(bool end_of_frame);

    void run_hooks(Phase phase);
    std::vector<std::function<void()>> hooks_[4];
    AppConfig config_;
    Time time_;
    Clock clock_;
    Input input_;
    Screen screen_;
    Preferences prefs_;
    std::string device_id_;
    int graphics_device_id_ = 0;
    int graphics_vendor_id_ = 0;
    std::string clipboard_;
    std::vector<std::string> opened_urls_;
    bool playing_ = false;
    bool quit_requested_ = false;
    std::string failure_;
    double accumulator_ = 0;

    struct RoutineEntry {
        int id;
        Ref<Behaviour> owner;
        Routine routine;
        float seconds_left = 0;
        int frames_left = 0;
        bool started = false;
    };
    // Entries stay in place while a routine runs (a step may start further routines).
    std::vector<std::unique_ptr<RoutineEntry>> routines_;
    int next_routine_id_ = 1;
};

inline App& app() { return App::get(); }

// Whether a scene name is a relative path that stays inside the scenes folder (no "..", nothing
// absolute); the scenes folder is never asked for any other.
bool is_scene_name_inside_folder(std::string_view name);

}  // namespace engine
