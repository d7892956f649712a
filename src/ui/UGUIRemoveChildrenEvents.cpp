/*
 * Strips listeners from UI controls in two ways. The subtree cleaner walks an object and its
 * descendants, notes for each component a bit mask of the kinds it belongs to, and then clears
 * kind by kind; the masks are cached per class and the list's storage is kept between calls, both
 * in static variables without a lock, so calls must not overlap on different threads. The other
 * cleaner handles six referenced controls and fires each event right after clearing it. Both run
 * when their object is destroyed, and the function at the end describes the two classes for
 * reflection.
 */
#include "ui/UGUIRemoveChildrenEvents.h"

#include <array>
#include <cstdint>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"
#include "engine/ui/scroll_rect.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "ui/DragButton.h"
#include "ui/GuideClickPierce.h"
#include "ui/LongPressListener.h"
#include "ui/LuaScrollRect.h"
#include "ui/LuaToggleGroup.h"
#include "ui/Pierce.h"
#include "ui/ScriptBoundComponents.h"
#include "ui/TextMeshLink.h"

namespace {

// The kinds cleaned, in the order they are cleaned.
enum Kind : uint8_t {
    // The values are bit positions in a Mask as well as the cleaning order. A new kind goes before
    // kKinds and needs a line in kinds_of and a case in clear. With kKinds at 18, the 32-bit mask
    // has room for 14 more.
    kButton,
    kToggle,
    kScrollbar,
    kSlider,
    kInputField,
    kRichInputField,
    kDropdown,
    kRichDropdown,
    kScrollRect,
    kLuaScrollRect,
    kDragButton,
    kLuaToggleGroup,
    kLuaObj,
    kLongPress,
    kPierce,
    kGuideClickPierce,
    kSkeleton,
    kTextMeshLink,
    kKinds
};

// A control whose event object is absent is skipped.
template <class E>
void remove_all(const engine::Ref<E>& event) {
    if (event) event->remove_all_listeners();
}

using Mask = uint32_t;
// kButton gives 1 and kDragButton gives 1 << 10 = 1024, so a drag button, being both, has the mask
// 1025.
constexpr Mask bit(Kind k) { return Mask(1) << k; }

// Which kinds a component is (a drag button is a button too).
Mask kinds_of(engine::Component* c) {
    Mask m = 0;
    auto is = [&](Kind k, bool yes) {
        if (yes) m |= bit(k);
    };
    // Every cast is tried even after one has matched, since a class can derive from several of
    // these types. dynamic_cast yields null for a type that c is not, and null reads as false.
    is(kButton, dynamic_cast<engine::Button*>(c));
    is(kToggle, dynamic_cast<engine::Toggle*>(c));
    is(kScrollbar, dynamic_cast<engine::Scrollbar*>(c));
    is(kSlider, dynamic_cast<engine::Slider*>(c));
    is(kInputField, dynamic_cast<engine::InputField*>(c));
    is(kRichInputField, dynamic_cast<engine::RichInputField*>(c));
    is(kDropdown, dynamic_cast<engine::Dropdown*>(c));
    is(kRichDropdown, dynamic_cast<engine::RichDropdown*>(c));
    is(kScrollRect, dynamic_cast<engine::ScrollRect*>(c));
    is(kLuaScrollRect, dynamic_cast<LuaScrollRect*>(c));
    is(kDragButton, dynamic_cast<DragButton*>(c));
    is(kLuaToggleGroup, dynamic_cast<LuaToggleGroup*>(c));
    is(kLuaObj, dynamic_cast<LuaObj*>(c));
    is(kLongPress, dynamic_cast<LongPressListener*>(c));
    is(kPierce, dynamic_cast<Pierce*>(c));
    is(kGuideClickPierce, dynamic_cast<GuideClickPierce*>(c));
    is(kSkeleton, dynamic_cast<SpineAnimationMono*>(c));
    is(kTextMeshLink, dynamic_cast<TextMeshLink*>(c));
    return m;
}

// The kinds depend on the concrete class only: worked out once per class, so a walk over a large
// subtree costs one lookup per component instead of a cast per kind.
Mask cached_kinds(engine::Component* c) {
    // The map lasts as long as the program and gains one entry per concrete class met, not one per
    // component.
    static std::unordered_map<std::type_index, Mask> known;
    // typeid of the dereferenced pointer gives the concrete class, not engine::Component. A new
    // entry starts at 0 and is filled in just below; a class of none of the kinds keeps its 0 and
    // is not cast again.
    auto [it, added] = known.try_emplace(std::type_index(typeid(*c)), 0);
    if (added) it->second = kinds_of(c);
    return it->second;
}

// The pointer is a plain one and does not keep the component alive, so entries are good only
// within the ResetEvents call that collected them.
struct Found {
    Mask kinds;
    engine::Component* component;
};

// Goes depth first: an object's own components come before those of its children, which gives the
// hierarchy order that ResetEvents keeps within each kind. Destroyed components and children are
// left out, and so is everything below a destroyed child.
void collect(engine::GameObject* go, std::vector<Found>& out) {
    for (auto& c : go->components()) {
        if (c->destroyed()) continue;
        if (Mask m = cached_kinds(c.get())) out.push_back({m, c.get()});
    }
    for (auto& child : go->transform()->children())
        if (!child->destroyed()) collect(child.get(), out);
}

// The static_casts are unchecked. They rely on the caller passing only a kind whose bit is set for
// c, which kinds_of established with a dynamic_cast. A component with several bits comes through
// here once for each of them.
void clear(Kind k, engine::Component* c) {
    switch (k) {
        case kButton: remove_all(static_cast<engine::Button*>(c)->on_click); break;
        case kToggle: remove_all(static_cast<engine::Toggle*>(c)->on_value_changed); break;
        case kScrollbar: remove_all(static_cast<engine::Scrollbar*>(c)->on_value_changed); break;
        case kSlider: remove_all(static_cast<engine::Slider*>(c)->on_value_changed); break;
        case kInputField: {
            auto* f = static_cast<engine::InputField*>(c);
            remove_all(f->on_end_edit);
            remove_all(f->on_value_changed);
            break;
        }
        case kRichInputField: {
            auto* f = static_cast<engine::RichInputField*>(c);
            remove_all(f->on_end_edit);
            remove_all(f->on_value_changed);
            remove_all(f->on_select);
            break;
        }
        case kDropdown: remove_all(static_cast<engine::Dropdown*>(c)->on_value_changed); break;
        case kRichDropdown: remove_all(static_cast<engine::RichDropdown*>(c)->on_value_changed); break;
        case kScrollRect: remove_all(static_cast<engine::ScrollRect*>(c)->on_value_changed); break;
        case kLuaScrollRect: static_cast<LuaScrollRect*>(c)->Clear(); break;
        // Only the three drag callbacks go here; the on_click listeners of the same component went
        // in the earlier kButton pass.
        case kDragButton: {
            auto* b = static_cast<DragButton*>(c);
            b->OnDownDelegate = nullptr;
            b->OnUpDelegate = nullptr;
            b->OnDragDelegate = nullptr;
            break;
        }
        case kLuaToggleGroup: static_cast<LuaToggleGroup*>(c)->RemoveListener(); break;
        case kLuaObj: static_cast<LuaObj*>(c)->RemoveAllListeners(); break;
        case kLongPress: {
            auto* l = static_cast<LongPressListener*>(c);
            remove_all(l->onClick);
            remove_all(l->onLongPress);
            break;
        }
        case kPierce: static_cast<Pierce*>(c)->Clear(); break;
        case kGuideClickPierce: static_cast<GuideClickPierce*>(c)->Clear(); break;
        case kSkeleton: static_cast<SpineAnimationMono*>(c)->ClearEvents(); break;
        case kTextMeshLink: static_cast<TextMeshLink*>(c)->onClick = nullptr; break;
        // This is the count, not a kind; the case is there so that the switch names every
        // enumerator.
        case kKinds: break;
    }
}

}  // namespace

// ---- UGUIRemoveChildrenEvents ----

void UGUIRemoveChildrenEvents::ResetEvents(engine::GameObject* target) {
    ENGINE_PATCH_STATIC(&UGUIRemoveChildrenEvents::ResetEvents, target);
    // A target that fails the check is logged, and nothing is cleared.
    if (!CUtil::CheckObj(target)) {
        OrluneLog::LogErrorFormat("UGUIRemoveChildrenEvents.ResetEvents, target gameObject is NULL !");
        return;
    }
    // The list's storage is reused between calls (a pool hands instances back often); a clean-up
    // started from inside this one (through a patch) gets its own.
    static std::vector<Found> spare;
    // Move construction leaves spare empty, and that empty vector is what a nested call would
    // take. clear() drops the entries but keeps the capacity, so the move at the end hands a grown
    // buffer on to the next call.
    std::vector<Found> found = std::move(spare);
    found.clear();
    collect(target, found);
    // Kind by kind, each in hierarchy order. Clearing only drops listeners, so what was
    // collected stays valid.
    for (int k = 0; k < kKinds; ++k)
        for (auto& f : found)
            if (f.kinds & bit(Kind(k))) clear(Kind(k), f.component);
    found.clear();
    spare = std::move(found);
}

void UGUIRemoveChildrenEvents::Clear() {
    ENGINE_PATCH(&UGUIRemoveChildrenEvents::Clear);
    if (isClear) return;
    // The flag is set before the walk, so a second call returns at once, even one made during the
    // walk. Quitting and destruction both lead here, and whichever comes first does the work. The
    // static ResetEvents neither reads nor sets the flag, so it can clean the same subtree any
    // number of times.
    isClear = true;
    ResetEvents(game_object());
}

void UGUIRemoveChildrenEvents::on_destroy() {
    ENGINE_PATCH(&UGUIRemoveChildrenEvents::on_destroy);
    Clear();
}

void UGUIRemoveChildrenEvents::on_application_quit() {
    ENGINE_PATCH(&UGUIRemoveChildrenEvents::on_application_quit);
    Clear();
}

// ---- UGUIRemoveEvents ----

namespace {

// The run-time listeners go, so the one call reaches the listeners stored with the object.
template <class E, class... A>
void clear_then_fire(const engine::Ref<E>& event, A... args) {
    if (!event) return;
    auto keep = event;  // a stored listener may replace the list
    keep->remove_all_listeners();
    keep->invoke(args...);
}

}  // namespace

// The values sent are fixed ones, not the controls' current ones: false, 0 or an empty text. There
// is no flag as in UGUIRemoveChildrenEvents::Clear, so a call made by hand fires the events, and
// destruction fires them again. Controls that fail the check are skipped one by one.
void UGUIRemoveEvents::ResetEvents() {
    ENGINE_PATCH(&UGUIRemoveEvents::ResetEvents);
    if (CUtil::CheckObj(m_btn)) clear_then_fire(m_btn->on_click);
    if (CUtil::CheckObj(m_toggle)) clear_then_fire(m_toggle->on_value_changed, false);
    if (CUtil::CheckObj(m_slider)) clear_then_fire(m_slider->on_value_changed, 0.0f);
    if (CUtil::CheckObj(m_scrollBar)) clear_then_fire(m_scrollBar->on_value_changed, 0.0f);
    if (CUtil::CheckObj(m_inputField)) {
        // A text of none reads as the empty text here.
        clear_then_fire(m_inputField->on_end_edit, std::string());
        clear_then_fire(m_inputField->on_value_changed, std::string());
    }
    if (CUtil::CheckObj(m_dropDown)) clear_then_fire(m_dropDown->on_value_changed, 0);
}

void UGUIRemoveEvents::on_destroy() {
    ENGINE_PATCH(&UGUIRemoveEvents::on_destroy);
    ResetEvents();
}

// ---- registration ----

void register_listener_cleanup_types() {
    // Registration happens once however often this is called.
    static bool done = false;
    if (done) return;
    done = true;
    using engine::reflect::Class;
    using C = UGUIRemoveChildrenEvents;
    // The strings are the names that reflection goes by: on_destroy is listed as OnDestroy. The
    // private isClear is not listed.
    Class<C>::make<engine::Behaviour>("UGUIRemoveChildrenEvents")
        .exported(false)
        .static_method<&C::ResetEvents>("ResetEvents")
        .method<&C::Clear>("Clear")
        .method<&C::on_destroy>("OnDestroy")
        .method<&C::on_application_quit>("OnApplicationQuit");
    using R = UGUIRemoveEvents;
    Class<R>::make<engine::Behaviour>("UGUIRemoveEvents")
        .exported(false)
        .field<&R::m_btn>("m_btn", true)
        .field<&R::m_toggle>("m_toggle", true)
        .field<&R::m_slider>("m_slider", true)
        .field<&R::m_scrollBar>("m_scrollBar", true)
        .field<&R::m_inputField>("m_inputField", true)
        .field<&R::m_dropDown>("m_dropDown", true)
        .method<&R::ResetEvents>("ResetEvents")
        .method<&R::on_destroy>("OnDestroy");
}
