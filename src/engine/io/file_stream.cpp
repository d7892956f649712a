/*
 * Wraps a binary std::ifstream with a clamped read position and registers it for scripts. The
 * constructor measures the length once, and later seeks are limited to that value. After close,
 * the position reads as 0 and setting it does nothing.
 */
#include "engine/io/file_stream.h"

#include <algorithm>
#include <stdexcept>

#include "engine/reflect/registry.h"

namespace engine {

FileStream::FileStream(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) throw std::runtime_error("FileStream, cannot open " + path);
    in_.seekg(0, std::ios::end);
    length_ = int64_t(in_.tellg());
    in_.seekg(0);
}

int64_t FileStream::position() {
    if (!in_.is_open()) return 0;
    // A read that reached the end leaves the stream failed; its position is then the length.
    if (in_.fail()) {
        // The failure flag has to go first, because seekg and tellg do not work on a failed
        // stream.
        in_.clear();
        in_.seekg(0, std::ios::end);
    }
    return int64_t(in_.tellg());
}

void FileStream::set_position(int64_t p) {
    if (!in_.is_open()) return;
    in_.clear();
    in_.seekg(std::clamp<int64_t>(p, 0, length_));
}

namespace {
int64_t get_position(FileStream* s) { return s->position(); }
void set_position(FileStream* s, int64_t p) { s->set_position(p); }
int64_t get_length(FileStream* s) { return s->length(); }
}  // namespace

// The flag makes repeated calls harmless: only the first one registers the class.
void register_file_stream_type() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<FileStream>::make<Object>("FileStream")
        .ctor<std::string>()
        .property<&get_position, &set_position>("Position")
        .property<&get_length>("Length")
        .method<&FileStream::close>("Close");
}

}  // namespace engine
