#pragma once
// Command-line options of the headless player.
#include <optional>
#include <string>
#include <vector>

namespace player {

// A frame to write as a picture: --capture FRAME:FILE.
struct Capture {
    long frame = 0;
    std::string file;
};

struct Options {
    std::string content_dir = "content/demo";
    std::string data_dir;  // persistent folder; default: <content>/../.player-data/<content name>
    std::string streaming_dir;  // packed content files; default: <content>/streaming
    std::string first_scene = "UpdateScene";
    std::optional<long> frames;
    std::optional<double> seconds;
    bool realtime = false;
    float fixed_delta = 1.0f / 30.0f;
    int screen_width = 750;
    int screen_height = 1334;
    bool skip_res_update = false;
    std::string main_scene = "MainScene";  // the scene the launcher hands over to
    std::string input_file;    // scripted taps and drags (engine/app/scripted_input.h)
    std::vector<Capture> captures;  // in the order given
    std::string time_to_line;  // prints the time from process start (and from a restart) to the first log line with this text
    std::optional<double> restart_after;  // restarts the game in place once, after that many seconds of game time
    std::string audio_out;     // writes the run's mix to this WAV file
    bool stats = false;        // reports resident memory and the engine's objects at exit
    bool help = false;
    bool list_types = false;  // prints the registered components and classes, then exits
};

// Parses argv; on a bad option returns none and sets error.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::string usage();

}  // namespace player
