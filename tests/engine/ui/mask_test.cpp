// Rectangular masks (clip rects, nesting, culling), stencil masks, and the raycast filters.
#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace {

using namespace engine;
using ui_testing::UiTest;

using MaskTest = UiTest;

// A clippable that is not a graphic (a renderer clipped by a UI rect), recording what it is told.
class ClipProbe : public Behaviour, public Clippable {
public:
    Component& clippable_component() override { return *this; }
    // Does nothing, so the probe never looks for a mask by itself; a test has to register it with
    // add_clippable.
    void recalculate_clipping() override {}
    void cull(Rect, bool) override {}
    // Keeps the latest values and counts the calls, so a test can tell a repeated notice from
    // none. The parameter hides the field of the same name, hence this.
    void set_clip_rect(Rect r, bool valid) override {
        rect = r;
        this->valid = valid;
        ++calls;
    }
    void set_clip_softness(Vector2) override {}
    Rect rect{};
    bool valid = false;
    int calls = 0;
};

TEST_F(MaskTest, NestedRectMasksIntersectAndCullWhatLiesOutside) {
    auto* outer = ui("Outer", {100, 100});
    outer->add_component<RectMask2D>();
    auto* inner = ui("Inner", {100, 100}, {0.5f, 0.5f}, {30, 30}, outer);
    auto* inner_mask = inner->add_component<RectMask2D>();
    auto* inside = ui("In", {20, 20}, {0.5f, 0.5f}, {}, inner)->add_component<Image>();
    // Sits at 30 - 60 = -30 in canvas space and covers -40..-20, so it only touches the clip edge
    // at -20. Touching is not enough to be drawn.
    auto* outside = ui("Out", {20, 20}, {0.5f, 0.5f}, {-60, -60}, inner)->add_component<Image>();
    step();
    // Outer: -50..50; inner: -20..80 in canvas space.
    EXPECT_TRUE(inside->has_clip_rect());
    // The overlap is -20..50 both ways, written as position and size: 50 + 20 = 70.
    EXPECT_EQ(inside->clip_rect(), (Rect{-20, -20, 70, 70}));
    EXPECT_EQ(inside->parent_mask(), inner_mask);
    EXPECT_FALSE(inside->culled());
    EXPECT_TRUE(outside->culled());
    EXPECT_FALSE(inside->mesh_vertices().empty());
    EXPECT_TRUE(outside->mesh_vertices().empty()) << "a culled graphic is not built";

    inner_mask->set_padding({10, 0, 0, 35});
    step();
    // Padding is left, bottom, right, top. The left edge moves from -20 to -10 and the top from 80
    // to 45, while the right stays at the outer mask's 50: 60 wide and 65 high.
    EXPECT_EQ(inside->clip_rect(), (Rect{-10, -20, 60, 65}));

    // The inner mask off: the outer one clips alone, and the graphic moved into view is built.
    inner_mask->set_enabled(false);
    rt(outside)->set_local_position({-40, -40, 0});
    step();
    EXPECT_EQ(inside->clip_rect(), (Rect{-50, -50, 100, 100}));
    EXPECT_FALSE(outside->culled());
    EXPECT_FALSE(outside->mesh_vertices().empty());

    // Masks that do not overlap: nothing valid, everything culled.
    inner_mask->set_enabled(true);
    // The inner mask now covers 150..250 across, clear of the outer one, which ends at 50.
    rt(inner)->set_local_position({200, 0, 0});
    step();
    // No clip rect has two meanings: here it comes with culled set, while the unmaskable graphic
    // below has neither.
    EXPECT_FALSE(inside->has_clip_rect());
    EXPECT_TRUE(inside->culled());

    // Not maskable: no clipping at all.
    inside->set_maskable(false);
    step();
    EXPECT_FALSE(inside->has_clip_rect());
    EXPECT_FALSE(inside->culled());
    EXPECT_EQ(inside->parent_mask(), nullptr);
}

TEST_F(MaskTest, OtherClippablesFindTheirMaskAndAreToldOnlyOfChanges) {
    auto* masked = ui("Masked", {50, 50});
    auto* mask = masked->add_component<RectMask2D>();
    auto* probe = ui("Probe", {10, 10}, {0.5f, 0.5f}, {}, masked)->add_component<ClipProbe>();
    ASSERT_EQ(RectMask2D::find_for(*probe), mask);
    // The search starts at the parent, so a mask never clips a clippable on its own object.
    EXPECT_EQ(RectMask2D::find_for(*masked->add_component<ClipProbe>()), nullptr) << "not its own object's mask";
    // find_for only looks the mask up; registering is a separate step.
    mask->add_clippable(*probe);
    step(3);
    // Three frames pass but the rect changes once, so there is one call.
    EXPECT_EQ(probe->calls, 1);
    EXPECT_TRUE(probe->valid);
    EXPECT_EQ(probe->rect, (Rect{-25, -25, 50, 50}));
    rt(masked)->set_size_delta({30, 50});
    step();
    EXPECT_EQ(probe->calls, 2);
    EXPECT_EQ(probe->rect, (Rect{-15, -25, 30, 50}));
    // Removal tells the clippable at once, with no frame in between, that its rect no longer
    // holds.
    mask->remove_clippable(*probe);
    EXPECT_FALSE(probe->valid);
    EXPECT_EQ(mask->clippable_count(), 0u);
}

TEST_F(MaskTest, GraphicMovedUnderAMaskIsClipped) {
    auto* masked = ui("Masked", {50, 50});
    masked->add_component<RectMask2D>();
    auto* g = ui("G", {10, 10})->add_component<Image>();
    step();
    EXPECT_FALSE(g->has_clip_rect());
    // Nothing else marks the graphic, so the change of parent alone must make it find its new
    // mask.
    g->transform()->set_parent(masked->transform(), false);
    step();
    EXPECT_TRUE(g->has_clip_rect());
    EXPECT_EQ(g->clip_rect(), (Rect{-25, -25, 50, 50}));
}

TEST_F(MaskTest, StencilMaskCountsDepthAndNeedsAGraphic) {
    auto* m1 = ui("M1", {100, 100});
    m1->add_component<Image>();
    m1->add_component<Mask>();
    auto* m2 = ui("M2", {50, 50}, {0.5f, 0.5f}, {}, m1);
    auto* m2_image = m2->add_component<Image>();
    auto* mask2 = m2->add_component<Mask>();
    auto* leaf = ui("Leaf", {10, 10}, {0.5f, 0.5f}, {}, m2)->add_component<Image>();
    step();
    EXPECT_EQ(leaf->stencil_depth(), 2);
    // A mask's own graphic counts only the masks above it, so M2 is at 1 while its child is at 2.
    EXPECT_EQ(m2_image->stencil_depth(), 1);
    EXPECT_TRUE(m2_image->is_masking_graphic());
    mask2->set_enabled(false);
    step();
    EXPECT_EQ(leaf->stencil_depth(), 1);

    // Makes sure the single error counted below comes from the bare mask.
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    auto* bare = ui("Bare", {10, 10});
    auto* mask = bare->add_component<Mask>();
    EXPECT_TRUE(log.contains(LogLevel::error, "Mask on 'Bare' needs a Graphic on the same object; nothing is masked"));
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_FALSE(mask->mask_enabled());
    auto* under = ui("Under", {10, 10}, {0.5f, 0.5f}, {}, bare)->add_component<Image>();
    step();
    EXPECT_EQ(under->stencil_depth(), 0);
    // The point is far outside both 10 x 10 rects. The hit shows that raycast applies the filters
    // only and does not test the graphic's own rect.
    EXPECT_TRUE(under->raycast({500, 500}, nullptr)) << "a mask without a graphic masks nothing";
}

TEST_F(MaskTest, MasksFilterRaycastsOutsideTheirRect) {
    auto* stencil = ui("Stencil", {100, 100});
    stencil->add_component<Image>();
    stencil->add_component<Mask>();
    auto* clipped = ui("Clip", {40, 40}, {0.5f, 0.5f}, {}, stencil);
    auto* rect_mask = clipped->add_component<RectMask2D>();
    auto* g = ui("G", {200, 200}, {0.5f, 0.5f}, {}, clipped)->add_component<Image>();
    EXPECT_TRUE(g->raycast({10, 10}, nullptr));
    // x = 30 is outside the rect mask's -20..20 but inside the stencil mask's -50..50, so only the
    // rect mask can refuse it.
    EXPECT_FALSE(g->raycast({30, 0}, nullptr)) << "outside the rect mask";
    rect_mask->set_enabled(false);
    EXPECT_TRUE(g->raycast({30, 0}, nullptr));
    // With the rect mask off, 60 is past the stencil mask's 50.
    EXPECT_FALSE(g->raycast({60, 0}, nullptr)) << "outside the stencil mask";

    // A canvas that overrides sorting ends the search for filters.
    auto* c = clipped->add_component<Canvas>();
    // The canvas sits on Clip, between G and Stencil. The walk up from G ends there, so the
    // stencil mask that refused this same point is not asked.
    c->override_sorting = true;
    EXPECT_TRUE(g->raycast({60, 0}, nullptr));
}

}  // namespace
