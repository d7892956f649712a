/*
 * Registers the renderer features and the two glass-blur behaviours with the engine's reflection
 * registry under fixed string names. The single public function does its work once: pipeline types
 * first, then the features with their settings types, then the behaviours. Feature and settings
 * classes are marked exported(false), while the behaviours carry no such mark and list methods as
 * well as fields.
 */
#include "presentation/render/RenderFeatureTypes.h"

#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "presentation/render/BlurFeatures.h"
#include "presentation/render/GrabScreenFeature.h"
#include "presentation/render/RainDropFeature.h"

using namespace engine;
using engine::reflect::Class;

namespace {

// Renderer assets, not the scripts, set these up: reflection only.
void register_features() {
    using BF = BlurPassFeature;
    using BS = BF::BlurSettings;
    Class<BF::Target>("BlurPassFeature.Target").value("Color", BF::Target::Color).value("Texture", BF::Target::Texture);
    // The strings are lookup keys of their own, apart from the C++ member names. Renaming a member
    // does not change its key, and a changed key no longer matches a document written with the old
    // one, so "indensity" has to keep its spelling.
    Class<BS>("BlurPassFeature.BlurSettings")
        .exported(false)
        .field<&BS::Event>("Event", true)
        .field<&BS::blurMaterial>("blurMaterial", true)
        .field<&BS::blurMaterialPassIndex>("blurMaterialPassIndex", true)
        .field<&BS::blurCount>("blurCount", true)
        .field<&BS::downSample>("downSample", true)
        .field<&BS::destination>("destination", true)
        .field<&BS::indensity>("indensity", true)
        .field<&BS::textureId>("textureId", true);
    // ctor<>() registers construction without arguments, and the one field, settings, carries the
    // whole block registered just before.
    Class<BF>::make<ScriptableRendererFeature>("BlurPassFeature").exported(false).ctor<>().field<&BF::settings>("settings", true);

    using GF = GlassBlurRenderPassFeature;
    using GS = GF::Settings;
    Class<GS>("GlassBlurRenderPassFeature.Settings")
        .exported(false)
        .field<&GS::renderEvent>("renderEvent", true)
        .field<&GS::layerMask>("layerMask", true)
        .field<&GS::blurMat>("blurMat", true)
        .field<&GS::textureName>("textureName", true)
        .field<&GS::cmdName>("cmdName", true)
        .field<&GS::passName>("passName", true)
        .field<&GS::blurRt>("blurRt", true);
    Class<GF>::make<ScriptableRendererFeature>("GlassBlurRenderPassFeature")
        .exported(false)
        .ctor<>()
        .field<&GF::settings>("settings", true);

    // No field is registered here, so a document can name this feature but has nothing to set on
    // it through reflection.
    Class<GlobalProperties>::make<ScriptableRendererFeature>("GlobalProperties").exported(false).ctor<>();

    using RF = RainDropPassFeature;
    // Has no settings type: its two values sit directly on the feature.
    Class<RF>::make<ScriptableRendererFeature>("RainDropPassFeature")
        .exported(false)
        .ctor<>()
        .field<&RF::passEvent>("passEvent", true)
        .field<&RF::material>("material", true);

    using SF = GrabScreenFeature;
    using SS = SF::Settings;
    // These keys begin with capitals, unlike textureName and layerMask of the glass blur, so
    // entries cannot be copied between the two as they are.
    Class<SS>("GrabScreenFeature.Settings")
        .exported(false)
        .field<&SS::TextureName>("TextureName", true)
        .field<&SS::LayerMask>("LayerMask", true)
        .field<&SS::RenderPassEvent>("RenderPassEvent", true)
        .field<&SS::Offset>("Offset", true)
        .field<&SS::BlitMaterial>("BlitMaterial", true);
    Class<SF>::make<ScriptableRendererFeature>("GrabScreenFeature").exported(false).ctor<>().field<&SF::settings>("settings", true);

    using LF = VolumetricLightScattering;
    using LS = VolumetricLightScatteringSettings;
    // A type of its own and not nested in the feature, hence no "Feature." prefix in its key.
    Class<LS>("VolumetricLightScatteringSettings")
        .exported(false)
        .field<&LS::resolutionScale>("resolutionScale", true)
        .field<&LS::intensity>("intensity", true)
        .field<&LS::blurWidth>("blurWidth", true);
    Class<LF>::make<ScriptableRendererFeature>("VolumetricLightScattering")
        .exported(false)
        .ctor<>()
        .field<&LF::settings>("settings", true);
}

void register_glass_blur_exports() {
    using U = GlassBlurUtil;
    Class<U>::make<Behaviour>("GlassBlurUtil")
        .static_field<&U::OpenGlassBlur>("OpenGlassBlur")
        .static_field<&U::Instance>("Instance")
        .field<&U::blurCanvas>("blurCanvas", true)
        .field<&U::blurCamera>("blurCamera", true)
        .method<&U::OpenBlur>("OpenBlur");
    using O = GlassBlurObj;
    Class<O>::make<Behaviour>("GlassBlurObj")
        .field<&O::target>("target", true)
        .field<&O::clone>("clone")
        .method<&O::Blur>("Blur")
        .method<&O::Recover>("Recover");
}

}  // namespace

void register_render_feature_types() {
    // Set before the calls below, so a nested call made during registration returns at once.
    static bool done = false;
    if (done) return;
    done = true;
    register_pipeline_types();
    register_features();
    register_glass_blur_exports();
}
