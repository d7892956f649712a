/*
 * Moves, turns and scales an object each late update so that it stays on one bone of a skeleton.
 * Initialize binds to the renderer, finds the bone by name and listens for rebuilds, which run
 * Initialize again and so replace the bone pointer. late_update then works in one of two ways:
 * directly in the skeleton's space when the skeleton is the parent, or from world through the
 * camera's viewport into the canvas. Scale is worked out last, from the flags and the mirroring
 * found on the way.
 */
#include "presentation/skeletal/BoneFollowerForUI.h"

#include <cmath>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

using engine::Vector3;

engine::SkeletonAnimation* BoneFollowerForUI::get_SkeletonRenderer() {
    ENGINE_PATCH(&BoneFollowerForUI::get_SkeletonRenderer);
    return skeletonRenderer.get();
}

void BoneFollowerForUI::set_SkeletonRenderer(engine::SkeletonAnimation* renderer) {
    ENGINE_PATCH(&BoneFollowerForUI::set_SkeletonRenderer, renderer);
    skeletonRenderer = engine::Ref<engine::SkeletonAnimation>(renderer);
    Initialize();
}

// Resets both members, so a second call does nothing; a listener id of 0 stands for no
// subscription.
void BoneFollowerForUI::unsubscribe() {
    if (subscribed_ && rebuild_listener_) subscribed_->remove_rebuild_listener(rebuild_listener_);
    subscribed_ = {};
    rebuild_listener_ = 0;
}

void BoneFollowerForUI::Initialize() {
    ENGINE_PATCH(&BoneFollowerForUI::Initialize);
    // Dropped before any early return, because the pointer belongs to a skeleton that may have
    // been replaced.
    bone = nullptr;
    if (!skeletonRenderer || skeletonRenderer->destroyed()) {
        valid = false;
        return;
    }
    valid = skeletonRenderer->valid();
    if (!valid) return;
    skeletonTransform = engine::Ref<engine::Transform>(skeletonRenderer->transform());
    // Subscribed once per renderer: the rebuild runs this again, which keeps the subscription.
    if (subscribed_.get() != skeletonRenderer.get()) {
        unsubscribe();
        subscribed_ = skeletonRenderer;
        // The listener holds a raw this, which is why on_destroy has to unsubscribe; the
        // destroyed() test covers a rebuild that comes in between.
        rebuild_listener_ = skeletonRenderer->add_rebuild_listener([this](engine::SkeletonAnimation&) {
            if (!destroyed()) Initialize();
        });
    }
    // Worked out here and not each frame, so a change of parent counts only from the next
    // Initialize.
    skeletonTransformIsParent = transform()->parent() == skeletonTransform.get();
    if (!boneName.empty()) bone = skeletonRenderer->skeleton()->find_bone(boneName);
}

// On failure the former bone and boneName stay as they were, and the follower goes on with them.
bool BoneFollowerForUI::SetBone(const std::string& name) {
    ENGINE_PATCH(&BoneFollowerForUI::SetBone, name);
    engine::skeleton::Bone* found = nullptr;
    if (skeletonRenderer && !skeletonRenderer->destroyed())
        if (auto* sk = skeletonRenderer->skeleton()) found = sk->find_bone(name);
    if (!found) {
        engine::log_error("Bone not found: " + engine::clip_for_log(name), this);
        return false;
    }
    bone = found;
    boneName = name;
    return true;
}

void BoneFollowerForUI::awake() {
    ENGINE_PATCH(&BoneFollowerForUI::awake);
    if (initializeOnAwake) Initialize();
}

void BoneFollowerForUI::on_destroy() {
    ENGINE_PATCH(&BoneFollowerForUI::on_destroy);
    unsubscribe();
}

void BoneFollowerForUI::late_update() {
    ENGINE_PATCH(&BoneFollowerForUI::late_update);
    // The skeleton may have gone, or been made anew without telling us.
    if (valid && (!skeletonRenderer || skeletonRenderer->destroyed() || !skeletonRenderer->valid())) valid = false;
    // An unbound follower tries again on each late update; following starts on the update after
    // the one that succeeds.
    if (!valid) {
        Initialize();
        return;
    }
    if (!bone) {
        if (boneName.empty()) return;
        if (!SetBone(boneName)) return;
    }
    auto* t = transform();
    const auto& b = *bone;
    float flip = 1;
    if (skeletonTransformIsParent) {
        Vector3 local = t->local_position();
        t->set_local_position({followXYPosition ? b.world_x : local.x, followXYPosition ? b.world_y : local.y,
                               followZPosition ? 0.0f : local.z});
        if (followBoneRotation) {
            // A turn by an angle about z is the quaternion (0, 0, sin(angle/2), cos(angle/2)),
            // hence the half. With a = 0 and c = 1 the angle is 90 degrees, h is 45, and z and w
            // are both about 0.707.
            float h = std::atan2(b.c, b.a) * 0.5f;
            // A quarter turn on the half angle is a half turn of the object. A negative scale_x
            // has already reversed the bone's axis, and the scale set below mirrors the object
            // again.
            if (followLocalScale && b.scale_x < 0) h += 1.5707964f;
            t->set_local_rotation({0, 0, std::sin(h), std::cos(h)});
        }
    } else {
        // Without the camera that shows the skeleton there is no mapping into the canvas.
        if (!spineCamera || spineCamera->destroyed()) return;
        Vector3 w = skeletonTransform->transform_point({b.world_x, b.world_y, 0});
        Vector3 v = spineCamera->world_to_viewport_point(w);
        engine::Transform* parent = t->parent();
        // The viewport's centre is the canvas origin. With a canvas of 1920 by 1080, the viewport
        // point (0.75, 0.5) gives (480, 0). A size of zero puts everything on the parent's origin.
        Vector3 ui{(v.x - 0.5f) * uiCanvasSize.x, (v.y - 0.5f) * uiCanvasSize.y, 0};
        Vector3 target = parent ? parent->transform_point(ui) : ui;
        Vector3 now = t->position();
        Vector3 pos{followXYPosition ? target.x : now.x, followXYPosition ? target.y : now.y,
                    followZPosition ? target.z : now.z};
        Vector3 S = skeletonTransform->lossy_scale();
        Vector3 P = parent ? parent->lossy_scale() : Vector3::one();
        if (followBoneRotation) {
            float r = b.world_rotation_x();
            // A skeleton mirrored on one axis turns the other way round.
            if (S.x * S.y < 0) r = -r;
            bool x_axis = followSkeletonFlip || maintainedAxisOrientation == AxisOrientation::XAxis;
            if (x_axis ? S.x * P.x < 0 : S.y * P.y < 0) r += 180;
            if (followLocalScale && b.scale_x < 0) r += 180;
            Vector3 e = skeletonTransform->rotation().euler_angles();
            auto positive = [](float a) { return a < 0 ? a + 360 : a; };
            t->set_position(pos);
            t->set_rotation(engine::Quaternion::euler(positive(e.x), positive(e.y), positive(e.z) + r));
        } else {
            t->set_position(pos);
        }
        // Negative when an odd number of the four scale factors is negative, for example S = (-1,
        // 1) with P = (1, 1).
        flip = P.y * S.y * S.x * P.x >= 0 ? 1.0f : -1.0f;
    }
    // With all four flags off the object's own scale is left alone; with one on, all three
    // components are written and z becomes 1.
    if (!(followParentWorldScale || followLocalScale || followSkeletonFlip || followWorldScale)) return;
    float sx = 1, sy = 1;
    if (b.parent && followParentWorldScale) sx = b.parent->world_scale_x(), sy = b.parent->world_scale_y();
    if (followLocalScale) sx *= b.scale_x, sy *= b.scale_y;
    if (followSkeletonFlip) {
        const auto* sk = skeletonRenderer->skeleton();
        sy *= flip * (sk->scale_x * sk->scale_y >= 0 ? 1.0f : -1.0f);
    }
    // Comes last and replaces the products above, the flip sign included.
    if (followWorldScale) sx = b.world_scale_x(), sy = b.world_scale_y();
    t->set_local_scale({sx, sy, 1});
}
