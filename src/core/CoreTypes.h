#pragma once
// Registers the core library's classes for documents and scripts; safe to call more than once.
void register_core_types();
