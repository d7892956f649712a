#pragma once
// Battle clips: each acts when the director's time enters it (a scripted step handed to
// "util.battleFunc", a pose, hiding or showing objects, a material animation). BattleBehaviour
// connects a clip to the sequencer; BattleTrack holds them.
#include <string>
#include <vector>

#include "engine/animation/clip.h"
#include "engine/animation/curve.h"
#include "engine/math/math.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/timeline/timeline.h"

class BattleBaseClip;
class BattleMaterialClip;

// One animated shader property of a material clip.
struct MaterialCurve {
    int32_t propIndex = 0;
    int32_t propType = 0;  // 0 colour, 1 vector, 2 float, 3 range, 4 texture
    std::string propName;
    engine::AnimationCurve curve;
    engine::Color color1, color2;
    float num1 = 0, num2 = 0;
    engine::Ref<engine::Texture2D> texture;
    engine::Vector4 vec1, vec2;

    // Sets the property on the clip's material from the curve's value at time (0..1).
    void Evaluate(BattleMaterialClip* clip, float time);
    // Points the curve at the shader's property at index, both ends at its default.
    void UpdateIndex(engine::Shader* shader, int32_t index);
};

class BattleBehaviour : public engine::PlayableBehaviour {
public:
    // None for the track's mixer.
    engine::Ref<BattleBaseClip> battleBaseClip;

    void on_behaviour_play(engine::Playable playable, const engine::FrameData& info) override;
    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
    void on_playable_destroy(engine::Playable playable) override;
};

class BattleBaseClip : public engine::PlayableAsset {
    ENGINE_CLASS(BattleBaseClip)
public:
    engine::ExposedReference sourceGameObject;
    double startTime = 0;
    double endTime = 0;
    engine::Ref<engine::GameObject> objIns;
    bool excuted = false;
    engine::Ref<engine::GameObject> srcObj;
    engine::Ref<engine::TimelineClip> clip;
    engine::Ref<engine::PlayableDirector> director;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
    virtual void Execute(engine::PlayableDirector* director) = 0;
    virtual void ProcessFrame(engine::PlayableDirector* director, const engine::FrameData& info, engine::Object* playerData);

protected:
    // "Anim_", "Hide_", "Mat_" + the object's name on the timeline clip, when both exist.
    void NameClip(const char* prefix);
};

class BattleClip : public BattleBaseClip {
    ENGINE_CLASS(BattleClip)
public:
    std::string func;
    std::string vars;
    bool block = false;
    bool skipNext = false;

    void Execute(engine::PlayableDirector* director) override;
};

class BattleAnimationClip : public BattleBaseClip {
    ENGINE_CLASS(BattleAnimationClip)
public:
    engine::Ref<engine::AnimationClip> animationClip;
    float pauseTime = 0;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
    void Execute(engine::PlayableDirector* director) override;
};

class BattleHideClip : public BattleBaseClip {
    ENGINE_CLASS(BattleHideClip)
public:
    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
    void Execute(engine::PlayableDirector* director) override;
};

class BattleHideObjsClip : public BattleBaseClip {
    ENGINE_CLASS(BattleHideObjsClip)
public:
    engine::ExposedReference obj1, obj2, obj3, obj4, obj5;
    std::vector<engine::Ref<engine::GameObject>> objs;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
    void Execute(engine::PlayableDirector* director) override;
};

class BattleShowClip : public BattleBaseClip {
    ENGINE_CLASS(BattleShowClip)
public:
    void Execute(engine::PlayableDirector* director) override;
};

class BattleMaterialClip : public BattleBaseClip {
    ENGINE_CLASS(BattleMaterialClip)
public:
    engine::Ref<engine::Material> mat;
    bool revert = false;
    engine::Ref<engine::Material> originMat;
    engine::Ref<engine::Shader> shader;
    std::vector<MaterialCurve> curves;
    engine::Ref<engine::MaterialPropertyBlock> propertyBlock;
    std::vector<std::string> propName;
    std::vector<std::string> propDes;
    std::vector<engine::ShaderPropertyType> propType;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* go) override;
    void Execute(engine::PlayableDirector* director) override;
    void ProcessFrame(engine::PlayableDirector* director, const engine::FrameData& info, engine::Object* playerData) override;
    void ResetMaterial();
};

class BattleTrack : public engine::TrackAsset {
    ENGINE_CLASS(BattleTrack)
public:
    std::string trackText;

    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* owner, int inputCount) override;
};

ENGINE_VALUE_TYPE(MaterialCurve);
