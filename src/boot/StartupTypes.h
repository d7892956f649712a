#pragma once
// Registers the start-up classes (launcher, splash, main-scene entry, text tables) and everything
// below them; safe to call more than once.
void register_startup_types();

// The end of the process: the network manager and the Lua host let go of the scripts' functions
// while the state still exists, so nothing outlives it.
void shutdown_framework();
