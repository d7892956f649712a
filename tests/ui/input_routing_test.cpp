// Input routing: a click-through layer hands presses and vertical drags to what lies beneath
// it, the tutorial overlay's operation types, event forwarding and a mask with holes.
#include <gtest/gtest.h>

#include "engine/ui/ui_fixture.h"
#include "ui/GuideClickPierce.h"
#include "ui/Pierce.h"
#include "ui/PointerEventSender.h"
#include "ui/ReverseMask.h"
#include "ui/TextMeshLink.h"
#include "ui/UiTypes.h"

namespace {

using namespace ui_testing;

// There is no input module here: the tests build pointer events and call the handlers themselves,
// in the order in which a real gesture would. What lies above what is set by the sorting order of
// each layer's canvas.
class InputRouting : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        auto es = GameObject::create("EventSystem");
        system = es->add_component<EventSystem>();
        canvas_go->add_component<GraphicRaycaster>();
    }
    // A full-size element on its own canvas of that order.
    GameObject* layer(const char* name, int order) {
        auto* go = ui(name, {200, 200});
        auto* c = go->add_component<Canvas>();
        // Without the override a nested canvas would be sorted with its parent and the order below
        // would have no effect.
        c->override_sorting = true;
        c->sorting_order = order;
        // A raycaster covers the graphics of its own canvas, so each layer needs one to be found
        // by a raycast.
        go->add_component<GraphicRaycaster>();
        go->add_component<Image>();
        return go;
    }
    // Clicks are recorded by name in the caller's list, which is captured by reference and must
    // outlive the button's use.
    Button* button(const char* name, int order, std::vector<std::string>& clicks) {
        auto* b = layer(name, order)->add_component<Button>();
        b->on_click->add_listener([&clicks, name] { clicks.push_back(name); });
        return b;
    }
    // The event is reference counted: the caller keeps the Ref and passes the raw pointer on. The
    // delta tells a drag handler which way the finger is going.
    static Ref<PointerEventData> at(Vector2 p, Vector2 delta = {}) {
        auto e = make_object<PointerEventData>();
        e->position = p;
        e->delta = delta;
        return e;
    }
    EventSystem* system = nullptr;
};

TEST_F(InputRouting, APierceClicksOnlyAButtonDrawnAtMostAtItsOrder) {
    std::vector<std::string> clicks;
    button("Low", 5, clicks);
    // High is under the same point but sorted above the pierce layer's 10, so it must be skipped
    // although it is drawn on top.
    button("High", 20, clicks);
    auto* pierce = layer("Pierce", 10)->add_component<Pierce>();
    auto e = at({0, 0});
    pierce->OnPointerDown(e.get());
    pierce->OnPointerUp(e.get());
    pierce->OnPointerClick(e.get());
    EXPECT_EQ(clicks, std::vector<std::string>{"Low"});

    // The finger left the button before the click.
    auto* low = canvas_go->transform()->find("Low");
    // The press finds Low again, but it is inactive by the time of the click, so the click is not
    // delivered and the list keeps its single entry.
    pierce->OnPointerDown(e.get());
    low->game_object()->set_active(false);
    pierce->OnPointerClick(e.get());
    EXPECT_EQ(clicks, std::vector<std::string>{"Low"});
}

TEST_F(InputRouting, AHorizontalSwipeWithNothingBeneathReportsItsDirection) {
    auto* pierce = layer("Pierce", 10)->add_component<Pierce>();
    std::vector<int> dirs;
    pierce->onHorzDragEnd = [&](int d) { dirs.push_back(d); };
    struct Case {
        // The first value is where the drag begins, the others are the positions of the drag
        // events that follow.
        std::vector<float> xs;
        std::vector<int> want;
    } cases[] = {
        {{50, 20, -50}, {-1}},   // 100 pixels to the left
        {{0, 40}, {1}},
        {{0, 0.05f, 0.08f}, {}},  // never more than 0.1 pixel between events
    };
    for (auto& c : cases) {
        dirs.clear();
        // The delta is wider than it is high, which makes the swipe horizontal. It points left in
        // every case, even the one that moves right from 0 to 40, so the reported direction has to
        // come from the positions.
        auto e = at({c.xs[0], 0}, {-5, 1});
        pierce->OnBeginDrag(e.get());
        for (size_t i = 1; i < c.xs.size(); ++i) {
            e->position.x = c.xs[i];
            pierce->OnDrag(e.get());
        }
        pierce->OnEndDrag(e.get());
        EXPECT_EQ(dirs, c.want);
    }
    // Clearing drops the callback, which refers to a local of this test.
    pierce->Clear();
    EXPECT_FALSE(pierce->onHorzDragEnd);
}

TEST_F(InputRouting, AVerticalDragGoesToTheScrollViewBeneath) {
    auto* view = layer("View", 5);
    auto* content = ui("Content", {200, 600}, {0.5f, 1}, {0, 100}, view);
    auto* scroll = view->add_component<ScrollRect>();
    scroll->content = Ref<RectTransform>(rt(content));
    auto* pierce = layer("Pierce", 10)->add_component<Pierce>();
    step();
    // A purely vertical delta sends the drag to the view below instead of treating it as a swipe.
    auto e = at({0, 0}, {0, 5});
    pierce->OnBeginDrag(e.get());
    EXPECT_TRUE(scroll->dragging());
    // The end must be passed on as well, or the scroll view would stay in its dragging state.
    pierce->OnEndDrag(e.get());
    EXPECT_FALSE(scroll->dragging());
}

TEST_F(InputRouting, TheGuideOverlaysOperationTypeChoosesWhatPassesThrough) {
    auto* picture = layer("Picture", 5);  // an image, nothing clickable above it
    (void)picture;
    auto* guide = layer("Guide", 10)->add_component<GuideClickPierce>();
    int own = 0;
    guide->SetOwnClick([&] { ++own; });
    auto e = at({0, 0});
    auto tap = [&] {
        guide->OnPointerDown(e.get());
        guide->OnPointerUp(e.get());
        guide->OnPointerClick(e.get());
    };
    guide->OpType = int(GuideClickPierce::GuideOpType::WeakClick);
    // A weak click runs the overlay's own callback even though there is just a plain picture
    // beneath.
    tap();
    EXPECT_EQ(own, 1);
    guide->OpType = int(GuideClickPierce::GuideOpType::EvClick);
    // This type needs something clickable beneath; over the picture alone the own callback stays
    // silent.
    tap();
    EXPECT_EQ(own, 1);

    std::vector<std::string> clicks;
    // Order 6 puts the button above the picture and below the overlay, so the next tap reaches it
    // and also runs the overlay's own callback.
    button("Btn", 6, clicks);
    tap();
    EXPECT_EQ(own, 2);
    EXPECT_EQ(clicks, std::vector<std::string>{"Btn"});
    guide->OpType = int(GuideClickPierce::GuideOpType::EvDrag);
    // In drag mode a tap does neither: both counts stay as they were.
    tap();
    EXPECT_EQ(clicks, std::vector<std::string>{"Btn"});
    EXPECT_EQ(own, 2);

    // Excluded objects are passed by; nothing left below is an error.
    guide->excludedObjects = {Ref<GameObject>(canvas_go->transform()->find("Btn")->game_object()),
                              Ref<GameObject>(picture), canvas_go};
    guide->OnPointerDown(e.get());
    EXPECT_TRUE(log.contains(LogLevel::error, "ClickPierce.OnPointerDown, NOT get click target!"));
}

TEST_F(InputRouting, ASenderForwardsOnlyItsChosenEvents) {
    auto* view = layer("View", 5);
    view->add_component<ScrollRect>()->content = Ref<RectTransform>(rt(ui("C", {10, 10}, {}, {}, view)));
    auto* sender = ui("Sender", {10, 10})->add_component<PointerEventSender>();
    sender->target = Ref<GameObject>(view);
    sender->Drag = true;
    auto e = at({0, 0}, {0, 3});
    // BeginDrag is not chosen yet, so this event is held back, and the drag after it does not
    // count as a started one.
    sender->OnBeginDrag(e.get());
    sender->OnDrag(e.get());
    EXPECT_FALSE(sender->get_IsDraging());
    sender->BeginDrag = true;
    sender->OnBeginDrag(e.get());
    EXPECT_TRUE(sender->get_IsDraging());
    sender->PointerClick = true;
    // The view has a scroll rect but nothing that handles clicks, so forwarding one leaves a
    // message in the log.
    sender->OnPointerClick(e.get());
    bool named = false;
    for (auto& l : log.lines())
        named |= l.text.rfind("PointerEventSender.ExecuteEvent<T>, NOT find handler at View (GameObject) for ", 0) == 0;
    EXPECT_TRUE(named);
    // With no target, a chosen event is reported as an error.
    sender->target = nullptr;
    sender->OnDrag(e.get());
    EXPECT_TRUE(log.contains(LogLevel::error, "PointerEventSender.ExecuteEvent<T>, target is NULL"));
}

TEST_F(InputRouting, AReverseMaskLetsTouchesThroughOnlyItsValidHoles) {
    auto* mask_go = ui("Mask", {200, 200});
    mask_go->add_component<Image>();
    auto* mask = mask_go->add_component<ReverseMask>();
    // The hole is neither a child of the mask nor handed to it. It covers 40 to 60 on both axes,
    // so (50, 50) lies inside and (0, 0) outside.
    auto* hole = ui("Hole", {20, 20}, {0.5f, 0.5f}, {50, 50})->add_component<InteractorForMask>();
    EXPECT_TRUE(mask->is_raycast_location_valid({50, 50}, nullptr));  // not valid yet: blocks
    hole->valid = true;
    // False means that the mask does not take the touch, which then goes on to what lies beneath.
    EXPECT_FALSE(mask->is_raycast_location_valid({50, 50}, nullptr));
    EXPECT_TRUE(mask->is_raycast_location_valid({0, 0}, nullptr));
    // A disabled hole no longer counts, although its valid flag is still set.
    hole->set_enabled(false);
    EXPECT_TRUE(mask->is_raycast_location_valid({50, 50}, nullptr));
    hole->set_enabled(true);
    // The hole is open again at this point, so the result below comes from the disabled mask
    // alone.
    mask->set_enabled(false);
    EXPECT_TRUE(mask->is_raycast_location_valid({50, 50}, nullptr));
}

TEST_F(InputRouting, ALinkClickReportsTheLinksIdAndAPressReportsZero) {
    auto* label = ui("Label", {400, 60})->add_component<RichText>();
    label->set_text("tap <link=\"shop\">here</link>");
    auto* link = label->game_object()->add_component<TextMeshLink>();
    std::vector<std::string> ids;
    link->onClick = [&](std::string id) { ids.push_back(std::move(id)); };
    const auto& info = label->text_info();
    // Tags are not counted as characters: "tap " takes indices 0 to 3, so 4 is the "h" of "here".
    const auto& h = info.characters[4];
    // The middle of that character, halfway along its advance and halfway between the line's
    // ascender and descender.
    Vector2 on_link{(h.origin + h.x_advance) / 2, (info.lines[0].ascender + info.lines[0].descender) / 2};
    EXPECT_EQ(link->get_cam(), nullptr);  // a world canvas without a main scene has no UI camera
    auto e = at(on_link);
    link->OnPointerClick(e.get());
    // A click with the right button on the same spot must not report the link.
    e->button = PointerButton::right;
    link->OnPointerClick(e.get());
    // Just inside the first "t", at the same height but outside the link.
    auto off = at({info.characters[0].origin + 1, on_link.y});
    link->OnPointerClick(off.get());
    EXPECT_EQ(ids, std::vector<std::string>{"shop"});

    auto* handle = ui("Press", {10, 10})->add_component<EventHandle>();
    std::vector<float> pressed;
    handle->OnPointerDown(e.get());  // no callback: nothing
    handle->onPressAction = [&](float v) { pressed.push_back(v); };
    // The event still carries the right button from above, and the press is reported all the same.
    handle->OnPointerDown(e.get());
    handle->OnPointerUp(e.get());
    // Press and release together leave a single value.
    EXPECT_EQ(pressed, std::vector<float>{0});
}

}  // namespace
