/*
 * Adds one shift to every listed sorting order. The first call lists the nodes sorted by order; an
 * equal shift keeps their sequence, so the front and back nodes give the new minimum and maximum
 * as long as nothing else reorders them between calls.
 */
#include "ui/LayerGroup.h"

#include <algorithm>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

using engine::Canvas;
using engine::Ref;
using engine::Renderer;

int LayerGroup::Node::get_order() const {
    if (auto* r = renderer.live()) return r->sorting_order();
    if (auto* c = canvas.live()) return c->sorting_order;
    OrluneLog::LogErrorFormat("LayerGroup.get_order, not find renderer or canvas");
    return -1;
}

void LayerGroup::Node::set_order(int order) const {
    if (auto* r = renderer.live()) {
        r->set_sorting_order(order);
    } else if (auto* c = canvas.live()) {
        c->override_sorting = true;
        c->sorting_order = order;
    } else {
        OrluneLog::LogErrorFormat("LayerGroup.set_order, not find renderer or canvas");
    }
}

void LayerGroup::SetOrder(int newOrder, bool startFromZero) {
    ENGINE_PATCH(&LayerGroup::SetOrder, newOrder, startFromZero);
    if (!_built) {
        _built = true;
        for (auto* r : game_object()->get_components_in_children<Renderer>(true)) _nodes.push_back({Ref<Renderer>(r), {}});
        // Done before canvases are listed, so the object's own canvas is shifted too.
        CUtil::AddOnlyComponent<Canvas>(game_object());
        for (auto* c : game_object()->get_components_in_children<Canvas>(true)) _nodes.push_back({{}, Ref<Canvas>(c)});
        std::stable_sort(_nodes.begin(), _nodes.end(),
                         [](const Node& a, const Node& b) { return a.get_order() < b.get_order(); });
    }
    if (_nodes.empty()) return;
    int m = _nodes.front().get_order();
    // Orders 3, 5, 9 shifted by 100 become 103, 105, 109, or 100, 102, 106 when starting from
    // zero. The minimum is read beforehand because the first write changes it.
    for (auto& n : _nodes) n.set_order(n.get_order() + newOrder - (startFromZero ? m : 0));
    minSort = _nodes.front().get_order();
    maxSort = _nodes.back().get_order();
}
