// Skeleton instances: pose, world transforms, skins and attachments, the draw list; and the
// timelines' sampling.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/log/log.h"
#include "engine/render/sprite.h"
#include "engine/skeleton/skeleton.h"

namespace engine::skeleton {

namespace {
// Samples keyed animation values and turns a skeleton's local pose into world transforms and
// drawable geometry. A skeleton instance points into shared immutable data and holds the changing
// part itself: bone poses, slot colours, attachments and draw order. Local pose changes reach the
// bones' world matrices only through update_world_transform, and build_draw_list reads those
// matrices, so a frame must pose, update and then build. Skin lookups choose which attachment a
// slot shows, with the default skin as fallback.
constexpr float deg_to_rad = static_cast<float>(M_PI / 180.0);
constexpr float rad_to_deg = static_cast<float>(180.0 / M_PI);

// Point of the cubic through (0, 0), the handles and (1, 1) at parameter s, on one axis.
float cubic(float p1, float p2, float s) {
    float u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}
}  // namespace

// ---- timelines -----------------------------------------------------------------------------

int Timeline::stride() const {
    // The kinds with stride 0 keep their keys in names, draw_orders or events instead of values.
    switch (kind) {
        case TimelineKind::rotate: return 1;
        case TimelineKind::translate:
        case TimelineKind::scale:
        case TimelineKind::shear: return 2;
        case TimelineKind::color: return 4;
        default: return 0;
    }
}

// upper_bound finds the first key strictly later than time, so the one before it is the current
// key. With keys at 0, 0.5 and 1, time 0.5 gives index 1; of several keys sharing a time, the last
// one wins.
int Timeline::key_at(float time) const {
    auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int>(it - times.begin()) - 1;
}

void Curve::set_bezier(float x1, float y1, float x2, float y2) {
    type = CurveType::bezier;
    cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
    // Sampled once: x(s) rises monotonically for handles inside 0..1, so bisect for each x.
    for (int i = 0; i <= samples; ++i) {
        const float x = static_cast<float>(i) / samples;
        float lo = 0, hi = 1, s = x;
        // Thirty halvings narrow s to about a billionth, below float precision for most of the
        // range, so a fixed count needs no convergence test.
        for (int k = 0; k < 30; ++k) {
            s = (lo + hi) * 0.5f;
            if (cubic(cx1, cx2, s) < x) lo = s; else hi = s;
        }
        ys[i] = cubic(cy1, cy2, (lo + hi) * 0.5f);
    }
}

float Curve::at(float x) const {
    const float pos = std::clamp(x, 0.0f, 1.0f) * samples;
    // Capping i keeps i + 1 inside the table: x = 1 gives pos 16, i 15 and fraction 1, which lands
    // on ys[16]. For x = 0.3, pos is 4.8, so the result lies 0.8 of the way from ys[4] to ys[5].
    const int i = std::min(static_cast<int>(pos), samples - 1);
    return ys[i] + (ys[i + 1] - ys[i]) * (pos - static_cast<float>(i));
}

float Timeline::value_at(float time, int channel) const {
    // Four floats hold the widest stride, that of colour. The channel must be below stride(),
    // since sample leaves the rest unset.
    float out[4];
    sample(time, out);
    return out[channel];
}

void Timeline::sample(float time, float* out) const {
    const int n = stride();
    const int last = static_cast<int>(times.size()) - 1;
    const int k = std::max(key_at(time), 0);
    const float* v0 = &values[k * n];
    // The last key has no segment after it and a stepped key ignores the next one, so both hold
    // their own values. Testing k >= last first also avoids reading past the final key.
    if (k >= last || curves[k].type == CurveType::stepped) {
        for (int i = 0; i < n; ++i) out[i] = v0[i];
        return;
    }
    const float* v1 = v0 + n;
    const float span = times[k + 1] - times[k];
    // Two keys at the same time would divide by zero; f = 1 takes the later key instead. For
    // translate keys (10, 0) at 1 s and (20, 4) at 2 s, time 1.25 gives f = 0.25 and the linear
    // result (12.5, 1).
    float f = span > 0 ? (time - times[k]) / span : 1;
    if (curves[k].type == CurveType::bezier) f = curves[k].at(f);
    for (int i = 0; i < n; ++i) out[i] = v0[i] + (v1[i] - v0[i]) * f;
}

// Copies what it needs from the sprites, so later changes to the atlas do not show here. Sprites
// without a texture are left out and cannot be found by name.
SpriteAtlasRegions::SpriteAtlasRegions(const engine::SpriteAtlas& atlas) {
    for (const auto& sprite : atlas.get_sprites()) {
        if (!sprite || !sprite->texture()) continue;
        const Vector4 uv = sprite->outer_uv();
        const Rect rect = sprite->rect();
        regions_.push_back({sprite->name(), {sprite->texture()->name(), uv.x, uv.y, uv.z, uv.w, rect.width, rect.height}});
    }
}

// The pointer refers to an element of regions_ and lasts as long as this object, because only the
// constructor adds regions.
const AtlasRegion* SpriteAtlasRegions::find_region(std::string_view name) const {
    for (const auto& [n, region] : regions_)
        if (n == name) return &region;  // the first of that name, as the atlas answers
    return nullptr;
}

// ---- bones and slots -----------------------------------------------------------------------

float Bone::world_rotation_x() const { return std::atan2(c, a) * rad_to_deg; }
// Length of the transformed x axis, so it is never negative: a flip does not show in the result.
float Bone::world_scale_x() const { return std::sqrt(a * a + c * c); }
float Bone::world_scale_y() const { return std::sqrt(b * b + d * d); }

void Bone::set_to_setup_pose() {
    x = data->x;
    y = data->y;
    rotation = data->rotation;
    scale_x = data->scale_x;
    scale_y = data->scale_y;
    shear_x = data->shear_x;
    shear_y = data->shear_y;
}

void Slot::set_to_setup_pose() { color = data->color; }

void DrawList::clear() {
    items.clear();
    positions.clear();
    uvs.clear();
    indices.clear();
}

Rect DrawList::bounds() const {
    if (positions.empty()) return {};
    // Starting from the first vertex rather than from 0 keeps the origin out of the rectangle when
    // the geometry lies away from it.
    float x0 = positions[0], y0 = positions[1], x1 = x0, y1 = y0;
    for (size_t i = 2; i + 1 < positions.size(); i += 2) {
        x0 = std::min(x0, positions[i]);
        x1 = std::max(x1, positions[i]);
        y0 = std::min(y0, positions[i + 1]);
        y1 = std::max(y1, positions[i + 1]);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---- skeleton ------------------------------------------------------------------------------

Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {
    // Sized once before any address is taken: parent, slot and draw-order pointers refer to
    // elements of these vectors, so resizing either one later would leave them dangling.
    bones_.resize(data_->bones().size());
    for (size_t i = 0; i < bones_.size(); ++i) {
        const BoneData& bd = data_->bones()[i];
        bones_[i].data = &bd;
        bones_[i].parent = bd.parent >= 0 ? &bones_[bd.parent] : nullptr;
    }
    slots_.resize(data_->slots().size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].data = &data_->slots()[i];
        slots_[i].bone = &bones_[slots_[i].data->bone];
    }
    // No skin is set yet, so setup attachments come from the default skin. World transforms follow
    // the pose so that they are usable straight after construction.
    set_to_setup_pose();
    update_world_transform();
}

// Relies on parents standing before their children in bones_, so one forward pass finds each
// parent's matrix already updated. A parent turned 90 degrees has a = 0, b = -1, c = 1, d = 0,
// which puts a child at local (10, 0) at (0, 10) from the parent's origin.
void Skeleton::update_world_transform() {
    for (Bone& bone : bones_) {
        float rx = (bone.rotation + bone.shear_x) * deg_to_rad;
        float ry = (bone.rotation + 90 + bone.shear_y) * deg_to_rad;
        float la = std::cos(rx) * bone.scale_x, lb = std::cos(ry) * bone.scale_y;
        float lc = std::sin(rx) * bone.scale_x, ld = std::sin(ry) * bone.scale_y;
        if (!bone.parent) {
            // The skeleton's scale and position enter only at root bones and reach the others
            // through their parents. Scaling whole rows (a, b by x; c, d by y) stretches along the
            // skeleton's axes, not the bone's.
            bone.a = la * scale_x;
            bone.b = lb * scale_x;
            bone.c = lc * scale_y;
            bone.d = ld * scale_y;
            bone.world_x = bone.x * scale_x + x;
            bone.world_y = bone.y * scale_y + y;
            continue;
        }
        const Bone& p = *bone.parent;
        bone.world_x = p.a * bone.x + p.b * bone.y + p.world_x;
        bone.world_y = p.c * bone.x + p.d * bone.y + p.world_y;
        bone.a = p.a * la + p.b * lc;
        bone.b = p.a * lb + p.b * ld;
        bone.c = p.c * la + p.d * lc;
        bone.d = p.c * lb + p.d * ld;
    }
}

void Skeleton::set_to_setup_pose() {
    set_bones_to_setup_pose();
    set_slots_to_setup_pose();
}

void Skeleton::set_bones_to_setup_pose() {
    for (Bone& b : bones_) b.set_to_setup_pose();
}

void Skeleton::set_slots_to_setup_pose() {
    // Rebuilding the list in slot order undoes any reordering.
    draw_order_.clear();
    for (Slot& s : slots_) {
        s.set_to_setup_pose();
        s.attachment = s.data->attachment.empty() ? nullptr : get_attachment(s.data->index, s.data->attachment);
        draw_order_.push_back(&s);
    }
}

Bone* Skeleton::find_bone(std::string_view name) {
    for (Bone& b : bones_)
        if (b.data->name == name) return &b;
    return nullptr;
}

Slot* Skeleton::find_slot(std::string_view name) {
    for (Slot& s : slots_)
        if (s.data->name == name) return &s;
    return nullptr;
}

bool Skeleton::set_skin(std::string_view name) {
    const Skin* skin = data_->find_skin(name);
    if (!skin) return false;
    set_skin(skin);
    return true;
}

// Passing null drops the skin but leaves the slots showing what they showed; a setup pose reset
// then picks from the default skin.
void Skeleton::set_skin(const Skin* skin) {
    if (skin == skin_) return;
    if (skin) {
        for (Slot& s : slots_) {
            const int i = s.data->index;
            const std::string* name = nullptr;
            if (skin_) {
                // The old skin is searched by attachment pointer, so a slot showing something it
                // does not own, such as a default skin attachment, gets no name and stays
                // unchanged.
                if (s.attachment) name = skin_->name_of(i, s.attachment);
            } else if (!s.data->attachment.empty()) {
                name = &s.data->attachment;
            }
            if (!name) continue;
            // A slot keeps its current attachment when the new skin has none under that name.
            if (const Attachment* a = skin->find(i, *name)) s.attachment = a;
        }
    }
    skin_ = skin;
}

const Attachment* Skeleton::get_attachment(int slot, std::string_view name) const {
    if (skin_)
        if (const Attachment* a = skin_->find(slot, name)) return a;
    if (const Skin* d = data_->default_skin()) return d->find(slot, name);
    return nullptr;
}

void Skeleton::set_attachment(std::string_view slot_name, std::string_view attachment) {
    Slot* slot = find_slot(slot_name);
    if (!slot) throw SkeletonError(fmt::format("Slot not found: {}", clip_for_log(slot_name)));
    if (attachment.empty()) {
        slot->attachment = nullptr;
        return;
    }
    // Looked up before the slot is touched, so a throw leaves the old attachment showing.
    const Attachment* a = get_attachment(slot->data->index, attachment);
    if (!a)
        throw SkeletonError(fmt::format("Attachment not found: {}, for slot: {}", clip_for_log(attachment),
                                        clip_for_log(slot_name)));
    slot->attachment = a;
}

void Skeleton::build_draw_list(DrawList& list) const {
    list.clear();
    for (const Slot* s : draw_order_) {
        const Attachment* a = s->attachment;
        if (!a || a->triangles.empty()) continue;
        Color c{color.r * s->color.r * a->color.r, color.g * s->color.g * a->color.g,
                color.b * s->color.b * a->color.b, color.a * s->color.a * a->color.a};
        // Fully transparent attachments add no item or vertices, so item positions in the list
        // need not match draw order positions.
        if (c.a <= 0) continue;
        DrawItem item;
        item.slot = s;
        item.attachment = a;
        item.blend = s->data->blend;
        item.color = c;
        // Taken before this attachment's vertices are appended, so it marks where its slice
        // starts; two floats make one vertex.
        item.first_vertex = static_cast<uint32_t>(list.positions.size() / 2);
        item.vertex_count = static_cast<uint32_t>(a->vertex_count());
        item.first_index = static_cast<uint32_t>(list.indices.size());
        item.index_count = static_cast<uint32_t>(a->triangles.size());
        const size_t n = a->vertex_count();
        if (a->weights.empty()) {
            const Bone& b = *s->bone;
            for (size_t v = 0; v < n; ++v) {
                float vx = a->vertices[2 * v], vy = a->vertices[2 * v + 1];
                list.positions.push_back(b.a * vx + b.b * vy + b.world_x);
                list.positions.push_back(b.c * vx + b.d * vy + b.world_y);
            }
        } else {
            for (size_t v = 0; v < n; ++v) {
                float wx = 0, wy = 0;
                // Each weight carries the vertex position in its own bone's space. The world
                // results are blended, not the matrices: weights 0.25 and 0.75 on bones placing it
                // at x = 0 and x = 8 give 6. Nothing is normalised here, so weights must sum to 1
                // to keep the vertex in place.
                for (uint32_t k = a->first_weight[v]; k < a->first_weight[v + 1]; ++k) {
                    const VertexWeight& w = a->weights[k];
                    const Bone& b = bones_[w.bone];
                    wx += (b.a * w.x + b.b * w.y + b.world_x) * w.weight;
                    wy += (b.c * w.x + b.d * w.y + b.world_y) * w.weight;
                }
                list.positions.push_back(wx);
                list.positions.push_back(wy);
            }
        }
        // One UV pair per vertex keeps this array in step with positions, so first_vertex serves
        // both.
        list.uvs.insert(list.uvs.end(), a->uvs.begin(), a->uvs.end());
        list.indices.insert(list.indices.end(), a->triangles.begin(), a->triangles.end());
        list.items.push_back(item);
    }
}

}  // namespace engine::skeleton
