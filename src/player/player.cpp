#include "player/player.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/scene/world.h"

namespace player {

int run(const Options& o) {
    namespace fs = std::filesystem;
    fs::path content = o.content_dir;
    if (!fs::is_directory(content)) {
        engine::log_error("Player, the content folder " + content.string() + " does not exist");
        return 2;
    }
    fs::path data = o.data_dir.empty() ? content.parent_path() / ".player-data" / content.filename() : fs::path(o.data_dir);
    auto& app = engine::App::get();
    app.init({content, data});
    app.screen().set_size(o.screen_width, o.screen_height);
    engine::log_info("Player, content " + content.string() + ", data " + data.string());

    if (!engine::World::get().load_scene(o.first_scene)) {
        app.shutdown();
        return 1;
    }

    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    long frames = 0;
    double game_seconds = 0;
    while (!app.quit_requested()) {
        if (o.frames && frames >= *o.frames) break;
        if (o.seconds && game_seconds >= *o.seconds) break;
        float dt = o.fixed_delta;
        if (o.realtime) {
            std::this_thread::sleep_until(last + std::chrono::duration<double>(o.fixed_delta));
            auto now = clock::now();
            dt = std::chrono::duration<float>(now - last).count();
            last = now;
        }
        app.step(dt);
        game_seconds += dt;
        ++frames;
    }
    if (app.quit_requested()) app.send_quit();
    engine::log_info("Player, stopped after " + std::to_string(frames) + " frames");
    app.shutdown();
    return 0;
}

}  // namespace player
