#pragma once
// The demo's sounds, made here from short tones so that no recording ships with the sources:
// <raw>/sound/ui.awb and bgm.awb, the wave banks beside the cue lists in content/demo/raw/sound,
// and <package>/ResUpdate/bgm.acb and .awb, the update screen's built-in music.
#include <filesystem>

namespace demo_sounds {

// Each false, with a line on stderr, when a file cannot be written.
bool write_banks(const std::filesystem::path& raw);
bool write_update_music(const std::filesystem::path& package);

}  // namespace demo_sounds
