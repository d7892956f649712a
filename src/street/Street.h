#pragma once
// The street map on its root rect: the layers "wall", "land" and "ground", each with its
// collision grid and its "structures", the character under "ground/sd", and the follow that
// keeps the character in view. Also a layout tool: structures can be removed while not playing.
#include <string>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/rect_transform.h"

class PositionFollow;
class Structure;

class Street : public engine::Behaviour {
    ENGINE_CLASS(Street)
public:
    // ---- fields in declaration order ----
    engine::Vector2 groundSize{750, 878};
    // Its height is added to the ground's for the follow range.
    engine::Vector2 wallSize{750, 456};
    float gridSize = 64;
    engine::Ref<PositionFollow> positionFollow;
    bool openMapMove = false;
    int streetType = 0;
    engine::Ref<engine::RectTransform> _wall;
    engine::Ref<engine::RectTransform> _land;
    engine::Ref<engine::RectTransform> _ground;
    bool isShowWallCollide = true;
    bool isShowGroundCollide = true;
    bool isShowLandCollide = true;

    // The layers, made on first use.
    engine::RectTransform* get_wall();
    void set_wall(engine::RectTransform* rt);
    engine::RectTransform* get_land();
    void set_land(engine::RectTransform* rt);
    engine::RectTransform* get_ground();
    void set_ground(engine::RectTransform* rt);

    engine::RectTransform* GetOrNewObj(const std::string& name);
    void EnableFollow(bool enabled);
    void AddCanvas();
    void UpdateMapSize();
    // The child of rc with that name, made when missing: rc's size at rc's centre, or (size false)
    // zero size at rc's lower-left corner.
    engine::RectTransform* SetChildOffset(engine::RectTransform* rc, const std::string& child, bool size);
    Structure* CreateStructure(engine::RectTransform* parent, const std::string& path, bool save);
    void CreateSD();
    void UpdatePos();
    void ResetStructurePos();
    void RemoveStructure(bool removeAll);
    void ShowCollide(bool showWallCollide, bool showLandCollide, bool showGroundCollide, bool onlyShowStructure,
                     bool force);
    void ShowCollide(engine::Transform* target, bool show, bool onlyShowStructure);
    // Structure files are not kept in this system.
    void SaveStructure(const std::string& path);
    void CreateStructureByPath(engine::RectTransform* rootRc, engine::Transform* root);

    void on_enable() override;

    static constexpr const char* CharacterPath = "sd/zhujue";
    static constexpr const char* CharacterSkeleton = "ABResources/sd/zhujue_sd/zhujue_SkeletonData";

private:
    engine::RectTransform* layer(engine::Ref<engine::RectTransform>& field, const char* name);
    // The street's own structures (tag 0), inactive ones included.
    std::vector<Structure*> own_structures() const;
};
