/*
 * Turns the command-line words into an Options value and holds the help text that describes them.
 * parse_options walks the words once from left to right, and an option with a value pulls the next
 * word through a small lambda. A number counts only when the whole word is used up. The first word
 * that cannot be accepted ends the parse with an empty result and a message in error, so a caller
 * gets a complete Options or none.
 */
#include "player/options.h"

#include <charconv>
#include <stdexcept>

#include "engine/app/app.h"

namespace player {

namespace {
// std::from_chars stops at the first character that does not fit, so p is compared with the end:
// "12x" stops at x and is refused. An empty string, a leading space or plus sign and a number out
// of range for T fail through ec. Callers check the sign themselves.
template <class T>
bool to_number(const std::string& s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

// Names and defaults are spelled out here, not read from Options, so a change to an option needs
// the same change in this text. The 0.0333 is 1.0f / 30.0f rounded.
std::string usage() {
    return "Usage: orlune_player [options]\n"
           "Runs the game client headless on a content folder.\n"
           "\n"
           "  --content DIR      content folder (scenes/, resources/, streaming/); default content/demo\n"
           "  --data DIR         persistent data folder (stored preferences, downloads)\n"
           "  --streaming DIR    the package's packed content files; default <content>/streaming\n"
           "  --scene NAME       first scene to load; default UpdateScene\n"
           "  --frames N         stop after N frames\n"
           "  --seconds S        stop after S seconds of game time\n"
           "  --realtime         run at the wall clock's pace (default: as fast as possible)\n"
           "  --fixed-delta D    frame delta in seconds when not real time; default 0.0333\n"
           "  --screen WxH       screen size in pixels; default 750x1334\n"
           "  --skip-res-update  start the game without the resource update (development switch)\n"
           "  --main-scene NAME  the scene the launcher switches to, from the bundle of its lower-case\n"
           "                     name; default MainScene. StreetScene runs the demo's street map\n"
           "  --input FILE       scripted input, one event a line ('#' comments; frames count from 0):\n"
           "                       <frame> down|move|up <x> <y> [finger]\n"
           "                       <frame> tap <x> <y>\n"
           "                       <frame> drag <x1> <y1> <x2> <y2> <frames>\n"
           "                       <frame> wheel <dy>\n"
           "                     screen pixels from the bottom left; each down, up and click is\n"
           "                     logged with the object it reached (\"input: frame 12 click (375, 600)\n"
           "                     -> Canvas/Panel/Button\"); a bad line stops the player before the run\n"
           "  --capture FRAME:FILE  write frame FRAME (counting from 0) as a PNG picture to FILE,\n"
           "                     drawn by the software rasteriser at the end of that frame; repeatable\n"
           "  --time-to-line T   print the time from process start to the first log line T, and\n"
           "                     with --restart-after also from the restart to the next line T\n"
           "  --restart-after S  once, after S seconds of game time, restart the game in place as the\n"
           "                     scripts' Launcher.CleanAndRestart does: start-up runs again\n"
           "  --audio-out FILE   write the whole run's sound mix to FILE (16-bit stereo WAV, 48 kHz)\n"
           "  --stats            at exit, print the resident memory and the engine objects in memory\n"
           "  --list-types       print every component and class that scene and template documents\n"
           "                     and scripts can name, with fields, properties and methods; then exit\n"
           "  --help             this text\n"
           "\n"
           "The player stops when the game asks to quit, a limit is reached or the start-up\n"
           "cannot go on. It exits non-zero when the first scene cannot be loaded, the\n"
           "start-up stopped (the reason is the last line) or an error escaped a callback.\n";
}

// A repeated option overwrites its earlier value, so the last one wins; only --capture adds to a
// list.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // i is captured by reference: taking a value moves the loop past it, so it is not read
        // again as an option. The next word is taken whatever it looks like, so "--input --stats"
        // names a file called --stats.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // The parse goes on after --help, so "--help --bogus" still ends as an unknown option.
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--list-types") {
            o.list_types = true;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--skip-res-update") {
            o.skip_res_update = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--input") {
            if (!value(o.input_file)) return std::nullopt;
        } else if (a == "--capture") {
            if (!value(v)) return std::nullopt;
            // The first colon splits the value, so the file name may hold more of them:
            // "12:a:b.png" gives frame 12 and file "a:b.png". An empty file name, as in "12:", is
            // refused.
            auto colon = v.find(':');
            Capture c;
            if (colon == std::string::npos || !to_number(v.substr(0, colon), c.frame) || c.frame < 0 ||
                colon + 1 == v.size()) {
                error = "--capture needs FRAME:FILE with a whole frame number, got " + v;
                return std::nullopt;
            }
            c.file = v.substr(colon + 1);
            o.captures.push_back(std::move(c));
        } else if (a == "--time-to-line") {
            if (!value(o.time_to_line)) return std::nullopt;
        } else if (a == "--audio-out") {
            if (!value(o.audio_out)) return std::nullopt;
        } else if (a == "--content") {
            if (!value(o.content_dir)) return std::nullopt;
        } else if (a == "--data") {
            if (!value(o.data_dir)) return std::nullopt;
        } else if (a == "--streaming") {
            if (!value(o.streaming_dir)) return std::nullopt;
        } else if (a == "--scene") {
            if (!value(o.first_scene)) return std::nullopt;
            if (!engine::is_scene_name_inside_folder(o.first_scene)) {
                error = "--scene needs the name of a scene in the content's scenes folder, got " + o.first_scene;
                return std::nullopt;
            }
        } else if (a == "--main-scene") {
            if (!value(o.main_scene)) return std::nullopt;
            if (!engine::is_scene_name_inside_folder(o.main_scene)) {
                error = "--main-scene needs the name of a scene in the content's bundles, got " + o.main_scene;
                return std::nullopt;
            }
        } else if (a == "--frames") {
            long n = 0;
            if (!value(v)) return std::nullopt;
            // Zero is accepted and differs from an unset limit: run() then leaves its loop before
            // the first frame.
            if (!to_number(v, n) || n < 0) {
                error = "--frames needs a whole number, got " + v;
                return std::nullopt;
            }
            o.frames = n;
        } else if (a == "--seconds") {
            if (!value(v)) return std::nullopt;
            try {
                // std::stod reports how many characters it took: "2s" gives used 1 against a size
                // of 2. The throw below sends that case to the same catch as stod's own errors for
                // no number or one out of range.
                size_t used = 0;
                double s = std::stod(v, &used);
                if (used != v.size() || s < 0) throw std::invalid_argument(v);
                o.seconds = s;
            } catch (...) {
                error = "--seconds needs a number, got " + v;
                return std::nullopt;
            }
        } else if (a == "--restart-after") {
            if (!value(v)) return std::nullopt;
            try {
                size_t used = 0;
                double s = std::stod(v, &used);
                // Written as !(s >= 0) so that NaN, which stod reads from "nan", is refused along
                // with the negatives.
                if (used != v.size() || !(s >= 0)) throw std::invalid_argument(v);
                o.restart_after = s;
            } catch (...) {
                error = "--restart-after needs a number of seconds, got " + v;
                return std::nullopt;
            }
        } else if (a == "--fixed-delta") {
            if (!value(v)) return std::nullopt;
            try {
                size_t used = 0;
                float d = std::stof(v, &used);
                // Zero is refused too: without --realtime a delta of 0 adds no game time, so a
                // --seconds limit above 0 would never be reached.
                if (used != v.size() || !(d > 0)) throw std::invalid_argument(v);
                o.fixed_delta = d;
            } catch (...) {
                error = "--fixed-delta needs a positive number, got " + v;
                return std::nullopt;
            }
        } else if (a == "--screen") {
            if (!value(v)) return std::nullopt;
            auto x = v.find('x');
            int w = 0, h = 0;
            // "750x1334" splits at index 3 into 750 and 1334. With a second x, as in "1x2x3", the
            // height part "2x3" is not a whole number and is refused.
            if (x == std::string::npos || !to_number(v.substr(0, x), w) || !to_number(v.substr(x + 1), h) || w <= 0 ||
                h <= 0) {
                error = "--screen needs WIDTHxHEIGHT, got " + v;
                return std::nullopt;
            }
            o.screen_width = w;
            o.screen_height = h;
        } else {
            // Words without dashes end here too, as does "--frames=10": a value has to be a word
            // of its own.
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace player
