// Scripted input: the text's lines, the errors that name them, and the touches of each frame.
#include <gtest/gtest.h>

#include "engine/app/scripted_input.h"

using namespace engine;
using Kind = ScriptedInputEvent::Kind;

namespace {

// Coordinates are cut to whole numbers, so a position of 3.5 prints as 3. Wheel events print
// neither finger nor line, as they don't belong to a touch.
std::string describe(const ScriptedInputEvent& e) {
    const char* k = e.kind == Kind::down ? "down" : e.kind == Kind::move ? "move" : e.kind == Kind::up ? "up" : "wheel";
    if (e.kind == Kind::wheel) return std::to_string(e.frame) + " wheel " + std::to_string(int(e.wheel));
    return std::to_string(e.frame) + " " + k + " " + std::to_string(int(e.position.x)) + "," +
           std::to_string(int(e.position.y)) + " f" + std::to_string(e.finger) + " l" + std::to_string(e.line);
}

TEST(ScriptedInputParse, LinesExpandIntoTouchesByFrame) {
    std::string error;
    auto in = ScriptedInput::parse("# a comment\n"
                                   "\n"
                                   "10 drag 0 0 30 60 3   # three moves, then up\n"
                                   "2 tap 375 600\r\n"
                                   "5 down 1 2 1\n"
                                   "6 move 3.5 4 1\n"
                                   "7 up 3 4 1\n"
                                   "8 wheel -2\n",
                                   error);
    ASSERT_TRUE(in) << error;
    std::vector<std::string> got;
    for (auto& e : in->events()) got.push_back(describe(e));
    EXPECT_EQ(got, (std::vector<std::string>{"2 down 375,600 f0 l4", "3 up 375,600 f0 l4", "5 down 1,2 f1 l5",
                                             "6 move 3,4 f1 l6", "7 up 3,4 f1 l7", "8 wheel -2", "10 down 0,0 f0 l3",
                                             "11 move 10,20 f0 l3", "12 move 20,40 f0 l3", "13 move 30,60 f0 l3",
                                             "14 up 30,60 f0 l3"}));
    EXPECT_EQ(in->last_frame(), 14);
    // Lines need not come in frame order.
    EXPECT_TRUE(ScriptedInput::parse("5 up 1 2\n1 down 1 2\n", error)) << error;
}

// One bad line refuses the whole script, even after good ones. The later cases are well-formed
// lines that contradict each other: a finger must be down before it moves and can't go down twice.
// In the last one, the tap on frame 1 already has its up in frame 2, where the move collides with
// it.
TEST(ScriptedInputParse, BadLinesAreRefusedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    Case cases[] = {
        {"1 tap 1 2\nx tap 1 2\n", "line 2: 'x' is not a frame number"},
        {"-1 tap 1 2", "line 1: '-1' is not a frame number"},
        {"1 poke 1 2", "line 1: unknown event 'poke'"},
        {"1", "line 1: an event needs a kind"},
        {"1 tap 1", "line 1: tap needs <x> <y>"},
        {"1 down 1 y", "line 1: the point needs two numbers"},
        {"1 down 1 2 -1", "line 1: '-1' is not a finger number"},
        {"1 drag 0 0 1 1 0", "line 1: drag needs at least 1 frame"},
        {"1 wheel", "line 1: wheel needs <dy>"},
        {"1 down 1 2 nan", "line 1: 'nan' is not a finger number"},
        {"1 down inf 2", "line 1: the point needs two numbers"},
        {"1 move 1 2", "line 1: finger 0 is not down in frame 1"},
        {"1 down 1 2\n3 down 1 2", "line 2: finger 0 is already down in frame 3"},
        {"1 tap 1 2\n2 move 1 2", "finger 0 has two events in frame 2"},
    };
    for (auto& c : cases) {
        std::string error;
        auto in = ScriptedInput::parse(c.text, error);
        EXPECT_FALSE(in) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

// Frame 2 has no event, yet the finger is still reported, as stationary. The lifted finger is
// still listed in frame 4 with its ended phase and is gone in frame 5.
TEST(ScriptedInputApply, HeldFingersStayUntilLifted) {
    std::string error;
    auto in = ScriptedInput::parse("1 down 10 20\n3 move 15 20\n4 up 16 20\n4 wheel 2\n", error);
    ASSERT_TRUE(in) << error;
    Input input;
    std::vector<std::string> frames;
    for (long f = 0; f <= 5; ++f) {
        in->apply(f, input);
        std::string s = std::to_string(f) + ":";
        for (auto& t : input.touches())
            s += " " + std::to_string(int(t.phase)) + "@" + std::to_string(int(t.position.x));
        if (input.mouse_scroll_delta().y != 0) s += " wheel";
        frames.push_back(s);
        // Closes the frame after its touches have been read. Without this, the ended touch and the
        // wheel movement of frame 4 would have no point at which to be dropped.
        input.end_frame();
    }
    // The phases are turned into text from the enum itself, so the expected strings don't depend
    // on its numeric values.
    auto began = std::to_string(int(TouchPhase::began)), still = std::to_string(int(TouchPhase::stationary)),
         moved = std::to_string(int(TouchPhase::moved)), ended = std::to_string(int(TouchPhase::ended));
    EXPECT_EQ(frames, (std::vector<std::string>{"0:", "1: " + began + "@10", "2: " + still + "@10",
                                                "3: " + moved + "@15", "4: " + ended + "@16 wheel", "5:"}));
}

TEST(ScriptedInputLoad, AMissingFileCannotBeRead) {
    std::string error;
    EXPECT_FALSE(ScriptedInput::load("/nonexistent/input.txt", error));
    // The message is compared whole: it gives the reason without the path, which the caller
    // already knows.
    EXPECT_EQ(error, "cannot be read");
}

}  // namespace
