#pragma once
// Fits the UI root's world-space canvas to the device: the design width stays on screen, the
// height grows with a taller screen up to a cap, four mask bars sit at the canvas edges, and the
// ImageAdjustor elements below it make up for the canvas scale. The design size, ratio and
// cached scale are class-wide and outlive scene loads and the soft restart.
#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/canvas.h"

class CanvasAdjust : public engine::Behaviour {
    ENGINE_CLASS(CanvasAdjust)
public:
    // ---- class-wide ----
    // The adapter that registered first; a new one takes the place of a destroyed one.
    static inline engine::Ref<CanvasAdjust> UiCanvasAdjust;
    static inline float Width = 750;
    static inline float Height = 1334;
    // Recomputed only by changeLandscape.
    static inline float Ratio = 750.0f / 1334.0f;
    // Cap of the long side, as a multiple of the short design side.
    static inline float maxScaleHeight = 2.3f;
    // Below 0: the next getScale computes it again.
    static inline float curScale = 1;

    // ---- per instance, in declaration order ----
    engine::Ref<engine::Canvas> canvas;
    engine::Ref<engine::RectTransform> imgTop, imgBottom, imgLeft, imgRight;
    float BaseScale = 0.01f;  // world units per canvas unit
    float w = 0, h = 0;       // the canvas size of the last adaptation
    bool changeHeight = true;
    bool _isLandscape = false;
    bool needLiuHaiAdjust = false;  // the screen has a notch or cut-out
    float PanelDownOffset = 50;

    static float getScale();
    void Adjust(bool calculateScale);
    void changeLandscape1(bool isLandscape);
    void changeLandscape(bool isLandscape, int w, int h);
    void changeLandscape11(bool isLandscape, int w, int h);
    engine::Vector2 getAdjustedSize() const;
    engine::Vector2 getUnadjustedSize() const;
    static float getHeightOffset();
    static float getNotchHeight();
    void ShowMask(bool show);
    void SetPanelDownOffset(float offset);

    void awake() override;
    // Empty: only their patch slots give them behaviour.
    void start() override;
    void OnGUI();

private:
    // The canvas on the own object, with an error line when there is none.
    engine::Canvas* FetchCanvas();
    void SetCanvasRect(float width, float height);
    // Canvas rect (w, h) and local scale s x BaseScale.
    void SizeCanvas(float width, float height, float s);
    void PlaceMasks(float width, float height);
    // Portrait field of view, or the landscape one for the screen as it stands.
    static float FieldOfView(bool isLandscape);
    static void SetDesignSize(bool isLandscape);
    static void RequestOrientation(bool isLandscape);
};

// Registers CanvasAdjust and ImageAdjustor; called by the UI toolkit's registration.
void register_canvas_adjust_types();
