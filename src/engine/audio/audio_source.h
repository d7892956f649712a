#pragma once
// An audio source: a scene component that plays a cue of a loaded cue sheet through its player
// (engine/audio/audio.h). It also keeps when it was asked to start, for code and tests to read.
#include <optional>
#include <string>

#include "engine/audio/audio.h"
#include "engine/object/component.h"

namespace engine {

class AudioSource : public Behaviour {
    ENGINE_CLASS(AudioSource)
public:
    // A built-in sound by path ("ResUpdate/bgm"), played when no cue sheet is named: the cue sheet
    // <streaming assets>/<clip>.acb and .awb, read at its first play, whose cue is the path's last
    // part.
    std::string clip;
    std::string cue_sheet;
    std::string cue_name;
    float volume = 1;  // applied at each play; set_volume also changes what plays
    bool loop = false;
    int64_t start_time_ms = 0;  // where in the cue a play begins

    float get_volume() const { return volume; }
    void set_volume(float v);

    // Plays cue_name of cue_sheet with the source's volume, loop and start time.
    void play();
    void play(const std::string& cue);
    // Starts after delay seconds of the real-time clock (its cue, when one is set, after as long a pre-delay).
    void play_delayed(float delay);
    void stop();
    void pause(bool paused) { player_.pause(paused); }
    audio::Status status() const { return player_.status(); }
    audio::Player& player() { return player_; }
    // Asked to play and its delay has passed.
    bool is_playing() const;
    // Real-time clock seconds at which it starts; none when not asked to play.
    std::optional<double> start_time() const { return start_at_; }

    void on_destroy() override { player_.stop_without_release(); }

private:
    std::optional<double> start_at_;
    audio::Player player_;
};

// The audio layer's main component: which configuration file the game registered and which of
// its bus settings is in use.
class AudioMain : public Behaviour {
    ENGINE_CLASS(AudioMain)
public:
    std::string config_file;
    const std::string& dsp_bus_setting() const { return dsp_bus_setting_; }
    // Selects one of the registered configuration's bus settings; a name it lacks is refused with a warning.
    void set_dsp_bus_setting(const std::string& name);

private:
    std::string dsp_bus_setting_;
};

void register_audio_source_type();

}  // namespace engine
