/*
 * Limits UI graphics and raycasts to a mask's area, by stencil or by rectangle. A Mask only tells
 * the maskable graphics below it to recalculate when it turns on or off, while a RectMask2D keeps
 * the clippables added to it and pushes a clip rect to them. Enabled rect masks stand in one
 * shared list, which perform_all_clipping walks. Changed padding or softness and newly added
 * clippables raise force_clip_, which perform_clipping consumes, so they take effect at the next
 * pass rather than at once.
 */
#include "engine/ui/mask.h"

#include <algorithm>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/ui.h"

namespace engine {

namespace {

// A function-local static is built on first use, so the list exists whichever mask is enabled
// first. A listed mask's active_index_ is its slot here.
std::vector<RectMask2D*>& active_rect_masks() {
    static std::vector<RectMask2D*> list;
    return list;
}

// Every maskable graphic on root's object and below (inactive ones too) finds its masks again.
template <class F>
void for_maskables_below(GameObject* root, F f) {
    for (auto* g : root->get_components_in_children<MaskableGraphic>(true)) f(*g);
}

}  // namespace

// ---- Mask ----

Graphic* Mask::graphic() const { return game_object()->get_component<Graphic>(); }

bool Mask::mask_enabled() const { return is_active_and_enabled() && graphic(); }

RectTransform* Mask::rect_transform() const { return dynamic_cast<RectTransform*>(transform()); }

void Mask::set_show_mask_graphic(bool on) {
    if (show_mask_graphic_ == on) return;
    show_mask_graphic_ = on;
    if (auto* g = graphic()) g->set_material_dirty();
}

bool Mask::is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const {
    // A disabled mask, or one without a graphic, blocks nothing.
    if (!mask_enabled()) return true;
    auto* rt = rect_transform();
    return !rt || rectangle_contains_screen_point(*rt, screen_point, event_camera);
}

void Mask::notify_stencil_changed() {
    for_maskables_below(game_object(), [](MaskableGraphic& g) { g.recalculate_masking(); });
}

void Mask::on_enable() {
    if (!graphic())
        log_error("Mask on '" + clip_for_log(game_object()->name()) +
                      "' needs a Graphic on the same object; nothing is masked",
                  game_object());
    notify_stencil_changed();
}

void Mask::on_disable() { notify_stencil_changed(); }

// ---- RectMask2D ----

RectTransform* RectMask2D::rect_transform() const { return dynamic_cast<RectTransform*>(transform()); }

void RectMask2D::set_padding(Vector4 p) {
    if (p == padding_) return;
    padding_ = p;
    force_clip_ = true;
}

void RectMask2D::set_softness(Vector2 s) {
    s.x = std::max(0.0f, s.x);
    s.y = std::max(0.0f, s.y);
    if (s == softness_) return;
    softness_ = s;
    force_clip_ = true;
}

Rect RectMask2D::canvas_rect() const {
    auto* rt = rect_transform();
    if (!rt) return {};
    Rect r = rect_in_canvas_space(*rt, root_canvas_of(transform()));
    r.x += padding_.x;
    r.y += padding_.y;
    // Takes off both sides, since x has already moved in by the left one: a rect 100 wide with
    // left 10 and right 20 ends up 70 wide. Padding wider than the rect gives a negative width,
    // which clip_rect then reports as invalid.
    r.width -= padding_.x + padding_.z;
    r.height -= padding_.y + padding_.w;
    return r;
}

Rect RectMask2D::clip_rect(bool* valid) const {
    Rect clip = canvas_rect();
    float x0 = clip.x, y0 = clip.y, x1 = clip.x + clip.width, y1 = clip.y + clip.height;
    for (auto* t = transform()->parent(); t; t = t->parent()) {
        auto* go = t->game_object();
        if (auto* m = go->get_component<RectMask2D>(); m && m->is_active_and_enabled()) {
            Rect r = m->canvas_rect();
            x0 = std::max(x0, r.x);
            y0 = std::max(y0, r.y);
            x1 = std::min(x1, r.x + r.width);
            y1 = std::min(y1, r.y + r.height);
        }
        // Checked after the mask, so a mask on the overriding canvas's own object still counts.
        if (auto* c = go->get_component<Canvas>(); c && c->is_active_and_enabled() && c->override_sorting) break;
    }
    // Strictly greater, so rects that only touch are invalid. Spans 0..100 and 60..160 leave
    // 60..100; spans 0..50 and 60..160 leave x0 = 60 above x1 = 50, and the result is an empty
    // rect.
    bool ok = x1 > x0 && y1 > y0;
    if (valid) *valid = ok;
    return ok ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

void RectMask2D::add_clippable(Clippable& c) {
    for (auto& t : targets_)
        if (t.clippable == &c) return;
    targets_.push_back({Ref<Component>(&c.clippable_component()), &c});
    // The newcomer needs the current rect even if the mask itself has not changed.
    force_clip_ = true;
}

void RectMask2D::remove_clippable(Clippable& c) {
    auto it = std::find_if(targets_.begin(), targets_.end(), [&](auto& t) { return t.clippable == &c; });
    if (it == targets_.end()) return;
    targets_.erase(it);
    // Unclipped; whether it is culled is up to the mask it goes to next, if any.
    c.set_clip_rect({}, false);
}

bool RectMask2D::is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const {
    if (!is_active_and_enabled()) return true;
    auto* rt = rect_transform();
    return !rt || rectangle_contains_screen_point(*rt, screen_point, event_camera, padding_);
}

void RectMask2D::perform_clipping() {
    auto* root = root_canvas_of(transform());
    clip_space_ = root ? root->transform() : nullptr;
    bool valid = false;
    Rect clip = clip_rect(&valid);
    bool changed = force_clip_ || !(clip == last_clip_) || valid != last_valid_;
    // Cleared before the targets are called, so a request raised during the loop holds for the
    // next pass.
    force_clip_ = false;
    last_clip_ = clip;
    last_valid_ = valid;
    // By index, dropping targets destroyed since.
    for (size_t i = 0; i < targets_.size();) {
        if (targets_[i].owner->destroyed()) {
            targets_.erase(targets_.begin() + long(i));
            continue;
        }
        auto* c = targets_[i].clippable;
        if (changed) {
            c->set_clip_rect(clip, valid);
            c->set_clip_softness(softness_);
        }
        // Runs on every pass, since a target can move while the clip rect stays the same.
        c->cull(clip, valid);
        ++i;
    }
}

void RectMask2D::perform_all_clipping() {
    auto& list = active_rect_masks();
    for (size_t i = 0; i < list.size(); ++i) list[i]->perform_clipping();
}

RectMask2D* RectMask2D::find_for(Clippable& c) {
    auto* start = c.clippable_component().transform();
    for (auto* t = start->parent(); t; t = t->parent()) {
        auto* go = t->game_object();
        if (auto* m = go->get_component<RectMask2D>(); m && m->is_active_and_enabled()) return m;
        if (auto* cv = go->get_component<Canvas>(); cv && cv->is_active_and_enabled() && cv->override_sorting)
            return nullptr;
    }
    return nullptr;
}

void RectMask2D::reclip_below() {
    for_maskables_below(game_object(), [](MaskableGraphic& g) { g.recalculate_clipping(); });
}

void RectMask2D::on_enable() {
    CanvasUpdateRegistry::get();
    active_index_ = int(active_rect_masks().size());
    active_rect_masks().push_back(this);
    force_clip_ = true;
    reclip_below();
}

void RectMask2D::on_disable() {
    auto& list = active_rect_masks();
    if (active_index_ >= 0) {
        // Fills the gap with the last entry instead of shifting the rest: with three masks,
        // removing slot 0 moves slot 2 there, and the moved mask must learn its new slot. When
        // this mask is itself the last, the move changes nothing, and -1 is set afterwards.
        list[size_t(active_index_)] = list.back();
        list[size_t(active_index_)]->active_index_ = active_index_;
        list.pop_back();
        active_index_ = -1;
    }
    // Its clippables go to the next mask up, or none.
    auto targets = targets_;
    // Walks a copy, so the loop holds even if recalculate_clipping takes entries out of targets_.
    for (auto& t : targets)
        if (!t.owner->destroyed()) t.clippable->recalculate_clipping();
    targets_.clear();
    reclip_below();
}

}  // namespace engine
