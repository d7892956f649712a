#include "engine/audio/audio_source.h"

#include <algorithm>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

void AudioSource::play_delayed(float delay) { start_at_ = App::get().clock().since_startup() + std::max(0.0f, delay); }

bool AudioSource::is_playing() const { return start_at_ && App::get().clock().since_startup() >= *start_at_; }

void register_audio_source_type() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<AudioSource>::make<Behaviour>("AudioSource")
        .field<&AudioSource::clip>("clip", true)
        .field<&AudioSource::volume>("volume", true)
        .field<&AudioSource::loop>("loop", true)
        .method<&AudioSource::play_delayed>("PlayDelayed")
        .method<&AudioSource::stop>("Stop")
        .method<&AudioSource::is_playing>("isPlaying");
}

}  // namespace engine
