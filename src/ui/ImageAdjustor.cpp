/*
 * Counteracts the canvas scale by dividing an element's recorded size or scale by it. CheckOrigin
 * records the originals once and each adaptation starts from them, so repeated calls do not add
 * up. The notch lift is added to the current position instead, so mLift remembers it for Reset.
 */
#include "ui/ImageAdjustor.h"

#include "engine/reflect/patch.h"
#include "ui/CanvasAdjust.h"

using engine::Vector3;

void ImageAdjustor::CheckOrigin() {
    ENGINE_PATCH(&ImageAdjustor::CheckOrigin);
    rTran = dynamic_cast<engine::RectTransform*>(transform());
    if (orgScale != -1) return;
    orgScale = transform()->local_scale().x;
    // A plain transform records its scale too: the unrecorded -1 would mirror the element.
    if (rTran) orgSize = rTran->size();
}

void ImageAdjustor::Reset() {
    ENGINE_PATCH(&ImageAdjustor::Reset);
    CheckOrigin();
    if (!rTran) return;
    rTran->set_local_scale({orgScale, orgScale, orgScale});
    rTran->set_size_with_current_anchors(engine::RectTransform::Axis::horizontal, orgSize.x);
    rTran->set_size_with_current_anchors(engine::RectTransform::Axis::vertical, orgSize.y);
    if (mLift != 0) {
        Vector3 p = rTran->local_position();
        // Subtracted from the current position, so a move made since the lift is kept.
        rTran->set_local_position({p.x, p.y - mLift, p.z});
        mLift = 0;
    }
    mHasAdjusted = false;
}

void ImageAdjustor::Adjust() {
    ENGINE_PATCH(&ImageAdjustor::Adjust);
    CheckOrigin();
    float s = CanvasAdjust::getScale();
    if (rTran) {
        switch (adjustor) {
            case Adjustor::EqualSize:
                // At a canvas scale of 0.8 a width of 200 becomes 250, which the canvas shrinks
                // back to 200.
                rTran->set_size_with_current_anchors(engine::RectTransform::Axis::horizontal, orgSize.x / s);
                rTran->set_size_with_current_anchors(engine::RectTransform::Axis::vertical, orgSize.y / s);
                break;
            case Adjustor::EqualHeight:
                rTran->set_size_with_current_anchors(engine::RectTransform::Axis::horizontal, orgSize.x);
                rTran->set_size_with_current_anchors(engine::RectTransform::Axis::vertical,
                                                     orgSize.y + CanvasAdjust::getHeightOffset());
                break;
            case Adjustor::EqualScale: rTran->set_local_scale(Vector3{1, 1, 1} * (orgScale / s)); break;
            case Adjustor::NoChange: break;
        }
    } else {
        transform()->set_local_scale(Vector3{1, 1, 1} * (orgScale / s));
    }
    auto* main = CanvasAdjust::UiCanvasAdjust.live();
    // awake sets mHasAdjusted after its Adjust, so the first pass may lift; a later pass needs
    // Reset or Clear before it.
    if (isBg && main && main->needLiuHaiAdjust && !mHasAdjusted && mLift == 0) {
        mLift = main->PanelDownOffset;
        Vector3 p = transform()->local_position();
        transform()->set_local_position({p.x, p.y + mLift, p.z});
    }
}

void ImageAdjustor::Clear() {
    ENGINE_PATCH(&ImageAdjustor::Clear);
    // Size, scale and mLift stay as they are, so an element already lifted is not lifted again.
    mHasAdjusted = false;
}

void ImageAdjustor::awake() {
    ENGINE_PATCH(&ImageAdjustor::awake);
    if (!mHasAdjusted) {
        Adjust();
        mHasAdjusted = true;
    }
}
