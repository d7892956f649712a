#pragma once
// A fresh engine world for each test, with log lines captured.
#include <gtest/gtest.h>

#include "engine/log/log.h"
#include "engine/scene/world.h"

namespace testing_support {

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { engine::World::get().reset(); }
    void TearDown() override { engine::World::get().reset(); }
    engine::LogCapture log;
};

}  // namespace testing_support
