// Loading skeleton data from our JSON format (FORMAT.md). Every failure names the asset and the
// place in the document; nothing is returned half made.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/skeleton/skeleton.h"

namespace engine::skeleton {

namespace {

// Thrown by fail() and caught in SkeletonData::parse, so loading code can give up at any depth
// without passing error codes back. "where" is a path into the document, "what" the complaint;
// parse joins both behind the asset name.
struct LoadError {
    std::string where;
    std::string what;
};

// Since this is [[noreturn]], callers may use a pointer or an uninitialised out value right after
// a guard such as `if (!b) fail(...)`, and blend_of needs no final return.
[[noreturn]] void fail(std::string where, std::string what) { throw LoadError{std::move(where), std::move(what)}; }

using Value = rapidjson::Value;

// Gives nullptr for an absent key, but a non-null pointer for an explicit JSON null, so the
// readers below test both. obj must already be known to be an object, as FindMember requires one.
// If a key is repeated, the first one is found.
const Value* member(const Value& obj, const char* key) {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A JSON number that fits a float; false for anything else (a float cast of a larger one is undefined).
bool as_float(const Value& v, float& out) {
    if (!v.IsNumber()) return false;
    double d = v.GetDouble();
    // The range test has to come before the cast: 1e39 is a valid double but lies above FLT_MAX,
    // about 3.4e38, so it is refused here.
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    out = static_cast<float>(d);
    return true;
}

// An absent or null key yields the fallback, while a present value of the wrong type is an error
// and not a silent default. The same policy holds for integer(), text() and the object and array
// readers.
float number(const Value& obj, const char* key, float fallback, const std::string& where) {
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) return fallback;
    float f;
    if (!as_float(*v, f)) fail(where, fmt::format("\"{}\" is not a finite number", key));
    return f;
}

int integer(const Value& obj, const char* key, int fallback, const std::string& where) {
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) return fallback;
    // IsInt looks at how the number is stored, so a value held as a double is refused even when it
    // is whole, such as 3.0, and so is one outside the int range.
    if (!v->IsInt()) fail(where, fmt::format("\"{}\" is not a 32-bit integer", key));
    return v->GetInt();
}

// "required" rejects an absent or null key but still lets an empty string through. When it is not
// required, absent, null and "" all come out as an empty string, which callers read as "not
// given".
std::string text(const Value& obj, const char* key, const std::string& where, bool required = false) {
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) {
        if (required) fail(where, fmt::format("\"{}\" is missing", key));
        return {};
    }
    if (!v->IsString()) fail(where, fmt::format("\"{}\" is not a string", key));
    return std::string(v->GetString(), v->GetStringLength());
}

const Value& object_at(const Value& obj, const char* key, const std::string& where) {
    // A shared, immutable empty object stands in for a missing section, so callers can iterate
    // over the result without a null check. Being static, it stays valid after the reference is
    // returned.
    static const Value empty(rapidjson::kObjectType);
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) return empty;
    if (!v->IsObject()) fail(where, fmt::format("\"{}\" is not an object", key));
    return *v;
}

const Value& array_at(const Value& obj, const char* key, const std::string& where) {
    static const Value empty(rapidjson::kArrayType);
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) return empty;
    if (!v->IsArray()) fail(where, fmt::format("\"{}\" is not an array", key));
    return *v;
}

Color color_of(const Value& obj, const char* key, const std::string& where) {
    const Value* v = member(obj, key);
    if (!v || v->IsNull()) return Color::white();
    if (!v->IsArray() || v->Size() != 4) fail(where, fmt::format("\"{}\" is not [r, g, b, a]", key));
    float c[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (!as_float((*v)[i], c[i]))
            fail(where, fmt::format("\"{}\" has a component that is not a finite number", key));
        // Out of range components are clamped, not refused: [1.5, -0.2, 0.5, 1] loads as [1, 0,
        // 0.5, 1]. Only a wrong shape or a non-number is an error.
        c[i] = std::clamp(c[i], 0.0f, 1.0f);
    }
    return {c[0], c[1], c[2], c[3]};
}

std::vector<float> floats(const Value& obj, const char* key, const std::string& where) {
    const Value& arr = array_at(obj, key, where);
    std::vector<float> out;
    out.reserve(arr.Size());
    for (const auto& v : arr.GetArray()) {
        float f;
        // out.size() equals the index of the element being read, because one value is pushed for
        // each element accepted so far.
        if (!as_float(v, f)) fail(where, fmt::format("\"{}\"[{}] is not a finite number", key, out.size()));
        out.push_back(f);
    }
    return out;
}

std::string quoted(std::string_view name) { return "\"" + clip_for_log(name, 60) + "\""; }

}  // namespace

// Fills a SkeletonData from a parsed document in one pass. Names in the JSON are resolved to
// indices or pointers as they are met, so each section may refer only to sections loaded before
// it. Any problem leaves through fail() with the SkeletonData partly filled; parse then drops it.
class DataLoader {
public:
    DataLoader(const AtlasSource* atlas) : atlas_(atlas) {}

    void load(const Value& root, SkeletonData& d) {
        if (!root.IsObject()) fail("document", "is not a JSON object");
        d.name_ = text(root, "name", "document");
        d.atlas_path_ = text(root, "atlas", "document");
        // The order matters. Slots look up bones, skins look up slots and mesh weights look up
        // bones, and animations look up bones, slots and events. Moving a section ahead of one it
        // refers to would make its lookups fail with "not found".
        load_bones(root, d);
        load_slots(root, d);
        load_skins(root, d);
        load_events(root, d);
        load_animations(root, d);
    }

private:
    // Borrowed, and may be null. Without an atlas, region lookups are skipped and attachments take
    // the values of a default-constructed AtlasRegion.
    const AtlasSource* atlas_;

    void load_bones(const Value& root, SkeletonData& d) {
        const Value& arr = array_at(root, "bones", "document");
        // Bones are gathered here in file order and moved to d.bones_ only once their final order
        // is known. The vectors bones, parents, parent and depth are all indexed by file position.
        std::vector<BoneData> bones;
        std::vector<std::string> parents;
        for (unsigned i = 0; i < arr.Size(); ++i) {
            std::string where = fmt::format("bones[{}]", i);
            const Value& b = arr[i];
            if (!b.IsObject()) fail(where, "is not an object");
            BoneData bd;
            bd.name = text(b, "name", where, true);
            where += " " + quoted(bd.name);
            for (const auto& other : bones)
                if (other.name == bd.name) fail(where, "has the name of an earlier bone");
            // Kept as text for now, because the parent may appear later in the array. An empty
            // name marks a root.
            parents.push_back(text(b, "parent", where));
            bd.length = number(b, "length", 0, where);
            bd.x = number(b, "x", 0, where);
            bd.y = number(b, "y", 0, where);
            bd.rotation = number(b, "rotation", 0, where);
            // Scale falls back to 1 while the other transform fields fall back to 0, so a bone
            // that gives only a name has an identity local transform.
            bd.scale_x = number(b, "scaleX", 1, where);
            bd.scale_y = number(b, "scaleY", 1, where);
            bd.shear_x = number(b, "shearX", 0, where);
            bd.shear_y = number(b, "shearY", 0, where);
            bones.push_back(std::move(bd));
        }
        // Parents by name, in any order in the file; stored parents first.
        const int n = static_cast<int>(bones.size());
        std::vector<int> parent(n, -1);
        for (int i = 0; i < n; ++i) {
            if (parents[i].empty()) continue;
            auto it = std::find_if(bones.begin(), bones.end(), [&](const BoneData& b) { return b.name == parents[i]; });
            if (it == bones.end())
                fail(fmt::format("bones[{}] {}", i, quoted(bones[i].name)),
                     fmt::format("parent {} not found", quoted(parents[i])));
            parent[i] = static_cast<int>(it - bones.begin());
        }
        // Depth is the number of ancestors: 0 for a root, 1 for its children, and so on. Sorting
        // by it puts every parent ahead of its children.
        std::vector<int> depth(n, 0);
        for (int i = 0; i < n; ++i) {
            int steps = 0;
            for (int p = parent[i]; p >= 0; p = parent[p]) {
                // A valid chain among n bones has at most n - 1 ancestors, so taking more than n
                // steps proves a loop. With two bones that name each other, the third step exceeds
                // n = 2 and fails; without this bound the walk would not end.
                if (++steps > n)
                    fail(fmt::format("bones[{}] {}", i, quoted(bones[i].name)), "is its own ancestor (a cycle of parents)");
            }
            depth[i] = steps;
        }
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // The sort is stable, so bones of equal depth keep their file order and the resulting
        // indices are the same on each load. order[k] is the file position of the bone that ends
        // up at index k.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[a] < depth[b]; });
        std::vector<int> new_index(n);
        // The inverse of order, needed because parent[] still holds file positions. For hand
        // (parent arm), root, arm (parent root), the depths are 2, 0, 1, order is {1, 2, 0} and
        // new_index is {2, 0, 1}; hand is stored at 2 with parent new_index[2] = 1.
        for (int k = 0; k < n; ++k) new_index[order[k]] = k;
        d.bones_.reserve(n);
        for (int k = 0; k < n; ++k) {
            BoneData bd = std::move(bones[order[k]]);
            bd.index = k;
            // For each non-root bone this gives parent < index, so one forward pass over bones_
            // meets a parent before its children. Roots hold -1.
            bd.parent = parent[order[k]] < 0 ? -1 : new_index[parent[order[k]]];
            d.bones_.push_back(std::move(bd));
        }
    }

    static BlendMode blend_of(const std::string& s, const std::string& where) {
        if (s.empty() || s == "normal") return BlendMode::normal;
        if (s == "additive") return BlendMode::additive;
        if (s == "multiply") return BlendMode::multiply;
        if (s == "screen") return BlendMode::screen;
        fail(where, fmt::format("unknown blend {}", quoted(s)));
    }

    void load_slots(const Value& root, SkeletonData& d) {
        const Value& arr = array_at(root, "slots", "document");
        for (unsigned i = 0; i < arr.Size(); ++i) {
            std::string where = fmt::format("slots[{}]", i);
            const Value& s = arr[i];
            if (!s.IsObject()) fail(where, "is not an object");
            SlotData sd;
            // Slots keep their file order, so a slot's index is its position in the JSON array.
            // Skin entries, slot timelines and draw orders all refer to slots by this index.
            sd.index = static_cast<int>(i);
            sd.name = text(s, "name", where, true);
            where += " " + quoted(sd.name);
            if (d.find_slot(sd.name)) fail(where, "has the name of an earlier slot");
            std::string bone = text(s, "bone", where, true);
            const BoneData* b = d.find_bone(bone);
            if (!b) fail(where, fmt::format("bone {} not found", quoted(bone)));
            // The bone is stored by index, not by pointer. This is its index after the
            // parents-first sort, which may differ from its place in the file.
            sd.bone = b->index;
            sd.color = color_of(s, "color", where);
            // Only the name is taken here, since no skin is loaded yet; load_skins checks it at
            // its end. An empty name means the slot has no setup attachment.
            sd.attachment = text(s, "attachment", where);
            sd.blend = blend_of(text(s, "blend", where), where);
            d.slots_.push_back(std::move(sd));
        }
    }

    void load_skins(const Value& root, SkeletonData& d) {
        const Value& arr = array_at(root, "skins", "document");
        for (unsigned i = 0; i < arr.Size(); ++i) {
            std::string where = fmt::format("skins[{}]", i);
            const Value& s = arr[i];
            if (!s.IsObject()) fail(where, "is not an object");
            auto skin = std::make_unique<Skin>();
            skin->name_ = text(s, "name", where, true);
            where += " " + quoted(skin->name_);
            if (d.find_skin(skin->name_)) fail(where, "has the name of an earlier skin");
            const Value& slots = object_at(s, "attachments", where);
            // Attachments are nested as slot name, then attachment name. Each pair is flattened to
            // one entry keyed by slot index and name, so the same name can be used under different
            // slots.
            for (const auto& slot_member : slots.GetObject()) {
                std::string slot_name(slot_member.name.GetString(), slot_member.name.GetStringLength());
                std::string swhere = where + " slot " + quoted(slot_name);
                const SlotData* sd = d.find_slot(slot_name);
                if (!sd) fail(swhere, "no such slot");
                if (!slot_member.value.IsObject()) fail(swhere, "is not an object");
                for (const auto& att : slot_member.value.GetObject()) {
                    std::string name(att.name.GetString(), att.name.GetStringLength());
                    std::string awhere = swhere + " attachment " + quoted(name);
                    if (!att.value.IsObject()) fail(awhere, "is not an object");
                    auto a = load_attachment(att.value, name, awhere, d);
                    // The name is moved only now, after load_attachment has made its own copy and
                    // awhere has been built from it.
                    skin->entries_.push_back({sd->index, std::move(name), std::move(a)});
                }
            }
            // The raw pointer is taken before the unique_ptr is moved. It stays valid because the
            // move hands over ownership without relocating the Skin, even if skins_ later grows.
            if (skin->name_ == "default") d.default_skin_ = skin.get();
            d.skins_.push_back(std::move(skin));
        }
        // Slots' setup attachments must exist in the default skin, or the setup pose is unreachable.
        for (const auto& sd : d.slots_) {
            if (sd.attachment.empty()) continue;
            if (!d.default_skin_ || !d.default_skin_->find(sd.index, sd.attachment))
                fail(fmt::format("slots[{}] {}", sd.index, quoted(sd.name)),
                     fmt::format("setup attachment {} is not in the default skin", quoted(sd.attachment)));
        }
    }

    // Builds one attachment in full: region quads get computed corners, meshes get their arrays
    // checked and copied. The skeleton is needed only to turn the bone names in mesh weights into
    // indices, so bones must be loaded by now.
    std::unique_ptr<Attachment> load_attachment(const Value& v, const std::string& name, const std::string& where,
                                                const SkeletonData& d) {
        auto a = std::make_unique<Attachment>();
        a->name = name;
        a->path = text(v, "path", where);
        // The attachment's own name doubles as its atlas path. A separate path lets several
        // attachments share one region.
        if (a->path.empty()) a->path = name;
        a->color = color_of(v, "color", where);
        std::string type = text(v, "type", where);
        AtlasRegion region;
        // The region is resolved before the type is looked at, so with an atlas given a mesh needs
        // a matching region just as a plain region attachment does.
        if (atlas_) {
            const AtlasRegion* r = atlas_->find_region(a->path);
            if (!r) fail(where, fmt::format("region {} not in the atlas", quoted(a->path)));
            region = *r;
        }
        a->texture = region.texture;
        if (type.empty() || type == "region") {
            a->type = AttachmentType::region;
            a->x = number(v, "x", 0, where);
            a->y = number(v, "y", 0, where);
            a->rotation = number(v, "rotation", 0, where);
            a->scale_x = number(v, "scaleX", 1, where);
            a->scale_y = number(v, "scaleY", 1, where);
            // The size defaults to that of the atlas region; width and height in the JSON override
            // it separately.
            a->width = number(v, "width", region.width, where);
            a->height = number(v, "height", region.height, where);
            if (a->width < 0 || a->height < 0) fail(where, "has a negative size");
            // Scale is applied to the half extents before rotation, so it acts along the
            // attachment's own axes. A negative scale is accepted and mirrors the quad, whereas a
            // negative width or height is refused above.
            float hw = a->width * 0.5f * a->scale_x, hh = a->height * 0.5f * a->scale_y;
            float rad = a->rotation * static_cast<float>(M_PI / 180.0);
            float cs = std::cos(rad), sn = std::sin(rad);
            const float corners[4][2] = {{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}};
            for (const auto& c : corners) {
                // Rotate, then translate, so x and y place the centre. For a 10 by 4 quad turned
                // 90 degrees at x = 5, y = 0, the corner (-5, -2) goes to (2, -5) and then to (7,
                // -5).
                a->vertices.push_back(c[0] * cs - c[1] * sn + a->x);
                a->vertices.push_back(c[0] * sn + c[1] * cs + a->y);
            }
            // Listed in the same order as the corners above, so (-hw, -hh) gets (u0, v0) and (hw,
            // hh) gets (u1, v1). Changing one order without the other would twist the texture. The
            // two triangles share the diagonal from corner 0 to corner 2.
            a->uvs = {region.u0, region.v0, region.u0, region.v1, region.u1, region.v1, region.u1, region.v0};
            a->triangles = {0, 1, 2, 2, 3, 0};
            return a;
        }
        if (type != "mesh") fail(where, fmt::format("unknown type {}", quoted(type)));
        a->type = AttachmentType::mesh;
        std::vector<float> uvs = floats(v, "uvs", where);
        if (uvs.empty() || uvs.size() % 2) fail(where, "\"uvs\" must hold u, v pairs");
        size_t count = uvs.size() / 2;
        // Indices are stored as uint16_t. With at most 65535 vertices the largest index is 65534,
        // so the cast below cannot wrap.
        if (count > 65535) fail(where, "has more than 65535 vertices");
        a->uvs.resize(uvs.size());
        for (size_t i = 0; i < count; ++i) {
            // Mesh UVs in the file run over the region, not the whole atlas page, and are mapped
            // into it here. With u0 = 0.25 and u1 = 0.75, a file u of 0.5 becomes 0.25 + 0.5 * 0.5
            // = 0.5.
            a->uvs[2 * i] = region.u0 + uvs[2 * i] * (region.u1 - region.u0);
            a->uvs[2 * i + 1] = region.v0 + uvs[2 * i + 1] * (region.v1 - region.v0);
        }
        // Indices come through the float reader, so whole numbers have to be enforced here: 1.5,
        // -1 and count itself are all refused. No precision is lost, as a float holds every
        // integer in this range exactly.
        for (float t : floats(v, "triangles", where)) {
            if (t < 0 || t >= static_cast<float>(count) || t != std::floor(t))
                fail(where, fmt::format("triangle index {} is not a vertex", t));
            a->triangles.push_back(static_cast<uint16_t>(t));
        }
        if (a->triangles.size() % 3) fail(where, "\"triangles\" is not a list of index triples");
        a->width = number(v, "width", region.width, where);
        a->height = number(v, "height", region.height, where);
        // The presence of "weights" selects a skinned mesh, whose positions live in the weights
        // while a->vertices is left empty. An explicit null counts as present and fails the size
        // test, because count is at least 1 here.
        if (member(v, "weights")) {
            const Value& w = array_at(v, "weights", where);
            if (w.Size() != count) fail(where, "\"weights\" must have one list per vertex");
            // first_weight holds count + 1 offsets into the flat weights array, and vertex i owns
            // the range from first_weight[i] up to, but not including, first_weight[i + 1].
            // Vertices with 2 and 1 weights give 0, 2, 3. The leading 0 and the closing offset let
            // the last vertex be read like the others.
            a->first_weight.push_back(0);
            for (unsigned i = 0; i < w.Size(); ++i) {
                std::string vwhere = fmt::format("{} weights[{}]", where, i);
                // An empty list is refused, so each vertex of a weighted mesh has at least one
                // bone influence.
                if (!w[i].IsArray() || w[i].Empty()) fail(vwhere, "is not a list of bone weights");
                for (const auto& bw : w[i].GetArray()) {
                    if (!bw.IsObject()) fail(vwhere, "has an entry that is not an object");
                    std::string bone = text(bw, "bone", vwhere, true);
                    const BoneData* b = d.find_bone(bone);
                    if (!b) fail(vwhere, fmt::format("bone {} not found", quoted(bone)));
                    // Each influence carries its own x and y beside the bone index. An omitted
                    // weight counts as 1, which suits a vertex bound to a single bone.
                    a->weights.push_back({b->index, number(bw, "x", 0, vwhere), number(bw, "y", 0, vwhere),
                                          number(bw, "weight", 1, vwhere)});
                }
                a->first_weight.push_back(static_cast<uint32_t>(a->weights.size()));
            }
        } else {
            a->vertices = floats(v, "vertices", where);
            // Both arrays are flat pairs, so equal sizes mean one position for each UV, and the
            // triangle indices checked against count are valid for both.
            if (a->vertices.size() != uvs.size()) fail(where, "\"vertices\" must have one x, y pair per uv");
        }
        return a;
    }

    void load_events(const Value& root, SkeletonData& d) {
        const Value& obj = object_at(root, "events", "document");
        for (const auto& m : obj.GetObject()) {
            // Events are held by unique_ptr, so their addresses stay fixed while events_ grows.
            // Animation keys rely on this, as each Event stores a pointer to its EventData.
            auto e = std::make_unique<EventData>();
            e->name.assign(m.name.GetString(), m.name.GetStringLength());
            std::string where = "events " + quoted(e->name);
            if (!m.value.IsObject()) fail(where, "is not an object");
            // These values are defaults for the event; load_event_keys falls back to them when a
            // key leaves a field out.
            e->int_value = integer(m.value, "int", 0, where);
            e->float_value = number(m.value, "float", 0, where);
            e->string_value = text(m.value, "string", where);
            d.events_.push_back(std::move(e));
        }
    }

    // Keys of one timeline: times rising, curves, and the values read by read(key, where).
    template <class Read>
    static void read_keys(const Value& keys, const std::string& where, Timeline& t, Read read) {
        if (!keys.IsArray()) fail(where, "is not a list of keys");
        for (unsigned i = 0; i < keys.Size(); ++i) {
            std::string kwhere = fmt::format("{}[{}]", where, i);
            const Value& k = keys[i];
            if (!k.IsObject()) fail(kwhere, "is not an object");
            float time = number(k, "time", 0, kwhere);
            if (time < 0) fail(kwhere, "has a negative time");
            // Equal times are allowed, so two keys at the same moment can make a jump. Only a step
            // backwards is refused, which leaves times sorted for lookups.
            if (!t.times.empty() && time < t.times.back()) fail(kwhere, "is earlier than the key before it");
            t.times.push_back(time);
            Curve c;
            if (const Value* cv = member(k, "curve"); cv && !cv->IsNull()) {
                if (cv->IsString() && std::string_view(cv->GetString()) == "stepped") {
                    // Deliberately empty: "linear" keeps the default-constructed Curve, the same
                    // result as giving no curve or a null one.
                    c.type = CurveType::stepped;
                } else if (cv->IsString() && std::string_view(cv->GetString()) == "linear") {
                } else if (cv->IsArray() && cv->Size() == 4) {
                    float h[4];
                    for (unsigned j = 0; j < 4; ++j)
                        if (!as_float((*cv)[j], h[j])) fail(kwhere, "\"curve\" has a handle that is not a finite number");
                    // Holding both handle x values within 0..1 keeps the Bezier from turning back
                    // in time, so each moment has one value. The y values are unbounded, which
                    // permits overshoot.
                    if (h[0] < 0 || h[0] > 1 || h[2] < 0 || h[2] > 1) fail(kwhere, "\"curve\" handle x outside 0..1");
                    c.set_bezier(h[0], h[1], h[2], h[3]);
                } else {
                    fail(kwhere, "\"curve\" is not \"linear\", \"stepped\" or [cx1, cy1, cx2, cy2]");
                }
            }
            t.curves.push_back(c);
            // Runs after the time and curve are pushed, so a reader may use t.times.back() as the
            // current key's time, as load_event_keys does. Each reader must append the same amount
            // per key, or the values would no longer line up with times.
            read(k, kwhere);
        }
    }

    void load_animations(const Value& root, SkeletonData& d) {
        const Value& obj = object_at(root, "animations", "document");
        for (const auto& m : obj.GetObject()) {
            auto anim = std::make_unique<Animation>();
            anim->name.assign(m.name.GetString(), m.name.GetStringLength());
            std::string where = "animations " + quoted(anim->name);
            if (!m.value.IsObject()) fail(where, "is not an object");
            if (member(m.value, "duration")) {
                float dur = number(m.value, "duration", 0, where);
                if (dur < 0) fail(where, "has a negative duration");
                // A given duration acts as a minimum, for example to hold the last pose before
                // looping. The loop below extends it if keys run later: a duration of 1 with a
                // last key at 1.5 becomes 1.5, while 2 stays 2.
                anim->duration = dur;
            }
            load_bone_timelines(m.value, where, d, *anim);
            load_slot_timelines(m.value, where, d, *anim);
            load_draw_order(m.value, where, d, *anim);
            load_event_keys(m.value, where, d, *anim);
            for (const auto& t : anim->timelines) {
                if (!t.times.empty()) anim->duration = std::max(anim->duration, t.times.back());
                // Packs the timeline kind into the top 8 bits and the target index into the low
                // 24, so kind 2 on target 5 gives 0x02000005. Animation::keys builds its id in the
                // same way, so the two must change together.
                anim->properties.push_back(static_cast<uint32_t>(t.kind) << 24 | static_cast<uint32_t>(t.target));
            }
            // Animation::keys uses a binary search, which needs this order. The timelines
            // themselves keep their loading order: bones, slots, draw order, then events.
            std::sort(anim->properties.begin(), anim->properties.end());
            d.animations_.push_back(std::move(anim));
        }
    }

    void load_bone_timelines(const Value& a, const std::string& where, const SkeletonData& d, Animation& anim) {
        const Value& bones = object_at(a, "bones", where);
        for (const auto& bm : bones.GetObject()) {
            std::string bone(bm.name.GetString(), bm.name.GetStringLength());
            std::string bwhere = where + " bone " + quoted(bone);
            const BoneData* b = d.find_bone(bone);
            if (!b) fail(bwhere, "no such bone");
            if (!bm.value.IsObject()) fail(bwhere, "is not an object");
            for (const auto& tm : bm.value.GetObject()) {
                std::string_view kind(tm.name.GetString(), tm.name.GetStringLength());
                std::string twhere = bwhere + " " + std::string(kind);
                Timeline t;
                // The target is a bone index here and a slot index in load_slot_timelines; the
                // kind tells which one it is.
                t.target = b->index;
                if (kind == "rotate") {
                    t.kind = TimelineKind::rotate;
                    read_keys(tm.value, twhere, t, [&](const Value& k, const std::string& w) {
                        // Values lie flat, one float per key for rotate, two for translate, scale
                        // and shear, and four for color. Key i therefore starts at i times that
                        // stride.
                        t.values.push_back(number(k, "value", 0, w));
                    });
                } else if (kind == "translate" || kind == "scale" || kind == "shear") {
                    t.kind = kind == "translate" ? TimelineKind::translate
                             : kind == "scale"   ? TimelineKind::scale
                                                 : TimelineKind::shear;
                    // A scale axis left out of a key means 1, no change, whereas an omitted
                    // translate or shear axis means 0. Using 0 for scale would collapse the bone
                    // along that axis.
                    float fallback = t.kind == TimelineKind::scale ? 1 : 0;
                    read_keys(tm.value, twhere, t, [&](const Value& k, const std::string& w) {
                        t.values.push_back(number(k, "x", fallback, w));
                        t.values.push_back(number(k, "y", fallback, w));
                    });
                } else {
                    fail(twhere, "unknown bone timeline (rotate, translate, scale, shear)");
                }
                // A timeline without keys is dropped, so every stored one has at least one time
                // and can be read without an empty check.
                if (!t.times.empty()) anim.timelines.push_back(std::move(t));
            }
        }
    }

    void load_slot_timelines(const Value& a, const std::string& where, const SkeletonData& d, Animation& anim) {
        const Value& slots = object_at(a, "slots", where);
        for (const auto& sm : slots.GetObject()) {
            std::string slot(sm.name.GetString(), sm.name.GetStringLength());
            std::string swhere = where + " slot " + quoted(slot);
            const SlotData* s = d.find_slot(slot);
            if (!s) fail(swhere, "no such slot");
            if (!sm.value.IsObject()) fail(swhere, "is not an object");
            for (const auto& tm : sm.value.GetObject()) {
                std::string_view kind(tm.name.GetString(), tm.name.GetStringLength());
                std::string twhere = swhere + " " + std::string(kind);
                Timeline t;
                t.target = s->index;
                if (kind == "color") {
                    t.kind = TimelineKind::color;
                    read_keys(tm.value, twhere, t, [&](const Value& k, const std::string& w) {
                        Color c = color_of(k, "color", w);
                        t.values.insert(t.values.end(), {c.r, c.g, c.b, c.a});
                    });
                } else if (kind == "attachment") {
                    t.kind = TimelineKind::attachment;
                    read_keys(tm.value, twhere, t, [&](const Value& k, const std::string& w) {
                        // An attachment key stores only a name, in names rather than values. A
                        // missing or null name is stored as an empty string; a name is not checked
                        // against the skins here.
                        t.names.push_back(text(k, "name", w));
                    });
                } else {
                    fail(twhere, "unknown slot timeline (color, attachment)");
                }
                if (!t.times.empty()) anim.timelines.push_back(std::move(t));
            }
        }
    }

    void load_draw_order(const Value& a, const std::string& where, const SkeletonData& d, Animation& anim) {
        if (!member(a, "drawOrder")) return;
        Timeline t;
        t.kind = TimelineKind::draw_order;
        read_keys(array_at(a, "drawOrder", where), where + " drawOrder", t, [&](const Value& k, const std::string& w) {
            const Value& order = array_at(k, "order", w);
            std::vector<int> slots;
            for (const auto& s : order.GetArray()) {
                if (!s.IsString()) fail(w, "\"order\" holds a name that is not a string");
                const SlotData* sd = d.find_slot(std::string_view(s.GetString(), s.GetStringLength()));
                if (!sd) fail(w, fmt::format("slot {} not found", quoted(s.GetString())));
                if (std::find(slots.begin(), slots.end(), sd->index) != slots.end())
                    fail(w, fmt::format("slot {} listed twice", quoted(s.GetString())));
                slots.push_back(sd->index);
            }
            // The entries are already known to be existing slots without repeats, so a matching
            // count proves that the list is a full permutation. With 3 slots, two names fail here,
            // while a fourth would already have failed as unknown or repeated.
            if (slots.size() != d.slots_.size()) fail(w, "\"order\" must list every slot once");
            t.draw_orders.push_back(std::move(slots));
        });
        if (!t.times.empty()) anim.timelines.push_back(std::move(t));
    }

    void load_event_keys(const Value& a, const std::string& where, const SkeletonData& d, Animation& anim) {
        if (!member(a, "events")) return;
        Timeline t;
        t.kind = TimelineKind::event;
        read_keys(array_at(a, "events", where), where + " events", t, [&](const Value& k, const std::string& w) {
            std::string name = text(k, "name", w, true);
            const EventData* e = d.find_event(name);
            if (!e) fail(w, fmt::format("event {} not declared", quoted(name)));
            Event ev;
            ev.data = e;
            // The key's time is copied into the event, so it can be passed on without its
            // timeline. read_keys has just pushed that time.
            ev.time = t.times.back();
            ev.int_value = integer(k, "int", e->int_value, w);
            ev.float_value = number(k, "float", e->float_value, w);
            // Tests for presence, not for null: a null string overrides the default with an empty
            // one, while a null int or float above still inherits the declared value.
            ev.string_value = member(k, "string") ? text(k, "string", w) : e->string_value;
            t.events.push_back(std::move(ev));
        });
        if (!t.times.empty()) anim.timelines.push_back(std::move(t));
    }
};

std::shared_ptr<const SkeletonData> SkeletonData::parse(std::string_view json_text, std::string_view asset_name,
                                                        const AtlasSource* atlas, std::string* error) {
    // Returns nullptr so that a failure can be reported and returned in one statement. error may
    // be null, in which case the message is dropped and the null result is the only sign of
    // failure.
    auto report = [&](const std::string& where, const std::string& what) {
        if (error) *error = fmt::format("skeleton data {}: {}: {}", clip_for_log(asset_name, 80), where, what);
        return nullptr;
    };
    rapidjson::Document doc;
    // The document is needed only during this call, because the loader copies strings and numbers
    // into data and keeps no reference to the JSON.
    if (auto r = json::parse(doc, json_text); !r) return report("document", "not JSON (" + r.describe() + ")");
    auto data = std::make_shared<SkeletonData>();
    try {
        DataLoader(atlas).load(doc, *data);
    } catch (const LoadError& e) {
        return report(e.where, e.what);
    }
    // A document without a name takes the asset's name, so a loaded skeleton is unnamed only if
    // both are empty.
    if (data->name_.empty()) data->name_ = std::string(asset_name);
    return data;
}

namespace {
// Shared by animations and events, which both expose a name field. Skins are read through name(),
// so find_skin has its own loop.
template <class T>
const T* by_name(const std::vector<std::unique_ptr<T>>& list, std::string_view name) {
    for (const auto& p : list)
        if (p->name == name) return p.get();
    return nullptr;
}
}  // namespace

// A linear search that returns nullptr if nothing matches. The pointer goes into the vector's
// storage, so it would dangle if bones_ grew; the loader copies the index out of it instead of
// keeping it.
const BoneData* SkeletonData::find_bone(std::string_view name) const {
    for (const auto& b : bones_)
        if (b.name == name) return &b;
    return nullptr;
}
const SlotData* SkeletonData::find_slot(std::string_view name) const {
    for (const auto& s : slots_)
        if (s.name == name) return &s;
    return nullptr;
}
const Skin* SkeletonData::find_skin(std::string_view name) const {
    for (const auto& s : skins_)
        if (s->name() == name) return s.get();
    return nullptr;
}
const Animation* SkeletonData::find_animation(std::string_view name) const { return by_name(animations_, name); }
const EventData* SkeletonData::find_event(std::string_view name) const { return by_name(events_, name); }

// Both the slot and the name must match, and nullptr means this skin has no such attachment. No
// other skin is consulted, so falling back to the default skin is up to the caller.
const Attachment* Skin::find(int slot, std::string_view name) const {
    for (const auto& e : entries_)
        if (e.slot == slot && e.name == name) return e.attachment.get();
    return nullptr;
}

// The reverse of find: it compares attachments by address, so an equal copy from another skin does
// not match. The returned string belongs to the skin's entry and lives as long as that entry.
const std::string* Skin::name_of(int slot, const Attachment* attachment) const {
    for (const auto& e : entries_)
        if (e.slot == slot && e.attachment.get() == attachment) return &e.name;
    return nullptr;
}

// Tells whether the animation has a timeline of this kind for this target, in logarithmic time. It
// depends on properties being sorted at load, and timelines dropped for having no keys are not
// counted.
bool Animation::keys(TimelineKind kind, int target) const {
    uint32_t id = static_cast<uint32_t>(kind) << 24 | static_cast<uint32_t>(target);
    return std::binary_search(properties.begin(), properties.end(), id);
}

}  // namespace engine::skeleton
