/*
 * Finds or makes the three layer rects, sizes them, puts structures and the character on them, and
 * shows or hides their grids. The layer getters keep each rect in a Ref and look it up by name
 * again once that Ref is dead. AddCanvas has to run before CreateStructure if a new sprite is to
 * sort just below its layer's canvas, and CreateSD before on_enable if the follow is to find the
 * character. Placing and removing structures walks the tree afresh through own_structures, so no
 * list has to be kept in step.
 */
#include "street/Street.h"

#include <cctype>
#include <cmath>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/render/renderer.h"
#include "engine/scene/world.h"
#include "engine/ui/canvas.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "street/PositionFollow.h"
#include "street/Structure.h"

using engine::GameObject;
using engine::Ref;
using engine::RectTransform;
using engine::Transform;
using engine::Vector2;

namespace {

RectTransform* rect_of(Transform* t) { return dynamic_cast<RectTransform*>(t); }

// Looks one level down only and compares the exact name; with duplicates the first child wins.
Transform* direct_child(Transform* parent, const std::string& name) {
    for (auto& c : parent->children())
        if (c->name() == name) return c->transform();
    return nullptr;
}

// A new rect under parent, with the parent's layer and scale 1.
RectTransform* new_rect_under(GameObject* parent, const std::string& name) {
    auto* go = CUtil::CreateGameObject(name, {"RectTransform"});
    CUtil::SetParentAndSameLayer(go, parent, "");
    go->transform()->set_local_scale(engine::Vector3::one());
    return rect_of(go->transform());
}

bool has_grid_in_name(const std::string& name) {
    std::string lower = name;
    // The cast matters because tolower is undefined for negative char values other than EOF.
    // Lowering the case lets "wallGrid" match as well as "grid".
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("grid") != std::string::npos;
}

void set_grids_active(Transform* t, bool show) {
    for (auto& c : t->children()) {
        if (has_grid_in_name(c->name())) c->set_active(show);
        // The walk goes on below a match and below a child just hidden, so nested grids get the
        // same state of their own.
        set_grids_active(c->transform(), show);
    }
}

}  // namespace

// The result is still null when a child of that name exists but is not a rect, which is why the
// callers test each layer before using it.
RectTransform* Street::layer(Ref<RectTransform>& field, const char* name) {
    if (!field.live()) field = Ref<RectTransform>(GetOrNewObj(name));
    return field.live();
}

RectTransform* Street::get_wall() {
    ENGINE_PATCH(&Street::get_wall);
    return layer(_wall, "wall");
}
void Street::set_wall(RectTransform* rt) {
    ENGINE_PATCH(&Street::set_wall, rt);
    _wall = Ref<RectTransform>(rt);
}
RectTransform* Street::get_land() {
    ENGINE_PATCH(&Street::get_land);
    return layer(_land, "land");
}
void Street::set_land(RectTransform* rt) {
    ENGINE_PATCH(&Street::set_land, rt);
    _land = Ref<RectTransform>(rt);
}
RectTransform* Street::get_ground() {
    ENGINE_PATCH(&Street::get_ground);
    return layer(_ground, "ground");
}
void Street::set_ground(RectTransform* rt) {
    ENGINE_PATCH(&Street::set_ground, rt);
    _ground = Ref<RectTransform>(rt);
}

RectTransform* Street::GetOrNewObj(const std::string& name) {
    ENGINE_PATCH(&Street::GetOrNewObj, name);
    if (auto* t = direct_child(transform(), name)) {
        if (auto* rt = rect_of(t)) return rt;
        OrluneLog::LogErrorFormat("Street.GetOrNewObj, the child {0} of {1} is not a rect", name, game_object()->name());
        return nullptr;
    }
    auto* rt = new_rect_under(game_object(), name);
    // Pivot and both anchors at the lower-left corner make the anchored position the offset of the
    // layer's corner from the street's, and make the size delta its actual size.
    rt->set_pivot({0, 0});
    rt->set_anchor_min({0, 0});
    rt->set_anchor_max({0, 0});
    rt->set_anchored_position_3d({});
    return rt;
}

void Street::EnableFollow(bool enabled) {
    ENGINE_PATCH(&Street::EnableFollow, enabled);
    if (auto* f = positionFollow.live()) f->set_enabled(enabled);
}

// override_sorting gives each layer its own order, independent of the canvas above it.
// CreateStructure reads that order back for its sprites.
void Street::AddCanvas() {
    ENGINE_PATCH(&Street::AddCanvas);
    const std::pair<RectTransform*, int> layers[] = {{get_wall(), 1132}, {get_land(), 2}, {get_ground(), 3392}};
    for (auto [rt, order] : layers) {
        if (!rt) continue;
        auto* canvas = CUtil::AddOnlyComponent<engine::Canvas>(rt->game_object());
        canvas->override_sorting = true;
        canvas->sorting_order = order;
    }
}

// A child that already exists is not just returned: its size and position are written again, so a
// repeated call brings it back in line after rc has changed size.
RectTransform* Street::SetChildOffset(RectTransform* rc, const std::string& child, bool size) {
    ENGINE_PATCH(&Street::SetChildOffset, rc, child, size);
    if (!CUtil::CheckObj(rc)) {
        OrluneLog::LogErrorFormat("Street.SetChildOffset, no rect to hold the child {0}", child);
        return nullptr;
    }
    RectTransform* rt = nullptr;
    if (auto* t = direct_child(rc, child)) {
        rt = rect_of(t);
        if (!rt) {
            OrluneLog::LogErrorFormat("Street.SetChildOffset, the child {0} of {1} is not a rect", child, rc->name());
            return nullptr;
        }
    } else {
        rt = new_rect_under(rc->game_object(), child);
    }
    Vector2 parent = rc->size();
    if (size) {
        rt->set_size_delta(parent);
        rt->set_anchored_position({0, 0});
    } else {
        rt->set_size_delta({0, 0});
        // The position counts from rc's centre, so minus half the size reaches the lower-left
        // corner: a 750 by 878 rect gives (-375, -439).
        rt->set_anchored_position(parent * -0.5f);
    }
    return rt;
}

// All three layers get groundSize, the wall included; wallSize plays a part only in the follow
// range set by on_enable.
void Street::UpdateMapSize() {
    ENGINE_PATCH(&Street::UpdateMapSize);
    const std::pair<RectTransform*, const char*> layers[] = {
        {get_wall(), "wallGrid"}, {get_land(), "landGrid"}, {get_ground(), "groundGrid"}};
    for (auto [rt, grid] : layers) {
        if (!rt) continue;
        // The layer is resized before its children are placed, because SetChildOffset reads the
        // layer's current size.
        rt->set_size_delta(groundSize);
        rt->set_anchored_position_3d({});
        SetChildOffset(rt, grid, true);
        SetChildOffset(rt, "structures", false);
    }
    if (auto* g = get_ground()) SetChildOffset(g, "sd", false);
}

Structure* Street::CreateStructure(RectTransform* parent, const std::string& path, bool save) {
    ENGINE_PATCH(&Street::CreateStructure, parent, path, save);
    if (!CUtil::CheckObj(parent)) {
        OrluneLog::LogErrorFormat("Street.CreateStructure, no layer to put the structure on");
        return nullptr;
    }
    Transform* holder = direct_child(parent, "structures");
    if (!holder) holder = SetChildOffset(parent, "structures", false);
    auto* go = CUtil::CreateGameObject("structure_demo", {"RectTransform", "Structure"});
    CUtil::SetParentAndSameLayer(go, holder->game_object(), "");
    go->transform()->set_local_scale(engine::Vector3::one());
    // The holder sits at the layer's lower-left corner, so half the layer's size puts the new
    // structure in the middle: (375, 439) on a 750 by 878 layer.
    rect_of(go->transform())->set_anchored_position(parent->size() * 0.5f);

    auto* sprite = CUtil::CreateGameObject("sprite", {"SpriteRenderer"});
    CUtil::SetParentAndSameLayer(sprite, go, "");
    sprite->transform()->set_local_scale({100, 100, 1});
    sprite->transform()->set_local_position({});
    auto* canvas = parent->game_object()->get_component<engine::Canvas>();
    // One below the layer's canvas, so 3391 on the ground after AddCanvas. A layer without a
    // canvas gives 9999, and a canvas added later does not change a sprite made before.
    sprite->get_component<engine::SpriteRenderer>()->set_sorting_order(canvas ? canvas->sorting_order - 1 : 9999);
    return go->get_component<Structure>();
}

void Street::CreateSD() {
    ENGINE_PATCH(&Street::CreateSD);
    auto* ground = get_ground();
    // A character already under the ground ends the call, so repeated calls do not add a second
    // one.
    if (!ground || ground->find(CharacterPath)) return;
    Transform* sd = direct_child(ground, "sd");
    if (!sd) sd = SetChildOffset(ground, "sd", false);
    auto* mono = CUtil::InstantiateSkeletonAnimation(sd->game_object(), CharacterSkeleton, "ClothesA");
    if (!mono) {
        OrluneLog::LogErrorFormat("Street.CreateSD, the character could not be made from {0}", CharacterSkeleton);
        return;
    }
    // This name has to equal the last part of CharacterPath: the test above and the search in
    // on_enable both find the character by that path.
    mono->game_object()->set_name("zhujue");
    mono->transform()->set_local_scale({100, 100, 1});
}

namespace {
// By the registry's class pointer: a map holds thousands of components, and a dynamic cast of
// each (names compared across libraries) was most of a layout pass.
void collect_structures(const Transform* t, std::vector<Structure*>& out) {
    const auto& wanted = engine::reflect::class_info<Structure>();
    for (auto& c : t->game_object()->components()) {
        const auto* cls = c->reflected_class();
        // The pointer comparison settles the exact class cheaply, and is_a lets derived classes
        // in. The static_cast depends on this test. Components marked destroyed can still be in
        // the list and are passed over.
        if ((cls == &wanted || (cls && cls->is_a(wanted))) && !c->destroyed()) out.push_back(static_cast<Structure*>(c.get()));
    }
    for (auto& child : t->children()) collect_structures(child->transform(), out);
}
}  // namespace

// Structures with a nonzero tag are left out, so placing and removing do not touch them, unless
// they sit inside one that is removed.
std::vector<Structure*> Street::own_structures() const {
    std::vector<Structure*> all;
    collect_structures(transform(), all);
    std::erase_if(all, [](Structure* s) { return s->tag != 0; });
    return all;
}

void Street::UpdatePos() {
    ENGINE_PATCH(&Street::UpdatePos);
    // Written as a negated comparison so that NaN fails too, since NaN > 0 is false; isfinite then
    // stops infinity.
    if (!(gridSize > 0) || !std::isfinite(gridSize)) {
        OrluneLog::LogErrorFormat("Street.UpdatePos, {0}: the grid size {1} is not a positive number; nothing is placed",
                                  game_object()->name(), gridSize);
        return;
    }
    for (auto* s : own_structures()) {
        s->ResetSize();
        s->ResetPos(gridSize);
    }
}

// Unlike UpdatePos, this aligns each structure's bottom first and places on a fixed grid of 64,
// whatever gridSize holds, so it needs no check of that field.
void Street::ResetStructurePos() {
    ENGINE_PATCH(&Street::ResetStructurePos);
    for (auto* s : own_structures()) {
        s->ResetSize();
        s->AlignBottom(0);
        s->ResetPos(64);
    }
}

void Street::RemoveStructure(bool removeAll) {
    ENGINE_PATCH(&Street::RemoveStructure, removeAll);
    if (!removeAll) return;
    // The objects are gathered as Refs before the first one is destroyed: a raw Structure pointer
    // could dangle once its parent is gone, while a Ref can be asked whether its object is alive.
    std::vector<Ref<GameObject>> doomed;
    for (auto* s : own_structures()) doomed.emplace_back(s->game_object());
    const bool playing = engine::app().is_playing();
    // A structure inside another one may go with its parent first.
    for (auto& go : doomed) {
        if (!go.alive()) continue;
        if (playing)
            CUtil::Destroy(go.get());
        else
            engine::destroy_immediate(go.get());
    }
}

void Street::ShowCollide(bool showWallCollide, bool showLandCollide, bool showGroundCollide, bool onlyShowStructure,
                         bool force) {
    // The method is overloaded, so the cast picks the member whose address is taken.
    ENGINE_PATCH(static_cast<void (Street::*)(bool, bool, bool, bool, bool)>(&Street::ShowCollide), showWallCollide,
                 showLandCollide, showGroundCollide, onlyShowStructure, force);
    struct Layer {
        RectTransform* rt;
        bool want;
        // A reference to the street's own field, so writing it in the loop records the new state
        // for the next call.
        bool& shown;
        const char* grid;
    };
    Layer layers[] = {{get_wall(), showWallCollide, isShowWallCollide, "wallGrid"},
                      {get_ground(), showGroundCollide, isShowGroundCollide, "groundGrid"},
                      {get_land(), showLandCollide, isShowLandCollide, "landGrid"}};
    for (auto& l : layers) {
        // With all three flags true, a call asking for wall false and the others true works on the
        // wall alone. Force goes through every layer, which is needed when grids were made or
        // switched without the flags knowing.
        if (!force && l.want == l.shown) continue;
        l.shown = l.want;
        if (!l.rt) continue;
        ShowCollide(l.rt, l.want, onlyShowStructure);
        // A layer laid out without its grid child has nothing more to show.
        if (auto* grid = direct_child(l.rt, l.grid)) CUtil::SetActive(grid, l.want);
    }
}

void Street::ShowCollide(Transform* target, bool show, bool onlyShowStructure) {
    ENGINE_PATCH(static_cast<void (Street::*)(Transform*, bool, bool)>(&Street::ShowCollide), target, show,
                 onlyShowStructure);
    if (!CUtil::CheckObj(target)) {
        OrluneLog::LogErrorFormat("Street.ShowCollide, no object to show the grids of");
        return;
    }
    for (auto* s : target->game_object()->get_components_in_children<Structure>()) {
        // The tag is tested on the structure where the walk starts. A tagged structure nested
        // inside an own one still has its grids switched, because set_grids_active goes through
        // the whole subtree.
        if (onlyShowStructure && s->tag != 0) continue;
        set_grids_active(s->transform(), show);
    }
}

void Street::SaveStructure(const std::string& path) { ENGINE_PATCH(&Street::SaveStructure, path); }

void Street::CreateStructureByPath(RectTransform* rootRc, Transform* root) {
    ENGINE_PATCH(&Street::CreateStructureByPath, rootRc, root);
}

// The sizes are copied into the follow at each enabling; UpdateMapSize does not pass on a later
// change.
void Street::on_enable() {
    ENGINE_PATCH(&Street::on_enable);
    positionFollow = Ref<PositionFollow>(CUtil::AddOnlyComponent<PositionFollow>(game_object()));
    auto* f = positionFollow.live();
    if (!f) return;
    f->range.width = groundSize.x;
    // The default sizes give 878 + 456 = 1334, equal to the follow's default screen height, so
    // without range offsets both y bounds are 0 and the map does not move vertically.
    f->range.height = groundSize.y + wallSize.y;
    // A target that is still live is kept, so one set by other code survives disabling and
    // enabling. Without a character the target stays empty and the follow does nothing.
    if (!f->target.live()) {
        auto* ground = get_ground();
        f->target = Ref<Transform>(ground ? ground->find(CharacterPath) : nullptr);
    }
}
