/*
 * Drives the look of UI elements from component state: outlines, resized sliced images, sprite
 * cross-fades, rectangular clipping, group tints and polygon meshes. The components follow the
 * engine's life cycle: awake gathers references, setters push a value at once, and update or
 * late_update pushes it again or reacts to a changed field, which lets animations drive plain
 * fields. The group classes work on child lists gathered in advance, so their RefreshChildren has
 * to run again when children are added. Mesh work happens only inside modify_mesh and
 * on_populate_mesh, when the engine rebuilds a graphic. register_visual_widget_types makes the
 * classes reachable by name.
 */
#include "ui/VisualWidgets.h"

#include <algorithm>
#include <cmath>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/line_renderer.h"
#include "engine/tween/tween.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "resources/AssetBundleManager.h"

using engine::Color;
using engine::Ref;
using engine::UIVertex;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

namespace {

// Compares by object identity, so a Ref matches only when it points at this very item.
template <class T>
bool contains(const std::vector<Ref<T>>& list, const T* item) {
    return std::any_of(list.begin(), list.end(), [item](const Ref<T>& r) { return r.get() == item; });
}

template <class T>
std::vector<Ref<T>> refs(const std::vector<T*>& raw) {
    return {raw.begin(), raw.end()};
}

// Tells whether the component's own object, not a parent or child, also has a SpineAnimationMono.
// The groups use it to avoid colouring such an object twice.
bool carries_skeleton(const engine::Component* c) {
    return c->game_object()->get_component<SpineAnimationMono>() != nullptr;
}

}  // namespace

// ---- AlphaHitTestImage ----

void AlphaHitTestImage::awake() {
    // The threshold is copied once here, so a later change of alphaHit does not reach the image.
    if (auto* img = game_object()->get_component<engine::Image>()) img->alpha_hit_test_minimum_threshold = alphaHit;
}

// ---- ComicOutlineBorder ----

int ComicOutlineBorder::get_innerBorderSize() const {
    ENGINE_PATCH(&ComicOutlineBorder::get_innerBorderSize);
    return _outlineSize;
}

int ComicOutlineBorder::get_outerBorderSize() const {
    ENGINE_PATCH(&ComicOutlineBorder::get_outerBorderSize);
    return _borderSize;
}

// Converts a size to one that cancels the object's own x scale, so the outline keeps its width
// when the object is scaled: 6 at a scale of 2 gives 3. The result is valid only for the scale at
// the time of the call.
float ComicOutlineBorder::per_scale(int value) const { return float(value) / transform()->local_scale().x; }

// Creates the material on first use and caches it. Returns null when there is no Image, no bundle
// manager yet or no loaded asset; nothing is cached in those cases, so the next call tries again.
// Callers must check for null.
engine::Material* ComicOutlineBorder::get_material() {
    ENGINE_PATCH(&ComicOutlineBorder::get_material);
    if (_material) return _material.get();
    auto* img = game_object()->get_component<engine::Image>();
    if (!img) {
        engine::log_error(CUtil::FormatString("ComicOutlineBorder.Awake, NOT get Image component at {0}",
                                              {game_object()->name()}));
        return nullptr;
    }
    if (!AssetBundleManager::Instance) return nullptr;
    auto shared = AssetBundleManager::Instance->LoadMaterial("materials/ComicOutlineBorder");
    if (!shared) return nullptr;
    // Works on a private copy, because the border sizes are written into the material and would
    // otherwise change every user of the shared asset.
    _material = engine::Material::copy(*shared);
    img->set_material(_material.get());
    return _material.get();
}

// The inner size is kept in _outlineSize and sent to _ZoomUv2, the outer one in _borderSize and
// _ZoomUv. The value is stored before the material is asked for, so it survives a missing material
// and Refresh can send it later.
void ComicOutlineBorder::set_innerBorderSize(int value) {
    ENGINE_PATCH(&ComicOutlineBorder::set_innerBorderSize, value);
    _outlineSize = value;
    if (auto* m = get_material()) m->set_float("_ZoomUv2", per_scale(value));
}

void ComicOutlineBorder::set_outerBorderSize(int value) {
    ENGINE_PATCH(&ComicOutlineBorder::set_outerBorderSize, value);
    _borderSize = value;
    if (auto* m = get_material()) m->set_float("_ZoomUv", per_scale(value));
}

// Sends both sizes again. Needed after the object's scale changes or after the size fields are
// written directly, since neither updates the material by itself.
void ComicOutlineBorder::Refresh() {
    ENGINE_PATCH(&ComicOutlineBorder::Refresh);
    auto* m = get_material();
    if (!m) return;
    m->set_float("_ZoomUv2", per_scale(_outlineSize));
    m->set_float("_ZoomUv", per_scale(_borderSize));
}

// ---- ComicOutlineBorderNew ----

void ComicOutlineBorderNew::Refresh() {
    ENGINE_PATCH(&ComicOutlineBorderNew::Refresh);
    // A disabled effect must stay disabled, so it leaves before the off-and-on toggle, which would
    // end with it enabled.
    if (!enabled()) return;
    set_enabled(false);
    set_enabled(true);
}

// Appends a band of width d around the quad formed by the first four entries of c, as four sides
// of six vertices, 24 in all. Each side's line is pushed out and crossed with its neighbour's,
// which gives sharp corners. t is stored in uv1.x to mark the band. With fewer than four corners
// it returns false and leaves out untouched.
bool ComicOutlineBorderNew::BuildRing(const std::vector<UIVertex>& c, float d, float t, std::vector<UIVertex>& out) {
    if (c.size() < 4) return false;
    // Each edge moved outward (for clockwise corners) by d: its two moved end points.
    Vector2 from[4], to[4];
    for (int i = 0; i < 4; ++i) {
        const Vector3 a = c[size_t(i)].position, b = c[size_t((i + 1) % 4)].position;
        // The edge direction turned a quarter left, which points outward for clockwise corners.
        // From (0,0) up to (0,10) it is (-10,0), scaled to (-2,0) when d is 2.
        Vector2 n{a.y - b.y, b.x - a.x};
        float len = std::sqrt(n.x * n.x + n.y * n.y);
        // An edge of almost no length has no direction, so it is left in place rather than divided
        // by nearly zero.
        n = len > 1e-5f ? Vector2{n.x / len * d, n.y / len * d} : Vector2{0, 0};
        from[i] = {a.x + n.x, a.y + n.y};
        to[i] = {b.x + n.x, b.y + n.y};
    }
    UIVertex corner_[4];
    const UIVertex* corner = corner_;
    for (int k = 0; k < 4; ++k) {
        // Corner k lies between edge k and the edge before it; adding 3 instead of subtracting 1
        // keeps the index from going negative, so corner 0 uses edge 3.
        const int p = (k + 3) % 4;
        const Vector2 p1 = from[k], p2 = to[k], p3 = from[p], p4 = to[p];
        // Determinant of the two moved lines; it is zero when they are parallel and have no single
        // crossing point.
        const float den = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
        Vector2 at = p1;  // parallel neighbours (a straight corner): the moved corner itself
        if (std::fabs(den) > 1e-6f) {
            const float c12 = p1.x * p2.y - p1.y * p2.x, c34 = p3.x * p4.y - p3.y * p4.x;
            at.x = (c12 * (p3.x - p4.x) - (p1.x - p2.x) * c34) / den;
            // y is read off edge k unless that edge is vertical. The previous edge then serves,
            // and it cannot be vertical too, because den would have been zero. For a square from
            // (0,0) to (10,10) with d = 2, corner 0 lands on (-2,-2).
            if (p1.x != p2.x) at.y = p1.y + (at.x - p1.x) * (p2.y - p1.y) / (p2.x - p1.x);
            else at.y = p3.y + (at.x - p3.x) * (p4.y - p3.y) / (p4.x - p3.x);
        }
        // Copying the whole vertex first keeps its colour and other channels; only the position is
        // replaced.
        corner_[k] = c[size_t(k)];
        corner_[k].position = {at.x, at.y, 0};
    }
    // Size of the outer outline, taken from the diagonal between corners 0 and 2 plus d on both
    // sides: corners at -5 and 5 with d = 2 give 14.
    const Vector2 span{c[2].position.x - c[0].position.x + 2 * d, c[2].position.y - c[0].position.y + 2 * d};
    const size_t first = out.size();
    // Each side is two triangles between the moved edge and the original one, sharing the diagonal
    // from original corner i to moved corner j.
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        for (const UIVertex* v : {&corner[i], &corner[j], &c[size_t(i)], &c[size_t(i)], &c[size_t(j)], &corner[j]})
            out.push_back(*v);
    }
    // Starts at the first vertex added by this call, so vertices already in out keep their
    // coordinates. Positions are taken as centred on the origin: with a span of 14, -7 maps to 0
    // and 7 to 1. A zero span leaves the copied coordinate alone.
    for (size_t i = first; i < out.size(); ++i) {
        auto& v = out[i];
        if (span.x != 0) v.uv0.x = (v.position.x + span.x / 2) / span.x;
        if (span.y != 0) v.uv0.y = (v.position.y + span.y / 2) / span.y;
        v.uv1.x = t;
    }
    return true;
}

// Rebuilds the mesh as outer band, original triangles, inner band, in that order, so the inner
// band is drawn over the outer one. Both start from the same outline: with sizes 6 and 2 at scale
// 1, the outer band shows only from 2 to 6.
void ComicOutlineBorderNew::modify_mesh(engine::VertexHelper& vh) {
    if (!is_active_and_enabled()) return;
    // Kept between rebuilds so that a rebuild of the same size allocates nothing.
    static std::vector<UIVertex> own, moved, result;
    // The static lists are shared by all instances of the class, so they are filled anew for each
    // rebuild and nothing may rely on them afterwards.
    vh.get_ui_vertex_stream(own);
    moved = own;
    // Offsets are absolute positions that replace those of the leading vertices; the shorter list
    // sets how many, and later vertices keep their place. Only the bands follow them, since the
    // original triangles come from own.
    const size_t n = std::min(vertorOffsets.size(), moved.size());
    for (size_t i = 0; i < n; ++i) moved[i].position = vertorOffsets[i];
    const float sx = transform()->local_scale().x;
    result.clear();
    // Nothing has been written to vh yet, so a zero scale or too few vertices leaves the graphic
    // as it was. The scale test must come first, as the sizes are divided by it.
    if (sx == 0 || !BuildRing(moved, float(outerBorderSize) / sx, 1, result)) return;
    result.insert(result.end(), own.begin(), own.end());
    // Its result can be ignored: the same corners already passed the size check in the first call.
    BuildRing(moved, float(innerBorderSize) / sx, 2, result);
    if (debug2) {
        debug2->set_position_count(int(result.size()));
        for (size_t i = 0; i < result.size(); ++i) debug2->set_position(int(i), result[i].position);
    }
    vh.clear();
    vh.add_ui_vertex_triangle_stream(result);
}

// ---- SlicedImageScaleGroup ----

Vector3 SlicedImageScaleGroup::get_Scale() const {
    ENGINE_PATCH(&SlicedImageScaleGroup::get_Scale);
    return _scale;
}

// Takes the current scale as the baseline for the first set_Scale, and gathers the sliced images,
// inactive ones included. Images added later are not picked up.
void SlicedImageScaleGroup::awake() {
    _scale = transform()->local_scale();
    _slicedImages.clear();
    for (auto* img : game_object()->get_components_in_children<engine::Image>(true))
        if (img->type() == engine::Image::Type::sliced) _slicedImages.emplace_back(img);
}

// Resizes the images by the ratio of new to old scale instead of stretching them, so their sliced
// borders keep their thickness. With ModifySelfScale the object is scaled as well and each image
// is scaled back: from 1 to 2, a width of 100 becomes 200 while the image's own scale drops from 1
// to 0.5.
void SlicedImageScaleGroup::set_Scale(Vector3 s) {
    ENGINE_PATCH(&SlicedImageScaleGroup::set_Scale, s);
    const Vector3 p = _scale;
    _scale = s;
    if (ModifySelfScale) transform()->set_local_scale(s);
    // The floor keeps a pass through zero reversible, provided MinScale is above zero. With 0.1,
    // going from 1 to 0 multiplies sizes by 0.1, and returning to 1 multiplies them by 10.
    const float rx = std::max(s.x, MinScale) / std::max(p.x, MinScale);
    const float ry = std::max(s.y, MinScale) / std::max(p.y, MinScale);
    for (auto& img : _slicedImages) {
        if (!CUtil::CheckObj(img.get())) continue;
        auto* rt = img->rect_transform();
        if (!rt) continue;
        const Vector2 size = rt->size_delta();
        rt->set_size_delta({size.x * rx, size.y * ry});
        if (ModifySelfScale) {
            const Vector3 ls = rt->local_scale();
            rt->set_local_scale({ls.x / rx, ls.y / ry, ls.z});
        }
    }
    _preScale = s;
}

// ---- ImageSwitcher ----

engine::Sprite* ImageSwitcher::get_sprite() const {
    ENGINE_PATCH(&ImageSwitcher::get_sprite);
    return _sprite.get();
}

// Switches at once, without a fade. The old sprite must go to preImage before _sprite is
// overwritten, and currentImage ends up equal to _sprite, so update finds nothing to do.
void ImageSwitcher::set_sprite(engine::Sprite* s) {
    ENGINE_PATCH(&ImageSwitcher::set_sprite, s);
    if (preImage) preImage->sprite = _sprite;
    _sprite = Ref<engine::Sprite>(s);
    if (currentImage) currentImage->sprite = _sprite;
}

// Looks for a difference between the wanted sprite and the shown one, as left by a direct write to
// _sprite, and cross-fades: preImage takes the old sprite and fades out over the new one.
void ImageSwitcher::update() {
    if (!CUtil::CheckObj(currentImage.get()) || currentImage->sprite == _sprite) return;
    // Kept aside because currentImage is overwritten below.
    Ref<engine::Sprite> shown = currentImage->sprite;
    if (CUtil::CheckObj(preImage.get())) {
        preImage->sprite = shown;
        preImage->set_native_size();
        // With no earlier sprite there is nothing to fade out, so preImage is made fully
        // transparent at once.
        if (!shown) {
            preImage->color = {1, 1, 1, 0};
        } else {
            preImage->color = Color::white();
            // The closures hold this Ref rather than the component, so the fade goes on with the
            // same image even if preImage is pointed elsewhere meanwhile. It runs to alpha 0 in
            // 0.3 seconds.
            Ref<engine::Image> pre = preImage;
            engine::tween::to_alpha([pre] { return pre->color; }, [pre](Color c) { pre->color = c; }, 0, 0.3f)
                ->set_target(pre.get());
        }
    }
    // Makes both sprites equal again, which stops the next update from starting another fade.
    currentImage->sprite = _sprite;
    currentImage->set_native_size();
}

// ---- CustomImageAnim_SetFloat ----

void CustomImageAnim_SetFloat::awake() { _customImage = Ref<engine::Image>(game_object()->get_component<engine::Image>()); }

void CustomImageAnim_SetFloat::late_update() {
    if (!enableSetFloat || !CUtil::CheckObj(_customImage.get())) return;
    // The property is written every frame to the material used for rendering at that moment, so a
    // material swapped in between also receives the value.
    if (auto* m = _customImage->material_for_rendering()) m->set_float(propertyName, _targetValue);
}

// ---- Clip ----

void Clip::awake() {
    // The cast gives null when the object has a plain transform.
    m_RectTransform = Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
    // Rebuilds do nothing; the registration is what the canvas pass expects of its elements.
    engine::CanvasUpdateRegistry::get().register_for_graphic_rebuild(*this, *this);
}

// Remembering the parent here keeps late_update from taking the first frame for a move.
void Clip::on_enable() {
    last_parent_ = transform()->parent();
    recalculate_clipping();
}

// Leaves the mask through the same path: once is_active_and_enabled is false, no mask is looked up
// and the old one is dropped.
void Clip::on_disable() { recalculate_clipping(); }

void Clip::on_destroy() {
    // The mask must not keep an entry for an object that is going away.
    if (m_ParentMask) m_ParentMask->remove_clippable(*this);
    m_ParentMask = nullptr;
}

// Polls for a new direct parent, since that can put the object under a different mask.
void Clip::late_update() {
    if (transform()->parent() == last_parent_) return;
    last_parent_ = transform()->parent();
    recalculate_clipping();
}

// Keeps one rule: m_ParentMask is set exactly while this object is registered with that active
// mask. Moving from one mask to another removes it from the first and adds it to the second; an
// unchanged active mask causes no call, and a mask that became inactive is left.
void Clip::recalculate_clipping() {
    engine::RectMask2D* mask = is_active_and_enabled() ? engine::RectMask2D::find_for(*this) : nullptr;
    const bool active = mask && mask->is_active_and_enabled();
    if (m_ParentMask && (m_ParentMask != mask || !active)) m_ParentMask->remove_clippable(*this);
    if (active && m_ParentMask != mask) mask->add_clippable(*this);
    m_ParentMask = active ? mask : nullptr;
}

void Clip::set_clip_rect(engine::Rect r, bool) {
    // Turns position and size into two opposite corners: x 10, y 20, width 100, height 50 becomes
    // (10, 20, 110, 70).
    if (m_Material) m_Material->set_vector("_ClipRect", Vector4{r.x, r.y, r.x + r.width, r.y + r.height});
}

// ---- AlphaGroup ----

float AlphaGroup::get_Alpha() const {
    ENGINE_PATCH(&AlphaGroup::get_Alpha);
    return _alpha;
}

void AlphaGroup::awake() { RefreshChildren(); }

// Rebuilds the lists from scratch, inactive children included. Exclusion looks at a component's
// own transform, so children of an excluded object stay in, and canvas groups are not filtered.
void AlphaGroup::RefreshChildren() {
    ENGINE_PATCH(&AlphaGroup::RefreshChildren);
    auto* go = game_object();
    _canvasGroups = refs(go->get_components_in_children<engine::CanvasGroup>(true));
    _spriteRenderers = refs(go->get_components_in_children<engine::SpriteRenderer>(true));
    _skeletonAnimations = refs(go->get_components_in_children<SpineAnimationMono>(true));
    _allUIs = refs(go->get_components_in_children<engine::MaskableGraphic>(true));
    auto excluded = [this](const engine::Component* c) {
        return contains(excludedTrans, static_cast<const engine::Transform*>(c->transform()));
    };
    std::erase_if(_spriteRenderers, [&](auto& r) { return excluded(r.get()); });
    std::erase_if(_skeletonAnimations, [&](auto& r) { return excluded(r.get()); });
    // Graphics on a skeleton's object are dropped because the skeleton's own set_color already
    // handles them.
    std::erase_if(_allUIs, [&](auto& r) { return excluded(r.get()) || carries_skeleton(r.get()); });
}

void AlphaGroup::set_Alpha(float a) {
    ENGINE_PATCH(&AlphaGroup::set_Alpha, a);
    _alpha = a;
    apply();
}

// Repeated each frame so that an animated _alpha takes effect and alpha values written by others
// earlier in the frame are overridden.
void AlphaGroup::late_update() { apply(); }

// Sets alpha as an absolute value and keeps the other channels; a child that had 0.5 gets _alpha
// itself, not a product. CheckObj skips entries that are no longer usable since the lists were
// built.
void AlphaGroup::apply() {
    for (auto& r : _spriteRenderers)
        if (CUtil::CheckObj(r.get())) r->color.a = _alpha;
    for (auto& s : _skeletonAnimations) {
        if (!CUtil::CheckObj(s.get())) continue;
        Color c = s->get_color();
        c.a = _alpha;
        s->set_color(c);
    }
    for (auto& g : _allUIs)
        if (CUtil::CheckObj(g.get())) g->color.a = _alpha;
    for (auto& g : _canvasGroups)
        if (CUtil::CheckObj(g.get())) g->alpha = _alpha;
}

// ---- ColorGroup ----

Color ColorGroup::get_color() const {
    ENGINE_PATCH(&ColorGroup::get_color);
    return _color;
}

void ColorGroup::awake() { RefreshChildren(); }

// Gathers the same kinds of children as AlphaGroup, but without exclusions or canvas groups.
void ColorGroup::RefreshChildren() {
    ENGINE_PATCH(&ColorGroup::RefreshChildren);
    auto* go = game_object();
    _spriteRenderers = refs(go->get_components_in_children<engine::SpriteRenderer>(true));
    _skeletonAnimations = refs(go->get_components_in_children<SpineAnimationMono>(true));
    _allUIs = refs(go->get_components_in_children<engine::MaskableGraphic>(true));
    std::erase_if(_allUIs, [](auto& r) { return carries_skeleton(r.get()); });
}

void ColorGroup::set_color(Color c) {
    ENGINE_PATCH(&ColorGroup::set_color, c);
    _color = c;
    apply();
}

void ColorGroup::late_update() { apply(); }

// Replaces the full colour, alpha included, so on objects shared with an AlphaGroup the one that
// runs last decides the alpha.
void ColorGroup::apply() {
    for (auto& r : _spriteRenderers)
        if (CUtil::CheckObj(r.get())) r->color = _color;
    for (auto& s : _skeletonAnimations)
        if (CUtil::CheckObj(s.get())) s->set_color(_color);
    for (auto& g : _allUIs)
        if (CUtil::CheckObj(g.get())) g->color = _color;
}

// ---- UIPolygon ----

engine::Texture* UIPolygon::get_texture() const {
    ENGINE_PATCH(&UIPolygon::get_texture);
    return m_Texture.get();
}

void UIPolygon::DrawPolygon(int _sides) {
    ENGINE_PATCH(static_cast<void (UIPolygon::*)(int)>(&UIPolygon::DrawPolygon), _sides);
    if (_sides <= 0) {
        engine::log_error("UIPolygon.DrawPolygon: a polygon needs at least one side, got " + std::to_string(_sides));
        return;
    }
    sides = _sides;
    // One entry more than there are sides, because the outline returns to its first point. The
    // closing 0 is a placeholder that on_populate_mesh replaces with the first distance.
    VerticesDistances.assign(size_t(_sides) + 1, 1.0f);
    VerticesDistances.back() = 0;
}

void UIPolygon::DrawPolygon(std::vector<float> datas) {
    ENGINE_PATCH(static_cast<void (UIPolygon::*)(std::vector<float>)>(&UIPolygon::DrawPolygon), datas);
    if (datas.empty()) {
        engine::log_error("UIPolygon.DrawPolygon: the list of distances is empty");
        return;
    }
    sides = int(datas.size());
    // Repeats the first distance to close the outline: 1, 0.5, 0.8 becomes 1, 0.5, 0.8, 1 with
    // three sides. The list was passed by value, so the caller's copy is unchanged.
    datas.push_back(datas.front());
    VerticesDistances = std::move(datas);
    set_vertices_dirty();
    set_material_dirty();
}

void UIPolygon::set_texture(engine::Texture* t) {
    ENGINE_PATCH(&UIPolygon::set_texture, t);
    if (m_Texture.get() == t) return;
    m_Texture = Ref<engine::Texture>(t);
    set_vertices_dirty();
    set_material_dirty();
}

engine::Texture* UIPolygon::main_texture() const {
    ENGINE_PATCH(&UIPolygon::main_texture);
    // A white texture stands in when none is set, so the polygon shows its plain vertex colour.
    return m_Texture ? m_Texture.get() : static_cast<engine::Texture*>(white_texture());
}

void UIPolygon::update() {
    if (auto* rt = rect_transform()) {
        const engine::Rect r = rt->rect();
        // The shorter side is used so that the polygon fits a rectangle that is not square;
        // on_populate_mesh reads it at the next rebuild.
        size = std::min(r.width, r.height);
    }
}

void UIPolygon::on_populate_mesh(engine::VertexHelper& vh) {
    vh.clear();
    // Checked again here because sides is also a plain field that can be written without
    // DrawPolygon.
    if (sides <= 0) {
        engine::log_error("UIPolygon: " + std::to_string(sides) + " sides draw nothing");
        return;
    }
    // If sides was changed without matching distances, the shape falls back to a regular polygon,
    // which also keeps the index in the loop within bounds.
    if (VerticesDistances.size() != size_t(sides) + 1) {
        VerticesDistances.assign(size_t(sides) + 1, 1.0f);
        VerticesDistances.back() = 0;
    }
    VerticesDistances.back() = VerticesDistances.front();
    const float step = 360.0f / float(sides);
    const float pivot_x = rect_transform() ? rect_transform()->pivot().x : 0.5f;
    const engine::Color32 c32 = engine::to_color32(color);
    // Both start at the centre, so the quad of the first pass has no area; visible slices begin
    // with the second.
    Vector2 prev_outer{0, 0}, prev_inner{0, 0};
    constexpr float deg = 3.14159265358979f / 180.0f;
    for (int i = 0; i <= sides; ++i) {
        // The minus sign puts the first point on the left: pivot 0.5, size 100 and distance 1 give
        // -50, so at angle 0 the point is (-50,0), and with four sides the next is (0,-50).
        const float r = -(pivot_x * size * VerticesDistances[size_t(i)]);
        const float a = (float(i) * step + rotation) * deg;
        const Vector2 outer{r * std::cos(a), r * std::sin(a)};
        const Vector2 inner = fill ? Vector2{0, 0} : outer;
        UIVertex quad[4];
        const Vector2 pos[4] = {prev_outer, outer, inner, prev_inner};
        const Vector2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int k = 0; k < 4; ++k) {
            quad[k].position = {pos[k].x, pos[k].y, 0};
            quad[k].color = c32;
            quad[k].uv0 = {uv[k].x, uv[k].y, 0, 0};
        }
        vh.add_ui_vertex_quad(quad);
        prev_outer = outer;
        prev_inner = inner;
    }
}

// ---- script and document names ----

void register_visual_widget_types() {
    // Later calls return at once. The flag is set before the work starts, so a nested call would
    // not register the classes twice.
    static bool done = false;
    if (done) return;
    done = true;
    engine::register_line_renderer_type();
    using engine::reflect::Class;
    // Wired in the object templates and driven by animations: reached by reflection only.
    Class<AlphaHitTestImage>::make<engine::Behaviour>("AlphaHitTestImage")
        .exported(false)
        .no_patch()
        .field<&AlphaHitTestImage::alphaHit>("alphaHit", true);
    using COB = ComicOutlineBorder;
    Class<COB>::make<engine::Behaviour>("ComicOutlineBorder")
        .exported(false)
        .field<&COB::_outlineSize>("_outlineSize", true)
        .field<&COB::_borderSize>("_borderSize", true)
        .readonly_field<&COB::_material>("_material")
        .property<&COB::get_innerBorderSize, &COB::set_innerBorderSize>("innerBorderSize")
        .property<&COB::get_outerBorderSize, &COB::set_outerBorderSize>("outerBorderSize")
        .property<&COB::get_material>("material")
        .method<&COB::Refresh>("Refresh");
    using CBN = ComicOutlineBorderNew;
    Class<CBN>::make<engine::BaseMeshEffect>("ComicOutlineBorderNew")
        .exported(false)
        .field<&CBN::vertorOffsets>("vertorOffsets", true)
        .field<&CBN::outerBorderSize>("outerBorderSize", true)
        .field<&CBN::innerBorderSize>("innerBorderSize", true)
        .field<&CBN::debug2>("debug2", true)
        .method<&CBN::Refresh>("Refresh");
    using SIS = SlicedImageScaleGroup;
    Class<SIS>::make<engine::Behaviour>("SlicedImageScaleGroup")
        .exported(false)
        .field<&SIS::ModifySelfScale>("ModifySelfScale", true)
        .field<&SIS::MinScale>("MinScale", true)
        .readonly_field<&SIS::_preScale>("_preScale")
        .readonly_field<&SIS::_scale>("_scale")
        .readonly_field<&SIS::_slicedImages>("_slicedImages")
        .property<&SIS::get_Scale, &SIS::set_Scale>("Scale");
    // _sprite is exposed both as a field and through the sprite property, with different effects:
    // writing the field makes update fade, while the property switches immediately.
    Class<ImageSwitcher>::make<engine::Behaviour>("ImageSwitcher")
        .exported(false)
        .field<&ImageSwitcher::_sprite>("_sprite", true)
        .field<&ImageSwitcher::currentImage>("currentImage", true)
        .field<&ImageSwitcher::preImage>("preImage", true)
        .property<&ImageSwitcher::get_sprite, &ImageSwitcher::set_sprite>("sprite");
    using CSF = CustomImageAnim_SetFloat;
    Class<CSF>::make<engine::Behaviour>("CustomImageAnim_SetFloat")
        .exported(false)
        .no_patch()
        .field<&CSF::enableSetFloat>("enableSetFloat", true)
        .field<&CSF::propertyName>("propertyName", true)
        .field<&CSF::_targetValue>("_targetValue", true)
        .readonly_field<&CSF::_customImage>("_customImage");
    Class<Clip>::make<engine::Behaviour>("Clip")
        .exported(false)
        .no_patch()
        .field<&Clip::m_Canvas>("m_Canvas", true)
        .field<&Clip::m_Material>("m_Material", true)
        .readonly_field<&Clip::m_RectTransform>("m_RectTransform")
        .field<&Clip::m_MeshRenderer>("m_MeshRenderer", true);
    // A write to the _alpha field shows at the next late_update; the Alpha property applies it
    // immediately.
    Class<AlphaGroup>::make<engine::Behaviour>("AlphaGroup")
        .exported(false)
        .field<&AlphaGroup::_alpha>("_alpha", true)
        .field<&AlphaGroup::excludedTrans>("excludedTrans", true)
        .readonly_field<&AlphaGroup::_spriteRenderers>("_spriteRenderers")
        .readonly_field<&AlphaGroup::_skeletonAnimations>("_skeletonAnimations")
        .readonly_field<&AlphaGroup::_allUIs>("_allUIs")
        .readonly_field<&AlphaGroup::_canvasGroups>("_canvasGroups")
        .property<&AlphaGroup::get_Alpha, &AlphaGroup::set_Alpha>("Alpha")
        .method<&AlphaGroup::RefreshChildren>("RefreshChildren");
    Class<ColorGroup>::make<engine::Behaviour>("ColorGroup")
        .exported(false)
        .field<&ColorGroup::_color>("_color", true)
        .readonly_field<&ColorGroup::_spriteRenderers>("_spriteRenderers")
        .readonly_field<&ColorGroup::_skeletonAnimations>("_skeletonAnimations")
        .readonly_field<&ColorGroup::_allUIs>("_allUIs")
        .property<&ColorGroup::get_color, &ColorGroup::set_color>("color")
        .method<&ColorGroup::RefreshChildren>("RefreshChildren");
    // The scripts draw polygons through the generated bindings.
    Class<UIPolygon>::make<engine::MaskableGraphic>("UIPolygon")
        .field<&UIPolygon::m_Texture>("m_Texture", true)
        .field<&UIPolygon::fill>("fill", true)
        .field<&UIPolygon::sides>("sides", true)
        .field<&UIPolygon::rotation>("rotation", true)
        .field<&UIPolygon::VerticesDistances>("VerticesDistances", true)
        .readonly_field<&UIPolygon::size>("size")
        .method<static_cast<void (UIPolygon::*)(int)>(&UIPolygon::DrawPolygon)>("DrawPolygon")
        .method<static_cast<void (UIPolygon::*)(std::vector<float>)>(&UIPolygon::DrawPolygon)>("DrawPolygon")
        .property<&UIPolygon::main_texture>("mainTexture")
        .property<&UIPolygon::get_texture, &UIPolygon::set_texture>("texture");
    Class<Empty4Raycast>::make<engine::Graphic>("Empty4Raycast").exported(false).no_patch();
}
