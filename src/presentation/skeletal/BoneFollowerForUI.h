#pragma once
// Keeps its object on a bone of a world-space skeleton: in the skeleton's own space when the
// skeleton is the object's parent, otherwise mapped through the camera that shows the skeleton
// into a UI canvas of uiCanvasSize.
#include <string>

#include "engine/object/component.h"
#include "engine/render/camera.h"
#include "engine/skeleton/view/skeleton_view.h"

enum class AxisOrientation : int32_t { XAxis = 1, YAxis = 2 };

class BoneFollowerForUI : public engine::Behaviour {
    ENGINE_CLASS(BoneFollowerForUI)
public:
    // ---- fields in declaration order ----
    engine::Ref<engine::SkeletonAnimation> skeletonRenderer;
    std::string boneName;
    bool followXYPosition = true;
    bool followZPosition = true;
    bool followBoneRotation = true;
    engine::Ref<engine::Camera> spineCamera;
    engine::Vector2 uiCanvasSize{0, 0};
    bool followSkeletonFlip = true;
    bool followLocalScale = false;
    bool followParentWorldScale = false;
    bool followWorldScale = false;
    AxisOrientation maintainedAxisOrientation = AxisOrientation::XAxis;
    bool initializeOnAwake = true;
    bool valid = false;
    // The bone followed; null until found, and again whenever the skeleton is made anew.
    engine::skeleton::Bone* bone = nullptr;
    engine::Ref<engine::Transform> skeletonTransform;
    bool skeletonTransformIsParent = false;

    engine::SkeletonAnimation* get_SkeletonRenderer();
    void set_SkeletonRenderer(engine::SkeletonAnimation* renderer);
    void Initialize();
    bool SetBone(const std::string& name);

    void awake() override;
    void late_update() override;
    void on_destroy() override;

private:
    void unsubscribe();
    engine::Ref<engine::SkeletonAnimation> subscribed_;
    int rebuild_listener_ = 0;
};
