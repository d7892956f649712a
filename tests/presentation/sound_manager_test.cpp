/*
 * Checks the sound service from two sides: the sources and bookkeeping it holds, and the samples
 * the mixer puts out. A test usually starts the host, creates the service through the scripts and
 * steps one frame, because the sheets finish loading at that update. Time then moves in two ways.
 * render pulls blocks straight from the mixer and runs no host frame, while step runs the frames
 * in which loading and end callbacks advance. A sound can therefore have ended in the mixer before
 * the service has noticed, and some tests rely on that gap. The instance and the audio system are
 * global, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include "engine/object/game_object.h"
#include "sound_fixture.h"

using presentation_test::constant;
using presentation_test::ramp;
using presentation_test::sine;
using presentation_test::SoundTest;
namespace audio = engine::audio;

namespace {

constexpr int kBlock = audio::block_frames;

// "ui": a 0.5 constant "dc" of 2000 frames, a "ramp" of 48000 frames and a 1 kHz "tone".
class SoundManagerTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        // Written before a host starts, because the sheets are read when the service is created.
        // At 48 kHz "dc" lasts about 42 ms and "long" a full second at the same level, so a test
        // picks between them by whether the sound should end.
        sheet("ui",
              R"([{"name": "dc", "wave": "dc", "category": "se"}, {"name": "ramp", "wave": "ramp"},
                  {"name": "tone", "wave": "tone"}, {"name": "long", "wave": "long"}])",
              {{"dc", constant(2000, 0.5f)}, {"ramp", ramp(48000)}, {"tone", sine(48000, 1000, 0.8f)},
               {"long", constant(48000, 0.5f)}});
    }
};

TEST_F(SoundManagerTest, CreationAsksTheScriptsAndPlaysOnlyOnceTheSheetsHaveLoaded) {
    // Uses start_sound_host rather than start_service, which would step a frame and so skip the
    // loading state checked below.
    start_sound_host({"ui"}, "played = nil");
    lua("CS.SoundManager.Init()");
    auto& sm = *SoundManager::_instance;
    EXPECT_EQ(sm.game_object()->name(), "SoundManager");
    ASSERT_TRUE(sm._criAtom);
    EXPECT_EQ(sm._criAtom->dsp_bus_setting(), "DspBusSetting_0");
    EXPECT_EQ(sm._criAtom->config_file, (content.path() / "sound/game.acf").string());
    ASSERT_TRUE(sm._atomSourceBGM && sm._atomSourceStoryVoice);
    EXPECT_TRUE(sm._atomSourceBGM->player().has_fader());
    EXPECT_EQ(sm.levelData_StoryVoice.size(), 8u);
    // Loading: refused with its message, not queued.
    EXPECT_EQ(lua("return tostring(CS.SoundManager.Instance:PlayCustomSound('ui', 'dc'))"), "nil");
    EXPECT_TRUE(logged_error("SoundManager.Play, 音效资源未加载完成"));
    step();
    // The play refused during loading has left nothing behind that starts once the sheets are in.
    EXPECT_EQ(audio::System::get().voice_count(), 0u);
    // Loaded at the middleware's update: plays, and survives a scene load.
    EXPECT_EQ(lua("return CS.SoundManager.Instance:PlayCustomSound('ui', 'dc').cueName"), "dc");
    EXPECT_EQ(audio::System::get().voice_count(), 1u);
    EXPECT_EQ(sm.game_object()->scene(), world().kept_scene());
}

TEST_F(SoundManagerTest, VolumesCombineAndClamp) {
    auto& sm = start_service({"ui"});
    // Main starts at 0.5 and the music carries a fixed factor of 0.8, so 0.5 x 1 x 0.8 = 0.4.
    // Effects and voice have no such factor and give 0.5.
    EXPECT_FLOAT_EQ(sm.get_RealBgmVolume(), 0.4f);
    EXPECT_FLOAT_EQ(sm.get_RealSoundVolume(), 0.5f);
    EXPECT_FLOAT_EQ(sm.get_RealVoiceVolume(), 0.5f);
    auto* fx = sm.PlayCustomSound("ui", "dc");
    ASSERT_TRUE(fx);
    EXPECT_FLOAT_EQ(fx->volume, 0.5f);
    auto out = render(1);
    EXPECT_NEAR(out[10], 0.25f, 1e-3f);  // 0.5 wave x 0.5
    // The third argument scales this one play: 0.5 wave x 0.5 real volume x 0.5 = 0.125. It is
    // added to the first sound, which is still running on its own source.
    sm.PlayCustomSound("ui", "dc", 0.5f);
    EXPECT_NEAR(render(1)[10], 0.25f + 0.125f, 1e-3f);

    struct Case {
        float in, main;
    } cases[] = {{1.5f, 1}, {-1, 0}, {0.3f, 0.3f}};
    for (auto c : cases) {
        sm.set_MainVolume(c.in);
        EXPECT_FLOAT_EQ(sm.get_MainVolume(), c.main) << c.in;
    }
    // Re-applying replaces each source's per-play factor.
    sm.set_MainVolume(1);
    // The second source was started at 0.5 x 0.5 = 0.25. It ends at 1.0, not 0.5, because the
    // setter writes the plain effect volume to every listed source.
    for (auto& s : sm._criAtomSourceList) EXPECT_FLOAT_EQ(s->volume, 1.0f);
    EXPECT_FLOAT_EQ(sm._atomSourceBGM->volume, 0.8f);
    sm.set_SoundVolume(0.25f);
    for (auto& s : sm._criAtomSourceList) EXPECT_FLOAT_EQ(s->volume, 0.25f);
    sm.set_VoiceVolume(2);
    EXPECT_FLOAT_EQ(sm._atomSourceStoryVoice->volume, 1.0f);
    // The script property goes through the same product, with main now at 1: 1 x 0.5 x 0.8 = 0.4.
    // The comparison is made in Lua with a tolerance because the value is a rounded float.
    EXPECT_EQ(lua("local m = CS.SoundManager.Instance; m.BgmVolume = 0.5; return tostring(math.abs(m.RealBgmVolume - 0.4) < 1e-6)"),
              "true");
}

TEST_F(SoundManagerTest, SpeedIsThePlayRateAndClamps) {
    auto& sm = start_service({"ui"});
    struct Case {
        float speed, stored;
    } cases[] = {{2, 2}, {0.1f, 0.5f}, {9, 4}};
    for (auto c : cases) {
        sm.set_Speed(c.speed);
        EXPECT_FLOAT_EQ(sm.get_Speed(), c.stored);
    }
    // Speed 2 on the voice's time-stretched pool: one block covers twice its frames.
    sm.set_Speed(2);
    ASSERT_TRUE(sm.PlayStoryVoice("ui", "ramp"));
    auto out = render(1);
    // The ramp's value divided by the 0.5 voice volume gives the position in the wave. Output
    // frame kBlock - 1 must have read wave frame 2 x (kBlock - 1).
    EXPECT_NEAR(out[kBlock - 1] / 0.5f, 2.0f * (kBlock - 1) / 48000.0f, 1e-4f);
    // Sounds already playing keep their rate.
    sm.set_Speed(1);
    out = render(1);
    // The next block picks up at wave frame 2 x kBlock, where the last one stopped, so changing
    // the speed neither restarts nor moves the sound.
    EXPECT_NEAR(out[0] / 0.5f, 2.0f * kBlock / 48000.0f, 1e-4f);
}

TEST_F(SoundManagerTest, PreDelayAndFadeInCountInSamples) {
    auto& sm = start_service({"ui"});
    // 10 ms of delay is 480 silent frames, then a 10 ms fade-in (10.9 ms cut to 10).
    ASSERT_TRUE(sm.PlayCustomSound("ui", "long", 1, false, 0, 0.0109f, {}, 0.01f));
    auto out = render(8);
    EXPECT_EQ(out[479], 0.0f);
    // Halfway through the 480-frame fade the gain is 0.5, on a full level of 0.5 wave x 0.5 volume
    // = 0.25.
    EXPECT_NEAR(out[480 + 240], 0.25f * 0.5f, 1e-3f);
    // Frame 490 of the fade-in tells the cut length apart: an uncut 10.9 ms fade of about 523
    // frames would still be near 0.234 here, outside the tolerance.
    EXPECT_NEAR(out[480 + 480 + 10], 0.25f, 1e-3f);
    // A fade-out stop ramps down over its frames and then the source is free.
    auto* src = sm._criAtomSourceList[0].get();
    sm.StopSound(src, 0.01f);
    out = render(1);
    // The fade-out also lasts 480 frames, so frame 240 is at half of 0.25.
    EXPECT_NEAR(out[240], 0.125f, 5e-3f);
    render(1);
    EXPECT_EQ(render(1)[0], 0.0f);
    EXPECT_EQ(src->status(), audio::Status::stopped);
}

// Asking for the music that is already set must not restart it. The start time shows the
// difference: it stays the same on a resume and grows on a real play.
TEST_F(SoundManagerTest, BgmAlreadySetOnlyResumesAndPlaysAgainAfterStop) {
    auto& sm = start_service({"ui"});
    auto* bgm = sm._atomSourceBGM.get();
    sm.PlayBGM("ui", "long", 1, true);
    ASSERT_TRUE(bgm->start_time());
    double first = *bgm->start_time();
    // Lets time pass, so that a restart would give a later start time than the first.
    step(3);
    sm.PauseBGM(true);
    sm.PlayBGM("ui", "long", 1, true);
    EXPECT_EQ(*bgm->start_time(), first);
    EXPECT_FALSE(bgm->player().is_paused());
    sm.StopBGM();
    // The cleared cue name is what makes the next PlayBGM a fresh start instead of a resume.
    EXPECT_EQ(bgm->cue_name, "");
    step();
    sm.PlayBGM("ui", "long", 1, true);
    EXPECT_GT(*bgm->start_time(), first);
    EXPECT_FLOAT_EQ(bgm->volume, 0.4f);
}

// Music differs from effects here: a request made during loading is held and carried out later,
// without the "not loaded" error that an effect play gets.
TEST_F(SoundManagerTest, BgmAskedForWhileLoadingWaitsForTheSheets) {
    start_sound_host({"ui"});
    lua("CS.SoundManager.Init(); CS.SoundManager.Instance:PlayBGM('ui', 'long')");
    auto& sm = *SoundManager::_instance;
    EXPECT_EQ(sm._atomSourceBGM->cue_name, "");
    step(2);
    EXPECT_EQ(sm._atomSourceBGM->cue_name, "long");
    EXPECT_FALSE(logged_error("未加载完成"));
}

TEST_F(SoundManagerTest, EffectSourcesAreReusedInListOrder) {
    auto& sm = start_service({"ui"});
    auto* a = sm.PlayCustomSound("ui", "dc");
    auto* b = sm.PlayCustomSound("ui", "long");
    auto* c = sm.PlayCustomSound("ui", "dc");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(sm._criAtomSourceList.size(), 3u);
    EXPECT_NE(a, c);
    render(10);  // the two short ones end
    // Both a and c are free by now, and the search takes the first free source in the list, so no
    // fourth one is made.
    EXPECT_EQ(sm.PlayCustomSound("ui", "long"), a);
    EXPECT_EQ(sm._criAtomSourceList.size(), 3u);
    // StopSoundByName and StopAllSound reach listed sources only; Clear forgets them.
    sm.StopSoundByName("ui", "long");
    EXPECT_EQ(b->status(), audio::Status::stopped);
    // The stop goes by sheet and cue name, so it reaches both sources playing "long", whichever
    // play started them.
    EXPECT_EQ(a->status(), audio::Status::stopped);
    auto* d = sm.PlayCustomSound("ui", "long");
    sm.Clear();
    sm.StopAllSound();
    render(1);
    // Clear only empties the list. The source keeps sounding, but the service no longer finds it
    // to stop or reuse, so the next play has to make a new one.
    EXPECT_EQ(d->status(), audio::Status::playing);
    EXPECT_NE(sm.PlayCustomSound("ui", "dc"), a);
    EXPECT_EQ(sm._criAtomSourceList.size(), 1u);
}

TEST_F(SoundManagerTest, EndCallbackRunsOnceAtTheEndAndAChainedPlayKeepsItsOwn) {
    // The callback chains a second play on the voice source; that play's callback must stay
    // reachable, so StopEndCallbackCoroutine can cancel it.
    auto& sm = start_service({"ui"}, R"(
        ends = 0
        function chain()
            ends = ends + 1
            if ends == 1 then
                CS.SoundManager.Instance:PlayStoryVoice('ui', 'dc', 1, false, 0, 0, chain)
            end
        end)");
    lua("CS.SoundManager.Instance:PlayStoryVoice('ui', 'dc', 1, false, 0, 0, chain)");
    // Pending end routines are keyed by the source's instance id, so both plays in this chain use
    // the same key.
    int32_t key = sm._atomSourceStoryVoice->instance_id();
    EXPECT_EQ(sm._playEndCoroutines.count(key), 1u);
    step(5);  // 2000 frames end within the first 0.1 s
    EXPECT_EQ(lua("return tostring(ends)"), "1");
    // The entry now belongs to the second play. If the first routine removed the key after running
    // its callback, it would drop the newer entry and the cancel below would find nothing.
    ASSERT_EQ(sm._playEndCoroutines.count(key), 1u);
    sm.StopEndCallbackCoroutine(sm._atomSourceStoryVoice.get());
    step(10);
    EXPECT_EQ(lua("return tostring(ends)"), "1");
    EXPECT_TRUE(sm._playEndCoroutines.empty());
}

TEST_F(SoundManagerTest, LoopStoppedAndSupersededSoundsNeverRunTheirCallbacks) {
    auto& sm = start_service({"ui"});
    int looped = 0, stopped = 0, superseded = 0, reused = 0;
    // The loop keeps the first source busy for the whole test, so the plays below share the second
    // one.
    sm.PlayCustomSound("ui", "dc", 1, true, 0, 0, [&] { ++looped; });
    auto* s = sm.PlayCustomSound("ui", "dc", 1, false, 0, 0, [&] { ++stopped; });
    sm.StopSound(s);
    auto* t = sm.PlayCustomSound("ui", "dc", 1, false, 0, 0, [&] { ++superseded; });
    EXPECT_EQ(t, s);  // a stopped source is free
    render(10);  // ended, but its routine has not looked yet: the source is free for the next play
    EXPECT_EQ(sm.PlayCustomSound("ui", "dc", 1, false, 0, 0, [&] { ++reused; }), t);
    step(20);
    EXPECT_EQ(looped, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(superseded, 0);
    // Four plays carried callbacks, but only the last one on the shared source ran to an end that
    // its own routine saw.
    EXPECT_EQ(reused, 1);
}

// A refused play returns null, and its callback is dropped rather than run at once, so callers
// cannot rely on it to continue a sequence.
TEST_F(SoundManagerTest, RefusedPlaysLogAndNeverCallBack) {
    auto& sm = start_service({"ui"});
    int called = 0;
    EXPECT_EQ(sm.PlayCustomSound("nope", "dc", 1, false, 0, 0, [&] { ++called; }), nullptr);
    EXPECT_TRUE(logged_error("SoundManager.Play, NOT find cueSheet named nope"));
    EXPECT_EQ(sm.PlayStoryVoice("ui", "nope", 1, false, 0, 0, [&] { ++called; }), nullptr);
    EXPECT_TRUE(logged_error("SoundManager.Play, NOT find cue named nope int cueSheet ui"));
    step(10);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(sm._playEndCoroutines.empty());
}

TEST_F(SoundManagerTest, DamagedSheetsAreNotLoadedAndTheirSoundsRefused) {
    // This sheet's cue names a wave that its empty bank does not hold.
    sheet("bad", R"([{"name": "x", "wave": "x"}])", {});
    content.write("sound/cut.acb", R"({"cues": [{"name": "x", "wave": "x"}]})");
    auto bank = audio::WaveBank::build({{"x", audio::encode_wav(constant(100, 0.1f), 1, 48000)}});
    // Keeps only the first 20 bytes of a valid bank, so the file exists but is incomplete.
    content.write("sound/cut.awb", std::string(bank.begin(), bank.begin() + 20));
    auto& sm = start_service({"ui", "bad", "cut"});
    EXPECT_TRUE(logged_error("Audio, cue sheet \"bad\" not loaded"));
    EXPECT_TRUE(logged_error("Audio, cue sheet \"cut\" not loaded"));
    EXPECT_EQ(sm.PlayCustomSound("cut", "x"), nullptr);
    EXPECT_TRUE(logged_error("NOT find cueSheet named cut"));
    // One damaged sheet does not hold back the others in the same load.
    EXPECT_TRUE(sm.PlayCustomSound("ui", "dc"));
}

TEST_F(SoundManagerTest, StoryVoiceLevelIsZeroWhenSilentAndATonesBandWhenPlaying) {
    auto& sm = start_service({"ui"});
    EXPECT_EQ(sm.GetStoryVoiceLevel(), 0.0f);
    sm.PlayStoryVoice("ui", "tone");
    // The level comes from rendered audio, so some frames must pass after the play before it can
    // rise.
    step(3);
    float level = sm.GetStoryVoiceLevel();
    EXPECT_GT(level, 0.1f);
    // 1 kHz lies in the band 600-1200 Hz.
    auto& bands = sm.levelData_StoryVoice;
    EXPECT_EQ(std::max_element(bands.begin(), bands.end()) - bands.begin(), 3);
    sm.StopStoryVoice();
    // No frame is stepped here: the level must drop to zero as soon as the voice is stopped.
    EXPECT_EQ(sm.GetStoryVoiceLevel(), 0.0f);
}

TEST_F(SoundManagerTest, FocusPausesTheBgmAndPauseOnlyWhileLoading) {
    auto& sm = start_service({"ui"});
    auto& bgm = sm._atomSourceBGM->player();
    app().set_focus(false);
    EXPECT_TRUE(bgm.is_paused());
    app().set_focus(true);
    EXPECT_FALSE(bgm.is_paused());
    app().set_pause(true);
    EXPECT_FALSE(bgm.is_paused());
    // Loading again puts the service back into its loading state until a later update, and only
    // then does an application pause reach the music.
    sm.LoadAllSound("game", {{"ui", "ui"}});
    app().set_pause(true);
    EXPECT_TRUE(bgm.is_paused());
}

TEST_F(SoundManagerTest, FailedCreationLeavesNoHalfMadeService) {
    // This main script defines no SoundManager table, so the service has nothing to ask for its
    // sheets.
    start_host("return { init = function() end }");
    lua("CS.SoundManager.Init()");
    EXPECT_FALSE(SoundManager::_instance);
    EXPECT_TRUE(logged_error("SoundManager.loadAllSound is missing"));
    // The instance is cleared at once, while the object is checked for only after a frame has run.
    step();
    EXPECT_FALSE(world().find("SoundManager"));
    EXPECT_EQ(lua("return tostring(CS.SoundManager.Instance)"), "nil");
    EXPECT_TRUE(logged_error("SoundManager _instance 没有准备好"));
}

TEST_F(SoundManagerTest, ASecondInitTakesOverAndAsksAgain) {
    // Wraps the script function to count the requests and still calls the original, so the sheets
    // load as usual.
    start_sound_host({"ui"}, "asked = 0; local f = SoundManager.loadAllSound; SoundManager.loadAllSound = function() asked = asked + 1; f() end");
    lua("CS.SoundManager.Init()");
    auto* first = SoundManager::_instance.get();
    lua("CS.SoundManager.Init()");
    EXPECT_NE(SoundManager::_instance.get(), first);
    // The older service is replaced as the instance but not destroyed, so its object lives on
    // beside the new one.
    EXPECT_FALSE(first->destroyed());
    EXPECT_EQ(lua("return tostring(asked)"), "2");
}

}  // namespace
