/*
 * Turns JSON text into detached game objects in two passes. The first walks the object tree,
 * creates objects and components, applies transforms and flags, and records ids and each
 * component's "fields". The second fills those fields through reflection, so a reference may point
 * to something that comes later in the text. One Builder carries the ids, the waiting fills, the
 * roots and the places for error messages through both passes. When either pass throws,
 * read_document destroys the roots made so far and passes the error on. fill_fields runs just the
 * filling, on an object that already exists.
 */
#include "engine/scene/document.h"

#include <fmt/format.h>

#include <unordered_map>

#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/math/math.h"
#include "engine/object/rect_transform.h"

namespace engine {

namespace {

// Built on first use, so it can be set during static initialisation. It holds no function until
// set_asset_resolver gives it one, which resolve_asset tests for.
AssetResolver& resolver() {
    static AssetResolver r;
    return r;
}

using Json = rapidjson::Value;
using reflect::Kind;
using reflect::TypeInfo;
using reflect::Value;

// Where a value lies in the document, kept as a link to where its parent lies: the text is only
// made when an error is reported, so a deep document costs no text per level.
using Place = int;  // index into Builder::places; -1 is above the top
// The key is a view of text owned elsewhere (the parsed JSON, a literal or the caller's place),
// which must outlive the Builder's use of it. Steps are only appended, so a Place stays a valid
// index while the vector grows.
struct PlaceStep {
    Place up;
    std::string_view key;  // ".key" when not empty
    int64_t index;         // "[index]" when not negative
};

struct Builder {
    std::string origin;
    // One set of ids for objects, their transforms and their components. It is complete only after
    // build_objects returns, which is why references are looked up in the filling pass.
    std::unordered_map<int64_t, Ref<Object>> ids;
    struct Fill {
        Component* target;
        // Points into the parsed document, which has to stay alive and unchanged until the fills
        // have run.
        const Json* fields;
        Place place;
    };
    std::vector<Fill> fills;
    // Objects without a parent, in document order: both the result and the list that is destroyed
    // on failure.
    std::vector<Ref<GameObject>> created_roots;
    // When false, an asset path is checked to be a string but not looked up, and the field
    // receives an empty value.
    bool resolve_assets = true;
    std::vector<PlaceStep> places;

    Place at(Place up, std::string_view key, int64_t index = -1) {
        places.push_back({up, key, index});
        return Place(places.size() - 1);
    }
    Place at(Place up, int64_t index) { return at(up, {}, index); }

    // Follows the links from the innermost step to the top, then writes them in reverse. The steps
    // "objects", index 0, "transform" and "position" give "objects[0].transform.position": a dot
    // goes before a key unless it comes first, and none before an index.
    std::string text_of(Place p) const {
        std::vector<const PlaceStep*> chain;
        for (; p >= 0; p = places[size_t(p)].up) chain.push_back(&places[size_t(p)]);
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!(*it)->key.empty()) {
                if (!out.empty()) out += '.';
                out += clip_for_log((*it)->key);
            }
            if ((*it)->index >= 0) out += fmt::format("[{}]", (*it)->index);
        }
        return out;
    }

    // Does not return, so code after a failed check can rely on the condition, and a function that
    // yields a value may end with this call.
    [[noreturn]] void fail(Place place, const std::string& what) const {
        throw DocumentError(fmt::format("{}: {}: {}", origin, text_of(place), what));
    }

    static std::string_view key_of(const Json& name) { return {name.GetString(), name.GetStringLength()}; }

    // An id is optional, but must be an integer that fits 64 bits. emplace leaves an existing
    // entry alone and reports it, so a second use of an id is an error instead of silently
    // redirecting earlier references.
    void register_id(const Json& node, Place place, Object* o) {
        auto it = node.FindMember("id");
        if (it == node.MemberEnd()) return;
        if (!it->value.IsInt64()) fail(place, "\"id\" must be an integer");
        if (!ids.emplace(it->value.GetInt64(), Ref<Object>(o)).second)
            fail(place, fmt::format("the id {} is used twice", it->value.GetInt64()));
    }

    // The checks come before the reads because RapidJSON's getters require the matching type.
    // Integers count as numbers, so [0, 1, 0] is accepted.
    Vector3 vec3(const Json& j, Place place) const {
        if (!j.IsArray() || j.Size() != 3) fail(place, "expected an array of 3 numbers");
        for (auto& e : j.GetArray())
            if (!e.IsNumber()) fail(place, "expected an array of 3 numbers");
        return {j[0].GetFloat(), j[1].GetFloat(), j[2].GetFloat()};
    }

    // Depth first in document order, without recursion: a deep hierarchy costs heap, not stack.
    void build_objects(const Json& list, Place list_place) {
        // An object still to be built. The parent is null for a root; otherwise it has already
        // been built and is held through its root in created_roots.
        struct Pending {
            const Json* node;
            Place place;
            Transform* parent;
        };
        std::vector<Pending> todo;
        auto push_children = [&](const Json& array, Place array_place, Transform* parent) {
            // Pushed last to first, because the stack hands back the newest entry first. For [A,
            // B], B goes in and then A; A is popped, its children land on top of B, and so they
            // are built before B. An empty array pushes nothing.
            for (rapidjson::SizeType i = array.Size(); i-- > 0;) todo.push_back({&array[i], at(array_place, i), parent});
        };
        push_children(list, list_place, nullptr);
        while (!todo.empty()) {
            // Copied out before the pop, since the entry is gone afterwards and push_children may
            // reallocate the vector.
            Pending p = todo.back();
            todo.pop_back();
            auto go = build_object(*p.node, p.place, p.parent);
            if (auto it = p.node->FindMember("children"); it != p.node->MemberEnd()) {
                if (!it->value.IsArray()) fail(p.place, "\"children\" must be an array");
                push_children(it->value, at(p.place, "children"), go->transform());
            }
        }
    }

    // The object itself and its components; its children are left to build_objects.
    Ref<GameObject> build_object(const Json& node, Place place, Transform* parent) {
        if (!node.IsObject()) fail(place, "an object must be a JSON object");
        std::string name = "GameObject";
        if (auto it = node.FindMember("name"); it != node.MemberEnd()) {
            if (!it->value.IsString()) fail(place, "\"name\" must be a string");
            name.assign(it->value.GetString(), it->value.GetStringLength());
        }
        // Read ahead of the other transform keys because the kind of transform is chosen when the
        // object is created. A "transform" that is not a JSON object is passed over here and
        // reported below.
        bool rect = false;
        auto tnode = node.FindMember("transform");
        if (tnode != node.MemberEnd() && tnode->value.IsObject())
            if (auto r = tnode->value.FindMember("rect"); r != tnode->value.MemberEnd()) {
                if (!r->value.IsBool()) fail(at(place, "transform"), "\"rect\" must be a bool");
                rect = r->value.GetBool();
            }
        auto go = GameObject::create_detached(name, rect);
        // Recorded before any of the later checks can throw, so that the cleanup in read_document
        // finds this root.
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
        if (auto it = node.FindMember("tag"); it != node.MemberEnd()) {
            if (!it->value.IsString()) fail(place, "\"tag\" must be a string");
            go->set_tag(std::string(it->value.GetString(), it->value.GetStringLength()));
        }
        if (auto it = node.FindMember("hideFlags"); it != node.MemberEnd()) {
            if (!it->value.IsUint()) fail(place, "\"hideFlags\" must be an unsigned integer");
            go->set_hide_flags(it->value.GetUint());
        }
        // Attached before the transform values are applied, so they are set with the parent
        // already in place.
        if (parent) go->transform()->set_parent(parent, false);
        if (auto it = node.FindMember("transform"); it != node.MemberEnd()) {
            const Json& t = it->value;
            Place tp = at(place, "transform");
            if (!t.IsObject()) fail(tp, "expected a JSON object");
            // The transform can have an id of its own, separate from its object's, and a reference
            // can name either.
            register_id(t, tp, go->transform());
            if (auto p = t.FindMember("position"); p != t.MemberEnd())
                go->transform()->set_local_position(vec3(p->value, at(tp, "position")));
            if (auto p = t.FindMember("rotation"); p != t.MemberEnd())
                go->transform()->set_local_euler_angles(vec3(p->value, at(tp, "rotation")));
            if (auto p = t.FindMember("scale"); p != t.MemberEnd())
                go->transform()->set_local_scale(vec3(p->value, at(tp, "scale")));
            // Null for a plain Transform; the keys below are then not read and raise no error.
            if (auto* rt = dynamic_cast<RectTransform*>(go->transform())) {
                // Sets one pair through the given setter. A missing key leaves the value the
                // object was created with.
                auto v2 = [&](const char* key, void (RectTransform::*set)(Vector2)) {
                    auto p = t.FindMember(key);
                    if (p == t.MemberEnd()) return;
                    if (!p->value.IsArray() || p->value.Size() != 2 || !p->value[0].IsNumber() || !p->value[1].IsNumber())
                        fail(at(tp, key), "expected an array of 2 numbers");
                    (rt->*set)({p->value[0].GetFloat(), p->value[1].GetFloat()});
                };
                // The anchored position last: it is relative to the anchors and the pivot.
                v2("anchorMin", &RectTransform::set_anchor_min);
                v2("anchorMax", &RectTransform::set_anchor_max);
                v2("pivot", &RectTransform::set_pivot);
                v2("sizeDelta", &RectTransform::set_size_delta);
                v2("anchoredPosition", &RectTransform::set_anchored_position);
            }
        }
        if (auto it = node.FindMember("components"); it != node.MemberEnd()) {
            if (!it->value.IsArray()) fail(place, "\"components\" must be an array");
            Place list = at(place, "components");
            rapidjson::SizeType i = 0;
            for (auto& c : it->value.GetArray()) build_component(*go, c, at(list, i++));
        }
        return go;
    }

    // Adds the component and sets its enabled state at once, but leaves its fields for the second
    // pass.
    void build_component(GameObject& go, const Json& node, Place place) {
        if (!node.IsObject()) fail(place, "a component must be a JSON object");
        auto t = node.FindMember("type");
        if (t == node.MemberEnd() || !t->value.IsString()) fail(place, "a component needs a \"type\" string");
        std::string_view type = key_of(t->value);
        auto* cls = reflect::Registry::instance().find(type);
        if (!cls) fail(place, fmt::format("unknown component type '{}'", clip_for_log(type)));
        // Only classes that can be attached to an object have add_to, so a registered class of
        // another kind is refused here.
        if (!cls->add_to) fail(place, fmt::format("'{}' is not a component type", cls->name));
        // is_a also matches classes derived from Transform. Adding one would give the object a
        // second transform.
        if (cls->is_a(reflect::class_info<Transform>()))
            fail(place, fmt::format("'{}' comes with every object; set it through \"transform\"", cls->name));
        Component* c = cls->add_to(go);
        register_id(node, place, c);
        if (auto e = node.FindMember("enabled"); e != node.MemberEnd()) {
            if (!e->value.IsBool()) fail(place, "\"enabled\" must be a bool");
            // Has to come before the cast below, which is valid only for a Behaviour.
            if (!c->is_behaviour()) fail(place, fmt::format("'{}' cannot be disabled", cls->name));
            static_cast<Behaviour*>(c)->set_enabled(e->value.GetBool());
        }
        if (auto f = node.FindMember("fields"); f != node.MemberEnd()) {
            if (!f->value.IsObject()) fail(place, "\"fields\" must be a JSON object");
            // Put off until every object exists: in the first object, {"ref": 3} may name a
            // component of the last one, whose id is not registered yet.
            fills.push_back({c, &f->value, at(place, "fields")});
        }
    }

    void fill(const Fill& f) { fill_object(f.target, *f.fields, f.place); }

    static bool is_embedded(const reflect::MemberInfo& m) {
        return m.type.kind == Kind::Object && m.type.cls && m.type.cls->is_embedded();
    }

    // An embedded object (a control's event list) is filled in place from a JSON object.
    void fill_object(Object* target, const Json& fields, Place fields_place) {
        auto* cls = target->reflected_class();
        // Fields the JSON does not name keep their current values. A name that occurs twice is set
        // twice, so the last one wins.
        for (auto& m : fields.GetObject()) {
            std::string_view name = key_of(m.name);
            Place place = at(fields_place, name);
            auto* member = cls->find_member(name);
            // A member needs a setter, except an embedded object: that one is never replaced, only
            // filled, so it may be without.
            if (!member || !member->serialized || member->is_static || (!member->set && !is_embedded(*member)))
                fail(place, fmt::format("'{}' has no serialised field '{}'", cls->name, clip_for_log(name)));
            if (is_embedded(*member)) {
                if (!m.value.IsObject()) fail(place, "expected a JSON object");
                // The value holds a reference to the object the target already owns, so filling it
                // through that reference changes the target itself.
                auto owned = reflect::get_member(*member, target);
                auto* inner = owned.get_if<Ref<Object>>();
                if (!inner || !*inner) fail(place, "the field holds no object to fill");
                fill_object(inner->get(), m.value, place);
                continue;
            }
            // Kept outside the try: a DocumentError from a nested value already names its exact
            // place, and the catch below would wrap it in a second, less exact one.
            Value v = to_value(m.value, member->type, place);
            try {
                // A setter may throw an error of its own, which is turned into a DocumentError
                // that names the field.
                reflect::set_member(*member, target, std::move(v));
            } catch (const std::exception& e) {
                fail(place, e.what());
            }
        }
    }

    // Starts from the value make_struct gives, so fields that are not mentioned keep what it put
    // there. The array form goes by position: [1, 2] for a struct with three settable fields sets
    // the first two, while four items are an error.
    Value to_struct(const Json& j, const reflect::ClassInfo& cls, Place place) {
        auto sv = cls.make_struct();
        std::vector<const reflect::MemberInfo*> fields;
        // Static members and those without a setter take no position in the array form.
        for (auto& m : cls.members)
            if (!m.is_static && m.set) fields.push_back(&m);
        auto set = [&](const reflect::MemberInfo& m, const Json& e, Place p) {
            try {
                // Here the nested conversion is inside the try, so a DocumentError is rethrown as
                // it is and only other exceptions are given a place.
                reflect::set_member(m, sv.data.get(), to_value(e, m.type, p));
            } catch (const DocumentError&) {
                throw;
            } catch (const std::exception& ex) {
                fail(p, ex.what());
            }
        };
        if (j.IsArray()) {
            if (j.Size() > fields.size()) fail(place, fmt::format("{} has {} fields", cls.name, fields.size()));
            for (rapidjson::SizeType i = 0; i < j.Size(); ++i) set(*fields[i], j[i], at(place, i));
        } else if (j.IsObject()) {
            for (auto& m : j.GetObject()) {
                std::string_view name = key_of(m.name);
                auto* member = cls.find_member(name);
                if (!member || member->is_static || !member->set)
                    fail(place, fmt::format("'{}' has no field '{}'", cls.name, clip_for_log(name)));
                set(*member, m.value, at(place, name));
            }
        } else {
            fail(place, fmt::format("expected {} as an array or an object", cls.name));
        }
        return Value(std::move(sv));
    }

    // Null gives an empty value. If both keys are present, "ref" is used and "asset" is ignored.
    Value to_object(const Json& j, const reflect::ClassInfo& cls, Place place) {
        if (j.IsNull()) return Value();
        if (!j.IsObject()) fail(place, fmt::format("expected {{\"ref\": id}} or {{\"asset\": path}} for {}", cls.name));
        if (auto r = j.FindMember("ref"); r != j.MemberEnd()) {
            if (!r->value.IsInt64()) fail(place, "\"ref\" must be an integer id");
            // Finds only ids of this document. Under fill_fields the table is empty, so each
            // reference fails here.
            auto it = ids.find(r->value.GetInt64());
            if (it == ids.end()) fail(place, fmt::format("the reference {} does not resolve", r->value.GetInt64()));
            Object* o = it->second.get();
            auto* oc = o->reflected_class();
            // The exact class or one derived from it fits directly; the conversions below are
            // tried only when it does not.
            if (oc && oc->is_a(cls)) return Value(Ref<Object>(o));
            // A component field given an object takes that object's component, and the reverse.
            if (auto* go = dynamic_cast<GameObject*>(o)) {
                if (auto* c = go->get_component(cls)) return Value(Ref<Object>(c));
            } else if (auto* c = dynamic_cast<Component*>(o)) {
                auto* goc = &reflect::class_info<GameObject>();
                // True when the field takes a GameObject, so a component's id stands for the
                // object it sits on.
                if (goc->is_a(cls)) return Value(Ref<Object>(c->game_object()));
                // Otherwise the field wants another component type, which is looked for on the
                // same object.
                if (auto* other = c->game_object()->get_component(cls)) return Value(Ref<Object>(other));
            }
            fail(place, fmt::format("the reference {} is not a {}", r->value.GetInt64(), cls.name));
        }
        if (auto a = j.FindMember("asset"); a != j.MemberEnd()) {
            if (!a->value.IsString()) fail(place, "\"asset\" must be a path");
            std::string_view path = key_of(a->value);
            if (!resolve_assets) return Value();
            auto obj = resolve_asset(path, cls);
            // A path that resolves to nothing is an error here, although resolve_asset itself just
            // returns none.
            if (!obj) fail(place, fmt::format("the asset '{}' ({}) was not found", clip_for_log(path), cls.name));
            return Value(std::move(obj));
        }
        fail(place, "expected {\"ref\": id} or {\"asset\": path}");
    }

    // Recurses for nested values; the parse's depth limit bounds it.
    Value to_value(const Json& j, const TypeInfo& t, Place place) {
        switch (t.kind) {
            case Kind::Bool:
                if (!j.IsBool()) fail(place, "expected a bool");
                return Value(j.GetBool());
            case Kind::Int:
                // Fractional notation is refused even for whole values: 2.0 is parsed as a double
                // and fails, 2 passes. So does a number beyond the signed 64-bit range.
                if (!j.IsInt64()) fail(place, "expected an integer");
                return Value(j.GetInt64());
            case Kind::Float:
                // Accepts integers too, so a float field can be written as 2.
                if (!j.IsNumber()) fail(place, "expected a number");
                return Value(j.GetDouble());
            case Kind::String:
            case Kind::Bytes:
                if (!j.IsString()) fail(place, "expected a string");
                // Built with the length, so a zero character inside the text does not cut it
                // short.
                return Value(std::string(j.GetString(), j.GetStringLength()));
            case Kind::Enum:
                // An integer is taken as it is, without checking that an item has that value; only
                // names are looked up.
                if (j.IsInt64()) return Value(j.GetInt64());
                if (j.IsString() && t.cls) {
                    if (auto* e = t.cls->find_enum(key_of(j))) return Value(e->value);
                    fail(place, fmt::format("'{}' is not an item of {}", clip_for_log(key_of(j)), t.cls->name));
                }
                fail(place, "expected an enum item name or integer");
            case Kind::Struct: return to_struct(j, *t.cls, place);
            case Kind::Object: return to_object(j, *t.cls, place);
            case Kind::List: {
                if (!j.IsArray()) fail(place, "expected an array");
                reflect::List l;
                l.reserve(j.Size());
                // Each item is converted by the element type with its index in the place, so a bad
                // third item is reported as "[2]".
                for (rapidjson::SizeType i = 0; i < j.Size(); ++i) l.push_back(to_value(j[i], *t.elem, at(place, i)));
                return Value(std::move(l));
            }
            default: fail(place, fmt::format("a {} cannot be stored in a document", reflect::type_name(t)));
        }
    }
};

}  // namespace

void set_asset_resolver(AssetResolver r) { resolver() = std::move(r); }

// With no resolver set the result is none, the same as for an asset that was not found.
Ref<Object> resolve_asset(std::string_view path, const reflect::ClassInfo& cls) {
    return resolver() ? resolver()(path, cls) : Ref<Object>();
}

namespace {

// The document is declared before the Builder and so outlives it, which the Builder's pointers and
// key views depend on.
std::vector<Ref<GameObject>> read_document(std::string_view json, std::string_view origin, bool resolve_assets) {
    rapidjson::Document doc;
    if (auto parsed = json::parse(doc, json); !parsed)
        throw DocumentError(fmt::format("{}: not valid JSON at offset {}: {}", origin, parsed.offset, parsed.message));
    Builder b;
    b.origin = std::string(origin);
    b.resolve_assets = resolve_assets;
    try {
        Place top = b.at(-1, "top");
        if (!doc.IsObject()) b.fail(top, "a document must be a JSON object");
        auto objs = doc.FindMember("objects");
        if (objs == doc.MemberEnd() || !objs->value.IsArray()) b.fail(top, "a document needs an \"objects\" array");
        b.build_objects(objs->value, b.at(-1, "objects"));
        // Starts only when all the objects are built and all ids known. Filling adds no entries to
        // this list.
        for (auto& f : b.fills) b.fill(f);
    } catch (...) {
        // Destroying is explicit because the objects may hold references to each other. The catch
        // takes any exception, not just DocumentError.
        for (auto& r : b.created_roots) destroy_immediate(r.get());
        throw;
    }
    return b.created_roots;
}

}  // namespace

// Nothing is rolled back: when a field fails, those set before it keep their new values.
void fill_fields(Object& target, const rapidjson::Value& fields, std::string_view origin, std::string_view place,
                 bool resolve_assets) {
    Builder b;
    b.origin = std::string(origin);
    b.resolve_assets = resolve_assets;
    Place top = b.at(-1, place);
    if (!fields.IsObject()) b.fail(top, "\"fields\" must be a JSON object");
    if (!target.reflected_class()) b.fail(top, "the class has no registered fields");
    b.fill_object(&target, fields, top);
}

std::vector<Ref<GameObject>> build_document(std::string_view json, std::string_view origin) {
    return read_document(json, origin, true);
}

// Really builds and fills the objects, so setters run and their errors are found too, then
// destroys the roots.
void check_document(std::string_view json, std::string_view origin) {
    for (auto& r : read_document(json, origin, false)) destroy_immediate(r.get());
}

}  // namespace engine
