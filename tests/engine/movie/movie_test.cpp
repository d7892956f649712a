/*
 * Plays small generated movies frame by frame and checks what the player reports and shows. The
 * movies are built in memory, written into the fixture's content directory and opened by path, so
 * loading takes the same route as for a real file. start() only begins the preparation; the steps
 * that follow move the player to ready, to playing and on through its frames. A callback collects
 * the statuses, so tests can check their order and not just the last one. Parsing is also tested
 * directly where the decoded pixels or the refusal text matter.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/movie/movie.h"
#include "engine/object/game_object.h"
#include "engine/render/texture.h"

using namespace engine;
using namespace engine::movie;
using testing_support::AppTest;

namespace {

// A 2x1 movie at 10 frames per second whose frame i is filled with the byte i + 1.
std::vector<uint8_t> frames_movie(uint32_t count) {
    std::vector<std::vector<uint8_t>> frames;
    // Eight bytes are two pixels of four bytes each. Starting at 1 keeps the first frame distinct
    // from a zeroed buffer: three frames hold 1, 2 and 3.
    for (uint32_t i = 0; i < count; ++i) frames.emplace_back(8, uint8_t(i + 1));
    return build_movie({.width = 2, .height = 1, .rate_num = 10, .rate_den = 1, .frame_count = count}, frames);
}

// Adds the movie types, a way to write movie files and a status log to the application fixture.
class MovieTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_movie_types();
    }
    // Builds the string from a pair of iterators, so zero bytes in the movie do not cut it short.
    // Returns the full path for set_file.
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        return content.write("video/" + name, std::string(bytes.begin(), bytes.end()));
    }
    // Every status the player reports, in order.
    std::vector<Status> seen;
    // The callback writes into the fixture, so the list goes on growing across restarts and across
    // players until a test clears it.
    void watch(Player& p) {
        p.add_status_callback([this](Status s) { seen.push_back(s); });
    }
};

// The movie clock starts at 0 on the step that enters playing. From there 0.15 s falls in frame 1,
// 0.25 s in frame 2, and 0.35 s is past the end.
TEST_F(MovieTest, StatusSequenceFramesAndTheLastFrameKept) {
    Player p;
    watch(p);
    p.set_file(write("a.usm", frames_movie(3)));
    p.start();
    EXPECT_EQ(p.status(), Status::preparing);
    step(1, 0.05f);
    EXPECT_EQ(p.status(), Status::ready);
    // No frame is current yet while the player is merely ready.
    EXPECT_EQ(p.current_frame(), -1);
    step(1, 0.05f);
    EXPECT_EQ(p.status(), Status::playing);
    EXPECT_EQ(p.current_frame(), 0);
    ASSERT_EQ(p.frame_pixels().size(), 8u);
    EXPECT_EQ(p.frame_pixels()[0], 1);
    EXPECT_EQ(p.info().width, 2u);
    step(1, 0.15f);
    EXPECT_EQ(p.current_frame(), 1);
    EXPECT_EQ(p.frame_pixels()[0], 2);
    step(1, 0.1f);
    EXPECT_EQ(p.current_frame(), 2);
    step(1, 0.1f);  // 0.35 s of a 0.3 s movie
    EXPECT_EQ(p.status(), Status::play_end);
    EXPECT_EQ(p.frame_pixels()[0], 3);
    // Further steps after the end must keep the last picture; only stop() drops it.
    step(5);
    EXPECT_EQ(p.frame_pixels()[0], 3);
    p.stop();
    EXPECT_TRUE(p.frame_pixels().empty());
    EXPECT_EQ(seen, (std::vector<Status>{Status::preparing, Status::ready, Status::playing, Status::play_end,
                                         Status::dormant}));
}

TEST_F(MovieTest, LoopWrapsAndNeverEnds) {
    Player p;
    watch(p);
    p.set_file(write("a.usm", frames_movie(3)));
    p.set_loop(true);
    p.start();
    // These two steps take the player through ready to playing, at time 0.
    step(2, 0.05f);
    // 0.35 s is 0.05 s into the second pass of a 0.3 s movie, so frame 0 is shown again.
    step(1, 0.35f);
    EXPECT_EQ(p.status(), Status::playing);
    EXPECT_EQ(p.current_frame(), 0);
    step(1, 0.25f);
    EXPECT_EQ(p.current_frame(), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Status::play_end), 0);
}

TEST_F(MovieTest, ACallbackMayStartTheNextMovieAndRemovedCallbacksStayQuiet) {
    auto second = write("b.usm", frames_movie(1));
    Player p;
    int ends = 0;
    int token = p.add_status_callback([&](Status s) {
        // The counter rises only on play_end, and only the first end starts the second movie;
        // without that condition the callback would restart it forever.
        if (s == Status::play_end && ends++ == 0) {
            p.set_file(second);
            p.start();
        }
    });
    watch(p);
    p.set_file(write("a.usm", frames_movie(1)));
    p.start();
    // A single frame lasts 0.1 s, so the three steps give ready, playing and the end. The callback
    // then restarts the player, which is why it is found preparing.
    step(3, 0.2f);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(p.status(), Status::preparing);
    EXPECT_EQ(p.file(), second);
    step(3, 0.2f);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(p.status(), Status::play_end);
    // The other callback stays registered, so the replay still reaches seen while ends remains 2.
    p.remove_status_callback(token);
    p.start();
    step(3, 0.2f);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(seen.back(), Status::play_end);
}

// Each case breaks one part of a valid file and must give exactly one log line with its reason.
TEST_F(MovieTest, BadFilesEndInErrorWithOneLine) {
    auto good = frames_movie(2);
    // Works on a copy, so each case differs from the good file in one byte. The header values are
    // small enough for one byte to change them: writing 0 at offset 8 turns the width 2 into 0,
    // reported as 0x1.
    auto edit = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    // Two frames of 2x1 need 16 bytes; three are missing here.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "not a movie file"},
        {"magic", edit(0, 'X'), "not a movie file"},
        {"version", edit(4, 7), "movie file version 7 is not supported"},
        {"zero width", edit(8, 0), "bad frame size 0x1"},
        {"zero rate", edit(16, 0), "bad frame rate"},
        {"no frames", edit(24, 0), "no frames"},
        {"truncated", cut, "frame data does not match 2 frames of 2x1 (truncated?)"},
        {"codec", edit(28, 9), "unknown frame encoding 9"},
    };
    for (auto& c : cases) {
        // Both records are emptied first, because the checks below compare them whole.
        log.clear();
        seen.clear();
        Player p;
        watch(p);
        auto path = write(std::string(c.what) + ".usm", c.bytes);
        p.set_file(path);
        p.start();
        // The extra steps show that a failed player neither retries nor logs again.
        step(3);
        EXPECT_EQ(p.status(), Status::error) << c.what;
        EXPECT_EQ(seen, (std::vector<Status>{Status::preparing, Status::error})) << c.what;
        ASSERT_EQ(log.lines().size(), 1u) << c.what;
        EXPECT_EQ(log.lines()[0].text, "Movie, " + path.string() + ": " + c.why) << c.what;
    }
    Player p;
    p.set_file(content.path() / "video/missing.usm");
    p.start();
    step();
    EXPECT_EQ(p.status(), Status::error);
    // A header alone is a movie without pictures: it plays for its length.
    Movie m;
    std::string why;
    EXPECT_TRUE(parse_movie(build_movie({.width = 4, .height = 4, .rate_num = 30000, .rate_den = 1001, .frame_count = 60}, {}),
                            m, why));
    // 30000 / 1001 is about 29.97, so the rate must be kept as a fraction.
    EXPECT_NEAR(m.info.frame_rate(), 29.97, 0.01);
}

TEST_F(MovieTest, PngFramesDecodeTopRowFirstAndBadOnesAreRefused) {
    // 1x2 frames: top pixel red, bottom pixel (row 0 of the texture) blue.
    auto tex = make_object<Texture2D>(1, 2);
    tex->set_pixels32({{0, 0, 255, 255}, {255, 0, 0, 255}});
    auto png = encode_png(*tex);
    std::vector<uint8_t> frame(png.begin(), png.end());
    MovieInfo info{.width = 1, .height = 2, .rate_num = 10, .rate_den = 1, .frame_count = 2};
    Movie m;
    std::string why;
    ASSERT_TRUE(parse_movie(build_movie(info, {frame, frame}, true), m, why)) << why;
    ASSERT_EQ(m.frames.size(), 2u);
    // Decoded frames start with the top row, so red comes before blue, the reverse of the
    // texture's order.
    EXPECT_EQ(m.frames[1], (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

    auto cut = build_movie(info, {frame, frame}, true);
    // Takes the bytes from the last frame, so frame 0 is still whole and the error names frame 1.
    cut.resize(cut.size() - 5);
    auto small = info;
    small.height = 1;
    auto junk = frame;
    // Byte 20 of a PNG is the first byte of the height in its header chunk, so flipping it spoils
    // the image while the signature stays intact.
    junk[20] ^= 0xff;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {cut, "PNG frame 1 lies past the end of the file (truncated?)"},
        {build_movie(small, {frame}, true), "PNG frame 0 is 1x2, not the movie's size"},
        {build_movie(info, {frame, junk}, true), "PNG frame 1: "},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(parse_movie(c.bytes, m, why));
        // Compares only the start of the message, since the last case leaves open what follows the
        // colon.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

TEST_F(MovieTest, ControllerComponentPlaysThroughItsPlayer) {
    auto go = GameObject::create("movie");
    // The component is created by its registered name, which is why SetUp has to register the
    // movie types; the cast relies on that name giving this class.
    auto* c = static_cast<UiMovieController*>(go->add_component("UiMovieController"));
    ASSERT_TRUE(c);
    c->player().set_file(write("a.usm", frames_movie(2)));
    c->play();
    step(2);
    EXPECT_EQ(c->player().status(), Status::playing);
    c->stop();
    EXPECT_EQ(c->player().status(), Status::dormant);
}

TEST_F(MovieTest, ARelativePathLiesInThePackagesContentFiles) {
    // The lambda keeps one vector for both iterators; calling frames_movie twice would pair
    // iterators of two different vectors. The file is written under streaming, while the player is
    // given the path without that folder.
    content.write("streaming/_mossAB/video/a.usm", [] {
        auto b = frames_movie(2);
        return std::string(b.begin(), b.end());
    }());
    Player p;
    p.set_file("_mossAB/video/a.usm");
    p.start();
    step(2, 0.05f);
    EXPECT_EQ(p.status(), Status::playing);
}

}  // namespace
