/*
 * Builds clips and controllers from JSON and looks up states by name or hash. parse_document runs
 * a reader over the parsed text; the readers descend from controller to clip to curves, keys and
 * events, and the first bad value throws a ParseError naming its place. That becomes the error
 * text and an empty result, so a caller gets a whole object or none. Curve targets are checked
 * against the reflection registry during the read, so component classes must be registered before
 * a clip that names them is parsed.
 */
#include "engine/animation/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include "engine/animation/binding.h"
#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/scene/document.h"

namespace engine {

namespace {

using Json = rapidjson::Value;

// Thrown by the readers and caught in parse_document alone, which lets exceptions of other types
// pass through.
struct ParseError {
    std::string why;
};

[[noreturn]] void fail(std::string why) { throw ParseError{std::move(why)}; }

// Takes the stored length, so a string with a zero character inside is not cut short. The view
// points into the JSON value and must not outlive the document.
std::string_view str_of(const Json& j) { return {j.GetString(), j.GetStringLength()}; }

// Callers must have checked that obj is an object. An explicit JSON null is returned as a present
// value, not as a missing one.
const Json* member(const Json& obj, const char* name) {
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// The fallback is for an absent member only: null, a string or a number that is not finite is an
// error.
float number(const Json& obj, const char* name, float fallback, const std::string& where) {
    auto* j = member(obj, name);
    if (!j) return fallback;
    if (!j->IsNumber() || !std::isfinite(j->GetDouble())) fail(where + ": \"" + name + "\" must be a finite number");
    return float(j->GetDouble());
}

// required asks only that the member exists. An empty string passes, so callers that need some
// text test for it themselves.
std::string text(const Json& obj, const char* name, const std::string& where, bool required) {
    auto* j = member(obj, name);
    if (!j) {
        if (required) fail(where + ": \"" + name + "\" is missing");
        return {};
    }
    if (!j->IsString()) fail(where + ": \"" + name + "\" must be a string");
    return std::string(str_of(*j));
}

// The spelling must match exactly, case included; an unknown mode is an error and does not fall
// back to once.
WrapMode wrap_mode_of(std::string_view s, const std::string& where) {
    if (s == "once") return WrapMode::once;
    if (s == "loop") return WrapMode::loop;
    if (s == "pingPong") return WrapMode::ping_pong;
    if (s == "clampForever") return WrapMode::clamp_forever;
    fail(where + ": unknown wrap mode '" + clip_for_log(s) + "'");
}

// Reads keys as [time, value], optionally followed by the in and out tangents, and remembers which
// keys came without tangents so that these can be filled in at the end.
AnimationCurve read_keys(const Json& keys, const std::string& where) {
    if (!keys.IsArray() || keys.Empty()) fail(where + ": \"keys\" must be a non-empty array");
    AnimationCurve c;
    std::vector<bool> linear;
    for (rapidjson::SizeType i = 0; i < keys.Size(); ++i) {
        const auto& k = keys[i];
        std::string at = where + " key " + std::to_string(i);
        if (!k.IsArray() || (k.Size() != 2 && k.Size() != 4)) fail(at + ": a key is [time, value] or [time, value, in, out]");
        float v[4] = {0, 0, 0, 0};
        for (rapidjson::SizeType n = 0; n < k.Size(); ++n) {
            // JSON has no infinity: a step tangent is written as the text "Infinity".
            if (n >= 2 && k[n].IsString() && (str_of(k[n]) == "Infinity" || str_of(k[n]) == "-Infinity")) {
                v[n] = str_of(k[n])[0] == '-' ? -std::numeric_limits<float>::infinity()
                                               : std::numeric_limits<float>::infinity();
                continue;
            }
            if (!k[n].IsNumber()) fail(at + ": not a number");
            v[n] = float(k[n].GetDouble());
            // Infinite tangents are steps; times and values must be finite.
            if (n < 2 && !std::isfinite(v[n])) fail(at + ": not a finite number");
        }
        // Compared after the conversion to float, so two times that differ in the file but round
        // to the same float are refused as well. Equal times would leave a segment of no length
        // between two keys.
        if (i > 0 && v[0] <= c.keys.back().time) fail(at + ": key times must increase");
        c.keys.push_back({v[0], v[1], v[2], v[3]});
        linear.push_back(k.Size() == 2);
    }
    // Keys given without tangents are joined by straight lines.
    auto lines = c;
    // The lines are worked out on a copy and taken over only for keys of two numbers. In [0, 0],
    // [1, 10, 0, 0], [2, 0] the outer keys get computed tangents, while the middle one keeps its
    // flat 0, 0.
    lines.make_linear();
    for (size_t i = 0; i < c.keys.size(); ++i)
        if (linear[i]) c.keys[i] = lines.keys[i];
    return c;
}

CurveBinding read_curve(const Json& j, const std::string& where) {
    if (!j.IsObject()) fail(where + ": a curve must be an object");
    CurveBinding b;
    // A missing path is stored as empty, which the animator takes to mean its own object.
    b.path = text(j, "path", where, false);
    b.type = text(j, "type", where, true);
    b.property = text(j, "property", where, true);
    auto* cls = animation_detail::binding_class(b.type);
    if (!cls) fail(where + ": unknown component type '" + clip_for_log(b.type) + "'");
    // The resolved path is used only as a check and then dropped; the animator resolves the names
    // again when it binds the clip to real objects.
    animation_detail::PropertyPath p;
    std::string why;
    if (!animation_detail::resolve_property(*cls, b.property, p, &why)) fail(where + ": " + why);
    auto* keys = member(j, "keys");
    if (!keys) fail(where + ": \"keys\" is missing");
    b.curve = read_keys(*keys, where);
    return b;
}

Ref<AnimationEvent> read_event(const Json& j, const std::string& where, bool resolve) {
    if (!j.IsObject()) fail(where + ": an event must be an object");
    auto e = make_object<AnimationEvent>();
    e->time = number(j, "time", 0, where);
    e->function_name = text(j, "functionName", where, true);
    if (e->function_name.empty()) fail(where + ": \"functionName\" is empty");
    if (auto* i = member(j, "intParameter")) {
        // Fractions and numbers beyond 32 bits, such as 3000000000, are refused instead of being
        // cut down.
        if (!i->IsInt()) fail(where + ": \"intParameter\" must be a 32-bit integer");
        e->int_parameter = i->GetInt();
    }
    e->float_parameter = number(j, "floatParameter", 0, where);
    e->string_parameter = text(j, "stringParameter", where, false);
    // An explicit null counts as no reference. With resolve false, the shape of the reference is
    // still checked but no asset is looked up.
    if (auto* o = member(j, "objectReferenceParameter"); o && !o->IsNull()) {
        auto* a = o->IsObject() ? member(*o, "asset") : nullptr;
        if (!a || !a->IsString()) fail(where + ": \"objectReferenceParameter\" must be {\"asset\": path}");
        if (!resolve) return e;
        e->object_reference_parameter = resolve_asset(str_of(*a), reflect::class_info<Object>());
        if (!e->object_reference_parameter)
            fail(where + ": the asset '" + clip_for_log(str_of(*a)) + "' was not found");
    }
    e->set_name(e->function_name);
    return e;
}

Ref<AnimationClip> read_clip(const Json& j, const std::string& where, bool resolve) {
    if (!j.IsObject()) fail(where + ": a clip must be a JSON object");
    auto clip = make_object<AnimationClip>();
    clip->set_name(text(j, "name", where, false));
    clip->frame_rate = number(j, "frameRate", 60, where);
    if (clip->frame_rate <= 0) fail(where + ": \"frameRate\" must be above 0");
    if (auto* w = member(j, "wrapMode")) {
        if (!w->IsString()) fail(where + ": \"wrapMode\" must be a string");
        clip->wrap_mode = wrap_mode_of(str_of(*w), where);
    }
    // The latest key or event time, used as the length when the file gives none: curves ending at
    // 1.2 with an event at 1.5 make a clip of 1.5 seconds.
    float end = 0;
    if (auto* curves = member(j, "curves")) {
        if (!curves->IsArray()) fail(where + ": \"curves\" must be an array");
        for (rapidjson::SizeType i = 0; i < curves->Size(); ++i) {
            clip->curves.push_back(read_curve((*curves)[i], where + " curve " + std::to_string(i)));
            end = std::max(end, clip->curves.back().curve.end_time());
        }
    }
    if (auto* events = member(j, "events")) {
        if (!events->IsArray()) fail(where + ": \"events\" must be an array");
        for (rapidjson::SizeType i = 0; i < events->Size(); ++i) {
            clip->events.push_back(read_event((*events)[i], where + " event " + std::to_string(i), resolve));
            end = std::max(end, clip->events.back()->time);
        }
        // The animator walks the events in this order, and in reverse on a backward pass. A stable
        // sort keeps events of equal time in the order of the file.
        std::stable_sort(clip->events.begin(), clip->events.end(),
                         [](const auto& a, const auto& b) { return a->time < b->time; });
    }
    // A length in the file wins over the computed end, even if it is shorter than the curves.
    clip->length = number(j, "length", end, where);
    if (clip->length < 0) fail(where + ": \"length\" must not be negative");
    // Checked last because it needs the final length: with a length of 1, an event at 1 is
    // accepted and one at 1.5 is refused. The animator's pass arithmetic relies on event times
    // staying within the clip.
    for (auto& e : clip->events)
        if (e->time < 0 || e->time > clip->length)
            fail(where + ": the event '" + clip_for_log(e->function_name) + "' lies outside the clip");
    return clip;
}

// The result type is whatever the reader returns, and on failure an empty one of that type. The
// document lives until the reader is done, so string views into it hold good throughout. error may
// be null.
template <class F>
auto parse_document(std::string_view json, std::string* error, F&& read) -> decltype(read(rapidjson::Value())) {
    rapidjson::Document doc;
    if (auto r = json::parse(doc, json); !r) {
        if (error) *error = "not JSON (" + r.describe() + ")";
        return {};
    }
    try {
        return read(doc);
    } catch (const ParseError& e) {
        if (error) *error = e.why;
        return {};
    }
}

}  // namespace

Ref<AnimationClip> AnimationClip::parse(std::string_view json, std::string* error, bool resolve_assets) {
    return parse_document(json, error, [&](const Json& j) { return read_clip(j, "clip", resolve_assets); });
}

int string_to_hash(std::string_view s) noexcept {
    // FNV-1a: stable across runs and builds, which is all the comparisons need.
    uint32_t h = 2166136261u;
    // Reading the bytes as unsigned gives names with non-ASCII characters the same hash whether or
    // not char is signed on the platform.
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return int(h);
}

// An exact name is tried first, then the full path with its layer prefix cut off, so "Base
// Layer.run" finds "run". The size test demands at least one character after the dot. The returned
// pointer goes into states and is lost when that vector grows.
const AnimatorState* AnimatorController::find_state(std::string_view name) const {
    for (auto& s : states)
        if (s.name == name) return &s;
    // The full path form "Base Layer.name".
    if (name.size() > base_layer_name.size() + 1 && name.substr(0, base_layer_name.size()) == base_layer_name &&
        name[base_layer_name.size()] == '.')
        return find_state(name.substr(base_layer_name.size() + 1));
    return nullptr;
}

// Either hash matches, and the first state in the list wins if two should collide.
const AnimatorState* AnimatorController::find_state(int hash) const {
    for (auto& s : states)
        if (s.short_name_hash == hash || s.full_path_hash == hash) return &s;
    return nullptr;
}

// Lists each clip once, in the order the states first use it; states without a clip add nothing.
std::vector<Ref<AnimationClip>> AnimatorController::animation_clips() const {
    std::vector<Ref<AnimationClip>> out;
    for (auto& s : states)
        if (s.clip && std::find(out.begin(), out.end(), s.clip) == out.end()) out.push_back(s.clip);
    return out;
}

Ref<AnimatorController> AnimatorController::parse(std::string_view json, std::string* error, bool resolve_assets) {
    return parse_document(json, error, [&](const Json& j) -> Ref<AnimatorController> {
        if (!j.IsObject()) fail("a controller must be a JSON object");
        auto ctl = make_object<AnimatorController>();
        // Holds the inline clips only while the states are read. The controller keeps clips
        // through its states, so one that no state names is released at the end.
        std::vector<Ref<AnimationClip>> clips;
        if (auto* cs = member(j, "clips")) {
            if (!cs->IsArray()) fail("\"clips\" must be an array");
            for (rapidjson::SizeType i = 0; i < cs->Size(); ++i) {
                auto c = read_clip((*cs)[i], "clip " + std::to_string(i), resolve_assets);
                // States refer to inline clips by name, so here a name is needed and must be
                // unique, while a clip parsed on its own may go without.
                if (c->name().empty()) fail("clip " + std::to_string(i) + ": \"name\" is missing");
                for (auto& o : clips)
                    if (o->name() == c->name()) fail("two clips are named '" + clip_for_log(c->name()) + "'");
                clips.push_back(std::move(c));
            }
        }
        auto* ss = member(j, "states");
        // At least one state is required because the animator enters the default state by index.
        if (!ss || !ss->IsArray() || ss->Empty()) fail("\"states\" must be a non-empty array");
        for (rapidjson::SizeType i = 0; i < ss->Size(); ++i) {
            const auto& sj = (*ss)[i];
            std::string where = "state " + std::to_string(i);
            if (!sj.IsObject()) fail(where + ": a state must be an object");
            AnimatorState s;
            s.name = text(sj, "name", where, true);
            if (s.name.empty()) fail(where + ": \"name\" is empty");
            // This lookup also understands full paths, so "Base Layer.run" after "run" counts as
            // the same name.
            if (ctl->find_state(s.name)) fail("two states are named '" + clip_for_log(s.name) + "'");
            // A clip is given as the name of an inline clip or as an asset object. Leaving it out
            // is allowed and makes a state without a clip; other forms, null included, are errors.
            if (auto* cj = member(sj, "clip"); cj && cj->IsString()) {
                for (auto& c : clips)
                    if (c->name() == str_of(*cj)) s.clip = c;
                if (!s.clip) fail(where + ": no clip named '" + clip_for_log(str_of(*cj)) + "'");
            } else if (auto* a = cj && cj->IsObject() ? member(*cj, "asset") : nullptr; a && a->IsString()) {
                // A clip asset shared between controllers.
                if (resolve_assets) {
                    auto found = resolve_asset(str_of(*a), reflect::class_info<AnimationClip>());
                    // A missing asset and an asset of another type both end as null here and give
                    // the same error.
                    s.clip = Ref<AnimationClip>(dynamic_cast<AnimationClip*>(found.get()));
                    if (!s.clip) fail(where + ": the clip asset '" + clip_for_log(str_of(*a)) + "' was not found");
                }
            } else if (cj) {
                fail(where + ": \"clip\" must be a clip name or {\"asset\": path}");
            }
            s.speed = number(sj, "speed", 1, where);
            // wrap_of in the animator acts on exactly these two values. Without the member, the
            // field keeps its initial value.
            if (auto* l = member(sj, "loop")) {
                if (!l->IsBool()) fail(where + ": \"loop\" must be a bool");
                s.loop = l->GetBool() ? 1 : 0;
            }
            // Computed once while loading, so looking a state up by hash only compares integers.
            s.short_name_hash = string_to_hash(s.name);
            s.full_path_hash = string_to_hash(std::string(base_layer_name) + "." + s.name);
            ctl->states.push_back(std::move(s));
        }
        // Read after all the states, so it may name any of them. A missing or empty name leaves
        // default_state at its initial value.
        if (auto d = text(j, "defaultState", "controller", false); !d.empty()) {
            auto* s = ctl->find_state(d);
            if (!s) fail("the default state '" + clip_for_log(d) + "' is not among the states");
            // The distance from the start of the vector is the index; unlike the pointer, it stays
            // valid when the controller's states are moved or copied.
            ctl->default_state = int(s - ctl->states.data());
        }
        return ctl;
    });
}

namespace {
float clip_length(AnimationClip* c) { return c->length; }
std::string clip_name(AnimationClip* c) { return c->name(); }
float clip_frame_rate(AnimationClip* c) { return c->frame_rate; }
bool clip_looping(AnimationClip* c) { return c->is_looping(); }
// Returned by value: a caller may change its list without touching the clip's, though the events
// in it are shared.
std::vector<Ref<AnimationEvent>> clip_events(AnimationClip* c) { return c->events; }
std::vector<Ref<AnimationClip>> ctl_clips(AnimatorController* c) { return c->animation_clips(); }
}  // namespace

// Guarded like the animator's registration, which calls this one, so either may be called first
// and more than once. The curve types go in before the clip types.
void register_clip_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_curve_types();
    using reflect::Class;
    Class<WrapMode>("WrapMode")
        .value("Once", WrapMode::once)
        .value("Loop", WrapMode::loop)
        .value("PingPong", WrapMode::ping_pong)
        .value("ClampForever", WrapMode::clamp_forever);
    Class<AnimationEvent>::make<Object>("AnimationEvent")
        .field<&AnimationEvent::time>("time")
        .field<&AnimationEvent::function_name>("functionName")
        .field<&AnimationEvent::int_parameter>("intParameter")
        .field<&AnimationEvent::float_parameter>("floatParameter")
        .field<&AnimationEvent::string_parameter>("stringParameter")
        .field<&AnimationEvent::object_reference_parameter>("objectReferenceParameter");
    Class<AnimationClip>::make<Object>("AnimationClip")
        .property<&clip_name>("name")
        .property<&clip_length>("length")
        .property<&clip_frame_rate>("frameRate")
        .property<&clip_looping>("isLooping")
        .field<&AnimationClip::wrap_mode>("wrapMode")
        .property<&clip_events>("events");
    Class<AnimatorController>::make<Object>("AnimatorController").property<&ctl_clips>("animationClips");
}

}  // namespace engine
