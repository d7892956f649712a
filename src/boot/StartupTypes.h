#pragma once
// Registers the start-up classes (launcher, splash, main-scene entry, text tables) and everything
// below them; safe to call more than once.
void register_startup_types();
