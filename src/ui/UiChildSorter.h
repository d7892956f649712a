#pragma once
// Orders sibling objects by a per-child layer number: the sorter sits on the parent, each child
// carries its UiLayer. Drawing follows the sibling order, so a higher layer draws in front.
#include "engine/object/component.h"

class UiChildSorter : public engine::Behaviour {
    ENGINE_CLASS(UiChildSorter)
public:
    // Ascending layers, equal layers in their previous order. A child without a UiLayer keeps
    // its place among the others.
    void Resort();
};

class UiLayer : public engine::Behaviour {
    ENGINE_CLASS(UiLayer)
public:
    int get_layer() const;
    void set_layer(int value);

    void awake() override;
    void on_enable() override;

private:
    UiChildSorter* FindSorter() const;
    int _layer = 0;
    engine::Ref<UiChildSorter> _sorter;
};
