// The follow keeps its target centred on the design screen and the map's edges out of view.
#include <gtest/gtest.h>

#include "street/PositionFollow.h"
#include "street_fixture.h"

namespace {

using namespace street_testing;

class Follow : public StreetTest {
protected:
    void SetUp() override {
        StreetTest::SetUp();
        // The map's parent has its origin at the screen's lower-left corner.
        auto* screen = ui("Screen", {750, 1334}, {0, 0});
        map = ui("Map", {0, 0}, {0, 0}, {}, screen);
        character = ui("zhujue", {0, 0}, {0.5f, 0.5f}, {}, map);
        follow = map->add_component<PositionFollow>();
        follow->target = Ref<Transform>(character->transform());
        follow->range = {0, 0, 1500, 1334};
    }
    GameObject* map = nullptr;
    GameObject* character = nullptr;
    PositionFollow* follow = nullptr;
};

TEST_F(Follow, ClampPosKeepsTheRangeOnScreen) {
    struct Case {
        Rect range, rangeOffset;
        Vector3 pos, want;
    } cases[] = {
        // A map as large as the screen does not move whatever the target does.
        {{0, 0, 750, 1334}, {}, {-5000, 9000, 3}, {0, 0, 3}},
        {{0, 0, 750, 1334}, {}, {375, 667, 0}, {0, 0, 0}},
        // Twice as wide: centred in the middle, stopped at both edges.
        {{0, 0, 1500, 1334}, {}, {700, 667, 0}, {-325, 0, 0}},
        {{0, 0, 1500, 1334}, {}, {100, 667, 0}, {0, 0, 0}},
        {{0, 0, 1500, 1334}, {}, {1400, 667, 0}, {-750, 0, 0}},
        // Margins: x, y raise the upper bounds, width and height lower the lower ones.
        {{0, 0, 1500, 1334}, {20, 30, 40, 50}, {100, 667, 0}, {20, 0, 0}},
        {{0, 0, 1500, 1334}, {20, 30, 40, 50}, {1400, 2000, 0}, {-790, -50, 0}},
        // A range smaller than the screen ends at the upper bound.
        {{0, 0, 500, 1000}, {}, {0, 0, 0}, {0, 0, 0}},
    };
    for (auto& c : cases) {
        follow->range = c.range;
        follow->rangeOffset = c.rangeOffset;
        Vector3 got = follow->ClampPos(c.pos);
        EXPECT_TRUE(approx(got, c.want)) << c.pos.x << "," << c.pos.y << " -> " << got.x << "," << got.y;
    }
}

TEST_F(Follow, EveryFrameTheMapMovesToCentreTheCharacter) {
    character->transform()->set_local_position({700, 400, 0});
    follow->offset = {10, 0, 0};
    step();
    EXPECT_TRUE(approx(map->transform()->local_position(), {-335, 0, 0}));
    // The character walks on: the map follows, and stops at the map's right edge.
    character->transform()->set_local_position({1450, 400, 0});
    step();
    EXPECT_TRUE(approx(map->transform()->local_position(), {-750, 0, 0}));
    // Disabled, it stays.
    follow->set_enabled(false);
    character->transform()->set_local_position({700, 400, 0});
    step();
    EXPECT_TRUE(approx(map->transform()->local_position(), {-750, 0, 0}));
}

TEST_F(Follow, UnclampedWithASecondTargetAndHorizontally) {
    follow->center = false;
    auto* scaler = ui("Scaler", {0, 0}, {0.5f, 0.5f}, {5, 6, 7});
    scaler->transform()->set_local_scale({2, 3, 1});
    follow->target2 = Ref<Transform>(scaler->transform());
    character->transform()->set_local_position({10, 20, 30});
    follow->UpdatePos();
    EXPECT_TRUE(approx(map->transform()->local_position(), {25, 46, 67}));

    follow->target2.reset();
    follow->followXOnly = true;
    map->transform()->set_local_position({0, 11, 0});
    Vector3 world = map->transform()->position();
    character->transform()->set_local_position({40, 500, 0});
    follow->UpdatePos();
    // The y and z come from the map's own world position.
    EXPECT_TRUE(approx(map->transform()->local_position(), {40, world.y, world.z}));
}

TEST_F(Follow, WithoutALiveTargetNothingMoves) {
    map->transform()->set_local_position({-12, 0, 0});
    destroy_immediate(character);
    step();
    follow->UpdatePos();
    EXPECT_TRUE(approx(map->transform()->local_position(), {-12, 0, 0}));
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

}  // namespace
