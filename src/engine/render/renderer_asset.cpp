// Renderer assets from documents, and the scene component that picks the cameras' renderer.
#include <fmt/format.h>
#include <rapidjson/document.h>

#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/render/pipeline.h"
#include "engine/scene/document.h"

namespace engine {

namespace {

// A feature of the registered class named type; none with the reason in why.
Ref<ScriptableRendererFeature> make_feature(std::string_view type, std::string& why) {
    // Looks the name up in the reflection registry, which is how a document can name a feature
    // class this code does not know.
    const auto* cls = reflect::Registry::instance().find(type);
    const auto& base = reflect::class_info<ScriptableRendererFeature>();
    // The class must derive from the feature base; the base itself is refused too, although is_a
    // may accept it.
    if (!cls || !cls->is_a(base) || cls == &base) {
        why = fmt::format("unknown renderer feature '{}'", clip_for_log(type));
        return {};
    }
    // Tries the constructors without parameters until one yields a feature. Results that are
    // empty, null or of another type are passed over, and the error below is reached only when
    // none is left.
    for (auto& ctor : cls->constructors) {
        if (!ctor.params.empty()) continue;
        // The returned Ref takes its own hold on the object before this result list goes out of
        // scope.
        auto made = reflect::call(ctor, nullptr, {});
        auto* obj = made.empty() ? nullptr : made[0].get_if<Ref<Object>>();
        if (obj && *obj)
            if (auto* f = dynamic_cast<ScriptableRendererFeature*>(obj->get())) return Ref<ScriptableRendererFeature>(f);
    }
    why = fmt::format("renderer feature '{}' cannot be made", cls->name);
    return {};
}

}  // namespace

// Errors come in two grades. A document that is not JSON, not an object or lacks the array gives
// no asset and a reason in why. A bad entry is logged and left out while the rest still load, so
// the asset can hold fewer features than the document lists, or none.
Ref<RendererAsset> RendererAsset::parse(std::string_view text, std::string_view origin, std::string* why,
                                        bool resolve_assets) {
    auto fail = [&](std::string reason) {
        // The caller may pass no why; the null result alone then tells of the failure.
        if (why) *why = std::move(reason);
        return Ref<RendererAsset>();
    };
    rapidjson::Document doc;
    if (auto parsed = json::parse(doc, text); !parsed)
        return fail(fmt::format("not JSON ({} at {})", parsed.message, parsed.offset));
    if (!doc.IsObject()) return fail("a renderer document must be a JSON object");
    auto list = doc.FindMember("features");
    if (list == doc.MemberEnd() || !list->value.IsArray()) return fail("a renderer document needs a \"features\" array");

    auto asset = make_object<RendererAsset>();
    rapidjson::SizeType i = 0;
    for (auto& entry : list->value.GetArray()) {
        // Counts skipped entries as well, so messages give the position in the document: if entry
        // 0 is left out, the next is still features[1].
        std::string place = fmt::format("features[{}]", i++);
        auto skip = [&](const std::string& reason) {
            log_error(fmt::format("{}: {}: {}; left out", origin, place, reason));
        };
        if (!entry.IsObject()) {
            skip("a feature must be a JSON object");
            continue;
        }
        auto type = entry.FindMember("type");
        if (type == entry.MemberEnd() || !type->value.IsString()) {
            skip("a feature needs a \"type\" string");
            continue;
        }
        std::string reason;
        Ref<ScriptableRendererFeature> f =
            make_feature({type->value.GetString(), type->value.GetStringLength()}, reason);
        if (!f) {
            skip(reason);
            continue;
        }
        // Named after its type unless the document names it: a feature's name tags its commands.
        f->set_name(f->reflected_class()->name);
        if (auto n = entry.FindMember("name"); n != entry.MemberEnd()) {
            // A wrongly typed name, like a wrongly typed active below, drops the whole feature
            // instead of falling back to the default.
            if (!n->value.IsString()) {
                skip("\"name\" must be a string");
                continue;
            }
            f->set_name({n->value.GetString(), n->value.GetStringLength()});
        }
        // Without this member the feature keeps the state its constructor gave it.
        if (auto a = entry.FindMember("active"); a != entry.MemberEnd()) {
            if (!a->value.IsBool()) {
                skip("\"active\" must be a bool");
                continue;
            }
            f->is_active = a->value.GetBool();
        }
        if (auto fields = entry.FindMember("fields"); fields != entry.MemberEnd()) {
            // Filling may stop partway with some fields already set. The feature has not joined
            // the asset yet, so skipping here discards the half-filled object. Exceptions other
            // than DocumentError leave parse().
            try {
                fill_fields(*f, fields->value, origin, place + ".fields", resolve_assets);
            } catch (const DocumentError& e) {
                log_error(std::string(e.what()) + "; left out");
                continue;
            }
        }
        asset->features.push_back(std::move(f));
    }
    return asset;
}

void PipelineRenderer::on_enable() {
    if (!renderer) {
        log_error("PipelineRenderer: no renderer asset; cameras draw without renderer features", this);
        return;
    }
    render_pipeline::set_renderer_asset(renderer);
}

void PipelineRenderer::on_disable() {
    // Clears the pipeline only if it still uses this component's asset. If another component has
    // since set a different one, disabling this one leaves that choice in place.
    if (renderer && render_pipeline::renderer_asset() == renderer.get()) render_pipeline::set_renderer_asset({});
}

void register_pipeline_types() {
    static bool done = false;
    if (done) return;
    // Marked as done up front, so repeated calls register nothing twice.
    done = true;
    using reflect::Class;
    Class<ScriptableRendererFeature>::make<Object>("ScriptableRendererFeature")
        .exported(false)
        .field<&ScriptableRendererFeature::is_active>("isActive", true);
    Class<RendererAsset>::make<Object>("RendererAsset").exported(false).field<&RendererAsset::features>("features");
    Class<PipelineRenderer>::make<Behaviour>("PipelineRenderer")
        .exported(false)
        .field<&PipelineRenderer::renderer>("renderer", true);
}

}  // namespace engine
