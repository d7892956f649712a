/*
 * Resolves a curve's class and property names to registry members, and later writes numbers
 * through them. resolve_property fills a PropertyPath in one of three shapes: the object's active
 * flag, a plain number or bool, or a number inside a value type. write_property follows that path,
 * with PoseFrame carrying the value into setters and out of getters. What resolve_property refuses
 * is what such a frame could not carry, so a mismatch shows up when names are resolved and not
 * during play.
 */
#include "engine/animation/binding.h"

#include <cctype>
#include <cmath>
#include <cstddef>

#include "engine/object/game_object.h"

namespace engine::animation_detail {

namespace {

// "m_LocalPosition" -> "localPosition"; the engine's raw euler name -> the script one.
std::string script_name(std::string_view seg) {
    std::string s(seg);
    // A bare "m_" is left alone, so a first letter remains to be lowered after the prefix is cut.
    if (s.size() > 2 && s[0] == 'm' && s[1] == '_') {
        s.erase(0, 2);
        // tolower is defined only for unsigned char values and EOF, hence the cast.
        s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    }
    if (s == "localEulerAnglesRaw" || s == "localEulerAnglesHint") s = "localEulerAngles";
    return s;
}

// Enums do not qualify, only true integers, floats and bools.
bool animatable(const reflect::TypeInfo& t) {
    return t.kind == reflect::Kind::Float || t.kind == reflect::Kind::Int || t.kind == reflect::Kind::Bool;
}

// Bools and integers as the curve's value turns into them.
double number_for(const reflect::TypeInfo& t, float v) {
    // A bool turns on only above 0.5, so exactly 0.5 is off. Integers round halves away from zero:
    // 2.5 becomes 3 and -2.5 becomes -3.
    switch (t.kind) {
        case reflect::Kind::Bool: return v > 0.5f ? 1 : 0;
        case reflect::Kind::Int: return double(std::lround(v));
        default: return v;
    }
}

// Value types up to this size are copied through a frame's own buffer.
constexpr size_t max_struct_size = 64;

// A frame over one number or one value-type instance, without allocating: curve writes run for
// every animated value every frame.
class PoseFrame final : public reflect::Frame {
public:
    double number = 0;
    bool has_struct = false;

    PoseFrame() = default;
    PoseFrame(const PoseFrame&) = delete;
    PoseFrame& operator=(const PoseFrame&) = delete;
    ~PoseFrame() override {
        // The buffer is raw storage, so the value built in it needs its destructor run by hand.
        if (has_struct) cls_->destroy(buf_);
    }
    void* data() { return buf_; }

    int arg_count() const override { return 1; }
    bool arg_bool(int) override { return number != 0; }
    int64_t arg_int(int) override { return int64_t(number); }
    double arg_float(int) override { return number; }
    std::string_view arg_string(int) override { wrong(); }
    Object* arg_object(int, const reflect::ClassInfo&) override { wrong(); }
    const void* arg_struct(int, const reflect::ClassInfo& c) override {
        // A setter asking for a value type other than the one held, or one of its bases, gets an
        // error instead of misread bytes.
        if (!has_struct || !cls_->is_a(c)) wrong();
        return buf_;
    }
    reflect::Function arg_function(int) override { wrong(); }
    reflect::Value arg_value(int, const reflect::TypeInfo&) override { wrong(); }
    void ret_none() override {}
    void ret_bool(bool v) override { number = v ? 1 : 0; }
    void ret_int(int64_t v) override { number = double(v); }
    void ret_float(double v) override { number = v; }
    void ret_string(std::string_view) override { wrong(); }
    void ret_object(Object*) override { wrong(); }
    void ret_struct(const reflect::ClassInfo& c, const void* v) override {
        if (c.size > max_struct_size || !c.copy) wrong();
        if (has_struct) cls_->destroy(buf_);
        // Cleared before the copy: if the copy throws, the destructor will not destroy a value
        // that was never built.
        has_struct = false;
        c.copy(v, buf_);
        cls_ = &c;
        has_struct = true;
    }
    void ret_value(const reflect::Value&, const reflect::TypeInfo&) override { wrong(); }

private:
    [[noreturn]] static void wrong() { throw reflect::ReflectError("an animated value must be a number or a value type"); }
    const reflect::ClassInfo* cls_ = nullptr;
    alignas(std::max_align_t) unsigned char buf_[max_struct_size];
};

}  // namespace

// Value types are turned down as well as unknown names, since a curve has to start from an object.
const reflect::ClassInfo* binding_class(std::string_view type) {
    auto* cls = reflect::Registry::instance().find(type);
    return cls && cls->kind == reflect::ClassKind::Reference ? cls : nullptr;
}

bool resolve_property(const reflect::ClassInfo& cls, std::string_view property, PropertyPath& out, std::string* why) {
    out = {};
    // Only the first dot splits: "m_LocalPosition.x" gives "localPosition" and "x", while "a.b.c"
    // would look for a field called "b.c".
    auto dot = property.find('.');
    std::string head = script_name(property.substr(0, dot));
    std::string tail = dot == std::string_view::npos ? std::string() : script_name(property.substr(dot + 1));
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (cls.is_a(reflect::class_info<GameObject>())) {
        if (tail.empty() && (head == "isActive" || head == "activeSelf" || head == "active")) {
            out.active_flag = true;
            return true;
        }
        return fail("a GameObject animates only its active flag (\"isActive\"), not '" + std::string(property) + "'");
    }
    auto* m = cls.find_member(head);
    // A getter is demanded too, because changing one field of a value type means reading the whole
    // first.
    if (!m || m->is_static || !m->get || !m->set)
        return fail(cls.name + " has no writable property '" + head + "'");
    out.member = m;
    if (tail.empty()) {
        if (!animatable(m->type)) return fail(cls.name + "." + head + " is no number: name one of its fields");
        return true;
    }
    // The same size limit as PoseFrame's buffer, so a type that passes here also fits when it is
    // written.
    if (m->type.kind != reflect::Kind::Struct || !m->type.cls || m->type.cls->size > max_struct_size)
        return fail(cls.name + "." + head + " has no field '" + tail + "'");
    auto* f = m->type.cls->find_member(tail);
    if (!f || f->is_static || !f->set || !animatable(f->type))
        return fail(m->type.cls->name + " has no number field '" + tail + "'");
    out.field = f;
    return true;
}

void write_property(const PropertyPath& p, Object* target, float value) {
    if (p.active_flag) {
        auto* go = static_cast<GameObject*>(target);
        bool on = value > 0.5f;
        // set_active is called only on a change, so a curve that holds its value does not toggle
        // the object again and again.
        if (go->active_self() != on) go->set_active(on);
        return;
    }
    if (!p.member) return;
    if (!p.field) {
        PoseFrame f;
        f.number = number_for(p.member->type, value);
        p.member->set(target, f);
        return;
    }
    // A field is changed in a copy and the whole is then set back, which goes through the member's
    // own setter. With a position of (1, 2, 3) and a curve on y at 5, the setter receives (1, 5,
    // 3).
    PoseFrame whole;
    p.member->get(target, whole);
    if (!whole.has_struct) return;
    PoseFrame f;
    f.number = number_for(p.field->type, value);
    p.field->set(whole.data(), f);
    p.member->set(target, whole);
}

}  // namespace engine::animation_detail
