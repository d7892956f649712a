#pragma once
// The game's single sound service: background music on one source, the story voice on another
// and effects on a growing set of reusable sources, all through the audio middleware; master,
// music, effect and voice volumes, a playback speed, end callbacks and the voice's loudness.
// The scripts create it with SoundManager.Init, which asks them ("SoundManager.loadAllSound") to
// register the configuration and cue sheets with LoadAllSound.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/app/routine.h"
#include "engine/audio/audio.h"
#include "engine/audio/audio_source.h"
#include "engine/object/component.h"

class SoundManager : public engine::Behaviour {
    ENGINE_CLASS(SoundManager)
public:
    using Callback = std::function<void()>;
    using Source = engine::AudioSource;
    using SourceRef = engine::Ref<engine::AudioSource>;

    static constexpr uint32_t BgmPoolId = 2101;
    static constexpr uint32_t VoicePoolId = 2104;

    // ---- fields in declaration order ----
    static inline engine::Ref<SoundManager> _instance{};
    engine::Ref<engine::AudioMain> _criAtom;
    SourceRef _atomSourceBGM;
    SourceRef _atomSourceStoryVoice;
    std::vector<SourceRef> _criAtomSourceList;
    std::map<int32_t, int> _playEndCoroutines;  // source instance id -> routine id
    engine::Ref<engine::audio::OutputAnalyzer> analyzer_StoryVoice;
    std::vector<float> levelData_StoryVoice;
    float _mainVolume = 0.5f;
    float _speed = 1;
    float _bgmVolume = 1;
    float _soundVolume = 1;
    float _voiceVolume = 1;
    engine::audio::VoicePoolConfig _bgmPool;
    engine::audio::VoicePoolConfig _voicePool;

    // ---- class-wide ----
    static void Init();
    // The instance; logs when it is missing or destroyed, and answers it anyway.
    static SoundManager* get_Instance();

    // ---- operations ----
    void LoadAllSound(const std::string& acfName, const std::map<std::string, std::string>& soundData);
    void UnloadCueSheet(const std::string& name);
    void PlayBGM(const std::string& cueSheet, const std::string& cueName, float volume = 1, bool loop = false,
                 bool stopCurrent = true, float startTime = 0, float fadeInTime = 0);
    void StopBGM(float fadeOutTime = 0);
    void PauseBGM(bool isPaused);
    Source* PlayCustomSound(const std::string& cueSheet, const std::string& cueName, float volume = 1, bool loop = false,
                            float startTime = 0, float fadeInTime = 0, Callback overCallback = {}, float delayTime = 0);
    Source* PlayStoryVoice(const std::string& cueSheet, const std::string& cueName, float volume = 1, bool loop = false,
                           float startTime = 0, float fadeInTime = 0, Callback overCallback = {});
    void StopStoryVoice();
    float GetStoryVoiceLevel();
    void StopSound(Source* criAtomSource, float fadeOutTime = 0);
    void StopSoundByName(const std::string& cueSheet, const std::string& cueName, float fadeOutTime = 0);
    void StopAllSound();
    void StopEndCallbackCoroutine(Source* atomSource);
    void Clear();

    float get_MainVolume() const;
    void set_MainVolume(float v);
    float get_BgmVolume() const;
    void set_BgmVolume(float v);
    float get_SoundVolume() const;
    void set_SoundVolume(float v);
    float get_VoiceVolume() const;
    void set_VoiceVolume(float v);
    float get_Speed() const;
    void set_Speed(float v);
    float get_RealBgmVolume() const;
    float get_RealSoundVolume() const;
    float get_RealVoiceVolume() const;

    void awake() override;
    void on_application_focus(bool focus) override;
    void on_application_pause(bool pause) override;
    void on_destroy() override;

private:
    Source* Play(Source* source, const std::string& cueSheet, const std::string& cueName, float volume, bool loop,
                 bool stopCurrent, float startTime, float fadeInTime, Callback overCallback, float delayTime);
    engine::Routine WaitSoundEnd(SourceRef source, Callback callback);
    engine::Routine PlayBGMCoroutine(std::string cueSheet, std::string cueName, float volume, bool loop,
                                     bool stopCurrent, float startTime, float fadeInTime);
    Source* AddSourceWithFader();
    void StopEndRoutine(int32_t key);
};

void register_sound_types();
