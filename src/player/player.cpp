/*
 * Runs the game without a window, from the checked options to the exit code. run() prepares the
 * folders, the scripted input and the launcher's settings, starts the engine, loads the first
 * scene and then steps frames until a quit request or a limit. Log sink and observers turn shown
 * texts, input events and timings into terminal lines; they are process-wide, so run() takes them
 * off again at its end. Errors that escape callbacks do not stop the loop: they are counted
 * against a starting value and decide the exit code.
 */
#include "player/player.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "boot/Launcher.h"
#include "boot/StartupTypes.h"
#include "engine/app/app.h"
#include "engine/audio/audio.h"
#include "engine/app/process_stats.h"
#include "engine/app/scripted_input.h"
#include "engine/log/log.h"
#include "engine/object/guard.h"
#include "engine/reflect/describe.h"
#include "engine/render/raster.h"
#include "engine/scene/world.h"
#include "engine/ui/ui.h"

namespace player {

namespace {
using steady = std::chrono::steady_clock;
// Set during static initialisation, before main() runs, so --time-to-line also covers option
// parsing and engine start. The steady clock does not jump when the system time is changed.
const steady::time_point process_start = steady::now();
}  // namespace

// Registration has to come first, because the description is built from what the registry holds at
// that moment.
std::string list_types() {
    register_startup_types();
    return "# Every class the scene and template documents and the scripts can name.\n"
           "# component: a document's \"type\"; serialised: a field a document sets; scripts reach\n"
           "# CS.<name>, or CS.GetClass(\"<name>\") where marked reflection only.\n" +
           engine::reflect::describe_registry(engine::reflect::Registry::instance());
}

namespace {

// "Canvas/Panel/Button": the names from the root down.
std::string hierarchy_path(engine::GameObject* go) {
    // An input event may reach no object; its log line then ends in "-> nothing".
    if (!go) return "nothing";
    std::string path = go->name();
    for (auto* t = go->transform()->parent(); t; t = t->parent()) path = t->game_object()->name() + "/" + path;
    return path;
}

// The three words here are the ones the --input help text promises; other kinds keep the engine's
// own name.
const char* event_word(engine::EventHandlerKind k) {
    switch (k) {
        case engine::EventHandlerKind::pointer_down: return "down";
        case engine::EventHandlerKind::pointer_up: return "up";
        case engine::EventHandlerKind::pointer_click: return "click";
        default: return engine::event_handler_name(k);
    }
}

// A picture goes to a temporary beside its file and is renamed into place: a reader never sees half a PNG.
void write_picture(const std::string& file, long frame, const engine::Texture2D& picture) {
    namespace fs = std::filesystem;
    std::string png = engine::encode_png(picture);
    fs::path path = file, part = path;
    // "shot.png" is written as "shot.png.part" in the same folder, so the rename stays within one
    // directory.
    part += ".part";
    std::error_code ec;
    // A failure here is not reported by itself: the fopen below then fails and leads to the error
    // line.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::FILE* f = std::fopen(part.string().c_str(), "wb");
    bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose writes out buffered data and can fail when fwrite did not, so its result counts. It
    // stands before && so that the file is closed even after a short write.
    if (f) ok = std::fclose(f) == 0 && ok;
    // Clears what create_directories may have left, so that below ec speaks for the rename alone.
    ec.clear();
    if (ok) fs::rename(part, path, ec);
    if (!ok || ec) {
        fs::remove(part, ec);
        engine::log_error(fmt::format("Player, the picture of frame {} could not be written to {}", frame, file));
        return;
    }
    engine::log_info(fmt::format("Player, frame {} written to {} ({}x{})", frame, file, picture.width(), picture.height()));
}

}  // namespace

int run(const Options& o) {
    namespace fs = std::filesystem;
    fs::path content = o.content_dir;
    if (!fs::is_directory(content)) {
        engine::log_error("Player, the content folder " + content.string() + " does not exist");
        return 2;
    }
    // With no --data, content/demo keeps its data in content/.player-data/demo, beside the content
    // folder and not in it.
    fs::path data = o.data_dir.empty() ? content.parent_path() / ".player-data" / content.filename() : fs::path(o.data_dir);
    std::optional<engine::ScriptedInput> input;
    if (!o.input_file.empty()) {
        std::string why;
        // Loaded before the engine starts, so a bad line ends the run with nothing to shut down.
        input = engine::ScriptedInput::load(o.input_file, why);
        if (!input) {
            engine::log_error("Player, the input file " + o.input_file + ", " + why);
            return 1;
        }
    }
    register_startup_types();
    // The launcher's settings are static members, so they are set before the first scene is loaded
    // and its scripts can read them.
    Launcher::skipResUpdate = o.skip_res_update;
    Launcher::mainScene = o.main_scene;

    // Where --time-to-line counts from: process start, then the restart.
    struct Timing {
        steady::time_point since = process_start;
        const char* from = "process start";
        bool seen = false;
    };
    // Shared between the log sink and the loop: the sink marks the line as seen, and a restart
    // overwrites the same object to start a new measurement.
    auto timing = std::make_shared<Timing>();
    if (!o.time_to_line.empty()) {
        // Every line still goes to stderr; the first one with the text also prints the time taken.
        engine::set_log_sink([target = o.time_to_line, timing](const engine::LogLine& line) {
            std::fprintf(stderr, "[%s] %s\n", std::string(engine::level_name(line.level)).c_str(), line.text.c_str());
            // The whole line has to equal the text; a line that only contains it does not count.
            if (!timing->seen && line.text == target) {
                timing->seen = true;
                auto ms = std::chrono::duration<double, std::milli>(steady::now() - timing->since).count();
                std::fprintf(stderr, "[player] %.1f ms from %s to \"%s\"\n", ms, timing->from, target.c_str());
            }
        });
    }

    // Headless, the terminal is the screen: every shown text that changes becomes a line.
    engine::Text::set_observer([](const engine::Text& text) {
        auto* go = text.game_object();
        if (go && go->active_in_hierarchy()) engine::log_info("[screen] " + go->name() + ": " + text.text());
    });

    auto& app = engine::App::get();
    app.init({content, data, o.streaming_dir});
    app.screen().set_size(o.screen_width, o.screen_height);
    engine::log_info("Player, content " + content.string() + ", data " + data.string());
    auto& mixer = engine::audio::System::get();
    if (!o.audio_out.empty() && !mixer.record_to(o.audio_out)) {
        app.shutdown();
        engine::Text::set_observer({});
        return 2;
    }
    // The mix is complete however the run ends.
    struct FinishRecording {
        // Runs as run() returns, so after the shutdown calls, and also when the first scene fails
        // to load.
        ~FinishRecording() { engine::audio::System::get().finish_recording(); }
    } finish_recording;

    // The counter is not reset by run(), so later counts are differences from this value. Taken
    // before the scene loads, it lets errors from loading count.
    size_t errors_before = engine::callback_exception_count();
    if (!engine::World::get().load_scene(o.first_scene)) {
        app.shutdown();
        engine::Text::set_observer({});
        return 1;
    }

    auto last = steady::now();
    long frames = 0;
    if (input) {
        // The observer holds a reference to the local frames, so it has to be removed before run()
        // returns.
        engine::StandaloneInputModule::set_observer(
            [&frames](engine::EventHandlerKind kind, const engine::PointerEventData& e, engine::GameObject* to) {
                engine::log_info(fmt::format("input: frame {} {} ({:g}, {:g}) -> {}", frames, event_word(kind),
                                             e.position.x, e.position.y, hierarchy_path(to)));
            });
    }
    double game_seconds = 0;
    bool restarted = false;
    while (!app.quit_requested()) {
        // Limits are tested between frames, so the last frame may pass the time limit: --seconds 1
        // with a delta of 0.4 runs three frames and stops at 1.2.
        if (o.frames && frames >= *o.frames) break;
        if (o.seconds && game_seconds >= *o.seconds) break;
        float dt = o.fixed_delta;
        if (o.realtime) {
            // In real time fixed_delta is the shortest gap between frames. A frame that took
            // longer does not sleep, and dt carries the time that really passed.
            std::this_thread::sleep_until(last + std::chrono::duration<double>(o.fixed_delta));
            auto now = steady::now();
            dt = std::chrono::duration<float>(now - last).count();
            last = now;
        }
        // Events go in before the step, so frame N of the script is seen by frame N of the game.
        if (input) input->apply(frames, app.input());
        // The request is made before the step that draws the frame. File name and frame number are
        // copied into the callback, since it may run after this pass of the loop.
        for (const Capture& c : o.captures)
            if (c.frame == frames) engine::capture_frame([file = c.file, frames](engine::Ref<engine::Texture2D> picture) {
                write_picture(file, frames, *picture);
            });
        app.step(dt);
        game_seconds += dt;
        ++frames;
        // Checked after the step, once per run. Neither frames nor game_seconds starts again, so
        // the limits span the restart.
        if (o.restart_after && !restarted && game_seconds >= *o.restart_after) {
            restarted = true;
            engine::log_info(fmt::format("Player, restarting the game in place after frame {}", frames));
            *timing = {steady::now(), "the restart", false};
            // An error in the clean-up ends it there, as it would for the calling script.
            engine::guarded(nullptr, [] { Launcher::CleanAndRestart(); });
        }
    }
    // Frames count from 0: after 10 frames the last one was 9, so a capture of frame 10 is
    // reported here.
    for (const Capture& c : o.captures)
        if (c.frame >= frames)
            engine::log_warning(fmt::format("Player, frame {} was never run: no picture written to {}", c.frame, c.file));
    if (app.quit_requested()) app.send_quit();
    size_t errors = engine::callback_exception_count() - errors_before;
    // Kept as a copy, because it is still needed for the exit code after the app has shut down.
    const std::string failure = app.failure();
    engine::log_info("Player, stopped after " + std::to_string(frames) + " frames" +
                     (errors ? ", " + std::to_string(errors) + " errors escaped the game's callbacks" : ""));
    if (o.stats) {
        engine::log_info(fmt::format("Player, resident memory {:.1f} MB, {} engine objects in memory",
                                     double(engine::resident_memory_bytes()) / (1024 * 1024),
                                     engine::live_object_count()));
    }
    if (!failure.empty()) engine::log_error("Player, the game could not go on: " + failure);
    // Shutdown goes all the way whatever the scripts do; its errors count like the others.
    app.shutdown();
    shutdown_framework();
    // What the scripts made while they were disposed goes too, with its callbacks.
    engine::World::get().reset();
    // Only the errors added since the loop ended: with 2 at the start, 5 after the loop and 6 now,
    // errors is 3 and this is 1.
    size_t at_shutdown = engine::callback_exception_count() - errors_before - errors;
    if (at_shutdown)
        engine::log_info("Player, " + std::to_string(at_shutdown) + " errors escaped the game's callbacks at shutdown");
    engine::Text::set_observer({});
    engine::StandaloneInputModule::set_observer({});
    // Removed last, so lines logged during shutdown still pass through the sink.
    engine::set_log_sink({});
    return errors || at_shutdown || !failure.empty() ? 1 : 0;
}

}  // namespace player
