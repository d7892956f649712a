/*
 * Gathers the registration of the UI, skeletal, sound, movie, timeline, rendering and effect types
 * behind one call, so that start-up code needs to know only this function.
 */
#include "presentation/PresentationTypes.h"

#include "presentation/effects/EffectComponents.h"
#include "presentation/movie/MovieController.h"
#include "presentation/render/BlurFeatures.h"
#include "presentation/render/PostEffects.h"
#include "presentation/render/RenderFeatureTypes.h"
#include "presentation/skeletal/SkeletalTypes.h"
#include "presentation/sound/SoundManager.h"
#include "presentation/sound/SoundTrigger.h"
#include "presentation/timeline/TimelineTypes.h"
#include "ui/UiTypes.h"

void register_presentation_types() {
    static bool done = false;
    if (done) return;
    // Set before the calls below, so a registration that came back here would return at once
    // instead of repeating the list.
    done = true;
    register_ui_toolkit_types();
    register_skeletal_types();
    register_sound_types();
    register_sound_trigger_types();
    register_movie_controller_types();
    register_timeline_track_types();
    register_render_feature_types();
    register_post_effect_types();
    register_effect_component_types();
}
