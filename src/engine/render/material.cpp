/*
 * Keeps the shaders, the global shader values and the state of materials and property blocks, and
 * binds them to scripts. Property names are turned once into process-wide integer ids, and the
 * sheets of materials, blocks and globals are all keyed by them. A material's number, colour and
 * vector reads try its own values, then the default its shader declares, then zero; blocks and
 * globals have no shader behind them and go straight to zero. The shader table fills itself with
 * the built-in shaders on first use, and shaders made later through create() join and leave it
 * with their lifetime.
 */
#include "engine/render/material.h"

#include <atomic>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/log/log.h"

namespace engine {

namespace {

// Together with std::equal_to<> the is_transparent mark lets the map be searched with a
// string_view, without building a std::string for each lookup. The standard gives a string and a
// view of the same text the same hash.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The two halves mirror each other: names[id] is the text whose entry in ids holds that id.
// Entries are added to both and never removed, so an id stays valid for the whole process.
struct PropertyIds {
    std::unordered_map<std::string, int, TextHash, std::equal_to<>> ids;
    std::vector<std::string> names;
};

PropertyIds& property_ids() {
    // Never deleted, so lookups still work while other statics are being destroyed.
    static auto* p = new PropertyIds;
    return *p;
}

// The built-ins are kept alive by their Refs. The loaded list holds bare pointers that keep
// nothing alive, which is why ~Shader() must take its own entry out.
struct ShaderTable {
    std::vector<Ref<Shader>> builtins;
    std::vector<Shader*> loaded;  // shader assets, while they live
    ShaderPropertySheet globals;
};

ShaderTable& table();

ShaderProperty tex(std::string n) { return {std::move(n), ShaderPropertyType::texture, {}, {}}; }
ShaderProperty col(std::string n, Vector4 d = {1, 1, 1, 1}) { return {std::move(n), ShaderPropertyType::color, d, {}}; }
// A single number sits in the x component of the default, which is where Material::get_float()
// reads it.
ShaderProperty num(std::string n, float d) { return {std::move(n), ShaderPropertyType::float_value, {d, 0, 0, 0}, {}}; }
ShaderProperty vec(std::string n, Vector4 d) { return {std::move(n), ShaderPropertyType::vector, d, {}}; }

constexpr int queue_geometry = 2000;
constexpr int queue_transparent = 3000;

}  // namespace

struct BuiltinShaders {
    // This runs while table() is still initialising its static, so shaders go into the t passed
    // in. Shader::create() must not be used here: it calls table() and would enter that
    // initialisation again. Constructing a Shader is fine, as it needs only the separate id table.
    static void make(ShaderTable& t) {
        auto add = [&](std::string name, std::vector<ShaderProperty> props, int queue, int passes = 1) {
            t.builtins.push_back(Ref<Shader>(new Shader(std::move(name), std::move(props), queue, passes)));
        };
        // One list for both UI shaders; add() takes it by value, so each gets its own copy.
        std::vector<ShaderProperty> ui = {tex("_MainTex"),          col("_Color"),
                                          num("_StencilComp", 8),   num("_Stencil", 0),
                                          num("_StencilOp", 0),     num("_StencilWriteMask", 255),
                                          num("_StencilReadMask", 255), num("_ColorMask", 15),
                                          num("_UseUIAlphaClip", 0), vec("_ClipRect", {-32767, -32767, 32767, 32767})};
        add("UI/Default", ui, queue_transparent);
        add("UI/DefaultETC1", ui, queue_transparent);
        add("Sprites/Default",
            {tex("_MainTex"), col("_Color"), col("_RendererColor"), vec("_Flip", {1, 1, 1, 1}), tex("_AlphaTex"),
             num("_EnableExternalAlpha", 0)},
            queue_transparent);
        add("Unlit/Texture", {tex("_MainTex")}, queue_geometry);
        add("Unlit/Transparent", {tex("_MainTex")}, queue_transparent);
        add("Unlit/Color", {col("_Color")}, queue_geometry);
        add("Particles/Standard Unlit", {tex("_MainTex"), col("_Color")}, queue_transparent);
        // Occluders of the light scattering: black unless told otherwise.
        add("Hidden/RenderingFeature/UnlitColor", {col("_Color", {0, 0, 0, 1})}, queue_geometry);
        add("Hidden/RenderingFeature/RadialBlur", {tex("_MainTex")}, queue_transparent);
        // Re-blit (0), depth copy (1) and grab (2) of the screen-grab feature.
        add("Hidden/RenderingFeature/GrabScreen", {tex("_MainTex")}, queue_transparent, 3);
        add("Hidden/Pipeline/Copy", {tex("_MainTex")}, queue_transparent);
        add("Hidden/Pipeline/Blur", {tex("_MainTex"), vec("_BlurSize", {0, 0, 0, 0})}, queue_transparent);
        add("Hidden/Pipeline/GlassBlur", {tex("_MainTex")}, queue_transparent);
        add("Hidden/Pipeline/Tint", {tex("_MainTex"), col("_Color")}, queue_transparent);
        add("Hidden/Pipeline/Grey", {tex("_MainTex")}, queue_transparent);
        add("Hidden/Pipeline/RainDrop",
            {tex("_MainTex"), num("_Size", 1), num("_T", 0.5f), num("_Distortion", 1), num("_Blur", 1),
             vec("_Density", {1, 1, 1, 1})},
            queue_transparent);
        add("Hidden/Pipeline/ColorInvert", {tex("_MainTex"), col("_Color"), num("_fanse", 0)}, queue_transparent);
        // Material falls back to this name when given no shader and uses the result at once, so
        // the entry has to stay. It declares no properties, so unset values of such a material
        // read as zero.
        add("Hidden/InternalErrorShader", {}, queue_geometry);
    }
};

namespace {

ShaderTable& table() {
    // Built by whichever call comes first, so the built-ins are present before any lookup or any
    // loaded shader.
    static ShaderTable* t = [] {
        auto* made = new ShaderTable;  // never destroyed: materials may outlive statics
        BuiltinShaders::make(*made);
        return made;
    }();
    return *t;
}

// Components are carried over as they are, without a colour space conversion.
Vector4 color_vector(Color c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

// Property sheets.

const ShaderPropertySheet::Value* ShaderPropertySheet::find(int id) const {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second;
}

// No conversion from other kinds: an empty result tells the caller that the value has another
// type, and Material::get_float() then goes on to the shader's default.
std::optional<float> ShaderPropertySheet::as_float(const Value& v) {
    if (auto* f = std::get_if<float>(&v)) return *f;
    return std::nullopt;
}

// Colours and vectors stand in for each other, component by component: a vector (1, 0, 0, 1) reads
// as opaque red. as_vector() does the same the other way.
std::optional<Color> ShaderPropertySheet::as_color(const Value& v) {
    if (auto* c = std::get_if<Color>(&v)) return *c;
    if (auto* x = std::get_if<Vector4>(&v)) return Color{x->x, x->y, x->z, x->w};
    return std::nullopt;
}

std::optional<Vector4> ShaderPropertySheet::as_vector(const Value& v) {
    if (auto* x = std::get_if<Vector4>(&v)) return *x;
    if (auto* c = std::get_if<Color>(&v)) return color_vector(*c);
    return std::nullopt;
}

Texture* ShaderPropertySheet::as_texture(const Value& v) {
    if (auto* t = std::get_if<Ref<Texture>>(&v)) return t->get();
    return nullptr;
}

// Shaders.

Shader::Shader(std::string name, std::vector<ShaderProperty> properties, int render_queue, int pass_count)
    : properties_(std::move(properties)), render_queue_(render_queue), pass_count_(pass_count) {
    set_name(std::move(name));
    // emplace keeps the first entry, so if a name is declared twice its id leads to the earlier
    // one, as in find_property_index(). The member is read because the parameter has been moved
    // from.
    for (size_t i = 0; i < properties_.size(); ++i) index_by_id_.emplace(property_to_id(properties_[i].name), int(i));
}

Shader::~Shader() {
    // Shaders that did not come from create() are not in the loaded list and leave the table
    // alone.
    if (!registered_) return;
    auto& l = table().loaded;
    // Without this find() would follow a dangling pointer. The order of the others is kept,
    // because find() takes the latest of a name.
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

Ref<Shader> Shader::create(std::string name, std::vector<ShaderProperty> properties, int render_queue, int pass_count) {
    // The returned Ref is what keeps the shader alive, as the table stores only its address; when
    // the last Ref goes, the destructor takes it off the list.
    Ref<Shader> s(new Shader(std::move(name), std::move(properties), render_queue, pass_count));
    s->registered_ = true;
    table().loaded.push_back(s.get());
    return s;
}

Shader* Shader::find(std::string_view name) {
    auto& t = table();
    // Built-ins are searched first, so a loaded shader of the same name never hides one. Among the
    // loaded, those marked destroyed but still referenced are passed over, and an older shader of
    // that name can be found instead.
    for (auto& s : t.builtins)
        if (s->name() == name) return s.get();
    // The latest loaded shader of a name wins, as a later bundle replaces an earlier one.
    for (auto it = t.loaded.rbegin(); it != t.loaded.rend(); ++it)
        if (!(*it)->destroyed() && (*it)->name() == name) return *it;
    return nullptr;
}

std::vector<std::string> Shader::builtin_names() {
    std::vector<std::string> out;
    for (auto& s : table().builtins) out.push_back(s->name());
    return out;
}

// Gives a new name the next number: the first is 0, the next new one 1, and asking for the first
// again returns 0. Reads by name land here too and so also create ids. The numbers depend on the
// order of first use, so they must not be stored beyond the process.
int Shader::property_to_id(std::string_view name) {
    auto& p = property_ids();
    if (auto it = p.ids.find(name); it != p.ids.end()) return it->second;
    // Taken before the name is appended, so it equals the index the name is about to get.
    int id = int(p.names.size());
    p.names.emplace_back(name);
    p.ids.emplace(std::string(name), id);
    return id;
}

const std::string& Shader::property_name(int id) {
    // An unknown id needs a lasting empty string to refer to, since the result is a reference.
    static const std::string none;
    auto& p = property_ids();
    return id >= 0 && size_t(id) < p.names.size() ? p.names[size_t(id)] : none;
}

const ShaderProperty* Shader::property(int i) const {
    // The index here is the position in the declaration, not a property id; declared() is the
    // lookup by id.
    return i >= 0 && size_t(i) < properties_.size() ? &properties_[size_t(i)] : nullptr;
}

int Shader::find_property_index(std::string_view name) const {
    // Compares the text directly, so asking for an undeclared name does not create an id for it.
    for (size_t i = 0; i < properties_.size(); ++i)
        if (properties_[i].name == name) return int(i);
    return -1;
}

const ShaderProperty* Shader::declared(int id) const {
    auto it = index_by_id_.find(id);
    return it == index_by_id_.end() ? nullptr : &properties_[size_t(it->second)];
}

// Globals live apart from materials: the Material getters below never consult them, so a caller
// that wants them as a fallback has to ask for them itself.
void Shader::set_global_float(int id, float v) { table().globals.set(id, v); }
void Shader::set_global_color(int id, Color c) { table().globals.set(id, c); }
void Shader::set_global_vector(int id, Vector4 v) { table().globals.set(id, v); }
void Shader::set_global_texture(int id, Ref<Texture> t) { table().globals.set(id, std::move(t)); }

float Shader::get_global_float(int id) {
    auto* v = table().globals.find(id);
    // Unset and set with another type both read as 0; the other global getters treat the two cases
    // alike as well.
    return v ? ShaderPropertySheet::as_float(*v).value_or(0.0f) : 0.0f;
}
int Shader::get_global_int(int id) { return int(std::lround(get_global_float(id))); }
Color Shader::get_global_color(int id) {
    auto* v = table().globals.find(id);
    return v ? ShaderPropertySheet::as_color(*v).value_or(Color{0, 0, 0, 0}) : Color{0, 0, 0, 0};
}
Vector4 Shader::get_global_vector(int id) {
    auto* v = table().globals.find(id);
    return v ? ShaderPropertySheet::as_vector(*v).value_or(Vector4{}) : Vector4{};
}
Texture* Shader::get_global_texture(int id) {
    auto* v = table().globals.find(id);
    return v ? ShaderPropertySheet::as_texture(*v) : nullptr;
}
const ShaderPropertySheet& Shader::globals() { return table().globals; }
// Drops the values only; property ids stay as they were.
void Shader::clear_globals() { table().globals.clear(); }

// Materials.

namespace {
// Only a count, which orders no other memory, so relaxed operations are enough.
std::atomic<size_t> live_materials{0};
}  // namespace

Material::~Material() { live_materials.fetch_sub(1, std::memory_order_relaxed); }
size_t Material::live_count() noexcept { return live_materials.load(std::memory_order_relaxed); }

Material::Material(Shader* shader) {
    live_materials.fetch_add(1, std::memory_order_relaxed);
    // With no shader given the error shader steps in, so shader_ is never null; the getters rely
    // on that when they ask it for defaults.
    if (!shader) shader = Shader::find("Hidden/InternalErrorShader");
    shader_ = Ref<Shader>(shader);
    render_queue = shader->render_queue();
}

Ref<Material> Material::copy(const Material& other) {
    // Goes through the constructor, which counts the new material and sets the queue from the
    // shader. The queue is therefore copied afterwards, or an override on the source would be
    // lost. Textures are shared with the source, not duplicated.
    auto m = make_object<Material>(other.shader());
    m->values_ = other.values_;
    m->keywords_ = other.keywords_;
    m->render_queue = other.render_queue;
    m->set_name(other.name());
    return m;
}

void Material::set_shader(Shader* shader) {
    if (!shader) shader = Shader::find("Hidden/InternalErrorShader");
    shader_ = Ref<Shader>(shader);
    // The new shader's queue replaces any override, so a custom queue has to be set after the
    // shader. Values and keywords stay, including those the new shader does not declare.
    render_queue = shader->render_queue();
}

float Material::get_float(int id) const {
    // A stored value of another type counts as unset and falls through to the default. With
    // UI/Default an untouched _StencilReadMask reads 255, after setting 3 it reads 3, and a name
    // neither set nor declared reads 0.
    if (auto* v = values_.find(id))
        if (auto f = ShaderPropertySheet::as_float(*v)) return *f;
    if (auto* d = shader_->declared(id)) return d->default_value.x;
    return 0.0f;
}

Color Material::get_color(int id) const {
    if (auto* v = values_.find(id))
        if (auto c = ShaderPropertySheet::as_color(*v)) return *c;
    // An untouched _Color of UI/Default is thus opaque white, while a shader that does not declare
    // it gives transparent black.
    if (auto* d = shader_->declared(id)) return {d->default_value.x, d->default_value.y, d->default_value.z, d->default_value.w};
    return {0, 0, 0, 0};
}

Vector4 Material::get_vector(int id) const {
    if (auto* v = values_.find(id))
        if (auto x = ShaderPropertySheet::as_vector(*v)) return *x;
    if (auto* d = shader_->declared(id)) return d->default_value;
    return {};
}

Texture* Material::get_texture(int id) const {
    // A stored value settles the answer even when it is no texture; the shader's declaration
    // supplies no default here, so a declared but unset texture reads as null.
    if (auto* v = values_.find(id)) return ShaderPropertySheet::as_texture(*v);
    return nullptr;
}

// A value set on the material counts even if the shader does not declare it, for instance one left
// over from an earlier shader.
bool Material::has_property(int id) const { return values_.has(id) || shader_->declared(id) != nullptr; }

void Material::enable_keyword(std::string_view k) {
    // keywords_ is kept sorted and without duplicates, which the binary searches here and below
    // need. Adding B to A, C inserts it between them; adding it again changes nothing.
    auto it = std::lower_bound(keywords_.begin(), keywords_.end(), k);
    if (it == keywords_.end() || *it != k) keywords_.insert(it, std::string(k));
}

void Material::disable_keyword(std::string_view k) {
    auto it = std::lower_bound(keywords_.begin(), keywords_.end(), k);
    if (it != keywords_.end() && *it == k) keywords_.erase(it);
}

bool Material::is_keyword_enabled(std::string_view k) const {
    return std::binary_search(keywords_.begin(), keywords_.end(), k);
}

void Material::set_keywords(std::vector<std::string> keywords) {
    // Sorting comes first because unique() drops only neighbouring duplicates: B, A, B becomes A,
    // B. The caller's order is not kept.
    std::sort(keywords.begin(), keywords.end());
    keywords.erase(std::unique(keywords.begin(), keywords.end()), keywords.end());
    keywords_ = std::move(keywords);
}

void Material::copy_properties_from(const Material& other) {
    // Copying onto itself has nothing to do. Otherwise values and keywords are replaced as a
    // whole, not merged, while shader, queue and name stay, unlike in copy().
    if (&other == this) return;
    values_ = other.values_;
    keywords_ = other.keywords_;
}

// Every caller gets the same instance, so a change to it shows wherever it is used; take a copy()
// for a private variant.
Material* Material::default_ui() {
    // Held for the whole process, never destroyed.
    static auto* m = new Ref<Material>([] {
        auto made = make_object<Material>(Shader::find("UI/Default"));
        made->set_name("Default UI Material");
        return made;
    }());
    return m->get();
}

int Material::color_id() {
    // Looked up once and remembered, which spares the string hash on later calls.
    static const int id = Shader::property_to_id("_Color");
    return id;
}

int Material::main_texture_id() {
    static const int id = Shader::property_to_id("_MainTex");
    return id;
}

// Property blocks: unset values read as zero.

float MaterialPropertyBlock::get_float(int id) const {
    // With no shader to supply defaults, a 0 may mean unset, set to 0 or set with another type;
    // has_property() tells whether a value is there at all.
    auto* v = values_.find(id);
    return v ? ShaderPropertySheet::as_float(*v).value_or(0.0f) : 0.0f;
}
Color MaterialPropertyBlock::get_color(int id) const {
    auto* v = values_.find(id);
    return v ? ShaderPropertySheet::as_color(*v).value_or(Color{0, 0, 0, 0}) : Color{0, 0, 0, 0};
}
Vector4 MaterialPropertyBlock::get_vector(int id) const {
    auto* v = values_.find(id);
    return v ? ShaderPropertySheet::as_vector(*v).value_or(Vector4{}) : Vector4{};
}
Texture* MaterialPropertyBlock::get_texture(int id) const {
    auto* v = values_.find(id);
    return v ? ShaderPropertySheet::as_texture(*v) : nullptr;
}

}  // namespace engine

namespace engine {

namespace {

// Scripts pass names or ids; each call has both forms.
template <class T>
struct Values {
    // Each wrapper has a name of its own (_n takes a property name, _i an id) because the address
    // of an overloaded member would be ambiguous as a template argument.
    static void set_float_n(T* o, std::string n, float v) { o->set_float(n, v); }
    static void set_float_i(T* o, int id, float v) { o->set_float(id, v); }
    static float get_float_n(T* o, std::string n) { return o->get_float(n); }
    static float get_float_i(T* o, int id) { return o->get_float(id); }
    static void set_int_n(T* o, std::string n, int v) { o->set_int(n, v); }
    static void set_int_i(T* o, int id, int v) { o->set_int(id, v); }
    static int get_int_n(T* o, std::string n) { return o->get_int(n); }
    static int get_int_i(T* o, int id) { return o->get_int(id); }
    static void set_color_n(T* o, std::string n, Color v) { o->set_color(n, v); }
    static void set_color_i(T* o, int id, Color v) { o->set_color(id, v); }
    static Color get_color_n(T* o, std::string n) { return o->get_color(n); }
    static Color get_color_i(T* o, int id) { return o->get_color(id); }
    static void set_vector_n(T* o, std::string n, Vector4 v) { o->set_vector(n, v); }
    static void set_vector_i(T* o, int id, Vector4 v) { o->set_vector(id, v); }
    static Vector4 get_vector_n(T* o, std::string n) { return o->get_vector(n); }
    static Vector4 get_vector_i(T* o, int id) { return o->get_vector(id); }
    // Scripts hand over a bare pointer, which is wrapped in a Ref for storage; the getters wrap
    // the result again on the way out.
    static void set_texture_n(T* o, std::string n, Texture* v) { o->set_texture(n, Ref<Texture>(v)); }
    static void set_texture_i(T* o, int id, Texture* v) { o->set_texture(id, Ref<Texture>(v)); }
    static Ref<Texture> get_texture_n(T* o, std::string n) { return Ref<Texture>(o->get_texture(n)); }
    static Ref<Texture> get_texture_i(T* o, int id) { return Ref<Texture>(o->get_texture(id)); }
    static bool has_n(T* o, std::string n) { return o->has_property(n); }
    static bool has_i(T* o, int id) { return o->has_property(id); }

    // Registers both forms under one script name, for any T that offers these calls. The template
    // keyword is needed since the type of c depends on T.
    static void add(reflect::Class<T>& c) {
        c.template method<&set_float_n>("SetFloat").template method<&set_float_i>("SetFloat")
            .template method<&get_float_n>("GetFloat").template method<&get_float_i>("GetFloat")
            .template method<&set_int_n>("SetInt").template method<&set_int_i>("SetInt")
            .template method<&get_int_n>("GetInt").template method<&get_int_i>("GetInt")
            .template method<&set_color_n>("SetColor").template method<&set_color_i>("SetColor")
            .template method<&get_color_n>("GetColor").template method<&get_color_i>("GetColor")
            .template method<&set_vector_n>("SetVector").template method<&set_vector_i>("SetVector")
            .template method<&get_vector_n>("GetVector").template method<&get_vector_i>("GetVector")
            .template method<&set_texture_n>("SetTexture").template method<&set_texture_i>("SetTexture")
            .template method<&get_texture_n>("GetTexture").template method<&get_texture_i>("GetTexture")
            .template method<&has_n>("HasProperty").template method<&has_i>("HasProperty");
    }
};

// Takes the Object base, so one getter serves both shaders and materials.
std::string obj_name(Object* o) { return o->name(); }
void obj_set_name(Object* o, std::string n) { o->set_name(std::move(n)); }
Ref<Shader> shader_find(std::string n) { return Ref<Shader>(Shader::find(n)); }
int to_id(std::string n) { return Shader::property_to_id(n); }
// The global calls by name turn it into an id first and then share the path of the id forms
// further down. Only the float, vector, colour and texture setters have an id form.
void g_set_float(std::string n, float v) { Shader::set_global_float(to_id(n), v); }
void g_set_int(std::string n, int v) { Shader::set_global_int(to_id(n), v); }
void g_set_color(std::string n, Color v) { Shader::set_global_color(to_id(n), v); }
void g_set_vector(std::string n, Vector4 v) { Shader::set_global_vector(to_id(n), v); }
void g_set_texture(std::string n, Texture* t) { Shader::set_global_texture(to_id(n), Ref<Texture>(t)); }
float g_get_float(std::string n) { return Shader::get_global_float(to_id(n)); }
int g_get_int(std::string n) { return Shader::get_global_int(to_id(n)); }
Color g_get_color(std::string n) { return Shader::get_global_color(to_id(n)); }
Vector4 g_get_vector(std::string n) { return Shader::get_global_vector(to_id(n)); }
Ref<Texture> g_get_texture(std::string n) { return Ref<Texture>(Shader::get_global_texture(to_id(n))); }
void g_set_float_i(int id, float v) { Shader::set_global_float(id, v); }
void g_set_vector_i(int id, Vector4 v) { Shader::set_global_vector(id, v); }
void g_set_color_i(int id, Color v) { Shader::set_global_color(id, v); }
void g_set_texture_i(int id, Texture* t) { Shader::set_global_texture(id, Ref<Texture>(t)); }

Ref<Shader> mat_shader(Material* m) { return Ref<Shader>(m->shader()); }
void mat_set_shader(Material* m, Shader* s) { m->set_shader(s); }
Color mat_color(Material* m) { return m->color(); }
void mat_set_color(Material* m, Color c) { m->set_main_color(c); }
Ref<Texture> mat_main_texture(Material* m) { return Ref<Texture>(m->main_texture()); }
void mat_set_main_texture(Material* m, Texture* t) { m->set_main_texture(Ref<Texture>(t)); }
int mat_queue(Material* m) { return m->render_queue; }
void mat_set_queue(Material* m, int q) { m->render_queue = q; }
void mat_enable(Material* m, std::string k) { m->enable_keyword(k); }
void mat_disable(Material* m, std::string k) { m->disable_keyword(k); }
bool mat_is_enabled(Material* m, std::string k) { return m->is_keyword_enabled(k); }
std::vector<std::string> mat_keywords(Material* m) { return m->keywords(); }
void mat_set_keywords(Material* m, std::vector<std::string> k) { m->set_keywords(std::move(k)); }
void mat_copy_from(Material* m, Material* other) {
    // A null source from a script leaves the material as it is.
    if (other) m->copy_properties_from(*other);
}

}  // namespace

void register_material_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Texture types go first, since the shader and material calls registered below take and return
    // textures.
    register_texture_types();
    using reflect::Class;
    // Scripts get no constructor and only read access to the name and queue; they obtain a shader
    // through Find or from a material.
    Class<Shader>::make<Object>("Shader")
        .property<&obj_name>("name")
        .property<&Shader::render_queue>("renderQueue")
        .property<&Shader::pass_count>("passCount")
        .property<&Shader::is_supported>("isSupported")
        .method<&Shader::property_count>("GetPropertyCount")
        .method<&Shader::find_property_index>("FindPropertyIndex")
        .static_method<&shader_find>("Find")
        .static_method<&to_id>("PropertyToID")
        .static_method<&g_set_float>("SetGlobalFloat")
        .static_method<&g_set_float_i>("SetGlobalFloat")
        .static_method<&g_set_int>("SetGlobalInt")
        .static_method<&g_set_color>("SetGlobalColor")
        .static_method<&g_set_color_i>("SetGlobalColor")
        .static_method<&g_set_vector>("SetGlobalVector")
        .static_method<&g_set_vector_i>("SetGlobalVector")
        .static_method<&g_set_texture>("SetGlobalTexture")
        .static_method<&g_set_texture_i>("SetGlobalTexture")
        .static_method<&g_get_float>("GetGlobalFloat")
        .static_method<&g_get_int>("GetGlobalInt")
        .static_method<&g_get_color>("GetGlobalColor")
        .static_method<&g_get_vector>("GetGlobalVector")
        .static_method<&g_get_texture>("GetGlobalTexture");
    Class<ShaderPropertyType>("ShaderPropertyType")
        .value("Color", ShaderPropertyType::color)
        .value("Vector", ShaderPropertyType::vector)
        .value("Float", ShaderPropertyType::float_value)
        .value("Range", ShaderPropertyType::range)
        .value("Texture", ShaderPropertyType::texture);
    // Held in a variable because Values::add() appends the shared getters and setters to the same
    // class afterwards.
    auto mat = Class<Material>::make<Object>("Material");
    mat.ctor<Shader*>()
        .property<&obj_name, &obj_set_name>("name")
        .property<&mat_shader, &mat_set_shader>("shader", true)
        .property<&mat_color, &mat_set_color>("color")
        .property<&mat_main_texture, &mat_set_main_texture>("mainTexture")
        .property<&mat_queue, &mat_set_queue>("renderQueue", true)
        .property<&mat_keywords, &mat_set_keywords>("shaderKeywords")
        .method<&mat_enable>("EnableKeyword")
        .method<&mat_disable>("DisableKeyword")
        .method<&mat_is_enabled>("IsKeywordEnabled")
        .method<&mat_copy_from>("CopyPropertiesFromMaterial");
    Values<Material>::add(mat);
    // Shares its value calls with Material through the same template, so both offer the same names
    // to scripts.
    auto block = Class<MaterialPropertyBlock>::make<Object>("MaterialPropertyBlock");
    block.ctor<>()
        .method<&MaterialPropertyBlock::clear>("Clear")
        .property<&MaterialPropertyBlock::is_empty>("isEmpty");
    Values<MaterialPropertyBlock>::add(block);
}

}  // namespace engine
