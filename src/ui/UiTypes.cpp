#include "ui/UiTypes.h"

#include "core/CUtil.h"
#include "core/CoreTypes.h"
#include "engine/reflect/registry.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

void register_ui_toolkit_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_core_types();
    using engine::reflect::Class;
    Class<CUtil>::extend().static_method<&CUtil::DOTween_DOFadeImage>("DOTween_DOFadeImage");
}
