#include "engine/animation/binding.h"

#include <cctype>
#include <cmath>

#include "engine/object/game_object.h"

namespace engine::animation_detail {

namespace {

// "m_LocalPosition" -> "localPosition"; the engine's raw euler name -> the script one.
std::string script_name(std::string_view seg) {
    std::string s(seg);
    if (s.size() > 2 && s[0] == 'm' && s[1] == '_') {
        s.erase(0, 2);
        s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    }
    if (s == "localEulerAnglesRaw" || s == "localEulerAnglesHint") s = "localEulerAngles";
    return s;
}

bool animatable(const reflect::TypeInfo& t) {
    return t.kind == reflect::Kind::Float || t.kind == reflect::Kind::Int || t.kind == reflect::Kind::Bool;
}

reflect::Value number_for(const reflect::TypeInfo& t, float v) {
    switch (t.kind) {
        case reflect::Kind::Bool: return reflect::Value(v > 0.5f);
        case reflect::Kind::Int: return reflect::Value(int64_t(std::lround(v)));
        default: return reflect::Value(double(v));
    }
}

}  // namespace

const reflect::ClassInfo* binding_class(std::string_view type) {
    auto* cls = reflect::Registry::instance().find(type);
    return cls && cls->kind == reflect::ClassKind::Reference ? cls : nullptr;
}

bool resolve_property(const reflect::ClassInfo& cls, std::string_view property, PropertyPath& out, std::string* why) {
    out = {};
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
    if (!m || m->is_static || !m->get || !m->set)
        return fail(cls.name + " has no writable property '" + head + "'");
    out.member = m;
    if (tail.empty()) {
        if (!animatable(m->type)) return fail(cls.name + "." + head + " is no number: name one of its fields");
        return true;
    }
    if (m->type.kind != reflect::Kind::Struct || !m->type.cls)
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
        if (go->active_self() != on) go->set_active(on);
        return;
    }
    if (!p.member) return;
    if (!p.field) {
        reflect::set_member(*p.member, target, number_for(p.member->type, value));
        return;
    }
    auto whole = reflect::get_member(*p.member, target);
    auto* sv = whole.get_if<reflect::StructValue>();
    if (!sv || !sv->data) return;
    reflect::set_member(*p.field, sv->data.get(), number_for(p.field->type, value));
    reflect::set_member(*p.member, target, std::move(whole));
}

}  // namespace engine::animation_detail
