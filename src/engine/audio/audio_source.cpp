/*
 * Turns the fields of a scene component into calls on its cue player, and registers the component
 * types for reflection. A play copies the fields to the player and starts it last, because the
 * start takes its settings from the player at that moment. The requested start time is kept beside
 * the player on the real-time clock, and is_playing answers from that clock without asking the
 * player.
 */
#include "engine/audio/audio_source.h"

#include <algorithm>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

// Goes to the player as well as the field, since the mixer reads the player's volume for each
// block.
void AudioSource::set_volume(float v) {
    volume = v;
    player_.set_volume(v);
}

namespace {

// The cue sheet and cue of a built-in clip, read once.
std::pair<std::string, std::string> clip_cue(const std::string& clip) {
    auto& sys = audio::System::get();
    std::string sheet = "clip:" + clip;
    // A sheet that failed to load is still not found, so the next play tries again.
    if (!sys.find_cue_sheet(sheet)) sys.load_cue_sheet(sheet, clip + ".acb", clip + ".awb");
    auto slash = clip.rfind('/');
    // "ResUpdate/bgm" gives sheet "clip:ResUpdate/bgm" and cue "bgm"; a path without a slash is
    // its own cue name.
    return {sheet, slash == std::string::npos ? clip : clip.substr(slash + 1)};
}

}  // namespace

void AudioSource::play() {
    start_at_ = App::get().clock().since_startup();
    if (cue_sheet.empty() && !clip.empty()) {
        auto [sheet, cue] = clip_cue(clip);
        player_.set_cue(sheet, cue);
    } else {
        player_.set_cue(cue_sheet, cue_name);
    }
    player_.set_volume(volume);
    player_.set_loop(loop);
    player_.set_start_time(start_time_ms);
    player_.start();
}

void AudioSource::play(const std::string& cue) {
    cue_name = cue;
    play();
}

void AudioSource::play_delayed(float delay) {
    delay = std::max(0.0f, delay);
    if (!cue_name.empty() || (cue_sheet.empty() && !clip.empty())) {
        // The started voice takes its own copy of the pre-delay, so resetting it afterwards leaves
        // this play delayed and later plays immediate.
        player_.set_pre_delay_time(delay * 1000);
        play();
        player_.set_pre_delay_time(0);
    }
    // Must follow play(), which sets the start to now.
    start_at_ = App::get().clock().since_startup() + delay;
}

void AudioSource::stop() {
    start_at_.reset();
    player_.stop();
}

void AudioMain::set_dsp_bus_setting(const std::string& name) {
    auto& known = audio::System::get().dsp_bus_settings();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        log_warning("Audio, the configuration has no bus setting \"" + clip_for_log(name) + "\"", this);
        return;
    }
    dsp_bus_setting_ = name;
}

bool AudioSource::is_playing() const { return start_at_ && App::get().clock().since_startup() >= *start_at_; }

void register_audio_source_type() {
    static bool done = false;
    if (done) return;
    done = true;
    audio::install_frame_hooks();
    // Play is overloaded, so the cast picks the form without arguments.
    reflect::Class<AudioSource>::make<Behaviour>("AudioSource")
        .field<&AudioSource::clip>("clip", true)
        .field<&AudioSource::cue_sheet>("cueSheet", true)
        .field<&AudioSource::cue_name>("cueName", true)
        .property<&AudioSource::get_volume, &AudioSource::set_volume>("volume", true)
        .field<&AudioSource::loop>("loop", true)
        .field<&AudioSource::start_time_ms>("startTime", true)
        .method<static_cast<void (AudioSource::*)()>(&AudioSource::play)>("Play")
        .method<&AudioSource::play_delayed>("PlayDelayed")
        .method<&AudioSource::stop>("Stop")
        .method<&AudioSource::pause>("Pause")
        .method<&AudioSource::is_playing>("isPlaying");
    reflect::Class<audio::OutputAnalyzer>::make<Object>("OutputAnalyzer");
    reflect::Class<AudioMain>::make<Behaviour>("AudioMain")
        .field<&AudioMain::config_file>("acfFile", true)
        .property<&AudioMain::dsp_bus_setting, &AudioMain::set_dsp_bus_setting>("dspBusSetting", true);
}

}  // namespace engine
