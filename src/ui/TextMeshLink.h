#pragma once
// Reports a click on a link of the rich text on its object, with the link's id.
#include <functional>
#include <string>

#include "engine/render/camera.h"
#include "engine/text/text_components.h"
#include "engine/ui/event_system.h"

class TextMeshLink : public engine::Behaviour, public engine::PointerClickHandler {
    ENGINE_CLASS(TextMeshLink)
public:
    std::function<void(std::string)> onClick;

    engine::RichText* get_textComponent();
    // None for a text on a screen-overlay canvas; else the main scene's UI camera, looked up once.
    engine::Camera* get_cam();

    void OnPointerClick(engine::PointerEventData* e);
    void on_pointer_click(engine::PointerEventData& e) override { OnPointerClick(&e); }

private:
    engine::Ref<engine::RichText> _textComponent;
    engine::Ref<engine::Camera> _cam;
    bool _camFound = false;
};
