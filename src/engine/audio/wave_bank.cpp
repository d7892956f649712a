/*
 * Decodes WAV and OGG bytes into float samples through libsndfile, writes 16-bit WAV, and reads
 * and builds wave banks. A bank is a 12-byte header, an index of names with offsets and sizes,
 * then the sound files one after another. Parsing decodes the entries at once, so find is a plain
 * map lookup, and a single bad entry fails the whole bank. Failures return null and leave the
 * reason in error.
 */
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/audio/audio.h"

namespace engine::audio {

namespace {

constexpr char kMagic[4] = {'W', 'B', 'N', 'K'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 12;
// The smallest index entry: a 2-byte name length, a one-character name, a 4-byte offset and a
// 4-byte size, 11 bytes together.
constexpr size_t kMinEntry = 2 + 1 + 4 + 4;

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// libsndfile reads from memory through these.
struct Memory {
    std::span<const uint8_t> data;
    sf_count_t pos = 0;
};
sf_count_t mem_length(void* u) { return sf_count_t(static_cast<Memory*>(u)->data.size()); }
sf_count_t mem_seek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<Memory*>(u);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? sf_count_t(m->data.size()) : 0;
    sf_count_t p = base + off;
    // Seeking exactly to the end is allowed, as a reader does to learn the length. Anything
    // outside is refused with pos unchanged, so pos stays within 0 and the data size, which
    // mem_read relies on.
    if (p < 0 || p > sf_count_t(m->data.size())) return -1;
    return m->pos = p;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<Memory*>(u);
    sf_count_t n = std::clamp<sf_count_t>(sf_count_t(m->data.size()) - m->pos, 0, count);
    std::memcpy(ptr, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<Memory*>(u)->pos; }

}  // namespace

std::shared_ptr<const Wave> decode(std::span<const uint8_t> data, std::string& error) {
    // The open handle reads through this object, so it and the bytes it views must stay alive
    // until sf_close.
    Memory mem{data};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (!f) {
        // A failed open leaves no handle to ask, so the null argument fetches libsndfile's global
        // error.
        error = std::string("not a readable WAV or OGG file (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_OGG) {
        sf_close(f);
        error = "unsupported audio format (only WAV and OGG)";
        return nullptr;
    }
    // These numbers come from the file and size the buffer below, so they are bounded before the
    // multiplication.
    if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 || info.samplerate > 384000 || info.frames < 0 ||
        info.frames > sf_count_t(1) << 28) {
        sf_close(f);
        error = "unsupported audio layout (" + std::to_string(info.channels) + " channels at " +
                std::to_string(info.samplerate) + " Hz)";
        return nullptr;
    }
    auto wave = std::make_shared<Wave>();
    wave->channels = info.channels;
    wave->sample_rate = info.samplerate;
    wave->samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_count_t got = sf_readf_float(f, wave->samples.data(), info.frames);
    sf_close(f);
    // A short read is an error rather than a wave with a silent tail.
    if (got != info.frames) {
        error = "truncated audio data (" + std::to_string(got) + " of " + std::to_string(info.frames) + " frames)";
        return nullptr;
    }
    // Float WAV files can hold NaN or infinity, and one such sample would spread through any sum
    // it enters.
    for (float& s : wave->samples)
        if (!std::isfinite(s)) s = 0;
    return wave;
}

std::vector<uint8_t> encode_wav(std::span<const float> interleaved, int channels, int sample_rate) {
    std::vector<uint8_t> out;
    uint32_t data_bytes = uint32_t(interleaved.size() * 2);
    out.reserve(44 + data_bytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte chunk header, so the 44 header bytes count as 36.
    put_u32(out, 36 + data_bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, uint32_t(channels));
    put_u32(out, uint32_t(sample_rate));
    put_u32(out, uint32_t(sample_rate * channels * 2));
    put_u16(out, uint32_t(channels * 2));
    put_u16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_u32(out, data_bytes);
    // Clamping comes before the conversion so that the result fits int16_t: 1.0 gives 32767, 0.5
    // gives 16384 and -2.0 gives -32767, stored as the bytes 01 80.
    for (float s : interleaved) put_u16(out, uint32_t(uint16_t(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)))));
    return out;
}

std::shared_ptr<WaveBank> WaveBank::parse(std::span<const uint8_t> bytes, std::string& error) {
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, 4) != 0) {
        error = "not a wave bank";
        return nullptr;
    }
    if (uint32_t v = read_u32(bytes.data() + 4); v != kVersion) {
        error = "wave bank version " + std::to_string(v) + " is not supported";
        return nullptr;
    }
    uint64_t count = read_u32(bytes.data() + 8);
    // Rejects an impossible count before the loop. A 34-byte file has 22 bytes after the header,
    // so it can hold at most 2 entries.
    if (count > (bytes.size() - kHeader) / kMinEntry) {
        error = "truncated wave bank index";
        return nullptr;
    }
    auto bank = std::make_shared<WaveBank>();
    size_t p = kHeader;
    for (uint64_t i = 0; i < count; ++i) {
        // p never passes the end of the bytes, so this unsigned subtraction cannot wrap; each
        // advance of p below follows a check that the bytes are there.
        if (bytes.size() - p < 2) {
            error = "truncated wave bank index";
            return nullptr;
        }
        size_t len = size_t(bytes[p]) | size_t(bytes[p + 1]) << 8;
        p += 2;
        if (len == 0 || bytes.size() - p < len + 8) {
            error = len == 0 ? "wave bank entry " + std::to_string(i) + " has no name" : "truncated wave bank index";
            return nullptr;
        }
        std::string name(reinterpret_cast<const char*>(bytes.data() + p), len);
        p += len;
        uint64_t off = read_u32(bytes.data() + p), size = read_u32(bytes.data() + p + 4);
        p += 8;
        // Offsets count from the start of the bank. Both values are 32-bit numbers held in 64
        // bits, so the sum cannot overflow.
        if (off + size > bytes.size()) {
            error = "wave bank entry \"" + name + "\" lies past the end of the bank (truncated)";
            return nullptr;
        }
        std::string why;
        auto wave = decode(bytes.subspan(size_t(off), size_t(size)), why);
        if (!wave) {
            error = "wave bank entry \"" + name + "\": " + why;
            return nullptr;
        }
        if (!bank->waves_.emplace(std::move(name), std::move(wave)).second) {
            error = "wave bank names an entry twice";
            return nullptr;
        }
    }
    return bank;
}

std::vector<uint8_t> WaveBank::build(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put_u32(out, kVersion);
    put_u32(out, uint32_t(entries.size()));
    // Offsets are absolute, so the index size must be known before the first entry is written. A
    // single entry named "hit" takes 2 + 3 + 8 = 13 bytes, which puts its data at offset 12 + 13 =
    // 25.
    size_t index = 0;
    for (auto& [name, data] : entries) index += 2 + name.size() + 8;
    uint32_t off = uint32_t(out.size() + index);
    for (auto& [name, data] : entries) {
        put_u16(out, uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        put_u32(out, off);
        put_u32(out, uint32_t(data.size()));
        off += uint32_t(data.size());
    }
    for (auto& e : entries) out.insert(out.end(), e.second.begin(), e.second.end());
    return out;
}

// The returned pointer shares ownership, so a wave stays valid after its bank is gone.
std::shared_ptr<const Wave> WaveBank::find(std::string_view name) const {
    auto it = waves_.find(name);
    return it == waves_.end() ? nullptr : it->second;
}

}  // namespace engine::audio
