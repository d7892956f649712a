/*
 * Watches a rich text every frame and refits the height of its own rectangle when the text or its
 * line count has changed. awake must have found the rectangle first, since Adjust does nothing
 * without it or without the text.
 */
#include "ui/UITextBgAdjustor.h"

#include "engine/reflect/patch.h"

void UITextBgAdjustor::awake() {
    ENGINE_PATCH(&UITextBgAdjustor::awake);
    _rectTrans = engine::Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
}

void UITextBgAdjustor::on_enable() {
    ENGINE_PATCH(&UITextBgAdjustor::on_enable);
    Adjust();
}

void UITextBgAdjustor::on_disable() {
    ENGINE_PATCH(&UITextBgAdjustor::on_disable);
    // Any text that is not empty then differs from _preStr, so the first update after enabling
    // fits again.
    _preStr.clear();
}

void UITextBgAdjustor::update() {
    ENGINE_PATCH(&UITextBgAdjustor::update);
    if (!_uiText) return;
    if (_uiText->text() == _preStr && _uiText->text_info().line_count == _curLineCount) return;
    _preStr = _uiText->text();
    Adjust();
}

void UITextBgAdjustor::Adjust() {
    ENGINE_PATCH(&UITextBgAdjustor::Adjust);
    if (!_uiText || !_rectTrans) return;
    _curLineCount = _uiText->text_info().line_count;
    int height = DefaultSize;
    // With the defaults, 3 lines give 70 + 36 * 2 = 142, while 0 or 1 lines give 70.
    if (_curLineCount > DefaultLine) height += SizePerLine * (_curLineCount - DefaultLine);
    _rectTrans->set_size_with_current_anchors(engine::RectTransform::Axis::vertical, float(height));
}
