// The street's layout: layers made on first use, grids and structure holders, structures with
// their sorting orders, the bulk operations over the street's own structures, the grids shown
// and hidden, and the follow set up when the street is enabled.
#include <gtest/gtest.h>

#include "engine/render/renderer.h"
#include "street/PositionFollow.h"
#include "street/Street.h"
#include "street/Structure.h"
#include "street_fixture.h"

namespace {

using namespace street_testing;

class StreetLayout : public StreetTest {
protected:
    // Layer 5 is set before anything is made below the street, so the tests can see the layers and
    // sprites take it over. The ground size is set after the component is added, and the tests lay
    // the street out themselves by calling UpdateMapSize.
    Street* street() {
        auto* go = ui("Street", {0, 0}, {0, 0});
        go->set_layer(5);
        auto* s = go->add_component<Street>();
        s->groundSize = {1500, 878};
        return s;
    }
    // Gives null both when nothing lies at the path and when the object there has a plain
    // Transform, so a check against null also proves that the layout made a rect.
    static RectTransform* child(Transform* t, const char* path) { return dynamic_cast<RectTransform*>(t->find(path)); }
};

TEST_F(StreetLayout, UpdateMapSizeLaysOutLayersGridsAndHolders) {
    auto* s = street();
    s->UpdateMapSize();
    for (const char* name : {"wall", "land", "ground"}) {
        auto* layer = child(s->transform(), name);
        ASSERT_NE(layer, nullptr) << name;
        EXPECT_EQ(layer->game_object()->layer(), 5);
        EXPECT_EQ(layer->pivot(), (Vector2{0, 0}));
        EXPECT_EQ(layer->anchor_min(), (Vector2{0, 0}));
        EXPECT_EQ(layer->anchor_max(), (Vector2{0, 0}));
        EXPECT_EQ(layer->size_delta(), (Vector2{1500, 878}));
        auto* grid = child(layer, (std::string(name) + "Grid").c_str());
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->size_delta(), (Vector2{1500, 878}));
        EXPECT_EQ(grid->anchored_position(), (Vector2{0, 0}));
        auto* holder = child(layer, "structures");
        ASSERT_NE(holder, nullptr);
        // In a holder without size all anchors fall on one point, so a structure's anchored
        // position is also its local position. The bulk test relies on this when it sets one and
        // compares the other.
        EXPECT_EQ(holder->size_delta(), (Vector2{0, 0}));
        // The layer's lower-left corner, which is its own origin.
        EXPECT_TRUE(approx(holder->local_position(), {0, 0, 0}));
    }
    EXPECT_EQ(s->get_ground(), child(s->transform(), "ground"));
    EXPECT_NE(child(s->transform(), "ground/sd"), nullptr);
    EXPECT_EQ(child(s->transform(), "wall/sd"), nullptr);
    // A second layout makes nothing new.
    s->UpdateMapSize();
    // These are wall, land and ground; the ground in turn holds its grid, the structures holder
    // and sd. A lookup that missed an existing child would raise one of the counts.
    EXPECT_EQ(s->transform()->child_count(), 3);
    EXPECT_EQ(s->get_ground()->child_count(), 3);
}

TEST_F(StreetLayout, CreateStructureSortsOneBelowItsLayersCanvas) {
    auto* s = street();
    s->UpdateMapSize();
    s->AddCanvas();
    EXPECT_EQ(s->get_wall()->game_object()->get_component<Canvas>()->sorting_order, 1132);
    EXPECT_EQ(s->get_land()->game_object()->get_component<Canvas>()->sorting_order, 2);
    EXPECT_EQ(s->get_ground()->game_object()->get_component<Canvas>()->sorting_order, 3392);
    EXPECT_TRUE(s->get_wall()->game_object()->get_component<Canvas>()->override_sorting);

    // The canvases have to be there first, because the sprite's order is taken from the layer's
    // canvas when the structure is made: 1132 on the wall gives 1131.
    auto* onWall = s->CreateStructure(s->get_wall(), "", true);
    ASSERT_NE(onWall, nullptr);
    EXPECT_EQ(onWall->transform()->parent(), s->get_wall()->find("structures"));
    // Half of 1500 x 878: a new structure starts in the middle of its layer.
    EXPECT_EQ(rt(onWall)->anchored_position(), (Vector2{750, 439}));
    auto* sprite = onWall->transform()->find("sprite");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->local_scale(), (Vector3{100, 100, 1}));
    EXPECT_EQ(sprite->game_object()->layer(), 5);
    EXPECT_EQ(sprite->game_object()->get_component<SpriteRenderer>()->sorting_order(), 1131);

    // A layer without a canvas (and without a holder yet) sorts at 9999.
    auto* bare = ui("bare", {200, 100}, {0, 0});
    auto* loose = s->CreateStructure(rt(bare), "", true);
    EXPECT_NE(bare->transform()->find("structures"), nullptr);
    EXPECT_EQ(loose->transform()->find("sprite")->game_object()->get_component<SpriteRenderer>()->sorting_order(), 9999);
    // Without a layer nothing is made, so the result can be null and the reason is in the log.
    EXPECT_EQ(s->CreateStructure(nullptr, "", true), nullptr);
    EXPECT_TRUE(has_error("Street.CreateStructure, no layer to put the structure on"));
}

TEST_F(StreetLayout, BulkOperationsTouchOnlyTheStreetsOwnStructures) {
    auto* s = street();
    s->UpdateMapSize();
    auto* own = s->CreateStructure(s->get_ground(), "", true);
    own->collision = {3, 2};
    rt(own)->set_anchored_position({100, 37});
    auto* hidden = s->CreateStructure(s->get_land(), "", true);
    hidden->collision = {1, 1};
    rt(hidden)->set_anchored_position({10, 10});
    hidden->game_object()->set_active(false);
    auto* tagged = s->CreateStructure(s->get_ground(), "", true);
    tagged->collision = {3, 2};
    // Structure::ResetPos itself snaps tags from 100 on, so if this one stays put, it is the
    // street that skipped it and not the structure.
    tagged->tag = 100;
    rt(tagged)->set_anchored_position({100, 37});

    s->UpdatePos();
    // Three cells are 192 wide, so the anchor sits 96 from the left edge: (100 - 96) / 64 rounds
    // to 0 and gives x = 96. For y, 37 / 64 = 0.58 rounds to 1 and gives 64.
    EXPECT_TRUE(approx(own->transform()->local_position(), {96, 64, 0}));
    EXPECT_EQ(rt(own)->size_delta(), (Vector2{192, 128}));
    // Being inactive does not exempt a structure. Its half width is 32: (10 - 32) / 64 rounds to
    // 0, so x = 32, and 10 / 64 rounds to 0, so y = 0.
    EXPECT_TRUE(approx(hidden->transform()->local_position(), {32, 0, 0}));
    EXPECT_TRUE(approx(tagged->transform()->local_position(), {100, 37, 0}));
    EXPECT_EQ(tagged->get_grid(), nullptr);

    s->gridSize = 0;
    // Moved off the grid again, so that a snap made in spite of the refused size would show.
    rt(own)->set_anchored_position({100, 37});
    s->UpdatePos();
    EXPECT_TRUE(has_error("Street.UpdatePos, Street: the grid size 0 is not a positive number"));
    EXPECT_TRUE(approx(own->transform()->local_position(), {100, 37, 0}));

    // Held, so that they can be asked after they were destroyed.
    Ref<Structure> ownRef(own), hiddenRef(hidden), taggedRef(tagged);
    s->RemoveStructure(false);
    step();
    EXPECT_FALSE(own->destroyed());
    // Playing: gone at the end of the frame, inactive ones included; the tagged one stays.
    s->RemoveStructure(true);
    // The structure leaves its parent at once, although its destruction waits for the end of the
    // frame. Code that counts the holder's children right after the call no longer finds it.
    EXPECT_EQ(own->transform()->parent(), nullptr);
    step();
    EXPECT_TRUE(ownRef->destroyed());
    EXPECT_TRUE(hiddenRef->destroyed());
    EXPECT_FALSE(taggedRef->destroyed());
}

TEST_F(StreetLayout, RemovingStructuresWhileNotPlayingIsImmediate) {
    app().shutdown();  // as in an editor: no frames run
    auto go = GameObject::create("Street", true);
    auto* s = go->add_component<Street>();
    // UpdateMapSize was not called here: get_ground makes the layer on first use.
    Ref<Structure> parent(s->CreateStructure(s->get_ground(), "", true));
    // A structure inside another one goes with it.
    auto inner = GameObject::create("inner", true);
    inner->transform()->set_parent(parent->transform(), false);
    inner->add_component<Structure>();
    // No step follows, so both must be gone when the call returns. The inner structure is
    // destroyed along with its parent, and the removal has to cope with that while it goes through
    // the structures.
    s->RemoveStructure(true);
    EXPECT_TRUE(parent->destroyed());
    EXPECT_TRUE(inner->destroyed());
    // The app runs again before the fixture's teardown, as it does in the other tests here.
    start();
}

TEST_F(StreetLayout, ShowCollideAppliesChangedWishesOrAllWhenForced) {
    auto* s = street();
    s->UpdateMapSize();
    auto* st = s->CreateStructure(s->get_ground(), "", true);
    st->collision = {1, 1};
    st->GenGrid();
    auto* deep = ui("subGrid", {1, 1}, {0.5f, 0.5f}, {}, st->transform()->find("sprite")->game_object());
    // Hidden by hand, without the street's knowledge: it stays hidden when a call finds no changed
    // wish and comes back only when the grids are really applied.
    deep->set_active(false);
    auto* grid = st->get_grid()->game_object();
    auto* groundGrid = s->get_ground()->find("groundGrid")->game_object();
    auto* wallGrid = s->get_wall()->find("wallGrid")->game_object();

    s->ShowCollide(true, true, true, true, false);  // nothing changed
    EXPECT_FALSE(deep->active_self());
    // Only the ground's wish differs, so the wall's grid must keep its state.
    s->ShowCollide(true, true, false, true, false);
    EXPECT_FALSE(s->isShowGroundCollide);
    EXPECT_FALSE(grid->active_self());
    EXPECT_FALSE(groundGrid->active_self());
    EXPECT_TRUE(wallGrid->active_self());
    // Forced, every layer is applied again, the grids below the structure's children too.
    s->ShowCollide(true, true, true, true, true);
    EXPECT_TRUE(grid->active_self());
    EXPECT_TRUE(deep->active_self());
    EXPECT_TRUE(groundGrid->active_self());
    // A tagged structure is left alone unless every structure is asked for.
    st->tag = 3;
    // With true as the last argument tagged structures are skipped; false below includes them.
    s->ShowCollide(s->get_ground(), false, true);
    EXPECT_TRUE(grid->active_self());
    s->ShowCollide(s->get_ground(), false, false);
    EXPECT_FALSE(grid->active_self());
    s->ShowCollide(nullptr, true, true);
    EXPECT_TRUE(has_error("Street.ShowCollide, no object to show the grids of"));
}

TEST_F(StreetLayout, EnablingTheStreetSetsUpItsFollow) {
    auto* go = ui("Street", {0, 0}, {0, 0});
    // Kept inactive until the size, the sd child and the character are in place, because the
    // follow takes its range and target from them when the street is enabled.
    go->set_active(false);
    auto* s = go->add_component<Street>();
    s->groundSize = {1500, 878};
    auto* sd = s->SetChildOffset(s->get_ground(), "sd", false);
    auto character = GameObject::create("zhujue", true);
    character->transform()->set_parent(sd, false);
    go->set_active(true);
    auto* f = s->positionFollow.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, go->get_component<PositionFollow>());
    EXPECT_FLOAT_EQ(f->range.width, 1500);
    // 878 + 456 = 1334, the height of the design screen. A range as high as the screen leaves the
    // follow no room to move the map vertically, so it only scrolls sideways.
    EXPECT_FLOAT_EQ(f->range.height, 878 + 456);
    EXPECT_EQ(f->target.get(), character->transform());
    s->EnableFollow(false);
    EXPECT_FALSE(f->enabled());
}

}  // namespace
