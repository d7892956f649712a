#pragma once
// The game server's command line: its port and the faults a run asks for.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game_server.h"

namespace game_server {

struct CommandLine {
    Config config;
    bool echo = true;
    std::vector<std::pair<int16_t, std::chrono::milliseconds>> delays;
    std::vector<int16_t> withheld;
    bool help = false;
    std::string error;  // empty when the arguments are good
};

CommandLine parse_command_line(const std::vector<std::string>& args);
// Sets the faults of the command line on a running server.
void apply_faults(Server& server, const CommandLine& cl);
std::string usage();

}  // namespace game_server
