#pragma once
// An audio source; headless, nothing sounds: it keeps its clip, volume and when it was asked to
// start, for code and tests to read.
#include <optional>
#include <string>

#include "engine/object/component.h"

namespace engine {

class AudioSource : public Behaviour {
    ENGINE_CLASS(AudioSource)
public:
    std::string clip;  // the clip's asset path
    float volume = 1;
    bool loop = false;

    // Starts after delay seconds of the real-time clock.
    void play_delayed(float delay);
    void stop() { start_at_.reset(); }
    // Asked to play and its delay has passed.
    bool is_playing() const;
    // Real-time clock seconds at which it starts; none when not asked to play.
    std::optional<double> start_time() const { return start_at_; }

private:
    std::optional<double> start_at_;
};

void register_audio_source_type();

}  // namespace engine
