/*
 * Registers the street's four component classes with the reflection registry, under the names by
 * which scripts reach their fields, properties and methods. C++ default arguments do not exist for
 * a call through the registry, so small free functions stand in for the shorter argument lists:
 * each takes the object first, fills in the missing values and calls the full method. They are
 * registered under the full method's name and paired with its address. Adding a parameter to such
 * a method means changing its short form here as well.
 */
#include "street/StreetTypes.h"

#include "engine/reflect/registry.h"
#include "street/DragMap.h"
#include "street/PositionFollow.h"
#include "street/Street.h"
#include "street/Structure.h"

namespace {

// Arguments the scripts may leave out from the right.
engine::RectTransform* child_offset2(Street* s, engine::RectTransform* rc, std::string child) {
    // Without the size argument the child becomes a zero-size holder at the lower-left corner, as
    // for "structures" and "sd", not a full-size grid.
    return s->SetChildOffset(rc, child, false);
}
Structure* create2(Street* s, engine::RectTransform* parent, std::string path) {
    return s->CreateStructure(parent, path, true);
}
// Leaving out the argument means remove everything: the method does nothing when given false, so a
// bare call has to pass true.
void remove0(Street* s) { s->RemoveStructure(true); }
// The short form limits the change to structures with tag 0 and does not force, so layers already
// in the wanted state are skipped. A script that must refresh them has to use the form with five
// arguments.
void show3(Street* s, bool wall, bool land, bool ground) { s->ShowCollide(wall, land, ground, true, false); }
// Lets the caller include tagged structures by passing false for only, still without force.
void show4(Street* s, bool wall, bool land, bool ground, bool only) { s->ShowCollide(wall, land, ground, only, false); }
// Works on one object's subtree and neither reads nor updates the street's three shown flags, so a
// later call for the layers may skip one whose grids were changed this way.
void show_on2(Street* s, engine::Transform* target, bool show) { s->ShowCollide(target, show, true); }
void init0(Structure* s) { s->Init(100); }
// Zero is also the value ResetStructurePos passes, so a bare call aligns a structure just as the
// street does.
void align0(Structure* s) { s->AlignBottom(0); }

using ShowAll = void (Street::*)(bool, bool, bool, bool, bool);
using ShowOn = void (Street::*)(engine::Transform*, bool, bool);

}  // namespace

void register_street_types() {
    static bool done = false;
    // A repeated call returns here, so no class is registered twice.
    if (done) return;
    done = true;
    using engine::reflect::Class;

    // ShowCollide is registered five times. The casts to ShowAll and ShowOn choose between the two
    // C++ overloads, since the bare name would be ambiguous. Two of the forms take three arguments
    // and differ in the first: a bool for the layers, a transform for a single object. The layer
    // properties go through the getters, so reading "wall" can create that layer, while the field
    // "_wall" gives the stored reference as it is.
    Class<Street>::make<engine::Behaviour>("Street")
        .exported(false)
        .field<&Street::groundSize>("groundSize", true)
        .field<&Street::wallSize>("wallSize", true)
        .field<&Street::gridSize>("gridSize", true)
        .field<&Street::positionFollow>("positionFollow", true)
        .field<&Street::openMapMove>("openMapMove", true)
        .field<&Street::streetType>("streetType", true)
        .field<&Street::_wall>("_wall", true)
        .field<&Street::_land>("_land", true)
        .field<&Street::_ground>("_ground", true)
        .field<&Street::isShowWallCollide>("isShowWallCollide", true)
        .field<&Street::isShowGroundCollide>("isShowGroundCollide", true)
        .field<&Street::isShowLandCollide>("isShowLandCollide", true)
        .property<&Street::get_wall, &Street::set_wall>("wall")
        .property<&Street::get_land, &Street::set_land>("land")
        .property<&Street::get_ground, &Street::set_ground>("ground")
        .method<&Street::GetOrNewObj>("GetOrNewObj")
        .method<&Street::EnableFollow>("EnableFollow")
        .method<&Street::AddCanvas>("AddCanvas")
        .method<&Street::UpdateMapSize>("UpdateMapSize")
        .method<&Street::SetChildOffset>("SetChildOffset")
        .method<&child_offset2, &Street::SetChildOffset>("SetChildOffset")
        .method<&Street::CreateStructure>("CreateStructure")
        .method<&create2, &Street::CreateStructure>("CreateStructure")
        .method<&Street::CreateSD>("CreateSD")
        .method<&Street::UpdatePos>("UpdatePos")
        .method<&Street::ResetStructurePos>("ResetStructurePos")
        .method<&Street::RemoveStructure>("RemoveStructure")
        .method<&remove0, &Street::RemoveStructure>("RemoveStructure")
        .method<static_cast<ShowAll>(&Street::ShowCollide)>("ShowCollide")
        .method<&show3, static_cast<ShowAll>(&Street::ShowCollide)>("ShowCollide")
        .method<&show4, static_cast<ShowAll>(&Street::ShowCollide)>("ShowCollide")
        .method<static_cast<ShowOn>(&Street::ShowCollide)>("ShowCollide")
        .method<&show_on2, static_cast<ShowOn>(&Street::ShowCollide)>("ShowCollide")
        .method<&Street::SaveStructure>("SaveStructure")
        .method<&Street::CreateStructureByPath>("CreateStructureByPath")
        .method<&Street::on_enable>("OnEnable");

    // GridSize is registered as a static field, one value shared by all structures, whereas the
    // street's gridSize belongs to each street.
    Class<Structure>::make<engine::Behaviour>("Structure")
        .exported(false)
        .static_field<&Structure::GridSize>("GridSize")
        .field<&Structure::tag>("tag", true)
        .field<&Structure::itemID>("itemID", true)
        .field<&Structure::clickSize>("clickSize", true)
        .field<&Structure::path>("path", true)
        .field<&Structure::collision>("collision", true)
        .field<&Structure::_grid>("_grid", true)
        .field<&Structure::anchor>("anchor", true)
        .property<&Structure::get_grid, &Structure::set_grid>("grid")
        .method<&Structure::GenGrid>("GenGrid")
        .method<&Structure::SetAnchor>("SetAnchor")
        .method<&Structure::ResetAnchor>("ResetAnchor")
        .method<&Structure::ResetSize>("ResetSize")
        .method<&Structure::Init>("Init")
        .method<&init0, &Structure::Init>("Init")
        .method<&Structure::ResetPos>("ResetPos")
        .method<&Structure::AlignBottom>("AlignBottom")
        .method<&align0, &Structure::AlignBottom>("AlignBottom");

    using F = PositionFollow;
    // The lifecycle method update appears under the name "Update", beside UpdatePos, which a
    // script can call to place the object at once instead of waiting for the next frame.
    Class<F>::make<engine::Behaviour>("PositionFollow")
        .field<&F::target>("target", true)
        .field<&F::target2>("target2", true)
        .field<&F::worldPosition>("worldPosition", true)
        .field<&F::center>("center", true)
        .field<&F::offset>("offset", true)
        .field<&F::range>("range", true)
        .field<&F::rangeOffset>("rangeOffset", true)
        .field<&F::screenSize>("screenSize", true)
        .field<&F::followXOnly>("followXOnly", true)
        .method<&F::UpdatePos>("UpdatePos")
        .method<&F::ClampPos>("ClampPos")
        .method<&F::update>("Update");

    using D = DragMap;
    // The base is Selectable, as in the class declaration. The drag state, such as inTouch, endWay
    // and the inertia values, is not registered as fields; scripts act on it through methods such
    // as SetDragEnd and SetmoveSpeed. The handlers are registered in their pointer form,
    // OnBeginDrag and its siblings, to which the engine's on_begin_drag overrides forward.
    Class<D>::make<engine::Selectable>("DragMap")
        .field<&D::target>("target", true)
        .field<&D::minCorner>("minCorner")
        .field<&D::maxCorner>("maxCorner")
        .field<&D::bgInitAnchorPos>("bgInitAnchorPos")
        .field<&D::bg>("bg", true)
        .method<&D::SetCorner>("SetCorner")
        .method<&D::SetPosition>("SetPosition")
        .method<&D::MoveTo>("MoveTo")
        .method<&D::SetDragEnd>("SetDragEnd")
        .method<&D::SetmoveSpeed>("SetmoveSpeed")
        .method<&D::OnBeginDrag>("OnBeginDrag")
        .method<&D::OnDrag>("OnDrag")
        .method<&D::OnEndDrag>("OnEndDrag")
        .method<&D::TransCoord>("TransCoord")
        .method<&D::CalcPos>("CalcPos")
        .method<&D::Step>("Step")
        .method<&D::AutoMove>("AutoMove")
        .method<&D::MoveBg>("MoveBg")
        .method<&D::awake>("Awake")
        .method<&D::update>("Update")
        .method<&D::on_destroy>("OnDestroy");
}
