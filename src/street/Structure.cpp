/*
 * Sizes a street object from its footprint in cells, keeps its grid image in step and snaps the
 * object to a grid. GenGrid finds or makes the child that holds the image, ResetAnchor gives both
 * rectangles one anchor, and ResetSize runs the two before it sizes the object. Sizes use the
 * shared GridSize, whereas ResetPos rounds to the cell size its caller passes. A footprint with a
 * negative side is never used for a size or a snap.
 */
#include "street/Structure.h"

#include <cmath>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"

using engine::RectTransform;
using engine::Vector2;

namespace {
RectTransform* rect_of(engine::Transform* t) { return dynamic_cast<RectTransform*>(t); }
}  // namespace

engine::Image* Structure::get_grid() const {
    ENGINE_PATCH(&Structure::get_grid);
    return _grid.live();
}

void Structure::set_grid(engine::Image* image) {
    ENGINE_PATCH(&Structure::set_grid, image);
    _grid = engine::Ref<engine::Image>(image);
}

bool Structure::footprint_ok(const char* caller) const {
    if (collision.x >= 0 && collision.y >= 0) return true;
    OrluneLog::LogErrorFormat("Structure.{0}, {1}: the footprint ({2}, {3}) has a negative side", caller,
                              game_object()->name(), collision.x, collision.y);
    return false;
}

void Structure::GenGrid() {
    ENGINE_PATCH(&Structure::GenGrid);
    if (!_grid.live()) {
        // A child that already carries an image is adopted; a "grid" child without one leads to a
        // new child beside it.
        if (auto* child = transform()->find("grid"); child && child->game_object()->get_component<engine::Image>()) {
            _grid = engine::Ref<engine::Image>(child->game_object()->get_component<engine::Image>());
        } else {
            auto* go = CUtil::CreateGameObject("grid", {"RectTransform", "Image"});
            CUtil::SetParentAndSameLayer(go, game_object(), "");
            go->transform()->set_local_scale(engine::Vector3::one());
            go->transform()->set_local_position({});
            auto* image = go->get_component<engine::Image>();
            image->color = {1, 1, 1, 0.5f};
            image->raycast_target = false;
            image->set_maskable(false);
            _grid = engine::Ref<engine::Image>(image);
        }
    }
    if (!footprint_ok("GenGrid")) return;
    // A footprint of 3 by 2 with cells of 64 gives 192 by 128.
    CUtil::SetUISize(_grid.get(), GridSize * float(collision.x), GridSize * float(collision.y));
}

void Structure::SetAnchor(engine::Transform* t) {
    ENGINE_PATCH(&Structure::SetAnchor, t);
    auto* rt = rect_of(t);
    if (!rt) return;
    // With both anchors on one point the size delta is the full size, which ResetSize relies on.
    rt->set_anchor_min(anchor);
    rt->set_anchor_max(anchor);
    rt->set_pivot(anchor);
}

void Structure::ResetAnchor() {
    ENGINE_PATCH(&Structure::ResetAnchor);
    SetAnchor(transform());
    if (auto* g = _grid.live()) {
        SetAnchor(g->transform());
        g->transform()->set_local_position({});
    }
}

void Structure::ResetSize() {
    ENGINE_PATCH(&Structure::ResetSize);
    GenGrid();
    ResetAnchor();
    if (!footprint_ok("ResetSize")) return;
    if (auto* rt = rect_of(transform())) rt->set_size_delta({GridSize * float(collision.x), GridSize * float(collision.y)});
}

void Structure::Init(float gridSize) {
    ENGINE_PATCH(&Structure::Init, gridSize);
    GenGrid();
    ResetAnchor();
}

void Structure::ResetPos(float g) {
    ENGINE_PATCH(&Structure::ResetPos, g);
    if (collision.x * collision.y == 0 || (tag >= 1 && tag <= 99)) return;
    if (!footprint_ok("ResetPos")) return;
    // The negated test also catches NaN, which a plain "g at most 0" would let through.
    if (!(g > 0) || !std::isfinite(g)) {
        OrluneLog::LogErrorFormat("Structure.ResetPos, {0}: the grid size {1} is not a positive number; the structure stays",
                                  game_object()->name(), g);
        return;
    }
    engine::Vector3 p = transform()->local_position();
    // With the default anchor p.x is the middle, so half the width is taken off to round the left
    // edge: 3 cells of 64 at 150 leave 54, which rounds to 64, and the structure ends at 160.
    float a = float(collision.x) * 0.5f * g;
    // Halves go to the even neighbour (the default rounding mode).
    p.x = a + std::nearbyint((p.x - a) / g) * g;
    p.y = std::nearbyint(p.y / g) * g;
    transform()->set_local_position(p);
}

void Structure::AlignBottom(float offset) {
    ENGINE_PATCH(&Structure::AlignBottom, offset);
    for (auto* r : game_object()->get_components_in_children<engine::SpriteRenderer>()) {
        if (!r->sprite || !r->enabled()) continue;
        auto* t = r->transform();
        // A sprite 120 high with offset 10 goes to y 70; x is kept and z becomes 0.
        t->set_local_position({t->local_position().x, r->sprite->rect().height * 0.5f + offset, 0});
    }
}
