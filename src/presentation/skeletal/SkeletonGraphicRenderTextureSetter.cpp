/*
 * On awake, adds the render texture component to its object and, if _mat is set, gives that
 * material to the component's raw image.
 */
#include "presentation/skeletal/SkeletonGraphicRenderTextureSetter.h"

#include "core/CUtil.h"
#include "engine/reflect/patch.h"
#include "engine/skeleton/view/skeleton_view.h"

void SkeletonGraphicRenderTextureSetter::awake() {
    ENGINE_PATCH(&SkeletonGraphicRenderTextureSetter::awake);
    auto* rt = CUtil::AddOnlyComponent<engine::SkeletonGraphicRenderTexture>(game_object());
    if (rt && _mat) rt->raw_image()->set_material(_mat.get());
}
