/*
 * Renders the class registry as plain text, one block per class. describe_registry() sorts the
 * classes by name and lets describe_class() append each block to one string: a heading, then enum
 * items, constructors, members and methods.
 */
#include "engine/reflect/describe.h"

#include <algorithm>

#include <fmt/format.h>

namespace engine::reflect {

namespace {

const char* kind_word(const ClassInfo& c) {
    switch (c.kind) {
        // Reference classes split in two: those with an add_to hook are components.
        case ClassKind::Reference: return c.add_to ? "component" : "class";
        case ClassKind::Value: return "value type";
        case ClassKind::Enum: return "enum";
        case ClassKind::Static: return "static class";
    }
    return "class";
}

std::string params_text(const std::vector<TypeInfo>& params) {
    std::string s;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) s += ", ";
        s += type_name(params[i]);
    }
    return s;
}

void describe_class(std::string& out, const ClassInfo& c) {
    out += fmt::format("{} {}", kind_word(c), c.name);
    // A base with an empty name is left out, so the heading never ends in a bare colon.
    if (c.base && !c.base->name.empty()) out += " : " + c.base->name;
    if (!c.exported) out += "  (reflection only: CS.GetClass(\"" + c.name + "\"))";
    out += "\n";
    for (auto& e : c.enum_items) out += fmt::format("    {} = {}\n", e.name, e.value);
    for (auto& k : c.constructors) out += fmt::format("    new({})\n", params_text(k.params));
    for (auto& m : c.members) {
        std::string notes;
        // The first note opens the bracket and later ones add a comma, so a static member without
        // a setter gives " (static, read-only)". The bracket is closed below only if there was a
        // note.
        auto note = [&](const char* n) { notes += notes.empty() ? std::string(" (") + n : std::string(", ") + n; };
        if (m.is_static) note("static");
        if (!m.set) note("read-only");
        if (m.serialized) note("serialised");
        if (!notes.empty()) notes += ")";
        out += fmt::format("    {} {}: {}{}\n", m.is_property ? "property" : "field", m.name, type_name(m.type), notes);
    }
    for (auto& m : c.methods)
        for (auto& o : m.overloads)
            out += fmt::format("    {}{}({}) -> {}\n", m.is_static ? "static " : "", m.name, params_text(o.params),
                               type_name(o.result));
}

}  // namespace

std::string describe_registry(const Registry& registry) {
    // Sorts a list of pointers of its own, leaving the registry's order alone.
    std::vector<const ClassInfo*> classes(registry.classes().begin(), registry.classes().end());
    std::sort(classes.begin(), classes.end(), [](auto* a, auto* b) { return a->name < b->name; });
    std::string out;
    for (auto* c : classes) describe_class(out, *c);
    return out;
}

}  // namespace engine::reflect
