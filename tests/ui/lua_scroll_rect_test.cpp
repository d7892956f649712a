// The script-bound list over fixed frames: grid positions, line counts, gear paging with its
// glide and callbacks, moves, the lock-style fall-off, rigid bounds, cloning, bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ui/ui_fixture.h"
#include "engine/scene/instantiate.h"
#include "ui/LuaScrollRect.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

// A 500x500 view with a LuaScrollRect; its content (500 x 2000, pivot and anchors at the view's
// top) holds no items, and the template (400 x 100) lies beside it, inactive.
class LuaScrollRectTest : public ui_testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        register_ui_toolkit_types();
        view = ui("View", {500, 500});
        auto* c = ui("Content", {500, 2000}, {0.5f, 1}, {}, view);
        rt(c)->set_anchor_min({0.5f, 1});
        rt(c)->set_anchor_max({0.5f, 1});
        rt(c)->set_anchored_position({0, 0});
        auto* tpl = ui("Template", {400, 100}, {0.5f, 1}, {}, view);
        tpl->set_active(false);
        sr = view->add_component<ScrollRect>();
        sr->content = Ref<RectTransform>(rt(c));
        sr->horizontal = false;
        list = make_list(false, false);
        step();
    }

    // Makes the list horizontal: content 2000 wide, anchored at the view's left.
    void make_horizontal() {
        sr->horizontal = true;
        sr->vertical = false;
        auto* c = list->content.get();
        c->set_pivot({0, 0.5f});
        c->set_anchor_min({0, 0.5f});
        c->set_anchor_max({0, 0.5f});
        c->set_size_delta({2000, 500});
        c->set_anchored_position({0, 0});
        list->size = {100, 400};
    }

    // A list made with its fields in place, as a scene would fill them before its creation step
    // (a paging list gets its default drag actions there); the one before is switched off.
    LuaScrollRect* make_list(bool lock, bool align) {
        if (list) list->set_enabled(false);
        view->set_active(false);
        auto* l = view->add_component<LuaScrollRect>();
        l->rc = Ref<RectTransform>(rt(view));
        l->scrollRect = Ref<ScrollRect>(sr);
        l->content = sr->content;
        l->template_ = Ref<RectTransform>(rt(view->transform()->find("Template")));
        l->size = {400, 100};
        l->col = 1;
        l->lockStyle = lock;
        l->autoAlign = align;
        l->OnGear = [this](int i) { gears.push_back(i); };
        l->OnStartDrag = [this] { ++starts; };
        l->OnFinishDrag = [this] { ++finishes; };
        view->set_active(true);
        return l;
    }
    LuaScrollRect* make_paging(bool lock = false) { return list = make_list(lock, !lock); }

    float p() const { return list->content->anchored_position().y; }
    void set_p(float y) { list->content->set_anchored_position({0, y}); }
    static Ref<PointerEventData> moving(float dy) {
        auto e = make_object<PointerEventData>();
        e->delta = {0, dy};
        return e;
    }
    // A drag of the content from where it is to y, as the scroll view would move it.
    void drag_to(float y, float last_dy) {
        auto down = moving(0);
        list->OnBeginDrag(down.get());
        set_p(y);
        auto e = moving(last_dy);
        list->OnDrag(e.get());
        list->OnEndDrag(e.get());
    }

    GameObject* view = nullptr;
    ScrollRect* sr = nullptr;
    LuaScrollRect* list = nullptr;
    std::vector<int> gears;
    int starts = 0, finishes = 0;
};

TEST_F(LuaScrollRectTest, GridPositionsOfIndexes) {
    struct Case {
        bool vertical;
        bool revert;
        int col;
        Vector2 size, offset;
        int index;
        Vector2 at;
    } cases[] = {
        {true, false, 3, {200, 150}, {0, 0}, 0, {0, 0}},
        {true, false, 3, {200, 150}, {0, 0}, 4, {200, -150}},
        {true, false, 3, {200, 150}, {10, -20}, 7, {210, -320}},
        {true, false, 1, {400, 100}, {0, 0}, 5, {0, -500}},
        {false, true, 3, {200, 150}, {0, 0}, 4, {-200, -150}},
        {false, true, 3, {200, 150}, {0, 0}, 8, {-400, -300}},
        {false, false, 3, {200, 150}, {5, 0}, 4, {205, -150}},
        {false, false, 2, {200, 150}, {0, 0}, 3, {200, -150}},
    };
    for (auto& c : cases) {
        sr->vertical = c.vertical;
        sr->horizontal = !c.vertical;
        list->revertX = c.revert;
        list->col = c.col;
        list->size = c.size;
        list->offset = c.offset;
        Vector2 at = list->GetPos(c.index);
        EXPECT_EQ(at, c.at) << (c.vertical ? "vertical" : "horizontal") << " index " << c.index << ": " << at.x
                            << ", " << at.y;
    }
    list->col = 3;
    EXPECT_EQ(list->GetIndex(-1, 0), 0);
    EXPECT_EQ(list->GetIndex(2, 1), 7);
    EXPECT_EQ(list->GetIndex(0, -5), 0);
}

TEST_F(LuaScrollRectTest, CentredLayoutsOfShortLists) {
    list->autoCenter = true;
    for (int i = 0; i < 2; ++i) ui("item", {400, 100}, {0.5f, 1}, {}, list->content->game_object());
    // One column with fewer children than lines: spread over the view's height.
    list->row = 5;
    list->dataLen = 3;
    EXPECT_EQ(list->GetPos(1), (Vector2{50, -250}));  // y = -100 - (100 + (500 - 300) / 4)
    // A grid line with fewer children than columns: shifted to the middle.
    list->col = 3;
    list->size = {200, 150};
    list->template_->set_size_delta({200, 150});
    list->template_->set_local_scale({0.5f, 1, 1});
    EXPECT_EQ(list->GetPos(1), (Vector2{200 + 150 - 50, 0}));  // (500 - 200) / 2 - 200 / 2 x 0.5
    // A full line keeps the plain positions.
    ui("item", {400, 100}, {0.5f, 1}, {}, list->content->game_object());
    EXPECT_EQ(list->GetPos(4), (Vector2{200, -150}));
}

TEST_F(LuaScrollRectTest, LinesAndColumnsThatFitTheView) {
    struct Case {
        bool vertical;
        Vector2 view, item;
        int row, col;
    } cases[] = {
        {true, {700, 500}, {300, 150}, 4, 3},   // 700 / 300 rounds up to 3
        {false, {700, 500}, {300, 150}, 3, 4},
        {true, {600, 500}, {300, 100}, 5, 2},
        {true, {500, 500}, {0, 100}, 5, 1},     // no width: one across
        {false, {500, 500}, {100, 0}, 5, 1},
    };
    for (auto& c : cases) {
        sr->vertical = c.vertical;
        list->ResetSizeDelta(c.view);
        list->template_->set_size_delta(c.item);
        list->CalculateRow(true);
        EXPECT_EQ(list->size, c.item);
        EXPECT_EQ(list->row, c.row) << c.view.x << " / " << c.item.x;
        EXPECT_EQ(list->col, c.col) << c.view.x << " / " << c.item.x;
    }
    // The cell size from the counts, pushed onto the template.
    sr->vertical = true;
    list->ResetSizeDelta({700, 500});
    list->offset = {20, 0};
    list->row = 4;
    list->col = 3;
    list->CalculateSize();
    EXPECT_EQ(list->size, (Vector2{240, 125}));
    EXPECT_EQ(list->template_->size(), (Vector2{240, 125}));
    // Nothing without a template.
    list->template_ = nullptr;
    list->row = 9;
    list->CalculateRow(true);
    EXPECT_EQ(list->row, 9);
}

TEST_F(LuaScrollRectTest, GearIndexRoundsHalvesToEven) {
    struct Case {
        bool vertical;
        float p;
        int gear;
    } cases[] = {
        {true, 0, 1}, {true, 49, 1}, {true, 51, 2}, {true, 250, 3}, {true, 350, 5}, {true, 150, 3},
        {false, 0, 1}, {false, -250, 3}, {false, -350, 5}, {false, -60, 2}, {false, 40, 1},
    };
    for (auto& c : cases) {
        if (!c.vertical) make_horizontal();
        Vector2 at = list->content->anchored_position();
        (c.vertical ? at.y : at.x) = c.p;
        list->content->set_anchored_position(at);
        EXPECT_EQ(list->GetCurGearIndex(), c.gear) << c.p;
    }
}

TEST_F(LuaScrollRectTest, PagingGlidesToTheNextLineAndReportsItsIndex) {
    make_paging();
    EXPECT_FALSE(sr->inertia);
    list->CalcLimit();
    EXPECT_EQ(list->absorbLimit(), 1500);

    drag_to(230, 5);  // moving up: the next line up, 300
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(gears, std::vector<int>{3});  // while dragging, from 230
    EXPECT_TRUE(list->isAuto());
    EXPECT_EQ(list->absorbPos(), 300);
    float expect = 230;
    for (int frame = 0; frame < 8; ++frame) {
        expect += (300 - expect) * 0.4f;
        step();
        EXPECT_NEAR(p(), expect, 1e-3f) << frame;
    }
    gears.clear();
    step(20);
    EXPECT_FALSE(list->isAuto());
    EXPECT_EQ(p(), 300);
    EXPECT_EQ(gears, std::vector<int>{4});  // once, at the end of the glide

    // Moving down goes to the line below; no last movement falls back to the drag's direction.
    drag_to(260, -2);
    EXPECT_EQ(list->absorbPos(), 200);
    drag_to(420, 0);
    EXPECT_EQ(list->absorbPos(), 500);
    // Targets stay inside the range unless the list loops.
    drag_to(1460, 3);
    EXPECT_EQ(list->absorbPos(), 1500);
    list->loop = true;
    drag_to(1540, 3);
    EXPECT_EQ(list->absorbPos(), 1600);
}

TEST_F(LuaScrollRectTest, AGlideWithinOneUnitEndsAtOnce) {
    list->CalcLimit();
    set_p(199.4f);
    list->AutoMove(200);
    step();
    EXPECT_FALSE(list->isAuto());
    EXPECT_EQ(p(), 200);
    EXPECT_EQ(gears, std::vector<int>{3});  // from 199.4, before the move
}

TEST_F(LuaScrollRectTest, MoveHalfPagesOnlyPastHalfAStep) {
    make_paging();
    list->moveHalf = true;
    list->updateOnDrag = false;
    list->CalcLimit();
    set_p(100);
    drag_to(140, 5);  // 40 of 100: back to where it began, no gear
    EXPECT_EQ(list->absorbPos(), 100);
    step(20);
    EXPECT_EQ(p(), 100);
    EXPECT_TRUE(gears.empty());

    drag_to(165, -1);  // past half a step upwards: the next line, told at once
    EXPECT_EQ(list->absorbPos(), 200);
    EXPECT_EQ(gears, std::vector<int>{3});
    step(20);
    EXPECT_EQ(p(), 200);
    EXPECT_EQ(gears, std::vector<int>{3});  // not again at the end
}

TEST_F(LuaScrollRectTest, MoveToGlidesToTheLineOfAnItem) {
    list->CalcLimit();
    list->col = 3;
    list->MoveTo(7);  // line 2
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(list->absorbPos(), 200);
    step(20);
    EXPECT_EQ(p(), 200);
    list->MoveTo(1000);
    EXPECT_EQ(list->absorbPos(), 1500);

    make_horizontal();
    list->CalcLimit();
    EXPECT_EQ(list->absorbLimit(), -1500);
    list->col = 1;
    list->MoveTo(4);
    EXPECT_EQ(list->absorbPos(), -300);
    step(20);
    EXPECT_EQ(list->content->anchored_position().x, -300);
    EXPECT_EQ(gears.back(), 4);
}

TEST_F(LuaScrollRectTest, ContentShorterThanTheViewDoesNotMove) {
    list->content->set_size_delta({500, 400});
    list->CalcLimit();
    list->MoveTo(3);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(list->isAuto());
    step(5);
    EXPECT_EQ(p(), 0);
    EXPECT_TRUE(gears.empty());
    // Rigid bounds keep it at the start rather than between two ends.
    list->rigidBound = true;
    set_p(30);
    step();
    EXPECT_EQ(p(), 0);
}

TEST_F(LuaScrollRectTest, RigidBoundsClampEveryFrame) {
    list->rigidBound = true;
    list->CalcLimit();
    sr->movement_type = ScrollRect::MovementType::unrestricted;
    for (auto [from, to] : {std::pair{-40.f, 0.f}, {1600.f, 1500.f}, {700.f, 700.f}}) {
        set_p(from);
        step();
        EXPECT_EQ(p(), to) << from;
    }
    make_horizontal();
    list->CalcLimit();
    for (auto [from, to] : {std::pair{40.f, 0.f}, {-1600.f, -1500.f}, {-700.f, -700.f}}) {
        list->content->set_anchored_position({from, 0});
        step();
        EXPECT_EQ(list->content->anchored_position().x, to) << from;
    }
}

TEST_F(LuaScrollRectTest, LockStyleShrinksAndFadesByDistance) {
    make_paging(true);
    std::vector<GameObject*> items;
    for (int i = 0; i < 4; ++i) {
        auto* item = ui("item", {400, 100}, {0.5f, 1}, {}, list->content->game_object());
        rt(item)->set_anchored_position({0, -100.f * float(i)});
        item->add_component<CanvasGroup>();
        ui("look", {400, 100}, {0.5f, 0.5f}, {}, item);
        items.push_back(item);
    }
    items[3]->set_active(false);
    set_p(100);
    step();
    const float scale[] = {0.95f, 1, 0.95f}, alpha[] = {0.8f, 1, 0.8f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(items[size_t(i)]->transform()->child(0)->local_scale().x, scale[i], 1e-5f) << i;
        EXPECT_NEAR(items[size_t(i)]->get_component<CanvasGroup>()->alpha, alpha[i], 1e-5f) << i;
    }
    EXPECT_EQ(items[3]->get_component<CanvasGroup>()->alpha, 1);  // inactive: left alone
    // Far items fade to nothing, never below.
    list->gearAlpha = 0.5f;
    set_p(-250);
    step();
    EXPECT_EQ(items[2]->get_component<CanvasGroup>()->alpha, 0);
}

TEST_F(LuaScrollRectTest, InitPlacesItemsAndClonesTheRest) {
    auto* c = list->content->game_object();
    auto* a = ui("a", {400, 100}, {0.5f, 1}, {}, c);
    auto* ignored = ui("ignored", {50, 50}, {0.5f, 0.5f}, {7, 8, 0}, c);
    auto* b = ui("b", {400, 100}, {0.5f, 1}, {}, c);
    list->template_->set_anchored_position({3, 4});
    list->template_->set_local_scale({1, 2, 1});
    list->Init(5);
    ASSERT_EQ(list->content->child_count(), 6);
    EXPECT_EQ(a->transform()->local_position(), (Vector3{0, 0, 0}));
    EXPECT_EQ(b->transform()->local_position(), (Vector3{0, -100, 0}));
    EXPECT_EQ(ignored->transform()->local_position(), (Vector3{7, 8, 0}));
    for (int i = 2; i < 5; ++i) {
        auto* item = dynamic_cast<RectTransform*>(list->content->child(i + 1));
        EXPECT_EQ(item->name(), std::to_string(i));
        EXPECT_EQ(item->anchored_position(), (Vector2{0, -100.f * float(i)}));
        EXPECT_EQ(item->size_delta(), (Vector2{400, 100}));
        EXPECT_EQ(item->local_scale(), (Vector3{1, 2, 1}));
        EXPECT_EQ(item->pivot(), (Vector2{0.5f, 1}));
    }
    // Laid out again, a child named "template" keeps its place.
    auto* t = ui("template", {10, 10}, {0.5f, 0.5f}, {1, 1, 0}, c);
    t->transform()->set_sibling_index(0);
    list->InitChildrenPosition();
    EXPECT_EQ(t->transform()->local_position(), (Vector3{1, 1, 0}));
    EXPECT_EQ(a->transform()->local_position(), (Vector3{0, 0, 0}));
    EXPECT_EQ(list->content->child(6)->local_position(), (Vector3{0, -400, 0}));
}

TEST_F(LuaScrollRectTest, ClearKeepsThePagingActions) {
    make_paging();
    list->CalcLimit();
    list->Clear();
    EXPECT_FALSE(list->OnGear);
    drag_to(130, 1);
    EXPECT_EQ(list->absorbPos(), 200);
    EXPECT_TRUE(gears.empty());
    step(20);
    EXPECT_EQ(p(), 200);
}

TEST_F(LuaScrollRectTest, DragHandlersCallTheirActionsAndSetTheFlag) {
    auto e = moving(1);
    list->on_begin_drag(*e);
    EXPECT_FALSE(list->_isDrag);  // no action, nothing happens
    std::vector<std::string> calls;
    list->OnBeginDragAction = [&](PointerEventData* d) { calls.push_back(d == e.get() ? "begin" : "?"); };
    list->OnDragAction = [&](PointerEventData*) { calls.push_back("drag"); };
    list->OnEndDragAction = [&](PointerEventData*) { calls.push_back("end"); };
    list->on_begin_drag(*e);
    EXPECT_TRUE(list->_isDrag);
    list->on_drag(*e);
    list->on_end_drag(*e);
    EXPECT_FALSE(list->_isDrag);
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "drag", "end"}));
}

TEST_F(LuaScrollRectTest, ZeroColumnsOrStepDoNotDivide) {
    list->col = 0;
    EXPECT_EQ(list->GetPos(3), (Vector2{0, -300}));  // one column
    EXPECT_TRUE(log.contains(LogLevel::error, "LuaScrollRect.GetPos, col is 0: laid out as one column"));
    list->CalcLimit();
    list->MoveTo(4);
    EXPECT_EQ(list->absorbPos(), 300);
    list->row = 0;
    list->CalculateSize();
    EXPECT_EQ(list->size, (Vector2{500, 500}));
    EXPECT_TRUE(log.contains(LogLevel::error, "LuaScrollRect.CalculateSize, row is 0: taken as 1"));

    // No step: the first line, no glide after a drag, no fall-off.
    auto* paging = make_paging(true);
    paging->size = {0, 0};
    paging->CalcLimit();
    set_p(240);
    EXPECT_EQ(paging->GetCurGearIndex(), 1);
    auto e = moving(3);
    paging->OnBeginDrag(e.get());
    paging->OnEndDrag(e.get());
    EXPECT_FALSE(paging->isAuto());
    EXPECT_TRUE(log.contains(LogLevel::error, "LuaScrollRect.DefaultEndDrag, the item size is 0: no paging"));
    step(3);
    EXPECT_EQ(p(), 240);
    int told = 0;
    for (auto& l : log.lines()) told += l.text.find("LuaScrollRect.Update, the item size is 0") != std::string::npos;
    EXPECT_EQ(told, 1);  // once, not every frame
}

}  // namespace
