#pragma once
// The renderer features for renderer documents (by type name, with their settings) and the
// glass blur's script exports; safe to call more than once.
void register_render_feature_types();
