// Structures on the 64-unit grid: sizes from the footprint, the bottom-centre anchor, and the
// snap whose halves go to the even cell; bad footprints and grid sizes are refused with a line.
#include <gtest/gtest.h>

#include "engine/render/renderer.h"
#include "street/Structure.h"
#include "street_fixture.h"

namespace {

using namespace street_testing;

class StructureTest : public StreetTest {
protected:
    Structure* structure(Vector2Int collision, Vector3 pos = {}, int tag = 0) {
        auto* go = ui("structure", {0, 0});
        auto* s = go->add_component<Structure>();
        s->collision = collision;
        s->tag = tag;
        go->transform()->set_local_position(pos);
        return s;
    }
};

TEST_F(StructureTest, ResetPosSnapsTheBottomCentreWithHalvesToEven) {
    struct Case {
        Vector3 from, to;
    } cases[] = {
        {{100, 37, 5}, {96, 64, 5}},
        {{128, 32, 0}, {96, 0, 0}},     // both halves round down to the even 0
        {{192, 96, 0}, {224, 128, 0}},  // both halves round up to the even 2
        {{-32, -96, 0}, {-32, -128, 0}},  // -2 and -1.5: the even -2 both times
    };
    for (auto& c : cases) {
        auto* s = structure({3, 2}, c.from);
        s->ResetPos(64);
        EXPECT_TRUE(approx(s->transform()->local_position(), c.to))
            << c.from.x << "," << c.from.y << " -> " << s->transform()->local_position().x << ","
            << s->transform()->local_position().y;
    }
    // An even width puts the anchor on a cell boundary: a = 64 for two cells.
    auto* even = structure({2, 1}, {100, 0});
    even->ResetPos(64);
    EXPECT_TRUE(approx(even->transform()->local_position(), {128, 0, 0}));
}

TEST_F(StructureTest, ResetPosLeavesTaggedAndEmptyStructuresWhereTheyAre) {
    for (auto* s : {structure({3, 2}, {100, 37}, 50), structure({0, 2}, {100, 37}), structure({3, 0}, {100, 37})}) {
        s->ResetPos(64);
        EXPECT_TRUE(approx(s->transform()->local_position(), {100, 37, 0}));
    }
    // Tags from 100 on are snapped again.
    auto* s = structure({3, 2}, {100, 37}, 100);
    s->ResetPos(64);
    EXPECT_TRUE(approx(s->transform()->local_position(), {96, 64, 0}));
}

TEST_F(StructureTest, ResetSizeMakesTheGridAndAnchorsBothAtTheBottomCentre) {
    auto* s = structure({3, 2});
    s->ResetSize();
    auto* grid = s->get_grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->game_object()->name(), "grid");
    EXPECT_EQ(grid->transform()->parent(), s->transform());
    EXPECT_FALSE(grid->raycast_target);
    EXPECT_FALSE(grid->maskable());
    EXPECT_FLOAT_EQ(grid->color.a, 0.5f);
    EXPECT_EQ(rt(grid)->size_delta(), (Vector2{192, 128}));
    EXPECT_EQ(rt(s)->size_delta(), (Vector2{192, 128}));
    for (auto* r : {rt(s), rt(grid)}) {
        EXPECT_EQ(r->pivot(), (Vector2{0.5f, 0}));
        EXPECT_EQ(r->anchor_min(), (Vector2{0.5f, 0}));
        EXPECT_EQ(r->anchor_max(), (Vector2{0.5f, 0}));
    }
    // A second call reuses the grid; an existing child "grid" is taken over as well.
    s->collision = {1, 1};
    s->ResetSize();
    EXPECT_EQ(s->get_grid(), grid);
    EXPECT_EQ(rt(grid)->size_delta(), (Vector2{64, 64}));
    auto* other = structure({1, 1});
    auto* own = ui("grid", {5, 5}, {0.5f, 0.5f}, {}, other->game_object());
    auto* image = own->add_component<Image>();
    other->GenGrid();
    EXPECT_EQ(other->get_grid(), image);
}

TEST_F(StructureTest, ANegativeFootprintOrGridSizeIsRefusedWithALine) {
    auto* s = structure({-3, -2}, {100, 37});
    s->ResetSize();
    EXPECT_TRUE(has_error("Structure.ResetSize, structure: the footprint (-3, -2) has a negative side"));
    EXPECT_EQ(rt(s)->size_delta(), (Vector2{0, 0}));
    Vector3 at = s->transform()->local_position();
    s->ResetPos(64);
    EXPECT_TRUE(approx(s->transform()->local_position(), at));
    log.clear();
    auto* t = structure({3, 2}, {100, 37});
    for (float g : {0.0f, -64.0f, std::nanf("")}) {
        t->ResetPos(g);
        EXPECT_TRUE(approx(t->transform()->local_position(), {100, 37, 0}));
    }
    EXPECT_EQ(log.count(LogLevel::error), 3u);
}

TEST_F(StructureTest, AlignBottomPutsSpritesOnTheStructuresFloor) {
    auto* s = structure({2, 2});
    auto make = [&](const char* name, bool active) {
        auto sprite = GameObject::create(name);
        sprite->transform()->set_parent(s->transform(), false);
        sprite->transform()->set_local_position({7, 3, 9});
        auto* r = sprite->add_component<SpriteRenderer>();
        r->sprite = Sprite::create(texture(8, 40), {0, 0, 8, 40}, {0.5f, 0.5f});
        sprite->set_active(active);
        return sprite.get();
    };
    auto* shown = make("a", true);
    auto* hidden = make("b", false);
    s->AlignBottom(4);
    EXPECT_TRUE(approx(shown->transform()->local_position(), {7, 24, 0}));
    EXPECT_TRUE(approx(hidden->transform()->local_position(), {7, 3, 9}));
}

}  // namespace
