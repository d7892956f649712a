#pragma once
// A started host whose script "SoundManager.loadAllSound" registers the cue sheets written under
// the content folder's sound/, read through a real bundle manager in development mode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/log/log.h"
#include "presentation/PresentationTypes.h"
#include "presentation/sound/SoundManager.h"
#include "script/host_fixture.h"

namespace presentation_test {

inline std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames, value); }

// Frame i holds i / frames: a rendered value tells where in the wave the mixer was.
inline std::vector<float> ramp(size_t frames) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = float(i) / float(frames);
    return s;
}

inline std::vector<float> sine(size_t frames, double hz, float amp) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = amp * float(std::sin(2 * 3.14159265358979 * hz * double(i) / engine::audio::output_rate));
    return s;
}

class SoundTest : public script_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        register_presentation_types();
        engine::audio::System::get().reset();
        engine::audio::install_frame_hooks();
        content.write("sound/game.acf", R"({"categories": {"se": 1}, "dspBusSettings": ["DspBusSetting_0"]})");
    }
    void TearDown() override {
        SoundManager::_instance = nullptr;
        engine::audio::System::get().reset();
        HostTest::TearDown();
    }
    // A cue sheet <name>.acb/.awb under sound/, each wave a mono 48 kHz WAV.
    void sheet(const std::string& name, const std::string& cues,
               const std::vector<std::pair<std::string, std::vector<float>>>& waves) {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> bank;
        for (auto& [wave, samples] : waves)
            bank.emplace_back(wave, engine::audio::encode_wav(samples, 1, engine::audio::output_rate));
        auto bytes = engine::audio::WaveBank::build(bank);
        content.write("sound/" + name + ".acb", R"({"cues": )" + cues + "}");
        content.write("sound/" + name + ".awb", std::string(bytes.begin(), bytes.end()));
    }
    // The host, with main defining SoundManager.loadAllSound to load the sheets named (sheet = stem).
    void start_sound_host(const std::vector<std::string>& sheets, const std::string& more = "") {
        std::string data;
        for (auto& s : sheets) data += "['" + s + "'] = '" + s + "', ";
        start_host("SoundManager = { loadAllSound = function() CS.SoundManager.Instance:LoadAllSound('game', {" + data +
                   "}) end }\n" + more + "\nreturn { init = function() end, tick = function() end }");
    }
    // Init through the scripts, then one frame so the sheets finish loading.
    SoundManager& start_service(const std::vector<std::string>& sheets, const std::string& more = "") {
        start_sound_host(sheets, more);
        lua("CS.SoundManager.Init()");
        step();
        return *SoundManager::_instance;
    }
    // Renders blocks straight from the mixer; the left channel.
    std::vector<float> render(int blocks) {
        std::vector<float> left, block(engine::audio::block_frames * 2);
        for (int b = 0; b < blocks; ++b) {
            engine::audio::System::get().render_block(block);
            for (int f = 0; f < engine::audio::block_frames; ++f) left.push_back(block[size_t(f) * 2]);
        }
        return left;
    }
    bool logged_error(const std::string& text) const {
        for (auto& l : log.lines())
            if (l.level == engine::LogLevel::error && l.text.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace presentation_test
