#pragma once
// The skeletal-animation runtime: skeleton data loaded from our JSON format (FORMAT.md beside the
// loader), skeleton instances posed from it, and the animation state that plays animations on
// numbered tracks with cross-fades and notifications.
//
//   std::string err;
//   auto data = skeleton::SkeletonData::parse(json, "hero_SkeletonData", nullptr, &err);
//   skeleton::Skeleton sk(data);
//   skeleton::AnimationStateData mixes(data);  mixes.set_mix("idle", "walk", 0.2f);
//   skeleton::AnimationState state(&mixes);
//   state.set_animation(0, "walk", true);
//   each frame: state.update(dt); state.apply(sk); sk.update_world_transform(); sk.build_draw_list(list);
//
// Everything runs on the main thread. Data is immutable once loaded and shared by its instances.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"

namespace engine {
class SpriteAtlas;
}

namespace engine::skeleton {

// Raised by the operations a caller may get wrong by name (set_attachment).
class SkeletonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- atlas lookups -------------------------------------------------------------------------

// Where an attachment's image lives: a texture and the region's rectangle in it as UVs
// (origin bottom-left), with the region's size in pixels.
struct AtlasRegion {
    std::string texture;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    float width = 0, height = 0;
};

// The atlas a skeleton's regions are looked up in (region name -> region).
class AtlasSource {
public:
    virtual ~AtlasSource() = default;
    virtual const AtlasRegion* find_region(std::string_view name) const = 0;
};

// The regions of an engine sprite atlas: each sprite by name, its texture's name and outer UVs.
class SpriteAtlasRegions : public AtlasSource {
public:
    explicit SpriteAtlasRegions(const engine::SpriteAtlas& atlas);
    const AtlasRegion* find_region(std::string_view name) const override;

private:
    std::vector<std::pair<std::string, AtlasRegion>> regions_;
};

// ---- data ----------------------------------------------------------------------------------

enum class BlendMode { normal, additive, multiply, screen };
// How an animation's values meet what is already posed: setup (from the setup pose), first (as
// replace, but keys not yet reached go back to the setup pose), replace (towards the animation),
// add (the animation's offset added on top).
enum class MixBlend { setup, first, replace, add };

struct BoneData {
    int index = 0;
    std::string name;
    int parent = -1;  // index in SkeletonData::bones, always lower than this bone's
    float length = 0;
    float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, shear_x = 0, shear_y = 0;
};

struct SlotData {
    int index = 0;
    std::string name;
    int bone = 0;
    Color color = Color::white();
    std::string attachment;  // setup attachment, empty for none
    BlendMode blend = BlendMode::normal;
};

enum class AttachmentType { region, mesh };

struct VertexWeight {
    int bone = 0;
    float x = 0, y = 0, weight = 0;
};

struct Attachment {
    AttachmentType type = AttachmentType::region;
    std::string name;
    std::string path;  // the region's name in the atlas
    Color color = Color::white();
    std::string texture;  // from the atlas region; empty without an atlas
    // Region: placement on its bone.
    float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, width = 0, height = 0;
    // Both kinds: vertices in the slot bone's space (region: 4 corners, bottom-left first,
    // counter-clockwise), UVs in the atlas texture, triangle indices.
    std::vector<float> vertices;   // x, y pairs; empty for a weighted mesh
    std::vector<float> uvs;        // u, v pairs
    std::vector<uint16_t> triangles;
    // Weighted mesh: per vertex, the bones it follows (first_weight[v] .. first_weight[v + 1]).
    std::vector<VertexWeight> weights;
    std::vector<uint32_t> first_weight;

    size_t vertex_count() const { return uvs.size() / 2; }
};

class Skin {
public:
    const std::string& name() const { return name_; }
    // The attachment stored under (slot, name), or null.
    const Attachment* find(int slot, std::string_view name) const;
    // The name an attachment is stored under for the slot, or null when this skin lacks it.
    const std::string* name_of(int slot, const Attachment* attachment) const;

private:
    friend class DataLoader;
    struct Entry {
        int slot;
        std::string name;
        std::unique_ptr<Attachment> attachment;
    };
    std::string name_;
    std::vector<Entry> entries_;
};

struct EventData {
    std::string name;
    int int_value = 0;
    float float_value = 0;
    std::string string_value;
};

// One event key: its time and values (the event's defaults unless the key sets its own).
struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int int_value = 0;
    float float_value = 0;
    std::string string_value;
};

enum class CurveType : uint8_t { linear, stepped, bezier };
struct Curve {
    static constexpr int samples = 16;
    CurveType type = CurveType::linear;
    float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;  // bezier handles, as fractions of the segment
    float ys[samples + 1] = {};                 // bezier: y at x = i / samples, filled by set_bezier
    void set_bezier(float x1, float y1, float x2, float y2);
    // The curve's y at fraction x of the segment.
    float at(float x) const;
};

enum class TimelineKind : uint8_t { rotate, translate, scale, shear, color, attachment, draw_order, event };

struct Timeline {
    TimelineKind kind = TimelineKind::rotate;
    int target = 0;  // bone or slot index; 0 for draw order and events
    std::vector<float> times;
    std::vector<float> values;  // per key: 1 (rotate), 2 (translate, scale, shear), 4 (colour)
    std::vector<Curve> curves;  // per key, the curve to the next key
    std::vector<std::string> names;               // attachment keys; empty name for none
    std::vector<std::vector<int>> draw_orders;    // draw-order keys: slot indices in order
    std::vector<Event> events;                    // event keys

    int stride() const;
    // The value of channel `channel` at `time`, between the keys around it.
    float value_at(float time, int channel) const;
    // Every channel's value at `time` into out[0 .. stride).
    void sample(float time, float* out) const;
    // Index of the last key at or before time; -1 before the first key.
    int key_at(float time) const;
};

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
    // (kind << 24 | target) of every timeline, sorted, to ask what an animation keys.
    std::vector<uint32_t> properties;
    bool keys(TimelineKind kind, int target) const;
};

class SkeletonData {
public:
    // Loads our JSON format. On bad input: null, and *error says which asset and which place.
    // Regions are looked up in atlas when given; without one a region covers its whole texture.
    static std::shared_ptr<const SkeletonData> parse(std::string_view json, std::string_view asset_name,
                                                     const AtlasSource* atlas, std::string* error);

    const std::string& name() const { return name_; }
    const std::string& atlas_path() const { return atlas_path_; }
    const std::vector<BoneData>& bones() const { return bones_; }
    const std::vector<SlotData>& slots() const { return slots_; }
    // Skins in file order; the default skin is the one named "default", if any.
    const std::vector<std::unique_ptr<Skin>>& skins() const { return skins_; }
    const Skin* default_skin() const { return default_skin_; }
    const std::vector<std::unique_ptr<Animation>>& animations() const { return animations_; }
    const std::vector<std::unique_ptr<EventData>>& events() const { return events_; }

    const BoneData* find_bone(std::string_view name) const;
    const SlotData* find_slot(std::string_view name) const;
    const Skin* find_skin(std::string_view name) const;
    const Animation* find_animation(std::string_view name) const;
    const EventData* find_event(std::string_view name) const;

private:
    friend class DataLoader;
    std::string name_;
    std::string atlas_path_;
    std::vector<BoneData> bones_;
    std::vector<SlotData> slots_;
    std::vector<std::unique_ptr<Skin>> skins_;
    const Skin* default_skin_ = nullptr;
    std::vector<std::unique_ptr<Animation>> animations_;
    std::vector<std::unique_ptr<EventData>> events_;
};

// ---- skeleton instance ---------------------------------------------------------------------

struct Bone {
    const BoneData* data = nullptr;
    Bone* parent = nullptr;
    // Local pose, written by animations.
    float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, shear_x = 0, shear_y = 0;
    // World transform: [a b; c d] and the origin, in skeleton space.
    float a = 1, b = 0, c = 0, d = 1, world_x = 0, world_y = 0;

    float world_rotation_x() const;  // degrees
    float world_scale_x() const;
    float world_scale_y() const;
    void set_to_setup_pose();
};

struct Slot {
    const SlotData* data = nullptr;
    Bone* bone = nullptr;
    Color color = Color::white();
    const Attachment* attachment = nullptr;
    void set_to_setup_pose();  // colour only; attachments need the skeleton's skins
};

// What the skeleton shows, in draw order: one item per visible attachment with its slice of the
// shared vertex, UV and index arrays (indices count from the item's first vertex).
struct DrawItem {
    const Slot* slot = nullptr;
    const Attachment* attachment = nullptr;
    BlendMode blend = BlendMode::normal;
    Color color;  // skeleton x slot x attachment colour
    uint32_t first_vertex = 0, vertex_count = 0;
    uint32_t first_index = 0, index_count = 0;
};
struct DrawList {
    std::vector<DrawItem> items;
    std::vector<float> positions;  // x, y pairs in skeleton space
    std::vector<float> uvs;
    std::vector<uint16_t> indices;
    void clear();
    // The smallest rectangle holding every vertex; empty (all 0) without vertices.
    Rect bounds() const;
};

class Skeleton {
public:
    explicit Skeleton(std::shared_ptr<const SkeletonData> data);
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    const SkeletonData& data() const { return *data_; }
    const std::shared_ptr<const SkeletonData>& data_ptr() const { return data_; }
    std::vector<Bone>& bones() { return bones_; }
    const std::vector<Bone>& bones() const { return bones_; }
    std::vector<Slot>& slots() { return slots_; }
    const std::vector<Slot>& slots() const { return slots_; }
    std::vector<Slot*>& draw_order() { return draw_order_; }
    const std::vector<Slot*>& draw_order() const { return draw_order_; }

    void update_world_transform();
    void set_to_setup_pose();
    void set_bones_to_setup_pose();
    void set_slots_to_setup_pose();  // colours, setup attachments and draw order

    Bone* find_bone(std::string_view name);
    Slot* find_slot(std::string_view name);

    const Skin* skin() const { return skin_; }
    // Switches skin: each slot showing an attachment of the old skin takes the new skin's
    // attachment of the same name where it has one; with no old skin, slots take the new skin's
    // setup attachments. False (and no change) for a name the data lacks.
    bool set_skin(std::string_view name);
    void set_skin(const Skin* skin);
    // The skin's attachment under (slot, name), else the default skin's; null when neither has it.
    const Attachment* get_attachment(int slot, std::string_view name) const;
    // An empty name clears the slot. Throws SkeletonError for an unknown slot or attachment.
    void set_attachment(std::string_view slot, std::string_view attachment);

    Color color = Color::white();
    float x = 0, y = 0;
    float scale_x = 1, scale_y = 1;  // a negative scale flips
    bool flip_x() const { return scale_x < 0; }
    bool flip_y() const { return scale_y < 0; }

    // Fills list (cleared first) from the attachments of the slots in draw order, with world
    // vertices as of the last update_world_transform. Reuses the list's storage.
    void build_draw_list(DrawList& list) const;

private:
    std::shared_ptr<const SkeletonData> data_;
    std::vector<Bone> bones_;
    std::vector<Slot> slots_;
    std::vector<Slot*> draw_order_;
    const Skin* skin_ = nullptr;
};

// ---- animation state -----------------------------------------------------------------------

// Default and per-pair cross-fade durations, shared by the states of one skeleton kind.
class AnimationStateData {
public:
    explicit AnimationStateData(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {}
    const SkeletonData& skeleton_data() const { return *data_; }
    float default_mix = 0;
    // False when either animation is unknown.
    bool set_mix(std::string_view from, std::string_view to, float duration);
    void set_mix(const Animation* from, const Animation* to, float duration);
    float mix(const Animation* from, const Animation* to) const;

private:
    struct Pair {
        const Animation* from;
        const Animation* to;
        float duration;
    };
    std::shared_ptr<const SkeletonData> data_;
    std::vector<Pair> mixes_;
};

enum class EventType { start, interrupt, end, dispose, complete, event };

class TrackEntry;
class AnimationState;

// A handle a script may keep: it resolves to its entry until that entry is disposed, and to
// nothing after, even when the entry's storage serves a later animation.
struct TrackEntryHandle {
    uint32_t slot = 0;
    uint32_t generation = 0;  // 0: no entry
    explicit operator bool() const { return generation != 0; }
    friend bool operator==(TrackEntryHandle, TrackEntryHandle) = default;
};

// (type, entry, event): event is set for EventType::event only.
using AnimationListener = std::function<void(EventType, TrackEntry&, const Event*)>;

class TrackEntry {
public:
    const Animation* animation() const { return animation_; }
    int track_index() const { return track_; }
    TrackEntryHandle handle() const { return handle_; }
    TrackEntry* next() const { return next_; }
    TrackEntry* mixing_from() const { return mixing_from_; }
    TrackEntry* mixing_to() const { return mixing_to_; }

    bool loop = false;
    float delay = 0;
    float track_time = 0;
    float track_end = 0;
    float animation_start = 0;
    float animation_end = 0;
    float time_scale = 1;
    float alpha = 1;
    float mix_time = 0;
    float mix_duration = 0;
    MixBlend mix_blend = MixBlend::replace;
    // While mixing out, this entry's events, attachment and draw-order keys still apply as long
    // as the mix is below these fractions (0: never).
    float event_threshold = 0;
    float attachment_threshold = 0;
    float draw_order_threshold = 0;
    AnimationListener listener;

    // The animation time now: track time wrapped (loop) or clamped to the animation's span.
    float animation_time() const;
    // True once the track time has reached the animation's end at least once.
    bool is_complete() const { return track_time >= animation_end - animation_start; }
    // Track time at which this entry completes its current loop (or its only run).
    float track_complete() const;

private:
    friend class AnimationState;
    void reset();
    const Animation* animation_ = nullptr;
    int track_ = 0;
    TrackEntryHandle handle_;
    TrackEntry* next_ = nullptr;
    TrackEntry* previous_ = nullptr;
    TrackEntry* mixing_from_ = nullptr;
    TrackEntry* mixing_to_ = nullptr;
    float animation_last = -1, next_animation_last = -1;
    float track_last = -1, next_track_last = -1;
    bool ended_ = false;
    bool disposing_ = false;
    // Per timeline, how it meets the tracks below and the entry mixing in (see apply).
    std::vector<uint8_t> modes_;
};

class AnimationState {
public:
    explicit AnimationState(const AnimationStateData* data);
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    const AnimationStateData& data() const { return *data_; }
    float time_scale = 1;

    // Advances every track by dt (scaled), starting queued entries whose delay ran out and ending
    // finished cross-fades; notifications are delivered before returning.
    void update(float dt);
    // Poses the skeleton from every track, lowest first; then delivers notifications.
    void apply(Skeleton& skeleton);

    // Replaces the track's entry now (cross-fading over the mix duration from the data).
    // Null for an unknown animation or a negative track, with nothing changed.
    TrackEntry* set_animation(int track, std::string_view animation, bool loop);
    TrackEntry* set_animation(int track, const Animation* animation, bool loop);
    // Queues behind the track's last entry; a delay <= 0 counts from that entry's end minus the mix.
    TrackEntry* add_animation(int track, std::string_view animation, bool loop, float delay);
    TrackEntry* add_animation(int track, const Animation* animation, bool loop, float delay);
    // Fades the track out to the setup pose over mix seconds, then clears it.
    TrackEntry* set_empty_animation(int track, float mix);
    TrackEntry* add_empty_animation(int track, float mix, float delay);
    void clear_track(int track);
    void clear_tracks();

    // The track's current entry, or null (also for tracks past the end).
    TrackEntry* current(int track) const;
    // Number of tracks (the highest track ever used, plus one).
    int track_count() const { return static_cast<int>(tracks_.size()); }
    // The live entry of a handle, or null once it was disposed.
    TrackEntry* entry(TrackEntryHandle handle) const;

    // State-wide listeners run after the entry's own, in the order added.
    int add_listener(AnimationListener listener);
    void remove_listener(int id);

    static const Animation& empty_animation();

private:
    struct Notification {
        EventType type;
        TrackEntry* entry;
        const Event* event;
    };
    struct Listener {
        int id;
        AnimationListener fn;
    };
    TrackEntry* new_entry(int track, const Animation* animation, bool loop, TrackEntry* last);
    void free_entry(TrackEntry* entry);
    TrackEntry* expand_to(int track);
    void set_current(int track, TrackEntry* entry, bool interrupt);
    void animations_changed();
    void compute_modes(TrackEntry* entry);
    void clear_next(TrackEntry* entry);
    bool update_mixing_from(TrackEntry* to, float dt);
    float apply_mixing_from(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
    void apply_timelines(TrackEntry* entry, Skeleton& skeleton, MixBlend blend, float alpha, float alpha_hold,
                         bool use_modes, float mix, bool mixing_out);
    void queue_events(TrackEntry* entry, float animation_time);
    void push(EventType type, TrackEntry* entry, const Event* event = nullptr);
    void push_end(TrackEntry* entry);
    // Delivers the queued notifications; false when a handler destroyed this state.
    bool drain();

    const AnimationStateData* data_;
    std::vector<TrackEntry*> tracks_;
    std::vector<std::unique_ptr<TrackEntry>> pool_;
    std::vector<uint32_t> free_slots_;
    std::vector<Notification> queue_;
    std::vector<const Event*> fired_;  // events of the entry being applied, scratch
    size_t fired_wrap_ = 0;            // how many of fired_ came before a loop wrap
    std::vector<Listener> listeners_;
    int next_listener_id_ = 1;
    std::vector<uint32_t> properties_;  // scratch of animations_changed
    bool modes_dirty_ = false;
    bool draining_ = false;
    bool* alive_ = nullptr;  // set while draining, cleared by the destructor
};

}  // namespace engine::skeleton
