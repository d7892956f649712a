/*
 * Builds one playable per speech clip and ties it to a bubble object whose typing follows the
 * clip's time. Building the graph settles the clip's id, then finds or instantiates the bubble
 * named by it. When the clip starts, a paused typing tween is made; each frame places that tween
 * by clip progress, and pausing the clip kills it and hides the bubble. The track's mixer is the
 * same behaviour class without a clip, so these callbacks leave it idle.
 */
#include "presentation/timeline/TextBubbleTrack.h"

#include <string>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "resources/AssetBundleManager.h"
#include "ui/TypewriterEffect.h"

using engine::GameObject;
using engine::Playable;
using engine::Ref;

int32_t TextBubbleClip::_id = 0;

namespace {

bool running() { return engine::App::get().is_playing(); }

// True when a clip before this one in the director's timeline already holds the id: the two
// would share one bubble object.
bool id_taken_before(const engine::PlayableDirector* director, const TextBubbleClip* self) {
    if (!director || !director->playable_asset) return false;
    for (auto* track : director->playable_asset->output_tracks())
        for (auto& c : track->clips) {
            auto* other = dynamic_cast<TextBubbleClip*>(c->asset.get());
            if (!other) continue;
            // Reaching the clip itself ends the search, so the first holder of an id keeps it and
            // only a later duplicate is renumbered.
            if (other == self) return false;
            if (other->id == self->id) return true;
        }
    return false;
}

}  // namespace

Playable TextBubbleTrack::create_track_mixer(engine::PlayableGraph& graph, GameObject*, int inputCount) {
    return graph.create<TextBubblePlayableBehaviour>(inputCount);
}

Playable TextBubbleClip::create_playable(engine::PlayableGraph& graph, GameObject* go) {
    Playable p = graph.create<TextBubblePlayableBehaviour>(0);
    // Fresh ids never reuse one a stored clip already carries.
    if (id > _id) _id = id;
    // With _id at 3, a clip storing 5 first raises _id to 5 and keeps its id; a second clip also
    // storing 5 then gets 6, as would a clip storing 0.
    if (id == 0 || id_taken_before(graph.resolver(), this)) id = ++_id;
    const std::string n = std::to_string(id);
    // A bubble made under another director's object is not this one's.
    if (obj.alive() && (!go || obj->transform()->parent() != go->transform())) obj = {};
    if (!obj.alive() && go) {
        // A rebuild picks up the child already named by this id instead of instantiating a second
        // bubble.
        if (auto* child = go->transform()->find(n)) {
            obj = Ref<GameObject>(child->game_object());
        } else if (auto* abm = AssetBundleManager::Instance.live()) {
            obj = abm->Instantiate(BubbleTemplate);
            if (obj) {
                obj->set_name(n);
                CUtil::SetParent(obj.get(), go);
                obj->transform()->set_local_scale({1, 1, 1});
                obj->transform()->set_local_position({0, 0, 0});
            }
        } else {
            OrluneLog::LogErrorFormat("TextBubbleClip.CreatePlayable, NOT find the bundle manager to make {0}", BubbleTemplate);
        }
    }
    set_name(n);
    auto* b = p.behaviour_as<TextBubblePlayableBehaviour>();
    b->obj = obj;
    b->clip = Ref<TextBubbleClip>(this);
    return p;
}

void TextBubblePlayableBehaviour::SetShown(bool shown) {
    if (clip && obj.alive()) obj->set_active(shown);
}

void TextBubblePlayableBehaviour::KillTween() {
    if (tweener) tweener->kill();
    tweener = {};
}

// While the app is playing, bubbles start hidden until their clip begins; otherwise they are shown
// so they can be seen without playback.
void TextBubblePlayableBehaviour::on_graph_start(Playable) { SetShown(!running()); }

void TextBubblePlayableBehaviour::on_graph_stop(Playable) { SetShown(!running()); }

void TextBubblePlayableBehaviour::on_behaviour_play(Playable, const engine::FrameData&) {
    if (!clip || !obj.alive()) return;
    auto* typer = obj->get_component<TypewriterEffect>();
    if (!typer) typer = obj->get_component_in_children<TypewriterEffect>(true);
    if (!typer) {
        OrluneLog::LogErrorFormat("TextBubblePlayableBehaviour.OnBehaviourPlay, NOT find TypewriterEffect on {0}", obj->name());
        return;
    }
    if (!running() && typer->textMesh.alive()) typer->textMesh->set_text(clip->clipText);
    // The clip can start again while an earlier tween is still held, so that one is killed before
    // its reference is replaced.
    KillTween();
    tweener = typer->WriteText(clip->clipText);
    if (tweener) {
        // Paused so that it does not advance by itself; process_frame sets its position.
        tweener->pause();
        // The clip's time drives it, back and forth: reaching its end must not end it.
        tweener->set_auto_kill(false);
    }
    obj->set_active(true);
}

void TextBubblePlayableBehaviour::on_behaviour_pause(Playable, const engine::FrameData&) {
    if (!clip) return;
    KillTween();
    SetShown(false);
}

void TextBubblePlayableBehaviour::process_frame(Playable playable, const engine::FrameData&, engine::Object*) {
    if (!clip || !tweener || tweener->killed()) return;
    const double length = playable.duration();
    // A clip without length counts as finished. Otherwise, time 1 in a 4 second clip gives 0.25,
    // which puts a 2 second tween at 0.5.
    const float progress = float(length > 0 ? playable.time() / length : 1.0);
    // Progress is a fraction of the clip; the tween's position is in its own seconds.
    tweener->go_to(progress * tweener->duration());
}

void TextBubblePlayableBehaviour::on_playable_destroy(Playable) { KillTween(); }

void TextBubbleBind::awake() {
    ENGINE_PATCH(&TextBubbleBind::awake);
    engine::log_info("TextBubbleBind");
}
