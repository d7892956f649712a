/*
 * Each update takes the target's position, adds the offset, maps the point through target2 when
 * that is live, turns it into a clamped map position when center is set, and writes the result to
 * this object's transform, in world or local space.
 */
#include "street/PositionFollow.h"

#include <algorithm>

#include "engine/reflect/patch.h"

using engine::Vector3;

void PositionFollow::update() {
    ENGINE_PATCH(&PositionFollow::update);
    UpdatePos();
}

void PositionFollow::UpdatePos() {
    ENGINE_PATCH(&PositionFollow::UpdatePos);
    auto* t = target.live();
    if (!t) return;
    Vector3 p = worldPosition ? t->position() : t->local_position();
    p.x += offset.x;
    if (followXOnly) {
        Vector3 own = transform()->position();
        p.y = own.y;
        p.z = own.z;
    } else {
        p.y += offset.y;
        p.z += offset.z;
    }
    if (auto* t2 = target2.live()) p = p * t2->local_scale().x + (worldPosition ? t2->position() : t2->local_position());
    if (center) p = ClampPos(p);
    if (worldPosition)
        transform()->set_position(p);
    else
        transform()->set_local_position(p);
}

Vector3 PositionFollow::ClampPos(Vector3 pos) {
    ENGINE_PATCH(&PositionFollow::ClampPos, pos);
    float x = screenSize.x * 0.5f - pos.x;
    float y = screenSize.y * 0.5f - pos.y;
    // The lower bound first: a range smaller than the screen ends at the upper bound.
    float lx = screenSize.x - range.width - rangeOffset.width, ux = rangeOffset.x;
    // With a screen 750 wide, a range 1500 wide and no range offsets, x stays between -750 and 0:
    // a point at 1000 gives 375 - 1000 = -625, and one at 1200 gives -825, held at -750.
    x = x < lx ? lx : std::min(x, ux);
    float ly = screenSize.y - range.height - rangeOffset.height, uy = rangeOffset.y;
    y = y < ly ? ly : std::min(y, uy);
    return {x, y, pos.z};
}
