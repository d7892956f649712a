#pragma once
// Registers the presentation classes and CUtil's presentation members; safe to call more than once.
void register_presentation_types();
