#include "engine/scene/document.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <unordered_map>

#include "engine/math/math.h"
#include "engine/object/rect_transform.h"

namespace engine {

namespace {

AssetResolver& resolver() {
    static AssetResolver r;
    return r;
}

using Json = rapidjson::Value;
using reflect::Kind;
using reflect::TypeInfo;
using reflect::Value;

struct Builder {
    std::string origin;
    std::unordered_map<int64_t, Ref<Object>> ids;
    struct Fill {
        Component* target;
        const Json* fields;
        std::string place;
    };
    std::vector<Fill> fills;
    std::vector<Ref<GameObject>> created_roots;
    bool resolve_assets = true;

    [[noreturn]] void fail(const std::string& place, const std::string& what) const {
        throw DocumentError(fmt::format("{}: {}: {}", origin, place, what));
    }

    void register_id(const Json& node, const std::string& place, Object* o) {
        auto it = node.FindMember("id");
        if (it == node.MemberEnd()) return;
        if (!it->value.IsInt64()) fail(place, "\"id\" must be an integer");
        if (!ids.emplace(it->value.GetInt64(), Ref<Object>(o)).second)
            fail(place, fmt::format("the id {} is used twice", it->value.GetInt64()));
    }

    static Vector3 vec3(const Builder& b, const Json& j, const std::string& place, Vector3 dflt) {
        if (!j.IsArray() || j.Size() != 3) b.fail(place, "expected an array of 3 numbers");
        for (auto& e : j.GetArray())
            if (!e.IsNumber()) b.fail(place, "expected an array of 3 numbers");
        (void)dflt;
        return {j[0].GetFloat(), j[1].GetFloat(), j[2].GetFloat()};
    }

    Ref<GameObject> build_object(const Json& node, const std::string& place, Transform* parent) {
        if (!node.IsObject()) fail(place, "an object must be a JSON object");
        std::string name = "GameObject";
        if (auto it = node.FindMember("name"); it != node.MemberEnd()) {
            if (!it->value.IsString()) fail(place, "\"name\" must be a string");
            name = it->value.GetString();
        }
        bool rect = false;
        auto tnode = node.FindMember("transform");
        if (tnode != node.MemberEnd() && tnode->value.IsObject())
            if (auto r = tnode->value.FindMember("rect"); r != tnode->value.MemberEnd()) {
                if (!r->value.IsBool()) fail(place + ".transform", "\"rect\" must be a bool");
                rect = r->value.GetBool();
            }
        auto go = GameObject::create_detached(name, rect);
        if (!parent) created_roots.push_back(go);
        register_id(node, place, go.get());
        if (auto it = node.FindMember("active"); it != node.MemberEnd()) {
            if (!it->value.IsBool()) fail(place, "\"active\" must be a bool");
            go->set_active(it->value.GetBool());
        }
        if (auto it = node.FindMember("layer"); it != node.MemberEnd()) {
            if (!it->value.IsInt() || it->value.GetInt() < 0 || it->value.GetInt() > 31)
                fail(place, "\"layer\" must be an integer from 0 to 31");
            go->set_layer(it->value.GetInt());
        }
        if (auto it = node.FindMember("hideFlags"); it != node.MemberEnd()) {
            if (!it->value.IsUint()) fail(place, "\"hideFlags\" must be an unsigned integer");
            go->set_hide_flags(it->value.GetUint());
        }
        if (parent) go->transform()->set_parent(parent, false);
        if (auto it = node.FindMember("transform"); it != node.MemberEnd()) {
            const Json& t = it->value;
            std::string tp = place + ".transform";
            if (!t.IsObject()) fail(tp, "expected a JSON object");
            register_id(t, tp, go->transform());
            if (auto p = t.FindMember("position"); p != t.MemberEnd())
                go->transform()->set_local_position(vec3(*this, p->value, tp + ".position", {}));
            if (auto p = t.FindMember("rotation"); p != t.MemberEnd())
                go->transform()->set_local_euler_angles(vec3(*this, p->value, tp + ".rotation", {}));
            if (auto p = t.FindMember("scale"); p != t.MemberEnd())
                go->transform()->set_local_scale(vec3(*this, p->value, tp + ".scale", Vector3::one()));
            if (auto* rt = dynamic_cast<RectTransform*>(go->transform())) {
                auto v2 = [&](const char* key, Vector2& out) {
                    auto p = t.FindMember(key);
                    if (p == t.MemberEnd()) return;
                    if (!p->value.IsArray() || p->value.Size() != 2 || !p->value[0].IsNumber() || !p->value[1].IsNumber())
                        fail(tp + "." + key, "expected an array of 2 numbers");
                    out = {p->value[0].GetFloat(), p->value[1].GetFloat()};
                };
                v2("anchorMin", rt->anchor_min);
                v2("anchorMax", rt->anchor_max);
                v2("pivot", rt->pivot);
                v2("anchoredPosition", rt->anchored_position);
                v2("sizeDelta", rt->size_delta);
            }
        }
        if (auto it = node.FindMember("components"); it != node.MemberEnd()) {
            if (!it->value.IsArray()) fail(place, "\"components\" must be an array");
            int i = 0;
            for (auto& c : it->value.GetArray()) build_component(*go, c, fmt::format("{}.components[{}]", place, i++));
        }
        if (auto it = node.FindMember("children"); it != node.MemberEnd()) {
            if (!it->value.IsArray()) fail(place, "\"children\" must be an array");
            int i = 0;
            for (auto& c : it->value.GetArray())
                build_object(c, fmt::format("{}.children[{}]", place, i++), go->transform());
        }
        return go;
    }

    void build_component(GameObject& go, const Json& node, const std::string& place) {
        if (!node.IsObject()) fail(place, "a component must be a JSON object");
        auto t = node.FindMember("type");
        if (t == node.MemberEnd() || !t->value.IsString()) fail(place, "a component needs a \"type\" string");
        std::string type = t->value.GetString();
        auto* cls = reflect::Registry::instance().find(type);
        if (!cls) fail(place, fmt::format("unknown component type '{}'", type));
        if (!cls->add_to) fail(place, fmt::format("'{}' is not a component type", type));
        if (cls->is_a(reflect::class_info<Transform>()))
            fail(place, fmt::format("'{}' comes with every object; set it through \"transform\"", type));
        Component* c = cls->add_to(go);
        register_id(node, place, c);
        if (auto e = node.FindMember("enabled"); e != node.MemberEnd()) {
            if (!e->value.IsBool()) fail(place, "\"enabled\" must be a bool");
            if (!c->is_behaviour()) fail(place, fmt::format("'{}' cannot be disabled", type));
            static_cast<Behaviour*>(c)->set_enabled(e->value.GetBool());
        }
        if (auto f = node.FindMember("fields"); f != node.MemberEnd()) {
            if (!f->value.IsObject()) fail(place, "\"fields\" must be a JSON object");
            fills.push_back({c, &f->value, place + ".fields"});
        }
    }

    void fill(const Fill& f) {
        auto* cls = f.target->reflected_class();
        for (auto& m : f.fields->GetObject()) {
            std::string name = m.name.GetString();
            std::string place = f.place + "." + name;
            auto* member = cls->find_member(name);
            if (!member || !member->serialized || member->is_static || !member->set)
                fail(place, fmt::format("'{}' has no serialised field '{}'", cls->name, name));
            Value v = to_value(m.value, member->type, place);
            try {
                reflect::set_member(*member, static_cast<Object*>(f.target), std::move(v));
            } catch (const std::exception& e) {
                fail(place, e.what());
            }
        }
    }

    Value to_struct(const Json& j, const reflect::ClassInfo& cls, const std::string& place) {
        auto sv = cls.make_struct();
        std::vector<const reflect::MemberInfo*> fields;
        for (auto& m : cls.members)
            if (!m.is_static && m.set) fields.push_back(&m);
        auto set = [&](const reflect::MemberInfo& m, const Json& e, const std::string& p) {
            try {
                reflect::set_member(m, sv.data.get(), to_value(e, m.type, p));
            } catch (const DocumentError&) {
                throw;
            } catch (const std::exception& ex) {
                fail(p, ex.what());
            }
        };
        if (j.IsArray()) {
            if (j.Size() > fields.size()) fail(place, fmt::format("{} has {} fields", cls.name, fields.size()));
            for (rapidjson::SizeType i = 0; i < j.Size(); ++i) set(*fields[i], j[i], fmt::format("{}[{}]", place, i));
        } else if (j.IsObject()) {
            for (auto& m : j.GetObject()) {
                auto* member = cls.find_member(m.name.GetString());
                if (!member || member->is_static || !member->set)
                    fail(place, fmt::format("'{}' has no field '{}'", cls.name, m.name.GetString()));
                set(*member, m.value, place + "." + m.name.GetString());
            }
        } else {
            fail(place, fmt::format("expected {} as an array or an object", cls.name));
        }
        return Value(std::move(sv));
    }

    Value to_object(const Json& j, const reflect::ClassInfo& cls, const std::string& place) {
        if (j.IsNull()) return Value();
        if (!j.IsObject()) fail(place, fmt::format("expected {{\"ref\": id}} or {{\"asset\": path}} for {}", cls.name));
        if (auto r = j.FindMember("ref"); r != j.MemberEnd()) {
            if (!r->value.IsInt64()) fail(place, "\"ref\" must be an integer id");
            auto it = ids.find(r->value.GetInt64());
            if (it == ids.end()) fail(place, fmt::format("the reference {} does not resolve", r->value.GetInt64()));
            Object* o = it->second.get();
            auto* oc = o->reflected_class();
            if (oc && oc->is_a(cls)) return Value(Ref<Object>(o));
            // A component field given an object takes that object's component, and the reverse.
            if (auto* go = dynamic_cast<GameObject*>(o)) {
                if (auto* c = go->get_component(cls)) return Value(Ref<Object>(c));
            } else if (auto* c = dynamic_cast<Component*>(o)) {
                auto* goc = &reflect::class_info<GameObject>();
                if (goc->is_a(cls)) return Value(Ref<Object>(c->game_object()));
                if (auto* other = c->game_object()->get_component(cls)) return Value(Ref<Object>(other));
            }
            fail(place, fmt::format("the reference {} is not a {}", r->value.GetInt64(), cls.name));
        }
        if (auto a = j.FindMember("asset"); a != j.MemberEnd()) {
            if (!a->value.IsString()) fail(place, "\"asset\" must be a path");
            if (!resolve_assets) return Value();
            auto obj = resolve_asset(a->value.GetString(), cls);
            if (!obj) fail(place, fmt::format("the asset '{}' ({}) was not found", a->value.GetString(), cls.name));
            return Value(std::move(obj));
        }
        fail(place, "expected {\"ref\": id} or {\"asset\": path}");
    }

    Value to_value(const Json& j, const TypeInfo& t, const std::string& place) {
        switch (t.kind) {
            case Kind::Bool:
                if (!j.IsBool()) fail(place, "expected a bool");
                return Value(j.GetBool());
            case Kind::Int:
                if (!j.IsInt64()) fail(place, "expected an integer");
                return Value(j.GetInt64());
            case Kind::Float:
                if (!j.IsNumber()) fail(place, "expected a number");
                return Value(j.GetDouble());
            case Kind::String:
            case Kind::Bytes:
                if (!j.IsString()) fail(place, "expected a string");
                return Value(std::string(j.GetString(), j.GetStringLength()));
            case Kind::Enum:
                if (j.IsInt64()) return Value(j.GetInt64());
                if (j.IsString() && t.cls) {
                    if (auto* e = t.cls->find_enum(j.GetString())) return Value(e->value);
                    fail(place, fmt::format("'{}' is not an item of {}", j.GetString(), t.cls->name));
                }
                fail(place, "expected an enum item name or integer");
            case Kind::Struct: return to_struct(j, *t.cls, place);
            case Kind::Object: return to_object(j, *t.cls, place);
            case Kind::List: {
                if (!j.IsArray()) fail(place, "expected an array");
                reflect::List l;
                l.reserve(j.Size());
                for (rapidjson::SizeType i = 0; i < j.Size(); ++i)
                    l.push_back(to_value(j[i], *t.elem, fmt::format("{}[{}]", place, i)));
                return Value(std::move(l));
            }
            default: fail(place, fmt::format("a {} cannot be stored in a document", reflect::type_name(t)));
        }
    }
};

}  // namespace

void set_asset_resolver(AssetResolver r) { resolver() = std::move(r); }

Ref<Object> resolve_asset(std::string_view path, const reflect::ClassInfo& cls) {
    return resolver() ? resolver()(path, cls) : Ref<Object>();
}

namespace {

std::vector<Ref<GameObject>> read_document(std::string_view json, std::string_view origin, bool resolve_assets) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError())
        throw DocumentError(fmt::format("{}: not valid JSON at offset {}: {}", origin, doc.GetErrorOffset(),
                                        rapidjson::GetParseError_En(doc.GetParseError())));
    Builder b;
    b.origin = std::string(origin);
    b.resolve_assets = resolve_assets;
    try {
        if (!doc.IsObject()) b.fail("top", "a document must be a JSON object");
        auto objs = doc.FindMember("objects");
        if (objs == doc.MemberEnd() || !objs->value.IsArray()) b.fail("top", "a document needs an \"objects\" array");
        int i = 0;
        for (auto& o : objs->value.GetArray()) b.build_object(o, fmt::format("objects[{}]", i++), nullptr);
        for (auto& f : b.fills) b.fill(f);
    } catch (...) {
        for (auto& r : b.created_roots) destroy_immediate(r.get());
        throw;
    }
    return b.created_roots;
}

}  // namespace

std::vector<Ref<GameObject>> build_document(std::string_view json, std::string_view origin) {
    return read_document(json, origin, true);
}

void check_document(std::string_view json, std::string_view origin) {
    for (auto& r : read_document(json, origin, false)) destroy_immediate(r.get());
}

}  // namespace engine
