// Sorting orders: effect groups renumbered from their canvas, offset mode, lifting an effect
// above the UI after it, shifted layer groups, sibling order by layer, running renderers.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/render/particle_system.h"
#include "engine/render/renderer.h"
#include "engine/ui/ui.h"
#include "ui/LayerGroup.h"
#include "ui/RunLayer.h"
#include "ui/UiChildSorter.h"
#include "ui/UiEffectSortGroup.h"
#include "ui/UiTypes.h"

using namespace engine;

namespace {

// Tests hang their objects under one panel built afresh in SetUp. The helpers return raw pointers
// that stay usable after the local Ref goes, because the hierarchy keeps the objects alive.
class SortingOrders : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_ui_toolkit_types();
        panel = GameObject::create("Panel", true);
        // This order of 100 is the base of the numbers expected below, such as 101 for the first
        // renderer of an effect group.
        panel->add_component<Canvas>()->sorting_order = 100;
    }
    GameObject* child(GameObject* parent, const std::string& name) {
        auto go = GameObject::create(name, true);
        go->transform()->set_parent(parent->transform(), false);
        return go.get();
    }
    template <class R = MeshRenderer>
    R* renderer(GameObject* parent, const std::string& name, int order) {
        auto* r = child(parent, name)->add_component<R>();
        r->set_sorting_order(order);
        return r;
    }
    Canvas* canvas(GameObject* parent, const std::string& name, int order) {
        auto* c = child(parent, name)->add_component<Canvas>();
        c->sorting_order = order;
        return c;
    }
    // Lists direct children only, in sibling order, so one comparison checks both who is under a
    // parent and in what sequence.
    static std::vector<std::string> names(Transform* t) {
        std::vector<std::string> out;
        for (auto& c : t->children()) out.push_back(c->name());
        return out;
    }
    Ref<GameObject> panel;
};

TEST_F(SortingOrders, AnEffectGroupRenumbersInAuthoredOrderAboveItsCanvas) {
    // Made inactive, so that enabling the group renumbers what is there.
    auto* fx = child(panel.get(), "Fx");
    fx->set_active(false);
    // The authored orders 5, 1, 3 and 2 are created out of sequence and R3 sits one level deeper,
    // so neither creation order nor depth can give the expected result. Ranked 1, 2, 3, 5 above a
    // base of 100 they become 101, 102, 103, 104; the gap between 3 and 5 closes.
    auto* r5 = renderer(fx, "R5", 5);
    auto* r1 = renderer(fx, "R1", 1);
    auto* r3 = renderer(child(fx, "Deep"), "R3", 3);
    auto* c2 = canvas(fx, "C2", 2);
    auto* group = fx->add_component<UiEffectSortGroup>();
    fx->set_active(true);
    EXPECT_EQ(group->sort, 100);
    EXPECT_EQ((std::vector<int>{r1->sorting_order(), c2->sorting_order, r3->sorting_order(), r5->sorting_order()}),
              (std::vector<int>{101, 102, 103, 104}));
    EXPECT_EQ(group->maxSort, 104);

    // The captured orders are kept: a new base renumbers in the same order.
    group->SetOrder(200);
    EXPECT_EQ((std::vector<int>{r1->sorting_order(), c2->sorting_order, r3->sorting_order(), r5->sorting_order()}),
              (std::vector<int>{201, 202, 203, 204}));
    EXPECT_EQ(group->maxSort, 204);
    EXPECT_FALSE(group->check);
}

// The result is canvas order plus offset plus authored order: 100 + 10 + 3 = 113. Repeated
// refreshes must start from the captured 3; adding to the current 113 would give 223 on the next
// call.
TEST_F(SortingOrders, OffsetModeAddsTheOffsetToEachRenderersOwnOrderOnEveryRefresh) {
    auto* fx = child(panel.get(), "Fx");
    fx->set_active(false);
    auto* r = renderer(fx, "R", 3);
    auto* group = fx->add_component<UiEffectSortGroup>();
    // Set while the object is inactive, because activation already applies it and the first check
    // follows with no explicit refresh.
    group->offset = 10;
    fx->set_active(true);
    EXPECT_EQ(r->sorting_order(), 113);
    group->RefreshOrder();
    group->RefreshOrder();
    group->RefreshOrderByCanvas();
    EXPECT_EQ(r->sorting_order(), 113);
    EXPECT_EQ(group->parentCanvas.get(), panel->get_component<Canvas>());
    EXPECT_EQ(group->children.size(), 2u);  // the group's object and the renderer's
}

TEST_F(SortingOrders, AnEffectLayerLiftsTheUiThatFollowsIt) {
    auto* fx = child(panel.get(), "Fx");
    fx->set_active(false);
    auto* fx_go = fx;
    auto* p1 = renderer<ParticleSystemRenderer>(fx_go, "P1", 7);
    auto* p2 = renderer<ParticleSystemRenderer>(fx_go, "P2", 3);
    auto* mesh = renderer(fx_go, "Mesh", 0);
    auto* group = fx->add_component<UiEffectSortGroup>();
    group->autoUpdate = false;
    fx->set_active(true);
    // These siblings are created after Fx, so they are the ones that follow it. Plain objects
    // alternate with canvases to show that each kind keeps its relative order when they are
    // separated.
    auto* plain1 = child(panel.get(), "Plain1");
    auto* low = canvas(panel.get(), "Low", 50);
    auto* plain2 = child(panel.get(), "Plain2");
    auto* mid = canvas(panel.get(), "Mid", 90);
    auto* high = canvas(panel.get(), "High", 300);

    // Collapses the group's renderers onto one order, then raises what follows. Siblings without a
    // canvas move into a new holder that has one, while siblings with their own canvas stay put
    // and only have their order changed.
    group->SetEffectLayer(true);
    EXPECT_EQ(p1->sorting_order(), 101);
    // Both particle renderers now share order 101, so the fudge is what tells them apart: 0 for P1
    // and -1 for P2.
    EXPECT_EQ(p1->sorting_fudge, 0);
    EXPECT_EQ(p2->sorting_order(), 101);
    EXPECT_EQ(p2->sorting_fudge, -1);
    EXPECT_EQ(mesh->sorting_order(), 101);
    EXPECT_EQ(group->sortingGap, 2);
    EXPECT_TRUE(log.contains("psOrder:2 sortingGap:2"));

    auto* holder = panel->transform()->find("effectCanvas");
    ASSERT_NE(holder, nullptr);
    // The plain objects have left the panel and the holder is appended last, so the remaining
    // siblings keep their sequence.
    EXPECT_EQ(names(panel->transform()), (std::vector<std::string>{"Fx", "Low", "Mid", "High", "effectCanvas"}));
    EXPECT_EQ(names(holder), (std::vector<std::string>{"Plain1", "Plain2"}));
    auto* lifted = holder->game_object()->get_component<Canvas>();
    EXPECT_TRUE(lifted->override_sorting);
    EXPECT_EQ(lifted->sorting_order, 104);
    EXPECT_NE(holder->game_object()->get_component<GraphicRaycaster>(), nullptr);
    EXPECT_EQ(plain1->transform()->parent(), holder);
    EXPECT_EQ(plain2->transform()->parent(), holder);
    // Canvases at or below the effect are raised in sibling order: Low goes from 50 to 104 and Mid
    // from 90 to 105. High already stands above them at 300 and is left alone.
    EXPECT_EQ(low->sorting_order, 104);
    EXPECT_EQ(mid->sorting_order, 105);
    EXPECT_EQ(high->sorting_order, 300);
}

// Without fromZero the target is added to each order, so 0, 2, 5 with 10 give 10, 12, 15. With
// fromZero the smallest order is subtracted first: 3 - 3 + 10 = 10 and 4 - 3 + 10 = 11.
TEST_F(SortingOrders, ALayerGroupShiftsItsOrdersOnce) {
    struct Case {
        // The first entry goes to the root's canvas and the rest to child renderers. Entries must
        // ascend, since the expected minimum and maximum are read from the front and back of want.
        std::vector<int> orders;
        int to;
        bool fromZero;
        std::vector<int> want;
    } cases[] = {
        {{0, 2, 5}, 10, false, {10, 12, 15}},
        {{3, 4}, 10, true, {10, 11}},
    };
    for (auto& c : cases) {
        auto* root = child(panel.get(), "Group");
        // Its own canvas (made by the first shift at order 0) is one of the orders.
        root->add_component<Canvas>()->sorting_order = c.orders[0];
        std::vector<Renderer*> rs;
        for (size_t i = 1; i < c.orders.size(); ++i) rs.push_back(renderer(root, "R", c.orders[i]));
        auto* group = root->add_component<LayerGroup>();
        group->SetOrder(c.to, c.fromZero);
        // Collected canvas first and then renderers, the same sequence as the case's orders, so
        // the two lists compare index by index.
        std::vector<int> got{root->get_component<Canvas>()->sorting_order};
        for (auto* r : rs) got.push_back(r->sorting_order());
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(root->get_component<Canvas>()->override_sorting);
        EXPECT_EQ(group->minSort, c.want.front());
        EXPECT_EQ(group->maxSort, c.want.back());
    }
}

TEST_F(SortingOrders, ALayerGroupListsItsNodesOnceAndReportsDeadOnes) {
    auto* root = child(panel.get(), "Group");
    // Must exist before the first SetOrder, which makes the node list; only a listed node can
    // later be reported as dead.
    auto* gone = renderer(root, "Gone", 1);
    auto* group = root->add_component<LayerGroup>();
    group->SetOrder(10, false);  // canvas 0 -> 10, renderer 1 -> 11
    auto* late = renderer(root, "Late", 0);
    destroy_immediate(gone->game_object());
    group->SetOrder(5, false);
    EXPECT_EQ(late->sorting_order(), 0);  // added after the list was made
    // The second shift adds to the current order, not to the original one: 0 + 10 + 5 = 15. The
    // dead entry before it does not stop the canvas from being shifted.
    EXPECT_EQ(root->get_component<Canvas>()->sorting_order, 15);
    EXPECT_TRUE(log.contains("LayerGroup.get_order, not find renderer or canvas"));
    EXPECT_TRUE(log.contains("LayerGroup.set_order, not find renderer or canvas"));
}

// The sort is stable: layers 2, 1, 2, 1 on A, B, C, D give B, D, A, C. A child without a layer
// keeps its place beside layer 5, whichever of them comes first, but layer -1 moves ahead of it.
TEST_F(SortingOrders, ChildrenSortByLayerWithEqualLayersKeepingTheirOrder) {
    // -1000: a child without a layer.
    struct Case {
        std::vector<std::pair<std::string, int>> children;
        std::vector<std::string> want;
    } cases[] = {
        {{{"A", 3}, {"B", 1}, {"C", 2}}, {"B", "C", "A"}},
        {{{"A", 2}, {"B", 1}, {"C", 2}, {"D", 1}}, {"B", "D", "A", "C"}},
        {{{"X", -1000}, {"B", 5}}, {"X", "B"}},
        {{{"B", 5}, {"X", -1000}}, {"B", "X"}},
        {{{"X", -1000}, {"L", -1}}, {"L", "X"}},
    };
    for (auto& c : cases) {
        // The sorter comes last, so that only its one resort orders the children.
        auto* parent = child(panel.get(), "List");
        for (auto& [name, layer] : c.children) {
            auto* go = child(parent, name);
            if (layer != -1000) go->add_component<UiLayer>()->set_layer(layer);
        }
        parent->add_component<UiChildSorter>()->Resort();
        EXPECT_EQ(names(parent->transform()), c.want);
    }
}

TEST_F(SortingOrders, SettingALayerResortsAtOnce) {
    auto* parent = child(panel.get(), "List");
    // Here the sorter is in place before the layers, the reverse of the table test, so that each
    // set_layer finds it on the parent.
    parent->add_component<UiChildSorter>();
    auto* a = child(parent, "A")->add_component<UiLayer>();
    child(parent, "B")->add_component<UiLayer>()->set_layer(1);
    EXPECT_EQ(names(parent->transform()), (std::vector<std::string>{"A", "B"}));
    // No frame runs and Resort is not called before the next check, so the setter itself has to
    // move A behind B.
    a->set_layer(2);
    EXPECT_EQ(names(parent->transform()), (std::vector<std::string>{"B", "A"}));
}

// The renderer on the runner itself takes posLayer (4) and those on its children take renderLayer
// (3). An inactive child is passed over and keeps its authored 9.
TEST_F(SortingOrders, ARunningObjectsRenderersTakeTwoOrders) {
    auto* runner = child(panel.get(), "Runner");
    auto* own = runner->add_component<SpriteRenderer>();
    auto* shadow = renderer(runner, "Shadow", 9);
    auto* hidden = renderer(runner, "Hidden", 9);
    hidden->game_object()->set_active(false);
    auto* run = runner->add_component<RunLayer>();
    run->renderLayer = 3;
    run->posLayer = 4;
    run->ResetChildRenderLayer();
    EXPECT_EQ(own->sorting_order(), 4);
    EXPECT_EQ(shadow->sorting_order(), 3);
    EXPECT_EQ(hidden->sorting_order(), 9);
}

}  // namespace
