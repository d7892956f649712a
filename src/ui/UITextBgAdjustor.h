#pragma once
// Sets a background's height from the line count of a rich text: a default height for the
// default lines, and a height per line beyond them.
#include <string>

#include "engine/object/rect_transform.h"
#include "engine/text/text_components.h"

class UITextBgAdjustor : public engine::Behaviour {
    ENGINE_CLASS(UITextBgAdjustor)
public:
    engine::Ref<engine::RichText> _uiText;
    int SizePerLine = 36;
    int DefaultSize = 70;
    int DefaultLine = 1;
    // The component's own rectangle, taken at creation.
    engine::Ref<engine::RectTransform> _rectTrans;
    // The text seen at the last fit; "" at start and whenever disabled.
    std::string _preStr;
    int _curLineCount = 0;

    void awake() override;
    void on_enable() override;
    void on_disable() override;
    void update() override;

    void Adjust();
};
