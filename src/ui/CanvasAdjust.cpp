/*
 * Fits a world-space UI canvas, its edge bars and its adjustable images to the screen. On awake,
 * Adjust fetches the canvas, gets the scale, works out w and h for the current orientation and
 * applies them to canvas, bars and images in that order. The design size, Ratio and cached scale
 * are static, so a change made through one instance affects the others when they next adjust.
 * changeLandscape switches these and runs Adjust again, while changeLandscape1 and
 * changeLandscape11 size the canvas directly and leave w and h alone. The sizing helpers use the
 * stored canvas, so it must have been fetched first.
 */
#include "ui/CanvasAdjust.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "script/GameLuaEnv.h"
#include "ui/ImageAdjustor.h"

using engine::Vector2;

namespace {

// tan(33.7 degrees): half the landscape view's height over its width at the design ratio.
constexpr float LandscapeHalfTan = 0.6669171f;
// Twice the 33.7 degrees behind LandscapeHalfTan, so the two constants belong together and should
// change together.
constexpr float PortraitFieldOfView = 67.4f;

engine::Screen& screen() { return engine::app().screen(); }

engine::ScreenOrientation target_orientation(bool isLandscape) {
    return isLandscape ? engine::ScreenOrientation::landscape_left : engine::ScreenOrientation::portrait;
}

}  // namespace

float CanvasAdjust::getScale() {
    ENGINE_PATCH_STATIC(&CanvasAdjust::getScale);
    // A negative value means the scale has yet to be worked out. After that the cached value is
    // returned, even if the screen or Ratio changes, until Adjust(true) resets it.
    if (curScale < 0) {
        float a = float(screen().width()) / float(screen().height());
        // Only a screen narrower than the design shrinks the UI. With Ratio 0.5622, a 1080 x 2400
        // screen has a = 0.45 and gets 0.45 / 0.5622 = 0.80; a wider one stays at 1.
        curScale = Ratio > a ? a / Ratio : 1.0f;
    }
    return curScale;
}

engine::Canvas* CanvasAdjust::FetchCanvas() {
    // The stored reference is replaced on every call, so after a failed search it is empty and
    // callers must stop on the null result.
    canvas = engine::Ref<engine::Canvas>(game_object()->get_component<engine::Canvas>());
    if (!canvas) OrluneLog::LogErrorFormat(this, "CanvasAdjust, NOT find a canvas on {0}", game_object()->name());
    return canvas.live();
}

void CanvasAdjust::SetCanvasRect(float width, float height) {
    if (auto* rt = dynamic_cast<engine::RectTransform*>(canvas->transform())) {
        rt->set_size_with_current_anchors(engine::RectTransform::Axis::horizontal, width);
        rt->set_size_with_current_anchors(engine::RectTransform::Axis::vertical, height);
    }
}

void CanvasAdjust::SizeCanvas(float width, float height, float s) {
    SetCanvasRect(width, height);
    // The fitting scale s acts on x and y only; z takes BaseScale alone.
    canvas->transform()->set_local_scale({s * BaseScale, s * BaseScale, BaseScale});
}

// Puts each bar on its edge, measured from the canvas centre: for 1334 x 750 the top bar sits at y
// = 375 and the left one at x = -667. Bars that are not set are skipped.
void CanvasAdjust::PlaceMasks(float width, float height) {
    if (auto* t = imgTop.live()) t->set_anchored_position({0, height / 2});
    if (auto* t = imgBottom.live()) t->set_anchored_position({0, -height / 2});
    if (auto* t = imgLeft.live()) t->set_anchored_position({-width / 2, 0});
    if (auto* t = imgRight.live()) t->set_anchored_position({width / 2, 0});
}

float CanvasAdjust::FieldOfView(bool isLandscape) {
    if (!isLandscape) return PortraitFieldOfView;
    float hw = float(screen().height()) / float(screen().width());
    // A screen as high as it is wide gives hw = 1 and 2 * 33.7 = 67.4 degrees again; a larger hw
    // gives a smaller angle. The factor 180 / pi turns radians into degrees.
    return 2 * std::atan(LandscapeHalfTan / hw) * 180 / std::numbers::pi_v<float>;
}

// Changes the static design size for all instances but not Ratio, which changeLandscape derives
// from it separately.
void CanvasAdjust::SetDesignSize(bool isLandscape) {
    Width = isLandscape ? 1334 : 750;
    Height = isLandscape ? 750 : 1334;
}

void CanvasAdjust::RequestOrientation(bool isLandscape) {
    screen().set_orientation(target_orientation(isLandscape));
}

void CanvasAdjust::Adjust(bool calculateScale) {
    ENGINE_PATCH(&CanvasAdjust::Adjust, calculateScale);
    if (!FetchCanvas()) return;
    canvas->set_render_mode(engine::RenderMode::world_space);
    // Half the design height at 100 units to one world unit: 1334 gives 6.67. A missing camera is
    // only logged, and the canvas is still sized.
    if (auto* cam = canvas->world_camera())
        cam->orthographic_size = Height / 100 * 0.5f;
    else
        OrluneLog::LogErrorFormat(this, "CanvasAdjust.Adjust, NOT find the world camera of the canvas on {0}",
                                  game_object()->name());
    // Forces getScale to measure the screen again. changeLandscape passes false and so keeps the
    // cached scale.
    if (calculateScale) curScale = -1;
    float s = getScale();
    if (_isLandscape) {
        float a = float(screen().width()) / float(screen().height());
        // A screen narrower than the design keeps the design width and grows in height. For 1334 x
        // 750 on a 4:3 screen, h = 1334 / 1.3333 = 1000.5 and s = 750 / 1000.5 = 0.75, which
        // replaces the scale from getScale.
        if (Ratio > a) {
            w = Width;
            h = Width / a;
            s = 750 / h;
        } else {
            // A wider screen keeps the design height and grows in width: at a = 2.2222, w is
            // 2.2222 * 750 = 1666.7.
            h = Height;
            w = a * Height;
            s = 1;
        }
        w = std::min(w, maxScaleHeight * 750);
    } else {
        // Dividing by s makes up for the later scaling by s: 1334 / 0.8 = 1667.5, which shrinks
        // back to 1334. The cap below may cut this height.
        h = changeHeight ? Height / s : Height;
        w = Width;
        h = std::min(h, maxScaleHeight * Width);
    }
    SizeCanvas(w, h, s);
    PlaceMasks(w, h);
    // Runs last, once the canvas has its new size, and takes in images on inactive objects too.
    for (auto* e : game_object()->get_components_in_children<ImageAdjustor>(true)) {
        e->Reset();
        e->Adjust();
    }
}

void CanvasAdjust::changeLandscape1(bool isLandscape) {
    ENGINE_PATCH(&CanvasAdjust::changeLandscape1, isLandscape);
    RequestOrientation(isLandscape);
    SetDesignSize(isLandscape);
    // The camera of the canvas as last fetched; the adaptation at creation fetched it.
    if (auto* c = canvas.live())
        if (auto* cam = c->world_camera()) cam->field_of_view = FieldOfView(isLandscape);
    if (isLandscape) {
        if (!FetchCanvas()) return;
        SetCanvasRect(1334, 750);
        canvas->set_render_mode(engine::RenderMode::world_space);
        PlaceMasks(Width, Height);
        return;
    }
    if (!canvas) {
        OrluneLog::LogErrorFormat(this, "CanvasAdjust.changeLandscape1, NOT find a canvas on {0}", game_object()->name());
        return;
    }
    float s = getScale();
    // The same height rule as the portrait branch of Adjust, but kept in a local, so
    // getAdjustedSize goes on reporting the size from the last Adjust.
    float ph = std::min(changeHeight ? Height / s : Height, maxScaleHeight * Width);
    SizeCanvas(Width, ph, s);
    PlaceMasks(Width, ph);
}

void CanvasAdjust::changeLandscape(bool isLandscape, int width, int height) {
    ENGINE_PATCH(&CanvasAdjust::changeLandscape, isLandscape, width, height);
    // Nothing is done when the screen already has the wanted orientation, so the sizes passed in
    // are then ignored.
    if (screen().orientation() == target_orientation(isLandscape)) return;
    RequestOrientation(isLandscape);
    SetDesignSize(isLandscape);
    // Must follow SetDesignSize and precede Adjust, which compares it with the screen: 1334 / 750
    // = 1.7787 for landscape, 0.5622 for portrait.
    Ratio = Width / Height;
    // Each side is decided by itself: -1 means the design size for that side.
    screen().set_size(width == -1 ? int(Width) : width, height == -1 ? int(Height) : height);
    // Adjust picks its landscape or portrait branch by this flag, so it is set first.
    _isLandscape = isLandscape;
    Adjust(false);
    engine::log_info(CUtil::Format("changeLandscape {0} to w={1},h={2} ratio={3}, scale={4}",
                                   CUtil::Format("{0} x {1}", screen().width(), screen().height()), Width, Height,
                                   Ratio, getScale()));
}

void CanvasAdjust::changeLandscape11(bool isLandscape, int width, int height) {
    ENGINE_PATCH(&CanvasAdjust::changeLandscape11, isLandscape, width, height);
    RequestOrientation(isLandscape);
    SetDesignSize(isLandscape);
    // On this early return the orientation and the static design size have already been switched.
    if (!FetchCanvas()) return;
    SetCanvasRect(Width, Height);
    canvas->set_render_mode(engine::RenderMode::world_space);
    if (auto* cam = canvas->world_camera()) cam->field_of_view = FieldOfView(isLandscape);
    PlaceMasks(Width, Height);
}

Vector2 CanvasAdjust::getAdjustedSize() const {
    ENGINE_PATCH(&CanvasAdjust::getAdjustedSize);
    return {w, h};
}

Vector2 CanvasAdjust::getUnadjustedSize() const {
    ENGINE_PATCH(&CanvasAdjust::getUnadjustedSize);
    // Unlike the height in Adjust, this one is not capped by maxScaleHeight and ignores
    // changeHeight.
    return {Width, Height / getScale()};
}

float CanvasAdjust::getHeightOffset() {
    ENGINE_PATCH_STATIC(&CanvasAdjust::getHeightOffset);
    auto* a = UiCanvasAdjust.live();
    // How much taller the shared canvas is than the design: 1667.5 - 1334 = 333.5. It is 0 while
    // no such canvas is alive.
    return a ? a->h - Height : 0;
}

float CanvasAdjust::getNotchHeight() {
    ENGINE_PATCH_STATIC(&CanvasAdjust::getNotchHeight);
    if (!GameLuaEnv::hasInstance) return 0;
    auto& env = GameLuaEnv::Instance();
    // The scripts can be asked only while their environment is running and defines the function;
    // until then the notch counts as 0.
    if (env.IsDisposed() || !env.HasState() || !env.getNotchHeight) return 0;
    engine::reflect::Value r[1];
    env.getNotchHeight->call_into({}, r);
    // Only an integer result is accepted; a script that returns a fraction or nothing makes this
    // throw.
    if (!r[0].is<int64_t>())
        throw std::runtime_error("CanvasAdjust.getNotchHeight, the scripts' getNotchHeight gave " + r[0].describe() +
                                 ", not an integer");
    return float(*r[0].get_if<int64_t>());
}

void CanvasAdjust::ShowMask(bool show) {
    ENGINE_PATCH(&CanvasAdjust::ShowMask, show);
    // Bars that are unset or destroyed are left out, since CUtil::SetActive would throw for them.
    for (auto* bar : {&imgTop, &imgBottom, &imgLeft, &imgRight})
        if (auto* t = bar->live()) CUtil::SetActive(t, show);
}

void CanvasAdjust::SetPanelDownOffset(float offset) {
    ENGINE_PATCH(&CanvasAdjust::SetPanelDownOffset, offset);
    PanelDownOffset = offset;
}

void CanvasAdjust::awake() {
    ENGINE_PATCH(&CanvasAdjust::awake);
    // The first instance to wake becomes the shared one that getHeightOffset reads; later ones do
    // not replace it while it is set.
    if (!UiCanvasAdjust) UiCanvasAdjust = engine::Ref<CanvasAdjust>(this);
    // Only heights are compared: a safe area of 2300 on a screen 2400 high sets the flag.
    needLiuHaiAdjust = screen().safe_area().height < float(screen().height());
    Adjust(true);
}

void CanvasAdjust::start() { ENGINE_PATCH(&CanvasAdjust::start); }

void CanvasAdjust::OnGUI() { ENGINE_PATCH(&CanvasAdjust::OnGUI); }

// The strings are the names reflection uses, and some differ from the C++ ones, such as "Awake"
// for awake. Renaming a member in C++ does not change its string.
void register_canvas_adjust_types() {
    using engine::reflect::Class;
    using C = CanvasAdjust;
    // Reached by reflection only; the start-up, the capture and the pinch zoom call it natively.
    Class<C>::make<engine::Behaviour>("CanvasAdjust")
        .exported(false)
        .static_field<&C::UiCanvasAdjust>("UiCanvasAdjust")
        .static_field<&C::Width>("Width")
        .static_field<&C::Height>("Height")
        .static_field<&C::Ratio>("Ratio")
        .static_field<&C::maxScaleHeight>("maxScaleHeight")
        .static_field<&C::curScale>("curScale")
        .field<&C::canvas>("canvas", true)
        .field<&C::imgTop>("imgTop", true)
        .field<&C::imgBottom>("imgBottom", true)
        .field<&C::imgLeft>("imgLeft", true)
        .field<&C::imgRight>("imgRight", true)
        .field<&C::BaseScale>("BaseScale", true)
        .field<&C::w>("w", true)
        .field<&C::h>("h", true)
        .field<&C::changeHeight>("changeHeight", true)
        .field<&C::_isLandscape>("_isLandscape", true)
        .field<&C::needLiuHaiAdjust>("needLiuHaiAdjust", true)
        .field<&C::PanelDownOffset>("PanelDownOffset", true)
        .static_method<&C::getScale>("getScale")
        .method<&C::Adjust>("Adjust")
        .method<&C::changeLandscape1>("changeLandscape1")
        .method<&C::changeLandscape>("changeLandscape")
        .method<&C::changeLandscape11>("changeLandscape11")
        .method<&C::getAdjustedSize>("getAdjustedSize")
        .method<&C::getUnadjustedSize>("getUnadjustedSize")
        .static_method<&C::getHeightOffset>("getHeightOffset")
        .static_method<&C::getNotchHeight>("getNotchHeight")
        .method<&C::ShowMask>("ShowMask")
        .method<&C::SetPanelDownOffset>("SetPanelDownOffset")
        .method<&C::awake>("Awake")
        .method<&C::start>("Start")
        .method<&C::OnGUI>("OnGUI");
    using I = ImageAdjustor;
    Class<I::Adjustor>("ImageAdjustor.Adjustor")
        .exported(false)
        .value("EqualScale", I::Adjustor::EqualScale)
        .value("EqualHeight", I::Adjustor::EqualHeight)
        .value("EqualSize", I::Adjustor::EqualSize)
        .value("NoChange", I::Adjustor::NoChange);
    Class<I>::make<engine::Behaviour>("ImageAdjustor")
        .exported(false)
        .field<&I::adjustor>("adjustor", true)
        .field<&I::orgScale>("orgScale", true)
        .field<&I::orgSize>("orgSize", true)
        .field<&I::isBg>("isBg", true)
        .method<&I::Adjust>("Adjust")
        .method<&I::Reset>("Reset")
        .method<&I::Clear>("Clear")
        .method<&I::CheckOrigin>("CheckOrigin")
        .method<&I::awake>("Awake");
}
