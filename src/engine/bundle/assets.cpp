/*
 * Turns JSON text into engine objects: the manifest of bundles with their hashes and dependencies,
 * and the documents of sprites, atlases, shaders, shader variants and materials. The manifest
 * parser returns its error at the point of failure. The document parsers share small field readers
 * that throw Bad, and guarded_parse turns that into none plus a reason. References to other assets
 * go through the lookup given by the caller, which must be able to deliver them during the parse.
 * Either way a refused value fails the whole document, so a half-filled object never reaches the
 * caller.
 */
#include "engine/bundle/assets.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/bundle/naming.h"
#include "engine/json/json.h"
#include "engine/log/log.h"

namespace engine {

AssetBundleManifest::AssetBundleManifest(std::vector<Entry> entries) : entries_(std::move(entries)) {
    // The map holds positions in entries_, so entries_ must not be reordered or shrunk once this
    // has run.
    for (size_t i = 0; i < entries_.size(); ++i) by_name_.emplace(entries_[i].name, i);
}

// Gives none on failure and writes error only then; a caller may pass null when the reason does
// not matter.
Ref<AssetBundleManifest> AssetBundleManifest::parse(std::string_view json, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return Ref<AssetBundleManifest>();
    };
    rapidjson::Document doc;
    if (auto parsed = json::parse(doc, json); !parsed) return fail(fmt::format("the manifest is not JSON ({})", parsed.message));
    if (!doc.IsObject()) return fail("the manifest is not a JSON object");
    auto list = doc.FindMember("bundles");
    if (list == doc.MemberEnd() || !list->value.IsArray()) return fail("the manifest has no \"bundles\" array");
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    // Filled by safe_name when it refuses a name, for the caller to pass to fail.
    std::string why;
    // Applied to dependency names as well as to the entries' own names. A dependency need not have
    // an entry of its own in the manifest.
    auto safe_name = [&](const rapidjson::Value& v, std::string& out) -> bool {
        if (!v.IsString()) {
            why = "a bundle name in the manifest is not a string";
            return false;
        }
        out.assign(v.GetString(), v.GetStringLength());
        auto problem = bundle::content_name_problem(out);
        if (problem) why = fmt::format("the bundle name \"{}\" in the manifest is unsafe: {}", out, *problem);
        return !problem;
    };
    for (auto& b : list->value.GetArray()) {
        if (!b.IsObject()) return fail("a manifest entry is not an object");
        Entry e;
        auto n = b.FindMember("name");
        if (n == b.MemberEnd()) return fail("a manifest entry has no name");
        if (!safe_name(n->value, e.name)) return fail(why);
        // Names must be unique because by_name_ can lead to only one entry per name. The
        // comparison is exact, so names that differ in case count as different here.
        if (!seen.insert(e.name).second) return fail(fmt::format("the bundle \"{}\" is listed twice", e.name));
        // The hash is optional: when it is missing or not a string it stays empty and the entry is
        // still accepted.
        if (auto h = b.FindMember("hash"); h != b.MemberEnd() && h->value.IsString())
            e.hash.assign(h->value.GetString(), h->value.GetStringLength());
        // A missing list means no dependencies, but a value of another type, null included, fails
        // the manifest.
        if (auto d = b.FindMember("dependencies"); d != b.MemberEnd()) {
            if (!d->value.IsArray()) return fail(fmt::format("the dependencies of \"{}\" are not an array", e.name));
            for (auto& dep : d->value.GetArray()) {
                std::string dn;
                if (!safe_name(dep, dn)) return fail(why);
                e.dependencies.push_back(std::move(dn));
            }
        }
        entries.push_back(std::move(e));
    }
    return Ref<AssetBundleManifest>(new AssetBundleManifest(std::move(entries)));
}

// Writes the same keys that parse reads. Names are not checked here, so an unsafe or repeated name
// is written out and refused only when the text is parsed.
std::string AssetBundleManifest::to_json(const std::vector<Entry>& entries) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    auto str = [&](const std::string& s) { w.String(s.data(), rapidjson::SizeType(s.size())); };
    w.StartObject();
    w.Key("bundles");
    w.StartArray();
    for (auto& e : entries) {
        w.StartObject();
        w.Key("name");
        str(e.name);
        w.Key("hash");
        str(e.hash);
        w.Key("dependencies");
        w.StartArray();
        for (auto& d : e.dependencies) str(d);
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
}

std::vector<std::string> AssetBundleManifest::all_asset_bundles() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(e.name);
    return out;
}

// Returns a copy, in manifest order. An unknown name gives an empty list, just like a bundle
// without dependencies.
std::vector<std::string> AssetBundleManifest::direct_dependencies(const std::string& bundle) const {
    auto it = by_name_.find(bundle);
    return it == by_name_.end() ? std::vector<std::string>{} : entries_[it->second].dependencies;
}

// The result leaves out the bundle itself and lists nearer dependencies first. With A needing B
// and C, B needing D, and D needing A, the list for A grows to B, C and then D; A is already in
// seen and is skipped. It is not a load order: a bundle can stand before the ones it needs.
std::vector<std::string> AssetBundleManifest::all_dependencies(const std::string& bundle) const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen{bundle};
    // Breadth first; the seen set lets a manifest with cycles end.
    for (size_t next = 0; next <= out.size(); ++next) {
        // Step 0 expands the bundle itself and step n expands out[n - 1], so out serves as both
        // the queue and the result. That is why the loop condition allows next to equal
        // out.size().
        auto deps = direct_dependencies(next == 0 ? bundle : out[next - 1]);
        for (auto& d : deps)
            if (seen.insert(d).second) out.push_back(d);
    }
    return out;
}

// An empty result means either an unknown bundle or an entry without a hash; the two cannot be
// told apart here.
std::string AssetBundleManifest::bundle_hash(const std::string& bundle) const {
    auto it = by_name_.find(bundle);
    return it == by_name_.end() ? std::string() : entries_[it->second].hash;
}

namespace bundle {

namespace {

using Json = rapidjson::Value;

// Throws the reason; each parser catches it once and reports it.
struct Bad {
    std::string why;
};

// Call this only beneath guarded_parse, which is where Bad is caught. Being noreturn, it lets
// callers use a pointer or value right after their check without another branch.
[[noreturn]] void bad(std::string why) { throw Bad{std::move(why)}; }

// obj must already be known to be an object, as FindMember requires it. The pointer leads into the
// document and is valid only while that document lives.
const Json* member(const Json& obj, const char* key) {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

float number(const Json& v, const std::string& what) {
    if (!v.IsNumber()) bad(fmt::format("\"{}\" must be a number", what));
    double d = v.GetDouble();
    if (!std::isfinite(d)) bad(fmt::format("\"{}\" must be finite", what));
    return float(d);
}

// Only an absent key gives the fallback; a present value of the wrong type throws. The message
// joins both names, so a bad width inside a rect is reported as "rect.width".
float number_field(const Json& obj, const char* key, const std::string& what, float fallback) {
    const Json* v = obj.IsObject() ? member(obj, key) : nullptr;
    return v ? number(*v, what + "." + key) : fallback;
}

// IsInt accepts only whole numbers that fit 32 bits, so 1.5, 1.0 and 3000000000 are all refused.
int int_field(const Json& obj, const char* key, int fallback) {
    const Json* v = member(obj, key);
    if (!v) return fallback;
    if (!v->IsInt()) bad(fmt::format("\"{}\" must be an integer", key));
    return v->GetInt();
}

void expect_object(const Json& v, const std::string& what) {
    if (!v.IsObject()) bad(fmt::format("\"{}\" must be an object", what));
}

// Missing components count as 0, so a rect that gives only x and y has no width or height.
Rect rect_of(const Json& v, const std::string& what) {
    expect_object(v, what);
    return {number_field(v, "x", what, 0), number_field(v, "y", what, 0), number_field(v, "width", what, 0),
            number_field(v, "height", what, 0)};
}

Vector2 vector2_of(const Json& v, const std::string& what) {
    expect_object(v, what);
    return {number_field(v, "x", what, 0), number_field(v, "y", what, 0)};
}

Vector4 vector4_of(const Json& v, const std::string& what) {
    expect_object(v, what);
    return {number_field(v, "x", what, 0), number_field(v, "y", what, 0), number_field(v, "z", what, 0),
            number_field(v, "w", what, 0)};
}

// Alpha is the one component that defaults to 1: {"r": 1} is opaque red, not transparent.
Color color_of(const Json& v, const std::string& what) {
    expect_object(v, what);
    return {number_field(v, "r", what, 0), number_field(v, "g", what, 0), number_field(v, "b", what, 0),
            number_field(v, "a", what, 1)};
}

// One of r, g or b is enough. An object with only "a" does not count, and callers go on to read it
// as a vector.
bool is_color_object(const Json& v) { return v.IsObject() && (member(v, "r") || member(v, "g") || member(v, "b")); }

std::string text_of_json(const Json& v) { return std::string(v.GetString(), v.GetStringLength()); }

// An {"asset": path} reference resolved through the lookup.
template <class T>
Ref<T> referenced(const Json& v, const AssetLookup& lookup, const std::string& what) {
    const Json* a = v.IsObject() ? member(v, "asset") : nullptr;
    // The doubled braces are fmt's escape for literal ones; the message shows {"asset": path}.
    if (!a || !a->IsString()) bad(fmt::format("\"{}\" must be {{\"asset\": path}}", what));
    auto path = text_of_json(*a);
    // The wanted class goes to the lookup and the result is cast again, so an object of another
    // class ends up as none. An empty lookup gives none too, and all these cases share the error
    // below.
    auto obj = lookup ? ref_cast<T>(lookup(path, reflect::class_info<T>())) : Ref<T>();
    if (!obj) bad(fmt::format("\"{}\": the asset '{}' ({}) was not found", what, clip_for_log(path), reflect::class_info<T>().name));
    return obj;
}

rapidjson::Document parse_object(std::string_view json) {
    rapidjson::Document doc;
    if (auto r = json::parse(doc, json); !r) bad(fmt::format("not JSON ({} at {})", r.message, r.offset));
    if (!doc.IsObject()) bad("the document must be a JSON object");
    return doc;
}

// One sprite of a sprite document or of an atlas's list.
Ref<Sprite> sprite_of(const Json& obj, Ref<Texture2D> texture, float default_ppu) {
    // Without a "rect" the sprite covers the whole texture: 64 by 32 pixels give {0, 0, 64, 32}.
    // The texture is dereferenced here, so it must not be none; referenced guarantees that by
    // throwing.
    Rect rect{0, 0, float(texture->width()), float(texture->height())};
    if (auto* r = member(obj, "rect")) rect = rect_of(*r, "rect");
    Vector2 pivot{0.5f, 0.5f};
    if (auto* p = member(obj, "pivot")) pivot = vector2_of(*p, "pivot");
    Vector4 border;
    if (auto* b = member(obj, "border")) border = vector4_of(*b, "border");
    float ppu = default_ppu;
    if (auto* p = member(obj, "pixelsPerUnit")) ppu = number(*p, "pixelsPerUnit");
    std::string why;
    // The size had to be read before this call, since the texture is moved away here. A
    // combination of values that try_create refuses comes back as none, with its reason in why.
    auto s = Sprite::try_create(std::move(texture), rect, pivot, ppu, border, &why);
    if (!s) bad(why);
    return s;
}

// Runs f and turns a thrown Bad into an empty result with its reason in why, which may be null.
// Other exceptions pass through, and why is left alone on success.
template <class F>
auto guarded_parse(std::string* why, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Bad& b) {
        if (why) *why = b.why;
        return {};
    }
}

}  // namespace

Ref<Sprite> parse_sprite(std::string_view json, const AssetLookup& lookup, std::string* why) {
    return guarded_parse(why, [&] {
        auto doc = parse_object(json);
        const Json* t = member(doc, "texture");
        if (!t) bad("a sprite needs its \"texture\"");
        // The document itself serves as the sprite record, so rect, pivot, border and
        // pixelsPerUnit stand beside "texture". The 100 applies only when pixelsPerUnit is absent.
        return sprite_of(doc, referenced<Texture2D>(*t, lookup, "texture"), 100);
    });
}

Ref<SpriteAtlas> parse_sprite_atlas(std::string_view json, const AssetLookup& lookup, std::string* why) {
    return guarded_parse(why, [&] {
        auto doc = parse_object(json);
        std::vector<Ref<Texture2D>> textures;
        if (auto* ts = member(doc, "textures")) {
            if (!ts->IsArray()) bad("\"textures\" must be a list of {\"asset\": path}");
            // The order matters: sprites refer to these textures by their position in this list.
            for (auto& t : ts->GetArray()) textures.push_back(referenced<Texture2D>(t, lookup, "textures"));
        }
        float ppu = 100;
        // The atlas-wide value is the default for its sprites; one that has its own pixelsPerUnit
        // overrides it.
        if (auto* p = member(doc, "pixelsPerUnit")) ppu = number(*p, "pixelsPerUnit");
        auto atlas = make_object<SpriteAtlas>();
        if (auto* ss = member(doc, "sprites")) {
            if (!ss->IsArray()) bad("\"sprites\" must be a list");
            for (auto& s : ss->GetArray()) {
                expect_object(s, "sprites");
                const Json* n = member(s, "name");
                if (!n || !n->IsString() || n->GetStringLength() == 0) bad("a sprite of \"sprites\" lacks its \"name\"");
                auto name = text_of_json(*n);
                // A sprite without "texture" uses the first one. In an atlas without textures even
                // that index 0 is out of range, so any sprite there fails the document.
                int ti = int_field(s, "texture", 0);
                if (ti < 0 || size_t(ti) >= textures.size())
                    bad(fmt::format("sprite \"{}\": no texture {} (the atlas has {})", clip_for_log(name), ti, textures.size()));
                // Errors from sprite_of do not say which sprite they concern, so they are caught,
                // prefixed with its name and thrown again for guarded_parse. The index error above
                // already carries the name and stays outside.
                try {
                    auto sprite = sprite_of(s, textures[size_t(ti)], ppu);
                    sprite->set_name(name);
                    sprite->set_packed(true);
                    atlas->add(std::move(sprite));
                } catch (const Bad& b) {
                    bad(fmt::format("sprite \"{}\": {}", clip_for_log(name), b.why));
                }
            }
        }
        return atlas;
    });
}

Ref<Shader> parse_shader(std::string_view json, std::string_view default_name, std::string* why) {
    return guarded_parse(why, [&] {
        auto doc = parse_object(json);
        std::string name(default_name);
        if (auto* n = member(doc, "name")) {
            if (!n->IsString() || n->GetStringLength() == 0) bad("\"name\" must be a text");
            name = text_of_json(*n);
        }
        std::vector<ShaderProperty> props;
        if (auto* ps = member(doc, "properties")) {
            if (!ps->IsArray()) bad("\"properties\" must be a list");
            // Type names are matched exactly, including case; an unknown one fails the shader.
            static const std::pair<std::string_view, ShaderPropertyType> types[] = {
                {"color", ShaderPropertyType::color}, {"vector", ShaderPropertyType::vector},
                {"float", ShaderPropertyType::float_value}, {"range", ShaderPropertyType::range},
                {"texture", ShaderPropertyType::texture}};
            for (auto& p : ps->GetArray()) {
                expect_object(p, "properties");
                ShaderProperty sp;
                const Json* n = member(p, "name");
                if (!n || !n->IsString() || n->GetStringLength() == 0) bad("a property lacks its \"name\"");
                sp.name = text_of_json(*n);
                const Json* t = member(p, "type");
                if (!t || !t->IsString()) bad(fmt::format("property \"{}\" lacks its \"type\"", clip_for_log(sp.name)));
                auto type = text_of_json(*t);
                auto it = std::find_if(std::begin(types), std::end(types), [&](auto& e) { return e.first == type; });
                if (it == std::end(types)) bad(fmt::format("property \"{}\" has the unknown type \"{}\"", clip_for_log(sp.name), clip_for_log(type)));
                sp.type = it->second;
                // Set before "default" is read, so that a value in the document replaces the
                // white.
                if (sp.type == ShaderPropertyType::color) sp.default_value = {1, 1, 1, 1};
                // The form of the value decides how it is read, not the declared type. The number
                // 0.5 becomes (0.5, 0, 0, 0) and {"r": 1} becomes (1, 0, 0, 1). A colour property
                // written with x, y, z and w gets 0, not 1, for a missing w. For a texture, a
                // default that is neither a number nor a colour object is ignored; for the other
                // types it must be an object.
                if (auto* d = member(p, "default")) {
                    if (d->IsNumber())
                        sp.default_value = {number(*d, "default"), 0, 0, 0};
                    else if (is_color_object(*d)) {
                        Color c = color_of(*d, "default");
                        sp.default_value = {c.r, c.g, c.b, c.a};
                    } else if (sp.type != ShaderPropertyType::texture)
                        sp.default_value = vector4_of(*d, "default");
                }
                // A description that is not a text is skipped without an error, unlike the name
                // and type.
                if (auto* d = member(p, "description"); d && d->IsString()) sp.description = text_of_json(*d);
                props.push_back(std::move(sp));
            }
        }
        int queue = int_field(doc, "renderQueue", 2000);
        int passes = int_field(doc, "passes", 1);
        if (passes < 1) bad("\"passes\" must be at least 1");
        return Shader::create(std::move(name), std::move(props), queue, passes);
    });
}

Ref<ShaderVariantCollection> parse_shader_variants(std::string_view json, const AssetLookup& lookup, std::string* why) {
    return guarded_parse(why, [&] {
        auto doc = parse_object(json);
        auto svc = make_object<ShaderVariantCollection>();
        auto* vs = member(doc, "variants");
        // A document without "variants" is valid and gives an empty collection.
        if (!vs) return svc;
        if (!vs->IsArray()) bad("\"variants\" must be a list");
        for (auto& v : vs->GetArray()) {
            if (!v.IsObject()) bad("a variant must be an object");
            ShaderVariantCollection::Variant variant;
            auto* s = member(v, "shader");
            if (s && s->IsObject()) {
                auto shader = referenced<Shader>(*s, lookup, "shader");
                // The name must be copied before the next line moves the reference away.
                variant.shader = shader->name();
                svc->hold(std::move(shader));
            } else {
                // A shader given as text is recorded without looking it up, so an unknown name
                // passes here. Only the {"asset": path} form is resolved during the parse.
                if (!s || !s->IsString() || s->GetStringLength() == 0) bad("a variant needs a \"shader\"");
                variant.shader = text_of_json(*s);
            }
            if (auto* ks = member(v, "keywords")) {
                if (!ks->IsArray()) bad("\"keywords\" must be a list");
                for (auto& k : ks->GetArray()) {
                    if (!k.IsString()) bad("a keyword must be a text");
                    variant.keywords.push_back(text_of_json(k));
                }
            }
            svc->add(std::move(variant));
        }
        return svc;
    });
}

Ref<Material> parse_material(std::string_view json, const AssetLookup& lookup, std::string* why) {
    return guarded_parse(why, [&] {
        auto doc = parse_object(json);
        Shader* shader = nullptr;
        // Keeps a shader that came from the lookup alive until the material has been built from
        // the raw pointer.
        Ref<Shader> held;
        if (auto* s = member(doc, "shader")) {
            if (s->IsString()) {
                auto name = text_of_json(*s);
                // The name is resolved right now, so the shader has to exist before the material
                // is parsed.
                shader = Shader::find(name);
                if (!shader) bad(fmt::format("no shader named \"{}\"", clip_for_log(name)));
            } else {
                // Anything that is not a string lands here, so null or a number fails with the
                // message that asks for an asset path.
                held = referenced<Shader>(*s, lookup, "shader");
                shader = held.get();
            }
        }
        // A document without "shader" is accepted, and the material is then made with a null
        // shader.
        auto m = make_object<Material>(shader);
        if (auto* q = member(doc, "renderQueue")) {
            if (!q->IsInt()) bad("\"renderQueue\" must be an integer");
            m->render_queue = q->GetInt();
        }
        if (auto* ks = member(doc, "keywords")) {
            if (!ks->IsArray()) bad("\"keywords\" must be a list of texts");
            std::vector<std::string> keywords;
            for (auto& k : ks->GetArray()) {
                if (!k.IsString()) bad("\"keywords\" must be a list of texts");
                keywords.push_back(text_of_json(k));
            }
            m->set_keywords(std::move(keywords));
        }
        if (auto* ps = member(doc, "properties")) {
            expect_object(*ps, "properties");
            // The form of each value picks the setter; the shader's declared properties are not
            // consulted. The order of the tests matters, because vector4_of accepts any object and
            // would read an asset or a colour as zeros. So {"r": 1} sets the colour (1, 0, 0, 1),
            // {"x": 2} the vector (2, 0, 0, 0) and {} a zero vector, while texts, lists, booleans
            // and null are refused.
            for (auto& p : ps->GetObject()) {
                auto name = text_of_json(p.name);
                const Json& v = p.value;
                if (v.IsNumber())
                    m->set_float(name, number(v, name));
                else if (v.IsObject() && member(v, "asset"))
                    m->set_texture(name, referenced<Texture>(v, lookup, name));
                else if (is_color_object(v))
                    m->set_color(name, color_of(v, name));
                else if (v.IsObject())
                    m->set_vector(name, vector4_of(v, name));
                else
                    bad(fmt::format("property \"{}\" must be a number, a colour, a vector or an asset", clip_for_log(name)));
            }
        }
        return m;
    });
}

}  // namespace bundle

}  // namespace engine
