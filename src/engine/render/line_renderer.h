#pragma once
// A line through a list of world points; headless, it only keeps what it was given to draw.
#include <vector>

#include "engine/math/math.h"
#include "engine/render/renderer.h"

namespace engine {

class LineRenderer : public Renderer {
    ENGINE_CLASS(LineRenderer)
public:
    int position_count() const noexcept { return int(positions_.size()); }
    // Growing keeps the existing points and adds zero points; shrinking drops the tail.
    void set_position_count(int n) { positions_.resize(size_t(n < 0 ? 0 : n)); }
    Vector3 get_position(int i) const;
    // An index outside the count is ignored with an error line.
    void set_position(int i, Vector3 p);
    const std::vector<Vector3>& positions() const noexcept { return positions_; }

private:
    std::vector<Vector3> positions_;
};

// Registers LineRenderer for documents and scripts; safe to call more than once.
void register_line_renderer_type();

}  // namespace engine
