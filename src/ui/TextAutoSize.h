#pragma once
// Fits a background rectangle to its text (size, pivot, anchors, position), or in follow mode keeps
// it beside the text. Refits whenever a text reports its layout dirty.
#include "engine/object/rect_transform.h"
#include "engine/text/text_components.h"

class TextAutoSize : public engine::Behaviour {
    ENGINE_CLASS(TextAutoSize)
public:
    engine::Ref<engine::Text> text;
    engine::Ref<engine::RichText> textMesh;
    // Empty at the first enable: the component's own rectangle.
    engine::Ref<engine::RectTransform> bg;
    engine::Vector2 sizeOffset{};
    engine::Vector2 posOffset{};
    bool reset = false;
    bool autoX = true;
    // Not 0: follow mode; the sign picks the side, the value multiplies half the text's width.
    int followPos = 0;
    // The background's size at the first enable.
    engine::Vector2 bgSize{};
    bool center = false;
    bool left = false;

    void on_enable() override;
    void update() override;
    void on_destroy() override;

    void Reset();
    void SetCenter();
    void SetLeft();
    void SetText(const std::string& txt);
    // Places target just left or right of the visible text; offset is the text rectangle's centre
    // in the target's parent space.
    static void SetTextChildAlignHorizontal(engine::RichText* textMesh, engine::RectTransform* target,
                                            engine::Vector2 offset, bool left);

private:
    void Align(engine::text::HorizontalAlign h, engine::text::VerticalAlign v, engine::Text::Anchor legacy,
               engine::Vector2 anchor);
    bool enabledOnce_ = false;
    bool refitting_ = false;
    int textCallback_ = 0;
    int meshCallback_ = 0;
};
