/*
 * Lays out the content's children as a grid and eases paging lists to multiples of the item size.
 * Drag events run replaceable actions; the default end action chooses a target, AutoMove stores
 * it, and update moves the content there. CalculateRow or CalculateSize must settle the item size
 * and counts before GetPos is used, and CalcLimit must follow any change of content or view size,
 * because AutoMove and the bound check in update rely on its result. Scrolling forward raises the
 * position of a vertical list and lowers that of a horizontal one.
 */
#include "ui/LuaScrollRect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/scene/instantiate.h"
#include "engine/ui/ui.h"

using engine::PointerEventData;
using engine::RectTransform;
using engine::Vector2;

namespace {

// A reference the operation cannot do without: a script gets a clear error instead of a crash.
template <class T>
T* need(const engine::Ref<T>& r, const char* where, const char* what) {
    if (!r.alive()) throw std::runtime_error(std::string("LuaScrollRect.") + where + ", " + what + " is not set");
    return r.get();
}

void need_index(int index, const char* where) {
    if (index < 0)
        throw std::out_of_range(std::string("LuaScrollRect.") + where + ", index " + std::to_string(index) +
                                " is below 0");
}

// What a paging list does on each drag event.
template <void (LuaScrollRect::*M)(PointerEventData*)>
LuaScrollRect::DragAction default_action(const std::shared_ptr<LuaScrollRect*>& self) {
    // The action holds the shared cell, not the list itself. The destructor empties the cell, so a
    // copy of the action that outlives the list does nothing.
    return [self](PointerEventData* e) {
        if (*self) ((**self).*M)(e);
    };
}

}  // namespace

LuaScrollRect::~LuaScrollRect() { *self_ = nullptr; }

float LuaScrollRect::get_BackPower() {
    ENGINE_PATCH_STATIC(&LuaScrollRect::get_BackPower);
    return BackPower;
}

void LuaScrollRect::awake() {
    ENGINE_PATCH(&LuaScrollRect::awake);
    // Other lists keep whatever actions they have; with none, the drag handlers return without
    // touching _isDrag.
    if (!lockStyle && !autoAlign) return;
    OnBeginDragAction = default_action<&LuaScrollRect::DefaultBeginDrag>(self_);
    OnEndDragAction = default_action<&LuaScrollRect::DefaultEndDrag>(self_);
    OnDragAction = default_action<&LuaScrollRect::DefaultDrag>(self_);
    // Inertia would go on moving the content while update eases it to its target.
    if (scrollRect) scrollRect->inertia = false;
}

void LuaScrollRect::start() { ENGINE_PATCH(&LuaScrollRect::start); }

void LuaScrollRect::on_destroy() {
    ENGINE_PATCH(&LuaScrollRect::on_destroy);
    Clear();
}

void LuaScrollRect::OnBeginDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::OnBeginDrag, eventData);
    if (!OnBeginDragAction) return;
    OnBeginDragAction(eventData);
    // Set after the action, which therefore still sees the flag's previous value.
    _isDrag = true;
}

void LuaScrollRect::OnDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::OnDrag, eventData);
    if (!OnDragAction) return;
    OnDragAction(eventData);
    _isDrag = true;
}

void LuaScrollRect::OnEndDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::OnEndDrag, eventData);
    if (!OnEndDragAction) return;
    OnEndDragAction(eventData);
    _isDrag = false;
}

void LuaScrollRect::Clear() {
    ENGINE_PATCH(&LuaScrollRect::Clear);
    // The drag actions stay in place. The default ones test these callbacks before calling them,
    // so paging goes on without notifications.
    OnGear = nullptr;
    OnStartDrag = nullptr;
    OnFinishDrag = nullptr;
}

void LuaScrollRect::Remove() { ENGINE_PATCH(&LuaScrollRect::Remove); }

// Reads scrollRect unchecked, so a caller must have tested it before using this or what builds on
// it: scroll_pos, step and gear_index.
bool LuaScrollRect::vertical() const { return scrollRect->vertical; }

float LuaScrollRect::scroll_pos() const {
    Vector2 p = content->anchored_position();
    return vertical() ? p.y : p.x;
}

void LuaScrollRect::set_scroll_pos(float p) {
    Vector2 at = content->anchored_position();
    (vertical() ? at.y : at.x) = p;
    content->set_anchored_position(at);
}

float LuaScrollRect::step() const { return vertical() ? size.y : size.x; }

int LuaScrollRect::columns(const char* where) const {
    if (col > 0) return col;
    OrluneLog::LogErrorFormat(this, "LuaScrollRect.{0}, col is {1}: laid out as one column", where, col);
    // Spares callers a division by zero; the col field itself keeps its value.
    return 1;
}

// Halves round to the even neighbour; a horizontal list's content moves to negative x.
int LuaScrollRect::gear_index(float p) const {
    float s = step();
    // The result counts from 1. With a step of 200, a vertical position of 390 gives 1.95, rounded
    // to 2, so index 3; a horizontal -390 gives -2 and also index 3. A step of 0 gives index 1.
    int r = s == 0 ? 0 : int(std::nearbyint(p / s));
    return vertical() ? r + 1 : 1 - r;
}

void LuaScrollRect::ResetSizeDelta(Vector2 sizeDelta) {
    ENGINE_PATCH(&LuaScrollRect::ResetSizeDelta, sizeDelta);
    need(rc, "ResetSizeDelta", "rc")->set_size_delta(sizeDelta);
    // The view has changed, so the counts are taken again while the item size is kept.
    CalculateRow(false);
}

void LuaScrollRect::CalculateRow(bool resetSize) {
    ENGINE_PATCH(&LuaScrollRect::CalculateRow, resetSize);
    if (!scrollRect || !template_) return;
    if (resetSize) size = template_->size();
    Vector2 view = need(rc, "CalculateRow", "rc")->size();
    // Rounding up counts a partly visible item: a view of 500 with items of 200 gives 3. A size
    // that is not positive counts as 1 instead of being divided by.
    int a = size.x > 0 ? int(std::ceil(view.x / size.x)) : 1;
    int b = size.y > 0 ? int(std::ceil(view.y / size.y)) : 1;
    // row counts along the scroll direction and col across it, so in a horizontal list row is the
    // count along x.
    row = vertical() ? b : a;
    col = vertical() ? a : b;
}

void LuaScrollRect::CalculateSize() {
    ENGINE_PATCH(&LuaScrollRect::CalculateSize);
    Vector2 view = need(rc, "CalculateSize", "rc")->size();
    need(scrollRect, "CalculateSize", "scrollRect");
    auto* tpl = need(template_, "CalculateSize", "template");
    auto count = [this](int n, const char* name) {
        if (n > 0) return n;
        OrluneLog::LogErrorFormat(this, "LuaScrollRect.CalculateSize, {0} is {1}: taken as 1", name, n);
        return 1;
    };
    bool v = vertical();
    // The reverse of CalculateRow: counts give the size. A view of 700 with an offset of 20 and 3
    // columns makes items 240 wide. GetPos uses the same offset as its starting point.
    size.x = (view.x + offset.x) / float(v ? count(col, "col") : count(row, "row"));
    size.y = (view.y + offset.y) / float(v ? count(row, "row") : count(col, "col"));
    // The template takes the size too, so this belongs before CreateChild clones it.
    tpl->set_size_with_current_anchors(RectTransform::Axis::horizontal, size.x);
    tpl->set_size_with_current_anchors(RectTransform::Axis::vertical, size.y);
}

Vector2 LuaScrollRect::GetPos(int index) {
    ENGINE_PATCH(&LuaScrollRect::GetPos, index);
    need_index(index, "GetPos");
    need(scrollRect, "GetPos", "scrollRect");
    int c = columns("GetPos");
    Vector2 pos;
    if (vertical()) {
        pos = {offset.x + size.x * float(index % c), offset.y - size.y * float(index / c)};
    } else {
        // The roles swap here: index / c advances along x, leftwards with revertX, and index % c
        // goes down the column.
        pos = {offset.x + size.x * (revertX ? -1.f : 1.f) * float(index / c), offset.y - size.y * float(index % c)};
    }
    if (!autoCenter) return pos;
    Vector2 view = need(rc, "GetPos", "rc")->size();
    int n = need(content, "GetPos", "content")->child_count();
    // The case is chosen by the children present at this moment, while the spacing below uses
    // dataLen. With a view of 500, items of 100 and dataLen 2, the free 300 makes three gaps of
    // 100, so neighbours are 200 apart.
    if (vertical() && col < 2 && n < row) {
        // A negative length counts as 0, which keeps the divisor len + 1 at 1 or more.
        float len = float(std::max(dataLen, 0));
        return {view.x / 2 + offset.x - size.x / 2,
                offset.y - size.y - (size.y + (view.y - size.y * len) / (len + 1)) * float(index)};
    }
    if (n < col) {
        auto* tpl = need(template_, "GetPos", "template");
        // Centres a line that is not full: with a view of 600, two children, and a size and
        // unscaled template width of 200, the shift is (600 - 200) / 2 - 100 = 100.
        pos.x += (view.x - size.x * float(n - 1)) / 2 - tpl->size().x / 2 * tpl->local_scale().x;
    }
    return pos;
}

int LuaScrollRect::GetIndex(int x, int y) {
    ENGINE_PATCH(&LuaScrollRect::GetIndex, x, y);
    // x is the line and y the place in it: with 3 columns, (2, 1) gives 7, which GetPos puts back
    // in that cell. Results below 0 become 0.
    return std::max(0, y + x * col);
}

int LuaScrollRect::GetCurGearIndex() {
    ENGINE_PATCH(&LuaScrollRect::GetCurGearIndex);
    need(scrollRect, "GetCurGearIndex", "scrollRect");
    need(content, "GetCurGearIndex", "content");
    return gear_index(scroll_pos());
}

void LuaScrollRect::CalcLimit() {
    ENGINE_PATCH(&LuaScrollRect::CalcLimit);
    Vector2 c = need(content, "CalcLimit", "content")->size();
    Vector2 view = need(rc, "CalcLimit", "rc")->size();
    need(scrollRect, "CalcLimit", "scrollRect");
    // Content of 1000 in a view of 400 gives 600 on a vertical list and -600 on a horizontal one.
    // Content shorter than the view turns the sign round, which update uses to recognise it.
    _absorbLimit = vertical() ? c.y - view.y : -(c.x - view.x);
}

void LuaScrollRect::place_children(bool skip_template) {
    int k = 0;
    for (auto& child : content->children()) {
        const std::string& name = child->name();
        if (name.find("ignor") != std::string::npos || (skip_template && name == "template")) continue;
        // k advances just for children that are placed, so a skipped one leaves no gap.
        Vector2 p = GetPos(k++);
        child->transform()->set_local_position({p.x, p.y, 0});
    }
}

void LuaScrollRect::InitChildrenPosition() {
    ENGINE_PATCH(&LuaScrollRect::InitChildrenPosition);
    if (!scrollRect || !template_ || !content) return;
    place_children(true);
}

void LuaScrollRect::Init(int num) {
    ENGINE_PATCH(&LuaScrollRect::Init, num);
    auto* parent = need(content, "Init", "content");
    need(scrollRect, "Init", "scrollRect");
    int placed = 0;
    for (auto& child : parent->children())
        if (child->name().find("ignor") == std::string::npos) ++placed;
    // Checked before any child is moved, so a missing template fails with the layout untouched. It
    // is needed just when children must be created.
    if (num > placed) need(template_, "Init", "template");
    // A child named template takes a cell here, in line with the count above. With 3 children
    // counted, Init(5) creates indices 3 and 4.
    place_children(false);
    for (int i = placed; i < num; ++i) CreateChild(i);
}

RectTransform* LuaScrollRect::CreateChild(int index) {
    ENGINE_PATCH(&LuaScrollRect::CreateChild, index);
    auto* tpl = need(template_, "CreateChild", "template");
    auto* parent = need(content, "CreateChild", "content");
    // Taken before the clone joins the content, because centring in GetPos depends on the child
    // count.
    Vector2 pos = GetPos(index);
    auto* item = static_cast<RectTransform*>(engine::instantiate(tpl));
    item->game_object()->set_name(std::to_string(index));
    item->set_parent(parent, true);
    CUtil::CopyRectTransform(tpl, item);
    // Set last, so nothing copied from the template overrides it.
    item->set_anchored_position(pos);
    return item;
}

void LuaScrollRect::AutoMove(float target) {
    ENGINE_PATCH(&LuaScrollRect::AutoMove, target);
    auto* sr = need(scrollRect, "AutoMove", "scrollRect");
    Vector2 c = need(content, "AutoMove", "content")->size();
    Vector2 view = need(rc, "AutoMove", "rc")->size();
    bool v = vertical();
    // Content that fits in the view has nowhere to go, so the request is dropped.
    if ((v ? c.y : c.x) <= (v ? view.y : view.x)) return;
    sr->stop_movement();
    _isAuto = true;
    // [0, limit] on a vertical list, [limit, 0] on a horizontal one.
    _absorbPos = loop ? target : std::clamp(target, std::min(0.f, _absorbLimit), std::max(0.f, _absorbLimit));
}

void LuaScrollRect::DefaultBeginDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::DefaultBeginDrag, eventData);
    // A new drag ends the running ease, which would otherwise pull against the finger.
    _isAuto = false;
    need(scrollRect, "DefaultBeginDrag", "scrollRect")->stop_movement();
    need(content, "DefaultBeginDrag", "content");
    // The end of the drag measures its travel from here, and returns here when the travel was too
    // short.
    _beforePos = scroll_pos();
    if (OnStartDrag) OnStartDrag();
}

void LuaScrollRect::DefaultDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::DefaultDrag, eventData);
    // Runs on each drag event, so a listener can get the same index many times.
    if (updateOnDrag && OnGear) OnGear(GetCurGearIndex());
}

void LuaScrollRect::DefaultEndDrag(PointerEventData* eventData) {
    ENGINE_PATCH(&LuaScrollRect::DefaultEndDrag, eventData);
    need(scrollRect, "DefaultEndDrag", "scrollRect");
    need(content, "DefaultEndDrag", "content");
    float p = scroll_pos();
    float s = step();
    if (s == 0) {
        OrluneLog::LogErrorFormat(this, "LuaScrollRect.DefaultEndDrag, the item size is 0: no paging");
    } else if (moveHalf) {
        float moved = p - _beforePos;
        // With a step of 200 and a start at 0, a drag to 130 passes half a step and goes on to
        // 200, while one to 80 returns to 0.
        if (std::abs(moved) > s / 2) {
            float target = s * (moved > 0 ? std::ceil(p / s) : std::floor(p / s));
            AutoMove(target);
            // Reported at once with the target's index; update leaves out its own report on
            // arrival when moveHalf is set.
            if (OnGear) OnGear(gear_index(target));
        } else {
            AutoMove(_beforePos);
        }
    } else {
        float dir = 0;
        if (eventData) dir = vertical() ? eventData->delta.y : eventData->delta.x;
        // The last event may carry no movement, and then the whole drag gives the direction. From
        // 210 with a step of 200, a positive direction leads to 400 and any other to 200.
        if (dir == 0) dir = p - _beforePos;
        AutoMove(s * (dir > 0 ? std::ceil(p / s) : std::floor(p / s)));
    }
    if (OnFinishDrag) OnFinishDrag();
}

void LuaScrollRect::MoveTo(int index) {
    ENGINE_PATCH(&LuaScrollRect::MoveTo, index);
    // Shares the start of a drag: it stops a running ease and also calls OnStartDrag. The event is
    // not read there, so null will do.
    DefaultBeginDrag(nullptr);
    float d = vertical() ? size.y : -size.x;
    AutoMove(d * float((index - 1) / columns("MoveTo")));
}

void LuaScrollRect::fall_off(float p, float s) {
    bool v = vertical();
    float start = v ? offset.y : offset.x;
    for (auto& child : content->children()) {
        auto* item = dynamic_cast<RectTransform*>(child->transform());
        if (!item || !CUtil::IsActive(item)) continue;
        Vector2 at = item->anchored_position();
        // Distance from the aligned position, in steps. With start 0 and a step of 200, an item at
        // y -400 has distance 0 when the list is at 400 and 1 when it is at 200.
        float d = std::abs(p - (start - (v ? at.y : at.x))) / s;
        if (gearScale > 0 && item->child_count() > 0) {
            // The first child is scaled, not the item, so the item's own transform stays as laid
            // out.
            if (auto* first = dynamic_cast<RectTransform*>(item->child(0))) {
                float k = 1 - gearScale * d;
                first->set_local_scale({k, k, k});
            }
        }
        if (gearAlpha > 0)
            if (auto* group = child->get_component<engine::CanvasGroup>()) group->alpha = std::max(0.f, 1 - gearAlpha * d);
    }
}

void LuaScrollRect::update() {
    ENGINE_PATCH(&LuaScrollRect::update);
    if (!scrollRect || !content) return;
    if (_isAuto) {
        float p = scroll_pos();
        // The ease covers a fraction of the rest each time and might not land exactly, so the last
        // unit is a jump.
        if (std::abs(_absorbPos - p) < 1) {
            _isAuto = false;
            if (!moveHalf && OnGear) OnGear(GetCurGearIndex());
            set_scroll_pos(_absorbPos);
        } else {
            // The share is taken per update, not per second: with a BackPower of 0.2, a distance
            // of 100 shrinks to 80 and then 64.
            set_scroll_pos(p + (_absorbPos - p) * BackPower);
        }
    }
    if (lockStyle && (gearScale > 0 || gearAlpha > 0)) {
        float s = step();
        if (s != 0) {
            fall_off(scroll_pos(), s);
        } else if (!step_error_logged_) {
            // update would otherwise log this every frame.
            step_error_logged_ = true;
            OrluneLog::LogErrorFormat(this, "LuaScrollRect.Update, the item size is 0: no fall-off");
        }
    }
    if (rigidBound) {
        // Content no longer than the view has an empty range: it stays at the start.
        float p = scroll_pos();
        float lo = std::min(0.f, _absorbLimit), hi = std::max(0.f, _absorbLimit);
        if (vertical() ? _absorbLimit < 0 : _absorbLimit > 0) lo = hi = 0;
        float q = std::clamp(p, lo, hi);
        // Written just when the position is out of range, so a list within its bounds is left
        // alone.
        if (q != p) set_scroll_pos(q);
    }
}

void register_lua_scroll_rect_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Comes before the class below, whose fields use UI types.
    engine::register_ui_types();
    using L = LuaScrollRect;
    // The strings are the names reflection knows, and some differ from the C++ members, such as
    // template for template_ and Awake for awake. Renaming a member need not change its string.
    engine::reflect::Class<L>::make<engine::Behaviour>("LuaScrollRect")
        .field<&L::rc>("rc", true)
        .field<&L::scrollRect>("scrollRect", true)
        .field<&L::content>("content", true)
        .field<&L::template_>("template", true)
        .field<&L::leftArrow>("leftArrow", true)
        .field<&L::rightArrow>("rightArrow", true)
        .field<&L::size>("size", true)
        .field<&L::offset>("offset", true)
        .field<&L::sizeOffset>("sizeOffset", true)
        .field<&L::row>("row", true)
        .field<&L::col>("col", true)
        .field<&L::revertX>("revertX", true)
        .field<&L::dataLen>("dataLen", true)
        .field<&L::autoCenter>("autoCenter", true)
        .field<&L::dataRow>("dataRow", true)
        .field<&L::childNum>("childNum", true)
        .field<&L::resetPosition>("resetPosition", true)
        .field<&L::asynLoad>("asynLoad", true)
        .field<&L::initInterval>("initInterval", true)
        .field<&L::initNum>("initNum", true)
        .field<&L::richTemplate>("richTemplate", true)
        .field<&L::tagNum>("tagNum", true)
        .field<&L::tagStr>("tagStr", true)
        .field<&L::delayInterval>("delayInterval", true)
        .field<&L::moveHalf>("moveHalf", true)
        .field<&L::updateOnDrag>("updateOnDrag", true)
        .field<&L::delayOnInit>("delayOnInit", true)
        .field<&L::selectIndex>("selectIndex", true)
        .field<&L::OnBeginDragAction>("OnBeginDragAction")
        .field<&L::OnEndDragAction>("OnEndDragAction")
        .field<&L::OnDragAction>("OnDragAction")
        .field<&L::OnGear>("OnGear")
        .field<&L::OnStartDrag>("OnStartDrag")
        .field<&L::OnFinishDrag>("OnFinishDrag")
        .field<&L::symmetry>("symmetry", true)
        .field<&L::lockStyle>("lockStyle", true)
        .field<&L::gearScale>("gearScale", true)
        .field<&L::gearAlpha>("gearAlpha", true)
        .field<&L::rigidBound>("rigidBound", true)
        .field<&L::autoAlign>("autoAlign", true)
        .field<&L::loop>("loop", true)
        .field<&L::_isDrag>("_isDrag")
        .static_property<&L::get_BackPower>("BackPower")
        .method<&L::awake>("Awake")
        .method<&L::start>("Start")
        .method<&L::update>("Update")
        .method<&L::on_destroy>("OnDestroy")
        .method<&L::Clear>("Clear")
        .method<&L::ResetSizeDelta>("ResetSizeDelta")
        .method<&L::CalculateRow>("CalculateRow")
        .method<&L::CalculateSize>("CalculateSize")
        .method<&L::GetPos>("GetPos")
        .method<&L::GetCurGearIndex>("GetCurGearIndex")
        .method<&L::CalcLimit>("CalcLimit")
        .method<&L::MoveTo>("MoveTo")
        .method<&L::InitChildrenPosition>("InitChildrenPosition")
        .method<&L::GetIndex>("GetIndex")
        .method<&L::Init>("Init")
        .method<&L::CreateChild>("CreateChild")
        .method<&L::Remove>("Remove")
        .method<&L::OnBeginDrag>("OnBeginDrag")
        .method<&L::OnEndDrag>("OnEndDrag")
        .method<&L::OnDrag>("OnDrag")
        .method<&L::DefaultBeginDrag>("DefaultBeginDrag")
        .method<&L::DefaultDrag>("DefaultDrag")
        .method<&L::DefaultEndDrag>("DefaultEndDrag")
        .method<&L::AutoMove>("AutoMove");
}
