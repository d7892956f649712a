#pragma once
// Helpers for the bundle tests: a temporary folder, a clean bundle state per test, frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/app/app.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/log/log.h"
#include "engine/render/texture.h"
#include "log_match.h"
#include "engine/scene/world.h"

namespace bundle_test {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("orl_bundle_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A real PNG of that size: a gradient (red across, green up) so decodes can be checked.
inline std::string png(int w, int h) {
    engine::Texture2D t(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.set_pixel(x, y, {float(x) / float(w), float(y) / float(h), 0.5f, 1});
    return engine::encode_png(t);
}

// Whether an error line holds this text.
using test_support::has_error;

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::register_bundle_types();
        engine::World::get().reset();
    }
    void TearDown() override {
        engine::AssetBundle::unload_all(true);
        engine::bundle::unload_unused_assets();
        frame();  // drains loads still pending
        engine::World::get().reset();
    }
    // One frame, with the per-frame bundle step.
    void frame() {
        engine::App::get().step(0.02f);
        engine::bundle::pump();
    }

    TempFolder dir;
    engine::LogCapture log;
};

}  // namespace bundle_test
