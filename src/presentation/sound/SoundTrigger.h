#pragma once
// Components that play an effect without script code: SoundButton on its button's click,
// SoundToggle on its toggle's change, SoundEffect while it is enabled. Each names its sound as
// "<cue sheet>/<cue>" and plays it through the sound service after DelayTime seconds: the button
// and the toggle count real time, the effect counts game time.
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio_source.h"
#include "engine/object/component.h"

// Cancels a pending real-time delay.
class CancellationTokenSource {
public:
    void Cancel() { state_->cancelled = true; }
    void Dispose() { state_->disposed = true; }
    bool IsCancellationRequested() const { return state_->cancelled; }
    bool IsDisposed() const { return state_->disposed; }

private:
    struct State {
        bool cancelled = false, disposed = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs then on the main thread once seconds of real time (not scaled by the game's time scale)
// have passed, unless token is cancelled by then.
void DelayRealTime(float seconds, std::shared_ptr<CancellationTokenSource> token, std::function<void()> then);

// The shared part of SoundButton and SoundToggle.
class SoundTriggerBase : public engine::Behaviour {
    ENGINE_CLASS(SoundTriggerBase)
public:
    std::string SoundName;
    float DelayTime = 0;
    std::shared_ptr<CancellationTokenSource> _cancellationTokenSource;
    engine::Ref<engine::AudioSource> _criAtomSource;

    void PlaySoundIfEnabled();
    void on_destroy() override;

protected:
    void DelayPlaySoundAsync(float delay, const std::string& cueSheet, const std::string& cueName,
                             std::shared_ptr<CancellationTokenSource> token);
};

class SoundButton : public SoundTriggerBase {
    ENGINE_CLASS(SoundButton)
public:
    void start() override;
};

class SoundToggle : public SoundTriggerBase {
    ENGINE_CLASS(SoundToggle)
public:
    void start() override;
    void OnToggleValueChanged(bool isOn);
};

class SoundEffect : public engine::Behaviour {
    ENGINE_CLASS(SoundEffect)
public:
    std::string SoundName;
    float DelayTime = 0;
    int _playSoundCo = 0;  // routine id, 0 for none
    engine::Ref<engine::AudioSource> _criAtomSource;

    void on_enable() override;
    void on_disable() override;
};

void register_sound_trigger_types();
