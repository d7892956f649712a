/*
 * Turns a left click on a rich text into a call of onClick with the id of the link under the
 * pointer. OnPointerClick fetches the text and the canvas's camera through the two getters, which
 * cache what they find, and hit-tests the click position with both.
 */
#include "ui/TextMeshLink.h"

#include "boot/GameStart.h"
#include "core/CUtil.h"
#include "engine/reflect/patch.h"
#include "engine/ui/canvas.h"

engine::RichText* TextMeshLink::get_textComponent() {
    ENGINE_PATCH(&TextMeshLink::get_textComponent);
    if (!_textComponent) _textComponent = engine::Ref<engine::RichText>(game_object()->get_component<engine::RichText>());
    return _textComponent.live();
}

engine::Camera* TextMeshLink::get_cam() {
    ENGINE_PATCH(&TextMeshLink::get_cam);
    auto* canvas = CUtil::FindComponetInParent<engine::Canvas>(transform());
    // The canvas is looked up at each call, ahead of the cached camera, so a text moved between
    // canvases switches between no camera and the cached one.
    if (!canvas || engine::canvas_sorting(*canvas).render_mode == engine::RenderMode::screen_space_overlay) return nullptr;
    if (!_camFound) {
        _camFound = true;
        if (auto* start = GameStart::Instance.live()) _cam = engine::Ref<engine::Camera>(start->UiCamera());
    }
    return _cam.live();
}

void TextMeshLink::OnPointerClick(engine::PointerEventData* e) {
    ENGINE_PATCH(&TextMeshLink::OnPointerClick, e);
    if (!e || e->button != engine::PointerButton::left) return;
    auto* text = get_textComponent();
    if (!text) return;
    int index = text->find_link_at_screen_point(e->position, get_cam());
    // A negative index means that the click met no link.
    if (index < 0) return;
    const auto& links = text->text_info().links;
    if (size_t(index) >= links.size()) return;
    if (onClick) onClick(links[size_t(index)].id);
}
