/*
 * Builds a row or column of tabs from LuaToggle children, cloning the first when more are wanted,
 * and keeps one of them selected. Init collects the tabs, sizes the scroll content, wires each tab
 * through InitSubToggle and may select a default. A click goes through OnClick to Select, which
 * asks the script's veto, switches the looks and sends the marker off through MoveSelectShow.
 * These steps share the tab list, the count in use, the veto and the current index, so Init has to
 * run before Select can do anything.
 */
#include "ui/LuaToggleGroup.h"

#include <algorithm>
#include <cmath>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/scene/instantiate.h"
#include "engine/text/text_components.h"
#include "engine/tween/ease.h"
#include "engine/tween/tween.h"
#include "engine/ui/controls.h"
#include "engine/ui/image.h"
#include "engine/ui/ui.h"
#include "resources/AssetBundleManager.h"

using engine::Ref;
using engine::Vector3;

namespace {

// Tab k (from 0) sits k steps of `size` from the base.
Vector3 step_from(Vector3 base, engine::Vector2 size, int k) {
    // With a base at y 50 and a size of {0, 100}, k = 2 gives y 250; a negative size lays the tabs
    // out the other way.
    return {base.x + size.x * float(k), base.y + size.y * float(k), base.z};
}

template <class T>
T* child_component(engine::Transform* t, const char* path) {
    auto* c = t->find(path);
    return c ? c->game_object()->get_component<T>() : nullptr;
}

}  // namespace

// Click listeners hold copies of this shared pointer; emptying it makes a later click on a
// surviving tab do nothing.
LuaToggleGroup::~LuaToggleGroup() { *self_ = nullptr; }

int LuaToggleGroup::get_CurIndex() const {
    ENGINE_PATCH(&LuaToggleGroup::get_CurIndex);
    // Reads 0 before the first Init, and -1 after Init or ClearToggle until a selection succeeds.
    return cur_index_;
}

LuaToggle* LuaToggleGroup::model(const char* where) const {
    auto* first = game_object()->get_component_in_children<LuaToggle>(true);
    if (!first) OrluneLog::LogErrorFormat(this, "LuaToggleGroup.{0}, NOT find LuaToggle below {1}", where, name());
    return first;
}

// A max of 0 or less uses the tabs already there. A larger max clones the shortfall, a smaller one
// hides the surplus: with 5 tabs and max 3, tabs 4 and 5 go inactive but stay in the list.
void LuaToggleGroup::Init(Veto act, int defaultIdx, int max, std::vector<std::string> iconList,
                          std::vector<std::string> titleList, InitFunc initFunc) {
    ENGINE_PATCH(&LuaToggleGroup::Init, act, defaultIdx, max, iconList, titleList, initFunc);
    // Without a tab there is nothing to clone or place: the group stays as it was.
    if (!model("Init")) return;
    act_ = std::move(act);
    // Forgetting the old selection lets the default go through in full: MoveSelectShow skips the
    // marker when the index equals the current one.
    cur_index_ = -1;
    toggles_.clear();
    for (auto* t : game_object()->get_components_in_children<LuaToggle>(true)) toggles_.emplace_back(t);
    count_ = int(toggles_.size());
    if (max > 0) {
        // Without a render callback Dump only clones; placing is left to the loop below.
        if (max > count_) Dump(max, nullptr);
        count_ = max;
    }
    if (auto* sr = scrollRect.live()) {
        auto* view = dynamic_cast<engine::RectTransform*>(sr->transform());
        engine::Vector2 v = view ? view->size() : engine::Vector2{};
        float n = float(count_);
        // The step may be negative, hence the absolute value. Six tabs of {0, 100} in a view 400
        // high need 600, so scrolling is on; three need 300, the height stays at 400, and
        // scrolling is off unless the width overflows.
        float height = std::max(std::abs(size.y * n), v.y);
        float width = std::max(std::abs(size.x * n), v.x);
        sr->set_enabled(v.y < height || v.x < width);
        if (auto* content = sr->content.live()) {
            content->set_size_with_current_anchors(engine::RectTransform::Axis::horizontal, width);
            content->set_size_with_current_anchors(engine::RectTransform::Axis::vertical, height);
        }
    }
    // The clones are in place now: the base is the first tab as it stands.
    Vector3 base = toggles_[0]->transform()->local_position();
    // Runs over the whole list rather than count_, since the surplus tabs have to be switched off
    // too.
    for (int k = 0; k < int(toggles_.size()); ++k) {
        LuaToggle* t = toggles_[size_t(k)].get();
        if (!CUtil::CheckObj(t)) continue;
        if (k >= count_) {
            t->game_object()->set_active(false);
            continue;
        }
        CUtil::SetActive(t, true);
        const std::string none;
        // Lists shorter than the tab count are allowed: a tab without an entry gets an empty
        // string, which leaves its icon or title as it was.
        InitSubToggle(t, k + 1, size_t(k) < iconList.size() ? iconList[size_t(k)] : none,
                      size_t(k) < titleList.size() ? titleList[size_t(k)] : none);
        if (initFunc) {
            initFunc(k + 1, t);
            // Set after the callback, so a position the script gives the tab there is overwritten.
            t->transform()->set_local_position(step_from(base, size, k));
        }
    }
    if (defaultIdx > 0) Select(defaultIdx);
}

// Makes the list exactly instNum long, reusing the tabs it already holds in order. With 3 held and
// 5 asked for, only a = 3 and a = 4 are cloned, with names ending in _3 and _4.
void LuaToggleGroup::Dump(int instNum, RenderFunc onRender) {
    ENGINE_PATCH(&LuaToggleGroup::Dump, instNum, onRender);
    if (instNum < 0) {
        OrluneLog::LogErrorFormat(this, "LuaToggleGroup.Dump, {0} tabs asked for: none made", instNum);
        return;
    }
    LuaToggle* first = model("Dump");
    if (!first) return;
    Ref<LuaToggle> keep(first);
    Vector3 base = first->transform()->local_position();
    std::vector<Ref<LuaToggle>> made;
    made.reserve(size_t(instNum));
    for (int a = 0; a < instNum; ++a) {
        if (size_t(a) < toggles_.size()) {
            made.push_back(toggles_[size_t(a)]);
            continue;
        }
        auto* clone = static_cast<LuaToggle*>(engine::instantiate(first, transform(), false));
        clone->game_object()->set_name(first->game_object()->name() + "_" + std::to_string(a));
        made.emplace_back(clone);
    }
    toggles_ = std::move(made);
    if (!onRender) return;
    for (int a = 0; a < instNum; ++a) {
        auto* t = toggles_[size_t(a)]->transform();
        // Placed before the callback, unlike in Init, so onRender can still move the tab.
        t->set_local_position(step_from(base, size, a));
        onRender(a + 1, t);
    }
}

void LuaToggleGroup::InitSubToggle(LuaToggle* toggle, int index, const std::string& iconPath, const std::string& txt) {
    ENGINE_PATCH(&LuaToggleGroup::InitSubToggle, toggle, index, iconPath, txt);
    if (!CUtil::CheckObj(toggle)) {
        OrluneLog::LogErrorFormat(this, "LuaToggleGroup.InitSubToggle, no tab given for tab {0}", index);
        return;
    }
    // Both looks start hidden; Select later shows one of them on each tab.
    if (auto* g = toggle->normal.live()) g->set_active(false);
    if (auto* g = toggle->highlight.live()) g->set_active(false);
    auto* go = toggle->game_object();
    auto* tg = go->get_component<engine::Toggle>();
    if (!tg) tg = go->add_component<engine::Toggle>();
    tg->transition = engine::Selectable::Transition::none;
    // Init can run again on the same tabs; without this, each run would add another listener to
    // every click.
    tg->on_value_changed->remove_all_listeners();
    // The toggle's own on or off value is ignored: either change counts as a click on this index.
    tg->on_value_changed->add_listener([self = self_, index](bool) {
        if (*self) (*self)->OnClick(index);
    });
    auto* t = toggle->transform();
    if (!iconPath.empty()) {
        Ref<engine::Sprite> sprite;
        if (auto* abm = AssetBundleManager::Instance.live())
            sprite = abm->LoadSprite(iconPath);
        else
            OrluneLog::LogErrorFormat(this, "LuaToggleGroup.InitSubToggle, no bundle manager to load {0}", iconPath);
        if (auto* img = child_component<engine::Image>(t, "nm/icon"))
            img->set_sprite(sprite.get());
        else
            OrluneLog::LogErrorFormat("LuaToggleGroup.InitSubToggle, NOT find image component at {0} nm/icon", t);
        // The highlighted look may lack an icon, so only the normal one is reported when missing;
        // the titles below follow the same rule.
        if (auto* img = child_component<engine::Image>(t, "hl/icon")) img->set_sprite(sprite.get());
    }
    if (!txt.empty()) {
        if (auto* label = child_component<engine::RichText>(t, "nm/txtTitle"))
            label->set_text(txt);
        else
            OrluneLog::LogErrorFormat("LuaToggleGroup.InitSubToggle, NOT find text component at {0} nm/txtTitle", t);
        if (auto* label = child_component<engine::RichText>(t, "hl/txtTitle")) label->set_text(txt);
    }
}

void LuaToggleGroup::OnClick(int index) {
    // Clicking the selected tab again does not reach the veto, whereas a direct Select with the
    // same index does.
    if (index != cur_index_) Select(index);
}

void LuaToggleGroup::Select(int index) {
    ENGINE_PATCH(&LuaToggleGroup::Select, index);
    // The range is tested before the veto, so the script hears only indices from 1 to count_. With
    // no veto set, nothing can be selected.
    if (index < 1 || index > count_ || !act_ || !act_(index)) return;
    // The veto may have cleared the tabs.
    if (index > count_) return;
    for (int k = 1; k <= count_ && size_t(k) <= toggles_.size(); ++k) {
        LuaToggle* t = toggles_[size_t(k - 1)].live();
        if (!t) continue;
        if (auto* g = t->normal.live()) g->set_active(k != index);
        if (auto* g = t->highlight.live()) g->set_active(k == index);
    }
    // Has to come before cur_index_ changes: MoveSelectShow compares the two and would leave the
    // marker where it is.
    MoveSelectShow(index);
    cur_index_ = index;
}

// Moves the marker only; called directly, it changes neither the current index nor the looks of
// the tabs.
void LuaToggleGroup::MoveSelectShow(int index) {
    ENGINE_PATCH(&LuaToggleGroup::MoveSelectShow, index);
    if (index == cur_index_ || !onSelectShow.alive()) return;
    LuaToggle* tab = index >= 1 && size_t(index) <= toggles_.size() ? toggles_[size_t(index - 1)].live() : nullptr;
    if (!tab) {
        OrluneLog::LogErrorFormat(this, "LuaToggleGroup.MoveSelectShow, NOT find tab {0} of {1}", index,
                                  int(toggles_.size()));
        return;
    }
    auto* marker = onSelectShow.get();
    marker->set_active(true);
    // A glide still on its way gives up to the new one.
    if (marker_tween_) marker_tween_->kill();
    marker_tween_ = CUtil::DOTween_DOLocalMove(marker->transform(), tab->transform()->local_position(), ChangeSelectTime,
                                               0, engine::ease::linear, nullptr);
}

// The index is the number of leading tabs to spare. With 5 tabs, 2 destroys tabs 3 to 5, 0
// destroys all, and 5 destroys none. In every case the list, the count and the veto are reset, so
// selection is dead until the next Init.
void LuaToggleGroup::ClearToggle(int index) {
    ENGINE_PATCH(&LuaToggleGroup::ClearToggle, index);
    int length = int(toggles_.size());
    if (length == 0) {
        OrluneLog::LogErrorFormat(this, "LuaToggleGroup.ClearToggle, no tabs to clear: Init has not run");
        return;
    }
    if (index < 0 || index > length) {
        OrluneLog::LogErrorFormat(this, "LuaToggleGroup.ClearToggle, index {0} is outside 0..{1}: nothing cleared",
                                  index, length);
        return;
    }
    act_ = nullptr;
    cur_index_ = -1;
    // Destroyed at once, so that an Init called straight afterwards does not collect them again.
    for (int i = index; i < length; ++i)
        if (auto* t = toggles_[size_t(i)].live()) engine::destroy_immediate(t->game_object());
    toggles_.clear();
    count_ = 0;
}

void LuaToggleGroup::RemoveListener() {
    ENGINE_PATCH(&LuaToggleGroup::RemoveListener);
    // Select refuses every index from here on; the current index and the looks stay as they are.
    act_ = nullptr;
}

void LuaToggleGroup::on_destroy() {
    // The marker is a separate object and the glide could otherwise run on after the group is
    // gone.
    if (marker_tween_) marker_tween_->kill(false);
    marker_tween_ = {};
    RemoveListener();
}

void register_lua_toggle_group_types() {
    // Repeated calls are harmless: the types are registered once.
    static bool done = false;
    if (done) return;
    done = true;
    engine::register_ui_types();
    using engine::reflect::Class;
    Class<LuaToggle>::make<engine::Behaviour>("LuaToggle")
        .field<&LuaToggle::normal>("normal", true)
        .field<&LuaToggle::highlight>("highlight", true);
    using G = LuaToggleGroup;
    // CurIndex is given a getter alone, so reflection can read the selection but changes it
    // through Select.
    Class<G>::make<engine::Behaviour>("LuaToggleGroup")
        .field<&G::onSelectShow>("onSelectShow", true)
        .field<&G::ChangeSelectTime>("ChangeSelectTime", true)
        .field<&G::size>("size", true)
        .field<&G::scrollRect>("scrollRect", true)
        .property<&G::get_CurIndex>("CurIndex")
        .method<&G::Init>("Init")
        .method<&G::Dump>("Dump")
        .method<&G::InitSubToggle>("InitSubToggle")
        .method<&G::MoveSelectShow>("MoveSelectShow")
        .method<&G::Select>("Select")
        .method<&G::ClearToggle>("ClearToggle")
        .method<&G::RemoveListener>("RemoveListener");
}
