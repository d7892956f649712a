#pragma once
namespace engine {
// Registers the engine's own classes for documents and scripts; safe to call more than once.
void register_engine_types();
}  // namespace engine
