/*
 * Gives bounds-checked access to a line's points: a read outside the count yields a zero point
 * without a log line, so set_position_count() has to make room before points are set.
 */
#include "engine/render/line_renderer.h"

#include "engine/log/log.h"
#include "engine/object/game_object.h"

namespace engine {

Vector3 LineRenderer::get_position(int i) const {
    return i >= 0 && i < position_count() ? positions_[size_t(i)] : Vector3{};
}

void LineRenderer::set_position(int i, Vector3 p) {
    if (i < 0 || i >= position_count()) {
        log_error("LineRenderer.SetPosition, index out of bounds", this);
        return;
    }
    positions_[size_t(i)] = p;
}

void register_line_renderer_type() {
    static bool done = false;
    if (done) return;
    done = true;
    // The base class is registered first, since LineRenderer is declared on top of Renderer.
    register_renderer_types();
    reflect::Class<LineRenderer>::make<Renderer>("LineRenderer")
        .property<&LineRenderer::position_count, &LineRenderer::set_position_count>("positionCount")
        .method<&LineRenderer::get_position>("GetPosition")
        .method<&LineRenderer::set_position>("SetPosition");
}

}  // namespace engine
