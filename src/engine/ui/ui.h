#pragma once
// The headless UI: canvases (canvas.h), rect conversions (rect_util.h), graphics and images,
// masks, and the controls (selectable.h, controls.h, scroll_rect.h). Nothing is drawn; what
// would be shown is kept as state that code and tests read.
#include <functional>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/canvas.h"
#include "engine/ui/controls.h"
#include "engine/ui/rect_util.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/event_system.h"
#include "engine/ui/events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/image.h"
#include "engine/ui/mask.h"
#include "engine/ui/selectable.h"
#include "engine/ui/vertex_helper.h"

namespace engine {

void register_ui_types();

}  // namespace engine

// The text components derive from Graphic above.
#include "engine/text/text_components.h"
