/*
 * Passes engine callbacks and animation events to script functions held in component slots, and
 * records, sorts or lays out an object's children. An event enters through a method, passes that
 * method's patch hook and reaches the slot's function through call(), provided the slot is filled.
 * Where the running script might replace its own slot, a copied handle is called instead. The
 * panel tools walk the transform tree: CollectActive fills objList, and ResetVisible applies
 * whatever objList holds at that time. register_script_bound_types gives the members the names
 * they are known by in reflection.
 */
#include "ui/ScriptBoundComponents.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>
#include <span>

#include "core/CUtil.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/scene/instantiate.h"
#include "engine/ui/selectable.h"
#include "script/GameLuaEnv.h"
#include "ui/UGUIRemoveChildrenEvents.h"

using engine::reflect::Value;

namespace {

// Does not test f, so each caller checks its slot first. A script error passes through to the
// caller, which LuaObj::on_destroy relies on. The span only views the arguments, so the caller's
// array has to last until the call returns.
void call(const engine::reflect::Function& f, std::span<const Value> args = {}) { f->call_into(args, {}); }

}  // namespace

// ---- LuaObj ----

bool LuaObj::HostLives() {
    // The flag is tested before Instance() is used, and the state before anything is called in it.
    // LuaObj's three life callbacks all go through this test, so an object that outlives the
    // script host skips its scripts.
    if (!GameLuaEnv::hasInstance) return false;
    auto& host = GameLuaEnv::Instance();
    return host.HasState() && !host.IsDisposed();
}

// The host is tested before the slot; an empty slot simply means that no script wants the event.
void LuaObj::on_enable() {
    ENGINE_PATCH(&LuaObj::on_enable);
    if (HostLives() && lOnEnable) call(lOnEnable);
}

void LuaObj::on_disable() {
    ENGINE_PATCH(&LuaObj::on_disable);
    if (HostLives() && lOnDisable) call(lOnDisable);
}

// Runs in a fixed order: the script's callback, the release of the slots, the reset of the events
// on the object, and last the rethrow of any error the callback raised.
void LuaObj::on_destroy() {
    ENGINE_PATCH(&LuaObj::on_destroy);
    // A failing destroy callback must not leave the object's script functions held: the
    // clean-up runs first, then the error goes on.
    std::exception_ptr failure;
    if (HostLives() && lOnDestroy) {
        try {
            call(lOnDestroy);
        } catch (...) {
            // Keeps the exception alive past the catch block, so the later rethrow raises the same
            // error with its original type.
            failure = std::current_exception();
        }
    }
    // Has to follow the callback: it empties lOnDestroy as well, and run earlier it would leave
    // nothing to call.
    RemoveAllListeners();
    UGUIRemoveChildrenEvents::ResetEvents(game_object());
    if (failure) std::rethrow_exception(failure);
}

// After the resets the slots test as empty, so a later enable or disable calls nothing. Without a
// live host it returns at once and the slots keep what they hold.
void LuaObj::RemoveAllListeners() {
    ENGINE_PATCH(&LuaObj::RemoveAllListeners);
    if (!HostLives()) return;
    lOnEnable.reset();
    lOnDisable.reset();
    lOnDestroy.reset();
}

// Takes over the name, the autoInit flag and the three tag lists. The script functions and inited
// are not copied, so this object keeps its own callbacks and its own start-up state. A null or
// destroyed source is logged and changes nothing.
void LuaObj::Copy(LuaObj* other) {
    ENGINE_PATCH(&LuaObj::Copy, other);
    if (!CUtil::CheckObj(other)) {
        engine::log_error("LuaObj.Copy, other is NULL");
        return;
    }
    luaName = other->luaName;
    autoInit = other->autoInit;
    // Copied through temporaries: other may be this object.
    auto nums = other->tagNum;
    auto strs = other->tagStr;
    auto values = other->tagValue;
    tagNum = std::move(nums);
    tagStr = std::move(strs);
    tagValue = std::move(values);
}

// ---- PanelInfo ----

namespace {

// Every live transform below t (not t itself), inactive ones included, parents before children.
void below(engine::Transform* t, const std::function<void(engine::Transform*)>& visit) {
    for (auto& child : t->children()) {
        // Skipping a destroyed child skips its whole subtree too.
        if (!CUtil::CheckObj(child)) continue;
        visit(child->transform());
        below(child->transform(), visit);
    }
}

}  // namespace

// Starts from an empty list, so objects recorded earlier that have since left the panel drop out.
// The panel's own object is not recorded, because below() starts at its children.
void PanelInfo::CollectActive() {
    ENGINE_PATCH(&PanelInfo::CollectActive);
    objList.clear();
    below(transform(), [this](engine::Transform* t) {
        engine::Ref<engine::GameObject> go(t->game_object());
        // Records the object's own flag, not whether it shows. A child switched on under a
        // switched-off parent is stored as true, so restoring parent and child gives back both
        // states independently.
        objList[go] = go->active_self();
    });
}

// Objects added since the recording have no entry and stay as they are. The list is not cleared,
// so the same states can be applied again.
void PanelInfo::ResetVisible() {
    ENGINE_PATCH(&PanelInfo::ResetVisible);
    // Setting a state may run scripts that record again: walk a copy.
    std::vector<std::pair<engine::Ref<engine::GameObject>, bool>> entries(objList.begin(), objList.end());
    for (auto& [go, on] : entries) {
        if (CUtil::CheckObj(go))
            go->set_active(on);
        else
            engine::log_info(CUtil::Format(" err {0}", go));
    }
}

void PanelInfo::Sort() {
    ENGINE_PATCH(&PanelInfo::Sort);
    SortChild(transform());
}

// Sorts the direct children of t, then repeats for each child's own children. A null or destroyed
// transform ends that branch.
void PanelInfo::SortChild(engine::Transform* t) {
    ENGINE_PATCH(&PanelInfo::SortChild, t);
    if (!CUtil::CheckObj(t)) return;
    auto nodes = GetSortChildren(t);
    // Runs from the last position down, so that each move leaves the finished ones alone. When
    // node i is placed, positions i+1 and up are already final and the node sits somewhere in 0 to
    // i; moving it to i shifts only the unfinished ones.
    for (size_t i = nodes.size(); i-- > 0;)
        if (CUtil::CheckObj(nodes[i]->transform)) nodes[i]->transform->set_sibling_index(int(i));
    // Descends through the list taken before the moves, so the changed sibling order cannot make
    // it miss a child or visit one twice. SortChild itself drops transforms that have died
    // meanwhile.
    for (size_t i = nodes.size(); i-- > 0;) SortChild(nodes[i]->transform.get());
}

// Only builds the wanted order and moves nothing; SortChild applies it. Children A (canvas), B, C
// (canvas), D come back as B, D, A, C. A null or destroyed t gives an empty list.
std::vector<engine::Ref<PanelInfo::Node>> PanelInfo::GetSortChildren(engine::Transform* t) {
    ENGINE_PATCH(&PanelInfo::GetSortChildren, t);
    std::vector<engine::Ref<Node>> nodes;
    if (!CUtil::CheckObj(t)) return nodes;
    nodes.reserve(t->children().size());
    for (auto& child : t->children()) {
        auto node = engine::make_object<Node>();
        // The position before any sorting. The partition below does not read it: it is stable and
        // keeps the order in which the children were listed.
        node->siblingIndex = child->transform()->sibling_index();
        node->transform = engine::Ref<engine::Transform>(child->transform());
        node->canvas = engine::Ref<engine::Canvas>(child->get_component<engine::Canvas>());
        nodes.push_back(std::move(node));
    }
    // Children without a canvas of their own go first, each group in sibling order. Two canvases
    // of one sorting order are equal to each other yet ordered by sibling index against a third,
    // which no sort can honour; this order agrees with every comparison that is consistent.
    std::stable_partition(nodes.begin(), nodes.end(), [](const engine::Ref<Node>& n) { return !n->canvas; });
    return nodes;
}

void PanelInfo::CheckTimeline() {
    ENGINE_PATCH(&PanelInfo::CheckTimeline);
    // Only a hook for patches: looking at the panel's timeline bindings changes nothing.
}

// ---- AnimEvent ----

std::string AnimEvent::FindParentPanel(engine::Transform* node) {
    ENGINE_PATCH_STATIC(&AnimEvent::FindParentPanel, node);
    // The search begins at node itself, and both conditions must hold on the same object. From
    // "Icon" under "ShopPanel" it returns "ShopPanel" if that has a canvas; without one the walk
    // goes on upwards. Running out of parents, or a null node, gives an empty string.
    for (auto* t = node; CUtil::CheckObj(t); t = t->parent()) {
        auto* go = t->game_object();
        if (go->name().find("Panel") != std::string::npos && go->get_component<engine::Canvas>()) return go->name();
    }
    return {};
}

void AnimEvent::UIEvent(const std::string& evtName) {
    ENGINE_PATCH(&AnimEvent::UIEvent, evtName);
    if (!GameLuaEnv::hasInstance) return;
    auto& handler = GameLuaEnv::Instance().onAnimEvent;
    if (!handler) return;
    // Held while it runs: the script may replace the host's reference.
    auto keep = handler;
    // The order is the script's calling convention: panel name first, event name second. If no
    // panel is found, the call still goes out with an empty panel name.
    const Value args[] = {Value(FindParentPanel(transform())), Value(evtName)};
    call(keep, args);
}

void AnimEvent::NormalEvent(const std::string& evName) {
    ENGINE_PATCH(&AnimEvent::NormalEvent, evName);
    // A hook for patches: an animation may name it without effect.
}

// ---- AnimationLuaEvent ----

void AnimationLuaEvent::DoAction() {
    ENGINE_PATCH(&AnimationLuaEvent::DoAction);
    if (!action) return;
    // The copy keeps the function alive if the script clears or replaces action while it runs.
    auto keep = action;
    call(keep);
}

void AnimationLuaEvent::on_destroy() {
    ENGINE_PATCH(&AnimationLuaEvent::on_destroy);
    action.reset();
}

// ---- Collider2DEvent ----

namespace {

// Shared end of the six physics callbacks. An empty slot drops the event; otherwise the collider
// or collision goes to the script as a counted reference to the base Object type.
void forward(const engine::reflect::Function& f, engine::Object* arg) {
    if (!f) return;
    auto keep = f;  // the callback may replace itself
    const Value args[] = {Value(engine::Ref<engine::Object>(arg))};
    call(keep, args);
}

}  // namespace

void Collider2DEvent::OnTriggerEnter2D(engine::Collider2D* other) {
    ENGINE_PATCH(&Collider2DEvent::OnTriggerEnter2D, other);
    forward(onTriggerEnter2D, other);
}

void Collider2DEvent::OnTriggerStay2D(engine::Collider2D* other) {
    ENGINE_PATCH(&Collider2DEvent::OnTriggerStay2D, other);
    forward(onTriggerStay2D, other);
}

void Collider2DEvent::OnTriggerExit2D(engine::Collider2D* other) {
    ENGINE_PATCH(&Collider2DEvent::OnTriggerExit2D, other);
    forward(onTriggerExit2D, other);
}

void Collider2DEvent::OnCollisionEnter2D(engine::Collision2D* collision) {
    ENGINE_PATCH(&Collider2DEvent::OnCollisionEnter2D, collision);
    forward(onCollisionEnter2D, collision);
}

void Collider2DEvent::OnCollisionStay2D(engine::Collision2D* collision) {
    ENGINE_PATCH(&Collider2DEvent::OnCollisionStay2D, collision);
    forward(onCollisionStay2D, collision);
}

void Collider2DEvent::OnCollisionExit2D(engine::Collision2D* collision) {
    ENGINE_PATCH(&Collider2DEvent::OnCollisionExit2D, collision);
    forward(onCollisionExit2D, collision);
}

// ---- PacGrid ----

void PacGrid::start() {
    ENGINE_PATCH(&PacGrid::start);
    auto* button = game_object()->get_component<engine::Button>();
    if (!button || !button->on_click) {
        engine::log_error(CUtil::Format("PacGrid.Start, NOT find the button of {0}", game_object()->name()));
        return;
    }
    // The listener holds a reference, so the pointer stays valid; the check inside it covers a
    // cell destroyed before the click arrives.
    engine::Ref<PacGrid> self(this);
    button->on_click->add_listener([self] {
        if (CUtil::CheckObj(self)) self->CellClick();
    });
}

void PacGrid::Init(int x_, int y_) {
    ENGINE_PATCH(&PacGrid::Init, x_, y_);
    x = x_;
    y = y_;
}

int PacGrid::X() {
    ENGINE_PATCH(&PacGrid::X);
    return x;
}

int PacGrid::Y() {
    ENGINE_PATCH(&PacGrid::Y);
    return y;
}

// Looks the marker up by name on each call, so the names passed in must match those in the cell's
// template. A missing marker is logged and nothing changes.
void PacGrid::SetMarker(const char* name, bool on) {
    auto* t = transform()->find(name);
    if (!t) {
        engine::log_error(CUtil::Format("PacGrid, NOT find the marker {0} of {1}", name, game_object()->name()));
        return;
    }
    t->game_object()->set_active(on);
}

void PacGrid::SetWalk(bool iswalk) {
    ENGINE_PATCH(&PacGrid::SetWalk, iswalk);
    SetMarker("walk", iswalk);
}

void PacGrid::SetDouDou(bool iswalk) {
    ENGINE_PATCH(&PacGrid::SetDouDou, iswalk);
    SetMarker("doudou", iswalk);
}

void PacGrid::SetBirth(bool iswalk) {
    ENGINE_PATCH(&PacGrid::SetBirth, iswalk);
    SetMarker("birth", iswalk);
}

// type picks one of three markers, 1 to 3; any other value does nothing and logs nothing. Only the
// chosen marker changes, so switching from type 1 to type 2 needs a call to turn the first one
// off.
void PacGrid::SetEBirth(bool iswalk, int type) {
    ENGINE_PATCH(&PacGrid::SetEBirth, iswalk, type);
    switch (type) {
        case 1: SetMarker("birthEnmmy", iswalk); break;
        case 2: SetMarker("birthEnmmy_1", iswalk); break;
        case 3: SetMarker("birthEnmmy_2", iswalk); break;
        default: break;
    }
}

// Turns off every marker the setters above can turn on, so a new marker must be added to this list
// too. A missing one is logged and the loop goes on.
void PacGrid::SetNormal() {
    ENGINE_PATCH(&PacGrid::SetNormal);
    for (const char* name : {"walk", "doudou", "birth", "birthEnmmy", "birthEnmmy_1", "birthEnmmy_2"})
        SetMarker(name, false);
}

void PacGrid::CellClick() {
    ENGINE_PATCH(&PacGrid::CellClick);
    // What a click on a cell does is the scripts' to give through this slot.
}

// ---- FanList ----

void FanList::Place(int index, engine::Transform* t) const {
    // The angle is counted from the middle of the fan, which for an even count lies between two
    // cards. With 5 cards at 5 degrees the middle is 2, so card 0 gets 10 degrees and card 4 gets
    // -10; with 4 cards it is 1.5, giving 7.5 to -7.5.
    const int n = targetNum;
    const float middle = n % 2 != 0 ? float(n / 2) : float(n / 2) - 0.5f;
    const float angle = degree * (middle - float(index));
    const float rad = angle * std::numbers::pi_v<float> / 180.0f;
    t->set_local_rotation(engine::Quaternion::euler(0, 0, angle));
    // Subtracting length moves the top of the circle to the fan's origin. With length 100, an
    // angle of 0 lands on (0, 0) and 10 degrees on about (-17.4, -1.5).
    t->set_local_position({-std::sin(rad) * length, std::cos(rad) * length - length, 0});
}

// Reuses the children already there, makes only the missing cards and hides the surplus, so
// repeated calls with a changing targetNum do not pile up cards. A negative targetNum counts as 0
// and hides them all.
void FanList::InitFan() {
    ENGINE_PATCH(&FanList::InitFan);
    auto* fan = transform();
    const int have = fan->child_count();
    const int n = std::max(targetNum, 0);
    // Checked before anything is touched, so a fan that cannot be completed stays as it was. With
    // enough children already present, no template is needed.
    if (n > have && !CUtil::CheckObj(template_)) {
        engine::log_error(CUtil::Format("FanList.InitFan, {0} needs {1} cards but has {2} and no template",
                                        game_object()->name(), n, have));
        return;
    }
    for (int i = have; i < n; ++i) {
        auto card = engine::instantiate(template_.get(), fan, true);
        card->transform()->set_local_scale({1, 1, 1});
    }
    for (int i = n; i < have; ++i) fan->child(i)->game_object()->set_active(false);
    for (int i = 0; i < n; ++i) {
        auto* card = fan->child(i);
        if (!card) break;  // a card callback took cards away
        // Holds the card's object through the callback, which may remove it from the fan. The next
        // round fetches its card afresh by index.
        engine::Ref<engine::GameObject> go(card->game_object());
        go->set_active(true);
        Place(i, card);
        go->set_name(std::to_string(i));
        if (updateCardTemplate) {
            auto keep = updateCardTemplate;
            const Value args[] = {Value(engine::Ref<engine::Object>(go.get())), Value(i)};
            call(keep, args);
        }
    }
}

// Places any object as if it were card number index of targetNum. The index is not limited to the
// fan: with 5 cards at 5 degrees, index 5 continues the arc at -15 degrees.
void FanList::SetPos(int index, engine::GameObject* obj) {
    ENGINE_PATCH(&FanList::SetPos, index, obj);
    if (!CUtil::CheckObj(obj)) {
        engine::log_error("FanList.SetPos, obj is NULL");
        return;
    }
    Place(index, obj->transform());
}

void FanList::on_destroy() {
    ENGINE_PATCH(&FanList::on_destroy);
    updateCardTemplate.reset();
}

// ---- registration ----

void register_script_bound_types() {
    // Makes repeated calls harmless: only the first one registers the types.
    static bool done = false;
    if (done) return;
    done = true;
    using engine::reflect::Class;
    using L = LuaObj;
    // The strings are the reflection names and stand apart from the C++ ones, such as "OnEnable"
    // for on_enable. Renaming a C++ member does not change what scripts and stored data look up;
    // changing a string does.
    Class<L>::make<engine::Behaviour>("LuaObj")
        .field<&L::luaName>("luaName", true)
        .field<&L::autoInit>("autoInit", true)
        .field<&L::tagNum>("tagNum", true)
        .field<&L::tagStr>("tagStr", true)
        .field<&L::tagValue>("tagValue", true)
        .field<&L::inited>("inited", true)
        .field<&L::lOnEnable>("lOnEnable")
        .field<&L::lOnDisable>("lOnDisable")
        .field<&L::lOnDestroy>("lOnDestroy")
        .method<&L::on_enable>("OnEnable")
        .method<&L::on_disable>("OnDisable")
        .method<&L::on_destroy>("OnDestroy")
        .method<&L::Copy>("Copy")
        .method<&L::RemoveAllListeners>("RemoveAllListeners");

    // Registered ahead of PanelInfo, whose objList field has this type.
    AutoBindClassActive::Register("AutoBindClassActive");
    using N = PanelInfo::Node;
    Class<N>::make<engine::Object>("PanelInfo.Node")
        .exported(false)
        .field<&N::siblingIndex>("siblingIndex")
        .field<&N::transform>("transform")
        .field<&N::canvas>("canvas");
    using P = PanelInfo;
    Class<P>::make<engine::Behaviour>("PanelInfo")
        .exported(false)
        .field<&P::objList>("objList", true)
        .field<&P::children>("children", true)
        .method<&P::CollectActive>("CollectActive")
        .method<&P::ResetVisible>("ResetVisible")
        .method<&P::Sort>("Sort")
        .method<&P::SortChild>("SortChild")
        .method<&P::GetSortChildren>("GetSortChildren")
        .method<&P::CheckTimeline>("CheckTimeline");

    Class<AnimEvent>::make<engine::Behaviour>("AnimEvent")
        .exported(false)
        .method<&AnimEvent::UIEvent>("UIEvent")
        .method<&AnimEvent::NormalEvent>("NormalEvent")
        .static_method<&AnimEvent::FindParentPanel>("FindParentPanel");

    Class<AnimationLuaEvent>::make<engine::Behaviour>("AnimationLuaEvent")
        .field<&AnimationLuaEvent::action>("action")
        .method<&AnimationLuaEvent::DoAction>("DoAction")
        .method<&AnimationLuaEvent::on_destroy>("OnDestroy");

    using C = Collider2DEvent;
    Class<C>::make<engine::Behaviour>("Collider2DEvent")
        .field<&C::onTriggerEnter2D>("onTriggerEnter2D")
        .field<&C::onTriggerStay2D>("onTriggerStay2D")
        .field<&C::onTriggerExit2D>("onTriggerExit2D")
        .field<&C::onCollisionEnter2D>("onCollisionEnter2D")
        .field<&C::onCollisionStay2D>("onCollisionStay2D")
        .field<&C::onCollisionExit2D>("onCollisionExit2D")
        .method<&C::OnTriggerEnter2D>("OnTriggerEnter2D")
        .method<&C::OnTriggerStay2D>("OnTriggerStay2D")
        .method<&C::OnTriggerExit2D>("OnTriggerExit2D")
        .method<&C::OnCollisionEnter2D>("OnCollisionEnter2D")
        .method<&C::OnCollisionStay2D>("OnCollisionStay2D")
        .method<&C::OnCollisionExit2D>("OnCollisionExit2D");

    // The coordinates are not registered as fields, so reflection reaches them only through Init,
    // X and Y.
    Class<PacGrid>::make<engine::Behaviour>("PacGrid")
        .exported(false)
        .method<&PacGrid::start>("Start")
        .method<&PacGrid::Init>("Init")
        .method<&PacGrid::X>("X")
        .method<&PacGrid::Y>("Y")
        .method<&PacGrid::SetWalk>("SetWalk")
        .method<&PacGrid::SetDouDou>("SetDouDou")
        .method<&PacGrid::SetBirth>("SetBirth")
        .method<&PacGrid::SetEBirth>("SetEBirth")
        .method<&PacGrid::SetNormal>("SetNormal")
        .method<&PacGrid::CellClick>("CellClick");

    using F = FanList;
    // The member is template_ because template is a C++ keyword; its reflection name has no
    // underscore.
    Class<F>::make<engine::Behaviour>("FanList")
        .exported(false)
        .field<&F::targetNum>("targetNum", true)
        .field<&F::degree>("degree", true)
        .field<&F::length>("length", true)
        .field<&F::template_>("template", true)
        .field<&F::updateCardTemplate>("updateCardTemplate")
        .method<&F::InitFan>("InitFan")
        .method<&F::SetPos>("SetPos")
        .method<&F::on_destroy>("OnDestroy");
}
