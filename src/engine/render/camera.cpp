#include "engine/render/camera.h"

#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"

namespace engine {

void register_camera_type() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<Camera>::make<Behaviour>("Camera")
        .field<&Camera::culling_mask>("cullingMask", true)
        .field<&Camera::depth>("depth", true);
}

}  // namespace engine
