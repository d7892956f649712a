#pragma once
// Shifts every sorting order inside an object by an amount. The renderers and canvases are
// listed once, at the first shift: objects added below later are not shifted.
#include <vector>

#include "engine/object/component.h"
#include "engine/reflect/registry.h"
#include "engine/render/renderer.h"
#include "engine/ui/canvas.h"

class LayerGroup : public engine::Behaviour {
    ENGINE_CLASS(LayerGroup)
public:
    // A renderer or a canvas; its order is the live order of whichever it holds.
    struct Node {
        engine::Ref<engine::Renderer> renderer;
        engine::Ref<engine::Canvas> canvas;
        // -1, with an error line, when neither is alive any more.
        int get_order() const;
        // A canvas also overrides sorting from then on.
        void set_order(int order) const;
    };

    int minSort = 0;
    int maxSort = 0;

    void SetOrder(int newOrder, bool startFromZero);

private:
    std::vector<Node> _nodes;
    bool _built = false;
};

ENGINE_VALUE_TYPE(LayerGroup::Node);
