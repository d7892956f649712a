#pragma once
// A building or prop of the street map: sized in grid cells, anchored at its bottom centre, and
// snapped onto the grid.
#include <string>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/image.h"

class Structure : public engine::Behaviour {
    ENGINE_CLASS(Structure)
public:
    // The cell size for sizes.
    static inline float GridSize = 64;

    // ---- fields in declaration order ----
    // 0: the street's own structures; 1 to 99 are never snapped.
    int tag = 0;
    int itemID = 0;
    engine::Vector2 clickSize{};
    std::string path;
    // The footprint in cells.
    engine::Vector2Int collision{};
    engine::Ref<engine::Image> _grid;
    engine::Vector2 anchor{0.5f, 0};

    // The child "grid" that shows the footprint, made on first use by GenGrid.
    engine::Image* get_grid() const;
    void set_grid(engine::Image* image);

    void GenGrid();
    void SetAnchor(engine::Transform* t);
    void ResetAnchor();
    void ResetSize();
    void Init(float gridSize);
    void ResetPos(float gridSize);
    void AlignBottom(float offset);

private:
    // The footprint is usable for sizes; logs why not.
    bool footprint_ok(const char* caller) const;
};
