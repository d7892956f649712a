#pragma once
// The movie layer: movie files of our own (FORMAT.md), a player driven by the frame clock with a
// status sequence and status callbacks, and the UI movie controller component that owns one.
// Frames are RGBA pixels; the player keeps the current one, and the UI controller shows it on a
// raw image.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/render/texture.h"
#include "engine/ui/image.h"

namespace engine::movie {

struct MovieInfo {
    uint32_t width = 0, height = 0;
    uint32_t rate_num = 0, rate_den = 1;  // frames per second = num / den
    uint32_t frame_count = 0;
    double frame_rate() const { return double(rate_num) / double(rate_den); }
};

// A movie file read whole; frames empty when the file carries none (timing only).
struct Movie {
    MovieInfo info;
    std::vector<std::vector<uint8_t>> frames;  // RGBA, width * height * 4 bytes each
};

// Reads a movie file from bytes; false with why set when it is not one or is damaged.
bool parse_movie(std::span<const uint8_t> bytes, Movie& out, std::string& why);
// The bytes of a movie file with raw RGBA frames (tools and tests); frames may be empty.
// With png set, frames holds PNG files instead.
std::vector<uint8_t> build_movie(const MovieInfo& info, const std::vector<std::vector<uint8_t>>& frames, bool png = false);

enum class Status { dormant, preparing, ready, playing, play_end, error };
std::string_view status_name(Status s);

// Plays one movie file: start() prepares it, the next frame update reads the file (ready or
// error), the one after starts playing at its first frame; a movie that is not looping ends in
// play_end with its last frame kept until stop().
class Player {
public:
    using StatusCallback = std::function<void(Status)>;
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // A relative path lies in the package's built-in content files (App::package_file).
    void set_file(std::filesystem::path path) { path_ = std::move(path); }
    const std::filesystem::path& file() const { return path_; }
    void set_loop(bool loop) { loop_ = loop; }
    bool loop() const { return loop_; }
    void set_volume(float v) { volume_ = v; }
    float volume() const { return volume_; }

    void start();
    // Back to dormant; the frame shown is dropped.
    void stop();
    // Stops, drops the callbacks and the file.
    void dispose();

    Status status() const { return status_; }
    // Called on every change of status, in the order added; a token removes it.
    int add_status_callback(StatusCallback cb);
    void remove_status_callback(int token);

    const MovieInfo& info() const { return movie_.info; }
    // Index of the frame shown; -1 when none is.
    int current_frame() const { return shown_; }
    // Pixels of the frame shown; empty when none is or the file carries none.
    std::span<const uint8_t> frame_pixels() const;
    // Seconds played since playing began (loops wrap it).
    double time() const { return time_; }

    // Advances by dt seconds (a frame hook passes the unscaled delta to every player).
    void update(double dt);

private:
    void set_status(Status s);
    std::filesystem::path path_;
    bool loop_ = false;
    float volume_ = 1;
    Status status_ = Status::dormant;
    Movie movie_;
    int shown_ = -1;
    double time_ = 0;
    int next_token_ = 1;
    std::vector<std::pair<int, StatusCallback>> callbacks_;
};

// The UI movie controller: owns a player, has its own loop setting, plays and stops, and shows
// the player's frame on a raw image (target, or the one on its own object) through a texture
// of the movie's size; while no frame is shown the image has no texture.
class UiMovieController : public Behaviour {
    ENGINE_CLASS(UiMovieController)
public:
    UiMovieController();
    ~UiMovieController() override;
    bool loop = false;
    Ref<RawImage> target;
    Player& player() { return player_; }
    void play() { player_.start(); }
    void stop() { player_.stop(); }
    void on_destroy() override { player_.stop(); }
    // The texture the frames are copied into; null before the first frame.
    Texture2D* frame_texture() const { return texture_.get(); }
    // Copies the player's frame to the image when it changed (the frame hook calls it).
    void show_frame();

private:
    Player player_;
    Ref<Texture2D> texture_;
    int shown_ = -1;
    const void* shown_pixels_ = nullptr;
};

void register_movie_types();

}  // namespace engine::movie
