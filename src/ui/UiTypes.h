#pragma once
// Registers the UI toolkit's classes and CUtil's UI members; safe to call more than once.
void register_ui_toolkit_types();

// Sorting orders, input routing and gestures (ui/RoutingTypes.cpp); called by the one above.
void register_ui_routing_types();
