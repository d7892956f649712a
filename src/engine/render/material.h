#pragma once
// Shaders by name, materials (a shader with property values and keywords), property blocks and
// the process's global shader properties. Headless: nothing is compiled or drawn; the values
// are kept for the components and scripts that read them back.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/texture.h"

namespace engine {

// Numbered as the engine's shader property types.
enum class ShaderPropertyType { color = 0, vector = 1, float_value = 2, range = 3, texture = 4 };

struct ShaderProperty {
    std::string name;
    ShaderPropertyType type = ShaderPropertyType::float_value;
    Vector4 default_value;  // colours as r, g, b, a; floats and ranges in x
    std::string description;
};

// Property values by id: what materials, property blocks and the globals hold.
class ShaderPropertySheet {
public:
    using Value = std::variant<float, Color, Vector4, Ref<Texture>>;

    void set(int id, Value v) { values_[id] = std::move(v); }
    const Value* find(int id) const;
    bool has(int id) const { return values_.count(id) != 0; }
    bool empty() const noexcept { return values_.empty(); }
    void clear() noexcept { values_.clear(); }
    const std::unordered_map<int, Value>& values() const noexcept { return values_; }

    // Conversions the engine makes between colours and vectors.
    static std::optional<float> as_float(const Value& v);
    static std::optional<Color> as_color(const Value& v);
    static std::optional<Vector4> as_vector(const Value& v);
    static Texture* as_texture(const Value& v);

private:
    std::unordered_map<int, Value> values_;
};

class Shader : public Object {
    ENGINE_CLASS(Shader)
public:
    // A built-in shader, or a loaded shader asset, of that name; none for an unknown name.
    static Shader* find(std::string_view name);
    // Shader names of the engine's built-ins.
    static std::vector<std::string> builtin_names();

    // One id per property name for the whole process.
    static int property_to_id(std::string_view name);
    // The name behind an id; empty for an id never given out.
    static const std::string& property_name(int id);

    // A shader declared by a shader asset; find() sees it while it lives.
    static Ref<Shader> create(std::string name, std::vector<ShaderProperty> properties, int render_queue = 2000,
                              int pass_count = 1);
    ~Shader() override;

    int render_queue() const noexcept { return render_queue_; }
    int pass_count() const noexcept { return pass_count_; }
    bool is_supported() const noexcept { return true; }
    int property_count() const noexcept { return int(properties_.size()); }
    // The declared property at index i; none outside 0..count-1.
    const ShaderProperty* property(int i) const;
    // -1 when the shader declares no such property.
    int find_property_index(std::string_view name) const;
    const ShaderProperty* declared(int id) const;

    // Global values, read by materials that do not set the property themselves.
    static void set_global_float(int id, float v);
    static void set_global_int(int id, int v) { set_global_float(id, float(v)); }
    static void set_global_color(int id, Color c);
    static void set_global_vector(int id, Vector4 v);
    static void set_global_texture(int id, Ref<Texture> t);
    static float get_global_float(int id);
    static int get_global_int(int id);
    static Color get_global_color(int id);
    static Vector4 get_global_vector(int id);
    static Texture* get_global_texture(int id);
    static const ShaderPropertySheet& globals();
    // Forgets every global value (tests).
    static void clear_globals();

private:
    friend struct BuiltinShaders;
    Shader(std::string name, std::vector<ShaderProperty> properties, int render_queue, int pass_count);
    std::vector<ShaderProperty> properties_;
    std::unordered_map<int, int> index_by_id_;
    int render_queue_;
    int pass_count_;
    bool registered_ = false;
};

// The same set, get and has calls on materials and property blocks, by name or by id.
template <class Self>
class ShaderValues {
public:
    void set_float(int id, float v) { self().sheet().set(id, v); }
    void set_float(std::string_view n, float v) { set_float(Shader::property_to_id(n), v); }
    void set_int(int id, int v) { set_float(id, float(v)); }
    void set_int(std::string_view n, int v) { set_float(n, float(v)); }
    void set_color(int id, Color c) { self().sheet().set(id, c); }
    void set_color(std::string_view n, Color c) { set_color(Shader::property_to_id(n), c); }
    void set_vector(int id, Vector4 v) { self().sheet().set(id, v); }
    void set_vector(std::string_view n, Vector4 v) { set_vector(Shader::property_to_id(n), v); }
    void set_texture(int id, Ref<Texture> t) { self().sheet().set(id, std::move(t)); }
    void set_texture(std::string_view n, Ref<Texture> t) { set_texture(Shader::property_to_id(n), std::move(t)); }

    float get_float(std::string_view n) const { return self().get_float(Shader::property_to_id(n)); }
    int get_int(int id) const { return int(std::lround(self().get_float(id))); }
    int get_int(std::string_view n) const { return get_int(Shader::property_to_id(n)); }
    Color get_color(std::string_view n) const { return self().get_color(Shader::property_to_id(n)); }
    Vector4 get_vector(std::string_view n) const { return self().get_vector(Shader::property_to_id(n)); }
    Texture* get_texture(std::string_view n) const { return self().get_texture(Shader::property_to_id(n)); }
    bool has_property(std::string_view n) const { return self().has_property(Shader::property_to_id(n)); }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
};

class Material : public Object, public ShaderValues<Material> {
    ENGINE_CLASS(Material)
public:
    using ShaderValues::get_color;
    using ShaderValues::get_float;
    using ShaderValues::get_texture;
    using ShaderValues::get_vector;
    using ShaderValues::has_property;

    // A missing shader becomes the error shader, as the engine does.
    explicit Material(Shader* shader);
    ~Material() override;
    // Materials in memory now: what a long run watches.
    static size_t live_count() noexcept;
    // Shader, values, keywords, render queue and name of other; later changes to either stay apart.
    static Ref<Material> copy(const Material& other);

    Shader* shader() const noexcept { return shader_.get(); }
    // Keeps the values; the render queue follows the new shader.
    void set_shader(Shader* shader);

    // Unset properties read the shader's declared default, then 0 (or clear, or none).
    float get_float(int id) const;
    Color get_color(int id) const;
    Vector4 get_vector(int id) const;
    Texture* get_texture(int id) const;
    // Set on the material or declared by its shader.
    bool has_property(int id) const;

    // "_Color" and "_MainTex".
    Color color() const { return get_color(color_id()); }
    void set_main_color(Color c) { set_color(color_id(), c); }
    Texture* main_texture() const { return get_texture(main_texture_id()); }
    void set_main_texture(Ref<Texture> t) { set_texture(main_texture_id(), std::move(t)); }

    void enable_keyword(std::string_view k);
    void disable_keyword(std::string_view k);
    bool is_keyword_enabled(std::string_view k) const;
    const std::vector<std::string>& keywords() const noexcept { return keywords_; }
    void set_keywords(std::vector<std::string> keywords);

    // Values and keywords of other (the shader stays).
    void copy_properties_from(const Material& other);

    int render_queue = 2000;

    // The shared material of "UI/Default" for graphics without a material of their own.
    static Material* default_ui();

    ShaderPropertySheet& sheet() noexcept { return values_; }
    const ShaderPropertySheet& sheet() const noexcept { return values_; }

    static int color_id();
    static int main_texture_id();

private:
    Ref<Shader> shader_;
    ShaderPropertySheet values_;
    std::vector<std::string> keywords_;  // sorted, each once
};

// Values that override a renderer's materials for that renderer alone.
class MaterialPropertyBlock : public Object, public ShaderValues<MaterialPropertyBlock> {
    ENGINE_CLASS(MaterialPropertyBlock)
public:
    using ShaderValues::get_color;
    using ShaderValues::get_float;
    using ShaderValues::get_texture;
    using ShaderValues::get_vector;
    using ShaderValues::has_property;

    float get_float(int id) const;
    Color get_color(int id) const;
    Vector4 get_vector(int id) const;
    Texture* get_texture(int id) const;
    bool has_property(int id) const { return values_.has(id); }
    void clear() noexcept { values_.clear(); }
    bool is_empty() const noexcept { return values_.empty(); }

    ShaderPropertySheet& sheet() noexcept { return values_; }
    const ShaderPropertySheet& sheet() const noexcept { return values_; }

private:
    ShaderPropertySheet values_;
};

// Registers Shader, Material and MaterialPropertyBlock for documents and scripts; safe to call more than once.
void register_material_types();

}  // namespace engine
