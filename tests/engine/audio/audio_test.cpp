/*
 * Renders the audio system block by block in memory and compares the mixed samples with values
 * worked out by hand. Tests encode short waves, pack them into a bank, queue the bank with a cue
 * list as a cue sheet, and let update() or step() load it before a Player or AudioSource starts a
 * cue. A sheet queued but not yet updated cannot be found, so that order matters. The system is
 * one shared instance and each render continues where the last one stopped, so expected values
 * depend on the calls before them. Flat waves expose gain, ramps expose position, and the log
 * shows why something was refused.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "app_fixture.h"
#include "engine/audio/audio.h"
#include "engine/audio/audio_source.h"
#include "engine/object/game_object.h"

using namespace engine;
using namespace engine::audio;
using testing_support::AppTest;

namespace {

// A flat wave leaves gain as the only unknown: a mixed sample divided by value is the product of
// the volumes applied.
std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames, value); }

std::vector<float> sine(size_t frames, double hz, float amp, int rate = output_rate) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = amp * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

// Frame i holds i / frames, so a rendered value tells where in the wave the mixer was.
std::vector<float> ramp(size_t frames) {
    std::vector<float> s(frames);
    // Frame 0 is exactly zero, so sounding() does not count it, and the last frame stays just
    // below 1. In a ramp of 1200 frames, frame 240 reads 0.2.
    for (size_t i = 0; i < frames; ++i) s[i] = float(i) / float(frames);
    return s;
}

std::vector<uint8_t> mono(const std::vector<float>& s, int rate = output_rate) { return encode_wav(s, 1, rate); }

// Encodes through libsndfile in another container (OGG, AIFF) for the decoder to meet.
std::vector<uint8_t> encode_as(int format, const std::vector<float>& s, int rate = output_rate) {
    // An in-memory file for libsndfile. The seek, read, write and tell callbacks share pos, so it
    // has to move exactly as a file offset would.
    struct Buf {
        std::vector<uint8_t> bytes;
        sf_count_t pos = 0;
    } buf;
    SF_VIRTUAL_IO io{
        [](void* u) { return sf_count_t(static_cast<Buf*>(u)->bytes.size()); },
        [](sf_count_t off, int whence, void* u) {
            auto* b = static_cast<Buf*>(u);
            // SEEK_SET falls to the last branch with base 0. The result is not clamped, so a
            // position past the end is possible and the read and write callbacks have to cope with
            // it.
            b->pos = (whence == SEEK_CUR ? b->pos : whence == SEEK_END ? sf_count_t(b->bytes.size()) : 0) + off;
            return b->pos;
        },
        [](void* p, sf_count_t n, void* u) {
            auto* b = static_cast<Buf*>(u);
            // Limits the read to the bytes left. The outer max turns a position past the end into
            // a read of zero bytes instead of a negative count.
            n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, sf_count_t(b->bytes.size()) - b->pos));
            std::memcpy(p, b->bytes.data() + b->pos, size_t(n));
            b->pos += n;
            return n;
        },
        [](const void* p, sf_count_t n, void* u) {
            auto* b = static_cast<Buf*>(u);
            // Grows the buffer only when the write passes its end, so an encoder that seeks back
            // to rewrite its header overwrites in place and keeps the data behind it.
            if (b->bytes.size() < size_t(b->pos + n)) b->bytes.resize(size_t(b->pos + n));
            std::memcpy(b->bytes.data() + b->pos, p, size_t(n));
            b->pos += n;
            return n;
        },
        [](void* u) { return static_cast<Buf*>(u)->pos; }};
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &buf);
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty vector is returned.
    if (!f) return {};
    sf_writef_float(f, s.data(), sf_count_t(s.size()));
    // Closing writes out what the encoder still holds and completes the header, so the bytes are
    // whole only after this call.
    sf_close(f);
    return buf.bytes;
}

class AudioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Tests that call step() instead of update() count on the frame to load queued sheets and
        // to mix, so the hooks are installed for each test.
        install_frame_hooks();
    }
    System& sys() { return System::get(); }

    // Writes the cue list and bank of a sheet under the content folder and queues it.
    void add_sheet(const std::string& name, const std::string& cues,
                   const std::vector<std::pair<std::string, std::vector<uint8_t>>>& waves) {
        // The bank is binary. Building the string from a pair of iterators keeps its zero bytes,
        // where a conversion from a C string would stop at the first one.
        auto bank = WaveBank::build(waves);
        add_sheet_files(name, cues, std::string(bank.begin(), bank.end()));
    }
    // Takes the bank as raw bytes so that a test can supply a damaged one. cues is pasted in as
    // the JSON value of "cues", so it may also be of the wrong type on purpose.
    void add_sheet_files(const std::string& name, const std::string& cues, const std::string& bank) {
        auto acb = content.write("sound/" + name + ".acb", R"({"cues": )" + cues + "}");
        auto awb = content.write("sound/" + name + ".awb", bank);
        // This only queues the sheet. Errors in either file show up in the log at the next update,
        // not here.
        sys().add_cue_sheet(name, acb, awb);
    }
    // Renders blocks and returns the left channel.
    std::vector<float> render(int blocks) {
        // A block is interleaved stereo, two floats per frame, so the left sample of frame f sits
        // at f * 2. The result holds blocks * block_frames values.
        std::vector<float> left, block(block_frames * 2);
        for (int b = 0; b < blocks; ++b) {
            sys().render_block(block);
            for (int f = 0; f < block_frames; ++f) left.push_back(block[size_t(f) * 2]);
        }
        return left;
    }
    // An error line that starts with head and holds tail.
    bool logged(std::string_view head, std::string_view tail) const {
        // Both parts must occur in the same line, so two unrelated errors cannot satisfy the check
        // together. An empty tail matches any text.
        for (auto& l : log.lines())
            if (l.level == LogLevel::error && l.text.starts_with(head) && l.text.find(tail) != std::string::npos) return true;
        return false;
    }
    // Counts samples that are not silent, which gives the length of a sound wherever it begins.
    // The small threshold keeps rounding residue from counting.
    static size_t sounding(const std::vector<float>& s) {
        size_t n = 0;
        for (float v : s) n += std::abs(v) > 1e-6f;
        return n;
    }
};

TEST(WaveBankTest, DecodesWavAndOggEntriesByName) {
    std::vector<float> stereo;
    // One frame per pass, left 0.25 and right -0.5. Samples are interleaved, so samples[21]
    // checked below is the right channel of frame 10.
    for (int i = 0; i < 100; ++i) stereo.push_back(0.25f), stereo.push_back(-0.5f);
    auto bytes = WaveBank::build({{"dc", mono(constant(1000, 0.5f), 22050)},
                                  {"st", encode_wav(stereo, 2, 44100)},
                                  {"tone", encode_as(SF_FORMAT_OGG | SF_FORMAT_VORBIS, sine(4800, 440, 0.5f))}});
    std::string error;
    auto bank = WaveBank::parse(bytes, error);
    ASSERT_TRUE(bank) << error;
    EXPECT_EQ(bank->size(), 3u);
    auto dc = bank->find("dc");
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->channels, 1);
    // The wave keeps its own rate and its 1000 frames; parsing a bank does not convert it to the
    // output rate.
    EXPECT_EQ(dc->sample_rate, 22050);
    EXPECT_EQ(dc->frames(), 1000u);
    EXPECT_NEAR(dc->samples[500], 0.5f, 1e-3);
    auto st = bank->find("st");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->channels, 2);
    EXPECT_NEAR(st->samples[21], -0.5f, 1e-3);
    auto tone = bank->find("tone");
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->sample_rate, output_rate);
    // Vorbis is lossy and works in blocks, so the length gets a small tolerance and the sample
    // values are not compared.
    EXPECT_NEAR(double(tone->frames()), 4800, 10);
    EXPECT_FALSE(bank->find("missing"));
}

TEST(WaveBankTest, RefusesDamagedBanks) {
    auto good = WaveBank::build({{"a", mono(constant(100, 0.1f))}});
    // Edits a copy, so every case starts from the same valid bank and has just the one defect.
    auto with = [&](auto edit) {
        auto b = good;
        edit(b);
        return b;
    };
    // The message is matched as a substring, so a case must fail for its own reason. Setting byte
    // 11 makes the entry count enormous, and that has to be reported as a truncated index rather
    // than acted on.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a wave bank"},
        {"bad magic", with([](auto& b) { b[0] = 'X'; }), "not a wave bank"},
        {"other version", with([](auto& b) { b[4] = 9; }), "version 9"},
        {"huge count", with([](auto& b) { b[11] = 0x7f; }), "truncated wave bank index"},
        {"cut in the data", with([](auto& b) { b.resize(b.size() - 10); }), "past the end"},
        {"cut in the index", with([](auto& b) { b.resize(16); }), "truncated"},
        {"not audio", WaveBank::build({{"x", std::vector<uint8_t>(64, 7)}}), "not a readable WAV or OGG"},
        {"unsupported format", WaveBank::build({{"x", encode_as(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, constant(64, 0.1f))}}),
         "unsupported audio format"},
        {"cut wav", WaveBank::build({{"x", [] { auto w = mono(constant(64, 0.1f)); w.resize(30); return w; }()}}),
         "not a readable WAV or OGG"},
    };
    for (auto& c : cases) {
        // A new string for each case keeps the previous message from satisfying the check.
        std::string error;
        EXPECT_FALSE(WaveBank::parse(c.bytes, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(AudioTest, CueSheetLoadsAtTheNextFrameAndBadSheetsAreRefused) {
    add_sheet("se", R"([{"name": "click", "wave": "c", "category": "se"}])", {{"c", mono(constant(480, 0.5f))}});
    add_sheet("bad", R"([{"name": "x", "wave": "nope"}])", {{"c", mono(constant(480, 0.5f))}});
    // Five bytes carry the right first letters but are too short for a bank header, so the
    // expected message is the same as for a wrong one.
    add_sheet_files("trunc", R"([{"name": "x", "wave": "c"}])", "WBNK\x01");
    sys().add_cue_sheet("gone", content.path() / "none.acb", content.path() / "none.awb");
    // All four sheets are still queued here, and even the good one is invisible until the frame
    // runs.
    EXPECT_TRUE(sys().cue_sheets_loading());
    EXPECT_FALSE(sys().find_cue_sheet("se"));
    step();
    EXPECT_FALSE(sys().cue_sheets_loading());
    auto* se = sys().find_cue_sheet("se");
    ASSERT_TRUE(se);
    auto* click = se->find_cue("click");
    ASSERT_TRUE(click);
    // 480 frames at 48000 Hz are 10 ms.
    EXPECT_NEAR(click->length_ms, 10.0, 1e-9);
    EXPECT_FALSE(se->find_cue("other"));
    EXPECT_FALSE(sys().find_cue_sheet("bad"));
    EXPECT_TRUE(logged("Audio, cue sheet \"bad\" not loaded: ", "cue \"x\" names wave \"nope\" that the bank does not hold"));
    EXPECT_TRUE(logged("Audio, cue sheet \"trunc\" not loaded: ", "not a wave bank"));
    EXPECT_TRUE(logged("Audio, cue sheet \"gone\" not loaded: cannot read", ""));
    // One line for each of the three refused sheets and none for the good one.
    EXPECT_EQ(log.count(LogLevel::error), 3u);

    // In order: no wave, a negative volume, an object where the array belongs, an element that is
    // not an object, and two cues of one name.
    for (const char* cues : {R"([{"name": "x"}])", R"([{"name": "x", "wave": "c", "volume": -1}])", R"({})", R"([1])",
                             R"([{"name": "x", "wave": "c"}, {"name": "x", "wave": "c"}])"}) {
        // Clearing first makes the count of 1 apply to this case alone.
        log.clear();
        add_sheet("m", cues, {{"c", mono(constant(10, 0.5f))}});
        sys().update();
        EXPECT_FALSE(sys().find_cue_sheet("m")) << cues;
        EXPECT_EQ(log.count(LogLevel::error), 1u) << cues;
    }

    sys().remove_cue_sheet("se");
    EXPECT_FALSE(sys().find_cue_sheet("se"));
}

TEST_F(AudioTest, ConfigurationSetsCategoriesAndBusSettings) {
    auto acf = content.write("sound/game.acf", R"({"categories": {"se": 0.25}, "dspBusSettings": ["DspBusSetting_0"]})");
    ASSERT_TRUE(sys().register_config(acf));
    EXPECT_FLOAT_EQ(sys().category_volume("se"), 0.25f);
    EXPECT_EQ(sys().dsp_bus_settings(), std::vector<std::string>{"DspBusSetting_0"});
    EXPECT_FALSE(sys().register_config(content.write("sound/bad.acf", R"({"categories": {"se": "x"}})")));
    EXPECT_FALSE(sys().register_config(content.path() / "missing.acf"));
    EXPECT_FALSE(sys().register_config(content.write("sound/trunc.acf", R"({"categ)")));
    EXPECT_EQ(log.count(LogLevel::error), 3u);
    EXPECT_FLOAT_EQ(sys().category_volume("se"), 0.25f);  // a refused file changes nothing

    auto* main = GameObject::create("SoundManager")->add_component<AudioMain>();
    main->set_dsp_bus_setting("DspBusSetting_0");
    EXPECT_EQ(main->dsp_bus_setting(), "DspBusSetting_0");
    // A name missing from the configuration leaves the earlier setting in force and logs a
    // warning, not an error.
    main->set_dsp_bus_setting("Other");
    EXPECT_EQ(main->dsp_bus_setting(), "DspBusSetting_0");
    EXPECT_TRUE(log.contains(LogLevel::warning, "Audio, the configuration has no bus setting \"Other\""));
}

TEST_F(AudioTest, VolumeCombinesCueSourceAndCategoryAndFadesBySample) {
    add_sheet("se", R"([{"name": "dc", "wave": "dc", "volume": 0.8, "category": "se"}])",
              {{"dc", mono(constant(48000, 0.5f))}});
    sys().update();
    sys().set_category_volume("se", 0.5f);
    Player p;
    p.set_cue("se", "dc");
    p.set_volume(0.5f);
    p.attach_fader();
    p.set_fade_in_time(10);         // 480 frames
    p.set_pre_delay_time(2.5f);     // 120 frames
    p.start();
    auto out = render(4);
    // Wave level 0.5, cue 0.8, category 0.5 and player 0.5 multiply to 0.1.
    const float full = 0.5f * 0.8f * 0.5f * 0.5f;
    // The fade starts after the delay, not during it: frames 0 to 119 are silent, frame 120 has
    // gain 0, frame 360 is halfway at 0.05, and frame 600 reaches 0.1.
    EXPECT_EQ(out[119], 0.0f);
    EXPECT_NEAR(out[120], 0.0f, 1e-6);
    EXPECT_NEAR(out[120 + 240], full * 0.5f, 1e-4);
    EXPECT_NEAR(out[120 + 480], full, 1e-4);
    EXPECT_NEAR(out[1000], full, 1e-4);
    // The volume applies to what plays; the category too.
    p.set_volume(1.0f);
    sys().set_category_volume("se", 1.0f);
    // The new volumes hold from the first sample of the next block, with no glide: 0.5 * 0.8 is
    // 0.4.
    EXPECT_NEAR(render(1)[0], 0.5f * 0.8f, 1e-4);
    // Stop with a fade-out: linear to silence over 240 frames, then the voice is gone.
    p.set_fade_out_time(5);
    p.stop();
    // The player reports stopped at once, although its voice goes on sounding until the fade-out
    // ends.
    EXPECT_EQ(p.status(), Status::stopped);
    out = render(2);
    EXPECT_NEAR(out[0], 0.4f, 1e-4);
    EXPECT_NEAR(out[120], 0.2f, 1e-4);
    // The gain falls from 1 at frame 0 to 0 at frame 240, so frames 0 to 239 are audible. Two
    // blocks, 512 frames, leave room to see the silence after them.
    EXPECT_EQ(sounding(out), 240u);
    EXPECT_EQ(sys().voice_count(), 0u);
    // Without a fader the same stop is immediate.
    p.detach_fader();
    p.start();
    // One block gets past the 120-frame delay, so the stop below cuts off a voice that is really
    // sounding.
    render(1);
    p.set_fade_out_time(5);
    p.stop();
    EXPECT_EQ(sounding(render(1)), 0u);
}

TEST_F(AudioTest, TimeStretchRatioSetsThePlayedSpanOnAStretchingPool) {
    add_sheet("se", R"([{"name": "a", "wave": "a"}])", {{"a", mono(constant(4800, 0.5f))}});
    sys().update();
    sys().create_voice_pool({.voices = 1, .max_channels = 2, .max_sampling_rate = 64000, .streaming = true, .id = 2101});
    sys().attach_time_stretch(2101);
    sys().create_voice_pool({.voices = 4, .id = 7});
    // On the pool with time stretch the span is ratio * 4800 frames, so 0.5 gives 2400 and 2 gives
    // 9600. Pool 7 has no stretch attached and 0 is not one of the pools made here, so both ignore
    // the ratio.
    struct Case {
        uint32_t pool;
        float ratio;
        double frames;
    } cases[] = {{2101, 1, 4800}, {2101, 0.5f, 2400}, {2101, 2, 9600}, {7, 0.5f, 4800}, {0, 2, 4800}};
    for (auto c : cases) {
        Player p;
        p.set_cue("se", "a");
        p.set_voice_pool_identifier(c.pool);
        p.set_time_stretch_ratio(c.ratio);
        p.start();
        // 60 blocks are 15360 frames, more than the longest case, so the cue has ended when the
        // status is read. That also frees the only voice of pool 2101 for the next case.
        EXPECT_NEAR(double(sounding(render(60))), c.frames, 2) << c.pool << " " << c.ratio;
        EXPECT_EQ(p.status(), Status::ended);
    }
}

TEST_F(AudioTest, StatusTimeLoopAndStartTime) {
    add_sheet("se",
              R"([{"name": "once", "wave": "r"}, {"name": "loop", "wave": "r", "loop": true, "loopStart": 10, "loopEnd": 20}])",
              {{"r", mono(ramp(1200))}});  // 25 ms
    sys().update();
    Player p;
    EXPECT_EQ(p.status(), Status::stopped);
    p.set_cue("se", "once");
    p.set_start_time(5);  // frame 240
    Playback pb = p.start();
    // A started cue stays in preparing until the first block is mixed.
    EXPECT_EQ(p.status(), Status::preparing);
    EXPECT_EQ(pb.status(), Playback::Status::preparing);
    auto out = render(1);
    EXPECT_EQ(p.status(), Status::playing);
    EXPECT_EQ(pb.status(), Playback::Status::playing);
    EXPECT_NEAR(out[0], 240.0f / 1200, 1e-3);
    // Time counts what was played, not the place in the wave: 256 frames give 5 ms after integer
    // division, while the position, 240 + 256 = 496, would give 10.
    EXPECT_EQ(pb.time_ms(), 256 * 1000 / output_rate);
    out = render(4);
    // 704 frames remain after the start offset and the first block, and the four blocks rendered
    // cover 1024.
    EXPECT_EQ(sounding(out), 1200u - 240u - 256u);
    EXPECT_EQ(p.status(), Status::ended);
    EXPECT_EQ(pb.status(), Playback::Status::removed);
    EXPECT_EQ(pb.time_ms(), -1);

    // Loop between 10 and 20 ms: frames 480..959 over and over, never ending.
    p.set_cue("se", "loop");
    // Settings outlive a start, so the 5 ms offset from above has to be reset.
    p.set_start_time(0);
    p.start();
    out = render(20);
    // The first pass plays frames 0 to 959, including the part before the loop. Frame 960 then
    // jumps back to 480, and so does every 480th frame after it.
    EXPECT_NEAR(out[959], 959.0f / 1200, 1e-3);
    EXPECT_NEAR(out[960], 480.0f / 1200, 1e-3);
    EXPECT_NEAR(out[960 + 480], 480.0f / 1200, 1e-3);
    EXPECT_EQ(p.status(), Status::playing);
    // The source's loop flag loops a cue that does not.
    p.stop();
    Player q;
    q.set_cue("se", "once");
    q.set_loop(true);
    q.start();
    out = render(10);
    // Without loop points the whole wave repeats, so output frame 1200 is wave frame 0 again.
    EXPECT_NEAR(out[1200], 0.0f, 1e-3);
    EXPECT_NEAR(out[1201], 1.0f / 1200, 1e-3);
    EXPECT_EQ(q.status(), Status::playing);
}

TEST_F(AudioTest, PauseHoldsPositionAndTime) {
    add_sheet("se", R"([{"name": "r", "wave": "r"}])", {{"r", mono(ramp(4800))}});
    sys().update();
    Player p;
    p.set_cue("se", "r");
    Playback pb = p.start();
    render(2);
    p.pause(true);
    EXPECT_TRUE(p.is_paused());
    EXPECT_EQ(sounding(render(3)), 0u);
    // Two blocks, 512 frames, come to 10 ms; the three blocks rendered during the pause add
    // nothing.
    EXPECT_EQ(pb.time_ms(), 512 * 1000 / output_rate);
    p.pause(false);
    auto out = render(1);
    // Playback resumes at frame 512, the one after the last frame heard.
    EXPECT_NEAR(out[0], 512.0f / 4800, 1e-3);
}

TEST_F(AudioTest, RefusedStartsReportErrorAndFullPoolsStealTheOldestVoice) {
    add_sheet("se", R"([{"name": "a", "wave": "a"}])", {{"a", mono(constant(48000, 0.25f))}});
    sys().update();
    Player p;
    p.set_cue("none", "a");
    EXPECT_EQ(p.start().status(), Playback::Status::removed);
    EXPECT_EQ(p.status(), Status::error);
    p.set_cue("se", "b");
    p.start();
    EXPECT_TRUE(log.contains(LogLevel::error, "Audio, no cue sheet named \"none\" is loaded"));
    EXPECT_TRUE(log.contains(LogLevel::error, "Audio, cue sheet \"se\" has no cue \"b\""));
    // A refused start takes no voice.
    EXPECT_EQ(sys().voice_count(), 0u);

    sys().create_voice_pool({.voices = 1, .id = 2104});
    Player a, b;
    for (Player* x : {&a, &b}) x->set_cue("se", "a"), x->set_voice_pool_identifier(2104);
    a.start();
    b.start();
    EXPECT_EQ(sys().voice_count(), 1u);
    // The pool has one voice, so starting b takes it from a, which then counts as ended and not as
    // failed.
    EXPECT_EQ(a.status(), Status::ended);
    // 0.25 is one voice alone; both together would give 0.5.
    EXPECT_NEAR(render(1)[10], 0.25f, 1e-3);
    // A destroyed player takes its voices along.
    { Player c; c.set_cue("se", "a"), c.start(); }
    // The voice of c is gone by the next block. The one still counted belongs to b.
    render(1);
    EXPECT_EQ(sys().voice_count(), 1u);
}

TEST_F(AudioTest, SpectrumOfAPureToneLandsInItsBand) {
    struct Case {
        double hz;
        int band;
    } cases[] = {{100, 0}, {440, 2}, {3000, 5}, {7000, 6}, {12000, 7}};
    for (auto c : cases) {
        // Each round queues another wave under the same sheet name, so the previous sheet and
        // voices are cleared first.
        sys().reset();
        // One second holds a whole number of cycles at each of these frequencies, so the loop
        // point makes no click that would leak into other bands.
        add_sheet("v", R"([{"name": "t", "wave": "t", "loop": true}])", {{"t", mono(sine(48000, c.hz, 0.5f))}});
        sys().update();
        Player p;
        OutputAnalyzer an;
        an.attach(p);
        float levels[spectrum_bands];
        an.spectrum_levels(levels);
        // The array starts uninitialized, so this also checks that every band is written when
        // nothing has played.
        for (float l : levels) EXPECT_EQ(l, 0.0f);
        p.set_cue("v", "t");
        p.start();
        render(8);
        an.spectrum_levels(levels);
        for (int b = 0; b < spectrum_bands; ++b) {
            if (b == c.band)
                EXPECT_NEAR(levels[b], 0.5f, 0.1f) << c.hz;
            else
                EXPECT_LT(levels[b], 0.05f) << c.hz << " band " << b;
        }
        an.detach();
    }
}

TEST_F(AudioTest, RecordingWritesTheMixAsA16BitWav) {
    add_sheet("se", R"([{"name": "a", "wave": "a"}])", {{"a", mono(constant(48000, 0.5f))}});
    sys().update();
    auto path = data.path() / "mix.wav";
    ASSERT_TRUE(sys().record_to(path));
    AudioSource* src = GameObject::create("s")->add_component<AudioSource>();
    src->cue_sheet = "se";
    src->cue_name = "a";
    src->volume = 0.5f;
    src->play();
    // 48000 / 256 is 187.5, and the half block left over is not mixed, which gives 47872 frames.
    step(10, 0.1f);  // one second: 187 whole blocks
    sys().finish_recording();
    // The file is read only after finish_recording(), when the recording is complete.
    auto bytes = testing_support::read_file(path);
    std::string error;
    auto wave = decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
    ASSERT_TRUE(wave) << error;
    EXPECT_EQ(wave->channels, 2);
    EXPECT_EQ(wave->sample_rate, output_rate);
    EXPECT_EQ(wave->frames(), size_t(output_rate / block_frames) * block_frames);
    // Samples are interleaved, so index 1000 is the left channel of frame 500: wave 0.5 times
    // source volume 0.5.
    EXPECT_NEAR(wave->samples[1000], 0.25f, 1e-3);
    // A 44-byte header, then four bytes per frame: two channels of 16 bits.
    EXPECT_EQ(bytes.size(), 44 + wave->frames() * 4);
}

TEST_F(AudioTest, RelativePathsAndClipsLieInThePackagesContentFiles) {
    auto bank = WaveBank::build({{"w", mono(constant(4800, 0.5f))}});
    content.write("streaming/_mossAB/sound/a.acb", R"({"cues": [{"name": "c", "wave": "w"}]})");
    content.write("streaming/_mossAB/sound/a.awb", std::string(bank.begin(), bank.end()));
    // The paths given here leave out "streaming/", the folder under which the files were written.
    sys().add_cue_sheet("a", "_mossAB/sound/a.acb", "_mossAB/sound/a.awb");
    step();
    EXPECT_TRUE(sys().find_cue_sheet("a"));
    // A built-in clip: its cue sheet of the same path, its cue the path's last part.
    content.write("streaming/Menu/theme.acb", R"({"cues": [{"name": "theme", "wave": "w"}]})");
    content.write("streaming/Menu/theme.awb", std::string(bank.begin(), bank.end()));
    auto go = GameObject::create("music");
    auto* src = go->add_component<AudioSource>();
    src->clip = "Menu/theme";
    src->play();
    // No update() or step() runs after the clip is set, so play() itself has to load the sheet.
    EXPECT_EQ(src->status(), Status::preparing);
    EXPECT_NEAR(render(1)[5], 0.5f, 1e-3f);
    src->clip = "Menu/none";
    src->play();
    EXPECT_EQ(src->status(), Status::error);
    // A clip's sheet is registered under "clip:" plus its path, which is the name that appears in
    // the log.
    EXPECT_TRUE(logged("Audio, cue sheet \"clip:Menu/none\" not loaded", "cannot read"));
}

}  // namespace
