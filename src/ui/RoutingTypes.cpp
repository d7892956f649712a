// The registry's description of the sorting-order, input-routing and gesture components.
#include "engine/reflect/registry.h"
#include "ui/ButtonAnimation.h"
#include "ui/DragButton.h"
#include "ui/GuideClickPierce.h"
#include "ui/GyroMove.h"
#include "ui/Pierce.h"
#include "ui/PointerEventSender.h"
#include "ui/ReverseMask.h"
#include "ui/TextMeshLink.h"
#include "ui/LongPressListener.h"
#include "ui/LayerGroup.h"
#include "ui/RunLayer.h"
#include "ui/UiChildSorter.h"
#include "ui/UiEffectSortGroup.h"
#include "ui/UiTypes.h"

namespace {

// Describes the classes that deal with drawing order. Each string is the name given to the
// registry and is independent of the C++ identifier: renaming a member leaves its registered name
// alone, while editing the string changes the name that lookups must use.
void register_sorting_types() {
    using engine::reflect::Class;
    using G = UiEffectSortGroup;
    // A nested type is described without make and a base class. The outer class is part of its
    // name because LayerGroup has a Node as well.
    Class<G::Node>("UiEffectSortGroup.Node")
        .no_patch()
        .field<&G::Node::order>("order")
        .field<&G::Node::renderer>("renderer")
        .field<&G::Node::canvas>("canvas");
    Class<G::NodeTransform>("UiEffectSortGroup.NodeTransform")
        .no_patch()
        .field<&G::NodeTransform::siblingIndex>("siblingIndex")
        .field<&G::NodeTransform::transform>("transform");
    // ins goes through static_field because one value is shared by the whole class, and
    // UpdateEditor through static_method because it runs without an object. The C++ on_enable is
    // registered as OnEnable.
    Class<G>::make<engine::Behaviour>("UiEffectSortGroup")
        .field<&G::sort>("sort", true)
        .field<&G::offset>("offset", true)
        .field<&G::maxSort>("maxSort", true)
        .field<&G::check>("check", true)
        .field<&G::checkSort>("checkSort", true)
        .field<&G::replay>("replay", true)
        .field<&G::record>("record", true)
        .field<&G::autoUpdate>("autoUpdate", true)
        .field<&G::particleSystems>("particleSystems", true)
        .field<&G::time>("time", true)
        .field<&G::duration>("duration", true)
        .static_field<&G::ins>("ins")
        .field<&G::startTime>("startTime", true)
        .field<&G::isRelaying>("isRelaying", true)
        .field<&G::children>("children", true)
        .field<&G::parentCanvas>("parentCanvas", true)
        .field<&G::sortingGap>("sortingGap", true)
        .method<&G::on_enable>("OnEnable")
        .method<&G::SetOrder>("SetOrder")
        .method<&G::RefreshOrder>("RefreshOrder")
        .method<&G::RefreshOrderByCanvas>("RefreshOrderByCanvas")
        .method<&G::UpdateSortByOffset>("UpdateSortByOffset")
        .method<&G::UpdateChildren>("UpdateChildren")
        .method<&G::UpdateNode>("UpdateNode")
        .method<&G::AddChild>("AddChild")
        .method<&G::GetSortChildren>("GetSortChildren")
        .method<&G::SetEffectLayer>("SetEffectLayer")
        .method<&G::OpenLayerEditor>("OpenLayerEditor")
        .method<&G::CloseLayerEditor>("CloseLayerEditor")
        .method<&G::Replay>("Replay")
        .method<&G::UpdateParticle>("UpdateParticle")
        .static_method<&G::UpdateEditor>("UpdateEditor");
    // A different type from UiEffectSortGroup.Node: this one is described with no order field.
    Class<LayerGroup::Node>("LayerGroup.Node")
        .no_patch()
        .field<&LayerGroup::Node::renderer>("renderer")
        .field<&LayerGroup::Node::canvas>("canvas");
    // minSort and maxSort are plain fields, so writing them by name runs no setter; SetOrder is
    // the one method described.
    Class<LayerGroup>::make<engine::Behaviour>("LayerGroup")
        .field<&LayerGroup::minSort>("minSort", true)
        .field<&LayerGroup::maxSort>("maxSort", true)
        .method<&LayerGroup::SetOrder>("SetOrder");
    // Reached by reflection only.
    Class<UiChildSorter>::make<engine::Behaviour>("UiChildSorter").exported(false).method<&UiChildSorter::Resort>("Resort");
    // layer is a getter and setter pair, so writing it by name runs set_layer instead of storing
    // straight into a field.
    Class<UiLayer>::make<engine::Behaviour>("UiLayer")
        .exported(false)
        .property<&UiLayer::get_layer, &UiLayer::set_layer>("layer", true)
        .method<&UiLayer::awake>("Awake")
        .method<&UiLayer::on_enable>("OnEnable");
    // Writing renderLayer or posLayer only stores a number. The renderers move to the new orders
    // when ResetChildRenderLayer is called afterwards.
    Class<RunLayer>::make<engine::Behaviour>("RunLayer")
        .exported(false)
        .field<&RunLayer::renderLayer>("renderLayer", true)
        .field<&RunLayer::posLayer>("posLayer", true)
        .field<&RunLayer::moveOffset>("moveOffset", true)
        .method<&RunLayer::ResetChildRenderLayer>("ResetChildRenderLayer");
}

// Describes the press, drag, button-animation and gyro components. The base passed to make
// differs: Selectable for LongPressListener, Button for DragButton and Behaviour for the rest.
void register_gesture_types() {
    using engine::reflect::Class;
    using L = LongPressListener;
    // dealyTime is spelled the same way in C++ and in the registry, so lookups have to use that
    // spelling. triggerCount is registered without the true that the four fields before it are
    // given.
    Class<L>::make<engine::Selectable>("LongPressListener")
        .field<&L::dealyTime>("dealyTime", true)
        .field<&L::interval>("interval", true)
        .field<&L::onLongPress>("onLongPress", true)
        .field<&L::onClick>("onClick", true)
        .field<&L::triggerCount>("triggerCount")
        .method<&L::OnPointerDown>("OnPointerDown")
        .method<&L::OnPointerUp>("OnPointerUp")
        .method<&L::OnPointerExit>("OnPointerExit")
        .method<&L::OnPointerClick>("OnPointerClick")
        .method<&L::ResetState>("ResetState")
        .method<&L::update>("Update")
        .method<&L::on_destroy>("OnDestroy");
    // singelMode is again the exact name to look up. Only it and scroll are passed true; the three
    // delegates and pointerId are not. The engine callback start is registered as Start.
    Class<DragButton>::make<engine::Button>("DragButton")
        .field<&DragButton::OnDownDelegate>("OnDownDelegate")
        .field<&DragButton::OnUpDelegate>("OnUpDelegate")
        .field<&DragButton::OnDragDelegate>("OnDragDelegate")
        .field<&DragButton::singelMode>("singelMode", true)
        .field<&DragButton::pointerId>("pointerId")
        .field<&DragButton::scroll>("scroll", true)
        .method<&DragButton::OnPointerDown>("OnPointerDown")
        .method<&DragButton::OnPointerUp>("OnPointerUp")
        .method<&DragButton::OnDrag>("OnDrag")
        .method<&DragButton::start>("Start");
    using B = ButtonAnimation;
    // time is static, so changing it affects every ButtonAnimation at once, whereas the other
    // fields belong to a single component.
    Class<B>::make<engine::Behaviour>("ButtonAnimation")
        .field<&B::btn>("btn", true)
        .field<&B::trans>("trans", true)
        .static_field<&B::time>("time")
        .field<&B::scaleAnimation>("scaleAnimation", true)
        .field<&B::colorTint>("colorTint", true)
        .field<&B::colorNormal>("colorNormal", true)
        .field<&B::colorPressed>("colorPressed", true)
        .field<&B::ease>("ease", true)
        .method<&B::Init>("Init")
        .method<&B::OnPointerDown>("OnPointerDown")
        .method<&B::OnPointerUp>("OnPointerUp")
        .method<&B::on_enable>("OnEnable")
        .method<&B::update>("Update");
    // Set up on the objects only.
    Class<GyroObj>::make<engine::Behaviour>("GyroObj").exported(false).field<&GyroObj::scale>("scale", true);
    using M = GyroMove;
    // Every field here is passed true. The callbacks start, update and on_destroy are registered
    // as Start, Update and OnDestroy, while Init, Move, StartMove and Push keep their C++ names.
    Class<M>::make<engine::Behaviour>("GyroMove")
        .field<&M::initTag>("initTag", true)
        .field<&M::openGyro>("openGyro", true)
        .field<&M::txtDes>("txtDes", true)
        .field<&M::txtDes2>("txtDes2", true)
        .field<&M::isGyroAvailable>("isGyroAvailable", true)
        .field<&M::moving>("moving", true)
        .field<&M::sumForce>("sumForce", true)
        .field<&M::lastMovePos>("lastMovePos", true)
        .field<&M::oldPos>("oldPos", true)
        .field<&M::newPos>("newPos", true)
        .field<&M::targetPos>("targetPos", true)
        .field<&M::speed>("speed", true)
        .field<&M::maxSpeed>("maxSpeed", true)
        .field<&M::rc>("rc", true)
        .field<&M::btn>("btn", true)
        .field<&M::objs>("objs", true)
        .field<&M::mirrorX>("mirrorX", true)
        .field<&M::mirrorY>("mirrorY", true)
        .field<&M::gyroMaxMoveX>("gyroMaxMoveX", true)
        .field<&M::gyroMaxMoveY>("gyroMaxMoveY", true)
        .method<&M::Init>("Init")
        .method<&M::Move>("Move")
        .method<&M::StartMove>("StartMove")
        .method<&M::Push>("Push")
        .method<&M::start>("Start")
        .method<&M::update>("Update")
        .method<&M::on_destroy>("OnDestroy");
}

// Describes the components that forward, let through or catch pointer input. For
// PointerEventSender and EventHandle the lower-case engine overrides are not listed, but they lead
// to the On... methods that are, so a call by name and a real event end in the same method.
void register_input_routing_types() {
    using engine::reflect::Class;
    // onHorzDragEnd is the only field described. The C++ on_destroy is registered as OnDestroy,
    // beside the separate method Clear.
    Class<Pierce>::make<engine::Selectable>("Pierce")
        .field<&Pierce::onHorzDragEnd>("onHorzDragEnd")
        .method<&Pierce::OnPointerDown>("OnPointerDown")
        .method<&Pierce::OnPointerUp>("OnPointerUp")
        .method<&Pierce::OnPointerClick>("OnPointerClick")
        .method<&Pierce::OnBeginDrag>("OnBeginDrag")
        .method<&Pierce::OnDrag>("OnDrag")
        .method<&Pierce::OnEndDrag>("OnEndDrag")
        .method<&Pierce::Clear>("Clear")
        .method<&Pierce::on_destroy>("OnDestroy");
    using G = GuideClickPierce;
    // Each line ties a name to one enumerator, so a new enumerator has no registered name until a
    // line is added for it here.
    Class<G::GuideOpType>("GuideClickPierce.GuideOpType")
        .value("NoInteract", G::GuideOpType::NoInteract)
        .value("WeakClick", G::GuideOpType::WeakClick)
        .value("EvClick", G::GuideOpType::EvClick)
        .value("EvDrag", G::GuideOpType::EvDrag)
        .value("EvLongPress", G::GuideOpType::EvLongPress);
    // G stands for GuideClickPierce in this function but for UiEffectSortGroup in
    // register_sorting_types; the alias is local to each, so check it before moving lines between
    // them.
    Class<G>::make<engine::Behaviour>("GuideClickPierce")
        .field<&G::excludedObjects>("excludedObjects", true)
        .field<&G::OpType>("OpType", true)
        .method<&G::SetOwnClick>("SetOwnClick")
        .method<&G::Clear>("Clear")
        .method<&G::OnPointerDown>("OnPointerDown")
        .method<&G::OnPointerUp>("OnPointerUp")
        .method<&G::OnPointerExit>("OnPointerExit")
        .method<&G::OnPointerClick>("OnPointerClick")
        .method<&G::OnBeginDrag>("OnBeginDrag")
        .method<&G::OnDrag>("OnDrag")
        .method<&G::OnEndDrag>("OnEndDrag")
        .method<&G::on_destroy>("OnDestroy");
    using S = PointerEventSender;
    // IsDraging is given a getter and no setter, so the drag state can be read by name but not
    // written. The target and the seven switches are plain fields, and the private Send is left
    // out.
    Class<S>::make<engine::Behaviour>("PointerEventSender")
        .field<&S::target>("target", true)
        .field<&S::PointerClick>("PointerClick", true)
        .field<&S::BeginDrag>("BeginDrag", true)
        .field<&S::Drag>("Drag", true)
        .field<&S::EndDrag>("EndDrag", true)
        .field<&S::PointerDown>("PointerDown", true)
        .field<&S::PointerUp>("PointerUp", true)
        .field<&S::PointerExit>("PointerExit", true)
        .property<&S::get_IsDraging>("IsDraging")
        .method<&S::OnPointerClick>("OnPointerClick")
        .method<&S::OnBeginDrag>("OnBeginDrag")
        .method<&S::OnDrag>("OnDrag")
        .method<&S::OnEndDrag>("OnEndDrag")
        .method<&S::OnPointerDown>("OnPointerDown")
        .method<&S::OnPointerUp>("OnPointerUp")
        .method<&S::OnPointerExit>("OnPointerExit");
    // onPressAction holds a std::function<void(float)>, so whatever is stored there must be
    // callable with one float and its result is ignored.
    Class<EventHandle>::make<engine::Behaviour>("EventHandle")
        .field<&EventHandle::onPressAction>("onPressAction")
        .method<&EventHandle::OnPointerDown>("OnPointerDown")
        .method<&EventHandle::OnPointerUp>("OnPointerUp")
        .method<&EventHandle::OnPointerExit>("OnPointerExit");
    // textComponent and cam have getters only, so through the registry they can be read but not
    // replaced; onClick is the part that can be assigned.
    Class<TextMeshLink>::make<engine::Behaviour>("TextMeshLink")
        .field<&TextMeshLink::onClick>("onClick")
        .property<&TextMeshLink::get_textComponent>("textComponent")
        .property<&TextMeshLink::get_cam>("cam")
        .method<&TextMeshLink::OnPointerClick>("OnPointerClick");
    // valid starts false, so an enabled marker makes no hole until it is set. ReverseMask reads it
    // afresh on every raycast, so a change counts from the next one.
    Class<InteractorForMask>::make<engine::Behaviour>("InteractorForMask").field<&InteractorForMask::valid>("valid", true);
    // Works by itself: no slots, reached by reflection only.
    Class<ReverseMask>::make<engine::Mask>("ReverseMask").exported(false).no_patch();
}

}  // namespace

// The one function here that other source files can call; the three it calls are in the unnamed
// namespace. A new group of types therefore needs a call added here, or its descriptions never
// run.
void register_ui_routing_types() {
    register_sorting_types();
    register_input_routing_types();
    register_gesture_types();
}
