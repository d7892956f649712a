#pragma once
// Sorting orders of effects inside UI panels: renumbers every renderer and canvas below an
// effect object from a base order (its parent canvas's or the scripts'), or shifts them by an
// offset, and can lift the effect above the UI that follows it.
#include <map>
#include <vector>

#include "engine/object/component.h"
#include "engine/object/transform.h"
#include "engine/reflect/registry.h"
#include "engine/render/particle_system.h"
#include "engine/render/renderer.h"
#include "engine/ui/canvas.h"

class UiEffectSortGroup : public engine::Behaviour {
    ENGINE_CLASS(UiEffectSortGroup)
public:
    // One renumbered renderer or canvas with the order it had when the list was built.
    struct Node {
        int order = 0;
        engine::Ref<engine::Renderer> renderer;
        engine::Ref<engine::Canvas> canvas;
    };
    struct NodeTransform {
        int siblingIndex = 0;
        engine::Ref<engine::Transform> transform;
    };

    // ---- fields in declaration order ----
    int sort = 0;
    int offset = 0;
    int maxSort = 0;
    bool check = false;
    bool checkSort = false;
    bool replay = false;
    bool record = false;
    bool autoUpdate = true;
    std::vector<engine::Ref<engine::ParticleSystem>> particleSystems;
    float time = -1;
    float duration = 3;
    static inline engine::Ref<UiEffectSortGroup> ins{};
    double startTime = 0;
    bool isRelaying = false;
    std::vector<engine::Ref<engine::Transform>> children;
    engine::Ref<engine::Canvas> parentCanvas;
    int sortingGap = 0;

    void on_enable() override;

    void SetOrder(int newOrder);
    void RefreshOrder();
    void RefreshOrderByCanvas();
    void UpdateSortByOffset();
    void UpdateChildren();
    // Drops the renumbering list: the next renumbering captures the orders anew.
    void UpdateNode();
    void AddChild(engine::Transform* t);
    std::vector<NodeTransform> GetSortChildren(engine::Transform* t);
    void SetEffectLayer(bool moveOther);
    void OpenLayerEditor();
    void CloseLayerEditor();
    void Replay();
    void UpdateParticle();
    static void UpdateEditor();

private:
    void BuildNodes();
    void RebuildChildren();
    engine::Canvas* FindParentCanvas() const;

    std::vector<Node> _nodes;
    bool _hasNodes = false;
    std::map<const engine::Transform*, int> _orderMemory;
};

ENGINE_VALUE_TYPE(UiEffectSortGroup::Node);
ENGINE_VALUE_TYPE(UiEffectSortGroup::NodeTransform);
