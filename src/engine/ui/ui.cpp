/*
 * Registers the UI types group by group; only the first call does any work.
 */
#include "engine/ui/ui.h"

namespace engine {

void register_ui_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_event_types();
    register_selectable_types();
    register_control_types();
    register_scroll_rect_types();
}

}  // namespace engine
