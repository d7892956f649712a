/*
 * Checks that a layer's id is fixed when its name is first added, while its sort value is its
 * place in the current order, so reordering moves values and leaves ids alone. The layer table is
 * shared by the whole process, so the fixture resets it after each test.
 */
#include "engine/render/sorting_layer.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

struct SortingLayerTest : ::testing::Test {
    void TearDown() override { sorting_layer::reset(); }
};

TEST_F(SortingLayerTest, IdsStayWhileTheOrderChanges) {
    int ui = sorting_layer::add("UI");
    int fx = sorting_layer::add("Effect");
    EXPECT_EQ(sorting_layer::add("UI"), ui);
    EXPECT_EQ(sorting_layer::value_of(0), 0);
    EXPECT_LT(sorting_layer::value_of(ui), sorting_layer::value_of(fx));

    // "Top" was not added before, so set_order has to create it. Values become list positions:
    // Effect 0, Default 1, UI 2, Top 3.
    sorting_layer::set_order({"Effect", "Default", "UI", "Top"});
    EXPECT_EQ(sorting_layer::id_of("UI"), ui);
    EXPECT_EQ(sorting_layer::id_of("Effect"), fx);
    EXPECT_EQ(sorting_layer::value_of(fx), 0);
    EXPECT_EQ(sorting_layer::value_of(0), 1);
    EXPECT_EQ(sorting_layer::value_of(sorting_layer::id_of("Top")), 3);
    // An unknown id sorts with the default layer; an unknown name means the default layer.
    EXPECT_EQ(sorting_layer::value_of(999), 1);
    bool valid = true;
    EXPECT_EQ(sorting_layer::id_of("Nope", &valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(sorting_layer::name_of(999), "");

    sorting_layer::set_order({"Top"});  // "Default" is never dropped
    EXPECT_EQ(sorting_layer::name_of(0), "Default");
    EXPECT_EQ(sorting_layer::all().size(), 2u);
}

}  // namespace
}  // namespace engine
