/*
 * Hit-tests plain screen rectangles for pointer tests and registers the two component types behind
 * them. One pass over the rects below the raycaster's object appends a result for each enabled
 * rect under the pointer.
 */
#include "rect_raycaster.h"

#include "engine/reflect/engine_types.h"

namespace testing_support {

void TestRectRaycaster::raycast(engine::PointerEventData& e, std::vector<engine::RaycastResult>& out) {
    int depth = 0;
    for (auto* r : game_object()->get_components_in_children<TestScreenRect>()) {
        // Counted before the checks, so a rect that is skipped still uses up a depth: with the
        // first of three disabled, the others keep 2 and 3.
        ++depth;
        if (!r->is_active_and_enabled()) continue;
        auto& b = r->rect;
        // All four edges count as inside: a rect with x 0 and width 10 is hit at 0 and at 10.
        if (e.position.x < b.x || e.position.y < b.y || e.position.x > b.x + b.width || e.position.y > b.y + b.height)
            continue;
        engine::RaycastResult hit;
        hit.game_object = engine::Ref<engine::GameObject>(r->game_object());
        hit.module = engine::Ref<engine::BaseRaycaster>(this);
        hit.depth = depth;
        hit.sorting_layer = r->sorting_layer;
        hit.sorting_order = r->sorting_order;
        // The list may already hold hits, so the index goes on from its present size.
        hit.index = float(out.size());
        hit.screen_position = e.position;
        out.push_back(hit);
    }
}

void register_rect_raycaster() {
    static bool done = false;
    if (done) return;
    done = true;
    engine::register_engine_types();
    engine::reflect::Class<TestScreenRect>::make<engine::Behaviour>("TestScreenRect")
        .field<&TestScreenRect::rect>("rect", true)
        .field<&TestScreenRect::sorting_layer>("sortingLayer", true)
        .field<&TestScreenRect::sorting_order>("sortingOrder", true);
    engine::reflect::Class<TestRectRaycaster>::make<engine::BaseRaycaster>("TestRectRaycaster")
        .field<&TestRectRaycaster::priority>("priority", true);
}

}  // namespace testing_support
