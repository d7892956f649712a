#pragma once
// A fresh application on temporary content and data folders, with log lines captured.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/scene/world.h"

namespace testing_support {

// A folder removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the folder, making its parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);

// Copies the demo's built-in update screen (content/demo/resources/ResUpdate: the screen's
// template and its word tables) into content_dir/resources/ResUpdate, and writes its music into
// content_dir/streaming, the package's files when the app is given no other folder.
void copy_update_screen(const std::filesystem::path& content_dir, const std::filesystem::path& source_root);
#ifdef ORL_SOURCE_DIR
inline void copy_update_screen(const std::filesystem::path& content_dir) {
    copy_update_screen(content_dir, ORL_SOURCE_DIR);
}
#endif

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { engine::App::get().shutdown(); }
    // (Re)starts the app on the same folders, as a restart of the player would.
    void start() { engine::App::get().init({content.path(), data.path(), {}}); }
    void step(int frames = 1, float dt = 0.02f) {
        for (int i = 0; i < frames; ++i) engine::App::get().step(dt);
    }
    // Frames until the condition holds, for work done on other threads; bounded by wall time.
    template <class Pred>
    bool step_until(Pred done, int max_ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    engine::App& app() { return engine::App::get(); }
    engine::World& world() { return engine::World::get(); }

    TempDir content;
    TempDir data;
    engine::LogCapture log;
};

}  // namespace testing_support
