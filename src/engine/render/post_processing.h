#pragma once
// The pipeline's own post-processing, after the passes before post-processing (event 600) of
// each camera: effects read their values from the volume stack and cost nothing while inactive.
#include "engine/render/volume.h"

namespace engine {

class RenderTexture;

// Colour fringes towards the screen's edges: red, green and blue sampled a little apart along
// the line from the centre, the spread growing with the square of the distance.
class ChromaticAberration : public VolumeComponent {
    ENGINE_CLASS(ChromaticAberration)
public:
    FloatParameter intensity{0};  // 0..1; values outside are held to it
    bool is_active() const override;
    std::vector<VolumeParameter*> parameters() override { return {&intensity}; }
};

namespace render_pipeline {
// Runs the active effects of the stack on a camera's colour; nothing when none is active.
void post_process(RenderTexture& color);
}  // namespace render_pipeline

}  // namespace engine
