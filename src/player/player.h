#pragma once
#include <string>

#include "player/options.h"

namespace player {
// Loads the first scene and runs the loop until a quit request or a limit. Answers the exit code.
int run(const Options& options);
// The reference of every registered component and class.
std::string list_types();
}  // namespace player
