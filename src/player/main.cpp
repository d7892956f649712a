/*
 * Reads the command line, prints the usage text or the type list when asked, and otherwise hands
 * over to player::run, whose result becomes the exit code; a bad command line exits with 2.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "player/player.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = player::parse_options(args, error);
    if (!options) {
        std::fprintf(stderr, "orlune_player: %s\n\n%s", error.c_str(), player::usage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(player::usage().c_str(), stdout);
        return 0;
    }
    if (options->list_types) {
        std::fputs(player::list_types().c_str(), stdout);
        return 0;
    }
    return player::run(*options);
}
