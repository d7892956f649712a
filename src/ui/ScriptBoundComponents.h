#pragma once
// Small components that object templates carry so that the scripts can hook into an object's
// life, its animations and its 2D physics, plus the panel tools for recording child states and
// sorting children, the maze cell and the card fan.
#include <string>
#include <vector>

#include "core/SerializableDictionary.h"
#include "engine/animation/clip.h"
#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/physics/physics2d.h"
#include "engine/reflect/value.h"
#include "engine/ui/canvas.h"

// Script callbacks on an object's enable, disable and destruction.
class LuaObj : public engine::Behaviour {
    ENGINE_CLASS(LuaObj)
public:
    // Data for the scripts; read here only by Copy.
    std::string luaName;
    bool autoInit = false;
    std::vector<int> tagNum;
    std::vector<std::string> tagStr;
    std::vector<std::string> tagValue;
    bool inited = false;
    engine::reflect::Function lOnEnable;
    engine::reflect::Function lOnDisable;
    engine::reflect::Function lOnDestroy;

    void Copy(LuaObj* other);
    void RemoveAllListeners();

    void on_enable() override;
    void on_disable() override;
    void on_destroy() override;

    // Whether the script host exists and its state is not disposed.
    static bool HostLives();
};

// Active flags of a panel's objects, kept in the panel's stored form.
using AutoBindClassActive = SerializableDictionary<engine::Ref<engine::GameObject>, bool>;

// A panel root's recorder of child states and its sorter of children (children without a canvas
// of their own before those with one).
class PanelInfo : public engine::Behaviour {
    ENGINE_CLASS(PanelInfo)
public:
    class Node : public engine::Object {
        ENGINE_CLASS(Node)
    public:
        int siblingIndex = 0;
        engine::Ref<engine::Transform> transform;
        engine::Ref<engine::Canvas> canvas;
    };

    AutoBindClassActive objList;
    // Kept for the scripts.
    std::vector<engine::Ref<engine::Transform>> children;

    void CollectActive();
    void ResetVisible();
    void Sort();
    void SortChild(engine::Transform* t);
    std::vector<engine::Ref<Node>> GetSortChildren(engine::Transform* t);
    void CheckTimeline();
};

// Animation events that reach the scripts' "UIManager.onAnimEvent" with the panel's name.
class AnimEvent : public engine::Behaviour {
    ENGINE_CLASS(AnimEvent)
public:
    void UIEvent(const std::string& evtName);
    void NormalEvent(const std::string& evName);
    // The name of the nearest object from node up whose name has "Panel" and that has a canvas.
    static std::string FindParentPanel(engine::Transform* node);
};

// An animation event that calls one script function.
class AnimationLuaEvent : public engine::Behaviour {
    ENGINE_CLASS(AnimationLuaEvent)
public:
    engine::reflect::Function action;

    void DoAction();
    void on_destroy() override;
};

// The object's 2D trigger and collision callbacks, handed to script functions.
class Collider2DEvent : public engine::Behaviour, public engine::PhysicsCallbacks2D {
    ENGINE_CLASS(Collider2DEvent)
public:
    engine::reflect::Function onTriggerEnter2D;
    engine::reflect::Function onTriggerStay2D;
    engine::reflect::Function onTriggerExit2D;
    engine::reflect::Function onCollisionEnter2D;
    engine::reflect::Function onCollisionStay2D;
    engine::reflect::Function onCollisionExit2D;

    void OnTriggerEnter2D(engine::Collider2D* other);
    void OnTriggerStay2D(engine::Collider2D* other);
    void OnTriggerExit2D(engine::Collider2D* other);
    void OnCollisionEnter2D(engine::Collision2D* collision);
    void OnCollisionStay2D(engine::Collision2D* collision);
    void OnCollisionExit2D(engine::Collision2D* collision);

    void on_trigger_enter_2d(engine::Collider2D& o) override { OnTriggerEnter2D(&o); }
    void on_trigger_stay_2d(engine::Collider2D& o) override { OnTriggerStay2D(&o); }
    void on_trigger_exit_2d(engine::Collider2D& o) override { OnTriggerExit2D(&o); }
    void on_collision_enter_2d(engine::Collision2D& c) override { OnCollisionEnter2D(&c); }
    void on_collision_stay_2d(engine::Collision2D& c) override { OnCollisionStay2D(&c); }
    void on_collision_exit_2d(engine::Collision2D& c) override { OnCollisionExit2D(&c); }
};

// One cell of the maze mini-game: its coordinates and its six marker children.
class PacGrid : public engine::Behaviour {
    ENGINE_CLASS(PacGrid)
public:
    void Init(int x, int y);
    int X();
    int Y();
    void SetWalk(bool iswalk);
    void SetDouDou(bool iswalk);
    void SetBirth(bool iswalk);
    void SetEBirth(bool iswalk, int type);
    void SetNormal();
    void CellClick();

    void start() override;

private:
    void SetMarker(const char* name, bool on);
    int x = 0;
    int y = 0;
};

// Cards laid out on an arc, the middle one at the fan's origin.
class FanList : public engine::Behaviour {
    ENGINE_CLASS(FanList)
public:
    int targetNum = 5;
    // Degrees between neighbouring cards.
    float degree = 5;
    // The fan's radius.
    float length = 100;
    engine::Ref<engine::GameObject> template_;
    // (card object, 0-based index) for each card laid out.
    engine::reflect::Function updateCardTemplate;

    void InitFan();
    void SetPos(int index, engine::GameObject* obj);

    void on_destroy() override;

private:
    void Place(int index, engine::Transform* t) const;
};

void register_script_bound_types();
