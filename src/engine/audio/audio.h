#pragma once
// The audio layer: cue sheets (a JSON cue list over a binary wave bank, see FORMAT.md) registered
// after a configuration file, players that play their cues as voices, and a mixer that renders
// every voice into a float stereo buffer in fixed blocks. There is no device: the mixer runs on the
// engine's unscaled frame delta and can record the mix to a WAV file. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/object.h"

namespace engine::audio {

inline constexpr int output_rate = 48000;
inline constexpr int block_frames = 256;  // the mixer renders this many stereo frames at a time
inline constexpr int spectrum_bands = 8;

// Decoded sound: interleaved float samples.
struct Wave {
    int channels = 0;
    int sample_rate = 0;
    std::vector<float> samples;
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Decodes a WAV or OGG file held in memory; null with error set when it cannot.
std::shared_ptr<const Wave> decode(std::span<const uint8_t> data, std::string& error);
// A 16-bit PCM WAV file of interleaved float samples (clipped to -1..1).
std::vector<uint8_t> encode_wav(std::span<const float> interleaved, int channels, int sample_rate);

// A wave bank: named encoded sounds, all decoded when the bank is read.
class WaveBank {
public:
    static std::shared_ptr<WaveBank> parse(std::span<const uint8_t> bytes, std::string& error);
    // The bytes of a bank holding these named encoded files (tools and tests).
    static std::vector<uint8_t> build(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);
    std::shared_ptr<const Wave> find(std::string_view name) const;
    size_t size() const { return waves_.size(); }

private:
    std::map<std::string, std::shared_ptr<const Wave>, std::less<>> waves_;
};

struct CueInfo {
    std::string name;
    int id = 0;  // position in the sheet
    std::string wave;
    float volume = 1;
    bool loop = false;
    double loop_start_ms = 0;
    double loop_end_ms = 0;  // 0: the wave's end
    std::string category;
    double length_ms = 0;
};

class CueSheet {
public:
    const std::string& name() const { return name_; }
    const CueInfo* find_cue(std::string_view cue) const;
    const std::vector<CueInfo>& cues() const { return cues_; }

private:
    friend class System;
    friend class Player;
    // Reads the cue list and its wave bank; null with why set when either is bad.
    static std::unique_ptr<CueSheet> read(const std::filesystem::path& acb, const std::filesystem::path& awb,
                                          std::string& why);
    std::string name_;
    std::vector<CueInfo> cues_;
    std::vector<std::shared_ptr<const Wave>> waves_;  // per cue
    std::vector<int> categories_;                     // per cue, index into the system's categories
};

enum class Status { stopped, preparing, playing, ended, error };
std::string_view status_name(Status s);

struct VoicePoolConfig {
    int voices = 8;
    int max_channels = 2;
    int max_sampling_rate = output_rate;
    bool streaming = false;
    uint32_t id = 0;
};

class OutputAnalyzer;
class System;

// What a player started: its status and time, read while it lasts (removed afterwards).
class Playback {
public:
    enum class Status { preparing, playing, removed };
    Playback() = default;
    explicit Playback(uint32_t id) : id_(id) {}
    uint32_t id() const { return id_; }
    Status status() const;
    // Milliseconds played since it started, pre-delay and pauses not counted; -1 once removed.
    int64_t time_ms() const;

private:
    uint32_t id_ = 0;
};

// Plays a cue of a loaded cue sheet. Settings apply at the next start, except the volume, which
// also applies to what plays, and pause.
class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void set_cue(std::string_view cue_sheet, std::string_view cue) { sheet_ = cue_sheet, cue_ = cue; }
    void set_volume(float v) { volume_ = v; }
    float volume() const { return volume_; }
    void set_loop(bool loop) { loop_ = loop; }  // loops even when the cue does not
    void set_start_time(int64_t ms) { start_ms_ = ms; }
    // Playback rate = 1 / ratio; applies only on a voice pool with time stretch attached.
    void set_time_stretch_ratio(float r) { stretch_ = r; }
    void set_pre_delay_time(float ms) { pre_delay_ms_ = ms; }
    void set_voice_pool_identifier(uint32_t id) { pool_ = id; }
    // Without a fader, fade times are ignored. Attaching anew clears both times.
    void attach_fader() { fader_ = true, fade_in_ms_ = 0, fade_out_ms_ = 0; }
    void detach_fader() { fader_ = false, fade_in_ms_ = 0, fade_out_ms_ = 0; }
    bool has_fader() const { return fader_; }
    void set_fade_in_time(int ms) { fade_in_ms_ = ms; }
    void set_fade_out_time(int ms) { fade_out_ms_ = ms; }

    // Starts a new voice of the cue; on a missing sheet or cue logs one error line, status error.
    Playback start();
    // Stops every voice: with a fader and a fade-out time they fade out first.
    void stop();
    void stop_without_release();
    void pause(bool paused);
    bool is_paused() const { return paused_; }
    // stopped before any start; error after a refused start; ended when the last voice played out.
    Status status() const;

private:
    friend class System;
    friend class OutputAnalyzer;
    std::string sheet_, cue_;
    float volume_ = 1;
    bool loop_ = false;
    int64_t start_ms_ = 0;
    float stretch_ = 1;
    float pre_delay_ms_ = 0;
    uint32_t pool_ = 0;
    bool fader_ = false;
    int fade_in_ms_ = 0, fade_out_ms_ = 0;
    bool paused_ = false;
    bool started_ = false, failed_ = false, stopped_ = false;
    OutputAnalyzer* analyzer_ = nullptr;
};

// Spectrum of what one player renders: 8 bands with edges 0, 150, 300, 600, 1200, 2400, 4800,
// 9600 and 24000 Hz, each the amplitude of the band's part of the last 1024 samples. An engine
// object, so scripts can hold one.
class OutputAnalyzer : public Object {
    ENGINE_CLASS(OutputAnalyzer)
public:
    static constexpr int window = 1024;
    OutputAnalyzer();
    ~OutputAnalyzer() override;
    void attach(Player& p);
    void detach();
    // Writes min(out.size(), 8) band levels.
    void spectrum_levels(std::span<float> out);
    bool attached() const { return player_ != nullptr; }

private:
    friend class System;
    friend class Player;
    Player* player_ = nullptr;
    std::vector<float> ring_;   // the last `window` samples, oldest at head_
    std::vector<float> block_;  // the block being mixed
    size_t head_ = 0;
    struct Fft;
    std::unique_ptr<Fft> fft_;
};

// The middleware: configuration, cue sheets, voice pools, categories and the mixer.
class System {
public:
    static System& get();

    // Relative file paths lie in the package's built-in content files (App::package_file).
    // Reads the configuration file (JSON) at once; false with one error line when it cannot.
    bool register_config(const std::filesystem::path& acf);
    const std::vector<std::string>& dsp_bus_settings() const { return dsp_bus_settings_; }
    // Queues the cue sheet; it is read at the next update(). Until then cue_sheets_loading().
    void add_cue_sheet(std::string name, std::filesystem::path acb, std::filesystem::path awb);
    // Reads the cue sheet at once (built-in sounds); false with one error line when it is bad.
    bool load_cue_sheet(const std::string& name, const std::filesystem::path& acb, const std::filesystem::path& awb);
    void remove_cue_sheet(std::string_view name);
    bool cue_sheets_loading() const { return !pending_.empty(); }
    const CueSheet* find_cue_sheet(std::string_view name) const;

    void create_voice_pool(const VoicePoolConfig& config);
    void attach_time_stretch(uint32_t pool_id);

    void set_category_volume(std::string_view category, float volume);
    float category_volume(std::string_view category) const;

    // Finishes queued loads (a frame-start hook calls it).
    void update();
    // Renders as many whole blocks as the elapsed seconds hold (a frame hook passes the unscaled delta).
    void advance(double seconds);
    // Renders one block into out (block_frames stereo frames) and records it when recording.
    void render_block(std::span<float> out);

    // Records every block rendered from now to a 16-bit stereo WAV file; false when it cannot open it.
    bool record_to(const std::filesystem::path& wav);
    // Completes the recorded file's header and closes it.
    void finish_recording();

    size_t voice_count() const;
    // Stops every voice and forgets sheets, pools, categories and the clock (tests, app init).
    void reset();

    struct Impl;

private:
    System();
    ~System();
    friend class Player;
    friend class Playback;
    friend class OutputAnalyzer;
    std::vector<OutputAnalyzer*>& impl_analyzers();
    std::unique_ptr<Impl> impl_;
    struct Pending {
        std::string name;
        std::filesystem::path acb, awb;
    };
    std::vector<Pending> pending_;
    std::vector<std::unique_ptr<CueSheet>> sheets_;
    std::vector<std::string> dsp_bus_settings_;
};

// Installs the frame hooks that drive the system (once per process).
void install_frame_hooks();

}  // namespace engine::audio
