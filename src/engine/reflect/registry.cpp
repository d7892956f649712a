/*
 * Answers questions about described classes at run time and moves dynamic values across the
 * boundary between scripts and native code. A process-wide registry maps names to class
 * descriptions, and lookups walk each description and usually its base chain. Reflected calls and
 * property writes first test values against the declared types, then hand them to the native
 * wrapper in a frame that the wrapper reads arguments from and appends results to. Type mismatches
 * surface as ReflectError, with the offending value described in the text. Patch slot lookup
 * instead reports failure through a null result and an optional reason.
 */
#include "engine/reflect/registry.h"

#include <fmt/format.h>

#include "engine/object/object.h"

namespace engine::reflect {

// Produces short text for error messages, not for parsing back: strings are quoted without
// escaping, and lists and maps give just their size.
std::string Value::describe() const {
    struct V {
        std::string operator()(std::monostate) const { return "none"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const Ref<Object>& o) const {
            if (!o.get()) return "none";
            auto* c = o->reflected_class();
            return fmt::format("{}({}){}", c ? c->name : "Object", o->name(), o.alive() ? "" : " destroyed");
        }
        std::string operator()(const StructValue& s) const { return s.cls ? s.cls->name : "struct"; }
        std::string operator()(const Function&) const { return "function"; }
        std::string operator()(const std::shared_ptr<List>& l) const {
            return fmt::format("list of {}", l ? l->size() : 0);
        }
        std::string operator()(const std::shared_ptr<Map>& m) const {
            return fmt::format("map of {}", m ? m->size() : 0);
        }
        std::string operator()(const std::shared_ptr<ScriptRef>&) const { return "script value"; }
    };
    return std::visit(V{}, v);
}

// These names also become part of signatures through make_signature, and find_patch_slot compares
// signatures as text. Changing a word here therefore changes the names by which scripts select
// overloads.
std::string type_name(const TypeInfo& t) {
    switch (t.kind) {
        case Kind::Void: return "void";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "number";
        case Kind::String: return "string";
        case Kind::Bytes: return "bytes";
        case Kind::Enum:
        case Kind::Struct:
        case Kind::Object: return t.cls && !t.cls->name.empty() ? t.cls->name : "object";
        case Kind::Function: return "function";
        case Kind::List: return "list<" + (t.elem ? type_name(*t.elem) : std::string("any")) + ">";
        case Kind::Map: return "map<" + (t.elem ? type_name(*t.elem) : std::string("any")) + ">";
        case Kind::Dynamic: return "any";
        case Kind::Script: return "table";
    }
    return "?";
}

// Classes are compared by address, and a class counts as being itself.
bool ClassInfo::is_a(const ClassInfo& other) const {
    for (auto* c = this; c; c = c->base)
        if (c == &other) return true;
    return false;
}

// The nearest class wins, so a derived member hides a base member of the same name. The pointer
// refers into the class description and dies when that class is registered again.
const MemberInfo* ClassInfo::find_member(std::string_view n) const {
    for (auto* c = this; c; c = c->base)
        for (auto& m : c->members)
            if (m.name == n) return &m;
    return nullptr;
}

const MethodInfo* ClassInfo::find_method(std::string_view n) const {
    for (auto* c = this; c; c = c->base)
        for (auto& m : c->methods)
            if (m.name == n) return &m;
    return nullptr;
}

// Looks at this class's own items and, unlike the member and method lookups, does not continue
// into bases.
const EnumItem* ClassInfo::find_enum(std::string_view n) const {
    for (auto& e : enum_items)
        if (e.name == n) return &e;
    return nullptr;
}

// Considers members described on this class itself, not inherited ones, so a base method has to be
// patched through the base class. Returns null on failure and writes the reason to why when the
// caller supplied it.
PatchSlot* ClassInfo::find_patch_slot(std::string_view member, std::string* why) const {
    auto fail = [&](std::string reason) -> PatchSlot* {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (!patchable) return fail(name + " has no patch slots");
    auto paren = member.find('(');
    // "Damage(int,bool)" gives base_name "Damage" and with_sig true. Without a parenthesis paren
    // is npos, so substr keeps the whole text.
    std::string_view base_name = member.substr(0, paren);
    bool with_sig = paren != std::string_view::npos;

    auto pick = [&](const std::vector<Overload>& overloads) -> PatchSlot* {
        const Overload* found = nullptr;
        std::string all;
        for (auto& o : overloads) {
            all += all.empty() ? o.signature : ", " + o.signature;
            if (with_sig ? o.signature == member : true) {
                // Overloads that fill in left-out arguments share the slot of the full one.
                if (found && !with_sig && found->slot == o.slot) continue;
                // A bare name is accepted while all its overloads lead to one slot; a second,
                // different slot makes it ambiguous.
                if (found && !with_sig)
                    return fail(fmt::format("{}.{} is overloaded, name one of: {}", name, member, [&] {
                        std::string l;
                        for (auto& x : overloads) l += (l.empty() ? "" : ", ") + x.signature;
                        return l;
                    }()));
                found = &o;
            }
        }
        if (!found) return fail(fmt::format("{} has no {}; it has: {}", name, member, all));
        // A slot can exist without the function's body testing it. Refusing here keeps a script
        // from filling a slot that would have no effect.
        if (!found->slot || !found->slot->declared())
            return fail(fmt::format("{}.{} has no patch slot", name, found->signature));
        return found->slot;
    };

    if (base_name == ".ctor") {
        if (constructors.empty()) return fail(name + " has no constructors");
        return pick(constructors);
    }
    // Methods are tried before accessors, so a method really named "get_hp" takes precedence over
    // the getter of a property "hp".
    for (auto& m : methods)
        if (m.name == base_name) return pick(m.overloads);
    bool getter = base_name.starts_with("get_"), setter = base_name.starts_with("set_");
    if (getter || setter) {
        // Both prefixes are four characters long, so one offset serves getters and setters.
        auto prop = base_name.substr(4);
        for (auto& m : members) {
            if (m.name != prop || !m.is_property) continue;
            PatchSlot* slot = getter ? m.get_slot : m.set_slot;
            if (!slot) return fail(fmt::format("{}.{} has no accessor {}", name, prop, base_name));
            // Slot names have the form "Class.member(signature)". Asking for "set_hp(int)" thus
            // needs a slot name ending in ".set_hp(int)"; the dot makes the comparison cover the
            // whole member name.
            if (with_sig && !slot->name.ends_with("." + std::string(member)))
                return fail(fmt::format("{}: no accessor {}, the accessor is {}", name, member, slot->name));
            if (!slot->declared()) return fail(fmt::format("{}.{} has no patch slot", name, base_name));
            return slot;
        }
    }
    return fail(fmt::format("{} declares no member {}", name, member));
}

// Reports a missing slot and an undeclared one alike. A class that opted out of patching yields an
// empty list.
std::vector<std::string> ClassInfo::members_without_slot() const {
    std::vector<std::string> out;
    if (!patchable) return out;
    auto check = [&](const PatchSlot* slot, const std::string& sig) {
        if (!slot || !slot->declared()) out.push_back(name + "." + sig);
    };
    for (auto& o : constructors) check(o.slot, o.signature);
    for (auto& m : methods)
        for (auto& o : m.overloads) check(o.slot, o.signature);
    for (auto& m : members) {
        if (!m.is_property) continue;
        check(m.get_slot, "get_" + m.name);
        // A read-only property has no setter to patch, so it is not reported for lacking one.
        if (m.set) check(m.set_slot, "set_" + m.name);
    }
    return out;
}

// Orders members from the root base down to this class, each class in its own order. With C
// derived from B derived from A, chain is C, B, A and the reverse walk emits A's members first.
std::vector<const MemberInfo*> ClassInfo::serialized_members() const {
    std::vector<const ClassInfo*> chain;
    for (auto* c = this; c; c = c->base) chain.push_back(c);
    std::vector<const MemberInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (auto& m : (*it)->members)
            if (m.serialized) out.push_back(&m);
    return out;
}


namespace {
// A value-type instance on the heap, made by init (construct or copy) and destroyed with the value.
template <class Init>
StructValue boxed(const ClassInfo& ci, Init init) {
    // This is raw storage; the object begins to exist when init succeeds. If init throws, the
    // memory is freed without calling destroy, since there is nothing complete to destroy.
    void* mem = ::operator new(ci.size);
    try {
        init(mem);
    } catch (...) {
        ::operator delete(mem);
        throw;
    }
    const ClassInfo* c = &ci;
    // The deleter keeps a pointer to the class description, which must therefore outlive every
    // value made from it. Should shared_ptr fail to allocate its own bookkeeping, it runs this
    // deleter itself, so the instance does not leak.
    return {c, std::shared_ptr<void>(mem, [c](void* p) {
                c->destroy(p);
                ::operator delete(p);
            })};
}
}  // namespace

StructValue ClassInfo::make_struct() const {
    if (kind != ClassKind::Value || !construct) throw ReflectError(name + " is not a constructible value type");
    return boxed(*this, [this](void* at) { construct(at); });
}

// The source must be a live instance of this class; its type cannot be checked through a void
// pointer.
StructValue ClassInfo::copy_struct(const void* from) const {
    return boxed(*this, [this, from](void* at) { copy(from, at); });
}

// Being a function-local static, the registry is built on first use, so initialisers that run
// before main can register classes in any order.
Registry& Registry::instance() {
    static Registry r;
    return r;
}

const ClassInfo* Registry::find(std::string_view name) const {
    auto it = by_name_.find(std::string(name));
    return it == by_name_.end() ? nullptr : it->second;
}

// Stores the address rather than a copy, so cls must stay alive as long as the registry is used.
// Re-registering invalidates pointers previously obtained from the cleared lists.
void Registry::add(ClassInfo& cls) {
    if (cls.registered) {
        // A second registration of the same class starts its description over.
        cls.constructors.clear();
        cls.members.clear();
        cls.methods.clear();
        cls.enum_items.clear();
    } else {
        // Appending on first registration alone keeps each class in order_ once, at its original
        // position.
        order_.push_back(&cls);
    }
    cls.registered = true;
    by_name_[cls.name] = &cls;
}

// ---- conversions ----

bool Traits<bool>::from_value(const Value& v) {
    // Conversion is strict: a number is not taken as a truth value, while none becomes false. The
    // conversions below likewise map none to an empty result.
    if (auto p = v.get_if<bool>()) return *p;
    if (v.is_none()) return false;
    throw ReflectError("expected a bool, got " + v.describe());
}

std::string Traits<std::string>::from_value(const Value& v) {
    if (auto p = v.get_if<std::string>()) return *p;
    if (v.is_none()) return {};
    throw ReflectError("expected a string, got " + v.describe());
}

Function Traits<Function>::from_value(const Value& v) {
    if (auto p = v.get_if<Function>()) return *p;
    if (v.is_none()) return {};
    throw ReflectError("expected a function, got " + v.describe());
}

std::shared_ptr<ScriptRef> Traits<std::shared_ptr<ScriptRef>>::from_value(const Value& v) {
    if (auto p = v.get_if<std::shared_ptr<ScriptRef>>()) return *p;
    if (v.is_none()) return {};
    throw ReflectError("expected a script value, got " + v.describe());
}

namespace detail {

// None and an empty reference both give null without a type check, so callers must be ready for
// null.
Object* object_from_value(const Value& v, const ClassInfo& cls) {
    if (v.is_none()) return nullptr;
    auto p = v.get_if<Ref<Object>>();
    if (!p) throw ReflectError("expected " + cls.name + ", got " + v.describe());
    Object* o = p->get();
    if (!o) return nullptr;
    auto* c = o->reflected_class();
    // The registered base chain is tried first; is_instance, where the class provides it, can
    // still accept an object whose reflected class is missing or not linked to cls.
    bool ok = (c && c->is_a(cls)) || (cls.is_instance && cls.is_instance(o));
    if (!ok) throw ReflectError("expected " + cls.name + ", got " + v.describe());
    return o;
}

// Name "Damage" with an int and a bool gives "Damage(int,bool)", and a by-reference int appears as
// "ref int". There is no space after the comma, so lookups must be spelled the same way.
std::string make_signature(std::string_view name, const std::vector<TypeInfo>& params) {
    std::string s(name);
    s += '(';
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) s += ',';
        if (params[i].by_ref) s += "ref ";
        s += type_name(params[i]);
    }
    s += ')';
    return s;
}

// Finds or creates the entry that gathers a name's overloads. Static and instance methods sharing
// a name get separate entries.
MethodInfo& method_slot(ClassInfo& ci, const std::string& name, bool is_static) {
    for (auto& m : ci.methods)
        if (m.name == name && m.is_static == is_static) return m;
    ci.methods.push_back({name, is_static, {}});
    return ci.methods.back();
}

}  // namespace detail

// Checks the outer kind only: list and map elements are not examined. None passes for strings,
// objects, functions and containers, but not for bools, numbers, enums or structs.
bool value_matches(const Value& v, const TypeInfo& t) {
    switch (t.kind) {
        case Kind::Void: return false;
        case Kind::Bool: return v.is<bool>();
        case Kind::Int:
            if (v.is<int64_t>()) return true;
            // A whole-valued double passes as an int: 3.0 survives the round trip through int64_t,
            // while 3.5 comes back as 3.0 and is refused.
            if (auto d = v.get_if<double>()) return *d == double(int64_t(*d));
            return false;
        case Kind::Enum: return v.is<int64_t>();
        case Kind::Float: return v.is_number();
        case Kind::String:
        case Kind::Bytes: return v.is<std::string>() || v.is_none();
        case Kind::Struct: {
            auto s = v.get_if<StructValue>();
            return s && s->cls && t.cls && s->cls->is_a(*t.cls);
        }
        case Kind::Object: {
            if (v.is_none()) return true;
            auto o = v.get_if<Ref<Object>>();
            if (!o) return false;
            if (!o->get() || !t.cls) return true;
            auto* c = (*o)->reflected_class();
            return (c && c->is_a(*t.cls)) || (t.cls->is_instance && t.cls->is_instance(o->get()));
        }
        case Kind::Function: return v.is<Function>() || v.is_none();
        case Kind::List: return v.is<std::shared_ptr<List>>() || v.is_none();
        case Kind::Map: return v.is<std::shared_ptr<Map>>() || v.is_none();
        case Kind::Dynamic:
        case Kind::Script: return true;
    }
    return false;
}

// ---- ValueFrame ----

const Value& ValueFrame::at(int i) const {
    // The shared static gives out-of-range reads something to refer to after return. A left-out
    // argument therefore reads as none instead of failing.
    static const Value none;
    return i >= 0 && size_t(i) < args_.size() ? args_[size_t(i)] : none;
}

bool ValueFrame::arg_bool(int i) { return Traits<bool>::from_value(at(i)); }
int64_t ValueFrame::arg_int(int i) { return Traits<int64_t>::from_value(at(i)); }
double ValueFrame::arg_float(int i) { return Traits<double>::from_value(at(i)); }

// The view points into the string held by the frame, so it must not be used after the frame is
// gone.
std::string_view ValueFrame::arg_string(int i) {
    const Value& v = at(i);
    if (auto p = v.get_if<std::string>()) return *p;
    if (v.is_none()) return {};
    throw ReflectError("expected a string, got " + v.describe());
}

Object* ValueFrame::arg_object(int i, const ClassInfo& cls) { return detail::object_from_value(at(i), cls); }

// Unlike objects, a struct has no null form, so none throws. The returned pointer is borrowed from
// the argument and shares its lifetime.
const void* ValueFrame::arg_struct(int i, const ClassInfo& cls) {
    auto s = at(i).get_if<StructValue>();
    if (!s || !s->cls || !s->cls->is_a(cls)) throw ReflectError("expected " + cls.name + ", got " + at(i).describe());
    return s->data.get();
}

Function ValueFrame::arg_function(int i) { return Traits<Function>::from_value(at(i)); }
Value ValueFrame::arg_value(int i, const TypeInfo&) { return at(i); }

// Adds no result at all, which get_member later turns into a none value.
void ValueFrame::ret_none() {}
void ValueFrame::ret_bool(bool v) { results_.emplace_back(v); }
void ValueFrame::ret_int(int64_t v) { results_.emplace_back(v); }
void ValueFrame::ret_float(double v) { results_.emplace_back(v); }
void ValueFrame::ret_string(std::string_view v) { results_.emplace_back(std::string(v)); }
void ValueFrame::ret_object(Object* v) { results_.emplace_back(Ref<Object>(v)); }
// Copies the instance onto the heap, so the wrapper may pass the address of a local.
void ValueFrame::ret_struct(const ClassInfo& cls, const void* v) { results_.emplace_back(cls.copy_struct(v)); }
void ValueFrame::ret_value(const Value& v, const TypeInfo&) { results_.push_back(v); }

Value get_member(const MemberInfo& m, void* self) {
    ValueFrame f({});
    m.get(self, f);
    return f.results().empty() ? Value() : std::move(f.results()[0]);
}

// Both checks come before the setter runs, so a refused value leaves the object untouched. The
// caller must pass a self that fits the class owning m.
void set_member(const MemberInfo& m, void* self, Value v) {
    if (!m.set) throw ReflectError(m.name + " is read-only");
    if (!value_matches(v, m.type))
        throw ReflectError(fmt::format("{} expects {}, got {}", m.name, type_name(m.type), v.describe()));
    ValueFrame f({std::move(v)});
    m.set(self, f);
}

std::vector<Value> call(const Overload& o, void* self, std::vector<Value> args) {
    // With three parameters of which two are required, two or three arguments pass, while one or
    // four throw. The upper bound also keeps the index into o.params valid in the loop below.
    if (int(args.size()) < o.required_args() || args.size() > o.params.size())
        throw ReflectError(fmt::format("{} takes {} arguments, got {}", o.signature, o.params.size(), args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        if (!value_matches(args[i], o.params[i]))
            throw ReflectError(fmt::format("{}: argument {} expects {}, got {}", o.signature, i + 1,
                                           type_name(o.params[i]), args[i].describe()));
    ValueFrame f(std::move(args));
    o.invoke(self, f);
    return std::move(f.results());
}

}  // namespace engine::reflect

namespace engine::reflect::detail {

// Adds the slot's name so the message tells which patched function got the bad result. It has to
// throw on every path, because the callers in patch.h return nothing after it.
void patch_result_error(const PatchSlot& slot, const ReflectError& e) {
    throw ReflectError(fmt::format("patch of {} returned a wrong type: {}", slot.name, e.what()));
}

}  // namespace engine::reflect::detail
