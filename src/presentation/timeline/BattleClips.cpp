/*
 * Turns timeline clips into battle actions. Building a graph gives each clip a BattleBehaviour
 * that holds it, and create_playable stores in the clip the object, director, timeline clip and
 * times that later steps rely on. When the playable starts, the behaviour calls Execute, and on
 * processed frames ProcessFrame, which material clips use to animate. The excuted flag, cleared by
 * a graph build and by BattleTrackUtil::Play, keeps scripted steps, poses and material set-up to
 * one run per play. Material clips need Execute before ProcessFrame, since Execute supplies the
 * material.
 */
#include "presentation/timeline/BattleClips.h"

#include <algorithm>

#include "core/OrluneLog.h"
#include "engine/animation/animator.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/ui/image.h"
#include "presentation/timeline/BattleTrackUtil.h"
#include "script/GameLuaEnv.h"

using engine::FrameData;
using engine::GameObject;
using engine::Object;
using engine::Playable;
using engine::PlayableDirector;
using engine::PlayableGraph;
using engine::Ref;

namespace {

GameObject* as_game_object(Object* o) { return dynamic_cast<GameObject*>(o); }

PlayableDirector* director_of(const Playable& p) { return p.valid() ? p.graph().resolver() : nullptr; }

}  // namespace

// ---- behaviour and track ----

void BattleBehaviour::on_behaviour_play(Playable playable, const FrameData&) {
    if (battleBaseClip) battleBaseClip->Execute(director_of(playable));
}

// The track's mixer is also a BattleBehaviour but has no clip, so the null test makes it do
// nothing here.
void BattleBehaviour::process_frame(Playable playable, const FrameData& info, Object* playerData) {
    if (battleBaseClip) battleBaseClip->ProcessFrame(director_of(playable), info, playerData);
}

void BattleBehaviour::on_playable_destroy(Playable) {
    // The timeline clip owns the asset: holding it past the graph would keep the two alive together.
    if (battleBaseClip) battleBaseClip->clip = {};
}

Playable BattleTrack::create_track_mixer(PlayableGraph& graph, GameObject*, int inputCount) {
    return graph.create<BattleBehaviour>(inputCount);
}

// ---- the common graph build ----

Playable BattleBaseClip::create_playable(PlayableGraph& graph, GameObject* go) {
    Playable p = graph.create<BattleBehaviour>(0);
    p.behaviour_as<BattleBehaviour>()->battleBaseClip = Ref<BattleBaseClip>(this);
    objIns = Ref<GameObject>(as_game_object(sourceGameObject.resolve(graph.resolver())));
    srcObj = Ref<GameObject>(go);
    // A rebuilt graph arms the clip again, even if it acted in an earlier one.
    excuted = false;
    director = Ref<PlayableDirector>(go ? go->get_component<PlayableDirector>() : nullptr);
    clip = BattleTrackUtil::GetClip(director.get(), this);
    // The playable is returned even on failure, so the graph still builds; startTime and endTime
    // then keep their earlier values.
    if (!director || !clip) {
        OrluneLog::LogErrorFormat("BattleBaseClip.CreatePlayable, NOT find the director or the timeline clip of {0}", name());
        return p;
    }
    startTime = clip->start;
    endTime = clip->end();
    return p;
}

void BattleBaseClip::ProcessFrame(PlayableDirector*, const FrameData&, Object*) {}

// Works only after the base create_playable has set clip and objIns, which is why the overrides
// call that first. An object named Door with the prefix Hide_ gives Hide_Door, and this display
// name is what BattleTrackUtil's display-name lookups compare.
void BattleBaseClip::NameClip(const char* prefix) {
    if (clip && objIns) clip->display_name = prefix + objIns->name();
}

// ---- the kinds ----

void BattleClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleClip::Execute, director);
    // Not in an edit-mode preview, and once per play.
    if (!engine::App::get().is_playing() || excuted) return;
    // Set before the environment and function checks, so a failed step is not retried until the
    // flag is cleared. It also precedes the script call: if the script stops the director and a
    // ProtectBattleClip listener runs, this step is already marked and does not run twice.
    excuted = true;
    if (!GameLuaEnv::hasInstance || !GameLuaEnv::Instance().HasState() || GameLuaEnv::Instance().IsDisposed()) {
        OrluneLog::LogErrorFormat("BattleClip.Execute, GameLuaEnv is NOT active");
        return;
    }
    auto fn = GameLuaEnv::Instance().luaEnv->function("util.battleFunc");
    if (!fn) {
        OrluneLog::LogErrorFormat("BattleClip.Execute, NOT find util.battleFunc for {0}", func);
        return;
    }
    const engine::reflect::Value args[] = {engine::reflect::Value(Ref<Object>(this)),
                                           engine::reflect::Value(Ref<Object>(director))};
    fn->call(args);
}

Playable BattleAnimationClip::create_playable(PlayableGraph& graph, GameObject* go) {
    Playable p = BattleBaseClip::create_playable(graph, go);
    NameClip("Anim_");
    return p;
}

void BattleAnimationClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleAnimationClip::Execute, director);
    if (excuted || !objIns) return;
    excuted = true;
    auto* animator = objIns->get_component<engine::Animator>();
    if (!animator || !animationClip) return;
    // Enabled for one update at the pause time, then frozen in that pose.
    animator->set_enabled(true);
    animator->play(animationClip->name(), 0, pauseTime);
    // A zero step applies the pose without moving past pauseTime; it must come before the animator
    // is disabled.
    animator->update_by(0);
    animator->set_enabled(false);
}

Playable BattleHideClip::create_playable(PlayableGraph& graph, GameObject* go) {
    Playable p = BattleBaseClip::create_playable(graph, go);
    NameClip("Hide_");
    return p;
}

void BattleHideClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleHideClip::Execute, director);
    if (!objIns) return;
    excuted = true;
    objIns->set_active(false);
}

Playable BattleHideObjsClip::create_playable(PlayableGraph& graph, GameObject* go) {
    Playable p = BattleBaseClip::create_playable(graph, go);
    // The asset can outlive a graph, so the list is emptied at each build; slots that do not
    // resolve to a GameObject are left out, and objs may hold fewer than five.
    objs.clear();
    for (auto* ref : {&obj1, &obj2, &obj3, &obj4, &obj5})
        if (auto* o = as_game_object(ref->resolve(graph.resolver()))) objs.emplace_back(o);
    return p;
}

void BattleHideObjsClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleHideObjsClip::Execute, director);
    excuted = true;
    for (auto& o : objs)
        if (o && !o->destroyed()) o->set_active(false);
}

void BattleShowClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleShowClip::Execute, director);
    if (!objIns) return;
    excuted = true;
    objIns->set_active(true);
}

Playable BattleMaterialClip::create_playable(PlayableGraph& graph, GameObject* go) {
    Playable p = BattleBaseClip::create_playable(graph, go);
    NameClip("Mat_");
    return p;
}

void BattleMaterialClip::Execute(PlayableDirector* director) {
    ENGINE_PATCH(&BattleMaterialClip::Execute, director);
    if (excuted || !objIns) return;
    excuted = true;
    auto* image = objIns->get_component<engine::Image>();
    if (!image || !image->material()) return;
    engine::Material* current = image->material();
    // The suffix marks a material already copied here, so a replay reuses it instead of copying a
    // copy. Otherwise the image gets its own copy, which keeps the animation from changing a
    // material that other images may share, and originMat keeps the first one for ResetMaterial.
    if (current->name().find("_Instance") != std::string::npos) {
        mat = Ref<engine::Material>(current);
    } else {
        originMat = Ref<engine::Material>(current);
        mat = engine::Material::copy(*current);
        mat->set_name(current->name() + "_Instance");
        image->set_material(mat.get());
    }
    // Three parallel lists, with one entry per shader property at the same index; they are emptied
    // first because Execute runs again on a replay.
    propName.clear();
    propDes.clear();
    propType.clear();
    shader = Ref<engine::Shader>(mat->shader());
    if (!shader) return;
    for (int i = 0; i < shader->property_count(); ++i) {
        auto* prop = shader->property(i);
        propName.push_back(prop->name);
        propDes.push_back(prop->description + "[" + prop->name + "]");
        propType.push_back(prop->type);
    }
}

void BattleMaterialClip::ProcessFrame(PlayableDirector* director, const FrameData&, Object*) {
    if (!mat || !director) return;
    float length = float(endTime - startTime);
    // A clip of no length is at its end as soon as it plays.
    float t = length > 0 ? float(director->time() - startTime) / length : 1.0f;
    // A clip from 2 to 6 seconds at time 3 gives t = 1/4 = 0.25, or 0.75 with revert. The clamp
    // holds the ends when the director's time lies outside the clip.
    t = std::clamp(t, 0.0f, 1.0f);
    if (revert) t = 1 - t;
    for (auto& c : curves) c.Evaluate(this, t);
}

void BattleMaterialClip::ResetMaterial() {
    ENGINE_PATCH(&BattleMaterialClip::ResetMaterial);
    if (!objIns) return;
    if (auto* image = objIns->get_component<engine::Image>()) image->set_material(originMat.get());
}

// ---- material curves ----

void MaterialCurve::Evaluate(BattleMaterialClip* clip, float time) {
    ENGINE_PATCH(&MaterialCurve::Evaluate, clip, time);
    if (!clip || !clip->mat) return;
    // The curve's value is a blend factor held to 0..1, so a curve that overshoots cannot go past
    // either end. With num1 = 2, num2 = 10 and a value of 0.25 the property becomes 2 + 8 * 0.25 =
    // 4.
    float a = std::clamp(curve.evaluate(time), 0.0f, 1.0f);
    auto lerp = [a](float x, float y) { return x + (y - x) * a; };
    auto& m = *clip->mat;
    switch (propType) {
        case 0:
            m.set_color(propName, {lerp(color1.r, color2.r), lerp(color1.g, color2.g), lerp(color1.b, color2.b),
                                   lerp(color1.a, color2.a)});
            break;
        case 1:
            m.set_vector(propName, {lerp(vec1.x, vec2.x), lerp(vec1.y, vec2.y), lerp(vec1.z, vec2.z), lerp(vec1.w, vec2.w)});
            break;
        case 4:
            m.set_texture(propName, texture);
            break;
        default:
            m.set_float(propName, lerp(num1, num2));
            break;
    }
}

void MaterialCurve::UpdateIndex(engine::Shader* shader, int32_t index) {
    ENGINE_PATCH(&MaterialCurve::UpdateIndex, shader, index);
    const engine::ShaderProperty* prop = shader ? shader->property(index) : nullptr;
    if (!prop) return;
    propIndex = index;
    propType = int32_t(prop->type);
    propName = prop->name;
    const engine::Vector4 d = prop->default_value;
    switch (prop->type) {
        case engine::ShaderPropertyType::color:
            // With both ends equal, the blend gives the default at every time until one end is
            // edited.
            color1 = color2 = {d.x, d.y, d.z, d.w};
            break;
        case engine::ShaderPropertyType::vector:
            vec1 = vec2 = d;
            break;
        default:
            num1 = num2 = d.x;
            break;
    }
}
