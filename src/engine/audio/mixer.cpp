// The middleware's state and its mixer: voices live in one preallocated table that the mixer
// walks block by block, so a steady block allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/app/app.h"
#include "engine/audio/audio.h"
#include "engine/json/json.h"
#include "engine/log/log.h"

namespace engine::audio {

namespace {

// Size of the table reserved up front; Player::start makes room at this limit, so adding a voice
// does not reallocate.
constexpr size_t kMaxVoices = 256;
constexpr double kFramesPerMs = output_rate / 1000.0;

// An unreadable file gives nullopt, while an empty one gives an empty vector that the parsers must
// judge.
std::optional<std::vector<uint8_t>> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(App::get().package_file(p), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The value must already be known to be an object, as FindMember requires; a missing key gives
// null.
const rapidjson::Value* member(const rapidjson::Value& obj, const char* name) {
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// Zero, negative and NaN times all become 0 frames.
int64_t ms_to_frames(double ms) { return ms > 0 ? int64_t(std::llround(ms * kFramesPerMs)) : 0; }

}  // namespace

// One sounding instance of a cue. Most settings are copied in at Player::start, so later changes
// to the player do not reach it; volume, pause and the analyzer are read through the player
// pointer at each block.
struct Voice {
    uint32_t id = 0;
    Player* player = nullptr;
    uint32_t pool = 0;
    // Shared ownership lets a voice play on after its cue sheet is removed or replaced.
    std::shared_ptr<const Wave> wave;
    // Position in source frames, with a fraction, and the source frames to move per output frame:
    // a wave at half the output rate has step 0.5.
    double pos = 0, step = 1;
    bool loop = false;
    double loop_start = 0, loop_end = 0;  // source frames
    float cue_gain = 1;
    // Index into Impl::categories; a negative one means no category gain.
    int category = -1;
    int64_t delay = 0;       // output frames of silence still to come
    int64_t fade_in = 0;     // output frames of fade-in
    int64_t age = 0;         // output frames rendered after the delay
    bool rendered = false;   // the mixer has reached it once
    bool released = false;   // fading out after a stop
    // The total stays fixed while the rest counts down, and their ratio is the fade-out gain.
    int64_t release_total = 0, release_left = 0;
    bool done = false;
};

struct Pool {
    VoicePoolConfig config;
    bool time_stretch = false;
};

// State shared by the system, its players and playback handles. Voices stay in starting order,
// which the choice of the oldest voice relies on.
struct System::Impl {
    std::vector<Voice> voices;
    std::vector<Pool> pools;
    // Cue sheets and voices hold positions in this list, so entries are not removed or reordered
    // until reset().
    std::vector<std::pair<std::string, float>> categories;
    std::vector<OutputAnalyzer*> analyzers;
    std::vector<float> block;  // the block advance() renders into
    std::vector<int16_t> pcm;  // the block as recorded
    uint32_t next_id = 1;
    // Output frames owed but not yet rendered; less than one block remains after advance().
    double pending_frames = 0;
    std::ofstream record;
    std::filesystem::path record_path;
    uint64_t recorded_frames = 0;

    Impl() {
        voices.reserve(kMaxVoices);
        analyzers.reserve(64);
        // Two interleaved samples, left and right, per frame.
        block.resize(block_frames * 2);
        pcm.resize(block_frames * 2);
    }
    // Finds the category or adds it at volume 1, so a cue may name one that no configuration has
    // set.
    int category_index(std::string_view name) {
        for (size_t i = 0; i < categories.size(); ++i)
            if (categories[i].first == name) return int(i);
        categories.emplace_back(std::string(name), 1.0f);
        return int(categories.size() - 1);
    }
    const Pool* pool(uint32_t id) const {
        for (auto& p : pools)
            if (p.config.id == id) return &p;
        return nullptr;
    }
    // std::remove_if keeps the order of the remaining voices, so the front stays the oldest.
    void remove_if(auto pred) {
        voices.erase(std::remove_if(voices.begin(), voices.end(), pred), voices.end());
    }
};

std::string_view status_name(Status s) {
    switch (s) {
        case Status::stopped: return "stopped";
        case Status::preparing: return "preparing";
        case Status::playing: return "playing";
        case Status::ended: return "ended";
        case Status::error: return "error";
    }
    return "?";
}

System::System() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
System::~System() = default;

System& System::get() {
    // Never destroyed: players in objects that outlive main still reach it.
    static System* s = new System;
    return *s;
}

// Checks the whole file before changing anything, so a bad configuration leaves the current one in
// force. On success the bus list is replaced, while categories the file does not name keep their
// volumes.
bool System::register_config(const std::filesystem::path& acf) {
    auto fail = [&](const std::string& why) {
        log_error("Audio, configuration " + clip_for_log(acf.string()) + ": " + why);
        return false;
    };
    auto bytes = read_bytes(acf);
    if (!bytes) return fail("cannot read the file");
    rapidjson::Document doc;
    if (auto r = json::parse(doc, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())); !r)
        return fail(r.describe());
    if (!doc.IsObject()) return fail("not a JSON object");
    std::vector<std::pair<std::string, float>> cats;
    if (auto* cats_json = member(doc, "categories")) {
        if (!cats_json->IsObject()) return fail("\"categories\" is not an object");
        for (auto& m : cats_json->GetObject()) {
            if (!m.value.IsNumber() || !std::isfinite(m.value.GetDouble()) || m.value.GetDouble() < 0)
                return fail("category \"" + clip_for_log(m.name.GetString()) + "\" has no volume");
            cats.emplace_back(m.name.GetString(), float(m.value.GetDouble()));
        }
    }
    std::vector<std::string> buses;
    if (auto* buses_json = member(doc, "dspBusSettings")) {
        if (!buses_json->IsArray()) return fail("\"dspBusSettings\" is not a list");
        for (auto& v : buses_json->GetArray()) {
            if (!v.IsString()) return fail("\"dspBusSettings\" holds a value that is not a name");
            buses.emplace_back(v.GetString());
        }
    }
    // Volumes are written in place, so voices already playing take them up at the next block.
    for (auto& [name, v] : cats) impl_->categories[size_t(impl_->category_index(name))].second = v;
    dsp_bus_settings_ = std::move(buses);
    return true;
}

// Queues the sheet; it can be found after the next update() has loaded it.
void System::add_cue_sheet(std::string name, std::filesystem::path acb, std::filesystem::path awb) {
    pending_.push_back({std::move(name), std::move(acb), std::move(awb)});
}

// Drops queued entries too, or the next update() would bring the sheet back.
void System::remove_cue_sheet(std::string_view name) {
    std::erase_if(sheets_, [&](auto& s) { return s->name_ == name; });
    std::erase_if(pending_, [&](auto& p) { return p.name == name; });
}

const CueSheet* System::find_cue_sheet(std::string_view name) const {
    for (auto& s : sheets_)
        if (s->name_ == name) return s.get();
    return nullptr;
}

const CueInfo* CueSheet::find_cue(std::string_view cue) const {
    for (auto& c : cues_)
        if (c.name == cue) return &c;
    return nullptr;
}

// Builds a sheet from the JSON index and the wave bank, or returns null with the reason in why.
// One bad cue rejects the whole sheet.
std::unique_ptr<CueSheet> CueSheet::read(const std::filesystem::path& acb, const std::filesystem::path& awb,
                                         std::string& why) {
    auto index = read_bytes(acb);
    // The comma expression sets why, then returns null; the failures below use the same form.
    if (!index) return why = "cannot read " + clip_for_log(acb.string()), nullptr;
    auto bank_bytes = read_bytes(awb);
    if (!bank_bytes) return why = "cannot read " + clip_for_log(awb.string()), nullptr;
    rapidjson::Document doc;
    if (auto r = json::parse(doc, std::string_view(reinterpret_cast<const char*>(index->data()), index->size())); !r)
        return why = clip_for_log(acb.string()) + ": " + r.describe(), nullptr;
    const rapidjson::Value* cues = doc.IsObject() ? member(doc, "cues") : nullptr;
    if (!cues || !cues->IsArray())
        return why = clip_for_log(acb.string()) + ": no \"cues\" list", nullptr;
    std::string bank_why;
    auto bank = WaveBank::parse(*bank_bytes, bank_why);
    if (!bank) return why = clip_for_log(awb.string()) + ": " + bank_why, nullptr;
    auto sheet = std::make_unique<CueSheet>();
    for (const rapidjson::Value& c : cues->GetArray()) {
        std::string at = "cue " + std::to_string(sheet->cues_.size());
        // Tells whether the field is acceptable: a missing or empty optional string passes, a
        // missing or empty required one fails.
        auto str = [&](const char* key, std::string& out, bool required) {
            auto* j = member(c, key);
            if (!j) return !required;
            if (!j->IsString()) return false;
            out = j->GetString();
            return !out.empty() || !required;
        };
        // A missing number passes and leaves the default in place; negative and non-finite ones
        // fail.
        auto num = [&](const char* key, double& out) {
            auto* j = member(c, key);
            if (!j) return true;
            if (!j->IsNumber() || !std::isfinite(j->GetDouble()) || j->GetDouble() < 0) return false;
            out = j->GetDouble();
            return true;
        };
        CueInfo info;
        // The id is the cue's position, which Player::start also uses to index the waves and
        // categories.
        info.id = int(sheet->cues_.size());
        double volume = 1;
        // The object test must come first, because the lookups after it need an object.
        if (!c.IsObject() || !str("name", info.name, true) || !str("wave", info.wave, true) ||
            !str("category", info.category, false) || !num("volume", volume) || !num("loopStart", info.loop_start_ms) ||
            !num("loopEnd", info.loop_end_ms))
            return why = clip_for_log(acb.string()) + ": " + at + " is malformed", nullptr;
        if (auto* loop = member(c, "loop")) {
            if (!loop->IsBool()) return why = clip_for_log(acb.string()) + ": " + at + " is malformed", nullptr;
            info.loop = loop->GetBool();
        }
        info.volume = float(volume);
        // find_cue returns the first match, so a second cue of the same name could not be reached.
        if (sheet->find_cue(info.name))
            return why = clip_for_log(acb.string()) + ": cue \"" + clip_for_log(info.name) + "\" is named twice", nullptr;
        auto wave = bank->find(info.wave);
        if (!wave)
            return why = clip_for_log(acb.string()) + ": cue \"" + clip_for_log(info.name) + "\" names wave \"" +
                         clip_for_log(info.wave) + "\" that the bank does not hold",
                   nullptr;
        // For example, 22050 frames at 44100 Hz make 500 ms.
        info.length_ms = double(wave->frames()) * 1000.0 / wave->sample_rate;
        // Cue and wave are added together to keep both lists on the same index.
        sheet->cues_.push_back(std::move(info));
        sheet->waves_.push_back(std::move(wave));
    }
    return sheet;
}

// Reads the new sheet before dropping one of the same name, so a failed load keeps the old sheet
// usable.
bool System::load_cue_sheet(const std::string& name, const std::filesystem::path& acb, const std::filesystem::path& awb) {
    std::string why;
    auto sheet = CueSheet::read(acb, awb, why);
    if (!sheet) {
        log_error("Audio, cue sheet \"" + clip_for_log(name) + "\" not loaded: " + why);
        return false;
    }
    sheet->name_ = name;
    // Adds one category index per cue, in cue order, so a cue's id finds it.
    for (auto& c : sheet->cues_) sheet->categories_.push_back(impl_->category_index(c.category));
    std::erase_if(sheets_, [&](auto& s) { return s->name_ == name; });
    sheets_.push_back(std::move(sheet));
    return true;
}

void System::update() {
    // Takes the queue over whole; a sheet that fails is logged and not queued again.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& p : pending) load_cue_sheet(p.name, p.acb, p.awb);
}

void System::create_voice_pool(const VoicePoolConfig& config) {
    for (auto& p : impl_->pools)
        if (p.config.id == config.id) {
            // Replaces the settings alone, so a time stretch attached to this pool stays.
            p.config = config;
            return;
        }
    impl_->pools.push_back({config, false});
}

// An unknown pool id changes nothing, so the pool has to be created first.
void System::attach_time_stretch(uint32_t pool_id) {
    for (auto& p : impl_->pools)
        if (p.config.id == pool_id) p.time_stretch = true;
}

void System::set_category_volume(std::string_view category, float volume) {
    // Negative volumes become 0, and an unknown category is added.
    impl_->categories[size_t(impl_->category_index(category))].second = std::max(0.0f, volume);
}

float System::category_volume(std::string_view category) const {
    for (auto& [name, v] : impl_->categories)
        if (name == category) return v;
    // Matches the volume a category gets when it is first added.
    return 1;
}

std::vector<OutputAnalyzer*>& System::impl_analyzers() { return impl_->analyzers; }

size_t System::voice_count() const { return impl_->voices.size(); }

// Unlinks players and analyzers from both sides before forgetting them, so neither keeps a pointer
// to the other. The voice id counter runs on, so playback handles from before do not match new
// voices.
void System::reset() {
    for (auto& v : impl_->voices) v.player = nullptr;
    impl_->voices.clear();
    for (auto* a : impl_->analyzers) {
        if (a->player_) a->player_->analyzer_ = nullptr;
        a->player_ = nullptr;
    }
    impl_->analyzers.clear();
    impl_->pools.clear();
    impl_->categories.clear();
    impl_->pending_frames = 0;
    pending_.clear();
    sheets_.clear();
    dsp_bus_settings_.clear();
}

// Mixes one block of interleaved stereo into out, which must hold block_frames * 2 samples. It
// sums the voices, drops the finished ones, then feeds the analyzers and the recording.
void System::render_block(std::span<float> out) {
    Impl& im = *impl_;
    std::fill(out.begin(), out.end(), 0.0f);
    // Cleared for silent players as well, so their analyzers receive zeros instead of the previous
    // block.
    for (auto* a : im.analyzers) std::fill(a->block_.begin(), a->block_.end(), 0.0f);
    for (auto& v : im.voices) {
        // A paused voice keeps its position, delay and fades, because none of them move while it
        // is skipped.
        if (v.done || !v.player || v.player->paused_) continue;
        v.rendered = true;
        const Wave& w = *v.wave;
        const double frames = double(w.frames());
        // The loop end counts for looping voices with a non-empty loop, and is capped at the
        // wave's length.
        const double end = v.loop && v.loop_end > v.loop_start ? std::min(v.loop_end, frames) : frames;
        const double span = end - std::min(v.loop_start, end);
        const int ch = w.channels;
        const double safe = std::min(end, frames) - 1.0;  // below it, frame i + 1 lies inside the span
        // Computed once per block, so volume changes take effect at block boundaries.
        const float base = v.cue_gain * v.player->volume_ * (v.category >= 0 ? im.categories[size_t(v.category)].second : 1.0f);
        float* mono = v.player->analyzer_ ? v.player->analyzer_->block_.data() : nullptr;
        int f = 0;
        // With blocks of 512, a delay of 700 silences one block, then 188 frames of the next, and
        // the sound begins inside that block.
        if (v.delay > 0) {
            int64_t skip = std::min<int64_t>(v.delay, block_frames);
            v.delay -= skip;
            f = int(skip);
        }
        for (; f < block_frames; ++f) {
            if (v.pos >= end) {
                // An empty span cannot be wrapped into, and would divide by zero below.
                if (!v.loop || span <= 0) {
                    v.done = true;
                    break;
                }
                // Steps back by as many whole spans as needed, even when one step overshoots
                // several. With end 100 and span 40, position 100 goes to 60 and 145 goes to 65.
                v.pos -= span * std::floor((v.pos - end) / span + 1);
            }
            float g = base;
            // The gain starts at 0 and reaches full after fade_in frames, counted from the end of
            // the delay.
            if (v.fade_in > 0 && v.age < v.fade_in) g *= float(v.age) / float(v.fade_in);
            if (v.released) {
                if (v.release_left <= 0) {
                    v.done = true;
                    break;
                }
                g *= float(v.release_left) / float(v.release_total);
                --v.release_left;
            }
            // Linear interpolation between frame i and the one after it, weighted by the fraction
            // t.
            const size_t i = size_t(v.pos);
            const float t = float(v.pos - double(i));
            const float* a = &w.samples[i * size_t(ch)];
            const float* b = a + ch;
            // At the last frame, a + ch may point past the samples. A looping voice blends towards
            // its loop start to avoid a jump; others hold the last frame.
            if (v.pos >= safe) {  // the next frame is the loop start, or none
                size_t j = v.loop ? size_t(std::min(v.loop_start, end)) : i;
                b = &w.samples[std::min(j, size_t(frames) - 1) * size_t(ch)];
            }
            float l = a[0] + (b[0] - a[0]) * t;
            // A mono wave goes to both sides, and channels past the second are not mixed.
            float r = ch > 1 ? a[1] + (b[1] - a[1]) * t : l;
            l *= g, r *= g;
            out[size_t(f) * 2] += l;
            out[size_t(f) * 2 + 1] += r;
            // Adds the average of both sides after all gains, summed over the player's voices.
            if (mono) mono[f] += 0.5f * (l + r);
            v.pos += v.step;
            ++v.age;
        }
    }
    // Done after the walk, since erasing during it would invalidate the iteration.
    im.remove_if([](const Voice& v) { return v.done; });
    for (auto* a : im.analyzers) {
        for (float s : a->block_) {
            a->ring_[a->head_] = s;
            // After wrapping, the head points at the oldest sample, which is overwritten next.
            a->head_ = (a->head_ + 1) % a->ring_.size();
        }
    }
    if (im.record.is_open()) {
        // Clamping keeps loud mixes from overflowing 16 bits; 1.0 becomes 32767. The float block
        // itself is left unclipped.
        for (size_t i = 0; i < out.size(); ++i)
            im.pcm[i] = int16_t(std::lround(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f));
        im.record.write(reinterpret_cast<const char*>(im.pcm.data()), std::streamsize(im.pcm.size() * 2));
        im.recorded_frames += block_frames;
    }
}

void System::advance(double seconds) {
    Impl& im = *impl_;
    // Written this way so that NaN is rejected along with zero and negative times.
    if (!(seconds > 0)) return;
    // Carries the remainder between calls: with blocks of 512, 800 pending frames render one block
    // and leave 288.
    im.pending_frames += seconds * output_rate;
    while (im.pending_frames >= block_frames) {
        im.pending_frames -= block_frames;
        render_block(im.block);
    }
}

bool System::record_to(const std::filesystem::path& wav) {
    // Completes a recording still in progress before its stream is reused.
    finish_recording();
    impl_->record.open(wav, std::ios::binary | std::ios::trunc);
    if (!impl_->record) {
        log_error("Audio, cannot write " + clip_for_log(wav.string()));
        return false;
    }
    impl_->record_path = wav;
    impl_->recorded_frames = 0;
    // The length is not known yet, so an empty header holds the place until finish_recording()
    // fills in the sizes.
    auto header = encode_wav({}, 2, output_rate);
    impl_->record.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    return true;
}

void System::finish_recording() {
    Impl& im = *impl_;
    if (!im.record.is_open()) return;
    // Four bytes per frame: two channels of 16 bits.
    uint64_t bytes = im.recorded_frames * 4;
    auto put = [&](std::streamoff at, uint32_t v) {
        im.record.seekp(at);
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        im.record.write(b, 4);
    };
    // The two WAV size fields, little-endian: at 4 the file size less 8, at 40 the sample bytes.
    // 1000 frames give 4036 and 4000.
    put(4, uint32_t(36 + bytes));
    put(40, uint32_t(bytes));
    im.record.close();
    // Stream errors persist, so this one test after closing also catches earlier failed writes.
    if (!im.record) log_error("Audio, cannot complete " + clip_for_log(im.record_path.string()));
    im.record.clear();
}

// Player

Player::~Player() {
    auto& im = *System::get().impl_;
    // Marks the voices instead of erasing them and cuts their pointer, so the mixer does not reach
    // a destroyed player; the next block removes them.
    for (auto& v : im.voices)
        if (v.player == this) v.player = nullptr, v.done = true;
    if (analyzer_) analyzer_->detach();
}

// Creates a voice from the player's present settings and returns its handle, or an empty handle
// when the sheet or cue is missing. Voices already started by this player continue, so repeated
// starts overlap.
Playback Player::start() {
    System& sys = System::get();
    auto& im = *sys.impl_;
    const CueSheet* sheet = sys.find_cue_sheet(sheet_);
    const CueInfo* cue = sheet ? sheet->find_cue(cue_) : nullptr;
    if (!cue) {
        log_error(sheet ? "Audio, cue sheet \"" + clip_for_log(sheet_) + "\" has no cue \"" + clip_for_log(cue_) + "\""
                        : "Audio, no cue sheet named \"" + clip_for_log(sheet_) + "\" is loaded");
        failed_ = true;
        return {};
    }
    failed_ = false;
    started_ = true;
    stopped_ = false;
    const Pool* pool = im.pool(pool_);
    // A full pool gives up its oldest voice.
    size_t limit = pool ? size_t(std::max(1, pool->config.voices)) : kMaxVoices;
    size_t in_pool = 0;
    for (auto& v : im.voices) in_pool += !v.done && v.pool == pool_;
    // Room is needed when either the pool or the whole table is full; in the second case the
    // oldest voice goes, whatever its pool.
    if (in_pool >= limit || im.voices.size() >= kMaxVoices) {
        for (auto& v : im.voices)
            if (!v.done && (v.pool == pool_ || im.voices.size() >= kMaxVoices)) {
                v.done = true;
                break;
            }
        im.remove_if([](const Voice& v) { return v.done; });
    }
    const auto& wave = sheet->waves_[size_t(cue->id)];
    Voice v;
    v.id = im.next_id++;
    // Id 0 marks an empty handle, so it is skipped when the counter wraps.
    if (im.next_id == 0) im.next_id = 1;
    v.player = this;
    v.pool = pool_;
    v.wave = wave;
    // Stretch applies when the pool has it attached: a stretch of 2 halves the step, so the cue
    // lasts twice as long.
    double rate = pool && pool->time_stretch && stretch_ > 0 ? 1.0 / stretch_ : 1.0;
    v.step = double(wave->sample_rate) / output_rate * rate;
    // Milliseconds become source frames: 500 ms into a 44100 Hz wave is frame 22050. A start past
    // the end is wrapped or ended by the mixer.
    v.pos = double(start_ms_) * wave->sample_rate / 1000.0;
    v.loop = loop_ || cue->loop;
    v.loop_start = cue->loop_start_ms * wave->sample_rate / 1000.0;
    // A loop end of 0 means the end of the wave.
    v.loop_end = cue->loop_end_ms > 0 ? cue->loop_end_ms * wave->sample_rate / 1000.0 : double(wave->frames());
    v.cue_gain = cue->volume;
    v.category = sheet->categories_[size_t(cue->id)];
    v.delay = ms_to_frames(pre_delay_ms_);
    // Without a fader attached, the fade times have no effect.
    v.fade_in = fader_ ? ms_to_frames(fade_in_ms_) : 0;
    im.voices.push_back(std::move(v));
    return Playback(im.voices.back().id);
}

void Player::stop() {
    stopped_ = true;
    auto& im = *System::get().impl_;
    int64_t release = fader_ ? ms_to_frames(fade_out_ms_) : 0;
    for (auto& v : im.voices) {
        // A voice already fading keeps its progress, so a second stop does not restart the fade.
        if (v.player != this || v.released) continue;
        if (release > 0)
            v.released = true, v.release_total = v.release_left = release;
        else
            v.done = true;
    }
    im.remove_if([](const Voice& v) { return v.done; });
}

// Ends the voices at once, including those still fading from an earlier stop().
void Player::stop_without_release() {
    stopped_ = true;
    auto& im = *System::get().impl_;
    for (auto& v : im.voices)
        if (v.player == this) v.done = true;
    im.remove_if([](const Voice& v) { return v.done; });
}

void Player::pause(bool paused) { paused_ = paused; }

// A failed start outranks everything else. Fading voices are not counted, so a player reads as
// stopped as soon as stop() is called.
Status Player::status() const {
    if (failed_) return Status::error;
    if (!started_) return Status::stopped;
    bool any = false, preparing = false;
    // One voice the mixer has not reached yet makes the whole player preparing.
    for (auto& v : System::get().impl_->voices)
        if (v.player == this && !v.released && !v.done) any = true, preparing |= !v.rendered;
    if (any) return preparing ? Status::preparing : Status::playing;
    // With no voice left, this separates a requested stop from a cue that ran out.
    return stopped_ ? Status::stopped : Status::ended;
}

// Playback

Playback::Status Playback::status() const {
    for (auto& v : System::get().impl_->voices)
        if (v.id == id_ && id_) return v.rendered ? Status::playing : Status::preparing;
    return Status::removed;
}

// Output time since the delay ended, not the position in the wave, so it keeps growing across
// loops; -1 once the voice is gone.
int64_t Playback::time_ms() const {
    for (auto& v : System::get().impl_->voices)
        if (v.id == id_ && id_) return v.age * 1000 / output_rate;
    return -1;
}

void install_frame_hooks() {
    // Guards against a second set of hooks, which would advance the mixer twice per frame.
    static bool done = false;
    if (done) return;
    done = true;
    App::get().add_frame_hook(App::Phase::frame_start, [] { System::get().update(); });
    // Unscaled time keeps the sound at normal speed when game time is slowed or stopped.
    App::get().add_frame_hook(App::Phase::before_render,
                              [] { System::get().advance(App::get().time().unscaled_delta_time); });
}

}  // namespace engine::audio
