/*
 * Reads and writes a small movie container, plays it over time and puts the current frame on a UI
 * image. Players and controllers enter themselves in global lists when constructed and leave them
 * when destroyed. Once register_movie_types() has run, a hook before each render first advances
 * the players, then lets the controllers copy the frames into textures. A player loads its file in
 * update(), not in start(), and reports each change of status to its callbacks.
 */
#include "engine/movie/movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/render/texture.h"
#include "engine/reflect/registry.h"

namespace engine::movie {

namespace {

constexpr char kMagic[4] = {'M', 'O', 'V', 'F'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 32;
constexpr uint32_t kMaxSide = 8192;
// Stored as the single byte at offset 28 of the header.
enum Codec : uint8_t { none = 0, raw = 1, png = 2 };

// Little-endian whatever the host: the bytes 01 02 00 00 give 1 + 2 * 256 = 513. The caller must
// have checked that four bytes are there.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Every live player and controller, for the frame hook.
std::vector<Player*>& players() {
    static std::vector<Player*> list;
    return list;
}
std::vector<UiMovieController*>& controllers() {
    static std::vector<UiMovieController*> list;
    return list;
}

}  // namespace

// Checks the header, then the frame data for its encoding. The movie is assembled in a local and
// moved to out at the very end, so a failure leaves out as it was and sets only why. The returns
// use the comma operator: they assign the message, then yield false.
bool parse_movie(std::span<const uint8_t> bytes, Movie& out, std::string& why) {
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, 4) != 0) return why = "not a movie file", false;
    if (uint32_t v = u32(bytes.data() + 4); v != kVersion)
        return why = "movie file version " + std::to_string(v) + " is not supported", false;
    MovieInfo info;
    info.width = u32(bytes.data() + 8);
    info.height = u32(bytes.data() + 12);
    info.rate_num = u32(bytes.data() + 16);
    info.rate_den = u32(bytes.data() + 20);
    info.frame_count = u32(bytes.data() + 24);
    uint8_t codec = bytes[28];
    if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide)
        return why = "bad frame size " + std::to_string(info.width) + "x" + std::to_string(info.height), false;
    if (info.rate_num == 0 || info.rate_den == 0 || info.frame_rate() > 1000) return why = "bad frame rate", false;
    if (info.frame_count == 0) return why = "no frames", false;
    Movie m;
    m.info = info;
    // 64 bits are needed for the product with the frame count below. With sides of at most 8192, a
    // frame is at most 2^28 bytes, so even 2^32 frames cannot overflow it.
    const uint64_t frame_bytes = uint64_t(info.width) * info.height * 4;
    // Such a movie has a size, a rate and a length but no pixels: it plays through its time while
    // frame_pixels() stays empty.
    if (codec == none) {
        if (bytes.size() != kHeader) return why = "data after a header that announces none", false;
    } else if (codec == raw) {
        // The data must match exactly: three 2x2 frames take 3 * 16 = 48 bytes after the header, a
        // file of 80 bytes. This also runs before reserve(), so a false frame count cannot cause a
        // huge allocation.
        if ((bytes.size() - kHeader) / frame_bytes < info.frame_count || bytes.size() - kHeader != frame_bytes * info.frame_count)
            return why = "frame data does not match " + std::to_string(info.frame_count) + " frames of " +
                         std::to_string(info.width) + "x" + std::to_string(info.height) + " (truncated?)",
                   false;
        m.frames.reserve(info.frame_count);
        for (uint32_t i = 0; i < info.frame_count; ++i) {
            auto* p = bytes.data() + kHeader + i * frame_bytes;
            m.frames.emplace_back(p, p + frame_bytes);
        }
    } else if (codec == png) {
        size_t p = kHeader;
        for (uint32_t i = 0; i < info.frame_count; ++i) {
            // Each frame is a 4-byte length followed by that many bytes of PNG. p never passes the
            // end, and the comparisons subtract from what remains instead of adding to p, so a
            // huge length cannot wrap around.
            if (bytes.size() - p < 4 || bytes.size() - p - 4 < u32(bytes.data() + p))
                return why = "PNG frame " + std::to_string(i) + " lies past the end of the file (truncated?)", false;
            size_t size = u32(bytes.data() + p);
            DecodedImage img;
            std::string bad;
            if (!decode_png(std::string_view(reinterpret_cast<const char*>(bytes.data() + p + 4), size), img, &bad))
                return why = "PNG frame " + std::to_string(i) + ": " + bad, false;
            if (uint32_t(img.width) != info.width || uint32_t(img.height) != info.height)
                return why = "PNG frame " + std::to_string(i) + " is " + std::to_string(img.width) + "x" +
                             std::to_string(img.height) + ", not the movie's size",
                       false;
            // Decoded rows run from the bottom; frames are kept top row first, as raw ones are.
            auto& frame = m.frames.emplace_back(frame_bytes);
            for (uint32_t y = 0; y < info.height; ++y)
                std::memcpy(frame.data() + size_t(y) * info.width * 4,
                            img.pixels.data() + size_t(info.height - 1 - y) * info.width, size_t(info.width) * 4);
            p += 4 + size;
        }
        if (p != bytes.size()) return why = "data after the last frame", false;
    } else {
        return why = "unknown frame encoding " + std::to_string(codec), false;
    }
    out = std::move(m);
    return true;
}

// The inverse of parse_movie(), without its checks. The frame count is written from info, not
// taken from frames, so the caller must keep the two equal. Frames must already be in their stored
// form: RGBA rows from the top, or complete PNG files.
std::vector<uint8_t> build_movie(const MovieInfo& info, const std::vector<std::vector<uint8_t>>& frames, bool png_frames) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put(out, kVersion);
    put(out, info.width);
    put(out, info.height);
    put(out, info.rate_num);
    put(out, info.rate_den);
    put(out, info.frame_count);
    // The encoding byte and three zeros fill the header from 28 to its full 32 bytes.
    out.insert(out.end(), {uint8_t(frames.empty() ? none : png_frames ? png : raw), 0, 0, 0});
    for (auto& f : frames) {
        if (png_frames) put(out, uint32_t(f.size()));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

std::string_view status_name(Status s) {
    switch (s) {
        case Status::dormant: return "dormant";
        case Status::preparing: return "preparing";
        case Status::ready: return "ready";
        case Status::playing: return "playing";
        case Status::play_end: return "play end";
        case Status::error: return "error";
    }
    return "?";
}

Player::Player() { players().push_back(this); }

Player::~Player() { std::erase(players(), this); }

// Setting the current status again calls nobody. The field changes before the callbacks run, so
// they already see the new status. Because the loop works on a copy, a callback removed during the
// round still gets this call, and one added has to wait for the next change.
void Player::set_status(Status s) {
    if (s == status_) return;
    status_ = s;
    // A copy: a callback may add, remove or restart.
    auto cbs = callbacks_;
    for (auto& [token, cb] : cbs)
        if (cb) cb(s);
}

// Restarting goes through stop(), so callbacks hear dormant before preparing unless the player was
// dormant already. The file is read by the next update().
void Player::start() {
    stop();
    set_status(Status::preparing);
}

// The frames are released before the status changes, so callbacks find no picture left. Spans from
// frame_pixels() become invalid here.
void Player::stop() {
    shown_ = -1;
    time_ = 0;
    movie_ = {};
    set_status(Status::dormant);
}

// Callbacks go first, so nobody is told of the stop.
void Player::dispose() {
    callbacks_.clear();
    stop();
    path_.clear();
}

int Player::add_status_callback(StatusCallback cb) {
    callbacks_.emplace_back(next_token_, std::move(cb));
    return next_token_++;
}

void Player::remove_status_callback(int token) {
    std::erase_if(callbacks_, [&](auto& c) { return c.first == token; });
}

// Empty while nothing is shown or the movie carries no pixels. The span points into the player's
// own movie and lasts only as long as that is loaded.
std::span<const uint8_t> Player::frame_pixels() const {
    if (shown_ < 0 || size_t(shown_) >= movie_.frames.size()) return {};
    return movie_.frames[size_t(shown_)];
}

// Makes at most one status change per call, so preparing, ready and playing each begin in a
// separate frame. It returns right after each set_status(), as a callback may have restarted or
// destroyed the player.
void Player::update(double dt) {
    switch (status_) {
        case Status::preparing: {
            std::ifstream in(App::get().package_file(path_), std::ios::binary);
            std::vector<uint8_t> bytes;
            std::string why = "cannot read the file";
            if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
            // Reading through the stream buffer leaves the stream's state alone, so a failed
            // stream here means the file did not open, and why still holds its first text.
            // Otherwise parse_movie() supplies the reason.
            if (!in || !parse_movie(bytes, movie_, why)) {
                log_error("Movie, " + clip_for_log(path_.string()) + ": " + why);
                movie_ = {};
                set_status(Status::error);
                return;
            }
            set_status(Status::ready);
            return;
        }
        // Time starts at zero here, so the time spent loading does not skip frames.
        case Status::ready:
            time_ = 0;
            shown_ = 0;
            set_status(Status::playing);
            return;
        case Status::playing: {
            time_ += std::max(0.0, dt);
            // In seconds: 50 frames at 25 per second last 2. At time 2.1 a looping movie goes on
            // from 0.1, which is frame 2 (0.1 * 25 = 2.5, rounded down); otherwise it stays on
            // frame 49 and ends.
            const double length = movie_.info.frame_count / movie_.info.frame_rate();
            if (time_ >= length) {
                if (loop_) {
                    time_ = std::fmod(time_, length);
                } else {
                    shown_ = int(movie_.info.frame_count) - 1;
                    set_status(Status::play_end);
                    return;
                }
            }
            // The upper bound catches a time just under the length whose product rounds up to the
            // frame count.
            shown_ = std::min(int(movie_.info.frame_count) - 1, int(std::floor(time_ * movie_.info.frame_rate())));
            return;
        }
        default: return;
    }
}

UiMovieController::UiMovieController() { controllers().push_back(this); }

UiMovieController::~UiMovieController() { std::erase(controllers(), this); }

// Draws on the target image or, without a live one, on a RawImage of the same game object.
void UiMovieController::show_frame() {
    RawImage* image = target.live();
    if (!image && game_object()) image = game_object()->get_component<RawImage>();
    if (!image) return;
    auto pixels = player_.frame_pixels();
    const int frame = pixels.empty() ? -1 : player_.current_frame();
    // Skips the upload when nothing changed. The pixel address is compared too, because another
    // movie may show the same frame number, and the image's texture, because the target may have
    // changed or been given another texture.
    if (frame == shown_ && pixels.data() == shown_pixels_ && image->texture() == (frame < 0 ? nullptr : texture_.get()))
        return;
    shown_ = frame;
    shown_pixels_ = pixels.data();
    if (frame < 0) {
        image->set_texture(nullptr);
        return;
    }
    const auto& info = player_.info();
    const int w = int(info.width), h = int(info.height);
    // The texture is reused from frame to frame and replaced only when the movie's size differs.
    if (!texture_ || texture_->width() != w || texture_->height() != h) texture_ = make_object<Texture2D>(w, h);
    // Movie rows run from the top, texture rows from the bottom.
    std::vector<Color32> rgba(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // In a 2x3 movie, texture row 0 reads from byte (3 - 1 - 0) * 2 * 4 = 16, the last movie
        // row.
        const uint8_t* row = pixels.data() + size_t(h - 1 - y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, row += 4) rgba[size_t(y) * size_t(w) + size_t(x)] = {row[0], row[1], row[2], row[3]};
    }
    texture_->set_pixels32(rgba);
    texture_->apply();
    image->set_texture(texture_.get());
}

void register_movie_types() {
    static bool done = false;
    if (done) return;
    // A second hook would advance each player twice per frame.
    done = true;
    App::get().add_frame_hook(App::Phase::before_render, [] {
        // Unscaled time keeps movies at their own speed when game time is slowed or paused.
        double dt = App::get().time().unscaled_delta_time;
        // A copy: a status callback may make or destroy players.
        auto list = players();
        // The pointer is looked up in the live list before it is used, since an earlier callback
        // may have destroyed that player.
        for (auto* p : list)
            if (std::find(players().begin(), players().end(), p) != players().end()) p->update(dt);
        // Taken after the updates, so controllers show the frames just chosen and those destroyed
        // by callbacks are already gone.
        auto shown = controllers();
        for (auto* c : shown)
            if (std::find(controllers().begin(), controllers().end(), c) != controllers().end() && !c->destroyed())
                c->show_frame();
    });
    reflect::Class<UiMovieController>::make<Behaviour>("UiMovieController")
        .field<&UiMovieController::loop>("loop", true)
        .field<&UiMovieController::target>("target", true)
        .method<&UiMovieController::play>("Play")
        .method<&UiMovieController::stop>("Stop");
}

}  // namespace engine::movie
