#pragma once
// Registers the street scene's classes; safe to call more than once.
void register_street_types();
