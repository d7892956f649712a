#include "presentation/PresentationTypes.h"

#include "presentation/skeletal/SkeletalTypes.h"
#include "ui/UiTypes.h"

void register_presentation_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_ui_toolkit_types();
    register_skeletal_types();
}
